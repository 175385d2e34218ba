#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "testsupport/ScopedEnvironment.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace tervolo::bench {

// The one folder a benchmark writes in: a test's TemporaryFolder (a fresh root under $TMPDIR, or
// `parent`, removed with everything in it when it ends) with the user's home and runtime folder in
// it too, and a removal that cannot reach outside it.
//
// While it lives, the program sees HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME,
// XDG_STATE_HOME and XDG_RUNTIME_DIR pointing into the root ("", "data", "config", "cache",
// "state", "runtime"), handed over through platform::Environment's overrides. The program reads its
// environment once, at its first use, so a setenv after that is silently ignored; a benchmark that
// set its folders that way could measure, fill or clear the user's own points, caches and
// preferences without a sign. Overrides are served whenever they are made.
//
// remove() takes away only what lies below the root; any other path is refused, so a benchmark that
// computed a folder from a variable the program did not see can never clear one it did not make.
class BenchmarkFolder {
  public:
    // The root is <parent>/tervolo-bench-<name>-XXXXXX; parent defaults to the program's temporary
    // folder ($TMPDIR, else /tmp). A benchmark without its folder cannot measure anything: when the
    // root cannot be made, the process ends with a message (TemporaryFolder's exception).
    explicit BenchmarkFolder(const std::string& name, const std::string& parent = {});
    BenchmarkFolder(const BenchmarkFolder&) = delete;
    BenchmarkFolder& operator=(const BenchmarkFolder&) = delete;

    // Absolute, with links resolved.
    const std::string& root() const { return root_; }
    // root() + "/" + relative.
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    std::string dataHome() const { return folder_.dataHome(); }
    std::string configHome() const { return folder_.configHome(); }
    std::string cacheHome() const { return folder_.cacheHome(); }
    std::string stateHome() const { return folder_.stateHome(); }

    // `name` reads `value` (nothing: not set) for the program until this object ends.
    void set(std::string name, std::optional<std::string> value);

    // Whether `path` (absolute) lies below the root, once `..` and links are resolved. The root
    // itself is not below it.
    bool contains(const std::filesystem::path& path) const;
    // Removes `path` and everything below it when contains(path); otherwise removes nothing, says
    // so on stderr and returns false. True when nothing is left at `path`.
    bool remove(const std::filesystem::path& path) const;

  private:
    // Ends last: the variables go back before the folder goes.
    testsupport::TemporaryFolder folder_;
    std::string root_;
    testsupport::ScopedEnvironment variables_;
};

}  // namespace tervolo::bench
