#pragma once

// A queue's state, shared by the sources that run its kinds (DispatchQueue.cpp, SerialQueue.cpp);
// internal to the dispatch layer.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/detail/SegmentedFifo.hpp"

namespace platform {

namespace detail {

// A sync caller parked in a queue's FIFO; released when the queue reaches it, after which the caller
// runs its block on its own thread while holding the queue.
struct SyncWaiter {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;

    void release() {
        std::lock_guard lock(mutex);  // notified under the lock: the waiter may leave at once
        released = true;
        changed.notify_one();
    }
    void acquire() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return released; });
    }
};

struct Item {
    DispatchQueue::Block block;
    SyncWaiter* waiter = nullptr;
    bool barrier = false;
    DispatchGroup::State* group = nullptr;  // left once the block has run, or is dropped
};

// Serial queues have no barriers.
struct SerialItem {
    DispatchQueue::Block block;
    SyncWaiter* waiter = nullptr;
    DispatchGroup::State* group = nullptr;  // left once the block has run, or is dropped
};
using SerialFifo = SegmentedFifo<SerialItem>;

// Who runs a serial queue's blocks; at most one at a time. A drain job is first queued on the pool
// and only holds the queue once it has started (which, after the stop, it may never do).
enum class SerialHolder : uint8_t { nobody, queuedDrain, drain, syncCaller };

struct ScopeExit {
    std::function<void()> action;
    ~ScopeExit() { action(); }
};

}  // namespace detail

struct DispatchQueue::Impl {
    std::mutex mutex;
    std::deque<detail::Item> items;  // concurrent: what waits, in order
    detail::SerialFifo pending;      // serial: what waits, in order (see drainSerial)
    detail::SerialHolder holder = detail::SerialHolder::nobody;  // serial
    // Concurrent: `blocked` is set (under the mutex) while anything waits in `items` or a barrier
    // runs; while it is clear a plain block starts without the mutex, once set everything goes
    // through `items` in order. The plain blocks running (readers) are `entered - left`: two
    // counters on lines of their own, so that submitting threads and finishing workers do not
    // pass one line back and forth for every block.
    std::atomic<bool> blocked{false};
    // Concurrent: plain blocks started without the mutex hold no reference to their queue (a count
    // on it per block would pass its line between submitter and worker for every block); while any
    // run or wait to run, the queue holds one to itself instead, so it outlives them even when its
    // last owner lets go meanwhile. `keepAlive` changes under the mutex; `kept` says whether it is
    // set, for a look without the lock.
    std::atomic<bool> kept{false};
    std::shared_ptr<DispatchQueue> keepAlive;
    bool barrierRunning = false;  // concurrent: a barrier block running (under the mutex)
    alignas(64) std::atomic<uint64_t> entered{0};
    alignas(64) std::atomic<uint64_t> left{0};

    std::mutex specificsMutex;
    std::vector<std::pair<const void*, std::shared_ptr<void>>> specifics;
};

// Access to the private parts for the free helpers of the queue's sources.
struct DispatchInternals {
    static DispatchQueue::Impl& impl(DispatchQueue& q) { return *q.impl_; }
    static std::shared_ptr<DispatchQueue> make(DispatchQueue::Kind kind, std::string label, QoS qos) {
        return std::shared_ptr<DispatchQueue>(new DispatchQueue(kind, std::move(label), qos));
    }
};

namespace detail {

// A serial queue's async and sync (SerialQueue.cpp); sync is not called from a block of the queue.
void asyncSerial(DispatchQueue& queue, DispatchQueue::Block&& block, DispatchGroup::State* group = nullptr);
void syncSerial(DispatchQueue& queue, const DispatchQueue::Block& block);

}  // namespace detail

}  // namespace platform
