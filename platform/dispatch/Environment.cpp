/*
 * Serves environment reads from one shared Variables object, which holds a copy of environ taken
 * at first use with an override map layered over it, both guarded by one mutex. value checks the
 * overrides first and then the copy. all merges the two, and it drops names whose override is
 * empty. An Override swaps in its value when constructed and puts back the one it covered when
 * destroyed.
 */
#include "platform/dispatch/Environment.hpp"

#include <mutex>

#include "platform/dispatch/SharedInstance.hpp"

extern char** environ;

namespace platform {

namespace {

struct Variables {
    std::mutex mutex;
    // The real environment as it was at the first use.
    std::map<std::string, std::string> captured;
    // name → value (nothing: not set), in place of the captured one.
    std::map<std::string, std::optional<std::string>> overrides;

    Variables() {
        // Made once, under SharedInstance's once-only guard: the only walk of the C library's table.
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            const std::string text(*entry);
            // Splits at the first '=', so "A=b=c" gives name A and value "b=c".
            const auto equals = text.find('=');
            if (equals == std::string::npos) continue;
            // emplace keeps the first entry when a name appears twice.
            captured.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
    }
};

Variables& variables() {
    return SharedInstance<Variables>::get();
}

}  // namespace

std::optional<std::string> Environment::value(const std::string& name) {
    Variables& all = variables();
    std::lock_guard lock(all.mutex);
    // An override holding nothing hides the captured value, so the name reads as not set.
    if (const auto overridden = all.overrides.find(name); overridden != all.overrides.end())
        return overridden->second;
    if (const auto found = all.captured.find(name); found != all.captured.end()) return found->second;
    return std::nullopt;
}

std::optional<std::string> Environment::nonEmptyValue(const std::string& name) {
    auto text = value(name);
    // A variable set to "" counts the same as one that is not set.
    if (text && text->empty()) return std::nullopt;
    return text;
}

std::map<std::string, std::string> Environment::all() {
    Variables& all = variables();
    std::lock_guard lock(all.mutex);
    std::map<std::string, std::string> result = all.captured;
    for (const auto& [name, text] : all.overrides) {
        if (text) {
            result[name] = *text;
        } else {
            result.erase(name);
        }
    }
    return result;
}

Environment::Override::Override(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    Variables& all = variables();
    std::lock_guard lock(all.mutex);
    if (const auto found = all.overrides.find(name_); found != all.overrides.end()) {
        // Keeps the covered override for the destructor to restore. With no earlier override,
        // previous_ stays empty and the destructor erases the entry.
        previous_ = std::move(found->second);
        found->second = std::move(value);
    } else {
        all.overrides.emplace(name_, std::move(value));
    }
}

Environment::Override::~Override() {
    Variables& all = variables();
    std::lock_guard lock(all.mutex);
    if (previous_) {
        all.overrides[name_] = std::move(*previous_);
    } else {
        all.overrides.erase(name_);
    }
}

}  // namespace platform
