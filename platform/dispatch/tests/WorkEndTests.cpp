// The end of the background work is for good, so each case runs in a process of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchSemaphore.hpp"
#include "platform/dispatch/DispatchSourceTimer.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/dispatch/WorkEnd.hpp"
#include "platform/dispatch/detail/StoppedPools.hpp"
#include "testsupport/ProcessEntries.hpp"

using namespace platform;
using tervolo::testsupport::threadCount;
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

// Opened once, by a whenWorkEnds hook: a job that waits for it is sure to be running at the stop,
// however slowly the threads around it go.
class StopGate {
  public:
    StopGate() {
        whenWorkEnds([this] {
            std::lock_guard lock(mutex_);
            open_ = true;
            opened_.notify_all();
        });
    }
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// A running job is waited for; a job queued behind it and every job queued after the end never
// runs, on a labelled queue or a global one; the hooks run in their turn; a sync onto a queue
// whose earlier work will never run runs its block at once.
[[noreturn]] void endWhileAJobRuns() {
    auto queue = DispatchQueue::serial("test.end");
    DispatchSemaphore started(0);
    StopGate stopped;
    std::atomic<bool> firstDone{false}, behind{false}, later{false}, laterGlobal{false};
    queue->async([&] {
        started.signal();
        stopped.wait();
        std::this_thread::sleep_for(100ms);
        firstDone = true;
    });
    queue->async([&] { behind = true; });
    started.wait();

    // A hook before the end may still wait for queued work; one at the end sees the pools stopped.
    std::atomic<bool> finishedInTime{false}, stoppedFirst{false};
    beforeWorkEnds("queued work", [&](auto) {
        DispatchGroup group;
        DispatchQueue::global()->async(group, [&] { finishedInTime = true; });
        group.wait();
    });
    whenWorkEnds([&] { stoppedFirst = workHasEnded(); });

    const bool quiet = endWork(5000ms).quiet;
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

// Fills the labelled pool with jobs that last past the stop, so that a job queued after them is
// still queued at the stop. A worker takes up to 64 waiting jobs at once into a batch of its own and
// is then held by the first; the pool keeps one worker per processor, and with all of them held adds
// one more every 20 ms or more. Fifty batches beyond what the processors' workers take give the
// caller a second or more before a worker could reach its job (with a hundred jobs, a caller slow to
// queue it found the jobs ahead all taken, and the next worker ran it at once). Each is dropped at
// the stop, and that counts in the end's bound: the tests that fill the pool give the end a bound
// that dropping them fits in under the thread sanitizer beside other tests.
void fillTheLabelledPool(StopGate& stopped) {
    static constexpr int kBatch = 64;
    const int processors = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    auto busy = DispatchQueue::concurrent("test.end.busy");
    for (int i = 0; i < kBatch * (processors + 50); ++i) {
        busy->async([&stopped] {
            stopped.wait();
            std::this_thread::sleep_for(100ms);
        });
    }
}

// A job that outlasts the bound is told; a later call waits again and sees it return.
[[noreturn]] void endWhileAJobOutlastsTheBound() {
    DispatchSemaphore started(0);
    DispatchQueue::global()->async([&] {
        started.signal();
        std::this_thread::sleep_for(500ms);
    });
    started.wait();
    const bool quietAtOnce = endWork(20ms).quiet;
    const bool quietLater = endWork(5000ms).quiet;
    finish({{"the job still running was told", !quietAtOnce}, {"a later call saw it return", quietLater}});
}

long long milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

void tell(const WorkEndReport& report) {
    std::fprintf(stderr, "quiet %d, hooks %lld ms, stop %lld ms, running jobs %lld ms\n", report.quiet,
                 milliseconds(report.finishing), milliseconds(report.stopping), milliseconds(report.waiting));
}

// Counts the blocks of one queue that run at the same time.
struct Overlap {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};

    void run(const std::function<void()>& body = {}) {
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        if (body) body();
        --inside;
    }
};

// A serial queue still runs one block at a time: a sync caller that comes while a block of the
// queue runs at the stop waits for it, and so does one that comes after the end; a plain block
// queued behind the running one never runs.
[[noreturn]] void endWhileASerialBlockRuns() {
    auto queue = DispatchQueue::serial("test.end.serial");
    Overlap overlap;
    DispatchSemaphore started(0), syncing(0);
    StopGate stopped;
    std::atomic<bool> plainRan{false}, synced{false};
    queue->async([&] {
        overlap.run([&] {
            started.signal();
            stopped.wait();
            std::this_thread::sleep_for(300ms);
        });
    });
    queue->async([&] { plainRan = true; });
    started.wait();
    DispatchQueue::global()->async([&] {
        syncing.signal();
        stopped.wait();
        std::this_thread::sleep_for(100ms);  // the end waits by then
        queue->sync([&] { overlap.run(); });
        synced = true;
    });
    syncing.wait();
    const auto report = endWork(5000ms);
    bool syncedAfter = false;
    queue->sync([&] { overlap.run([&] { syncedAfter = true; }); });
    tell(report);
    std::fprintf(stderr, "most blocks of the queue at once: %d\n", overlap.most.load());
    finish({{"quiet", report.quiet},
            {"one block of the queue at a time", overlap.most == 1},
            {"the sync during the end ran", synced.load()},
            {"the sync after the end ran", syncedAfter},
            {"the plain block behind the running one never ran", !plainRan}});
}

// A job waiting in sync behind a plain block that will never run gets the queue once the running
// block returns, and the end is quiet then, not at its bound.
[[noreturn]] void endWhileASyncWaitsBehindAPlainBlock() {
    auto queue = DispatchQueue::serial("test.end.waiter");
    DispatchSemaphore started(0), syncing(0);
    StopGate stopped;
    std::atomic<bool> plainRan{false}, syncReturned{false};
    queue->async([&] {
        started.signal();
        stopped.wait();
        std::this_thread::sleep_for(200ms);
    });
    queue->async([&] { plainRan = true; });
    started.wait();
    DispatchQueue::global()->async([&] {
        syncing.signal();
        queue->sync([] {});
        syncReturned = true;
    });
    syncing.wait();
    std::this_thread::sleep_for(20ms);  // the sync caller is queued behind the plain block
    const auto report = endWork(1000ms);
    tell(report);
    finish({{"quiet before the bound", report.quiet},
            {"the sync returned", syncReturned.load()},
            {"the plain block never ran", !plainRan}});
}

// With the labelled pool full of jobs that last past the stop, a serial queue's drain job is still
// queued at the stop and never starts. A job waiting in sync on that queue then, and a sync after
// the end on another such queue, each get their queue.
[[noreturn]] void endWhileADrainIsQueued() {
    StopGate stopped;
    fillTheLabelledPool(stopped);
    auto waitedOn = DispatchQueue::serial("test.end.waited-on");
    auto later = DispatchQueue::serial("test.end.later");
    std::atomic<bool> plainRan{false}, syncReturned{false};
    waitedOn->async([&] { plainRan = true; });
    later->async([&] { plainRan = true; });
    DispatchSemaphore syncing(0);
    DispatchQueue::global()->async([&] {
        syncing.signal();
        waitedOn->sync([] {});
        syncReturned = true;
    });
    syncing.wait();
    std::this_thread::sleep_for(5ms);  // the sync caller is queued behind the plain block
    const auto report = endWork(5000ms);
    bool laterRan = false;
    later->sync([&] { laterRan = true; });
    tell(report);
    finish({{"quiet before the bound", report.quiet},
            {"the sync waiting at the stop returned", syncReturned.load()},
            {"a sync after the end ran", laterRan},
            {"the plain blocks never ran", !plainRan}});
}

// The stop meets serial queues in every state at once: jobs that keep queuing plain blocks and
// syncing onto a few queues until the end, their drains running, queued or handing over. Every
// sync returns, so every job ends, and no queue ever runs two blocks at once.
[[noreturn]] void endWhileJobsKeepSyncing() {
    static constexpr int kQueues = 3;
    static constexpr int kJobs = 8;
    std::vector<std::shared_ptr<DispatchQueue>> queues;
    std::vector<Overlap> overlaps(kQueues);
    for (int i = 0; i < kQueues; ++i) queues.push_back(DispatchQueue::serial("test.end.stress"));
    std::atomic<int> running{0}, syncs{0};
    DispatchSemaphore started(0);
    for (int job = 0; job < kJobs; ++job) {
        DispatchQueue::global()->async([&, job] {
            ++running;
            started.signal();
            for (unsigned round = job; !workHasEnded(); ++round) {
                const size_t which = round % kQueues;
                Overlap& overlap = overlaps[which];
                queues[which]->async([&overlap] { overlap.run(); });
                queues[(round + 1) % kQueues]->sync(
                    [&overlaps, round] { overlaps[(round + 1) % kQueues].run(); });
                ++syncs;
            }
            --running;
        });
    }
    for (int job = 0; job < kJobs; ++job) started.wait();
    std::this_thread::sleep_for(50ms);  // the queues busy in every way
    const auto report = endWork(5000ms);
    tell(report);
    int most = 0;
    for (const auto& overlap : overlaps) most = std::max(most, overlap.most.load());
    std::fprintf(stderr, "%d syncs, most blocks of one queue at once: %d\n", syncs.load(), most);
    finish({{"quiet", report.quiet},
            {"every job returned", running == 0},
            {"one block of a queue at a time", most == 1}});
}

// The running jobs' bound counts from the stop: a slow hook before it takes none of their time.
[[noreturn]] void endAfterASlowHook() {
    StopGate stopped;
    beforeWorkEnds("slow", [&stopped](auto) {
        std::this_thread::sleep_for(1050ms);
        DispatchSemaphore started(0);
        DispatchQueue::global()->async([&started, &stopped] {
            started.signal();
            stopped.wait();
            std::this_thread::sleep_for(50ms);
        });
        started.wait();
    });
    const auto report = endWork(1000ms);
    tell(report);
    finish({{"the job running at the stop had its bound", report.quiet},
            {"the slow hook finished in its own bound", report.unfinished.empty()},
            {"the hooks' time is told", report.finishing >= 1050ms},
            {"the running job's time is told", report.waiting >= 50ms && report.waiting < 1000ms}});
}

// A hook that never returns, and one that gives up at its deadline, are each cut at their own
// bound and named; the hooks after them run, and the end goes on.
[[noreturn]] void endWithHooksThatRunOut() {
    std::atomic<bool> lastRan{false};
    beforeWorkEnds("stuck", [](auto) {
        DispatchSemaphore never(0);
        never.wait();
    });
    beforeWorkEnds("gives up", [](auto deadline) { std::this_thread::sleep_until(deadline); });
    beforeWorkEnds("quick", [&](auto) { lastRan = true; });
    const auto report = endWork(1000ms);
    tell(report);
    std::string named;
    for (const auto& name : report.unfinished) named += "[" + name + "]";
    std::fprintf(stderr, "unfinished: %s\n", named.c_str());
    finish({{"quiet", report.quiet},
            {"the two that ran out are named", named == "[stuck][gives up]"},
            {"the hook after them ran", lastRan.load()},
            {"each had its own bound", report.finishing >= 2 * kWorkEndHookBound &&
                                           report.finishing < 2 * kWorkEndHookBound + 1000ms}});
}

// Jobs left in the workers' batches at the stop never run, and no thread is made for them.
[[noreturn]] void endWithBatchesLeft() {
    auto labelled = DispatchQueue::concurrent("test.end.batches");
    for (int i = 0; i < 200; ++i) {
        DispatchQueue::global()->async([] { std::this_thread::sleep_for(50ms); });
        labelled->async([] { std::this_thread::sleep_for(50ms); });
    }
    std::this_thread::sleep_for(30ms);  // the workers are inside their batches
    const auto report = endWork(5000ms);
    const int atTheEnd = threadCount();
    std::this_thread::sleep_for(500ms);
    const int later = threadCount();
    tell(report);
    std::fprintf(stderr, "threads at the end %d, 0.5 s later %d\n", atTheEnd, later);
    finish({{"quiet", report.quiet}, {"no thread made after the end", later <= atTheEnd}});
}

// Blocks entered into one group on a queue of each kind, some running at the stop and the rest
// queued behind them, many enough that workers hold them in batches and the pool's FIFO too. A job
// waiting on the group returns once the running blocks have: a block that never runs leaves the
// group all the same, so the waiter sees the group empty with fewer blocks run than entered. The
// group's notify block on the main queue runs when the main thread drains it, and one for a pool
// queue is dropped.
[[noreturn]] void endWhileGroupedBlocksRun() {
    static constexpr int kBlocks = 100;
    auto concurrent = DispatchQueue::concurrent("test.end.grouped");
    auto serial = DispatchQueue::serial("test.end.grouped.serial");
    const std::vector<std::shared_ptr<DispatchQueue>> queues{serial, DispatchQueue::global(), concurrent};
    StopGate stopped;
    DispatchGroup group;
    // The waiter is running before the blocks take the workers.
    std::atomic<bool> waiterReturned{false};
    DispatchSemaphore waiting(0), entered(0);
    auto waiterQueue = DispatchQueue::serial("test.end.grouped.waiter");
    waiterQueue->async([&] {
        waiting.signal();
        entered.wait();
        group.wait();
        waiterReturned = true;
    });
    waiting.wait();
    std::atomic<int> ran{0};
    std::vector<std::atomic<bool>> running(queues.size());
    for (size_t q = 0; q < queues.size(); ++q) {
        for (int i = 0; i < kBlocks; ++i) {
            queues[q]->async(group, [&, q] {
                running[q] = true;
                stopped.wait();
                std::this_thread::sleep_for(50ms);
                ++ran;
            });
        }
    }
    std::atomic<bool> notifiedOnMain{false}, notifiedOnAPool{false};
    group.notify(DispatchQueue::main(), [&] { notifiedOnMain = true; });
    group.notify(serial, [&] { notifiedOnAPool = true; });
    entered.signal();
    // Each queue runs one at least.
    while (!std::all_of(running.begin(), running.end(), [](const auto& each) { return each.load(); }))
        std::this_thread::sleep_for(1ms);
    // Plain jobs queued behind the grouped ones: a worker's next claim after a grouped block.
    for (const auto& queue : queues) {
        for (int i = 0; i < kBlocks; ++i) queue->async([] {});
    }
    const auto report = endWork(1000ms);
    tell(report);
    // A group entered after the end: its block is dropped at once, and the group is empty again.
    DispatchGroup later;
    serial->async(later, [] {});
    DispatchQueue::global()->async(later, [] {});
    concurrent->async(later, [] {});
    const bool laterEmpty = later.wait(1.0);
    const bool emptyAtTheEnd = group.wait(0);
    RunLoop::runUntil([&] { return notifiedOnMain.load(); }, 1.0);
    std::fprintf(stderr, "%d of %d grouped blocks ran\n", ran.load(), 3 * kBlocks);
    finish({{"quiet before the bound", report.quiet},
            {"the waiter returned", waiterReturned.load()},
            {"the group is empty at the end", emptyAtTheEnd},
            {"its notify block ran on the main queue, not on a pool's", notifiedOnMain && !notifiedOnAPool},
            {"fewer blocks ran than were entered", ran < 3 * kBlocks},
            {"a group entered after the end is empty again", laterEmpty}});
}

// A concurrent queue's barrier that was let start but never ran: one queued behind a reader that
// returns after the stop, one whose pool job still waits behind busy workers at the stop. A sync
// queued behind each gets the queue, and the end is quiet then, not at its bound.
[[noreturn]] void endWhileASyncWaitsBehindABarrier() {
    StopGate stopped;
    // Behind a reader running at the stop.
    auto queue = DispatchQueue::concurrent("test.end.behind-barrier");
    std::atomic<bool> barrierRan{false}, syncReturned{false};
    DispatchSemaphore reading(0), syncing(0);
    queue->async([&] {
        reading.signal();
        stopped.wait();
        std::this_thread::sleep_for(100ms);  // the end waits by then
    });
    reading.wait();
    queue->asyncBarrier([&] { barrierRan = true; });
    DispatchQueue::global()->async([&] {
        syncing.signal();
        queue->sync([] {});
        syncReturned = true;
    });
    // Its pool job queued behind every labelled worker in a job that lasts past the stop.
    fillTheLabelledPool(stopped);
    auto starved = DispatchQueue::concurrent("test.end.starved-barrier");
    std::atomic<bool> starvedBarrierRan{false}, starvedSyncReturned{false};
    starved->asyncBarrier([&] { starvedBarrierRan = true; });
    DispatchQueue::global()->async([&] {
        syncing.signal();
        starved->sync([] {});
        starvedSyncReturned = true;
    });
    syncing.wait();
    syncing.wait();
    std::this_thread::sleep_for(5ms);  // the sync callers are queued behind the barriers
    const auto report = endWork(5000ms);
    tell(report);
    finish({{"quiet before the bound", report.quiet},
            {"the sync behind a barrier let start at the stop returned", syncReturned.load()},
            {"the sync behind a barrier whose job waited returned", starvedSyncReturned.load()},
            {"neither barrier ran", !barrierRan && !starvedBarrierRan}});
}

// A barrier running at the stop stays alone on its concurrent queue: a sync and a barrier sync
// that come while it runs, during the end or after it, wait until it returns. Readers still read
// beside readers: a sync after the end runs beside a reader that waits for it.
[[noreturn]] void endWhileABarrierRuns() {
    auto queue = DispatchQueue::concurrent("test.end.barrier");
    Overlap overlap;
    StopGate stopped;
    DispatchSemaphore started(0), syncing(0);
    queue->asyncBarrier([&] {
        overlap.run([&] {
            started.signal();
            stopped.wait();
            std::this_thread::sleep_for(300ms);
        });
    });
    started.wait();
    std::atomic<bool> synced{false}, barrierSynced{false};
    DispatchQueue::global()->async([&] {
        syncing.signal();
        stopped.wait();
        std::this_thread::sleep_for(100ms);  // the end waits by then
        queue->sync([&] { overlap.run(); });
        synced = true;
    });
    DispatchQueue::global()->async([&] {
        syncing.signal();
        stopped.wait();
        std::this_thread::sleep_for(100ms);
        queue->syncBarrier([&] { overlap.run(); });
        barrierSynced = true;
    });
    syncing.wait();
    syncing.wait();
    const auto report = endWork(5000ms);
    bool syncedAfter = false, barrierSyncedAfter = false;
    queue->sync([&] { overlap.run([&] { syncedAfter = true; }); });
    queue->syncBarrier([&] { overlap.run([&] { barrierSyncedAfter = true; }); });
    tell(report);
    std::fprintf(stderr, "most blocks of the queue at once: %d\n", overlap.most.load());

    // Readers beside readers: a reader running at the end holds on until a sync has read too.
    auto readers = DispatchQueue::concurrent("test.end.readers");
    DispatchSemaphore readerIn(0), readBeside(0);
    std::atomic<bool> readerSawTheSync{false};
    std::thread reader([&] {
        readers->sync([&] {
            readerIn.signal();
            readerSawTheSync = readBeside.wait(5.0);
        });
    });
    readerIn.wait();
    readers->sync([&] { readBeside.signal(); });
    reader.join();
    finish({{"quiet", report.quiet},
            {"one block at a time beside the barrier", overlap.most == 1},
            {"the sync and the barrier sync during the end ran", synced && barrierSynced},
            {"the sync and the barrier sync after the end ran", syncedAfter && barrierSyncedAfter},
            {"a sync after the end reads beside a reader", readerSawTheSync.load()}});
}

// The stop meets concurrent queues in every state at once: jobs that keep queuing plain blocks,
// barriers and grouped blocks, waiting on their group, and syncing and barrier-syncing onto a few
// queues until the end. Every sync and every wait returns, so every job ends, and a barrier never
// runs beside another block of its queue.
[[noreturn]] void endWhileJobsKeepUsingConcurrentQueues() {
    static constexpr int kQueues = 3;
    static constexpr int kJobs = 8;
    struct Guarded {
        std::shared_ptr<DispatchQueue> queue = DispatchQueue::concurrent("test.end.concurrent-stress");
        std::atomic<int> readers{0}, writers{0};
        std::atomic<bool> overlapped{false};
        void read() {
            ++readers;
            if (writers != 0) overlapped = true;
            --readers;
        }
        void write() {
            if (++writers != 1 || readers != 0) overlapped = true;
            std::this_thread::yield();
            if (readers != 0) overlapped = true;
            --writers;
        }
    };
    std::vector<Guarded> guarded(kQueues);
    std::atomic<int> running{0}, rounds{0};
    DispatchSemaphore started(0);
    for (int job = 0; job < kJobs; ++job) {
        DispatchQueue::global()->async([&, job] {
            ++running;
            started.signal();
            for (unsigned round = job; !workHasEnded(); ++round) {
                Guarded& one = guarded[round % kQueues];
                Guarded& other = guarded[(round + 1) % kQueues];
                DispatchGroup group;
                one.queue->async(group, [&one] { one.read(); });
                one.queue->asyncBarrier([&one] { one.write(); });
                one.queue->async([&one] { one.read(); });
                other.queue->sync([&other] { other.read(); });
                if (round % 2 == 0) other.queue->syncBarrier([&other] { other.write(); });
                group.wait();
                ++rounds;
            }
            --running;
        });
    }
    for (int job = 0; job < kJobs; ++job) started.wait();
    std::this_thread::sleep_for(50ms);  // the queues busy in every way
    const auto report = endWork(5000ms);
    tell(report);
    bool overlapped = false;
    for (const auto& each : guarded) overlapped = overlapped || each.overlapped;
    std::fprintf(stderr, "%d rounds\n", rounds.load());
    finish({{"quiet", report.quiet},
            {"every job returned", running == 0},
            {"a barrier ran alone", !overlapped}});
}

// A delayed block or timer after the end makes no thread (the delayed blocks' own thread had not
// been made before) and never runs.
[[noreturn]] void delayAfterTheEnd() {
    const auto report = endWork(1000ms);
    const int atTheEnd = threadCount();
    std::atomic<bool> ran{false};
    DispatchQueue::global()->asyncAfter(0.01, [&] { ran = true; });
    DispatchQueue::serial("test.end.delayed")->asyncAfter(0.01, [&] { ran = true; });
    auto timer = DispatchSourceTimer::make(DispatchQueue::concurrent("test.end.timer"));
    timer->setEventHandler([&] { ran = true; });
    timer->schedule(0.01, 0.01);
    timer->activate();
    std::this_thread::sleep_for(200ms);
    const int later = threadCount();
    std::fprintf(stderr, "threads at the end %d, after the delayed blocks %d\n", atTheEnd, later);
    finish({{"quiet", report.quiet}, {"no thread made", later <= atTheEnd}, {"nothing ran", !ran}});
}

// Holds the submits of the threads that ask for it between their look at the stop and their push,
// until opened.
struct SubmitGate {
    static inline thread_local bool holdHere = false;
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline int held = 0;
    static inline bool open = false;

    static void pause() {
        if (!holdHere) return;
        holdHere = false;
        std::unique_lock lock(mutex);
        ++held;
        changed.notify_all();
        changed.wait(lock, [] { return open; });
    }
    static void waitUntilHeld(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [count] { return held == count; });
    }
    static void letGo() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// True when `work` returns within a second; one that does not is left blocked on its own thread.
bool returnsSoon(std::function<void()> work) {
    auto returned = std::make_shared<DispatchSemaphore>(0);
    std::thread([returned, work = std::move(work)] {
        work();
        returned->signal();
    }).detach();
    return returned->wait(1.0);
}

// Threads outside the pools that looked at the stop before it came and queue their blocks only
// after the end has returned, on every kind of queue: each block is dropped as if it had been
// queued before the stop. Its group is empty again, and the queue counts no reader and holds no
// barrier for it, so a barrier sync and a sync onto it return; none of the blocks runs.
[[noreturn]] void queueAcrossTheEnd() {
    auto serial = DispatchQueue::serial("test.end.across.serial");
    auto readers = DispatchQueue::concurrent("test.end.across.reader");
    auto barriers = DispatchQueue::concurrent("test.end.across.barrier");
    DispatchGroup onGlobal, onSerial, onConcurrent;
    std::atomic<int> ran{0};
    const std::vector<std::function<void()>> submits{
        [&] { DispatchQueue::global()->async(onGlobal, [&] { ++ran; }); },
        [&] { serial->async(onSerial, [&] { ++ran; }); },
        [&] { readers->async(onConcurrent, [&] { ++ran; }); },
        [&] { barriers->asyncBarrier([&] { ++ran; }); },
    };
    detail::setSubmitPauseForTesting(&SubmitGate::pause);
    std::vector<std::thread> submitters;
    for (const auto& submit : submits) {
        submitters.emplace_back([&submit] {
            SubmitGate::holdHere = true;
            submit();
        });
    }
    SubmitGate::waitUntilHeld(static_cast<int>(submits.size()));
    const auto report = endWork(1000ms);
    SubmitGate::letGo();
    for (auto& submitter : submitters) submitter.join();
    tell(report);
    // The groups first: a sync onto the serial queue would hand it on and drop its block anyway.
    const bool globalEmpty = onGlobal.wait(1.0), serialEmpty = onSerial.wait(1.0),
               concurrentEmpty = onConcurrent.wait(1.0);
    std::fprintf(stderr, "groups empty: global %d, serial %d, concurrent %d\n", globalEmpty, serialEmpty,
                 concurrentEmpty);
    const bool readerGone = returnsSoon([&] { readers->syncBarrier([] {}); });
    const bool barrierGone = returnsSoon([&] { barriers->sync([] {}); });
    const bool serialFree = returnsSoon([&] { serial->sync([] {}); });
    std::fprintf(stderr, "returned: barrier sync %d, sync %d, serial sync %d; blocks run %d\n", readerGone,
                 barrierGone, serialFree, ran.load());
    finish({{"quiet", report.quiet},
            {"the global queue's group is empty again", globalEmpty},
            {"the serial queue's group is empty again", serialEmpty},
            {"the concurrent queue's group is empty again", concurrentEmpty},
            {"a barrier sync does not wait for the dropped reader", readerGone},
            {"a sync does not wait for the dropped barrier", barrierGone},
            {"a sync onto the serial queue returns", serialFree},
            {"no block ran", ran == 0}});
}

// A serial queue's drain job that meets the stop on its way into the pool after the end has
// returned is dropped there by the thread that queued it, under the queue's lock; nobody else is left
// to settle it. That thread does, once it lets the lock go: by the time its call returns, the blocks
// that waited for the drain have left their group, whose notify is then queued on the main queue,
// and nothing dropped waits to be settled. Nothing here waits on the group or syncs onto the queue,
// which would settle the dropped jobs themselves.
using DrainSubmit = std::function<void(DispatchQueue&, DispatchGroup&, DispatchQueue::Block)>;
[[noreturn]] void drainDroppedAcrossTheEnd(const DrainSubmit& queueDrain) {
    auto queue = DispatchQueue::serial("test.end.across.drain");
    DispatchGroup group;
    std::atomic<bool> ran{false};
    detail::setSubmitPauseForTesting(&SubmitGate::pause);
    std::thread submitter([&] { queueDrain(*queue, group, [&] { ran = true; }); });
    SubmitGate::waitUntilHeld(1);
    bool notified = false;
    group.notify(DispatchQueue::main(), [&] { notified = true; });
    const auto report = endWork(1000ms);
    SubmitGate::letGo();
    submitter.join();
    const bool settled = !detail::droppedUnsettled();
    RunLoop::runUntilIdle();
    tell(report);
    finish({{"quiet", report.quiet},
            {"the group's notify was queued as the call returned", notified},
            {"nothing dropped is left unsettled", settled},
            {"the block never ran", !ran}});
}

// The ways a thread outside the pools queues a serial queue's drain job for `block`.
const std::vector<std::pair<const char*, DrainSubmit>> kDrainSubmits{
    {"an async onto an idle queue",
     [](DispatchQueue& queue, DispatchGroup& group, DispatchQueue::Block block) {
         SubmitGate::holdHere = true;
         queue.async(group, std::move(block));
     }},
    {"a sync caller giving the queue back with a block queued behind it",
     [](DispatchQueue& queue, DispatchGroup& group, DispatchQueue::Block block) {
         queue.sync([&] {
             queue.async(group, std::move(block));
             SubmitGate::holdHere = true;  // its release queues the drain
         });
     }},
};

}  // namespace

TEST(WorkEndDeathTest, TheEndWaitsForRunningJobsAndStartsNoOther) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWhileAJobRuns(), ::testing::ExitedWithCode(0), "");
}

TEST(WorkEndDeathTest, AJobThatOutlastsTheBoundIsTold) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWhileAJobOutlastsTheBound(), ::testing::ExitedWithCode(0), "");
}

TEST(WorkEndDeathTest, ASerialQueueRunsOneBlockAtATimeDuringAndAfterTheEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWhileASerialBlockRuns(), ::testing::ExitedWithCode(0), "");
}

TEST(WorkEndDeathTest, ASyncWaitingBehindAPlainBlockReturnsWithTheRunningBlock) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWhileASyncWaitsBehindAPlainBlock(), ::testing::ExitedWithCode(0), "");
}

TEST(WorkEndDeathTest, ASyncOnAQueueWhoseDrainNeverStartedReturns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWhileADrainIsQueued(), ::testing::ExitedWithCode(0), "");
}

TEST(WorkEndDeathTest, RunningJobsHaveTheirBoundFromTheStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endAfterASlowHook(), ::testing::ExitedWithCode(0), "");
}

TEST(WorkEndDeathTest, AHookIsCutAtItsOwnBoundAndNamed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWithHooksThatRunOut(), ::testing::ExitedWithCode(0), "");
}

TEST(WorkEndDeathTest, NoThreadIsMadeAfterTheEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWithBatchesLeft(), ::testing::ExitedWithCode(0), "");
}

TEST(WorkEndDeathTest, SerialQueuesInEveryStateAtTheStopKeepTheirPromises) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWhileJobsKeepSyncing(), ::testing::ExitedWithCode(0), "");
}

TEST(WorkEndDeathTest, AGroupIsLeftByItsBlocksRunningAtTheStopAndByThoseDropped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWhileGroupedBlocksRun(), ::testing::ExitedWithCode(0), "");
}

TEST(WorkEndDeathTest, ASyncBehindABarrierThatNeverRanReturns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWhileASyncWaitsBehindABarrier(), ::testing::ExitedWithCode(0), "");
}

TEST(WorkEndDeathTest, ABarrierRunningAtTheStopStaysAlone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWhileABarrierRuns(), ::testing::ExitedWithCode(0), "");
}

TEST(WorkEndDeathTest, DelayedBlocksAndTimersAfterTheEndMakeNoThreadAndNeverRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(delayAfterTheEnd(), ::testing::ExitedWithCode(0), "");
}

TEST(WorkEndDeathTest, ConcurrentQueuesInEveryStateAtTheStopKeepTheirPromises) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWhileJobsKeepUsingConcurrentQueues(), ::testing::ExitedWithCode(0), "");
}

TEST(WorkEndDeathTest, ABlockQueuedAsTheEndReturnsIsDroppedLikeOneQueuedBefore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(queueAcrossTheEnd(), ::testing::ExitedWithCode(0), "");
}

TEST(WorkEndDeathTest, ADrainJobDroppedAsTheEndReturnsIsSettledByWhoQueuedIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& [how, queueDrain] : kDrainSubmits) {
        SCOPED_TRACE(how);
        EXPECT_EXIT(drainDroppedAcrossTheEnd(queueDrain), ::testing::ExitedWithCode(0), "");
    }
}
