#include "app/startup/DesktopAnswers.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalBlocker>
#include <QSocketNotifier>

namespace tervolo::app {

namespace {

// Qt's X11 session management reads the manager's connection through a socket notifier of its
// own; what it does with a message is Qt's (the program's part goes through the application's
// signals, blocked here).
bool isSessionManagerConnection(const QObject* watched) {
    const QObject* owner = watched->parent();
    return qobject_cast<const QSocketNotifier*>(watched) != nullptr && owner != nullptr &&
           owner->inherits("QSmSocketReceiver");
}

}  // namespace

DesktopAnswers::DesktopAnswers() {
    QCoreApplication* application = QCoreApplication::instance();
    blockers_.push_back(std::make_unique<QSignalBlocker>(application));
    if (qobject_cast<QGuiApplication*>(application) != nullptr) {
        for (QScreen* screen : QGuiApplication::screens())
            blockers_.push_back(std::make_unique<QSignalBlocker>(screen));
    }
    application->installEventFilter(this);
}

DesktopAnswers::~DesktopAnswers() {
    if (QCoreApplication* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

void DesktopAnswers::answer() {
    // The X connection's events are read outside the event filter's reach: a selection request
    // is answered as it is read. Input stays queued and no timer fires.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::X11ExcludeTimers);
}

bool DesktopAnswers::eventFilter(QObject* watched, QEvent* event) {
    return !(event->type() == QEvent::SockAct && isSessionManagerConnection(watched));
}

}  // namespace tervolo::app
