#pragma once

#include <csignal>
#include <iterator>

namespace tervolo::testsupport {

// The session's end signals (SIGTERM, SIGINT, SIGHUP) at their default action for as long as it
// lives, what they were put back afterwards. A test of how the program takes them sets them
// itself: a process inherits ignored dispositions (nohup ignores SIGHUP, a background job of a
// non-interactive shell SIGINT), the program leaves an ignored signal alone, and a test that
// counted on the default would wait for a signal that never comes. Children started while it
// lives inherit the default. Main thread, before other threads take signals.
class DefaultEndSignals {
  public:
    DefaultEndSignals() {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        for (size_t index = 0; index < std::size(kSignals); ++index)
            sigaction(kSignals[index], &fallback, &saved_[index]);
    }
    ~DefaultEndSignals() {
        for (size_t index = 0; index < std::size(kSignals); ++index)
            sigaction(kSignals[index], &saved_[index], nullptr);
    }
    DefaultEndSignals(const DefaultEndSignals&) = delete;
    DefaultEndSignals& operator=(const DefaultEndSignals&) = delete;

  private:
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction saved_[std::size(kSignals)]{};
};

}  // namespace tervolo::testsupport
