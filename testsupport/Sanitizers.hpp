#pragma once

// Whether the test runs in a sanitizer's build (address, undefined behaviour
// with it, or thread). There a test whose work is repetition does a fraction
// of it: the point is the sanitizer's report on every path the work takes,
// which a few rounds reach as well as many, while each round costs several
// times what it costs in the release build, and the watchdog's bound is the
// same. g++ says so with __SANITIZE_ADDRESS__ / __SANITIZE_THREAD__, clang
// only through __has_feature.
namespace tervolo::testsupport {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif
#else
inline constexpr bool kSanitizerBuild = false;
#endif

// `full` in the release build, `sanitized` in a sanitizer's: a count of repetitions, the virtual
// time a test's frame stands for, a fixture's size where the check does not depend on it.
template <typename T>
constexpr T fullOrSanitized(T full, T sanitized) {
    return kSanitizerBuild ? sanitized : full;
}

// The same for a count of repetitions.
constexpr int repetitions(int full, int sanitized) {
    return fullOrSanitized(full, sanitized);
}

}  // namespace tervolo::testsupport
