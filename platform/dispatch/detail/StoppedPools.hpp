#pragma once

// What the end of the program's work (platform::endWork) means for each operation of the dispatch
// layer, said once, here; the pools and the queues ask here instead of keeping a rule of their own.
//
// Until the stop none of it costs more than one relaxed load per pool job. From the stop on, until
// the process ends:
//
//   submit to a pool        the job is dropped: never run, never destroyed (dropJob). It is
//                           settled all the same (abandonDropped): it leaves its group and counts
//                           out of its queue as if it had run; a barrier gives its queue back, a
//                           serial queue's drain hands the queue on.
//   a submit as it comes    one that looked at the stop before it was set pushes its job, and
//                           looks again: either the stop finds the job queued, or the submitter
//                           sees the stop and drops what waits in the pool, its job among them, even
//                           after the end has returned. The caller settles them once it holds no
//                           queue's lock (settleIfStopped), so nothing pushed then stays queued.
//   jobs queued in a pool   dropped and settled by the stop (dropQueuedJobs), by the end's wait for
//                           what was pushed as the stop came, and by such a submit.
//   a worker's next job     does not start: the worker finishes the row of jobs it ran (their
//                           groups' leaves, their queue's count, put off until then), drops and
//                           settles the jobs of its batch nobody claimed, and stays parked
//                           (parkForGood); it counts as running until then.
//   adding a worker         none is made, by a submit, a busy worker or the stall monitor, and the
//                           monitor stops watching (mayAddWorkers): parked batches still look like
//                           work waiting, and would draw one new thread after another.
//   a serial queue          still runs one block at a time. Plain blocks not started never start
//                           (dropBlock); sync callers still take the queue, one at a time in FIFO
//                           order, as soon as whoever holds it lets go: a drain once its running
//                           block returns, a sync caller once its own block does (the one letting
//                           go hands the queue on). A queue whose drain job was queued and never
//                           started is held by nobody: the stop hands it on for the sync callers
//                           blocked on it then (BlockedSync), the dropped drain job when it is
//                           settled, a sync caller arriving later for itself, and a drain job that
//                           starts late finds it gone.
//   async on a queue        dropped with the rest (a serial queue drops it at once, a concurrent
//                           one once it would start).
//   a concurrent queue      sync and barrier sync still take their turn in order: a sync reads
//                           beside running readers, but never beside a barrier; a barrier sync
//                           runs alone. A barrier running at the stop (a block, or a barrier sync
//                           caller) stays alone until it returns, which the end bounds: whoever
//                           syncs meanwhile, during the end or after it, waits for it. Plain blocks
//                           and barriers that had not started are dropped as their turn comes,
//                           and a sync behind them does not wait for them.
//   sync on a global queue  runs at once on the calling thread, as always.
//   a group                 enter and leave as before. A block queued into a group leaves it when
//                           it runs or when it is dropped, so wait() and notify() are never
//                           stranded by the stop: a waiter returns once the blocks running at the
//                           stop have returned, and sees the group empty although the dropped
//                           blocks never ran (an empty group says the work is over, not that it
//                           was done). A notify block goes where an async onto its queue goes:
//                           dropped on any queue but the main queue. An enter without its leave
//                           still keeps the group entered, as it always did.
//   asyncAfter, timers      on any queue but the main queue the block is dropped when asked for,
//                           and one still scheduled is dropped when due: nothing makes the delayed
//                           blocks' thread after the stop, and a repeating timer does not schedule
//                           its next fire. A VirtualClock's advance drops them too rather than wait
//                           for a block that will never run. On the main queue as before.
//   the main queue          not a pool: its blocks run where the main thread drains it, as before
//                           (the application stops draining it before the end).
//   a URLSession            one made after the stop starts no thread: the stop's hook, which ends
//                           the transfers of the sessions alive then, has run already. Its tasks
//                           end as cancelled when resumed; their completions go to the delegate
//                           queue, which drops them unless it is the main queue.
//   the end's wait          until no worker runs a job and every dropped job is settled
//                           (poolsIdle, WorkerPool.hpp).

#include <atomic>
#include <functional>

#include "platform/dispatch/detail/WorkerPool.hpp"

namespace platform::detail {

// Set once, by stopWork. Read through the functions below.
extern std::atomic<bool> workStoppedFlag;

// For a pool's hot path (a job, a submit): may see the stop a moment late, which costs nothing,
// since the end waits for a job that started meanwhile and whoever holds a serial queue looks again
// under its lock.
inline bool workStoppedLately() {
    return workStoppedFlag.load(std::memory_order_relaxed);
}

// Ordered with the stop: under a queue's lock, or after registering a BlockedSync, a false answer
// means the stop's own pass comes later and sees what this thread did.
inline bool workStopped() {
    return workStoppedFlag.load(std::memory_order_seq_cst);
}

// True while a pool may make a worker. Asked under the pool's lock: once stopWork returns, no
// worker is made any more.
inline bool mayAddWorkers() {
    return !workStopped();
}

// The stop itself (platform::endWork): no job starts from here on, the pools make no worker, the
// jobs queued in them are dropped and settled, and each serial queue a blocked sync caller waits on
// whose drain never started is handed on.
void stopWork();

// A job or block that will never run. It is not destroyed either: what it captured may reach
// objects that are going away with the process, and the process ends soon. Kept where a leak
// checker at the exit still finds it.
//
// A dropped block leaves the group it was entered into (`group`, when set) at once. A dropped
// job is settled later, by abandonDropped, since the thread dropping it may hold the lock of the
// very queue the job counts in: it leaves its group and counts out of its queue as its `finish`
// would, or does its `drop`.
void dropJob(PoolJob& job);
void dropBlock(std::function<void()>&& block, DispatchGroup::State* group = nullptr);

// Settles the jobs dropped so far (above). Called where no queue's lock is held: by the stop, by
// the end's wait, by a parking worker, and by whoever queues or waits after the stop.
void abandonDropped();
// True while dropped jobs wait to be settled.
bool droppedUnsettled();

// After the stop, settles what a queuing call dropped; called once it holds no queue's lock. A
// submit to a pool may drop jobs under the caller's lock (one pushed as the stop came, and those
// beside it), and after the end nobody else is left to settle them.
inline void settleIfStopped() {
    if (workStoppedLately()) abandonDropped();
}

// A worker that finds the work stopped stays here until the process ends, its jobs unrun.
[[noreturn]] void parkForGood();

// A sync caller blocked on a queue, known to the stop while it waits, so a queue that nobody holds
// any more is handed on rather than leave it stranded. `atStop` runs on the stopping thread, once,
// for each caller registered then; registration and the stop take one lock, so a caller that
// registered and then finds `workStopped()` false is sure to be seen by the stop.
struct BlockedSync {
    void (*atStop)(BlockedSync& self) = nullptr;
    BlockedSync* previous = nullptr;
    BlockedSync* next = nullptr;
};
void registerBlocked(BlockedSync& blocked);
void unregisterBlocked(BlockedSync& blocked);

// Called by a submit to a pool between its look at the stop and its push, when set: a test holds a
// submitter there to have the stop come in between. One relaxed load per submit otherwise.
using SubmitPause = void (*)();
extern std::atomic<SubmitPause> submitPause;
void setSubmitPauseForTesting(SubmitPause pause);

// The pools' part of the stop (WorkerPool.cpp): makes sure no worker is being made as the stop
// returns and has the stall monitors stop watching.
void stopAddingWorkers();

}  // namespace platform::detail
