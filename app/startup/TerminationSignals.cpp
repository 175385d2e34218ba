#include "app/startup/TerminationSignals.hpp"

#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "logging/QLLogging.hpp"

namespace tervolo::app {

namespace {

// The pipe from the handler to the main thread. Made once and never closed:
// a signal may arrive at any moment, also while a watcher goes, and a closed
// descriptor's number given to another file would take the handler's byte.
int gSignalPipe[2] = {-1, -1};

void writeSignalNumber(int signo) {
    // Async-signal-safe only: write(2), with errno kept for the thread it interrupted. A full
    // pipe drops the byte: the ones already in it end the program all the same.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    // The result is of no use here: nothing else is async-signal-safe to do about a failure.
    if (write(gSignalPipe[1], &byte, 1) < 0) {
    }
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
    for (const int signo : kSignals) {
        struct sigaction current {};
        if (sigaction(signo, nullptr, &current) != 0) continue;
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = writeSignalNumber;
        sigemptyset(&action.sa_mask);
        // The threads it interrupts go on with their system calls.
        action.sa_flags = SA_RESTART;
        if (sigaction(signo, &action, nullptr) != 0) continue;
        watched_.push_back(signo);
        earlier_.push_back(current);
    }
}

TerminationSignals::~TerminationSignals() {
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
