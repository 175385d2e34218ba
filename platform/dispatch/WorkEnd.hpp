#pragma once

// The end of the program's background work, for a process about to end.
//
// A process that ends while its workers still run jobs tears its libraries down under them: a
// download's completion decoding an image as the image handlers go away crashes the process after
// everything was saved, and leaves a crash record for the next start. So the end is one step,
// taken once, on the main thread, when everything the program must keep has been written:
//
//   1. what was asked to finish finishes (`beforeWorkEnds`: queued index writes, for example);
//   2. no job starts any more on a dispatch queue or pool: jobs still waiting are dropped unrun
//      (never destroyed, since their captures may reach what is going away), and so is every
//      job queued later;
//   3. the sources of work outside the pools stop (`whenWorkEnds`: transfers in flight are
//      cancelled, their completions dropped with the rest);
//   4. the jobs already running get up to `bound` to return.
//
// After it, a `sync` onto a queue runs its block at once on the calling thread, since whatever
// waited ahead of it will never run, and no other thread runs a job of the program.

#include <chrono>
#include <functional>

namespace platform {

// Ends the work as above. True when no job was running any more at its return; false when one
// still ran after `bound` (the caller should then end the process without tearing anything down).
// Later calls only wait again. `whileWaiting` is called on the calling thread about every
// millisecond while running jobs are waited for.
bool endWork(std::chrono::milliseconds bound, const std::function<void()>& whileWaiting = {});

// True once endWork has stopped the pools. Any thread.
bool workHasEnded();

// Runs `finish` at the start of endWork, while the queues still run: it waits for work that must
// not be lost. Hooks run in the order they were added.
void beforeWorkEnds(std::function<void()> finish);

// Runs `stop` in endWork right after the pools stop: it stops a source of work that runs outside
// them. It must not wait for a job.
void whenWorkEnds(std::function<void()> stop);

}  // namespace platform
