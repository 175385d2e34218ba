#pragma once

#include <map>
#include <optional>
#include <string>

namespace platform {

// The process's environment variables as the program reads them, from any thread.
//
// The real environment is read once, at the first use, and kept. Reading it later with getenv
// is not safe once threads run: glibc's setenv and unsetenv move the variables' table (and free
// the old one) while a getenv on another thread may be walking it, which crashes that thread or
// hands it a wrong value. So the program reads every variable of its own here, never with
// getenv, and whoever wants it to see another value (a test) puts it in place with an Override,
// which every reader sees at once and which touches nothing of the C library's.
//
// Variables that the C library or Qt read themselves (TZ, LOCPATH, QT_*) are not served here:
// those still have to be set in the real environment, before any thread starts.
class Environment {
  public:
    // The value of `name`; nothing when it is not set.
    static std::optional<std::string> value(const std::string& name);
    // The value of `name` when it is set and not empty.
    static std::optional<std::string> nonEmptyValue(const std::string& name);
    // Every variable, overrides applied: what a child process should be given.
    static std::map<std::string, std::string> all();

    // For the lifetime of this object `name` reads `value` (nothing: not set); the previous
    // override, or the real value, comes back afterwards. Overrides of one name end in the
    // reverse order of their making.
    class Override {
      public:
        Override(std::string name, std::optional<std::string> value);
        Override(std::string name, const char* value)
            : Override(std::move(name), value != nullptr ? std::optional<std::string>(value) : std::nullopt) {
        }
        ~Override();
        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;

      private:
        std::string name_;
        // The override this one covers: none, or a value (itself perhaps "not set").
        std::optional<std::optional<std::string>> previous_;
    };
};

}  // namespace platform
