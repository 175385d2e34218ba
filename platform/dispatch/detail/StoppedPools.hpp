#pragma once

// What the end of the program's work (platform::endWork) means for each operation of the dispatch
// layer, said once, here; the pools and the queues ask here instead of keeping a rule of their own.
//
// Until the stop none of it costs more than one relaxed load per pool job. From the stop on, until
// the process ends:
//
//   submit to a pool        the job is dropped: never run, never destroyed (dropJob).
//   a worker's next job     does not start: the worker counts as not running and stays parked with
//                           the jobs it holds (parkForGood).
//   adding a worker         none is made, by a submit, a busy worker or the stall monitor, and the
//                           monitor stops watching (mayAddWorkers): parked batches still look like
//                           work waiting, and would draw one new thread after another.
//   a serial queue          still runs one block at a time. Plain blocks not started never start
//                           (dropBlock); sync callers still take the queue, one at a time in FIFO
//                           order, as soon as whoever holds it lets go: a drain once its running
//                           block returns, a sync caller once its own block does (the one letting
//                           go hands the queue on). A queue whose drain job was queued and never
//                           started is held by nobody: the stop hands it on for the sync callers
//                           blocked on it then (BlockedSync), a sync caller arriving later for
//                           itself, and a drain job that starts late finds it gone.
//   async on a queue        dropped with the rest (a serial queue drops it at once).
//   sync on a concurrent    runs at once on the calling thread: what waits ahead of it will never
//   queue, barrier sync     run, and readers run side by side anyway. A concurrent queue's block
//                           still running at the stop is not waited for.
//   sync on a global queue  runs at once on the calling thread, as always.
//   the main queue          not a pool: its blocks run where the main thread drains it, as before
//                           (the application stops draining it before the end).
//   the end's wait          until no worker runs a job (poolsIdle, WorkerPool.hpp).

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

// The stop itself (platform::endWork): no job starts from here on, the pools make no worker, and
// each serial queue a blocked sync caller waits on whose drain never started is handed on.
void stopWork();

// A job or block that will never run. It is not destroyed either: what it captured may reach
// objects that are going away with the process, and the process ends soon. Kept where a leak
// checker at the exit still finds it.
void dropJob(PoolJob& job);
void dropBlock(std::function<void()>&& block);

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

// The pools' part of the stop (WorkerPool.cpp): makes sure no worker is being made as the stop
// returns and has the stall monitors stop watching.
void stopAddingWorkers();

}  // namespace platform::detail
