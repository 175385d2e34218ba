#pragma once

#include <memory>

namespace platform {
class RestorationArchive;
}

namespace tervolo::app {

// Before a desktop session ends, its session manager asks each program to write what it holds
// (the X11 session protocol's save request, Qt's commitDataRequest), and the session may end the
// program soon after with a signal, or without a word. A desktop's "save session" (a checkpoint)
// asks the same way without ending anything. So the edits on the open sheets and the restorable
// state (the map's place, the window) are written then, as a quit writes them, while nothing
// closes: another program may still refuse the logout. Main thread.
//
// Writes them now; false when an edit could not be written, its reason then shown on its sheet, as
// when the window's close cannot save. A state file that cannot be written (a read-only or full
// preferences folder) is logged, and holds nothing: it is no reason to keep a session.
bool commitSessionData(platform::RestorationArchive& archive);

// One save request of the session manager, as far as the program answers it (QSessionManager's
// part that the answer uses; tests give their own).
class SessionSaveRequest {
  public:
    virtual ~SessionSaveRequest() = default;
    // Asks the manager to let the program tell the person of an error (waiting for its answer);
    // true when it may, the interaction then lasting until the answer ends.
    virtual bool allowsErrorInteraction() = 0;
    // Asks the manager to cancel the logout. With the interaction granted, the manager is told so
    // as the answer ends, with the interaction's end; there is nothing to release before.
    virtual void cancel() = 0;
};

// Answers one save request: commits, and where an edit could not be written and the manager lets
// the program speak to the person, cancels the logout, so that the reason on the sheet is seen
// before the edit is lost. Otherwise the logout goes on (the edit stays on its sheet, unwritten).
void answerSessionSaveRequest(platform::RestorationArchive& archive, SessionSaveRequest& request);

// Answers each of the session manager's requests (answerSessionSaveRequest) for as long as the
// application lives.
void commitWhenTheSessionEnds(std::shared_ptr<platform::RestorationArchive> archive);

}  // namespace tervolo::app
