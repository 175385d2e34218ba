#include "app/startup/DesktopAnswers.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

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

// Whether a clipboard manager takes the clipboard over by the ICCCM's protocol.
bool clipboardManagerListens(xcb_connection_t* connection) {
    static const char kName[] = "CLIPBOARD_MANAGER";
    // Only when the name exists: nobody ever claimed it otherwise.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::strlen(kName), kName), nullptr);
    if (atom == nullptr) return false;
    bool listens = false;
    if (atom->atom != XCB_NONE) {
        xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
        listens = owner != nullptr && owner->owner != XCB_NONE;
        std::free(owner);
    }
    std::free(atom);
    return listens;
}

}  // namespace

DesktopAnswers::DesktopAnswers() {
    QCoreApplication* application = QCoreApplication::instance();
    block(application);
    if (qobject_cast<QGuiApplication*>(application) != nullptr) {
        for (QScreen* screen : QGuiApplication::screens()) block(screen);
        block(QGuiApplication::clipboard());
    }
    application->installEventFilter(this);
}

DesktopAnswers::~DesktopAnswers() {
    // Last blocked, first given back, as nested blockers would.
    for (auto it = blocked_.rbegin(); it != blocked_.rend(); ++it) {
        if (it->object) it->object->blockSignals(it->before);
    }
    if (QCoreApplication* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

void DesktopAnswers::block(QObject* object) {
    if (object == nullptr) return;
    blocked_.push_back({object, object->blockSignals(true)});
}

void DesktopAnswers::answer() {
    // The X connection's events are read outside the event filter's reach: a selection request
    // is answered as it is read. Input stays queued and no timer fires.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::X11ExcludeTimers);
}

void DesktopAnswers::handOverTheClipboard() {
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = gui != nullptr ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->ownsClipboard() || clipboardManagerListens(x11->connection())) return;
    clipboard->clear(QClipboard::Clipboard);
}

bool DesktopAnswers::eventFilter(QObject* watched, QEvent* event) {
    return !(event->type() == QEvent::SockAct && isSessionManagerConnection(watched));
}

}  // namespace tervolo::app
