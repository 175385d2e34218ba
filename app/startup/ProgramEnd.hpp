#pragma once

#include <chrono>
#include <string>

namespace tervolo::app {

// How the program ends, whichever way it is asked to (the window closed, Ctrl+Q, a signal, the
// session's end): once the quit's handlers have written what must be kept (the open sheets' edits,
// the restorable state, the analytics queue), the program's background work ends and the process
// exits without tearing anything down.
//
// Tiles, searches, geocoding, short links and analytics all finish on worker threads, and their
// answers keep coming while the program quits. A process that returned from main and ran its
// libraries' destructors would have those threads decode an image or draw text in a library
// being destroyed: a crash after everything was saved, and a crash record for the next start. So:
//
//   1. endTheWork, after the event loop and while the application object still exists: the log
//      is flushed and the search index's writes finish (each such hook within a bound of its own),
//      then no job starts any more, the transfers in flight are cancelled and the jobs already
//      running get kRunningJobsBound from that stop to return (platform::endWork). Meanwhile the
//      desktop's requests are still answered (DesktopAnswers: a clipboard manager asking for the
//      text copied last) and nothing of the program runs. A job still running after that ends the
//      process here, the log flushed, rather than tear the application down under it.
//   2. endProcess, where main would return: the end's times go to the system log in one line
//      (each stage of the quit, the end of the work's own stages among them), standard output and
//      error are flushed, then the process exits with std::_Exit. No static destructor runs, so no
//      thread of the program can meet a library that is gone, and nothing is written past this
//      point.
inline constexpr std::chrono::milliseconds kRunningJobsBound{1000};

// Step 1 above; `status` is the event loop's, for an end that cannot wait. Main thread, once.
void endTheWork(int status);

// Before step 1, once the event loop returned and before the window and its map go: the map's
// drawing jobs still queued are dropped and the running ones waited for, the desktop answered
// meanwhile (DesktopAnswers). The last map view's teardown would otherwise wait for every cell a
// fresh start had queued, the desktop unanswered. Main thread, once.
void endTheDrawing();

// Step 2 above.
[[noreturn]] void endProcess(int status);

// Moments of the way out that the composition sees, for the end's line: where the time between
// the quit and the exit went. Main thread; a moment marked again keeps its first time.
enum class EndMoment {
    quitAsked,        // the quit key pressed (an end by the window or a signal has no such moment)
    handlersStarted,  // the event loop ended: the quit's handlers start
    handlersDone,     // the quit's handlers wrote what must be kept
    loopReturned,     // the event loop returned; the window still exists (endTheDrawing marks it)
    windowGone,       // the window and its views are destroyed
};
void markTheEnd(EndMoment moment);

// The end's line as far as it went: each stage's time, and whether the work ended quietly.
std::string endSummary(int status);

}  // namespace tervolo::app
