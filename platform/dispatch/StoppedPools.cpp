/*
 * Keeps the jobs and blocks dropped once work stops, and settles them so their groups and queues
 * are let go. stopWork sets the stop flag, stops new workers, drops what the pools still queue,
 * settles it, then calls atStop on each registered blocked entry. Jobs go through dropJob into an
 * unsettled list; abandonDropped runs each one's drop or finish, then moves it to a list that is
 * never emptied.
 */
#include "platform/dispatch/detail/StoppedPools.hpp"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform::detail {

std::atomic<bool> workStoppedFlag{false};
std::atomic<SubmitPause> submitPause{nullptr};

void setSubmitPauseForTesting(SubmitPause pause) {
    submitPause.store(pause, std::memory_order_relaxed);
}

namespace {

// Never destroyed, like what it keeps.
struct Dropped {
    std::mutex mutex;
    std::vector<PoolJob> jobs;
    std::vector<PoolJob> unsettled;  // dropped, and not yet out of their groups and queues
    std::atomic<bool> anyUnsettled{false};
    std::vector<std::function<void()>> blocks;
};

Dropped& dropped() {
    static auto* made = new Dropped();
    return *made;
}

struct Blocked {
    std::mutex mutex;
    BlockedSync* first = nullptr;
};

Blocked& blocked() {
    static auto* made = new Blocked();
    return *made;
}

}  // namespace

void stopWork() {
    // Set before the queues are drained, so a submit that pushes afterwards sees the stop and
    // drops its own job.
    workStoppedFlag.store(true, std::memory_order_seq_cst);
    stopAddingWorkers();
    dropQueuedJobs();
    abandonDropped();
    // Held throughout: a caller woken here leaves the list only once the pass is over.
    std::lock_guard lock(blocked().mutex);
    for (BlockedSync* each = blocked().first; each != nullptr; each = each->next) each->atStop(*each);
}

void dropJob(PoolJob& job) {
    std::lock_guard lock(dropped().mutex);
    dropped().unsettled.push_back(std::move(job));
    // Lets abandonDropped return at once, without the lock, when nothing waits to settle.
    dropped().anyUnsettled.store(true, std::memory_order_seq_cst);
}

bool droppedUnsettled() {
    return dropped().anyUnsettled.load(std::memory_order_seq_cst);
}

void abandonDropped() {
    if (!droppedUnsettled()) return;
    for (;;) {
        std::vector<PoolJob> settling;
        {
            std::lock_guard lock(dropped().mutex);
            // The swap empties unsettled, so jobs dropped while these settle land in a fresh list
            // for the next pass; only an empty swap clears the flag, and it does so under the
            // lock.
            settling.swap(dropped().unsettled);
            if (settling.empty()) {
                dropped().anyUnsettled.store(false, std::memory_order_seq_cst);
                return;
            }
        }
        // Outside the lock: settling one may drop more (a barrier given back lets the next item go).
        for (PoolJob& job : settling) {
            if (job.drop != nullptr) {
                job.drop(job);
            } else if (job.finish != nullptr) {
                // A job with no drop hook still has its finish run, as a row of one.
                job.finish(job, 1);
            }
        }
        std::lock_guard lock(dropped().mutex);
        // Settled jobs are kept rather than destroyed, since their captures may reach what is
        // going away.
        for (PoolJob& job : settling) dropped().jobs.push_back(std::move(job));
    }
}

void dropBlock(std::function<void()>&& block, DispatchGroup::State* group) {
    {
        std::lock_guard lock(dropped().mutex);
        dropped().blocks.push_back(std::move(block));
    }
    // The block never runs, so its group is left here; otherwise a waiter on that group would wait
    // for good.
    if (group != nullptr) DispatchGroup::leaveState(*group);
}

void parkForGood() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void registerBlocked(BlockedSync& entry) {
    std::lock_guard lock(blocked().mutex);
    // Pushes the entry at the head of the list that stopWork walks.
    entry.previous = nullptr;
    entry.next = blocked().first;
    if (entry.next != nullptr) entry.next->previous = &entry;
    blocked().first = &entry;
}

void unregisterBlocked(BlockedSync& entry) {
    std::lock_guard lock(blocked().mutex);
    if (entry.previous != nullptr) {
        entry.previous->next = entry.next;
    } else {
        blocked().first = entry.next;
    }
    if (entry.next != nullptr) entry.next->previous = entry.previous;
    entry.previous = entry.next = nullptr;
}

}  // namespace platform::detail
