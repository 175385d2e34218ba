#include "bench/BenchmarkFolder.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <system_error>

#include "platform/foundation/FileManager.hpp"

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

// The parent with its links resolved, so that the root, and every path contains() compares with
// it, is already resolved when $TMPDIR goes through a link.
std::string resolvedParent(const std::string& parent) {
    const std::string base =
        parent.empty() ? platform::FileManager::defaultManager().temporaryDirectory() : parent;
    const fs::path resolvedBase = resolved(base);
    return resolvedBase.empty() ? base : resolvedBase.string();
}

}  // namespace

BenchmarkFolder::BenchmarkFolder(const std::string& name, const std::string& parent)
    : folder_(resolvedParent(parent), "tervolo-bench-" + name), root_(folder_.path()) {
    set("HOME", root_);
    ::mkdir(path("runtime").c_str(), 0700);
    set("XDG_RUNTIME_DIR", path("runtime"));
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
