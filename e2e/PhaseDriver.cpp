/*
 * Drives the application under test for one numbered phase. It waits on conditions while keeping
 * the Qt event loop running, saves screenshots prefixed with the phase number, and sends synthetic
 * mouse and key input. Each lookup of the window, map screen and map starts again from the first
 * MainWindow, and it yields null when no window is shown. Failures are reported with ADD_FAILURE,
 * which does not stop the test, so callers must check the results.
 */
#include "e2e/PhaseDriver.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <cstdio>

#include "mapscreen/MainViewController.hpp"
#include "mapscreen/QuovaMKMapView.hpp"
#include "platform/ui/MainWindow.hpp"
#include "testsupport/ui/ScreenshotSupport.hpp"

namespace tervolo::e2e {

PhaseDriver::PhaseDriver(int phase, std::string screenshotFolder)
    : phase_(phase), screenshotFolder_(std::move(screenshotFolder)) {}

// Polls the condition. Each pass handles events for up to 20 ms and then waits 10 ms. A limit of
// 2.5 s becomes 2500 ms, and once it passes the screen is captured and false is returned.
bool PhaseDriver::waitFor(const std::string& what, const std::function<bool()>& condition, double seconds) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > static_cast<qint64>(seconds * 1000)) {
            screenshot("timeout-" + what);
            ADD_FAILURE() << "phase " << phase_ << ": gave up waiting " << seconds << " s for " << what
                          << " (screenshot " << screenshotFolder_ << "/" << phase_ << "-timeout-" << what
                          << ".png)";
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return true;
}

// Keeps events flowing for the whole time whatever happens, so timers and worker results get
// delivered.
void PhaseDriver::pump(double seconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < static_cast<qint64>(seconds * 1000)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
}

void PhaseDriver::screenshot(const std::string& name) {
    platform::MainWindow* shown = window();
    if (shown == nullptr) return;
    // The map draws its cells on worker threads: a paint right after the
    // region changed shows only its background. Let the cells in view come
    // first (bounded), as a person looking at the screen would.
    if (auto* shownMap = map()) {
        (void)shownMap->grab();
        // The grab above starts the drawing of the cells in view. The events processed afterwards
        // deliver the finished cells before the real capture.
        shownMap->waitForCells(5000);
        QCoreApplication::processEvents();
    }
    // What the window shows now, at the screen's own pixel ratio.
    const QImage image = shown->grab().toImage();
    // The file is named "<phase>-<name>", such as "3-timeout-x", which matches the path printed by
    // waitFor.
    testsupport::saveScreenshot(image, QString::fromStdString(screenshotFolder_),
                                QString::fromStdString(std::to_string(phase_) + "-" + name));
}

void PhaseDriver::note(const std::string& text) const {
    std::printf("[phase %d] %s\n", phase_, text.c_str());
    std::fflush(stdout);
}

platform::MainWindow* PhaseDriver::window() const {
    const auto windows = platform::MainWindow::windows();
    // Only the first window in MainWindow::windows() counts.
    return windows.empty() ? nullptr : windows.front();
}

mapscreen::MainViewController* PhaseDriver::mapScreen() const {
    platform::MainWindow* shown = window();
    if (shown == nullptr) return nullptr;
    // The cast yields null when the root controller is not the map screen.
    return dynamic_cast<mapscreen::MainViewController*>(shown->rootViewController().get());
}

mapscreen::QuovaMKMapView* PhaseDriver::map() const {
    auto* screen = mapScreen();
    return screen != nullptr ? screen->mapView() : nullptr;
}

void PhaseDriver::click(QWidget* widget, QPoint position) {
    // Sent straight to the widget, whereas the window* methods below go through the QWindow so Qt
    // routes them like real input.
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, position);
    QCoreApplication::processEvents();
}

void PhaseDriver::longPress(QWidget* widget, QPoint position, double seconds) {
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, position);
    // The button stays held while events are pumped, so timers that detect a long press can fire.
    pump(seconds);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, position);
    QCoreApplication::processEvents();
}

namespace {

QWindow* windowOf(QWidget* widget) {
    QWindow* window = widget->window()->windowHandle();
    // The failure is reported but null is still returned, and callers then skip the event.
    if (window == nullptr) ADD_FAILURE() << widget->metaObject()->className() << " is in no shown window";
    return window;
}

QPoint inWindow(QWidget* widget, QPoint position) {
    // Maps to top-level coordinates. A widget at (40,100) in its window with position (5,5) gives
    // (45,105).
    return widget->mapTo(widget->window(), position);
}

}  // namespace

void PhaseDriver::windowPress(QWidget* widget, QPoint position) {
    if (QWindow* window = windowOf(widget))
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, inWindow(widget, position));
    // Events are processed even when no window was found.
    QCoreApplication::processEvents();
}

void PhaseDriver::windowRelease(QWidget* widget, QPoint position) {
    if (QWindow* window = windowOf(widget))
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, inWindow(widget, position));
    QCoreApplication::processEvents();
}

void PhaseDriver::windowClick(QWidget* widget, QPoint position) {
    // The release goes where the press went, as the window system sends it: what the press started
    // (a list that closes on its row's press, a sheet going) may already have taken the widget out
    // of its window, or out of every window, under a busy machine.
    QWindow* window = windowOf(widget);
    if (window == nullptr) return;
    // The point is computed once, before the press, so the release uses it even if the widget has
    // moved or gone.
    const QPoint at = inWindow(widget, position);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at);
    QCoreApplication::processEvents();
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at);
    QCoreApplication::processEvents();
}

void PhaseDriver::windowKey(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    if (platform::MainWindow* shown = window()) QTest::keyClick(shown->windowHandle(), key, modifiers);
    // When no window is shown the key is dropped, but events are still processed.
    QCoreApplication::processEvents();
}

void PhaseDriver::windowType(const std::string& text) {
    platform::MainWindow* shown = window();
    if (shown == nullptr) return;
    // Each byte of the text is sent as a separate key click to the first window.
    for (char c : text) QTest::keyClick(shown->windowHandle(), c);
    QCoreApplication::processEvents();
}

}  // namespace tervolo::e2e
