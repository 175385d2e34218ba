// The end of the background work is for good, so each case runs in a process of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchSemaphore.hpp"
#include "platform/dispatch/WorkEnd.hpp"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Ends the process with 0 when every check held, or names the first that did not.
[[noreturn]] void finish(std::initializer_list<std::pair<const char*, bool>> checks) {
    for (const auto& [what, held] : checks) {
        if (!held) {
            std::fprintf(stderr, "failed: %s\n", what);
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
    std::_Exit(0);
}

// A running job is waited for; a job queued behind it and every job queued after the end never
// runs, on a labelled queue or a global one; the hooks run in their turn; a sync onto a queue
// whose earlier work will never run runs its block at once.
[[noreturn]] void endWhileAJobRuns() {
    auto queue = DispatchQueue::serial("test.end");
    DispatchSemaphore started(0);
    std::atomic<bool> firstDone{false}, behind{false}, later{false}, laterGlobal{false};
    queue->async([&] {
        started.signal();
        std::this_thread::sleep_for(100ms);
        firstDone = true;
    });
    queue->async([&] { behind = true; });
    started.wait();

    // A hook before the end may still wait for queued work; one at the end sees the pools stopped.
    std::atomic<bool> finishedInTime{false}, stoppedFirst{false};
    beforeWorkEnds([&] {
        DispatchGroup group;
        DispatchQueue::global()->async(group, [&] { finishedInTime = true; });
        group.wait();
    });
    whenWorkEnds([&] { stoppedFirst = workHasEnded(); });

    const bool quiet = endWork(5000ms);
    const bool firstWasDone = firstDone.load();
    queue->async([&] { later = true; });
    DispatchQueue::global()->async([&] { laterGlobal = true; });
    bool syncRan = false;
    queue->sync([&] { syncRan = true; });
    std::this_thread::sleep_for(200ms);
    finish({{"the end waited for the running job", quiet && firstWasDone},
            {"the job queued behind it never ran", !behind},
            {"jobs queued after the end never ran", !later && !laterGlobal},
            {"a hook before the end had its queued work done", finishedInTime.load()},
            {"a hook at the end ran after the pools stopped", stoppedFirst.load()},
            {"a sync after the end ran at once", syncRan}});
}

// A job that outlasts the bound is told; a later call waits again and sees it return.
[[noreturn]] void endWhileAJobOutlastsTheBound() {
    DispatchSemaphore started(0);
    DispatchQueue::global()->async([&] {
        started.signal();
        std::this_thread::sleep_for(500ms);
    });
    started.wait();
    const bool quietAtOnce = endWork(20ms);
    const bool quietLater = endWork(5000ms);
    finish({{"the job still running was told", !quietAtOnce}, {"a later call saw it return", quietLater}});
}

}  // namespace

TEST(WorkEndDeathTest, TheEndWaitsForRunningJobsAndStartsNoOther) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWhileAJobRuns(), ::testing::ExitedWithCode(0), "");
}

TEST(WorkEndDeathTest, AJobThatOutlastsTheBoundIsTold) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWhileAJobOutlastsTheBound(), ::testing::ExitedWithCode(0), "");
}
