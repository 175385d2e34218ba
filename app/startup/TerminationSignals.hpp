#pragma once

#include <QObject>

#include <chrono>
#include <csignal>
#include <functional>
#include <vector>

class QSocketNotifier;

namespace tervolo::app {

// The end of a session as the program's own quit. SIGTERM (a logout,
// `systemctl --user stop`, `kill`), SIGINT (Ctrl+C in the terminal that
// started it) and SIGHUP (that terminal closed) end the program as closing
// its window does: the windows close, the event loop ends with status 0, and
// what runs on every quit runs (the restorable state saved, the log flushed).
// A signal taken before the event loop runs waits in the pipe until the loop
// reads it; received() tells the start-up at once, so it can stop there
// rather than show a window only to close it.
//
// One stop request, one quit. The first signal asks for the quit; any
// signal within kOneRequest after it belongs to the same request and changes
// nothing: a session's end sends TERM and HUP together (systemd's
// SendSIGHUP), a closed terminal's HUP comes from the kernel and again from
// the shell. A signal that comes later, while the quit still runs, is a
// second try (a second Ctrl+C, a second `kill`): the quit is stuck, and the
// process ends at once by that signal's default action.
//
// Otherwise the handler does nothing but write the signal's number into a
// pipe; the quit happens on the main thread when the event loop reads it, so
// nothing that is not async-signal-safe ever runs inside the handler,
// whichever thread the signal lands on. A signal the program was started with ignored
// (nohup's SIGHUP, a background job's SIGINT) stays ignored. The crash
// signals (SIGSEGV, SIGABRT, ...) are the crash reporter's: they are never
// touched here, so the two may be installed in either order.
// One watcher at a time; main thread.
class TerminationSignals : public QObject {
  public:
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    // How long after the first signal another one is still part of its request.
    static constexpr std::chrono::nanoseconds kOneRequest = std::chrono::seconds(1);

    // Calls `quit` on the main thread with each watched signal that arrives.
    explicit TerminationSignals(std::function<void(int signo)> quit, QObject* parent = nullptr);
    // Puts the signals' earlier handling back.
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // One on the application that closes every window and ends the event
    // loop with status 0, logging the signal; none without an application.
    static TerminationSignals* install();

    // Whether one of the watched signals has been taken since the watcher was
    // made. Any thread.
    static bool received();

    // The signals this watcher handles: kSignals without those found ignored.
    const std::vector<int>& watched() const { return watched_; }

  private:
    void readPipe();

    std::function<void(int)> quit_;
    std::vector<int> watched_;
    std::vector<struct sigaction> earlier_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tervolo::app
