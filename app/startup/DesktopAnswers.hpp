#pragma once

#include <QObject>
#include <QPointer>

#include <vector>

namespace tervolo::app {

// What the desktop is still answered while the end of the program waits for its running jobs,
// between the event loop's end and the process's exit: the requests Qt's window-system side
// answers on its own, before any object of the program sees an event. A clipboard manager that
// keeps the clipboard when its owner goes asks the owner for the text then; left unanswered until
// the process was gone, the link just copied was lost, or replaced by an older entry. The session
// manager's messages are answered by Qt's own side too.
//
// Nothing of the program's own runs meanwhile: every event that reaches an object is swallowed
// (posted events, queued calls, timers, the window's events), user input stays queued, and the
// application's and the screens' signals are blocked, so a session manager's save request reaches
// none of the program's handlers: what must be kept was written by the quit's handlers.
//
// A screen may go while it answers (a monitor unplugged, the desktop reconfigured): Qt deletes it,
// and its signals are then left to nobody.
//
// Main thread, for as long as it lives; the application object must exist.
class DesktopAnswers final : public QObject {
  public:
    DesktopAnswers();
    ~DesktopAnswers() override;

    // Answers what the desktop has asked so far, without waiting for more.
    void answer();

    // Leaves the clipboard, when the program holds it, to a keeper that fetched it while the
    // program answered: one that asks the owner again and again (and had the text from an earlier
    // request) puts it back as soon as the clipboard is empty, where a request it made while the
    // application went would have stayed unanswered and held it up. Kept where a clipboard manager
    // takes the hand-over as the application goes (the ICCCM's CLIPBOARD_MANAGER, which Qt does
    // then), and on a desktop other than X11.
    void handOverTheClipboard();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // What was blocked, and whether it was before; a QSignalBlocker would hold the object by a raw
    // pointer, and unblock a screen Qt deleted meanwhile.
    struct Blocked {
        QPointer<QObject> object;
        bool before = false;
    };
    void block(QObject* object);

    std::vector<Blocked> blocked_;
};

}  // namespace tervolo::app
