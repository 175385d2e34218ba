#include "app/startup/TerminationSignals.hpp"

#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include "logging/QLLogging.hpp"

namespace tervolo::app {

namespace {

// The pipe from the handler to the main thread. Made once and never closed:
// a signal may arrive at any moment, also while a watcher goes, and a closed
// descriptor's number given to another file would take the handler's byte.
int gSignalPipe[2] = {-1, -1};

// The signals the handler is installed for, for the handler itself to put back to their default
// (a plain array: the handler may read nothing that allocates or locks).
int gWatched[std::size(TerminationSignals::kSignals)] = {};
std::atomic<size_t> gWatchedCount{0};

// When the first end signal since the watcher was made came, in nanoseconds on the monotonic
// clock (never 0 once taken); 0 while none has. Only a lock-free atomic may be touched inside a
// handler.
std::atomic<int64_t> gFirstTaken{0};
static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free);

int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Never 0, which stands for "none taken".
    return std::max<int64_t>(1, int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec);
}

void resetToDefault(int signo) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signo, &fallback, nullptr);
}

void takeSignal(int signo) {
    // Async-signal-safe only: clock_gettime(2), sigaction(2), raise(3), write(2), lock-free
    // atomics, with errno kept for the thread the signal interrupted.
    const int saved = errno;
    const int64_t now = monotonicNanoseconds();
    int64_t first = 0;
    if (gFirstTaken.compare_exchange_strong(first, now)) {
        const unsigned char byte = static_cast<unsigned char>(signo);
        // A full pipe drops the byte: the ones already in it end the program all the same. The
        // result is of no use here: nothing else is async-signal-safe to do about a failure.
        if (write(gSignalPipe[1], &byte, 1) < 0) {
        }
        errno = saved;
        return;
    }
    if (now - first < TerminationSignals::kOneRequest.count()) {
        // Part of the stop request the first one made (a session's scope is stopped with TERM and
        // HUP together; a closed terminal's HUP comes from the kernel and from the shell): the
        // quit it asked for is already under way.
        errno = saved;
        return;
    }
    // The quit has run for a while and has not ended (a write to a stuck disk, a dead network
    // mount): this signal is the person's, or the session manager's, second try, and ends the
    // process at once. Every end signal gets its default action back, so a signal landing on
    // another thread meanwhile ends it too; this one is blocked while its own handler runs, so
    // the raised one lands, at its default, the moment this returns.
    const size_t count = gWatchedCount.load();
    for (size_t index = 0; index < count; ++index) resetToDefault(gWatched[index]);
    resetToDefault(signo);
    raise(signo);
    errno = saved;
}

bool ensurePipe() {
    if (gSignalPipe[0] >= 0) return true;
    return pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0;
}

std::string signalName(int signo) {
    switch (signo) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signo);
    }
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int signo)> quit, QObject* parent)
    : QObject(parent), quit_(std::move(quit)) {
    if (!ensurePipe()) {
        QLLogError(std::string("can't watch the session's end signals: ") + std::strerror(errno));
        return;
    }
    // Bytes a former watcher left unread are not this one's signals.
    unsigned char stale[64];
    while (read(gSignalPipe[0], stale, sizeof stale) > 0) {
    }
    notifier_ = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readPipe(); });
    gWatchedCount = 0;
    gFirstTaken = 0;
    for (const int signo : kSignals) {
        struct sigaction current {};
        if (sigaction(signo, nullptr, &current) != 0) continue;
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
        // Listed before the handler goes in: a signal right after must find it to reset.
        gWatched[watched_.size()] = signo;
        gWatchedCount = watched_.size() + 1;
        struct sigaction action {};
        action.sa_handler = takeSignal;
        sigemptyset(&action.sa_mask);
        // The threads it interrupts go on with their system calls.
        action.sa_flags = SA_RESTART;
        if (sigaction(signo, &action, nullptr) != 0) {
            gWatchedCount = watched_.size();
            continue;
        }
        watched_.push_back(signo);
        earlier_.push_back(current);
    }
}

bool TerminationSignals::received() {
    return gFirstTaken.load() != 0;
}

TerminationSignals::~TerminationSignals() {
    gWatchedCount = 0;
    for (size_t index = 0; index < watched_.size(); ++index)
        sigaction(watched_[index], &earlier_[index], nullptr);
}

void TerminationSignals::readPipe() {
    unsigned char bytes[64];
    for (;;) {
        const ssize_t n = read(gSignalPipe[0], bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t index = 0; index < n; ++index) quit_(bytes[index]);
    }
}

TerminationSignals* TerminationSignals::install() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return nullptr;
    return new TerminationSignals(
        [](int signo) {
            QLLogInfo("received " + signalName(signo) + ", quitting as when the window is closed");
            // The windows close as the user closes them, so everything that follows a close follows
            // this too; the loop then ends whatever a window did with its close.
            QApplication::closeAllWindows();
            QCoreApplication::exit(0);
        },
        application);
}

}  // namespace tervolo::app
