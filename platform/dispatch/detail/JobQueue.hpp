#pragma once

// The FIFOs a worker pool keeps its waiting jobs in; internal to the dispatch layer.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/dispatch/detail/WorkerPool.hpp"

namespace platform::detail {

// A FIFO of jobs in one growing ring, so a steady flow of jobs allocates nothing.
class JobRing {
  public:
    bool empty() const { return size_ == 0; }
    void push_back(PoolJob&& job) {
        if (size_ == slots_.size()) grow();
        slots_[(head_ + size_) & (slots_.size() - 1)] = std::move(job);
        ++size_;
    }
    PoolJob& front() { return slots_[head_]; }
    void pop_front() {
        slots_[head_] = PoolJob{};
        head_ = (head_ + 1) & (slots_.size() - 1);
        --size_;
    }

  private:
    void grow() {
        std::vector<PoolJob> larger(std::max<size_t>(64, slots_.size() * 2));
        for (size_t i = 0; i < size_; ++i) larger[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
        slots_.swap(larger);
        head_ = 0;
    }
    std::vector<PoolJob> slots_;  // a power of two long
    size_t head_ = 0;
    size_t size_ = 0;
};

// Room for one job, built and destroyed by hand: every job is moved into a FIFO cell, out into a
// worker's batch and run there, and building it in place costs less than assigning over an empty
// one each time.
union JobSlot {
    JobSlot() {}
    ~JobSlot() {}
    PoolJob job;
};

// A bounded FIFO that any number of threads push to and take from without a lock. Every cell
// carries a sequence number that says whose turn it is (a pusher's at `position`, a taker's at
// `position + 1`), so a push is one compare-and-swap on the push position plus the cell, and a
// take claims a run of published cells with one compare-and-swap on the take position.
class JobQueue {
  public:
    static constexpr uint64_t kCapacity = 4096;

    JobQueue() : cells_(new Cell[kCapacity]) {
        for (uint64_t i = 0; i < kCapacity; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
    }

    // Moves `job` in unless the queue is full. A push is sequentially consistent with the looks
    // at `maybeNonEmpty`: what a submitter reads after it is ordered after the push.
    bool tryPush(PoolJob& job) {
        uint64_t position = pushPosition_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells_[position & (kCapacity - 1)];
            const uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
            const auto lag = static_cast<int64_t>(sequence - position);
            if (lag == 0) {
                if (pushPosition_.compare_exchange_weak(position, position + 1, std::memory_order_seq_cst,
                                                        std::memory_order_relaxed)) {
                    std::construct_at(&cell.slot.job, std::move(job));
                    cell.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (lag < 0) {
                return false;  // the cell still holds a job from one lap ago: full
            } else {
                position = pushPosition_.load(std::memory_order_relaxed);
            }
        }
    }

    // Moves up to `limit` of the oldest jobs into the empty slots `out`; how many (0 when empty).
    size_t take(JobSlot* out, size_t limit) {
        uint64_t position = takePosition_.load(std::memory_order_relaxed);
        for (;;) {
            size_t count = 0;
            while (count < limit && cells_[(position + count) & (kCapacity - 1)].sequence.load(
                                        std::memory_order_acquire) == position + count + 1) {
                ++count;
            }
            if (count == 0) {
                const uint64_t sequence =
                    cells_[position & (kCapacity - 1)].sequence.load(std::memory_order_acquire);
                if (static_cast<int64_t>(sequence - (position + 1)) < 0) return 0;  // not yet pushed: empty
                position = takePosition_.load(std::memory_order_relaxed);           // taken meanwhile
                continue;
            }
            if (takePosition_.compare_exchange_weak(position, position + count, std::memory_order_relaxed)) {
                for (size_t i = 0; i < count; ++i) {
                    Cell& cell = cells_[(position + i) & (kCapacity - 1)];
                    std::construct_at(&out[i].job, std::move(cell.slot.job));
                    std::destroy_at(&cell.slot.job);
                    cell.sequence.store(position + i + kCapacity, std::memory_order_release);
                }
                return count;
            }
        }
    }

    // True once a push has claimed a cell that no take has claimed yet (the job may still be on
    // its way in).
    bool maybeNonEmpty() const {
        return pushPosition_.load(std::memory_order_seq_cst) != takePosition_.load(std::memory_order_seq_cst);
    }

    // Where the next take starts: moves with every take.
    uint64_t takePosition() const { return takePosition_.load(std::memory_order_relaxed); }

  private:
    // Cells packed tight: a job's cell is read once by the worker that takes it, so fewer lines
    // per job count for more than keeping the submitter's and the taker's cells apart. The pools
    // are never destroyed, so jobs left in the cells are not either.
    struct Cell {
        std::atomic<uint64_t> sequence;
        JobSlot slot;  // holds a job between a push and its take
    };
    std::unique_ptr<Cell[]> cells_;
    alignas(64) std::atomic<uint64_t> pushPosition_{0};
    alignas(64) std::atomic<uint64_t> takePosition_{0};
};

}  // namespace platform::detail
