// Serial queues: one block at a time, in order, run by a drain job on the labelled pool or by a
// sync caller on its own thread, and what the end of the work means for them (StoppedPools.hpp).

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/detail/LookPace.hpp"
#include "platform/dispatch/detail/QueueFrames.hpp"
#include "platform/dispatch/detail/QueueImpl.hpp"
#include "platform/dispatch/detail/StoppedPools.hpp"
#include "platform/dispatch/detail/WorkerPool.hpp"

namespace platform::detail {

namespace {

using Block = DispatchQueue::Block;

void drainSerial(const std::shared_ptr<DispatchQueue>& queue);

void handOnStoppedLocked(DispatchQueue::Impl& impl);

void submitDrain(std::shared_ptr<DispatchQueue> queue) {
    PoolJob job;
    job.run = [](PoolJob& self) { drainSerial(self.queue); };
    // A drain that will never start holds the queue for nobody: it is handed on, and its plain
    // blocks are dropped (leaving their groups) rather than wait for it.
    job.drop = [](PoolJob& self) {
        auto& impl = DispatchInternals::impl(*self.queue);
        std::lock_guard lock(impl.mutex);
        if (impl.holder == SerialHolder::queuedDrain) handOnStoppedLocked(impl);
    };
    job.queue = std::move(queue);
    submitToLabelledPool(std::move(job));
}

// After the stop, whoever lets go of a serial queue, or finds it held by a drain that will never
// start, hands it to the first sync caller waiting; the plain blocks ahead of that caller will never
// run (StoppedPools.hpp). Called with the queue's mutex held.
void handOnStoppedLocked(DispatchQueue::Impl& impl) {
    SerialFifo::Run rest = impl.pending.takeAll();
    SyncWaiter* next = nullptr;
    while (!rest.empty() && next == nullptr) {
        SerialItem& item = rest.front();
        if (item.waiter != nullptr) {
            next = item.waiter;
        } else {
            dropBlock(std::move(item.block), item.group);
        }
        rest.pop_front();
    }
    impl.pending.putBack(rest);
    impl.pending.recycle(rest);
    impl.holder = next != nullptr ? SerialHolder::syncCaller : SerialHolder::nobody;
    if (next != nullptr) next->release();
}

// Runs the queued blocks of a serial queue on a worker until the queue is empty or a sync caller is
// reached (the caller then takes the queue over). Between looks it keeps a LookPace; a look that
// finds nothing ends the drain, so the next one starts without a wait.
void drainSerial(const std::shared_ptr<DispatchQueue>& queue) {
    auto& impl = DispatchInternals::impl(*queue);
    nameThread(*queue);
    FrameScope frame(queue.get(), true);
    SerialFifo::Run batch;
    LookPace pace;
    for (int round = 0;; ++round) {
        pace.wait();
        {
            std::lock_guard lock(impl.mutex);
            if (round == 0) {
                // After the stop a sync caller may have taken the queue over while this job waited.
                if (impl.holder != SerialHolder::queuedDrain) return;
                impl.holder = SerialHolder::drain;
            }
            impl.pending.recycle(batch);
            if (impl.pending.empty()) {
                impl.holder = SerialHolder::nobody;
                return;
            }
            if (workStopped()) {
                handOnStoppedLocked(impl);
                return;
            }
            if (round == 64) {  // let other queues' work through the pool now and then
                impl.holder = SerialHolder::queuedDrain;
                submitDrain(queue);
            } else {
                batch = impl.pending.takeAll();
            }
        }
        if (round == 64) {
            settleIfStopped();  // the drain job may have met the stop on its way into the pool
            return;
        }
        size_t ran = 0;
        while (!batch.empty()) {
            SerialItem& item = batch.front();
            if (item.waiter != nullptr) {
                SyncWaiter* waiter = item.waiter;
                batch.pop_front();
                {
                    std::lock_guard lock(impl.mutex);
                    impl.pending.putBack(batch);
                    impl.pending.recycle(batch);
                    impl.holder = SerialHolder::syncCaller;
                }
                waiter->release();  // the queue now belongs to the sync caller
                return;
            }
            if (workStoppedLately()) {
                std::lock_guard lock(impl.mutex);
                impl.pending.putBack(batch);
                impl.pending.recycle(batch);
                handOnStoppedLocked(impl);
                return;
            }
            // Out of its slot first, so what the block holds goes as soon as it has run.
            Block block = std::move(item.block);
            DispatchGroup::State* group = item.group;
            batch.pop_front();
            block();
            if (group != nullptr) DispatchGroup::leaveState(*group);
            ++ran;
        }
        if (ran < LookPace::kFullLook) {
            pace.slower();
        } else {
            pace.faster();
        }
    }
}

// A sync caller gives the serial queue back.
void releaseSerial(const std::shared_ptr<DispatchQueue>& queue) {
    auto& impl = DispatchInternals::impl(*queue);
    {
        std::lock_guard lock(impl.mutex);
        if (workStopped()) {
            handOnStoppedLocked(impl);
        } else if (impl.pending.empty()) {
            impl.holder = SerialHolder::nobody;
        } else {
            impl.holder = SerialHolder::queuedDrain;
            submitDrain(queue);
        }
    }
    settleIfStopped();  // a drain job that met the stop on its way into the pool hands the queue on
}

// A sync caller waiting for a serial queue, known to the stop meanwhile.
struct BlockedSerialSync : BlockedSync {
    explicit BlockedSerialSync(DispatchQueue::Impl& queue) : impl(queue) { atStop = handOnUnheld; }

    // The stop: a queue whose drain job never started is held by nobody, and would strand this
    // caller and everyone behind it.
    static void handOnUnheld(BlockedSync& self) {
        auto& impl = static_cast<BlockedSerialSync&>(self).impl;
        std::lock_guard lock(impl.mutex);
        if (impl.holder == SerialHolder::queuedDrain) handOnStoppedLocked(impl);
    }

    DispatchQueue::Impl& impl;
};

}  // namespace

void asyncSerial(DispatchQueue& queue, Block&& block, DispatchGroup::State* group) {
    // Fails here, where the caller can see it, rather than later on a worker.
    if (!block) throw std::bad_function_call();
    if (workStoppedLately()) {
        dropBlock(std::move(block), group);
        return;
    }
    auto& impl = DispatchInternals::impl(queue);
    {
        std::lock_guard lock(impl.mutex);
        impl.pending.push_back(SerialItem{std::move(block), nullptr, group});
        if (impl.holder == SerialHolder::nobody) {
            impl.holder = SerialHolder::queuedDrain;
            submitDrain(queue.shared_from_this());
        }
    }
    // The stop may have come since the look above: the drain job is dropped in the pool then, and
    // once settled it hands the queue on, dropping this block.
    settleIfStopped();
}

void syncSerial(DispatchQueue& queue, const Block& block) {
    auto& impl = DispatchInternals::impl(queue);
    auto self = queue.shared_from_this();
    SyncWaiter waiter;
    bool wait = false;
    {
        std::lock_guard lock(impl.mutex);
        if (impl.holder == SerialHolder::nobody && impl.pending.empty()) {
            impl.holder = SerialHolder::syncCaller;
        } else {
            impl.pending.push_back(SerialItem{nullptr, &waiter});
            wait = true;
            if (impl.holder == SerialHolder::nobody) {  // cannot normally happen: queued work keeps a holder
                impl.holder = SerialHolder::queuedDrain;
                submitDrain(self);
            }
        }
    }
    if (wait) {
        BlockedSerialSync blocked(impl);
        registerBlocked(blocked);
        // Registered first: either the stop's pass sees this caller, or this sees the stop.
        if (workStopped()) BlockedSerialSync::handOnUnheld(blocked);
        waiter.acquire();
        unregisterBlocked(blocked);
    }
    ScopeExit release{[&] { releaseSerial(self); }};
    FrameScope frame(&queue, true);
    block();
}

}  // namespace platform::detail
