#pragma once

#include <chrono>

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
//      running get kRunningJobsBound from that stop to return (platform::endWork). The system log
//      gets one line with each stage's time. A job still running after that ends the process
//      here, the log flushed, rather than tear the application down under it.
//   2. endProcess, where main would return: standard output and error flushed, then the process
//      exits with std::_Exit. No static destructor runs, so no thread of the program can meet a
//      library that is gone, and nothing is written past this point.
inline constexpr std::chrono::milliseconds kRunningJobsBound{1000};

// Step 1 above; `status` is the event loop's, for an end that cannot wait. Main thread, once.
void endTheWork(int status);

// Step 2 above.
[[noreturn]] void endProcess(int status);

}  // namespace tervolo::app
