#include "platform/dispatch/WorkEnd.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/dispatch/detail/StoppedPools.hpp"
#include "platform/dispatch/detail/WorkerPool.hpp"

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;
using Finish = std::function<void(SteadyClock::time_point deadline)>;

// A hook that keeps its deadline returns just after it: it is not cut off on its way out.
constexpr auto kHookGrace = std::chrono::milliseconds(20);

struct FinishHook {
    std::string name;
    Finish finish;
};

struct Hooks {
    std::mutex mutex;
    std::vector<FinishHook> finish;
    std::vector<std::function<void()>> stop;
};

// Never destroyed: a hook may be added, and the end taken, while statics go away.
Hooks& hooks() {
    static auto* made = new Hooks();
    return *made;
}

template <class T>
std::vector<T> copyOf(const std::vector<T>& list) {
    std::lock_guard lock(hooks().mutex);
    return list;
}

// Runs one hook on a thread of its own; true when it returned before its deadline. One that has
// not returned by then is left running: the end does not wait for it any longer, and the thread
// keeps what it needs.
bool finishedInTime(const FinishHook& hook) {
    struct Outcome {
        std::mutex mutex;
        std::condition_variable changed;
        bool returned = false;
        SteadyClock::time_point at;
    };
    auto outcome = std::make_shared<Outcome>();
    const auto deadline = SteadyClock::now() + kWorkEndHookBound;
    std::thread([outcome, finish = hook.finish, deadline] {
        finish(deadline);
        std::lock_guard lock(outcome->mutex);
        outcome->returned = true;
        outcome->at = SteadyClock::now();
        outcome->changed.notify_one();
    }).detach();
    std::unique_lock lock(outcome->mutex);
    outcome->changed.wait_until(lock, deadline + kHookGrace, [&] { return outcome->returned; });
    return outcome->returned && outcome->at < deadline;
}

// True once no worker runs a job, false when one still does at `deadline`. Meanwhile it settles
// what the running jobs dropped, and what was pushed into a pool as the stop came: a group waiter
// or a sync caller among them may wait for it.
bool runningJobsReturned(SteadyClock::time_point deadline, const std::function<void()>& whileWaiting) {
    for (;;) {
        detail::dropQueuedJobs();
        detail::abandonDropped();
        if (detail::poolsIdle() && !detail::droppedUnsettled()) return true;
        if (SteadyClock::now() >= deadline) return false;
        if (whileWaiting) whileWaiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

WorkEndReport endWork(std::chrono::milliseconds bound, const std::function<void()>& whileWaiting) {
    WorkEndReport report;
    static std::atomic<bool> taken{false};
    auto waitFrom = SteadyClock::now();
    if (!taken.exchange(true)) {
        for (const auto& hook : copyOf(hooks().finish)) {
            if (!finishedInTime(hook)) report.unfinished.push_back(hook.name);
        }
        const auto stoppedAt = SteadyClock::now();
        report.finishing = stoppedAt - waitFrom;
        detail::stopWork();
        for (const auto& stop : copyOf(hooks().stop)) stop();
        waitFrom = SteadyClock::now();
        report.stopping = waitFrom - stoppedAt;
        // The running jobs' time starts at the stop, whatever the hooks took before it.
        report.quiet = runningJobsReturned(stoppedAt + bound, whileWaiting);
    } else {
        report.quiet = runningJobsReturned(waitFrom + bound, whileWaiting);
    }
    report.waiting = SteadyClock::now() - waitFrom;
    return report;
}

bool workHasEnded() {
    return detail::workStopped();
}

void beforeWorkEnds(std::string name, Finish finish) {
    std::lock_guard lock(hooks().mutex);
    hooks().finish.push_back({std::move(name), std::move(finish)});
}

void whenWorkEnds(std::function<void()> stop) {
    std::lock_guard lock(hooks().mutex);
    hooks().stop.push_back(std::move(stop));
}

}  // namespace platform
