#pragma once

#include <memory>

namespace platform {
class RestorationArchive;
}

namespace tervolo::app {

// Before a desktop session ends, its session manager asks each program to write what it holds
// (the X11 session protocol's save request, Qt's commitDataRequest), and the session may end the
// program soon after with a signal, or without a word. So the edits on the open sheets and the
// restorable state (the map's place, the window) are written then, as a quit writes them, while
// nothing closes: another program may still cancel the logout. Main thread.
//
// Writes them now; false when something could not be written, an edit's reason then shown on its
// sheet, as when the window's close cannot save.
bool commitSessionData(platform::RestorationArchive& archive);

// Commits at each of the session manager's requests for as long as the application lives. Where
// an edit could not be written and the manager lets the program speak to the person, the logout
// is cancelled, so that the reason on the sheet is seen before the edit is lost.
void commitWhenTheSessionEnds(std::shared_ptr<platform::RestorationArchive> archive);

}  // namespace tervolo::app
