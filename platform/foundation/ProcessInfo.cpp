/*
 * Answers questions about the running process, the host and the calling thread by calling the
 * kernel and the C library and by reading os-release files. Nearly every method is a stateless
 * const call on the shared ProcessInfo. The only mutable instance state is the optional os-release
 * override, guarded by mutex_ and set through the test hook. Operating-system name and version try
 * the os-release candidates in order and fall back to uname. Thread names live in a per-thread
 * cache tagged with the rename count, so the kernel name is reread only on first use in a thread
 * or after a rename.
 */
#include "platform/foundation/ProcessInfo.hpp"

#include "platform/dispatch/ThreadName.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/dispatch/Environment.hpp"
#include "platform/dispatch/ProcessorCount.hpp"
#include "platform/dispatch/SharedInstance.hpp"

namespace platform {

namespace {

// The struct is value-initialized, so if uname() fails every field reads as an empty string rather
// than leftover bytes.
struct utsname unameOf() {
    struct utsname names {};
    ::uname(&names);
    return names;
}

// One value of an os-release file: KEY=value, KEY="value" or KEY='value'.
std::optional<std::string> osReleaseValue(const std::string& path, const std::string& key) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::string line;
    while (std::getline(file, line)) {
        // rfind(..., 0) only tests for a prefix at position 0, so key "NAME" does not match a
        // "PRETTY_NAME=" line, and the first matching line wins.
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string value = line.substr(key.size() + 1);
        // One pair of quotes is stripped only when both ends carry the same mark: "\"12\"" becomes
        // 12, while "\"12'" keeps both marks.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        std::string unescaped;
        // A backslash is dropped and the next character kept verbatim, so a\"b yields a"b. A lone
        // trailing backslash stays because nothing follows it.
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped.push_back(value[i]);
        }
        // A line such as NAME= yields an empty string here, and callers return it as it is instead
        // of trying the next file.
        return unescaped;
    }
    // Reached both for an unreadable file and for a missing key, so either way the caller moves on
    // to the next candidate.
    return std::nullopt;
}

// Dispatch workers are renamed when they move to another queue; the rename
// count tells when the cached name went stale.
struct ThreadNameCache {
    bool loaded = false;
    uint64_t renameCount = 0;
    std::string name;
};

ThreadNameCache& threadNameCache() {
    // A function-local thread_local gives each thread its own cache, built on that thread's first
    // call.
    thread_local ThreadNameCache cache;
    return cache;
}

}  // namespace

ProcessInfo& ProcessInfo::processInfo() {
    return SharedInstance<ProcessInfo>::get([] { return new ProcessInfo; });
}

std::string ProcessInfo::processName() const {
    // program_invocation_short_name is the GNU libc global holding the basename of argv[0].
    // /proc/self/comm is read only when it is null or empty.
    if (program_invocation_short_name != nullptr && program_invocation_short_name[0] != '\0') {
        return program_invocation_short_name;
    }
    // If /proc/self/comm cannot be read, getline fails and the empty name is returned.
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

int ProcessInfo::processIdentifier() const {
    return static_cast<int>(::getpid());
}

unsigned ProcessInfo::effectiveUserID() const {
    return static_cast<unsigned>(::geteuid());
}

std::map<std::string, std::string> ProcessInfo::environment() const {
    return Environment::all();
}

std::optional<std::string> ProcessInfo::environmentValue(const std::string& name) const {
    return Environment::value(name);
}

std::string ProcessInfo::hostName() const {
    char buffer[256] = {};
    // Passing one byte less than the buffer keeps its last zero from the initializer, so the
    // result stays terminated even if the name is cut.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
    return buffer;
}

std::vector<std::string> ProcessInfo::osReleaseFiles() const {
    // The copy is made under the lock, so callers read files after it is released while the test
    // hook may change the override.
    std::lock_guard lock(mutex_);
    // An override replaces both default candidates rather than being tried before them.
    if (osReleasePath_) return {*osReleasePath_};
    return {"/etc/os-release", "/usr/lib/os-release"};
}

std::string ProcessInfo::operatingSystemName() const {
    for (const std::string& file : osReleaseFiles()) {
        if (auto name = osReleaseValue(file, "NAME")) return *name;
    }
    return unameOf().sysname;
}

std::string ProcessInfo::operatingSystemVersionString() const {
    for (const std::string& file : osReleaseFiles()) {
        if (auto version = osReleaseValue(file, "VERSION_ID")) return *version;
    }
    return unameOf().release;
}

std::string ProcessInfo::kernelRelease() const {
    return unameOf().release;
}

std::string ProcessInfo::kernelVersion() const {
    return unameOf().version;
}

std::string ProcessInfo::machine() const {
    return unameOf().machine;
}

int ProcessInfo::processorCount() const {
    return platform::processorCount();
}

int64_t ProcessInfo::currentThreadID() {
    // Calls gettid through syscall(). On the main thread the result equals the process id.
    return static_cast<int64_t>(::syscall(SYS_gettid));
}

const std::string& ProcessInfo::currentThreadName() {
    ThreadNameCache& cache = threadNameCache();
    const uint64_t renames = threadRenameCount();
    // Rereads on first use in this thread or when the counter has moved since the last load: a
    // cache stored at count 3 is refreshed once the count reaches 4.
    if (!cache.loaded || cache.renameCount != renames) {
        char buffer[64] = {};
        // On failure the name becomes empty but is still marked loaded, so it is not retried until
        // the rename count changes.
        cache.name = ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) == 0 ? buffer : "";
        cache.loaded = true;
        cache.renameCount = renames;
    }
    // The reference points into thread-local storage: it is valid only on the calling thread, and
    // the next refresh overwrites it.
    return cache.name;
}

void ProcessInfo::setCurrentThreadName(const std::string& name) {
    // The kernel keeps at most 15 bytes; the cache keeps the full name.
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    ThreadNameCache& cache = threadNameCache();
    cache.name = name;
    cache.loaded = true;
    // Storing the current count makes currentThreadName() return the full name kept here instead
    // of rereading the cut kernel name.
    cache.renameCount = threadRenameCount();
}

// Passing nullopt restores the two default candidates.
void ProcessInfo::setOSReleasePathForTesting(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    osReleasePath_ = std::move(path);
}

}  // namespace platform
