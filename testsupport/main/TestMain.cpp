// The main() of every test binary: Google Test's, with a watchdog. A test that hangs (a deadlock,
// a pool whose threads never started, a wait for something that cannot come) would otherwise
// sit until ctest's timeout ends it without a word on where it stood. The watchdog names the test
// still running after a generous bound, prints its thread's stack and aborts the process.
//
// The bound is TERVOLO_TEST_WATCHDOG_SECONDS (0: no watchdog), by default 150 s: ten times the
// slowest test of the address sanitizer's build on a busy machine, and still well before ctest's
// 300 s. No thread of its own (tests count and capture the process's threads): a POSIX timer
// signals the thread that runs the tests, and the handler prints from there.
#include <execinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kDefaultSeconds = 150;

int gSeconds = kDefaultSeconds;
timer_t gTimer{};
bool gTimerMade = false;
// The running test's name, written before the timer is armed and read only by the handler.
char gTestName[512] = "(between tests)";

void writeText(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, left);
        if (written <= 0) return;
        text += written;
        left -= static_cast<size_t>(written);
    }
}

void onWatchdog(int) {
    char line[768];
    std::snprintf(line, sizeof line,
                  "\n*** Watchdog: %s is still running after %d s (TERVOLO_TEST_WATCHDOG_SECONDS); "
                  "aborting. The test's thread stood here (names: addr2line -Cfe <binary> <+offset>, or "
                  "gdb on the core):\n",
                  gTestName, gSeconds);
    writeText(line);
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    ::signal(SIGABRT, SIG_DFL);
    std::abort();
}

void arm(int seconds) {
    if (!gTimerMade) return;
    itimerspec spec{};
    spec.it_value.tv_sec = seconds;
    ::timer_settime(gTimer, 0, &spec, nullptr);
}

class Watchdog : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& test) override {
        std::snprintf(gTestName, sizeof gTestName, "%s.%s", test.test_suite_name(), test.name());
        arm(gSeconds);
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        arm(0);
        std::snprintf(gTestName, sizeof gTestName, "(between tests)");
    }
};

void installWatchdog() {
    // Read with getenv here, in main() before any test starts a thread.
    if (const char* text = std::getenv("TERVOLO_TEST_WATCHDOG_SECONDS"); text != nullptr && *text != '\0') {
        gSeconds = std::atoi(text);
    }
    if (gSeconds <= 0) return;
    // backtrace() loads its unwinder at the first call, which a signal handler must not do.
    void* warm[1];
    (void)::backtrace(warm, 1);
    struct sigaction action {};
    action.sa_handler = onWatchdog;
    sigemptyset(&action.sa_mask);
    const int watchdogSignal = SIGRTMAX - 1;
    if (::sigaction(watchdogSignal, &action, nullptr) != 0) return;
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = watchdogSignal;
    event._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
    gTimerMade = ::timer_create(CLOCK_MONOTONIC, &event, &gTimer) == 0;
    if (gTimerMade) ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    installWatchdog();
    return RUN_ALL_TESTS();
}
