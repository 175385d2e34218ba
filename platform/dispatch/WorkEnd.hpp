#pragma once

// The end of the program's background work, for a process about to end.
//
// A process that ends while its workers still run jobs tears its libraries down under them: a
// download's completion decoding an image as the image handlers go away crashes the process after
// everything was saved, and leaves a crash record for the next start. So the end is one step,
// taken once, on the main thread, when everything the program must keep has been written:
//
//   1. what was asked to finish finishes (`beforeWorkEnds`: queued index writes, for example), each
//      hook within a bound of its own;
//   2. the stop: no job starts any more on a dispatch queue or pool, and jobs still waiting are
//      dropped unrun (never destroyed, since their captures may reach what is going away), and
//      so is every job queued later;
//   3. the sources of work outside the pools stop (`whenWorkEnds`: transfers in flight are
//      cancelled, their completions dropped with the rest);
//   4. the jobs already running get up to `bound`, counted from the stop, to return.
//
// The dispatch layer keeps its promises to those jobs meanwhile and after: a serial queue still
// runs one block at a time, and a sync onto it still returns once whoever holds the queue lets go
// (platform/dispatch/detail/StoppedPools.hpp says what the stop means for each operation).

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// What the end took, for the caller's log.
struct WorkEndReport {
    bool quiet = false;                               // no job ran at the return
    std::chrono::steady_clock::duration finishing{};  // the beforeWorkEnds hooks
    std::chrono::steady_clock::duration stopping{};   // stopping the pools and the whenWorkEnds hooks
    std::chrono::steady_clock::duration waiting{};    // the wait for running jobs
    std::vector<std::string> unfinished;              // hooks that ran out their own bound (their names)
};

// How long each beforeWorkEnds hook may take, counted from its start.
inline constexpr std::chrono::milliseconds kWorkEndHookBound{2000};

// Ends the work as above. `quiet` is false when a job still ran `bound` after the stop (the caller
// should then end the process without tearing anything down). `whileWaiting`, when set, is called
// on the calling thread about every millisecond or two while it waits for running jobs. Later
// calls only wait again, `bound` counted from the call; their report has `waiting` alone.
WorkEndReport endWork(std::chrono::milliseconds bound, const std::function<void()>& whileWaiting = {});

// True once endWork has stopped the pools. Any thread.
bool workHasEnded();

// Runs `finish` at the start of endWork, while the queues still run: it waits for work that must
// not be lost, until `deadline` at the latest (kWorkEndHookBound after it started). Hooks run one
// after another in the order they were added, each on a thread of its own: one still running at
// its deadline is left behind and named in the report by `name`, and so is one that returns at or
// after its deadline (it gave up on what it waited for).
void beforeWorkEnds(std::string name, std::function<void(std::chrono::steady_clock::time_point deadline)> finish);

// Runs `stop` in endWork right after the pools stop: it stops a source of work that runs outside
// them. It must not wait for a job.
void whenWorkEnds(std::function<void()> stop);

}  // namespace platform
