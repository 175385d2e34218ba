/*
 * Times the first complete map frame and then ends the program, only when
 * TERVOLO_QUIT_AFTER_FIRST_FRAME is set to something other than "0". An event filter on the
 * application sees each paint event and, for a map view, schedules a check for the next loop turn.
 * The check reports the time since construction and queues a quit once a visible view's last frame
 * had no pending cells. fired_ makes this happen only once.
 */
#include "app/startup/FirstMapFrameQuit.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/Environment.hpp"
#include "platform/mapkit/qt/MKMapView.hpp"

namespace tervolo::app {

FirstMapFrameQuit::FirstMapFrameQuit(std::function<void(const std::string&)> write,
                                     std::function<void()> quit, QObject* parent)
    : QObject(parent),
      write_(std::move(write)),
      quit_(std::move(quit)),
      start_(platform::Clock::current()->monotonicSeconds()) {}

// Returns nullptr when the variable is unset, empty or "0", or when there is no application;
// otherwise the watcher is owned by the application as its parent.
FirstMapFrameQuit* FirstMapFrameQuit::installIfRequested() {
    const auto value = platform::Environment::nonEmptyValue("TERVOLO_QUIT_AFTER_FIRST_FRAME");
    if (!value || *value == "0") return nullptr;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return nullptr;
    auto* watcher = new FirstMapFrameQuit(
        [](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        },
        // Queued, so the paint in progress ends before the loop does.
        [] {
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        },
        application);
    application->installEventFilter(watcher);
    return watcher;
}

bool FirstMapFrameQuit::eventFilter(QObject* watched, QEvent* event) {
    if (!fired_ && event->type() == QEvent::Paint) {
        if (auto* view = qobject_cast<platform::MKMapView*>(watched)) {
            // The filter runs before the view paints; its frame's figures are
            // known once this event has been handled.
            QTimer::singleShot(
                0, this, [this, guarded = QPointer<platform::MKMapView>(view)] { checkFrame(guarded); });
        }
    }
    return QObject::eventFilter(watched, event);
}

void FirstMapFrameQuit::checkFrame(const QPointer<platform::MKMapView>& view) {
    // The QPointer covers a view deleted before the timer ran. A frame with cells still pending
    // leaves fired_ false, so a later paint checks again.
    if (fired_ || view.isNull() || !view->isVisible()) return;
    if (view->lastFrameStats().cellsPending != 0) return;
    fired_ = true;
    const double elapsed = platform::Clock::current()->monotonicSeconds() - start_;
    // A negative elapsed time is clamped to zero; 1.2345 s rounds to 1235 ms.
    const long long milliseconds = std::llround(std::max(0.0, elapsed) * 1000.0);
    write_("first map frame after " + std::to_string(milliseconds) + " ms");
    // With fired_ set, the filter has nothing left to watch, so it is removed before the quit is
    // queued.
    if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
    quit_();
}

}  // namespace tervolo::app
