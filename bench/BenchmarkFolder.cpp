#include "bench/BenchmarkFolder.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/foundation/FileManager.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace tervolo::bench {

namespace {

namespace fs = std::filesystem;

// `path` with `..` and links resolved as far as it exists, without a trailing separator; empty when
// it cannot be resolved.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::weakly_canonical(path, error);
    if (error) return {};
    while (result.has_relative_path() && !result.has_filename()) result = result.parent_path();
    return result;
}

}  // namespace

BenchmarkFolder::BenchmarkFolder(const std::string& name, const std::string& parent) {
    const std::string base =
        parent.empty() ? platform::FileManager::defaultManager().temporaryDirectory() : parent;
    std::string pattern = base + "/tervolo-bench-" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "benchmark: cannot make a folder in %s\n", base.c_str());
        std::abort();
    }
    // Resolved once, so that contains() compares like with like when $TMPDIR goes through a link.
    root_ = resolved(pattern).string();
    if (root_.empty()) root_ = pattern;
    set("HOME", root_);
    const char* const folders[][2] = {{"XDG_DATA_HOME", "data"},
                                      {"XDG_CONFIG_HOME", "config"},
                                      {"XDG_CACHE_HOME", "cache"},
                                      {"XDG_STATE_HOME", "state"},
                                      {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto& [variable, sub] : folders) {
        ::mkdir(path(sub).c_str(), 0700);
        set(variable, path(sub));
    }
    // Preferences already read (from wherever the folders were before) are read again from here.
    platform::UserDefaults::standard().reload();
}

BenchmarkFolder::~BenchmarkFolder() {
    variables_.clear();
    platform::UserDefaults::standard().reload();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void BenchmarkFolder::set(std::string name, std::optional<std::string> value) {
    variables_.set(std::move(name), std::move(value));
}

bool BenchmarkFolder::contains(const fs::path& path) const {
    if (!path.is_absolute()) return false;
    const fs::path candidate = resolved(path);
    const fs::path root(root_);
    auto inside = candidate.begin();
    for (const auto& part : root) {
        if (inside == candidate.end() || *inside != part) return false;
        ++inside;
    }
    return inside != candidate.end();
}

bool BenchmarkFolder::remove(const fs::path& path) const {
    if (!contains(path)) {
        std::fprintf(stderr, "benchmark: refused to remove %s: it is not below the benchmark's folder %s\n",
                     path.c_str(), root_.c_str());
        return false;
    }
    std::error_code error;
    fs::remove_all(path, error);
    return !fs::exists(fs::symlink_status(path, error));
}

}  // namespace tervolo::bench
