#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Environment.hpp"

namespace tervolo::testsupport {

// Environment variables as the program sees them (platform::Environment), set for the lifetime
// of this object: the previous values come back afterwards. This is how a test hands the program
// a setting it reads from its environment (TERVOLO_<KEY> information overrides, XDG folders,
// TMPDIR, LANG, the NMEA file), safe while the program's threads run: the process's real
// environment is left alone, since glibc's setenv may move it under a getenv on another thread.
// A child process started by exec sees none of it; give it Environment::all().
//
// Variables that the C library or Qt read themselves (TZ, LOCPATH, QT_*) still need setenv,
// before any thread starts.
class ScopedEnvironment {
  public:
    ScopedEnvironment() = default;
    // One variable; a null value: not set.
    ScopedEnvironment(std::string name, const char* value) { set(std::move(name), value); }
    ~ScopedEnvironment() { clear(); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    // `name` reads `value` (nothing: not set) until this object ends or clear().
    void set(std::string name, std::optional<std::string> value) {
        overrides_.push_back(
            std::make_unique<platform::Environment::Override>(std::move(name), std::move(value)));
    }
    void set(std::string name, const char* value) {
        set(std::move(name), value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    // Puts every value back, the latest first.
    void clear() {
        while (!overrides_.empty()) overrides_.pop_back();
    }

  private:
    std::vector<std::unique_ptr<platform::Environment::Override>> overrides_;
};

}  // namespace tervolo::testsupport
