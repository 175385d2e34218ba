// Whole tasks done with the keyboard alone on the program's map screen, from
// start to end, keys delivered to the window as a person types them and no
// mouse event at all: searching a place from the map's field, choosing a pin
// or the user's position on the map and opening it, and moving through the
// point list to open a point. Each case records its keys, and prints them as
// "task | keys".
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Program.hpp"
#include "location/QuovaLocationServices.hpp"
#include "location/ui/UserLocationSettingsViewController.hpp"
#include "mapscreen/MainViewController.hpp"
#include "mapscreen/QuovaMKMapView.hpp"
#include "mapscreen/QuovaMapPointAnnotation.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/location/CLLocation.hpp"
#include "platform/mapkit/MKGeometry.hpp"
#include "platform/mapkit/qt/MKCalloutView.hpp"
#include "platform/ui/AlertController.hpp"
#include "platform/ui/Animator.hpp"
#include "platform/ui/BarButtonItem.hpp"
#include "platform/ui/ColorPickerViewController.hpp"
#include "platform/ui/Contrast.hpp"
#include "platform/ui/FocusRing.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/MainWindow.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/NavigationItem.hpp"
#include "platform/ui/TableView.hpp"
#include "platform/ui/TableViewCell.hpp"
#include "platform/ui/TextField.hpp"
#include "points/QuovaMapPoint.hpp"
#include "points/QuovaMapPointStore.hpp"
#include "points/QuovaPointTag.hpp"
#include "points/QuovaPointTagStore.hpp"
#include "pointscreens/PDFPreviewViewController.hpp"
#include "pointscreens/PointDetailsViewController.hpp"
#include "pointscreens/PointTableViewController.hpp"
#include "search/ui/QuovaLocationSearchController.hpp"
#include "shell/AppKitBridgeBinding.hpp"
#include "shell/CreditsViewController.hpp"
#include "shell/InfoViewController.hpp"
#include "testsupport/Eventually.hpp"
#include "testsupport/TestEnvironment.hpp"
#include "testsupport/location/ScriptedGeocoderService.hpp"
#include "testsupport/location/ScriptedPositionSource.hpp"
#include "testsupport/tiles/LoopbackTileServer.hpp"
#include "testsupport/ui/FocusRingProbe.hpp"
#include "testsupport/ui/ScopedFontScale.hpp"
#include "testsupport/ui/ScreenshotSupport.hpp"
#include "testsupport/ui/TestApplication.hpp"
#include "tiles/QuovaBaseMapStyle.hpp"
#include "tiles/TileCacheManager.hpp"
#include "tiles/TileDownloadSession.hpp"
#include "widgets/taglist/TagFlowView.hpp"
#include "widgets/taglist/TagView.hpp"

#include "app/tests/MapScreenWindow.hpp"

namespace {

// The Tab stops by name, for a failure's message.
std::string stopNames(const std::vector<QWidget*>& stops) {
    std::string line;
    for (const QWidget* stop : stops) {
        line += (stop == nullptr                ? std::string("nowhere")
                 : stop->objectName().isEmpty() ? std::string(stop->metaObject()->className())
                                                : stop->objectName().toStdString()) +
                " ";
    }
    return line;
}

using tervolo::mapscreen::MainViewController;
using tervolo::points::QuovaMapPoint;
using tervolo::points::QuovaMapPointStore;
using TaskPoint = std::shared_ptr<QuovaMapPoint>;
using TaskButton = MainViewController::MapButton;

// Where the keyboard tasks are walked: a wide window in the light palette and the smallest window in
// the dark one. The name goes into the screenshots' file names and the report lines.
struct Look {
    bool dark;
    QSize size;
    const char* name;
};
constexpr Look kLooks[] = {
    {false, QSize(1280, 800), "light-1280x800"},
    {true, tervolo::app::kMinimumWindowSize, "dark-smallest"},
};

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

    void open(bool asProgram = false, QSize size = QSize(1280, 800)) {
        ASSERT_NO_FATAL_FAILURE(shown_.open(size, asProgram));
        settle();
        ASSERT_EQ(QApplication::focusWidget(), screen_->mapView());
        EXPECT_TRUE(mapRingShown()) << "the map has the keys from the start but shows no ring";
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
    // Into a search field by keys: the toolbar's by Tab (its plug-in bound before the window opened),
    // or the map's by Ctrl+F.
    void enterSearchField(bool toolbar) {
        if (toolbar) {
            auto* field = shown_.window->toolbar().findChild<QLineEdit*>("QuovaNSSearchField");
            ASSERT_NE(field, nullptr);
            ASSERT_TRUE(tabTo(field));
        } else {
            key(Qt::Key_F, Qt::ControlModifier);
        }
    }
    tervolo::search::QuovaLocationSearchController& searchController() const {
        return *std::dynamic_pointer_cast<tervolo::search::QuovaLocationSearchController>(
            screen_->searchController());
    }
    // True once the search's list shows `count` results.
    bool searchLists(size_t count) {
        return tervolo::testsupport::eventually([&] {
            settle();
            return searchController().allResults().size() == count && screen_->searchTable()->isVisible();
        });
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
    // The map's own ring along its edge: what shows that the map has the keys.
    bool mapRingShown() const {
        const auto* ring = screen_->mapView()->findChild<QWidget*>(QStringLiteral("MKFocusRing"));
        return ring != nullptr && ring->isVisible();
    }
    // Whether the keys are inside the screen presented over the map.
    bool focusInsidePresented() const {
        const auto presented = screen_->presentedViewController();
        QWidget* view = presented ? presented->viewIfLoaded() : nullptr;
        return view != nullptr && focus() != nullptr && (view == focus() || view->isAncestorOf(focus()));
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
        auto& search = searchController();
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
    EXPECT_TRUE(mapRingShown()) << "the map got the keys back from the details but shows no ring";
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

// N after the map has moved starts a new round in what the view shows now, nearest its middle
// first, and never chooses a pin out of view. The map moved by the arrows, and by My Location's
// zoom to the position (Return on its button, Shift+Tab back to the map); Escape on the map before
// N changes nothing of that. N went on with the older round while its pin was still selected: it
// chose a pin out of view, and the position in the middle came only after the old round's pins.
TEST_F(KeyboardTask, NStartsANewRoundWhereTheMapHasMoved) {
    const double lat = 60.17, lon = 24.94;
    // Round the first view's middle.
    addPoint("Kiosk", lat + 0.001, lon + 0.001);
    addPoint("Fountain", lat - 0.004, lon + 0.006);
    addPoint("Lighthouse", lat + 0.012, lon - 0.020);
    // Some four kilometres east, where the arrows take the map.
    addPoint("Ferry", lat + 0.002, lon + 0.074);
    addPoint("Pier", lat - 0.006, lon + 0.082);
    addPoint("Boatyard", lat + 0.009, lon + 0.064);
    // Round the user's position, some eight kilometres north-west: My Location zooms in on it.
    const double hereLat = lat + 0.06, hereLon = lon - 0.07;
    addPoint("Cabin", hereLat + 0.0003, hereLon + 0.0004);
    addPoint("Sauna", hereLat - 0.0004, hereLon - 0.0006);
    tervolo::testsupport::ScriptedPositionSources sources;
    open(true);
    // As the program's launch does: the location services follow the position, which My Location
    // zooms in on.
    tervolo::location::QuovaLocationServices::shared().initLocationServices();
    tervolo::app::tests::allowAndDeliverPosition(sources, platform::CLLocation(hereLat, hereLon),
                                                 [this] { settle(); });
    ASSERT_NE(screen_->mainMapView()->userLocation(), nullptr);
    screen_->mainMapView()->setRegion(platform::MKCoordinateRegionMakeWithDistance({lat, lon}, 4000, 4000),
                                      false);
    settle();
    ASSERT_EQ(focus(), screen_->mapView());

    auto* map = screen_->mapView();
    const auto nameOf = [&](const std::shared_ptr<platform::MKAnnotation>& annotation) {
        if (annotation == screen_->mainMapView()->userLocation()) return std::string("my position");
        const auto point = tervolo::mapscreen::QuovaMapPointAnnotation::pointFor(annotation);
        return point ? point->title().value_or("?") : std::string("?");
    };
    const auto chosen = [&] {
        const auto selected = screen_->mainMapView()->selectedAnnotations();
        return selected.empty() ? std::string("(none)") : nameOf(selected[0]);
    };
    // What the view shows now, nearest its middle first: the round N must go through.
    const auto roundInView = [&] {
        const QPointF middle(map->width() / 2.0, map->height() / 2.0);
        std::vector<std::pair<double, std::string>> found;
        for (const auto& annotation : screen_->mainMapView()->annotations()) {
            const QPointF at = map->anchorPointForAnnotation(*annotation);
            if (!QRectF(map->rect()).contains(at)) continue;
            found.emplace_back(std::hypot(at.x() - middle.x(), at.y() - middle.y()), nameOf(annotation));
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> names;
        for (const auto& [distance, name] : found) names.push_back(name);
        return names;
    };
    const auto describe = [](const std::vector<std::string>& names) {
        std::string out;
        for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
        return out;
    };
    // N once for each in the round and once more: the round in its order, and round again. A round
    // begins with the one nearest the middle, or with the next when that one is selected already.
    const auto stepRound = [&](const std::vector<std::string>& expected) {
        const size_t start = expected.size() > 1 && chosen() == expected.front() ? 1 : 0;
        std::vector<std::string> steps;
        for (size_t i = 0; i <= expected.size(); ++i) {
            key(Qt::Key_N);
            steps.push_back(chosen());
            EXPECT_TRUE(calloutShown()) << "no callout for " << chosen();
        }
        std::vector<std::string> wanted;
        for (size_t i = 0; i <= expected.size(); ++i)
            wanted.push_back(expected[(start + i) % expected.size()]);
        EXPECT_EQ(steps, wanted) << "chosen: " << describe(steps) << "; in view: " << describe(expected);
    };

    const auto first = roundInView();
    ASSERT_EQ(first, (std::vector<std::string>{"Kiosk", "Fountain", "Lighthouse"}));
    stepRound(first);
    ASSERT_EQ(chosen(), "Kiosk");
    report("N through the first view's pins");

    // The arrows move the map east: the selection stays, out of view now.
    for (int i = 0; i < 4; ++i) key(Qt::Key_Right);
    ASSERT_EQ(chosen(), "Kiosk") << "panning dropped the selection";
    const auto east = roundInView();
    ASSERT_FALSE(east.empty()) << "the arrows moved the map where no pin is";
    ASSERT_NE(east.size(), 1u) << "one pin in view makes no round";
    for (const char* old : {"Kiosk", "Fountain", "Lighthouse"})
        ASSERT_EQ(std::count(east.begin(), east.end(), old), 0)
            << old << " still in view: " << describe(east);
    stepRound(east);
    EXPECT_EQ(report("the arrows move the map east, N"), "Right ×4, N ×" + std::to_string(east.size() + 1));

    // A little further by the arrows, Escape on the map, then N: the same, from the view now.
    key(Qt::Key_Down);
    key(Qt::Key_Escape);
    ASSERT_EQ(focus(), map);
    const auto further = roundInView();
    ASSERT_FALSE(further.empty());
    stepRound(further);
    report("Down, Escape, N");

    // My Location by the keys: Return on its button zooms in on the position; back to the map.
    ASSERT_TRUE(tabTo(screen_->mapButton(TaskButton::myLocation)));
    key(Qt::Key_Return);
    for (int i = 0; i < 12 && focus() != map; ++i) key(Qt::Key_Backtab);
    ASSERT_EQ(focus(), map) << "Shift+Tab did not reach the map";
    const auto here = roundInView();
    ASSERT_FALSE(here.empty());
    EXPECT_EQ(here.front(), "my position") << "My Location did not bring the position to the middle";
    ASSERT_EQ(std::count(here.begin(), here.end(), chosen()), 0) << "the selection is still in view";
    for (const char* old : {"Ferry", "Pier", "Boatyard"})
        ASSERT_EQ(std::count(here.begin(), here.end(), old), 0) << old << " in view: " << describe(here);
    stepRound(here);
    report("My Location by keys, back to the map, N");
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
    static QWidget* filterField(tervolo::pointscreens::PointTableViewController& list) {
        const auto search = list.navigationItem().searchController();
        return search ? search->searchBar() : nullptr;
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
        ASSERT_EQ(focus(), filterField(*list)) << "the list did not open with the keys in its filter";
        ASSERT_TRUE(tabTo(&table));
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
        EXPECT_TRUE(ring->isVisible()) << "the list with the keys lost its ring when a row became current";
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
    key(Qt::Key_Down);
    key(Qt::Key_End);
    key(Qt::Key_Return);
    ASSERT_EQ(screen_->presentedViewController(), nullptr) << "choosing the row left the list open";
    EXPECT_EQ(selectedPoint(), made.back());
    EXPECT_TRUE(calloutShown());
    EXPECT_EQ(focus(), screen_->mapView()) << "the keys did not go to the chosen pin";
    EXPECT_TRUE(mapRingShown()) << "the map got the keys back from the list but shows no ring";
    EXPECT_EQ(report("choose the last point in the list"), "Tab ×8, Return, Down, End, Return");
    key(Qt::Key_Return);
    EXPECT_EQ(report("open the chosen point's details"), "Return");
    const auto details = presentedTop<tervolo::pointscreens::PointDetailsViewController>();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->point(), made.back());
    EXPECT_EQ(details->point()->title(), std::optional<std::string>("Tpoint 39"));
}

// Every popup and sheet of the map screen keeps Tab and Shift+Tab inside itself while it shows, and
// Escape closes it from wherever the keys are in it, the keys back on the button that opened it.
// The list opens with the keys in its filter, so typing filters at once.
TEST_F(KeyboardTaskList, ThePointListKeepsTheKeysAndEscapeReturnsThemToItsButton) {
    addMany(0);
    open();
    QWidget* opener = screen_->mapButton(TaskButton::points);
    auto list = openList();
    ASSERT_NE(list, nullptr);
    QWidget* filter = filterField(*list);
    ASSERT_EQ(focus(), filter) << "the list opened with the keys elsewhere than its filter";
    platform::TableView& table = *list->tableView();
    const auto rows = [&] {
        int count = 0;
        for (int section = 0; section < table.numberOfSections(); ++section)
            count += table.numberOfRows(section);
        return count;
    };
    const int all = rows();
    type("B");
    EXPECT_EQ(rows(), 2) << "typing on opening the list did not filter at once";
    // Return ends the filter's typing: the keys go on to the rows, never out of the list.
    key(Qt::Key_Return);
    EXPECT_EQ(focus(), &table) << "Return in the filter left the keys "
                               << (focus() ? focus()->objectName().toStdString() : "nowhere");
    EXPECT_EQ(report("open the point list and filter"), "Tab ×8, Return, \"B\", Return");
    ASSERT_TRUE(tabTo(filter));
    key(Qt::Key_Backspace);
    EXPECT_EQ(rows(), all);

    // Round the list's controls both ways, never out of it, and back to the filter.
    for (const Qt::Key which : {Qt::Key_Tab, Qt::Key_Backtab}) {
        std::vector<QWidget*> stops;
        for (int i = 0; i < 12; ++i) {
            key(which);
            ASSERT_TRUE(focusInsidePresented())
                << (which == Qt::Key_Tab ? "Tab" : "Shift+Tab") << " took the keys out of the list to "
                << (focus() ? focus()->objectName().toStdString() : "nowhere");
            stops.push_back(focus());
            if (focus() == filter) break;
        }
        EXPECT_EQ(focus(), filter) << "the stops do not come round to the filter";
        EXPECT_NE(std::find(stops.begin(), stops.end(), &table), stops.end()) << "the rows are no stop";
    }
    keys_.clear();
    key(Qt::Key_Escape);
    EXPECT_EQ(screen_->presentedViewController(), nullptr) << "Escape in the filter left the list open";
    EXPECT_EQ(focus(), opener);
    EXPECT_EQ(report("close the list from its filter"), "Esc");

    // From a row the same.
    key(Qt::Key_Return);
    list = presentedTop<tervolo::pointscreens::PointTableViewController>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(focus(), filterField(*list));
    key(Qt::Key_Down);
    ASSERT_EQ(focus(), list->tableView());
    ASSERT_TRUE(list->tableView()->indexPathForSelectedRow());
    key(Qt::Key_Escape);
    EXPECT_EQ(screen_->presentedViewController(), nullptr) << "Escape on a row left the list open";
    EXPECT_EQ(focus(), opener);
    EXPECT_EQ(report("close the list from a row"), "Return, Down, Esc");
}

// The map screen's other popups and sheets the same: opened from their buttons by Return, the keys
// inside; Tab never leaves; Escape closes them, the keys back on their button.
TEST_F(KeyboardTask, EveryPopupOfTheMapKeepsTheKeysUntilEscapeReturnsThem) {
    open();
    struct Case {
        const char* name;
        TaskButton button;
    };
    const Case cases[] = {{"About", TaskButton::info},
                          {"map style", TaskButton::mapStyle},
                          {"map layers", TaskButton::mapLayers}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* opener = screen_->mapButton(c.button);
        ASSERT_TRUE(tabTo(opener));
        key(Qt::Key_Return);
        ASSERT_NE(screen_->presentedViewController(), nullptr);
        EXPECT_TRUE(focusInsidePresented()) << "opened with the keys outside it";
        for (int i = 0; i < 12; ++i) {
            key(i % 3 == 2 ? Qt::Key_Backtab : Qt::Key_Tab);
            ASSERT_TRUE(focusInsidePresented()) << "Tab took the keys out after " << i << " keys";
        }
        key(Qt::Key_Escape);
        EXPECT_EQ(screen_->presentedViewController(), nullptr);
        EXPECT_EQ(focus(), opener) << "the keys did not come back to the button";
        report(std::string("open and close ") + c.name);
    }
}

// Escape closes one layer a press: Credits opened by keys from About closes first, the keys back on
// About's Credits button, then About, the keys back on the map's info button. At 1280×800 light and
// at the smallest window dark.
TEST_F(KeyboardTask, EscapeClosesCreditsThenAbout) {
    for (const Look& setup : kLooks) {
        SCOPED_TRACE(setup.name);
        ASSERT_NO_FATAL_FAILURE(startAgainIn(setup.dark));
        open(false, setup.size);
        QWidget* info = screen_->mapButton(TaskButton::info);
        ASSERT_TRUE(tabTo(info));
        key(Qt::Key_Return);
        const auto navigation =
            std::dynamic_pointer_cast<platform::NavigationController>(screen_->presentedViewController());
        ASSERT_NE(navigation, nullptr) << "Return on the info button opened no About";
        const auto about =
            std::dynamic_pointer_cast<tervolo::shell::InfoViewController>(navigation->topViewController());
        ASSERT_NE(about, nullptr);
        QWidget* credits = about->creditsButton();
        ASSERT_NE(credits, nullptr);
        // Where Credits does not show at About's top (the smallest window), About opens with the keys
        // on the bar's Done, and Up takes them to Credits.
        if (focus() == about->navigationItem().rightBarButtonItem()->view()) key(Qt::Key_Up);
        ASSERT_EQ(focus(), credits) << "About opened with the keys elsewhere than Credits or Done";
        key(Qt::Key_Return);
        ASSERT_EQ(navigation->viewControllers().size(), 2U) << "Return on Credits opened no Credits";
        EXPECT_TRUE(focusInsidePresented());
        // Credits' text is a stop of its own (where the arrows read on), with the ring of a text.
        const auto creditsScreen =
            std::dynamic_pointer_cast<tervolo::shell::CreditsViewController>(navigation->topViewController());
        ASSERT_NE(creditsScreen, nullptr);
        QWidget* text = creditsScreen->infoView();
        ASSERT_TRUE(tabTo(text));
        {
            const auto probe = tervolo::testsupport::probeFocusRing(*shown_.window, *text, 1.0);
            const QRect frame(text->mapTo(shown_.window.get(), QPoint(0, 0)), text->size());
            EXPECT_GT(probe.ringPixels, 0) << "Credits' text has the keys but shows no ring";
            EXPECT_TRUE(probe.ringBox.contains(frame)) << probe.describe();
            EXPECT_EQ(probe.textUnderRing, 0) << probe.describe();
            EXPECT_GE(probe.contrastOutside, 3.0) << probe.describe();
        }
        saveShot(QStringLiteral("credits-%1").arg(QString::fromLatin1(setup.name)), setup.dark);

        key(Qt::Key_Escape);
        ASSERT_EQ(screen_->presentedViewController(), navigation) << "Escape in Credits closed About too";
        EXPECT_EQ(navigation->topViewController(), about) << "Escape did not close Credits";
        EXPECT_EQ(focus(), credits) << "the keys went to "
                                    << (focus() ? focus()->objectName().toStdString() : "nowhere")
                                    << ", not back to Credits";
        saveShot(QStringLiteral("about-after-credits-%1").arg(QString::fromLatin1(setup.name)), setup.dark);

        key(Qt::Key_Escape);
        EXPECT_EQ(screen_->presentedViewController(), nullptr) << "the second Escape left About open";
        EXPECT_EQ(focus(), info) << "the keys did not come back to the info button";
        saveShot(QStringLiteral("map-after-about-%1").arg(QString::fromLatin1(setup.name)), setup.dark);
        report(std::string("About, Credits and back, one Escape a layer, ") + setup.name);
    }
}

// The search's result list ends inside the window and its highlighted row shows whole, at 1280×800
// light and at the smallest window dark, from the map's field (Ctrl+F) and from the toolbar's: five
// places for "Kiasma", among them a long name, a Japanese and an Arabic one, and Down to the last,
// Up back to the first. At the smallest window the list was capped by the window's height as if it
// began at the window's top, not below the toolbar: it ran past the bottom by the toolbar's height,
// and the last row's distance line, the list's border and its scroll bar's lower arrow with it.
// The wide window made the smallest with the list open: the list shrinks with it (it kept its height
// and ran past the new bottom). Escape then clears the highlight and, from the map's field, a second
// Escape closes the search.
TEST_F(KeyboardTask, TheResultListEndsInsideTheWindowAndItsHighlightedRowShowsWhole) {
    using tervolo::testsupport::makePlacemark;
    struct Field {
        bool toolbar;
        const char* name;
    };
    for (const Look& setup : kLooks) {
        for (const Field field : {Field{false, "map-field"}, Field{true, "toolbar-field"}}) {
            SCOPED_TRACE(std::string(setup.name) + " " + field.name);
            ASSERT_NO_FATAL_FAILURE(startAgainIn(setup.dark));
            geocoder_->answerText(
                "Kiasma",
                {{makePlacemark("Kiasma", 60.172, 24.936, "Mannerheiminaukio 2", "Helsinki", "Finland"),
                  makePlacemark("Kiasma Theatre", 60.1721, 24.9365, "Mannerheiminaukio 2", "Helsinki",
                                "Finland"),
                  makePlacemark("Kiasma, Museum of Contemporary Art of the Finnish National Gallery, the "
                                "long glass hall beside the Parliament House and the Music Centre",
                                60.1722, 24.9362, "Mannerheiminaukio 2, entrance from Karamzininranta",
                                "Helsinki", "Finland"),
                  makePlacemark("キアズマ現代美術館", 60.1719, 24.9359, "マンネルヘイミン広場 2",
                                "ヘルシンキ", "フィンランド"),
                  makePlacemark("متحف كياسما للفن المعاصر", 60.1718, 24.9368, "ساحة مانرهايم 2", "هلسنكي",
                                "فنلندا")}});
            struct Unbind {
                ~Unbind() { tervolo::shell::resetAppKitBridgeForTesting(); }
            } unbind;
            if (field.toolbar) {
                ASSERT_TRUE(tervolo::shell::bindAppKitBridge(TERVOLO_BUILT_PLUGINS_DIR));
            }
            open(true, setup.size);
            QWidget* window = shown_.window.get();
            ASSERT_NO_FATAL_FAILURE(enterSearchField(field.toolbar));
            type("Kiasma");
            auto& search = searchController();
            ASSERT_TRUE(searchLists(5)) << search.allResults().size() << " results";
            platform::TableView* table = screen_->searchTable();
            settle();

            // The highlighted row whole in the list's viewport, and the list whole in the window.
            const auto expectInView = [&](const std::string& how) {
                SCOPED_TRACE(how);
                const QRect inWindow(table->mapTo(window, QPoint(0, 0)), table->size());
                const QRect shown(table->viewport()->mapTo(window, QPoint(0, 0)), table->viewport()->size());
                EXPECT_TRUE(window->rect().contains(inWindow))
                    << "the list lies at " << inWindow.top() << ".." << inWindow.bottom()
                    << " in a window of height " << window->height();
                const auto row = search.highlightedRow();
                ASSERT_TRUE(row.has_value()) << "no row is highlighted";
                const QRectF rect = table->rectForRow({0, *row});
                const QRect at(shown.left(), shown.top() + qRound(rect.top() - table->contentOffset()),
                               shown.width(), qRound(rect.height()));
                EXPECT_TRUE(shown.contains(at))
                    << "row " << *row << " at " << at.top() << ".." << at.bottom() << ", the list shows "
                    << shown.top() << ".." << shown.bottom();
                EXPECT_TRUE(window->rect().contains(at)) << "row " << *row << " ends at " << at.bottom();
            };
            for (int i = 0; i < 5; ++i) {
                key(Qt::Key_Down);
                expectInView("Down ×" + std::to_string(i + 1));
            }
            EXPECT_EQ(search.highlightedRow(), std::optional<int>(4)) << "Down ×5 did not reach the last";
            saveShot(QStringLiteral("search-last-result-%1-%2")
                         .arg(QString::fromLatin1(setup.name), QString::fromLatin1(field.name)),
                     setup.dark);
            for (int i = 0; i < 4; ++i) {
                key(Qt::Key_Up);
                expectInView("Up ×" + std::to_string(i + 1));
            }
            EXPECT_EQ(search.highlightedRow(), std::optional<int>(0)) << "Up ×4 did not come back";
            // The window made smaller with the list open: the list shrinks with it.
            if (shown_.window->size() != tervolo::app::kMinimumWindowSize) {
                shown_.window->resize(tervolo::app::kMinimumWindowSize);
                settle();
                for (int i = 0; i < 4; ++i) {
                    key(Qt::Key_Down);
                    expectInView("made smaller, Down ×" + std::to_string(i + 1));
                }
                for (int i = 0; i < 4; ++i) key(Qt::Key_Up);
            }
            report(std::string("the result list inside the window, Down to the last and Up back, ") +
                   setup.name + " " + field.name);

            key(Qt::Key_Escape);
            EXPECT_EQ(search.highlightedRow(), std::nullopt) << "Escape left a row highlighted";
            if (!field.toolbar) {
                key(Qt::Key_Escape);
                EXPECT_TRUE(table->isHidden()) << "the second Escape left the list open";
                EXPECT_EQ(focus(), screen_->mapView()) << "the keys did not go back to the map";
            }
        }
    }
}

// The tile download line stays whole in the window beside the open search results, dark, at
// 700×500, at the smallest window and at 1280×800, from the map's field (Ctrl+F) and from the
// toolbar's, and right to left: tiles that a server on 127.0.0.1 holds back, +, the field, "Mar"
// (ten of the user's points and four places), Down ×3. Below a list reaching the window's bottom the
// line lay half out of the window, over the scale bar and the credit.
TEST_F(KeyboardTask, TheTileStatusLineStaysWholeBesideTheOpenResults) {
    using tervolo::testsupport::LoopbackTileServer;
    using tervolo::testsupport::makePlacemark;
    struct Case {
        QSize size;
        bool toolbar;
        Qt::LayoutDirection direction;
        const char* name;
    };
    const Case cases[] = {
        {QSize(700, 500), false, Qt::LeftToRight, "700x500-map-field"},
        {QSize(700, 500), true, Qt::LeftToRight, "700x500-toolbar-field"},
        {tervolo::app::kMinimumWindowSize, false, Qt::LeftToRight, "576x432-map-field"},
        {tervolo::app::kMinimumWindowSize, true, Qt::LeftToRight, "576x432-toolbar-field"},
        {QSize(1280, 800), false, Qt::LeftToRight, "1280x800-map-field"},
        {QSize(700, 500), false, Qt::RightToLeft, "700x500-map-field-rtl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startAgainIn(true));
        // Every tile held back for longer than the test runs: the line keeps counting downloads.
        LoopbackTileServer server;
        server.setLatency(600);
        server.serveTheProgramsTiles();
        struct Restore {
            LoopbackTileServer& server;
            ~Restore() {
                QApplication::setLayoutDirection(Qt::LeftToRight);
                tervolo::shell::resetAppKitBridgeForTesting();
                server.stop();
                LoopbackTileServer::resetProgramsTileServer();
            }
        } restore{server};
        QApplication::setLayoutDirection(c.direction);
        for (int i = 0; i < 10; ++i) addPoint("Mar point " + std::to_string(i), 60.16 + i * 0.002, 24.93);
        geocoder_->answerText(
            "Mar",
            {{makePlacemark("Marjaniemi", 60.20, 25.07, "Marjaniementie", "Helsinki", "Finland"),
              makePlacemark("Market Square", 60.167, 24.953, "Pohjoisesplanadi", "Helsinki", "Finland"),
              makePlacemark("Marina", 60.15, 24.95, "Laivasillankatu", "Helsinki", "Finland"),
              makePlacemark("Marsalkantie", 60.21, 24.88, "Marsalkantie", "Helsinki", "Finland")}});
        if (c.toolbar) {
            ASSERT_TRUE(tervolo::shell::bindAppKitBridge(TERVOLO_BUILT_PLUGINS_DIR));
        }
        open(true, c.size);
        QWidget* window = shown_.window.get();
        auto* map = screen_->mapView();
        map->setMapStyle(tervolo::tiles::QuovaBaseMapStyle::osm);
        key(Qt::Key_Plus);
        platform::Label* status = screen_->statusLabel();
        // Frames drawn (each asks for its missing tiles) until the line counts the downloads.
        ASSERT_TRUE(tervolo::testsupport::eventually([&] {
            QImage scratch(map->size(), QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&scratch);
            map->drawMap(painter);
            painter.end();
            settle();
            return status->isVisible() && status->text().startsWith(QStringLiteral("Waiting for"));
        })) << "no download line: \""
            << status->text().toStdString() << "\"";

        ASSERT_NO_FATAL_FAILURE(enterSearchField(c.toolbar));
        type("Mar");
        auto& search = searchController();
        ASSERT_TRUE(searchLists(14)) << search.allResults().size() << " results";
        platform::TableView* table = screen_->searchTable();
        for (int i = 0; i < 3; ++i) key(Qt::Key_Down);
        ASSERT_TRUE(status->isVisible()) << "the download line went";
        saveShot(QStringLiteral("status-line-%1").arg(QString::fromLatin1(c.name)), true);

        const auto inWindow = [&](const QWidget* widget) {
            return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
        };
        const QRect line = inWindow(status);
        EXPECT_TRUE(window->rect().contains(line))
            << "the line lies at " << line.top() << ".." << line.bottom() << " in a window of height "
            << window->height();
        EXPECT_GE(line.width(), status->sizeHint().width()) << "the line's text is cut";
        EXPECT_GE(line.height(), status->sizeHint().height()) << "the line's text is cut";
        const auto expectClear = [&](const QWidget* widget, const char* what) {
            if (widget == nullptr || !widget->isVisible()) return;
            const QRect other = inWindow(widget);
            EXPECT_FALSE(line.intersects(other))
                << "the line (" << line.top() << ".." << line.bottom() << ", " << line.left() << ".."
                << line.right() << ") covers " << what << " (" << other.top() << ".." << other.bottom()
                << ", " << other.left() << ".." << other.right() << ")";
        };
        expectClear(table, "the result list");
        expectClear(screen_->searchBar(), "the search field");
        expectClear(screen_->scaleView(), "the scale bar");
        expectClear(screen_->osmCreditLabel(), "the credit line");
        // The highlighted row shows whole in the list it shortened.
        const auto row = search.highlightedRow();
        ASSERT_EQ(row, std::optional<int>(2));
        const QRect shown = inWindow(table->viewport());
        const QRectF rect = table->rectForRow({0, *row});
        EXPECT_TRUE(
            shown.contains(QRect(shown.left(), shown.top() + qRound(rect.top() - table->contentOffset()),
                                 shown.width(), qRound(rect.height()))))
            << "the highlighted row is out of sight";
        report(std::string("the download line beside the results, ") + c.name);
    }
}

// N chooses "My Position"; Return opens what its callout opens, My Location; Escape closes it and
// the map has the keys again, its ring shown. The callout's gear and share buttons are the Tab stops
// after the map while it shows; Return on share opens the share sheet, Escape gives the keys back to it.
TEST_F(KeyboardTask, MyLocationAndSharingThePositionByKeys) {
    tervolo::testsupport::ScriptedPositionSources sources;
    open(true);
    tervolo::location::QuovaLocationServices::shared().initLocationServices();
    tervolo::app::tests::allowAndDeliverPosition(sources, platform::CLLocation(60.185, 24.90),
                                                 [this] { settle(); });
    screen_->mainMapView()->setRegion(
        platform::MKCoordinateRegionMakeWithDistance({60.185, 24.90}, 4000, 4000), false);
    settle();
    ASSERT_EQ(focus(), screen_->mapView());
    key(Qt::Key_N);
    ASSERT_TRUE(userLocationSelected());
    ASSERT_TRUE(calloutShown());
    key(Qt::Key_Return);
    const auto settings = presentedTop<tervolo::location::UserLocationSettingsViewController>();
    ASSERT_NE(settings, nullptr) << "Return on the chosen position opened nothing";
    EXPECT_TRUE(focusInsidePresented());
    EXPECT_EQ(report("open My Location from the map"), "N, Return");
    for (int i = 0; i < 10; ++i) {
        key(Qt::Key_Tab);
        ASSERT_TRUE(focusInsidePresented()) << "Tab took the keys out of My Location";
    }
    report("go round My Location");
    // The radius sheet inside it: its own layer, Escape closes only it.
    ASSERT_NE(settings->radiusBarButton(), nullptr);
    QWidget* radius = settings->radiusBarButton()->view();
    ASSERT_TRUE(tabTo(radius));
    key(Qt::Key_Return);
    const auto sheet = settings->presentedViewController();
    ASSERT_NE(sheet, nullptr) << "the radius button opened nothing";
    for (int i = 0; i < 8; ++i) {
        key(Qt::Key_Tab);
        ASSERT_TRUE(sheet->viewIfLoaded() != nullptr && sheet->viewIfLoaded()->isAncestorOf(focus()))
            << "Tab took the keys out of the radius sheet";
    }
    key(Qt::Key_Escape);
    EXPECT_EQ(settings->presentedViewController(), nullptr);
    ASSERT_EQ(presentedTop<tervolo::location::UserLocationSettingsViewController>(), settings)
        << "Escape in the radius sheet closed My Location as well";
    EXPECT_EQ(focus(), radius) << "the keys did not come back to the radius button";
    report("open and close the radius sheet");
    key(Qt::Key_Escape);
    ASSERT_EQ(screen_->presentedViewController(), nullptr);
    EXPECT_EQ(focus(), screen_->mapView());
    EXPECT_TRUE(mapRingShown()) << "the map got the keys back from My Location but shows no ring";
    saveShot(QStringLiteral("map-after-my-location"), false);
    report("close My Location");
    // Keypad Enter and Space the same, the position still chosen.
    for (const Qt::Key which : {Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(which == Qt::Key_Enter ? "Enter" : "Space");
        key(which, which == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        ASSERT_NE(presentedTop<tervolo::location::UserLocationSettingsViewController>(), nullptr);
        key(Qt::Key_Escape);
        ASSERT_EQ(screen_->presentedViewController(), nullptr);
        EXPECT_EQ(focus(), screen_->mapView());
    }
    keys_.clear();

    ASSERT_TRUE(calloutShown());
    QWidget* gear = shown_.calloutButton("userLocationSettingsButton");
    QWidget* share = shown_.calloutButton("userLocationShareButton");
    ASSERT_NE(gear, nullptr);
    ASSERT_NE(share, nullptr);
    key(Qt::Key_Tab);
    EXPECT_EQ(focus(), gear) << "the callout's gear is not the stop after the map";
    key(Qt::Key_Tab);
    ASSERT_EQ(focus(), share) << "the callout's share button is not the stop after the gear";
    key(Qt::Key_Return);
    ASSERT_NE(screen_->presentedViewController(), nullptr) << "the share button opened nothing";
    EXPECT_EQ(report("share the position from its callout"), "Tab ×2, Return");
    key(Qt::Key_Escape);
    EXPECT_EQ(screen_->presentedViewController(), nullptr);
    EXPECT_EQ(focus(), share) << "the keys did not come back to the share button";
    key(Qt::Key_Backtab);
    ASSERT_EQ(focus(), gear);
    key(Qt::Key_Return);
    ASSERT_NE(presentedTop<tervolo::location::UserLocationSettingsViewController>(), nullptr);
    key(Qt::Key_Escape);
    EXPECT_EQ(focus(), gear) << "the keys did not come back to the gear";
}

// A map turned (as following with heading leaves it) goes north by keys: the compass is the Tab
// stop after the map while it shows, with a ring, and Return or Space on it turns the map north;
// R on the map does the same. The keys are then on the map, its ring shown.
TEST_F(KeyboardTask, TheCompassAndRTurnTheMapNorth) {
    open();
    platform::MKMapViewModel& map = *screen_->mainMapView();
    const auto compass = [&] { return screen_->mapView()->findSubview(QStringLiteral("MKCompassView")); };
    const auto turn = [&] {
        map.rotateTo(40);
        settle();
    };
    for (const Qt::Key which : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(which == Qt::Key_Return ? "Return" : "Space");
        turn();
        ASSERT_NE(compass(), nullptr);
        ASSERT_TRUE(compass()->isVisible());
        ASSERT_EQ(focus(), screen_->mapView());
        const QImage plain = compass()->grab().toImage();
        key(Qt::Key_Tab);
        ASSERT_EQ(focus(), compass()) << "the compass is not the stop after the map";
        EXPECT_NE(compass()->grab().toImage(), plain) << "the focused compass shows no ring";
        if (which == Qt::Key_Return) saveShot(QStringLiteral("compass-focused"), false);
        key(which);
        EXPECT_EQ(map.camera().heading, 0.0);
        EXPECT_EQ(compass(), nullptr);
        EXPECT_EQ(focus(), screen_->mapView());
        EXPECT_TRUE(mapRingShown());
        report("turn the map north with the compass");
    }
    turn();
    ASSERT_NE(compass(), nullptr);
    key(Qt::Key_R);
    EXPECT_EQ(map.camera().heading, 0.0) << "R on the map left it turned";
    EXPECT_EQ(report("turn the map north from the map"), "R");
    EXPECT_EQ(focus(), screen_->mapView());
}

// The map's search results close when the keys leave the field; coming back by Shift+Tab searches
// nothing again and selects the old text, so typing replaces it; reopened by its button the same.
TEST_F(KeyboardTask, TheSearchResultsCloseWhenTheKeysLeaveTheField) {
    open();
    platform::TextField* field = screen_->searchBar();
    platform::TableView* results = screen_->searchTable();
    ASSERT_TRUE(tabTo(screen_->searchButton()));
    key(Qt::Key_Return);
    ASSERT_EQ(focus(), field);
    type("Harbour");
    auto& search = searchController();
    settle(0.7);
    ASSERT_TRUE(tervolo::testsupport::eventually([&] {
        platform::RunLoop::runUntilIdle();
        QCoreApplication::processEvents();
        return !search.allResults().empty() && results->isVisible();
    }));
    const size_t asked = geocoder_->requests().size();
    report("search");
    key(Qt::Key_Tab);
    ASSERT_EQ(focus(), screen_->mapButton(TaskButton::zoomIn));
    EXPECT_FALSE(results->isVisible()) << "the results stayed over the map with the keys elsewhere";
    key(Qt::Key_Backtab);
    ASSERT_EQ(focus(), field);
    settle(1.0);
    EXPECT_EQ(geocoder_->requests().size(), asked) << "passing through the field searched again";
    EXPECT_FALSE(results->isVisible() && results->numberOfRows(0) > 0);
    EXPECT_EQ(field->selectedText(), QStringLiteral("Harbour"));
    type("Kiasma");
    EXPECT_EQ(field->text(), QStringLiteral("Kiasma"));
    EXPECT_EQ(report("leave the field and come back"), "Tab, Shift+Tab, \"Kiasma\"");

    key(Qt::Key_Escape);
    ASSERT_TRUE(field->isHidden());
    ASSERT_EQ(focus(), screen_->mapView());
    keys_.clear();
    ASSERT_TRUE(tabTo(screen_->searchButton()));
    key(Qt::Key_Return);
    ASSERT_EQ(focus(), field);
    EXPECT_EQ(field->selectedText(), QStringLiteral("Kiasma"))
        << "the reopened field appends to its old text";
    report("reopen the field");
}

// The list with the keys shows its ring however it got them: Down from the filter (which hands the
// keys and the Down on to the rows) looks exactly as Tab to the rows and Down there.
TEST_F(KeyboardTaskList, TheFocusedListLooksTheSameHoweverItGotTheKeys) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_NO_FATAL_FAILURE(startAgainIn(dark));
        addMany(2);
        open();
        QImage looks[2];
        for (const bool byTab : {false, true}) {
            SCOPED_TRACE(byTab ? "Tab, Down" : "Down from the filter");
            const auto list = openList();
            ASSERT_NE(list, nullptr);
            platform::TableView& table = *list->tableView();
            ASSERT_EQ(focus(), filterField(*list));
            if (byTab) {
                ASSERT_TRUE(tabTo(&table));
            }
            key(Qt::Key_Down);
            ASSERT_EQ(focus(), &table);
            ASSERT_EQ(table.indexPathForSelectedRow(), (platform::IndexPath{0, 0}));
            const auto* ring = table.findChild<QWidget*>("TableFocusRing");
            ASSERT_NE(ring, nullptr);
            EXPECT_TRUE(ring->isVisible()) << "the list has the keys but shows no ring";
            looks[byTab ? 1 : 0] = table.grab().toImage();
            saveShot(QStringLiteral("point-list-rows-%1").arg(byTab ? "by-tab" : "by-down"), dark);
            report(byTab ? "rows by Tab" : "rows by Down from the filter");
            key(Qt::Key_Escape);
            ASSERT_EQ(screen_->presentedViewController(), nullptr);
        }
        EXPECT_EQ(looks[0], looks[1]) << "the rows look different by Down from the filter than by Tab";
    }
}

// The print preview opened by keys from the list's Print button: its page has the keys and shows
// its ring (Page Down scrolls it); Escape closes the preview only, the keys back on Print, not in
// the filter. Light and dark.
TEST_F(KeyboardTaskList, ThePrintPreviewShowsItsRingAndEscapeReturnsTheKeysToPrint) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_NO_FATAL_FAILURE(startAgainIn(dark));
        addMany(2);
        open();
        const auto list = openList();
        ASSERT_NE(list, nullptr);
        QWidget* print = list->printButton();
        ASSERT_TRUE(tabTo(print));
        key(Qt::Key_Return);
        const auto navigation =
            std::dynamic_pointer_cast<platform::NavigationController>(list->presentedViewController());
        ASSERT_NE(navigation, nullptr) << "Return on Print opened no preview";
        const auto preview = std::dynamic_pointer_cast<tervolo::pointscreens::PDFPreviewViewController>(
            navigation->topViewController());
        ASSERT_NE(preview, nullptr);
        QPdfView* page = preview->pdfView();
        ASSERT_NE(page, nullptr);
        if (focus() != page) {
            ASSERT_TRUE(tabTo(page));
        }
        const auto* ring = page->findChild<QWidget*>("pdfViewFocusRing");
        EXPECT_NE(ring, nullptr) << "the page has no focus ring";
        const auto ringShown = [ring] { return ring != nullptr && ring->isVisible(); };
        EXPECT_TRUE(ringShown()) << "the page has the keys but shows no ring";
        {
            // The ring's band (inside its one-point edge) against what lies beside it.
            const QImage shot = page->grab().toImage();
            const int y = shot.height() / 2;
            EXPECT_GE(platform::contrastRatio(shot.pixelColor(2, y), shot.pixelColor(12, y)), 3.0);
        }
        const int before = page->verticalScrollBar()->value();
        key(Qt::Key_PageDown);
        EXPECT_GT(page->verticalScrollBar()->value(), before) << "Page Down did not scroll the page";
        saveShot(QStringLiteral("print-preview-page-focused"), dark);
        key(Qt::Key_Tab);
        EXPECT_FALSE(ringShown()) << "the ring stayed on the page without the keys";
        key(Qt::Key_Backtab);
        EXPECT_TRUE(ringShown());

        key(Qt::Key_Escape);
        EXPECT_EQ(list->presentedViewController(), nullptr) << "Escape left the preview open";
        ASSERT_EQ(presentedTop<tervolo::pointscreens::PointTableViewController>(), list)
            << "Escape closed the list with the preview";
        EXPECT_EQ(focus(), print) << "the keys went to "
                                  << (focus() ? focus()->objectName().toStdString() : "nowhere")
                                  << ", not back to Print";
        saveShot(QStringLiteral("print-preview-closed"), dark);
        report("open the print preview, scroll it, close it");
        key(Qt::Key_Escape);
        EXPECT_EQ(screen_->presentedViewController(), nullptr);
        EXPECT_EQ(focus(), screen_->mapButton(TaskButton::points));
    }
}

// The point list at the smallest window, opened by keys: the filter has them. Light and dark.
TEST_F(KeyboardTaskList, ThePointListAtTheSmallestWindow) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_NO_FATAL_FAILURE(startAgainIn(dark));
        addMany(2);
        open(false, QSize(576, 432));
        const auto list = openList();
        ASSERT_NE(list, nullptr);
        QWidget* filter = filterField(*list);
        ASSERT_EQ(focus(), filter);
        const QRect inWindow(filter->mapTo(shown_.window.get(), QPoint(0, 0)), filter->size());
        EXPECT_TRUE(shown_.window->rect().contains(inWindow)) << "the filter lies outside the window";
        saveShot(QStringLiteral("point-list-576x432"), dark);
        key(Qt::Key_Escape);
    }
}

}  // namespace

namespace {

using tervolo::pointscreens::PointDetailsViewController;
using TaskTag = std::shared_ptr<tervolo::points::QuovaPointTag>;

// The details of a point, opened and worked by keys in the program's window: N chooses the point
// (the only one in view), Return opens its details. A stored tag "Work" on the point (a chip) and
// one more, "Beach", that the tag table offers.
class KeyboardTaskDetails : public KeyboardTask {
  protected:
    TaskTag addTag(const std::string& title, const std::string& color) {
        auto tag = tervolo::points::QuovaPointTag::make(title);
        tag->setColorString(color);
        EXPECT_FALSE(tervolo::points::QuovaPointTagStore::shared().addTag(tag));
        return tag;
    }
    TaskPoint addTaggedPoint() {
        work_ = addTag("Work", "5856D6FF");
        addTag("Beach", "FF9500FF");
        auto point = addPoint("Kiosk", 60.17, 24.94);
        point->setTags(std::vector<std::string>{work_->uuid()});
        point->save(QuovaMapPointStore::shared());
        return point;
    }
    std::shared_ptr<PointDetailsViewController> openDetails() {
        screen_->mainMapView()->setRegion(
            platform::MKCoordinateRegionMakeWithDistance({60.17, 24.94}, 4000, 4000), false);
        settle();
        key(Qt::Key_N);
        key(Qt::Key_Return);
        return presentedTop<PointDetailsViewController>();
    }
    // The point as its file holds it now.
    static TaskPoint stored(const TaskPoint& point) {
        return QuovaMapPoint::initWithFilePath(QuovaMapPoint::documentDirectory() +
                                               point->uuid().value_or("") + QuovaMapPoint::kFileExtension);
    }
    static TaskTag storedTag(const TaskTag& tag) {
        return tervolo::points::QuovaPointTag::initWithFilePath(
            tervolo::points::QuovaPointTag::documentDirectory() + tag->uuid() +
            tervolo::points::QuovaPointTag::kFileExtension);
    }
    std::shared_ptr<platform::ColorPickerViewController> picker(
        const PointDetailsViewController& details) const {
        const auto popup = details.colorPickerPopupController();
        return popup ? std::dynamic_pointer_cast<platform::ColorPickerViewController>(
                           popup->topViewController())
                     : nullptr;
    }
    // A tagged point's details in a window of `size` and its tag's colour picker, opened from the chip
    // by keys; `picker` is null where a step failed (the test has failed then).
    struct OpenedPicker {
        std::shared_ptr<PointDetailsViewController> details;
        std::shared_ptr<platform::ColorPickerViewController> picker;
    };
    OpenedPicker openPickerByKeys(QSize size) {
        addTaggedPoint();
        shown_.open(size, true);
        if (::testing::Test::HasFatalFailure()) return {};
        settle();
        OpenedPicker opened{openDetails(), nullptr};
        if (opened.details == nullptr) {
            ADD_FAILURE() << "the point's details did not open";
            return opened;
        }
        if (!tabTo(opened.details->tagFlowView()->allTags().at(0))) {
            ADD_FAILURE() << "Tab did not reach the tag's chip";
            return opened;
        }
        key(Qt::Key_Return);
        opened.picker = picker(*opened.details);
        EXPECT_NE(opened.picker, nullptr) << "Return on the chip opened no picker";
        return opened;
    }
    // Tab from the sheet's first focus to the title, everything selected, and a new title typed.
    void typeNewTitle(const PointDetailsViewController& details, const std::string& title) {
        key(Qt::Key_Tab);
        ASSERT_EQ(focus(), details.titleView());
        key(Qt::Key_A, Qt::ControlModifier);
        type(title);
        ASSERT_EQ(details.titleView()->toPlainText().toStdString(), title);
    }
    // The chip as the keys and the eye see it: with the keys, and without.
    static QImage look(QWidget* widget) { return widget->grab().toImage(); }

    TaskTag work_;
};

// The unsaved title outlives Escape in the tag name field, which ends only the tag entry (the keys go
// back to "+"), and Save writes it to the file.
TEST_F(KeyboardTaskDetails, ATitleEditOutlivesEscapeInTheTagFieldAndIsSaved) {
    const auto point = addTaggedPoint();
    open();
    keys_.clear();
    const auto details = openDetails();
    ASSERT_NE(details, nullptr);
    typeNewTitle(*details, "Market Hall");
    ASSERT_TRUE(tabTo(details->addTagButton()));
    key(Qt::Key_Return);
    ASSERT_EQ(focus(), details->editTagTextField());
    type("Pic");
    key(Qt::Key_Escape);
    ASSERT_EQ(presentedTop<PointDetailsViewController>(), details)
        << "Escape in the tag field closed the sheet";
    EXPECT_TRUE(details->editTagStackView()->isHidden()) << "the tag entry did not end";
    EXPECT_EQ(focus(), details->addTagButton());
    EXPECT_EQ(details->titleView()->toPlainText(), QStringLiteral("Market Hall"));
    EXPECT_EQ(details->tagFlowView()->allTagTitles(), (std::vector<QString>{"Work"})) << "Escape added a tag";
    EXPECT_EQ(report("edit the title, start a tag, Escape from the tag field"),
              "N, Return, Tab, Ctrl+A, \"Market Hall\", Tab ×6, Return, \"Pic\", Esc");

    // Save: the sheet's default button, pressed by Return from the title.
    for (int i = 0; i < 6; ++i) key(Qt::Key_Backtab);
    ASSERT_EQ(focus(), details->titleView());
    key(Qt::Key_Return);
    EXPECT_EQ(report("back to the title and save"), "Shift+Tab ×6, Return");
    EXPECT_EQ(screen_->presentedViewController(), nullptr);
    const auto written = stored(point);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->title(), std::optional<std::string>("Market Hall"));
}

// A tag name typed in the tag entry is never dropped. Return with the keys on the sheet's small map
// or on its scroll area (its first stop, before the title) presses the default button, Save: the
// name becomes a tag first, as Return in the tag field makes it one, and the point's file holds it.
// Escape there cancels the sheet, as it does anywhere on it outside the tag editor: nothing is
// written, no tag made. Save dropped the name and wrote the point without it.
TEST_F(KeyboardTaskDetails, SaveByReturnAwayFromTheTagFieldKeepsTheTypedName) {
    struct Case {
        const char* name;
        bool toScrollArea;  // Shift+Tab back to the scroll area, else Tab on to the small map
        Qt::Key press;
    };
    const Case cases[] = {
        {"Return on the small map", false, Qt::Key_Return},
        {"Return on the scroll area", true, Qt::Key_Return},
        {"Escape on the small map", false, Qt::Key_Escape},
        {"Escape on the scroll area", true, Qt::Key_Escape},
    };
    for (const Case& round : cases) {
        SCOPED_TRACE(round.name);
        ASSERT_NO_FATAL_FAILURE(startAgainIn(false));
        const auto point = addTaggedPoint();
        open();
        const auto details = openDetails();
        ASSERT_NE(details, nullptr);
        ASSERT_TRUE(tabTo(details->addTagButton()));
        key(Qt::Key_Return);
        ASSERT_EQ(focus(), details->editTagTextField());
        type("Picnic");
        QWidget* target = round.toScrollArea ? static_cast<QWidget*>(details->scrollArea())
                                             : static_cast<QWidget*>(details->map());
        if (round.toScrollArea) {
            for (int i = 0; i < 20 && focus() != target; ++i) key(Qt::Key_Backtab);
        } else {
            ASSERT_TRUE(tabTo(target));
        }
        ASSERT_EQ(focus(), target);
        ASSERT_FALSE(details->editTagStackView()->isHidden()) << "the tag entry closed on the way";
        ASSERT_EQ(details->editTagTextField()->text(), QStringLiteral("Picnic"));
        key(round.press);
        const std::string keys = report(std::string("type a tag name, ") + round.name);
        EXPECT_EQ(screen_->presentedViewController(), nullptr) << "the sheet stayed";
        const auto written = stored(point);
        ASSERT_NE(written, nullptr);
        const auto picnic = tervolo::points::QuovaPointTagStore::shared().tagWithTitle("Picnic");
        if (round.press == Qt::Key_Return) {
            ASSERT_NE(picnic, nullptr) << "the typed name made no tag: " << keys;
            EXPECT_NE(storedTag(picnic), nullptr) << "the new tag has no file";
            EXPECT_EQ(written->tags(), (std::optional<std::vector<std::string>>(
                                           std::vector<std::string>{work_->uuid(), picnic->uuid()})))
                << "the file lacks the typed tag";
        } else {
            EXPECT_EQ(picnic, nullptr) << "Escape made a tag";
            EXPECT_EQ(written->tags(),
                      (std::optional<std::vector<std::string>>(std::vector<std::string>{work_->uuid()})))
                << "Escape wrote the point";
        }
    }
}

// Escape in the tag field with a name typed ends the tag entry only, the name dropped and the sheet
// open; Save then writes the point without it.
TEST_F(KeyboardTaskDetails, EscapeInTheTagFieldEndsTheEntryOnly) {
    const auto point = addTaggedPoint();
    open();
    const auto details = openDetails();
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(tabTo(details->addTagButton()));
    key(Qt::Key_Return);
    type("Picnic");
    key(Qt::Key_Escape);
    ASSERT_EQ(presentedTop<PointDetailsViewController>(), details)
        << "Escape in the tag field closed the sheet";
    EXPECT_TRUE(details->editTagStackView()->isHidden());
    EXPECT_EQ(focus(), details->addTagButton());
    ASSERT_TRUE(tabTo(details->map()));
    key(Qt::Key_Return);
    report("type a tag name, Escape in the field, Return on the small map");
    EXPECT_EQ(screen_->presentedViewController(), nullptr);
    EXPECT_EQ(tervolo::points::QuovaPointTagStore::shared().tagWithTitle("Picnic"), nullptr);
    const auto written = stored(point);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->tags(),
              (std::optional<std::vector<std::string>>(std::vector<std::string>{work_->uuid()})));
}

// A chip is a Tab stop with a ring; Return or Space opens its colour picker with the keys in it and
// the window still active; the arrows choose a colour, Return applies it (the tag's file holds it,
// the chip shows it) and Escape closes the picker without a change; the keys go back to the chip.
TEST_F(KeyboardTaskDetails, ATagsColourChangedAndSavedByKeys) {
    addTaggedPoint();
    open();
    keys_.clear();
    const auto details = openDetails();
    ASSERT_NE(details, nullptr);
    tervolo::widgets::taglist::TagView* chip = details->tagFlowView()->allTags().at(0);
    ASSERT_TRUE(tabTo(chip)) << "the chip is no Tab stop";
    const QImage focused = look(chip);
    key(Qt::Key_Tab);
    EXPECT_EQ(focus(), chip->removeButton()) << "the chip's remove button is not the stop after it";
    EXPECT_NE(look(chip), focused) << "the chip shows no focus";
    key(Qt::Key_Backtab);
    ASSERT_EQ(focus(), chip);
    const QColor before = chip->tagBackgroundColor();

    struct Round {
        const char* name;
        Qt::Key open;
        Qt::Key end;
        bool applied;
    };
    const Round rounds[] = {
        {"Escape closes without a change", Qt::Key_Space, Qt::Key_Escape, false},
        {"Return applies", Qt::Key_Return, Qt::Key_Return, true},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.name);
        key(round.open);
        const auto shown = picker(*details);
        ASSERT_NE(shown, nullptr) << "the key opened no colour picker";
        EXPECT_EQ(QApplication::activeWindow(), shown_.window.get()) << "the window lost its activation";
        ASSERT_NE(focus(), nullptr) << "the keys went nowhere";
        EXPECT_TRUE(shown->view()->isAncestorOf(focus())) << "the keys are not in the picker";
        EXPECT_EQ(shown->colorDialog()->currentColor(), QColor(0x58, 0x56, 0xD6)) << "not the tag's colour";
        // From the grid's first cell, one to the right and one down: each arrow chooses where it
        // moves, the basic colours standing in columns of six.
        key(Qt::Key_Right);
        EXPECT_EQ(shown->colorDialog()->currentColor(), QColorDialog::standardColor(6));
        key(Qt::Key_Down);
        const QColor chosen = shown->colorDialog()->currentColor();
        EXPECT_EQ(chosen, QColorDialog::standardColor(7));
        key(round.end);
        EXPECT_EQ(details->colorPickerPopupController(), nullptr) << "the picker stayed";
        ASSERT_EQ(presentedTop<PointDetailsViewController>(), details) << "the key closed the sheet too";
        EXPECT_EQ(focus(), chip) << "the keys did not go back to the chip";
        const auto file = storedTag(work_);
        ASSERT_NE(file, nullptr);
        if (round.applied) {
            EXPECT_EQ(chip->tagBackgroundColor(), chosen);
            EXPECT_EQ(QColor(QString::fromStdString("#" + file->colorString().value_or("")).left(7)),
                      QColor(chosen.rgb()))
                << file->colorString().value_or("(none)");
        } else {
            EXPECT_EQ(chip->tagBackgroundColor(), before);
            EXPECT_EQ(file->colorString(), std::optional<std::string>("5856D6FF"));
        }
        report(std::string("recolour a tag: ") + round.name);
    }
}

// The same at the smallest window, light and dark: the picker opened by keys keeps the window active
// with the keys in its grid, shows whole, and Escape gives the keys back to the chip.
TEST_F(KeyboardTaskDetails, TheColourPickerByKeysAtTheSmallestWindow) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_NO_FATAL_FAILURE(startAgainIn(dark));
        addTaggedPoint();
        ASSERT_NO_FATAL_FAILURE(shown_.open(tervolo::app::kMinimumWindowSize, true));
        settle();
        const auto details = openDetails();
        ASSERT_NE(details, nullptr);
        tervolo::widgets::taglist::TagView* chip = details->tagFlowView()->allTags().at(0);
        ASSERT_TRUE(tabTo(chip));
        saveShot(QStringLiteral("details-chip-focused-smallest"), dark);
        key(Qt::Key_Return);
        const auto shown = picker(*details);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(QApplication::activeWindow(), shown_.window.get()) << "the window lost its activation";
        ASSERT_NE(focus(), nullptr);
        EXPECT_TRUE(shown->view()->isAncestorOf(focus()));
        const QRect card(shown->view()->mapTo(shown_.window.get(), QPoint(0, 0)), shown->view()->size());
        EXPECT_TRUE(shown_.window->rect().contains(card)) << "the picker runs out of the window";
        key(Qt::Key_Right);
        saveShot(QStringLiteral("details-colour-picker-smallest"), dark);
        key(Qt::Key_Escape);
        EXPECT_EQ(details->colorPickerPopupController(), nullptr);
        EXPECT_EQ(focus(), chip);
        report(std::string("open a chip's colour picker at the smallest window, ") +
               (dark ? "dark" : "light"));
    }
}

// Every text input a person types in, reached by keys at the smallest window, shows the one ring
// round its frame while it has the keys, light and dark, at pixel ratios 1 and 2: the toolbar's
// search field, the map's, the list's filter, the details' title and subtitle, the tag name field
// and the custom radius entry (an alert's field). The ring goes round the field's frame, never over
// its text or placeholder, at least two points wide all round, and stands out 3:1 from the field
// and from what is around it. The style's own mark was the frame in a shade of the selection colour,
// a pixel wide, which the dark theme all but hid.
TEST_F(KeyboardTaskDetails, EveryTextFieldShowsTheRingRoundItsFrame) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_NO_FATAL_FAILURE(startAgainIn(dark));
        addTaggedPoint();
        ASSERT_NO_FATAL_FAILURE(shown_.open(tervolo::app::kMinimumWindowSize, true));
        settle();
        QWidget* window = shown_.window.get();
        const auto check = [&](const char* name, QWidget* field) {
            SCOPED_TRACE(name);
            ASSERT_NE(field, nullptr);
            ASSERT_EQ(focus(), field) << "the keys are not in the field";
            for (const double ratio : {1.0, 2.0}) {
                SCOPED_TRACE(ratio);
                // The caret to the end: the probe gives the focus back as Tab does, which selects all
                // of a field's text.
                QTest::keyClick(window->windowHandle(), Qt::Key_End);
                settle();
                const auto probe = tervolo::testsupport::probeFocusRing(*window, *field, ratio);
                tervolo::testsupport::saveScreenshot(
                    probe.focused, TERVOLO_KEYBOARD_SCREENSHOT_DIR,
                    QStringLiteral("field-ring-%1-%2%3")
                        .arg(QString::fromLatin1(name).replace(' ', '-'), dark ? "dark" : "light",
                             ratio > 1 ? "@2x" : ""));
                const QRect frame(field->mapTo(window, QPoint(0, 0)) * ratio, field->size() * ratio);
                EXPECT_GT(probe.textPixels, 0) << probe.describe();
                EXPECT_EQ(probe.textUnderRing, 0) << probe.describe();
                EXPECT_TRUE(probe.ringSurroundsText) << probe.describe();
                EXPECT_TRUE(probe.ringBox.contains(frame))
                    << "not round the field's frame " << frame.x() << "," << frame.y() << " " << frame.width()
                    << "x" << frame.height() << ": " << probe.describe();
                EXPECT_GE(probe.ringPixels, 2 * ratio * 2 * (frame.width() + frame.height()))
                    << "thinner than two points: " << probe.describe();
                EXPECT_GE(probe.contrastInside, 3.0) << probe.describe();
                EXPECT_GE(probe.contrastOutside, 3.0) << probe.describe();
            }
        };

        ASSERT_TRUE(tabTo(window->findChild<QLineEdit*>(QStringLiteral("QuovaNSSearchField"))));
        check("toolbar search", focus());
        ASSERT_TRUE(tabTo(screen_->searchButton()));
        key(Qt::Key_Return);
        check("map search", screen_->searchBar());
        key(Qt::Key_Escape);

        ASSERT_TRUE(tabTo(screen_->mapButton(TaskButton::points)));
        key(Qt::Key_Return);
        const auto list = presentedTop<tervolo::pointscreens::PointTableViewController>();
        ASSERT_NE(list, nullptr);
        check("list filter", list->navigationItem().searchController()->searchBar());
        key(Qt::Key_Escape);
        ASSERT_EQ(screen_->presentedViewController(), nullptr);

        ASSERT_TRUE(tabTo(screen_->mapView()));
        const auto details = openDetails();
        ASSERT_NE(details, nullptr);
        key(Qt::Key_Tab);
        check("details title", details->titleView());
        key(Qt::Key_Tab);
        check("details subtitle", details->subtitleView());
        ASSERT_TRUE(tabTo(details->addTagButton()));
        key(Qt::Key_Return);
        check("tag name", details->editTagTextField());
        key(Qt::Key_Escape);
        ASSERT_TRUE(tabTo(details->radiusButton()->view()));
        key(Qt::Key_Return);
        QWidget* custom = nullptr;
        for (auto* button : screen_->topMostViewController()->view()->findChildren<QAbstractButton*>()) {
            if (button->text() == QStringLiteral("Custom ...")) custom = button;
        }
        ASSERT_TRUE(tabTo(custom));
        key(Qt::Key_Return);
        type("12");
        check("custom radius", qobject_cast<QLineEdit*>(focus()));
        for (int i = 0; i < 4 && screen_->presentedViewController() != nullptr; ++i) key(Qt::Key_Escape);
    }
}

// The colour grid's current cell, where the arrows have moved, shows a mark round it that a person
// finds at a glance, light and dark, at pixel ratios 1 and 2: at least two points wide all round
// the cell's swatch, within the cell, standing out 3:1 from the picker's background. The style's
// own mark was a line of a pixel in a shade of the selection colour, lost on the dark theme.
TEST_F(KeyboardTaskDetails, TheColourGridShowsWhereTheArrowsAre) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_NO_FATAL_FAILURE(startAgainIn(dark));
        const OpenedPicker opened = openPickerByKeys(tervolo::app::kMinimumWindowSize);
        const auto& details = opened.details;
        const auto& shown = opened.picker;
        ASSERT_NE(shown, nullptr);
        key(Qt::Key_Right);
        key(Qt::Key_Down);
        const QColor current = QColorDialog::standardColor(7);
        ASSERT_EQ(shown->colorDialog()->currentColor(), current);
        QWidget* grid = shown->basicColorGrid();
        ASSERT_NE(grid, nullptr);
        ASSERT_EQ(focus(), grid);
        QWidget* window = shown_.window.get();
        const QColor background = grid->palette().color(QPalette::Window);
        for (const double ratio : {1.0, 2.0}) {
            SCOPED_TRACE(ratio);
            const auto probe = tervolo::testsupport::probeFocusRing(
                *window, *grid, ratio, [] {}, [] {});
            tervolo::testsupport::saveScreenshot(probe.focused, TERVOLO_KEYBOARD_SCREENSHOT_DIR,
                                                 QStringLiteral("colour-grid-current-%1%2")
                                                     .arg(dark ? "dark" : "light", ratio > 1 ? "@2x" : ""));
            ASSERT_TRUE(picker(*details) != nullptr && focus() == grid) << "the probe closed the picker";
            // The current cell's swatch: the pixels of its colour in the grid.
            const QRect gridArea(grid->mapTo(window, QPoint(0, 0)) * ratio, grid->size() * ratio);
            QRect swatch;
            for (int y = gridArea.top(); y <= gridArea.bottom(); ++y)
                for (int x = gridArea.left(); x <= gridArea.right(); ++x)
                    if (probe.focused.pixel(x, y) == current.rgb()) swatch |= QRect(x, y, 1, 1);
            ASSERT_FALSE(swatch.isEmpty());
            const int cellMargin = static_cast<int>(std::ceil(8 * ratio));
            EXPECT_TRUE(
                probe.ringBox.contains(swatch) &&
                swatch.adjusted(-cellMargin, -cellMargin, cellMargin, cellMargin).contains(probe.ringBox))
                << "the mark is not round the current cell: swatch " << swatch.x() << "," << swatch.y() << " "
                << swatch.width() << "x" << swatch.height() << "; " << probe.describe();
            EXPECT_GE(probe.ringPixels, 2 * ratio * 2 * (swatch.width() + swatch.height()))
                << "thinner than two points: " << probe.describe();
            EXPECT_GE(platform::contrastRatio(probe.band, background), 3.0) << probe.describe();
        }
        key(Qt::Key_Escape);
        for (int i = 0; i < 3 && screen_->presentedViewController() != nullptr; ++i) key(Qt::Key_Escape);
    }
}

// Every stop of the colour picker opened by keys shows its ring, at 1280×800 light and at the smallest
// window dark, round by Tab and round by Shift+Tab from the basic colours: the bar's buttons, both
// grids, the buttons and every field of the dialog. Its scroll area was a stop of its own between
// Save and the basic colours that showed no ring anywhere, where the arrows scrolled the fields unseen.
TEST_F(KeyboardTaskDetails, EveryStopOfTheColourPickerShowsItsRing) {
    for (const Look& setup : kLooks) {
        SCOPED_TRACE(setup.name);
        ASSERT_NO_FATAL_FAILURE(startAgainIn(setup.dark));
        const OpenedPicker opened = openPickerByKeys(setup.size);
        const auto& details = opened.details;
        const auto& shown = opened.picker;
        ASSERT_NE(shown, nullptr);
        QWidget* grid = shown->basicColorGrid();
        ASSERT_NE(grid, nullptr);
        ASSERT_EQ(focus(), grid);
        QWidget* window = shown_.window.get();
        for (const Qt::Key which : {Qt::Key_Tab, Qt::Key_Backtab}) {
            const std::string round = which == Qt::Key_Tab ? "Tab" : "Shift+Tab";
            SCOPED_TRACE(round);
            std::vector<QWidget*> stops;
            std::vector<std::string> unringed;
            for (int i = 0; i < 30 && (stops.empty() || focus() != grid); ++i) {
                key(which);
                QWidget* now = focus();
                ASSERT_NE(now, nullptr) << "the keys went nowhere after " << stopNames(stops);
                stops.push_back(now);
                if (i == 0) {
                    saveShot(QStringLiteral("colour-picker-%1-%2")
                                 .arg(which == Qt::Key_Tab ? "tab" : "shifttab")
                                 .arg(setup.size.width()),
                             setup.dark);
                }
                const auto probe = tervolo::testsupport::probeFocusRing(*window, *now, 1.0);
                ASSERT_EQ(picker(*details), shown) << "the probe closed the picker";
                ASSERT_EQ(focus(), now);
                if (probe.ringPixels == 0)
                    unringed.push_back(stopNames({now}) + "(" + probe.describe() + ")");
            }
            EXPECT_EQ(focus(), grid) << round << " did not come round: " << stopNames(stops);
            EXPECT_TRUE(unringed.empty()) << "stops that show no ring: " << ::testing::PrintToString(unringed)
                                          << "\nthe round: " << stopNames(stops);
            report("the colour picker's stops by " + round + ", " + setup.name);
        }
        key(Qt::Key_Escape);
        EXPECT_EQ(details->colorPickerPopupController(), nullptr);
        for (int i = 0; i < 3 && screen_->presentedViewController() != nullptr; ++i) key(Qt::Key_Escape);
    }
}

// At the smallest window the picker's fields scroll: Tab and Shift+Tab round them bring each control
// that takes the keys into sight whole, its ring with it, wherever the keys came from. Shift+Tab from
// the bar's Save left the last field below the visible part.
TEST_F(KeyboardTaskDetails, TheColourPickerScrollsToTheKeysAtTheSmallestWindow) {
    QApplication::setPalette(tervolo::testsupport::darkDesktopPalette());
    const OpenedPicker opened = openPickerByKeys(tervolo::app::kMinimumWindowSize);
    const auto& details = opened.details;
    const auto& shown = opened.picker;
    ASSERT_NE(shown, nullptr);
    QWidget* grid = shown->basicColorGrid();
    ASSERT_EQ(focus(), grid);
    auto* area = shown->view()->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    ASSERT_GT(area->verticalScrollBar()->maximum(), 0) << "the fields do not scroll at this size";
    const auto scrolled = [area] {
        return QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
    };
    for (const Qt::Key which : {Qt::Key_Tab, Qt::Key_Backtab}) {
        const std::string round = which == Qt::Key_Tab ? "Tab" : "Shift+Tab";
        SCOPED_TRACE(round);
        std::vector<QWidget*> stops;
        bool moved = false;
        for (int i = 0; i < 30 && (stops.empty() || focus() != grid); ++i) {
            const QPoint before = scrolled();
            key(which);
            moved = moved || scrolled() != before;
            QWidget* now = focus();
            ASSERT_NE(now, nullptr);
            stops.push_back(now);
            if (!area->widget()->isAncestorOf(now)) continue;
            SCOPED_TRACE(stopNames({now}));
            // With its ring, which reaches a little past the control.
            const int ring = platform::FocusRing::kAroundField;
            const QRect at = QRect(now->mapTo(area->viewport(), QPoint(0, 0)), now->size())
                                 .adjusted(-ring, -ring, ring, ring);
            const QRect sight = area->viewport()->rect();
            EXPECT_GE(at.top(), sight.top()) << "its top is above the visible part";
            EXPECT_GE(at.left(), sight.left()) << "its left is beside the visible part";
            if (at.height() <= sight.height()) {
                EXPECT_LE(at.bottom(), sight.bottom()) << "its foot is below the visible part";
            }
            if (at.width() <= sight.width()) {
                EXPECT_LE(at.right(), sight.right()) << "its right is beyond the visible part";
            }
            // Its caption with it (the basic colours' heading, a field's name), where both fit.
            for (const QLabel* caption : area->widget()->findChildren<QLabel*>()) {
                if (caption->buddy() != now || !caption->isVisible()) continue;
                const QRect named = QRect(caption->mapTo(area->viewport(), QPoint(0, 0)), caption->size());
                if ((named | at).height() <= sight.height() && (named | at).width() <= sight.width()) {
                    EXPECT_TRUE(sight.contains(named))
                        << "its caption \"" << caption->text().toStdString() << "\" is out of sight";
                }
            }
            if (::testing::Test::HasFailure()) {
                saveShot(QStringLiteral("colour-picker-out-of-sight-%1").arg(i), true);
                FAIL() << "after " << round << " ×" << i + 1;
            }
        }
        EXPECT_EQ(focus(), grid) << round << " did not come round: " << stopNames(stops);
        EXPECT_TRUE(moved) << "the round never scrolled: every control was in sight";
        report("the colour picker's fields followed by " + round + " at the smallest window");
    }
    key(Qt::Key_Escape);
    EXPECT_EQ(details->colorPickerPopupController(), nullptr);
}

// Escape in a layer inside the sheet closes that layer alone: the sheet stays with its unsaved title,
// and the keys go back to the control that opened the layer.
TEST_F(KeyboardTaskDetails, EscapeClosesOnlyItsOwnLayer) {
    addTaggedPoint();
    struct Layer {
        const char* name;
        std::function<void(PointDetailsViewController&)> open;
        std::function<bool(PointDetailsViewController&)> shown;
        std::function<QWidget*(PointDetailsViewController&)> focusAfter;
        const char* focusName;
    };
    const auto topIsAlert = [this](PointDetailsViewController&) {
        return std::dynamic_pointer_cast<platform::AlertController>(screen_->topMostViewController()) !=
               nullptr;
    };
    const auto plus = [](PointDetailsViewController& d) -> QWidget* { return d.addTagButton(); };
    const auto radius = [](PointDetailsViewController& d) -> QWidget* { return d.radiusButton()->view(); };
    const auto openTagField = [this](PointDetailsViewController& d) {
        ASSERT_TRUE(tabTo(d.addTagButton()));
        key(Qt::Key_Return);
        type("Be");
    };
    const auto editorShown = [](PointDetailsViewController& d) { return !d.editTagStackView()->isHidden(); };
    const auto openRadiusSheet = [this](PointDetailsViewController& d) {
        ASSERT_TRUE(tabTo(d.radiusButton()->view()));
        key(Qt::Key_Return);
    };
    const Layer layers[] = {
        {"tag name field", openTagField, editorShown, plus, "+"},
        {"tag table",
         [&](PointDetailsViewController& d) {
             openTagField(d);
             ASSERT_TRUE(tabTo(d.tagTableView()));
         },
         editorShown, plus, "+"},
        {"colour picker",
         [this](PointDetailsViewController& d) {
             ASSERT_TRUE(tabTo(d.tagFlowView()->allTags().at(0)));
             key(Qt::Key_Return);
         },
         [](PointDetailsViewController& d) { return d.colorPickerPopupController() != nullptr; },
         [](PointDetailsViewController& d) -> QWidget* { return d.tagFlowView()->allTags().at(0); },
         "the chip"},
        {"radius sheet", openRadiusSheet, topIsAlert, radius, "Radius"},
        {"custom radius entry",
         [&](PointDetailsViewController& d) {
             openRadiusSheet(d);
             QWidget* custom = nullptr;
             for (auto* button : screen_->topMostViewController()->view()->findChildren<QAbstractButton*>()) {
                 if (button->text() == QStringLiteral("Custom ...")) custom = button;
             }
             ASSERT_NE(custom, nullptr);
             ASSERT_TRUE(tabTo(custom));
             key(Qt::Key_Return);
             type("12");
         },
         topIsAlert, radius, "Radius"},
        {"delete tag question",
         [&](PointDetailsViewController& d) {
             openTagField(d);
             d.tagTableView()->layoutRows();
             platform::TableViewCell* row = d.tagTableView()->cellForRow({0, 0});
             ASSERT_NE(row, nullptr);
             ASSERT_TRUE(tabTo(row->findChild<QPushButton*>("tagRowDeleteButton")));
             key(Qt::Key_Return);
         },
         topIsAlert,
         [](PointDetailsViewController& d) -> QWidget* {
             return d.tagTableView()->cellForRow({0, 0})->findChild<QPushButton*>("tagRowDeleteButton");
         },
         "the row's trash button"},
    };
    open();
    for (const Layer& layer : layers) {
        SCOPED_TRACE(layer.name);
        keys_.clear();
        const auto details = openDetails();
        ASSERT_NE(details, nullptr);
        ASSERT_NO_FATAL_FAILURE(typeNewTitle(*details, "Market Hall"));
        ASSERT_NO_FATAL_FAILURE(layer.open(*details));
        ASSERT_TRUE(layer.shown(*details)) << "the layer did not open";
        saveShot(QStringLiteral("details-layer-%1").arg(QString::fromLatin1(layer.name).replace(' ', '-')),
                 false);
        key(Qt::Key_Escape);
        EXPECT_FALSE(layer.shown(*details)) << "Escape left the layer open";
        ASSERT_EQ(presentedTop<PointDetailsViewController>(), details) << "Escape closed the sheet as well";
        EXPECT_EQ(details->titleView()->toPlainText(), QStringLiteral("Market Hall"));
        EXPECT_EQ(focus(), layer.focusAfter(*details)) << "the keys are not on " << layer.focusName;
        report(std::string("Escape in the ") + layer.name + " (focus after: " + layer.focusName + ")");
        // Layer by layer out to the sheet itself, which Escape cancels.
        for (int i = 0; i < 3 && screen_->presentedViewController() != nullptr; ++i) key(Qt::Key_Escape);
        ASSERT_EQ(screen_->presentedViewController(), nullptr);
        settle();
    }
}

// Every nested layer of the details, the list, the map's search and My Location, walked by keys in
// dark at the smallest window and in light at 1280×800: each opens from its control by Return, and
// one Escape closes it alone, the keys back on that control; the next Escape closes the screen under
// it, the keys back on the map (the details, My Location) or on the list's button (the list). A line
// a step for the walk's table.
TEST_F(KeyboardTaskDetails, EveryNestedLayerClosesByOneEscapeBackToItsControl) {
    struct Layer {
        const char* name;
        std::function<QWidget*(PointDetailsViewController&)> opener;
    };
    const Layer layers[] = {
        {"share sheet", [](PointDetailsViewController& d) { return d.shareButtonItem()->view(); }},
        {"radius sheet", [](PointDetailsViewController& d) { return d.radiusButton()->view(); }},
        {"colour picker",
         [](PointDetailsViewController& d) -> QWidget* { return d.tagFlowView()->allTags().at(0); }},
        {"tag editor", [](PointDetailsViewController& d) -> QWidget* { return d.addTagButton(); }},
    };
    const auto nameOf = [](const QWidget* widget) {
        if (widget == nullptr) return std::string("nowhere");
        const QString name = widget->objectName();
        return name.isEmpty() ? std::string(widget->metaObject()->className()) : name.toStdString();
    };
    std::cout << "setup | layer | key | keys after | screenshot\n";
    for (const Look& setup : kLooks) {
        SCOPED_TRACE(setup.name);
        ASSERT_NO_FATAL_FAILURE(startAgainIn(setup.dark));
        addTaggedPoint();
        const auto gone = addPoint("Wreck", 60.0, 24.0);
        QuovaMapPointStore::shared().deletePoint(gone);
        tervolo::testsupport::ScriptedPositionSources sources;
        ASSERT_NO_FATAL_FAILURE(shown_.open(setup.size, true));
        settle();
        tervolo::location::QuovaLocationServices::shared().initLocationServices();
        tervolo::app::tests::allowAndDeliverPosition(sources, platform::CLLocation(60.185, 24.90),
                                                     [this] { settle(); });
        const auto step = [&](const std::string& layer, const char* pressed, const QString& shot) {
            saveShot(QStringLiteral("walk-%1-%2").arg(QString::fromLatin1(setup.name), shot), setup.dark);
            std::cout << setup.name << " | " << layer << " | " << pressed << " | " << nameOf(focus())
                      << " | task-walk-" << setup.name << "-" << shot.toStdString() << "-"
                      << (setup.dark ? "dark" : "light") << ".png\n";
        };
        const auto details = openDetails();
        ASSERT_NE(details, nullptr);
        for (const Layer& layer : layers) {
            SCOPED_TRACE(layer.name);
            QWidget* opener = layer.opener(*details);
            ASSERT_NE(opener, nullptr);
            ASSERT_TRUE(tabTo(opener));
            const QString shot = QString::fromLatin1(layer.name).replace(' ', '-');
            key(Qt::Key_Return);
            EXPECT_NE(focus(), opener) << "Return on its control did not open the " << layer.name;
            step(layer.name, "Return", shot + QStringLiteral("-open"));
            key(Qt::Key_Escape);
            ASSERT_EQ(presentedTop<PointDetailsViewController>(), details) << "Escape closed the details too";
            EXPECT_EQ(focus(), opener) << "the keys went to " << nameOf(focus());
            step(layer.name, "Escape", shot + QStringLiteral("-closed"));
        }
        key(Qt::Key_Escape);
        EXPECT_EQ(screen_->presentedViewController(), nullptr);
        EXPECT_EQ(focus(), screen_->mapView());
        EXPECT_TRUE(mapRingShown());
        step("point details", "Escape", QStringLiteral("details-closed"));

        // The list's undelete question over its deleted point, reached by End.
        QWidget* points = screen_->mapButton(TaskButton::points);
        ASSERT_TRUE(tabTo(points));
        key(Qt::Key_Return);
        const auto list = presentedTop<tervolo::pointscreens::PointTableViewController>();
        ASSERT_NE(list, nullptr);
        key(Qt::Key_Down);
        key(Qt::Key_End);
        platform::TableView* table = list->tableView();
        ASSERT_EQ(focus(), table);
        key(Qt::Key_Return);
        EXPECT_NE(std::dynamic_pointer_cast<platform::AlertController>(screen_->topMostViewController()),
                  nullptr)
            << "Return on the deleted point asked nothing";
        step("undelete question", "Return", QStringLiteral("undelete-open"));
        key(Qt::Key_Escape);
        EXPECT_EQ(presentedTop<tervolo::pointscreens::PointTableViewController>(), list);
        EXPECT_EQ(focus(), table) << "the keys went to " << nameOf(focus());
        step("undelete question", "Escape", QStringLiteral("undelete-closed"));
        key(Qt::Key_Escape);
        EXPECT_EQ(screen_->presentedViewController(), nullptr);
        EXPECT_EQ(focus(), points);
        step("point list", "Escape", QStringLiteral("list-closed"));

        // The map's search: results, a highlighted one, then Escape twice.
        key(Qt::Key_F, Qt::ControlModifier);
        QWidget* field = screen_->searchBar();
        ASSERT_EQ(focus(), field);
        type("Harbour");
        key(Qt::Key_Down);
        ASSERT_FALSE(screen_->searchTable()->isHidden()) << "no results for the search";
        step("search results", "Down", QStringLiteral("search-results"));
        key(Qt::Key_Escape);
        EXPECT_FALSE(screen_->searchTable()->isHidden()) << "the first Escape closed the results";
        EXPECT_EQ(focus(), field);
        step("search results", "Escape", QStringLiteral("search-highlight-dropped"));
        key(Qt::Key_Escape);
        EXPECT_TRUE(screen_->searchTable()->isHidden());
        EXPECT_EQ(focus(), screen_->mapView());
        step("search field", "Escape", QStringLiteral("search-ended"));

        // My Location, from the position chosen by N, and its callout's share sheet.
        screen_->mainMapView()->setRegion(
            platform::MKCoordinateRegionMakeWithDistance({60.185, 24.90}, 4000, 4000), false);
        settle();
        key(Qt::Key_N);
        ASSERT_TRUE(userLocationSelected());
        key(Qt::Key_Return);
        const auto settings = presentedTop<tervolo::location::UserLocationSettingsViewController>();
        ASSERT_NE(settings, nullptr);
        step("My Location", "Return", QStringLiteral("my-location-open"));
        QWidget* radius = settings->radiusBarButton()->view();
        ASSERT_TRUE(tabTo(radius));
        key(Qt::Key_Return);
        ASSERT_NE(settings->presentedViewController(), nullptr);
        step("My Location's radius sheet", "Return", QStringLiteral("my-location-radius-open"));
        key(Qt::Key_Escape);
        EXPECT_EQ(presentedTop<tervolo::location::UserLocationSettingsViewController>(), settings);
        EXPECT_EQ(focus(), radius) << "the keys went to " << nameOf(focus());
        step("My Location's radius sheet", "Escape", QStringLiteral("my-location-radius-closed"));
        key(Qt::Key_Escape);
        EXPECT_EQ(screen_->presentedViewController(), nullptr);
        EXPECT_EQ(focus(), screen_->mapView());
        step("My Location", "Escape", QStringLiteral("my-location-closed"));
        QWidget* share = shown_.calloutButton("userLocationShareButton");
        ASSERT_NE(share, nullptr);
        ASSERT_TRUE(tabTo(share));
        key(Qt::Key_Return);
        ASSERT_NE(screen_->presentedViewController(), nullptr);
        step("position's share sheet", "Return", QStringLiteral("position-share-open"));
        key(Qt::Key_Escape);
        EXPECT_EQ(screen_->presentedViewController(), nullptr);
        EXPECT_EQ(focus(), share) << "the keys went to " << nameOf(focus());
        step("position's share sheet", "Escape", QStringLiteral("position-share-closed"));
    }
}

// A point's details worked to the end by keys alone, in light at 1280×800 and in dark at the smallest
// window: the title and subtitle changed, the coordinate moved on a format, a tag typed and added, the
// old chip removed, the new chip recoloured, the radius chosen, the share sheet opened and closed, and
// Save. The point's file, the tag's and the stored format hold every change, and the details opened
// again show them. Then Tab round the whole sheet and Shift+Tab back: the same stops in reverse, the
// coordinate among them, none outside the sheet.
TEST_F(KeyboardTaskDetails, EveryChangeOfTheDetailsByKeysIsWrittenAndTheTabRoundIsWhole) {
    for (const Look& setup : kLooks) {
        SCOPED_TRACE(setup.name);
        ASSERT_NO_FATAL_FAILURE(startAgainIn(setup.dark));
        platform::UserDefaults::standard().remove("coordinateFormat");
        const auto point = addTaggedPoint();
        ASSERT_NO_FATAL_FAILURE(shown_.open(setup.size, true));
        settle();
        keys_.clear();
        auto details = openDetails();
        ASSERT_NE(details, nullptr);
        const std::string where = std::string(" (") + setup.name + ")";

        ASSERT_NO_FATAL_FAILURE(typeNewTitle(*details, "Market Hall"));
        key(Qt::Key_Tab);
        ASSERT_EQ(focus(), details->subtitleView());
        key(Qt::Key_A, Qt::ControlModifier);
        type("East gate");
        report("change the title and the subtitle" + where);

        key(Qt::Key_Tab);
        ASSERT_EQ(focus(), details->coordinateLabel()) << "the coordinate is not the stop after the subtitle";
        const QString degrees = details->coordinateLabel()->text();
        key(Qt::Key_Return);
        EXPECT_NE(details->coordinateLabel()->text(), degrees) << "Return kept the coordinate's format";
        const QString changedFormat = details->coordinateLabel()->text();
        saveShot(QStringLiteral("details-coordinate-format-changed-%1").arg(setup.name), setup.dark);
        report("change the coordinate's format" + where);

        ASSERT_TRUE(tabTo(details->addTagButton()));
        key(Qt::Key_Return);
        ASSERT_EQ(focus(), details->editTagTextField());
        type("Picnic");
        key(Qt::Key_Return);
        ASSERT_EQ(details->tagFlowView()->allTagTitles(), (std::vector<QString>{"Work", "Picnic"}));
        EXPECT_EQ(focus(), details->addTagButton());
        report("add a tag by typing it" + where);

        ASSERT_TRUE(tabTo(details->tagFlowView()->allTags().at(0)->removeButton()));
        key(Qt::Key_Return);
        ASSERT_EQ(details->tagFlowView()->allTagTitles(), (std::vector<QString>{"Picnic"}));
        tervolo::widgets::taglist::TagView* chip = details->tagFlowView()->allTags().at(0);
        EXPECT_EQ(focus(), chip->removeButton());
        report("remove a chip" + where);

        key(Qt::Key_Backtab);
        ASSERT_EQ(focus(), chip);
        key(Qt::Key_Return);
        const auto shown = picker(*details);
        ASSERT_NE(shown, nullptr);
        key(Qt::Key_Right);
        const QColor chosen = shown->colorDialog()->currentColor();
        key(Qt::Key_Return);
        EXPECT_EQ(details->colorPickerPopupController(), nullptr);
        EXPECT_EQ(focus(), chip);
        EXPECT_EQ(chip->tagBackgroundColor(), chosen);
        report("recolour the new chip" + where);

        QWidget* radius = details->radiusButton()->view();
        ASSERT_TRUE(tabTo(radius));
        key(Qt::Key_Return);
        QWidget* hundred = nullptr;
        for (auto* button : screen_->topMostViewController()->view()->findChildren<QAbstractButton*>()) {
            if (button->text() == QStringLiteral("100 m")) hundred = button;
        }
        ASSERT_NE(hundred, nullptr) << "no radius sheet";
        ASSERT_TRUE(tabTo(hundred));
        key(Qt::Key_Return);
        EXPECT_EQ(presentedTop<PointDetailsViewController>(), details);
        EXPECT_EQ(focus(), radius);
        report("choose the radius" + where);

        QWidget* share = details->shareButtonItem()->view();
        ASSERT_TRUE(tabTo(share));
        key(Qt::Key_Return);
        ASSERT_NE(details->presentedViewController(), nullptr) << "no share sheet";
        key(Qt::Key_Escape);
        EXPECT_EQ(details->presentedViewController(), nullptr);
        ASSERT_EQ(presentedTop<PointDetailsViewController>(), details);
        EXPECT_EQ(focus(), share);
        report("open share and close it" + where);

        ASSERT_TRUE(tabTo(details->navigationItem().rightBarButtonItem()->view()));
        key(Qt::Key_Return);
        EXPECT_EQ(screen_->presentedViewController(), nullptr) << "Save left the sheet open";
        EXPECT_EQ(focus(), screen_->mapView());
        report("Save" + where);

        const auto written = stored(point);
        ASSERT_NE(written, nullptr);
        EXPECT_EQ(written->title(), std::optional<std::string>("Market Hall"));
        EXPECT_EQ(written->subtitle(), std::optional<std::string>("East gate"));
        const auto picnic = tervolo::points::QuovaPointTagStore::shared().tagWithTitle("Picnic");
        ASSERT_NE(picnic, nullptr);
        EXPECT_EQ(written->tags(), std::optional<std::vector<std::string>>({picnic->uuid()}));
        EXPECT_EQ(written->alarmCircleDiameter(), std::optional<double>(100.0));
        const auto picnicFile = storedTag(picnic);
        ASSERT_NE(picnicFile, nullptr);
        EXPECT_EQ(QColor(QString::fromStdString("#" + picnicFile->colorString().value_or("")).left(7)),
                  QColor(chosen.rgb()));
        EXPECT_EQ(platform::UserDefaults::standard().integerValue("coordinateFormat"),
                  std::optional<int64_t>(3));

        key(Qt::Key_Return);
        details = presentedTop<PointDetailsViewController>();
        ASSERT_NE(details, nullptr) << "Return did not open the details again";
        report("open the details again" + where);
        EXPECT_EQ(details->titleView()->toPlainText(), QStringLiteral("Market Hall"));
        EXPECT_EQ(details->subtitleView()->toPlainText(), QStringLiteral("East gate"));
        EXPECT_EQ(details->coordinateLabel()->text(), changedFormat);
        EXPECT_EQ(details->tagFlowView()->allTagTitles(), (std::vector<QString>{"Picnic"}));
        EXPECT_EQ(details->point()->alarmCircleDiameter(), std::optional<double>(100.0));

        // Round the sheet both ways from its first focus.
        QWidget* first = focus();
        ASSERT_EQ(first, details->scrollArea());
        std::vector<QWidget*> forward;
        for (int i = 0; i < 30; ++i) {
            key(Qt::Key_Tab);
            ASSERT_TRUE(focusInsidePresented()) << "Tab took the keys out of the sheet after " << i << " keys";
            if (focus() == first) break;
            forward.push_back(focus());
        }
        ASSERT_EQ(focus(), first) << "Tab does not come round";
        std::vector<QWidget*> backward;
        for (int i = 0; i < 30; ++i) {
            key(Qt::Key_Backtab);
            ASSERT_TRUE(focusInsidePresented()) << "Shift+Tab took the keys out of the sheet";
            if (focus() == first) break;
            backward.push_back(focus());
        }
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(backward, forward) << "Shift+Tab does not go back through Tab's stops";
        const std::vector<QWidget*> expected = {details->titleView(),
                                                details->subtitleView(),
                                                details->coordinateLabel(),
                                                details->copyCoordinatesButton(),
                                                details->tagFlowView()->allTags().at(0),
                                                details->tagFlowView()->allTags().at(0)->removeButton(),
                                                details->addTagButton(),
                                                details->map(),
                                                details->radiusButton()->view(),
                                                details->directionsButton()->view(),
                                                details->shareButtonItem()->view(),
                                                details->trashButtonItem()->view(),
                                                details->navigationItem().rightBarButtonItem()->view()};
        EXPECT_EQ(forward, expected);
        report("Tab round the sheet and Shift+Tab back" + where);
        key(Qt::Key_Escape);
        EXPECT_EQ(screen_->presentedViewController(), nullptr);
    }
}

// The tag editor's stops by Tab as they read: the name field, its cancel button, the table,
// each row's trash button in row order, then the small map; Shift+Tab back the same way. The rows'
// buttons, made after the window was built, stood at the end of the window's chain: after the
// sheet's bottom bar, where the keys met them after Delete.
TEST_F(KeyboardTaskDetails, TheTagRowsButtonsFollowTheirTableInTheTabRound) {
    addTaggedPoint();
    addTag("Cinema", "34C759FF");
    open();
    keys_.clear();
    const auto details = openDetails();
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(tabTo(details->addTagButton()));
    key(Qt::Key_Return);
    QWidget* field = details->editTagTextField();
    ASSERT_EQ(focus(), field);
    platform::TableView* table = details->tagTableView();
    table->layoutRows();
    ASSERT_EQ(table->numberOfRows(0), 2);
    // With no name typed yet the save button is off, and no stop.
    ASSERT_FALSE(details->saveNewTagButton()->isEnabled());
    std::vector<QWidget*> expected = {details->cancelEditTagButton(), table};
    for (int row = 0; row < 2; ++row) {
        platform::TableViewCell* cell = table->cellForRow({0, row});
        ASSERT_NE(cell, nullptr);
        expected.push_back(cell->findChild<QPushButton*>("tagRowDeleteButton"));
    }
    expected.push_back(details->map());
    std::vector<QWidget*> forward;
    for (size_t i = 0; i < expected.size(); ++i) {
        key(Qt::Key_Tab);
        forward.push_back(focus());
    }
    EXPECT_EQ(forward, expected) << stopNames(forward) << "\nexpected " << stopNames(expected);
    std::vector<QWidget*> backward;
    for (size_t i = 0; i < expected.size(); ++i) {
        backward.insert(backward.begin(), focus());
        key(Qt::Key_Backtab);
    }
    EXPECT_EQ(backward, expected) << stopNames(backward);
    EXPECT_EQ(focus(), field);
    report("Tab through the tag editor and back");
}

// With a name typed in the tag entry, Tab goes through what the entry shows, each stop ringed: the
// name field, its save and cancel buttons, then the table of stored tags only while it lists a tag
// (a name no stored tag starts with leaves it empty, and it is no stop), its rows' buttons, and on
// to the small map. Return at a stop does what the stop shows: save adds the typed name, cancel
// ends the entry, a row of the table picked (Down to it, Return) adds its tag. The emptied table took a stop
// that showed nothing, and Return there did nothing with the typed name.
TEST_F(KeyboardTaskDetails, TheTagEntrysStopsAreWhatItShowsAndReturnDoesWhatEachShows) {
    enum class Press { save, cancel, tableRow };
    struct Case {
        const char* name;
        const char* typed;
        bool tableListsATag;  // "Beach", the one stored tag the point has no chip of
        Press press;
        std::vector<QString> chips;  // after Return
    };
    const Case cases[] = {
        {"a name no tag starts with, Return on save", "summer", false, Press::save, {"Work", "summer"}},
        {"a name no tag starts with, Return on cancel", "summer", false, Press::cancel, {"Work"}},
        {"a name a tag starts with, Return on save", "Be", true, Press::save, {"Work", "Be"}},
        {"a name a tag starts with, a row picked", "Be", true, Press::tableRow, {"Work", "Beach"}},
    };
    for (const Case& round : cases) {
        SCOPED_TRACE(round.name);
        ASSERT_NO_FATAL_FAILURE(startAgainIn(false));
        addTaggedPoint();
        open();
        const auto details = openDetails();
        ASSERT_NE(details, nullptr);
        ASSERT_TRUE(tabTo(details->addTagButton()));
        key(Qt::Key_Return);
        ASSERT_EQ(focus(), details->editTagTextField());
        type(round.typed);
        platform::TableView* table = details->tagTableView();
        table->layoutRows();
        ASSERT_EQ(table->numberOfRows(0), round.tableListsATag ? 1 : 0);

        std::vector<QWidget*> expected = {details->saveNewTagButton(), details->cancelEditTagButton()};
        if (round.tableListsATag) {
            expected.push_back(table);
            platform::TableViewCell* cell = table->cellForRow({0, 0});
            ASSERT_NE(cell, nullptr);
            expected.push_back(cell->findChild<QPushButton*>("tagRowDeleteButton"));
        }
        expected.push_back(details->map());
        // Each stop as the window shows it with the keys there, and once they have gone on: a ring
        // shows in the first and not in the second.
        QWidget* window = shown_.window.get();
        const auto around = [window](QWidget* stop) {
            const int ring = platform::FocusRing::kAroundField;
            return window
                ->grab(
                    QRect(stop->mapTo(window, QPoint(0, 0)), stop->size()).adjusted(-ring, -ring, ring, ring))
                .toImage();
        };
        std::vector<QWidget*> forward;
        std::vector<std::string> unringed;
        QWidget* previous = nullptr;
        QImage previousLook;
        // One Tab past the last expected stop, to see it without the keys too.
        for (size_t i = 0; i <= expected.size(); ++i) {
            key(Qt::Key_Tab);
            if (previous != nullptr &&
                (previous->width() == 0 || previous->height() == 0 || around(previous) == previousLook))
                unringed.push_back(stopNames({previous}));
            previous = focus();
            if (i < expected.size()) forward.push_back(previous);
            if (previous != nullptr) previousLook = around(previous);
        }
        EXPECT_EQ(forward, expected) << stopNames(forward) << "\nexpected " << stopNames(expected);
        EXPECT_TRUE(unringed.empty()) << "stops that show no ring: " << ::testing::PrintToString(unringed);
        EXPECT_EQ(details->editTagTextField()->text(), QString::fromLatin1(round.typed));

        QWidget* target = round.press == Press::save     ? details->saveNewTagButton()
                          : round.press == Press::cancel ? details->cancelEditTagButton()
                                                         : static_cast<QWidget*>(table);
        for (int i = 0; i < 12 && focus() != target; ++i) key(Qt::Key_Backtab);
        ASSERT_EQ(focus(), target);
        if (round.press == Press::tableRow) key(Qt::Key_Down);
        key(Qt::Key_Return);
        const std::string keys = report(std::string("the tag entry's stops: ") + round.name);
        EXPECT_EQ(details->tagFlowView()->allTagTitles(), round.chips) << keys;
        EXPECT_TRUE(details->editTagStackView()->isHidden()) << "the entry stayed open: " << keys;
        EXPECT_EQ(focus(), details->addTagButton()) << "the keys went elsewhere: " << stopNames({focus()});
    }
}

// At the smallest window, dark, with larger fonts and a title longer than its row: the sheet's first
// focus shows its ring, and every control the keys reach in the sheet is scrolled into sight whole
// (the title, which scrolls inside its row, from its top).
TEST_F(KeyboardTaskDetails, TheFocusedControlIsAlwaysInSightAtTheSmallestWindow) {
    QApplication::setPalette(tervolo::testsupport::darkDesktopPalette());
    const tervolo::testsupport::ScopedFontScale larger(2);
    addTaggedPoint()->setTitle(
        "Kiosk by the harbour market, with a name far longer than its row can ever show at once, line "
        "after line after line");
    ASSERT_NO_FATAL_FAILURE(shown_.open(tervolo::app::kMinimumWindowSize, true));
    settle();
    keys_.clear();
    const auto details = openDetails();
    ASSERT_NE(details, nullptr);
    QScrollArea* area = details->scrollArea();
    ASSERT_GT(area->verticalScrollBar()->maximum(), 0) << "the sheet does not scroll at this size";
    const auto* ring = area->findChild<QWidget*>("detailsScrollFocusRing");
    EXPECT_NE(ring, nullptr) << "the sheet's scroll area has no focus ring";
    const auto ringShown = [&] { return ring != nullptr && ring->isVisible(); };
    ASSERT_EQ(focus(), area) << "the sheet's first focus";
    EXPECT_TRUE(ringShown()) << "the sheet's first focus shows no ring";
    saveShot(QStringLiteral("details-first-focus-smallest"), true);

    // Round the whole chain: each stop inside the sheet shows whole, or from its top when taller.
    QWidget* done = details->navigationItem().rightBarButtonItem()->view();
    for (int i = 0; i < 20 && focus() != done; ++i) {
        key(Qt::Key_Tab);
        QWidget* now = focus();
        ASSERT_NE(now, nullptr);
        if (!area->widget()->isAncestorOf(now)) continue;
        SCOPED_TRACE(now->objectName().toStdString() + " " + now->metaObject()->className());
        const QRect shown(QPoint(0, 0), area->viewport()->size());
        const QRect at(now->mapTo(area->viewport(), QPoint(0, 0)), now->size());
        EXPECT_GE(at.top(), shown.top()) << "its top is above the sheet";
        if (at.height() <= shown.height()) {
            EXPECT_LE(at.bottom(), shown.bottom()) << "its foot is below the sheet";
        }
        if (now == details->titleView()) saveShot(QStringLiteral("details-title-focused-smallest"), true);
    }
    ASSERT_EQ(focus(), done);
    EXPECT_FALSE(ringShown());
    key(Qt::Key_Tab);
    EXPECT_EQ(focus(), area) << "the stop after Done";
    EXPECT_TRUE(ringShown()) << "the stop after Done shows no ring";
    report("Tab round the details at the smallest window");
}

// The custom radius by keys from a point's details, at 1280×800 light and the smallest window dark:
// Radius, "Custom ...", "abc" and keypad Enter bring the "Custom Radius Invalid" alert with the keys
// on Retry, its action of default style; Return there brings the entry back with the keys in its
// field, the point's radius untouched, and Escape still cancels both. The alert opened with the keys
// on Cancel: Return threw the entry away.
TEST_F(KeyboardTaskDetails, AnInvalidCustomRadiusIsRetriedByReturn) {
    for (const Look& setup : kLooks) {
        SCOPED_TRACE(setup.name);
        ASSERT_NO_FATAL_FAILURE(startAgainIn(setup.dark));
        addTaggedPoint();
        open(false, setup.size);
        const auto details = openDetails();
        ASSERT_NE(details, nullptr);
        const auto before = details->newRadius();
        const auto topAlert = [this] {
            return std::dynamic_pointer_cast<platform::AlertController>(screen_->topMostViewController());
        };
        QWidget* radius = details->radiusButton()->view();
        ASSERT_TRUE(tabTo(radius));
        key(Qt::Key_Return);
        QWidget* custom = nullptr;
        for (auto* button : screen_->topMostViewController()->view()->findChildren<QAbstractButton*>()) {
            if (button->text() == QStringLiteral("Custom ...")) custom = button;
        }
        ASSERT_NE(custom, nullptr) << "no radius sheet";
        ASSERT_TRUE(tabTo(custom));
        key(Qt::Key_Return);
        auto entry = topAlert();
        ASSERT_TRUE(entry && entry->title() == "Custom Radius") << "Custom ... opened no entry";
        ASSERT_EQ(focus(), entry->textFields().at(0));
        type("abc");
        key(Qt::Key_Enter, Qt::KeypadModifier);
        const auto invalid = topAlert();
        ASSERT_TRUE(invalid && invalid->title() == "Custom Radius Invalid") << "\"abc\" was not refused";
        auto* retry = qobject_cast<QPushButton*>(focus());
        ASSERT_NE(retry, nullptr) << "no button of the alert has the keys";
        EXPECT_EQ(retry->text().toStdString(), "Retry")
            << "the alert opened with the keys on " << retry->text().toStdString();
        saveShot(QStringLiteral("custom-radius-invalid-%1").arg(QString::fromLatin1(setup.name)), setup.dark);
        key(Qt::Key_Return);
        entry = topAlert();
        ASSERT_NE(entry, nullptr) << "Return ended the custom radius";
        EXPECT_EQ(entry->title(), "Custom Radius") << "Return did not bring the entry back";
        EXPECT_EQ(focus(), entry->textFields().at(0)) << "the keys are not in the entry's field";
        EXPECT_EQ(details->newRadius(), before);
        saveShot(QStringLiteral("custom-radius-retried-%1").arg(QString::fromLatin1(setup.name)), setup.dark);
        report(std::string("an invalid custom radius retried by Return, ") + setup.name);

        // Escape still cancels: the invalid alert, and the entry.
        type("-5");
        key(Qt::Key_Enter, Qt::KeypadModifier);
        ASSERT_TRUE(topAlert() && topAlert()->title() == "Custom Radius Invalid");
        key(Qt::Key_Escape);
        EXPECT_EQ(topAlert(), nullptr) << "Escape did not cancel the alert";
        EXPECT_EQ(presentedTop<PointDetailsViewController>(), details) << "Escape closed the details too";
        EXPECT_EQ(details->newRadius(), before);
        report(std::string("an invalid custom radius cancelled by Escape, ") + setup.name);
    }
}

// About at 1280×800 light and at the smallest window dark: it opens at its top, the keys on a control
// in sight with its ring (Credits where it shows there, else the bar's Done), and wherever a key
// moves them (Up from Done, Tab and Shift+Tab round the screen, Left and Right) the control that has
// them is scrolled into sight whole, its ring showing. About opened scrolled past its heading to
// Credits, and Up from Done moved the keys to Credits out of sight, no ring anywhere.
TEST_F(KeyboardTask, AboutOpensAtItsTopAndTheKeysAreAlwaysInSight) {
    for (const Look& setup : kLooks) {
        SCOPED_TRACE(setup.name);
        ASSERT_NO_FATAL_FAILURE(startAgainIn(setup.dark));
        open(false, setup.size);
        ASSERT_TRUE(tabTo(screen_->mapButton(TaskButton::info)));
        key(Qt::Key_Return);
        const auto about = presentedTop<tervolo::shell::InfoViewController>();
        ASSERT_NE(about, nullptr) << "Return on the info button opened no About";
        auto* area = qobject_cast<QScrollArea*>(about->view());
        ASSERT_NE(area, nullptr);
        QWidget* credits = about->creditsButton();
        QWidget* done = about->navigationItem().rightBarButtonItem()->view();
        ASSERT_NE(credits, nullptr);
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(area->verticalScrollBar()->value(), 0) << "About opened scrolled past its heading";
        const auto name = [](const QWidget* widget) { return stopNames({const_cast<QWidget*>(widget)}); };
        // The control with the keys whole in sight (Done, in the bar, always is), its ring drawn.
        const auto expectInSight = [&](const std::string& how) {
            SCOPED_TRACE(how + ": " + name(focus()));
            QWidget* now = focus();
            ASSERT_NE(now, nullptr);
            ASSERT_TRUE(now == done || area->widget()->isAncestorOf(now)) << "the keys left About";
            if (now != done) {
                const QRect at(now->mapTo(area->viewport(), QPoint(0, 0)), now->size());
                EXPECT_TRUE(area->viewport()->rect().contains(at))
                    << "at " << at.top() << ".." << at.bottom() << " of " << area->viewport()->height();
            }
            const auto probe = tervolo::testsupport::probeFocusRing(*shown_.window, *now, 1.0);
            EXPECT_GT(probe.ringPixels, 0) << "no ring shows: " << probe.describe();
        };
        expectInSight("at opening");
        if (area->verticalScrollBar()->maximum() == 0) {
            EXPECT_EQ(focus(), credits) << "About shows whole, yet Credits does not have the keys";
        }
        saveShot(QStringLiteral("about-opened-%1").arg(QString::fromLatin1(setup.name)), setup.dark);

        // Shift+Tab round About, up past its top to the bar's Done: Credits is out of sight then in a
        // short window.
        key(Qt::Key_Backtab);
        for (int i = 0; i < 12 && focus() != done; ++i) key(Qt::Key_Backtab);
        ASSERT_EQ(focus(), done);
        key(Qt::Key_Up);
        ASSERT_EQ(focus(), credits) << "Up from Done";
        expectInSight("Up from Done");
        saveShot(QStringLiteral("about-up-from-done-%1").arg(QString::fromLatin1(setup.name)), setup.dark);
        report(std::string("About: Up from Done to Credits, ") + setup.name);

        for (const Qt::Key which : {Qt::Key_Tab, Qt::Key_Backtab}) {
            const std::string round = which == Qt::Key_Tab ? "Tab" : "Shift+Tab";
            std::vector<QWidget*> seen;
            for (int i = 0; i < 12 && (seen.empty() || focus() != seen.front()); ++i) {
                key(which);
                seen.push_back(focus());
                expectInSight(round + " " + std::to_string(i + 1));
            }
            EXPECT_EQ(focus(), seen.front()) << round << " did not come round: " << stopNames(seen);
        }
        for (const Qt::Key which : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Down}) {
            ASSERT_TRUE(tabTo(done));
            key(which);
            expectInSight(QKeySequence(which).toString().toStdString() + " from Done");
        }
        report(std::string("About: round by Tab, Shift+Tab and the arrows, ") + setup.name);
        key(Qt::Key_Escape);
        EXPECT_EQ(screen_->presentedViewController(), nullptr);
    }
}

// About's arrows go both ways through every control they reach, at 1280×800 light and at the smallest
// window dark: Up from a control goes where Shift+Tab goes, Down where Tab goes, for the buttons and
// for the copyright line and Imprint, which act like links. Up took the keys from Credits to Feedback
// & Contact and on to Imprint, and there Down only scrolled the sheet: the ring stayed on Imprint.
// Escape then closes About, the keys back on the map's info button.
TEST_F(KeyboardTask, AboutsArrowsGoBothWaysThroughEveryControl) {
    for (const Look& setup : kLooks) {
        SCOPED_TRACE(setup.name);
        ASSERT_NO_FATAL_FAILURE(startAgainIn(setup.dark));
        open(false, setup.size);
        QWidget* info = screen_->mapButton(TaskButton::info);
        ASSERT_TRUE(tabTo(info));
        key(Qt::Key_Return);
        const auto about = presentedTop<tervolo::shell::InfoViewController>();
        ASSERT_NE(about, nullptr) << "Return on the info button opened no About";
        auto* area = qobject_cast<QScrollArea*>(about->view());
        ASSERT_NE(area, nullptr);
        QWidget* credits = about->creditsButton();
        QWidget* done = about->navigationItem().rightBarButtonItem()->view();
        if (focus() == done) key(Qt::Key_Up);
        ASSERT_EQ(focus(), credits);

        // The tester's trip: Up from Credits until Imprint, then Down once.
        for (int i = 0; i < 6 && focus() != about->imprintLabel(); ++i) key(Qt::Key_Up);
        ASSERT_EQ(focus(), about->imprintLabel()) << "Up from Credits never reached Imprint";
        saveShot(QStringLiteral("about-up-to-imprint-%1").arg(QString::fromLatin1(setup.name)), setup.dark);
        const int scrolled = area->verticalScrollBar()->value();
        key(Qt::Key_Down);
        EXPECT_EQ(focus(), about->feedbackButton())
            << "Down from Imprint left the keys on " << stopNames({focus()}) << "(the sheet scrolled from "
            << scrolled << " to " << area->verticalScrollBar()->value() << ")";
        saveShot(QStringLiteral("about-down-from-imprint-%1").arg(QString::fromLatin1(setup.name)),
                 setup.dark);
        report(std::string("About: Up to Imprint and Down back, ") + setup.name);

        // Every stop round the screen: Down goes where Tab goes and Up where Shift+Tab goes (Right
        // and Left, as on a button, the same), the control reached whole in sight with its ring.
        std::vector<QWidget*> stops;
        for (int i = 0; i < 12 && (stops.empty() || focus() != stops.front()); ++i) {
            stops.push_back(focus());
            key(Qt::Key_Tab);
        }
        ASSERT_EQ(focus(), stops.front()) << "Tab did not come round: " << stopNames(stops);
        EXPECT_NE(std::find(stops.begin(), stops.end(), about->appCopyLabel()), stops.end());
        EXPECT_NE(std::find(stops.begin(), stops.end(), about->imprintLabel()), stops.end());
        const auto neighbour = [&](QWidget* from, bool next) {
            const auto at = std::find(stops.begin(), stops.end(), from) - stops.begin();
            const auto count = static_cast<std::ptrdiff_t>(stops.size());
            return stops[static_cast<size_t>((at + (next ? 1 : count - 1)) % count)];
        };
        struct Arrow {
            Qt::Key key;
            bool next;
        };
        for (const Arrow arrow : {Arrow{Qt::Key_Down, true}, Arrow{Qt::Key_Up, false},
                                  Arrow{Qt::Key_Right, true}, Arrow{Qt::Key_Left, false}}) {
            // Forwards for the keys that go on and backwards for those that go back, so each key
            // starts where the one before left the keys.
            std::vector<QWidget*> order = stops;
            if (!arrow.next) std::reverse(order.begin(), order.end());
            for (QWidget* from : order) {
                const std::string how =
                    QKeySequence(arrow.key).toString().toStdString() + " from " + stopNames({from});
                SCOPED_TRACE(how);
                ASSERT_TRUE(tabTo(from));
                key(arrow.key);
                QWidget* now = focus();
                ASSERT_EQ(now, neighbour(from, arrow.next)) << "went to " << stopNames({now});
                if (now != done) {
                    const QRect at(now->mapTo(area->viewport(), QPoint(0, 0)), now->size());
                    EXPECT_TRUE(area->viewport()->rect().contains(at))
                        << "at " << at.top() << ".." << at.bottom() << " of " << area->viewport()->height();
                }
                const auto probe = tervolo::testsupport::probeFocusRing(*shown_.window, *now, 1.0);
                EXPECT_GT(probe.ringPixels, 0) << "no ring shows: " << probe.describe();
            }
        }
        report(std::string("About: every arrow from every control, ") + setup.name);

        // Escape from a link closes About as from a button.
        ASSERT_TRUE(tabTo(about->imprintLabel()));
        key(Qt::Key_Escape);
        EXPECT_EQ(screen_->presentedViewController(), nullptr) << "Escape from Imprint left About open";
        EXPECT_EQ(focus(), info) << "the keys did not come back to the info button";
    }
}

}  // namespace
