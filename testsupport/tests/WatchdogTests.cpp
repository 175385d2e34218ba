// The test binaries' watchdog: a test still running after the bound is named, its thread's stack
// printed, and the process aborted, instead of waiting for ctest's timeout in silence.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// The child half: hangs until the watchdog ends it. Skipped unless started by the test below.
TEST(WatchdogChild, HangsForEver) {
    if (std::getenv("TERVOLO_WATCHDOG_TEST_CHILD") == nullptr) {
        GTEST_SKIP() << "runs only as the child of TestWatchdog.AbortsAHangingTestNamingIt";
    }
    for (;;) ::pause();
}

TEST(TestWatchdog, AbortsAHangingTestNamingIt) {
    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(output[1], STDERR_FILENO);
        ::close(output[0]);
        ::close(output[1]);
        ::setenv("TERVOLO_WATCHDOG_TEST_CHILD", "1", 1);
        ::setenv("TERVOLO_TEST_WATCHDOG_SECONDS", "1", 1);
        ::execl("/proc/self/exe", "child", "--gtest_filter=WatchdogChild.HangsForEver",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);
    std::string errors;
    char buffer[4096];
    for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0) errors.append(buffer, static_cast<size_t>(got));
    }
    ::close(output[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << errors;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_NE(errors.find("*** Watchdog: WatchdogChild.HangsForEver is still running after 1 s"),
              std::string::npos)
        << errors;
    // The stack of the test's thread follows, down to the test's body.
    EXPECT_NE(errors.find("child("), std::string::npos) << errors;
}

}  // namespace
