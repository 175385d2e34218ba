#include "platform/dispatch/detail/StoppedPools.hpp"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform::detail {

std::atomic<bool> workStoppedFlag{false};

namespace {

// Never destroyed, like what it keeps.
struct Dropped {
    std::mutex mutex;
    std::vector<PoolJob> jobs;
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
    workStoppedFlag.store(true, std::memory_order_seq_cst);
    stopAddingWorkers();
    // Held throughout: a caller woken here leaves the list only once the pass is over.
    std::lock_guard lock(blocked().mutex);
    for (BlockedSync* each = blocked().first; each != nullptr; each = each->next) each->atStop(*each);
}

void dropJob(PoolJob& job) {
    std::lock_guard lock(dropped().mutex);
    dropped().jobs.push_back(std::move(job));
}

void dropBlock(std::function<void()>&& block) {
    std::lock_guard lock(dropped().mutex);
    dropped().blocks.push_back(std::move(block));
}

void parkForGood() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void registerBlocked(BlockedSync& entry) {
    std::lock_guard lock(blocked().mutex);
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
