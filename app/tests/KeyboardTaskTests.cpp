// Whole tasks done with the keyboard alone on the program's map screen, from
// start to end, keys delivered to the window as a person types them and no
// mouse event at all: searching a place from the map's field, choosing a pin
// or the user's position on the map and opening it, and moving through the
// point list to open a point. Each case records its keys, and prints them as
// "task | keys".
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QTest>
#include <QWindow>

#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Program.hpp"
#include "mapscreen/MainViewController.hpp"
#include "mapscreen/QuovaMKMapView.hpp"
#include "mapscreen/QuovaMapPointAnnotation.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/location/CLLocation.hpp"
#include "platform/mapkit/MKGeometry.hpp"
#include "platform/mapkit/qt/MKCalloutView.hpp"
#include "platform/ui/Animator.hpp"
#include "platform/ui/Contrast.hpp"
#include "platform/ui/MainWindow.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/TableView.hpp"
#include "platform/ui/TableViewCell.hpp"
#include "platform/ui/TextField.hpp"
#include "points/QuovaMapPoint.hpp"
#include "points/QuovaMapPointStore.hpp"
#include "points/QuovaPointTagStore.hpp"
#include "pointscreens/PointDetailsViewController.hpp"
#include "pointscreens/PointTableViewController.hpp"
#include "search/ui/QuovaLocationSearchController.hpp"
#include "testsupport/Eventually.hpp"
#include "testsupport/TestEnvironment.hpp"
#include "testsupport/location/ScriptedGeocoderService.hpp"
#include "testsupport/location/ScriptedPositionSource.hpp"
#include "testsupport/ui/ScreenshotSupport.hpp"
#include "testsupport/ui/TestApplication.hpp"

#include "app/tests/MapScreenWindow.hpp"

namespace {

using tervolo::mapscreen::MainViewController;
using tervolo::points::QuovaMapPoint;
using tervolo::points::QuovaMapPointStore;
using TaskPoint = std::shared_ptr<QuovaMapPoint>;
using TaskButton = MainViewController::MapButton;

// The program's map screen in a shown, active window over private documents, with immediate
// animations and a virtual clock; a geocoder that finds "Harbour museum" for "Harbour". Keys only.
class KeyboardTask : public ::testing::Test {
  protected:
    void SetUp() override {
        tervolo::testsupport::sharedTestApplication("tervolo_app_tests");
        environment_.reset();
        environment_.emplace();
        platform::UserDefaults::standard().reload();
        QuovaMapPointStore::resetSharedForTesting();
        tervolo::points::QuovaPointTagStore::resetSharedForTesting();
        geocoder_ = tervolo::testsupport::ScriptedGeocoderService::install();
        geocoder_->answerText("Harbour",
                              {{tervolo::testsupport::makePlacemark("Harbour museum", 60.16, 24.955, "Pier 3",
                                                                    "Helsinki", "Finland")}});
        keys_.clear();
    }

    void TearDown() override {
        shown_.close();
        tervolo::testsupport::ScriptedGeocoderService::uninstall();
        QApplication::setPalette(QPalette());
    }

    void startAgainIn(bool dark) {
        TearDown();
        SetUp();
        QApplication::setPalette(dark ? tervolo::testsupport::darkDesktopPalette() : QPalette());
    }

    TaskPoint addPoint(const std::string& title, double latitude, double longitude) {
        auto point = QuovaMapPoint::make(title);
        point->setSubtitle("Street " + title);
        point->setCoordinate({latitude, longitude});
        point->save(QuovaMapPointStore::shared());
        QuovaMapPointStore::shared().addPoint(point);
        return point;
    }

    void open(bool asProgram = false) {
        ASSERT_NO_FATAL_FAILURE(shown_.open(QSize(1280, 800), asProgram));
        settle();
        ASSERT_EQ(QApplication::focusWidget(), screen_->mapView());
    }

    void settle(double seconds = 0.5) {
        for (int i = 0; i < 3; ++i) {
            environment_->advance(seconds);
            platform::RunLoop::runUntilIdle();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // One key to the window, recorded by its name for the task's line.
    void key(Qt::Key which, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(shown_.window->windowHandle(), which, modifiers);
        settle();
        std::string name = QKeySequence(static_cast<int>(modifiers) | which).toString().toStdString();
        if (which == Qt::Key_Backtab) name = "Shift+Tab";
        if (!keys_.empty() && keys_.back().first == name) {
            ++keys_.back().second;
        } else {
            keys_.emplace_back(name, 1);
        }
    }
    void type(const std::string& text) {
        for (char c : text) QTest::keyClick(shown_.window->windowHandle(), c);
        settle();
        keys_.emplace_back("\"" + text + "\"", 1);
    }
    static QWidget* focus() { return QApplication::focusWidget(); }
    bool tabTo(QWidget* target) {
        for (int i = 0; i < 30 && focus() != target; ++i) key(Qt::Key_Tab);
        return focus() == target;
    }
    // The keys since the last report, as "Tab ×3, Return, …", and a line "task | keys" on the output.
    std::string report(const std::string& task) {
        std::string line;
        for (const auto& [name, count] : keys_) {
            if (!line.empty()) line += ", ";
            line += name + (count > 1 ? " ×" + std::to_string(count) : "");
        }
        keys_.clear();
        std::cout << task << " | " << line << "\n";
        return line;
    }

    template <typename Screen>
    std::shared_ptr<Screen> presentedTop() const {
        const auto navigation =
            std::dynamic_pointer_cast<platform::NavigationController>(screen_->presentedViewController());
        return navigation ? std::dynamic_pointer_cast<Screen>(navigation->topViewController()) : nullptr;
    }
    TaskPoint selectedPoint() const {
        const auto selected = screen_->mainMapView()->selectedAnnotations();
        return selected.empty() ? nullptr
                                : tervolo::mapscreen::QuovaMapPointAnnotation::pointFor(selected[0]);
    }
    bool userLocationSelected() const {
        const auto selected = screen_->mainMapView()->selectedAnnotations();
        return !selected.empty() && selected[0] == screen_->mainMapView()->userLocation();
    }
    // The callout shows, for the selected annotation, as a click on it shows it.
    bool calloutShown() const {
        platform::MKCalloutView* callout = screen_->mapView()->calloutView();
        const auto selected = screen_->mainMapView()->selectedAnnotations();
        return callout != nullptr && callout->isVisible() && callout->annotationView() && !selected.empty() &&
               callout->annotationView()->annotation() == selected[0];
    }
    void saveShot(const QString& name, bool dark) {
        tervolo::testsupport::saveScreenshot(tervolo::testsupport::renderWidget(*shown_.window, 1.0),
                                             TERVOLO_KEYBOARD_SCREENSHOT_DIR,
                                             QStringLiteral("task-%1-%2").arg(name, dark ? "dark" : "light"));
    }

    platform::ImmediateAnimationsScope immediate_;
    std::optional<tervolo::testsupport::TestEnvironment> environment_;
    std::shared_ptr<tervolo::testsupport::ScriptedGeocoderService> geocoder_;
    tervolo::app::tests::MapScreenWindow shown_;
    std::shared_ptr<MainViewController>& screen_ = shown_.screen;
    std::vector<std::pair<std::string, int>> keys_;
};

// From the start: Tab to the search button and Return open the map's field with the keys in it
// (Space there types, it does not press the button again); the field is the stop after the
// button; typing searches, Down and Return pick the result, which becomes a point on the map.
TEST_F(KeyboardTask, SearchAPlaceFromTheMapsField) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_NO_FATAL_FAILURE(startAgainIn(dark));
        open();
        platform::TextField* field = screen_->searchBar();
        ASSERT_TRUE(tabTo(screen_->searchButton()));
        key(Qt::Key_Return);
        ASSERT_TRUE(field->isVisible());
        ASSERT_EQ(focus(), field) << "the field opened by a key has not got the keys";
        type("Harbour");
        EXPECT_EQ(field->text(), QStringLiteral("Harbour"));
        auto& search = *std::dynamic_pointer_cast<tervolo::search::QuovaLocationSearchController>(
            screen_->searchController());
        settle(0.7);
        ASSERT_TRUE(tervolo::testsupport::eventually([&] {
            platform::RunLoop::runUntilIdle();
            QCoreApplication::processEvents();
            return !search.allResults().empty() && !screen_->searchTable()->isHidden();
        }));
        saveShot(QStringLiteral("map-search-field"), dark);
        const size_t before = QuovaMapPointStore::shared().points().size();
        key(Qt::Key_Down);
        key(Qt::Key_Return);
        const std::string keys = report("search a place from the map's field, pick the result");
        EXPECT_EQ(keys, "Tab, Return, \"Harbour\", Down, Return");
        ASSERT_EQ(QuovaMapPointStore::shared().points().size(), before + 1) << "no result was picked";
        const auto added = QuovaMapPointStore::shared().points().back();
        EXPECT_EQ(added->title(), std::optional<std::string>("Harbour museum"));
        EXPECT_EQ(selectedPoint(), added) << "the picked place is not chosen on the map";
        EXPECT_TRUE(screen_->searchTable()->isHidden());
    }
}

// While shown, the map's field is the Tab stop right after the search button, both ways; Space in
// it is a space; Escape ends the search and the keys go back to the map.
TEST_F(KeyboardTask, TheMapsSearchFieldIsTheStopAfterItsButton) {
    open();
    platform::TextField* field = screen_->searchBar();
    QWidget* button = screen_->searchButton();
    ASSERT_TRUE(tabTo(button));
    key(Qt::Key_Tab);
    EXPECT_EQ(focus(), screen_->mapButton(TaskButton::zoomIn)) << "a hidden field took a stop";
    key(Qt::Key_Backtab);
    ASSERT_EQ(focus(), button);
    key(Qt::Key_Space);
    ASSERT_TRUE(field->isVisible());
    ASSERT_EQ(focus(), field);
    key(Qt::Key_Space);
    EXPECT_TRUE(field->isVisible()) << "Space in the field pressed the button";
    EXPECT_EQ(field->text(), QStringLiteral(" "));
    key(Qt::Key_Tab);
    EXPECT_EQ(focus(), screen_->mapButton(TaskButton::zoomIn));
    key(Qt::Key_Backtab);
    EXPECT_EQ(focus(), field);
    key(Qt::Key_Backtab);
    EXPECT_EQ(focus(), button);
    key(Qt::Key_Tab);
    ASSERT_EQ(focus(), field);
    key(Qt::Key_Escape);
    EXPECT_TRUE(field->isHidden());
    EXPECT_EQ(focus(), screen_->mapView());
}

// Ctrl+F, the desktop's find key, puts the keys in the map's search field from the map and from
// its buttons, opening the field where it is hidden, its last text selected so that typing
// replaces it. While the point list is open the keys are the list's: Ctrl+F leaves them there.
TEST_F(KeyboardTask, CtrlFPutsTheKeysInTheMapsSearchField) {
    geocoder_->answerText(
        "Kiasma", {{tervolo::testsupport::makePlacemark("Kiasma", 60.172, 24.936, "Mannerheiminaukio 2",
                                                        "Helsinki", "Finland")}});
    open(true);
    platform::TextField* field = screen_->searchBar();
    ASSERT_TRUE(field->isHidden());
    key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(field->isVisible()) << "the find key did not open the field";
    EXPECT_EQ(focus(), field);
    type("Harbour");
    EXPECT_EQ(field->text(), QStringLiteral("Harbour"));
    key(Qt::Key_Escape);
    ASSERT_EQ(focus(), screen_->mapView());
    EXPECT_EQ(report("find from the map"), "Ctrl+F, \"Harbour\", Esc");

    ASSERT_TRUE(tabTo(screen_->mapButton(TaskButton::zoomIn)));
    keys_.clear();
    key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(field->isVisible());
    ASSERT_EQ(focus(), field) << "the find key left the keys on the zoom button";
    EXPECT_EQ(field->selectedText(), QStringLiteral("Harbour")) << "the last search is not selected";
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? tervolo::testsupport::darkDesktopPalette() : QPalette());
        settle();
        saveShot(QStringLiteral("find-key-last-search-selected"), dark);
    }
    type("Kiasma");
    EXPECT_EQ(field->text(), QStringLiteral("Kiasma")) << "typing did not replace the last search";
    EXPECT_EQ(report("find from a map button, a new search"), "Ctrl+F, \"Kiasma\"");

    // Already in the field, with the caret at its end: the text is selected again.
    field->end(false);
    key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(focus(), field);
    EXPECT_EQ(field->selectedText(), QStringLiteral("Kiasma"));
    key(Qt::Key_Escape);
    ASSERT_EQ(focus(), screen_->mapView());

    ASSERT_TRUE(tabTo(screen_->mapButton(TaskButton::points)));
    key(Qt::Key_Return);
    ASSERT_NE(screen_->presentedViewController(), nullptr);
    QWidget* inTheList = focus();
    ASSERT_NE(inTheList, nullptr);
    keys_.clear();
    key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(focus(), inTheList) << "the find key took the keys from the open list";
    EXPECT_NE(screen_->presentedViewController(), nullptr);
    report("find with the point list open (the keys stay in the list)");
}

// A click on the search button opens the field but leaves the keys where they were.
TEST_F(KeyboardTask, AClickOnTheSearchButtonLeavesTheKeysOnTheMap) {
    open();
    QWidget* button = screen_->searchButton();
    const QPoint at = button->mapTo(shown_.window.get(), button->rect().center());
    QTest::mouseClick(shown_.window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    settle();
    ASSERT_TRUE(screen_->searchBar()->isVisible());
    EXPECT_EQ(focus(), screen_->mapView());
}

// With the map focused, N steps the selection through the pins in view and the user's position,
// nearest the middle first, each with its callout as a click shows it, and round again; Shift+N
// steps back. A pin out of view is never chosen. Return opens the selected pin's details.
TEST_F(KeyboardTask, NStepsThroughThePinsInViewAndReturnOpensOne) {
    // The middle of the view, and places ever further from it (degrees of latitude at 60° north
    // are about twice as long on the map as degrees of longitude).
    const double lat = 60.17, lon = 24.94;
    addPoint("Kiosk", lat + 0.001, lon + 0.001);
    addPoint("Fountain", lat - 0.004, lon + 0.006);
    const auto far = addPoint("Lighthouse", lat + 0.012, lon - 0.020);
    addPoint("Far Island", lat + 2.0, lon + 4.0);
    tervolo::testsupport::ScriptedPositionSources sources;
    open(true);
    tervolo::app::tests::allowAndDeliverPosition(sources, platform::CLLocation(lat - 0.003, lon - 0.003),
                                                 [this] { settle(); });
    ASSERT_NE(screen_->mainMapView()->userLocation(), nullptr);
    screen_->mainMapView()->setRegion(platform::MKCoordinateRegionMakeWithDistance({lat, lon}, 4000, 4000),
                                      false);
    settle();
    ASSERT_EQ(focus(), screen_->mapView());

    // The order: distance from the middle of the view; the far island is out of it.
    const auto chosen = [&] {
        if (userLocationSelected()) return std::string("my position");
        const auto point = selectedPoint();
        return point ? point->title().value_or("?") : std::string("(none)");
    };
    std::vector<std::string> forward;
    for (int i = 0; i < 5; ++i) {
        key(Qt::Key_N);
        forward.push_back(chosen());
        EXPECT_TRUE(calloutShown()) << "no callout for " << chosen();
        EXPECT_EQ(focus(), screen_->mapView());
    }
    EXPECT_EQ(forward, (std::vector<std::string>{"Kiosk", "my position", "Fountain", "Lighthouse", "Kiosk"}));
    report("step through the pins in view and the position (" + std::to_string(forward.size()) + " steps)");
    std::vector<std::string> back;
    for (int i = 0; i < 3; ++i) {
        key(Qt::Key_N, Qt::ShiftModifier);
        back.push_back(chosen());
        EXPECT_TRUE(calloutShown());
    }
    EXPECT_EQ(back, (std::vector<std::string>{"Lighthouse", "Fountain", "my position"}));
    report("step back");

    key(Qt::Key_N);
    key(Qt::Key_N);
    ASSERT_EQ(selectedPoint(), far);
    key(Qt::Key_Return);
    const std::string keys = report("choose a pin and open its details");
    EXPECT_EQ(keys, "N ×2, Return");
    const auto details = presentedTop<tervolo::pointscreens::PointDetailsViewController>();
    ASSERT_NE(details, nullptr) << "Return on the selected pin opened nothing";
    EXPECT_EQ(details->point(), far);
    key(Qt::Key_Escape);
    ASSERT_EQ(screen_->presentedViewController(), nullptr);
    EXPECT_EQ(focus(), screen_->mapView());
}

// Return with the selected pin moved out of view (the arrows pan it away) opens nothing; once the
// pin is back in view it opens it. N on an empty view selects nothing.
TEST_F(KeyboardTask, ReturnWithTheSelectionOutOfViewDoesNothing) {
    const auto point = addPoint("Rock Church", 60.173, 24.925);
    open();
    screen_->mainMapView()->setRegion(
        platform::MKCoordinateRegionMakeWithDistance({-33.86, 151.21}, 4000, 4000), false);
    settle();
    key(Qt::Key_N);
    EXPECT_TRUE(screen_->mainMapView()->selectedAnnotations().empty()) << "N chose a pin out of view";
    screen_->mainMapView()->setRegion(
        platform::MKCoordinateRegionMakeWithDistance({60.173, 24.925}, 4000, 4000), false);
    settle();
    key(Qt::Key_N);
    ASSERT_EQ(selectedPoint(), point);
    int pans = 0;
    auto* map = screen_->mapView();
    const auto inView = [&] {
        const auto anchor = map->anchorPointForAnnotation(*screen_->mainMapView()->selectedAnnotations()[0]);
        return QRectF(map->rect()).contains(anchor);
    };
    while (inView() && pans < 20) {
        key(Qt::Key_Right);
        ++pans;
    }
    ASSERT_FALSE(inView());
    ASSERT_EQ(selectedPoint(), point) << "panning dropped the selection";
    key(Qt::Key_Return);
    EXPECT_EQ(screen_->presentedViewController(), nullptr) << "Return opened a pin out of view";
    key(Qt::Key_Space);
    EXPECT_EQ(screen_->presentedViewController(), nullptr) << "Space opened a pin out of view";
    report("Return with the selected pin out of view (nothing opens)");
    for (int i = 0; i < pans; ++i) key(Qt::Key_Left);
    ASSERT_TRUE(inView());
    key(Qt::Key_Return);
    const auto details = presentedTop<tervolo::pointscreens::PointDetailsViewController>();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->point(), point);
}

// The point list worked by keys: before a row is current the list shows a focus ring; End goes to
// the last row (the "Deleted Points" section, in one key), Home to the first, Ctrl+End and
// Ctrl+Home the same, Page Down and Page Up a screenful; the current row always shows whole below
// the pinned section header. End and Return open the last point, and Return on the map its details.
class KeyboardTaskList : public KeyboardTask {
  protected:
    // Forty points, A… to T…, two a letter, and `deleted` deleted ones.
    std::vector<TaskPoint> addMany(int deleted) {
        std::vector<TaskPoint> made;
        for (int i = 0; i < 40; ++i) {
            const std::string title =
                std::string(1, static_cast<char>('A' + i / 2)) + "point " + std::to_string(i);
            made.push_back(addPoint(title, 60.1 + i * 0.002, 24.9 + i * 0.002));
        }
        for (int i = 0; i < deleted; ++i) {
            const auto gone = addPoint("Wreck " + std::to_string(i), 60.0, 24.0 + i * 0.01);
            QuovaMapPointStore::shared().deletePoint(gone);
        }
        return made;
    }
    std::shared_ptr<tervolo::pointscreens::PointTableViewController> openList() {
        if (!tabTo(screen_->mapButton(TaskButton::points))) return nullptr;
        key(Qt::Key_Return);
        auto list = presentedTop<tervolo::pointscreens::PointTableViewController>();
        if (list) list->tableView()->layoutRows();
        return list;
    }
    // The current row's cell lies whole inside the view and below every header shown.
    static void expectCurrentRowWhole(platform::TableView& table, const char* after) {
        SCOPED_TRACE(after);
        table.layoutRows();
        const auto current = table.indexPathForSelectedRow();
        ASSERT_TRUE(current);
        platform::TableViewCell* cell = table.cellForRow(*current);
        ASSERT_NE(cell, nullptr) << "the current row is not in view";
        const QRect row = cell->geometry();
        EXPECT_TRUE(table.viewport()->rect().contains(row))
            << "row " << row.top() << "–" << row.bottom() << " in a view " << table.viewport()->height()
            << " high";
        for (QWidget* child : table.viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isVisible() || qobject_cast<platform::TableViewCell*>(child) != nullptr) continue;
            EXPECT_FALSE(child->geometry().intersects(row))
                << "a header (" << child->geometry().top() << "–" << child->geometry().bottom()
                << ") covers the row (" << row.top() << "–" << row.bottom() << ")";
        }
    }
};

TEST_F(KeyboardTaskList, EndReachesTheDeletedPointsAndEveryKeyShowsTheRowWhole) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_NO_FATAL_FAILURE(startAgainIn(dark));
        addMany(3);
        open();
        const auto list = openList();
        ASSERT_NE(list, nullptr);
        platform::TableView& table = *list->tableView();
        ASSERT_EQ(focus(), &table);
        ASSERT_FALSE(table.indexPathForSelectedRow());
        const auto* ring = table.findChild<QWidget*>("TableFocusRing");
        ASSERT_NE(ring, nullptr);
        EXPECT_TRUE(ring->isVisible()) << "the list shows no focus before a row is current";
        {
            // The ring's band (inside its one-point edge) against the row beside it.
            const QImage shot = table.grab().toImage();
            const int y = shot.height() / 2;
            EXPECT_GE(platform::contrastRatio(shot.pixelColor(2, y), shot.pixelColor(12, y)), 3.0);
        }
        saveShot(QStringLiteral("point-list-focused"), dark);
        report("open the point list");

        const int last = table.numberOfSections() - 1;
        ASSERT_EQ(list->titleForHeader(table, last), QStringLiteral("Deleted Points"));
        key(Qt::Key_End);
        EXPECT_EQ(table.indexPathForSelectedRow(), (platform::IndexPath{last, table.numberOfRows(last) - 1}));
        EXPECT_FALSE(ring->isVisible()) << "the ring stayed with a row current";
        expectCurrentRowWhole(table, "End");
        saveShot(QStringLiteral("point-list-end"), dark);
        report("reach the Deleted Points section");

        key(Qt::Key_Home);
        EXPECT_EQ(table.indexPathForSelectedRow(), (platform::IndexPath{0, 0}));
        EXPECT_EQ(table.contentOffset(), 0);
        expectCurrentRowWhole(table, "Home");
        key(Qt::Key_End, Qt::ControlModifier);
        EXPECT_EQ(table.indexPathForSelectedRow(), (platform::IndexPath{last, table.numberOfRows(last) - 1}));
        key(Qt::Key_Home, Qt::ControlModifier);
        EXPECT_EQ(table.indexPathForSelectedRow(), (platform::IndexPath{0, 0}));

        // Page Down moves the current row about a screenful, each time shown whole; Down after it
        // goes on from there (not back to the second row); Page Up comes back.
        std::vector<platform::IndexPath> pages;
        for (int i = 0; i < 3; ++i) {
            const auto before = *table.indexPathForSelectedRow();
            key(Qt::Key_PageDown);
            const auto after = *table.indexPathForSelectedRow();
            EXPECT_LT(before, after);
            const double moved = table.rectForRow(after).top() - table.rectForRow(before).top();
            EXPECT_GT(moved, table.viewport()->height() / 2.0) << "Page Down moved less than half a screen";
            EXPECT_LE(moved, table.viewport()->height()) << "Page Down moved more than a screen";
            expectCurrentRowWhole(table, "Page Down");
            pages.push_back(after);
        }
        key(Qt::Key_Down);
        const auto down = *table.indexPathForSelectedRow();
        EXPECT_LT(pages.back(), down);
        expectCurrentRowWhole(table, "Down after Page Down");
        key(Qt::Key_Up);
        key(Qt::Key_PageUp);
        const auto up = *table.indexPathForSelectedRow();
        EXPECT_LT(up, pages.back());
        EXPECT_LE(pages[0], up);
        const double back = table.rectForRow(pages.back()).top() - table.rectForRow(up).top();
        EXPECT_GT(back, table.viewport()->height() / 2.0) << "Page Up moved less than half a screen";
        EXPECT_LE(back, table.viewport()->height()) << "Page Up moved more than a screen";
        expectCurrentRowWhole(table, "Page Up");
        // Up from a section's first row to the row above, its header pinned over the view's top.
        key(Qt::Key_Home);
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        ASSERT_EQ(*table.indexPathForSelectedRow(), (platform::IndexPath{1, 0}));
        for (int i = 0; i < 12; ++i) key(Qt::Key_Down);
        for (int i = 0; i < 12; ++i) {
            key(Qt::Key_Up);
            expectCurrentRowWhole(table, "Up");
        }
        report("move through the list");
        key(Qt::Key_Escape);
    }
}

TEST_F(KeyboardTaskList, EndAndReturnOpenTheLastPoint) {
    const auto made = addMany(0);
    open();
    keys_.clear();
    const auto list = openList();
    ASSERT_NE(list, nullptr);
    key(Qt::Key_End);
    key(Qt::Key_Return);
    ASSERT_EQ(screen_->presentedViewController(), nullptr) << "choosing the row left the list open";
    EXPECT_EQ(selectedPoint(), made.back());
    EXPECT_TRUE(calloutShown());
    EXPECT_EQ(focus(), screen_->mapView()) << "the keys did not go to the chosen pin";
    EXPECT_EQ(report("choose the last point in the list"), "Tab ×8, Return, End, Return");
    key(Qt::Key_Return);
    EXPECT_EQ(report("open the chosen point's details"), "Return");
    const auto details = presentedTop<tervolo::pointscreens::PointDetailsViewController>();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->point(), made.back());
    EXPECT_EQ(details->point()->title(), std::optional<std::string>("Tpoint 39"));
}

}  // namespace
