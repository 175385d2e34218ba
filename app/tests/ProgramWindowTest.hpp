/*
 * Opens the map screen in a shown window over a fresh TestEnvironment and freshly reset point and
 * tag stores, then drives it with mouse presses sent to the window handle. SetUp gives each case
 * its own environment and stores, and addPoint and addTag fill the shared stores before open shows
 * the screen through MapScreenWindow. click converts a widget's place into window coordinates and
 * settles after both the press and the release. openList and openDetails reach screens only by
 * such clicks, and return nullptr when a step does not lead where expected.
 */
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWindow>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Program.hpp"
#include "app/tests/MapScreenWindow.hpp"
#include "mapscreen/MainViewController.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/mapkit/qt/MKCalloutView.hpp"
#include "platform/ui/TableView.hpp"
#include "platform/ui/Animator.hpp"
#include "platform/ui/MainWindow.hpp"
#include "platform/ui/NavigationController.hpp"
#include "points/QuovaMapPoint.hpp"
#include "points/QuovaMapPointStore.hpp"
#include "points/QuovaPointTag.hpp"
#include "points/QuovaPointTagStore.hpp"
#include "pointscreens/PointDetailsViewController.hpp"
#include "pointscreens/PointTableViewController.hpp"
#include "testsupport/TestEnvironment.hpp"
#include "testsupport/ui/TestApplication.hpp"

namespace tervolo::app::programtests {

// The program's map screen in a shown, active window over private documents and preferences,
// with immediate animations and a virtual clock, driven as a person does: presses and releases
// delivered to the window at the widgets' places.
class ProgramWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::sharedTestApplication("tervolo_app_tests");
        // Each case over documents and preferences of its own.
        environment_.reset();
        environment_.emplace();
        // The shared defaults are reloaded once the new environment exists, so they are read anew
        // for this case.
        platform::UserDefaults::standard().reload();
        points::QuovaMapPointStore::resetSharedForTesting();
        points::QuovaPointTagStore::resetSharedForTesting();
    }
    void TearDown() override {
        // An open popup is closed before the window, so none outlives the case.
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        shown_.close();
    }

    std::shared_ptr<points::QuovaMapPoint> addPoint(
        const std::string& title, double latitude, double longitude, bool deleted = false,
        std::optional<std::vector<std::string>> tags = std::nullopt) {
        auto point = points::QuovaMapPoint::make(title);
        // The subtitle follows the title, e.g. "Harbour" gives "Street Harbour".
        point->setSubtitle("Street " + title);
        point->setCoordinate({latitude, longitude});
        point->setTags(std::move(tags));
        points::QuovaMapPointStore::shared().addPoint(point);
        // A deleted point is first added, then deleted through the store, so the store has seen
        // it.
        if (deleted) points::QuovaMapPointStore::shared().deletePoint(point);
        return point;
    }
    std::shared_ptr<points::QuovaPointTag> addTag(const std::string& title, const std::string& colour) {
        auto tag = points::QuovaPointTag::make(title);
        tag->setColorString(colour);
        points::QuovaPointTagStore::shared().addTag(tag);
        return tag;
    }

    // The map screen in a window of `size`, shown and active.
    void open(QSize size = QSize(1280, 800)) {
        ASSERT_NO_FATAL_FAILURE(shown_.open(size, [this](platform::MainWindow& window) { setUpWindow(window); }));
        settle();
    }
    // What open does to the window after giving it the screen, before it is sized and shown.
    virtual void setUpWindow(platform::MainWindow&) {}

    // Three rounds, each advancing the virtual clock 0.5 s (1.5 s in all), draining the run loop
    // and Qt's events, then running deferred deletes so objects passed to deleteLater are gone.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            environment_->advance(0.5);
            platform::RunLoop::runUntilIdle();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // The release lands where the press did, whatever the press did to the widget.
    void click(QWidget* widget, QPoint position) {
        // Events go to the window handle, so the widget-local place is mapped into the window. The
        // widget must be inside window_.
        const QPoint at = widget->mapTo(window_.get(), position);
        QTest::mousePress(window_->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        // Settling between press and release lets the press's effects run before the release
        // arrives.
        settle();
        QTest::mouseRelease(window_->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        settle();
    }
    void click(QWidget* widget) { click(widget, widget->rect().center()); }

    std::shared_ptr<platform::NavigationController> presentedNavigation() const {
        // nullptr when nothing is presented or the presented controller is not a
        // NavigationController.
        return std::dynamic_pointer_cast<platform::NavigationController>(screen_->presentedViewController());
    }

    std::shared_ptr<pointscreens::PointTableViewController> openList() {
        click(screen_->mapButton(mapscreen::MainViewController::MapButton::points));
        auto navigation = presentedNavigation();
        return navigation ? std::dynamic_pointer_cast<pointscreens::PointTableViewController>(
                                navigation->topViewController())
                          : nullptr;
    }

    // From the list: the point's row, then its callout.
    std::shared_ptr<pointscreens::PointDetailsViewController> openDetails(
        const std::shared_ptr<points::QuovaMapPoint>& point) {
        const auto list = openList();
        if (!list) return nullptr;
        // Rows are laid out first so that indexPathOfPoint and rectForRow see the current rows.
        list->tableView()->layoutRows();
        const auto row = list->content().indexPathOfPoint(point);
        if (!row) return nullptr;
        platform::TableView& table = *list->tableView();
        // The scroll is not animated, so the row is in the viewport once settled.
        table.scrollToRow(*row, platform::TableView::ScrollPosition::Middle, false);
        settle();
        click(table.viewport(),
              table.rectForRow(*row).translated(0, -table.contentOffset()).center().toPoint());
        platform::MKCalloutView* callout = screen_->mapView()->calloutView();
        if (callout == nullptr || !callout->isVisible()) return nullptr;
        // The press goes to the callout's horizontal centre at (height − 10) / 2, e.g. 25 for a
        // callout 60 high.
        click(callout, QPoint(callout->width() / 2, (callout->height() - 10) / 2));
        settle();
        auto navigation = presentedNavigation();
        return navigation ? std::dynamic_pointer_cast<pointscreens::PointDetailsViewController>(
                                navigation->topViewController())
                          : nullptr;
    }

    // Members are destroyed in reverse order: shown_ closes first, then environment_, and
    // immediate animations last.
    platform::ImmediateAnimationsScope immediate_;
    std::optional<testsupport::TestEnvironment> environment_;
    tests::MapScreenWindow shown_;
    // These references bind to shown_'s members, which exist because shown_ is declared before
    // them.
    std::unique_ptr<platform::MainWindow>& window_ = shown_.window;
    std::shared_ptr<mapscreen::MainViewController>& screen_ = shown_.screen;
};

}  // namespace tervolo::app::programtests
