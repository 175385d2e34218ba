/*
 * Tests of the map screen's controller, each built through MapScreenFixture, which records what
 * the controller asks of its services (the loading steps, version loads, terminations, the search
 * controller's calls) and sets what those services answer (tile status, authorisation, idiom,
 * whether a version is newer). The test class owns a TestEnvironment whose virtual clock advance()
 * moves before draining the run loop, so fades, timer ticks and deferred work happen at chosen
 * seconds instead of in real time. Case-table tests give each case its own fixture and a
 * SCOPED_TRACE, so one case's defaults or window cannot carry into the next.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mapscreen/CenterButton.hpp"
#include "mapscreen/InfoLayerKey.hpp"
#include "mapscreen/MainViewController.hpp"
#include "mapscreen/StyleKitButton.hpp"
#include "mapscreen/TervoloButtonKit.hpp"
#include "platform/dispatch/Date.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/AlertController.hpp"
#include "platform/ui/AnimationWidget.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/LongPressGestureRecognizer.hpp"
#include "platform/ui/OpenURL.hpp"
#include "platform/ui/PresentationRecorder.hpp"
#include "platform/ui/TableView.hpp"
#include "platform/ui/TapGestureRecognizer.hpp"
#include "platform/ui/tests/WidgetKitTestSupport.hpp"
#include "testsupport/FakeDesktopApplications.hpp"
#include "testsupport/TestEnvironment.hpp"
#include "testsupport/logging/LogRecorder.hpp"
#include "testsupport/mapscreen/MapScreenFixture.hpp"

using tervolo::mapscreen::MainViewController;
using tervolo::testsupport::MapScreenFixture;
using MapButton = MainViewController::MapButton;

namespace {

// Base of every test here: show() and advance() use the fixture-wide MapScreenFixture, while the
// case tables make a local fixture per case.
class MainViewControllerTest : public widgetkit_test::WidgetTest {
  protected:
    // The controller is dropped before the fixture that made it and its window, and the run loop
    // is drained after both, so work queued while they go still runs under the widget test
    // support.
    void TearDown() override {
        controller_.reset();
        fixture_.reset();
        platform::RunLoop::runUntilIdle();
        widgetkit_test::WidgetTest::TearDown();
    }

    // Shows the screen at `size`, 1280 by 800 unless given, and drains the run loop so that what
    // the appearance queued (the version check, the status timer, the deferred restyle) has run
    // before the test looks.
    std::shared_ptr<MainViewController> show(QSize size = QSize(1280, 800)) {
        controller_ = fixture_->showInWindow(size);
        platform::RunLoop::runUntilIdle();
        return controller_;
    }
    // Moves the virtual clock by `seconds`, then runs whatever became due; e.g. advance(0.3) right
    // after a 0.3 s fade starts sees the fade at its end.
    void advance(double seconds) {
        environment_.advance(seconds);
        platform::RunLoop::runUntilIdle();
    }

    // Declared before fixture_, so it is constructed first and destroyed last: the fixture and its
    // screens always run on this environment's clock and folder.
    tervolo::testsupport::TestEnvironment environment_;
    std::unique_ptr<MapScreenFixture> fixture_ = std::make_unique<MapScreenFixture>();
    std::shared_ptr<MainViewController> controller_;
};

// Whole-line match: a log text counts only if it equals `text` exactly, not if it merely contains
// it.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// ---- Loading and appearing

TEST_F(MainViewControllerTest, LoadsInOrderAndHandsTheSearchControllerItsWidgets) {
    auto screen = show();
    // The services are asked in this order while loading; e.g. making the search controller before
    // the authorisation question would fail here.
    EXPECT_EQ(fixture_->steps,
              (std::vector<std::string>{"installToolbarDelegate", "bindPlugIn", "authorizationStatus",
                                        "makeSearchController", "loadVersionInfo"}));
    EXPECT_TRUE(screen->initializationDone());
    ASSERT_NE(screen->mapView(), nullptr);
    // The map's own scale is off: the screen has its own scale view, placed by the layout.
    EXPECT_FALSE(screen->mapView()->showsScale());
    EXPECT_TRUE(screen->mapView()->showsUserLocation());
    EXPECT_EQ(screen->mapView()->delegate().get(), static_cast<platform::MKMapViewDelegate*>(screen.get()));
    // The status label starts hidden; its own alpha is what it fades in to.
    EXPECT_TRUE(screen->statusLabel()->isHidden());
    // The maximum alpha is read from the label's alpha as loaded, so fading in restores whatever
    // alpha the label started with.
    EXPECT_DOUBLE_EQ(screen->statusLabelMaxAlpha(), platform::alpha(screen->statusLabel()));
    EXPECT_EQ(screen->retinaShiftLevel(), 2);

    // The search controller gets the screen's own widgets and the list's height constraint, and
    // becomes the screen's child.
    const auto& search = fixture_->searchController;
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(screen->searchController(), search);
    EXPECT_EQ(search->searchBar(), screen->searchBar());
    EXPECT_EQ(search->tableView(), screen->searchTable());
    EXPECT_EQ(search->spinner(), screen->spinner());
    EXPECT_EQ(search->heightConstraint(), screen->searchTableHeight());
    EXPECT_EQ(search->parent(), screen.get());
    EXPECT_TRUE(screen->searchBar()->isHidden());
    EXPECT_DOUBLE_EQ(platform::alpha(screen->searchBar()), 0.0);
    EXPECT_TRUE(screen->searchTable()->isHidden());

    // Half-transparent credit text on a clear background.
    const QColor credit = screen->osmCreditLabel()->textColor();
    // Colour components are kept as integers, so a half alpha comes back only approximately; hence
    // the tolerance.
    EXPECT_NEAR(credit.alphaF(), 0.5, 0.01);
    EXPECT_DOUBLE_EQ(screen->osmCreditLabel()->palette().color(QPalette::Window).alphaF(), 0.0);
}

// Only the two authorised statuses show the user's location; notDetermined, restricted and denied
// do not.
TEST_F(MainViewControllerTest, ShowsTheUserLocationOnlyWhenAuthorised) {
    struct Case {
        platform::CLAuthorizationStatus status;
        bool shows;
    };
    const Case cases[] = {{platform::CLAuthorizationStatus::notDetermined, false},
                          {platform::CLAuthorizationStatus::restricted, false},
                          {platform::CLAuthorizationStatus::denied, false},
                          {platform::CLAuthorizationStatus::authorizedAlways, true},
                          {platform::CLAuthorizationStatus::authorizedWhenInUse, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        MapScreenFixture fixture;
        fixture.authorization = c.status;
        auto screen = fixture.makeController();
        // view() loads the screen without a window: enough for the authorisation question, which
        // loading asks.
        screen->view();
        EXPECT_EQ(screen->mapView()->showsUserLocation(), c.shows);
    }
}

// Only an integer stored under retinaFixLevel counts as found; the string "4" is logged exactly as
// a missing value is, and in all three cases the shift level stays 2.
TEST_F(MainViewControllerTest, LogsTheRetinaFixLevelOnlyWhenItIsAnInteger) {
    struct Case {
        std::optional<platform::PropertyValue> stored;
        std::string line;
    };
    const Case cases[] = {{platform::PropertyValue(4), "found retinaFixLevel 4 in Defaults"},
                          {platform::PropertyValue("4"), "no retinaFixLevel found in Defaults"},
                          {std::nullopt, "no retinaFixLevel found in Defaults"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The default is set or removed before the controller exists, so its loading reads this
        // case's value.
        if (c.stored) {
            platform::UserDefaults::standard().set("retinaFixLevel", *c.stored);
        } else {
            platform::UserDefaults::standard().remove("retinaFixLevel");
        }
        // The recording starts before the controller is made, so the lines its loading logs are
        // captured.
        tervolo::testsupport::SharedLogRecording log;
        auto screen = fixture_->makeController();
        screen->view();
        EXPECT_TRUE(contains(log.texts(), c.line));
        EXPECT_EQ(screen->retinaShiftLevel(), 2);
    }
}

// Hiding and showing the window is a second appearance: the version is loaded again, but the
// status timer is the same object, so an appearance keeps a timer it already has.
TEST_F(MainViewControllerTest, TwoAppearancesMakeOneTimerAndTwoVersionChecks) {
    auto screen = show();
    const auto timer = screen->statusTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isValid());
    fixture_->window()->hide();
    QApplication::processEvents();
    fixture_->window()->show();
    QApplication::processEvents();
    platform::RunLoop::runUntilIdle();
    EXPECT_EQ(fixture_->versionLoads, 2);
    EXPECT_EQ(screen->statusTimer(), timer);
}

TEST_F(MainViewControllerTest, ShowsTheDebugTextOnlyWhenTheDefaultSaysSo) {
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown);
        // Set before the case's fixture shows its screen, since the value is read as the screen
        // appears.
        platform::UserDefaults::standard().set("shouldShowTileDebugInfo", shown);
        MapScreenFixture fixture;
        auto screen = fixture.showInWindow();
        EXPECT_EQ(screen->debugTextView()->isHidden(), !shown);
    }
}

// A screen whose view lacks the optional outlets, as a layout without them would.
class ScreenWithoutOutlets : public MainViewController {
  public:
    using MainViewController::MainViewController;
    // The base loading runs first, then every optional outlet is cleared, so all later code of the
    // screen sees them missing.
    void loadView() override {
        MainViewController::loadView();
        setMapView(nullptr);
        setStatusLabel(nullptr);
        setOsmCreditLabel(nullptr);
        setDebugTextView(nullptr);
        setSearchBar(nullptr);
        setSearchTable(nullptr);
        setSpinner(nullptr);
        setScaleView(nullptr);
        setSearchBarHeight(nullptr);
        setSearchBarWidth(nullptr);
        setMapTrailingMargin(nullptr);
        setMapSidecontainerMargin(nullptr);
        setScaleBottomSpacing(nullptr);
        setScaleViewCenterX(nullptr);
    }
};

// A tile status and the phone idiom make the calls below reach the label and the phone margins;
// each call must simply do nothing that needs a missing outlet.
TEST_F(MainViewControllerTest, SkipsWhatNeedsAMissingOutlet) {
    fixture_->tileStatus = "downloading 3 tiles";
    fixture_->idiom = platform::TraitCollection::UserInterfaceIdiom::phone;
    // Made directly rather than through the fixture, so it needs a window of its own.
    auto screen = std::make_shared<ScreenWithoutOutlets>(fixture_->services());
    platform::MainWindow window;
    window.setRootViewController(screen);
    window.resize(900, 700);
    window.show();
    QApplication::processEvents();
    platform::RunLoop::runUntilIdle();

    // No map: its authorisation question is not asked. No field: the search
    // controller is made but given nothing.
    EXPECT_FALSE(contains(fixture_->steps, "authorizationStatus"));
    ASSERT_NE(fixture_->searchController, nullptr);
    EXPECT_EQ(fixture_->searchController->parent(), nullptr);
    EXPECT_TRUE(screen->initializationDone());

    screen->updateStatusLabel();
    screen->zoomInButtonPressed(screen->zoomInButton());
    // A zoom press without a map records no manual zoom time.
    EXPECT_FALSE(screen->manuallyZoomedAt());
    screen->searchLocationButtonPressed(screen->searchButton());
    screen->setScaleViewConstraintsFor(QSizeF(400, 900));
    screen->willTransition(platform::TraitCollection{});
    screen->viewWillTransition(QSizeF(400, 900));
    // Long enough for status timer ticks to run without a label; the version is still loaded only
    // once.
    advance(1.5);
    EXPECT_EQ(fixture_->versionLoads, 1);
    // The screen is detached while the window still exists.
    window.setRootViewController(nullptr);
}

// ---- The button column and the scale bar

TEST_F(MainViewControllerTest, ColumnIsWideOnlyWhenBothSidesExceed500) {
    // The column is 100 wide only when width and height are both over 500, otherwise 66; e.g. 800
    // by 500 gets 66 (500 is not over 500), 501 by 501 gets 100.
    auto screen = show();
    struct Case {
        QSizeF size;
        double width;
    };
    const Case cases[] = {
        {{800, 600}, 100}, {{800, 500}, 66}, {{500, 800}, 66}, {{400, 900}, 66}, {{501, 501}, 100}};
    for (const Case& c : cases) {
        // A single number for the trace: 800 by 600 shows as 8000600.
        SCOPED_TRACE(c.size.width() * 10000 + c.size.height());
        screen->setButtonSizeWithSize(c.size);
        ASSERT_NE(screen->sideContainerWidthConstraint(), nullptr);
        EXPECT_DOUBLE_EQ(screen->sideContainerWidthConstraint()->constant(), c.width);
        EXPECT_DOUBLE_EQ(screen->sideContainer()->width(), c.width);
    }
}

TEST_F(MainViewControllerTest, WindowSizeChangesResizeTheColumnAndRestyleOneTurnLater) {
    auto screen = show(QSize(1280, 800));
    auto* zoomIn = qobject_cast<tervolo::mapscreen::StyleKitButton*>(screen->zoomInButton());
    ASSERT_NE(zoomIn, nullptr);
    // Round buttons: the radius is half the button's height.
    EXPECT_DOUBLE_EQ(zoomIn->layer().cornerRadius, zoomIn->height() / 2.0);
    const double before = zoomIn->layer().cornerRadius;

    // The transition is announced, then the view really resized; 450 by 900 is at most 500 wide,
    // so the column becomes 66 at once.
    screen->viewWillTransition(QSizeF(450, 900));
    screen->view()->resize(450, 900);
    // Still the old radius: the restyle waits for the main queue's next turn.
    EXPECT_DOUBLE_EQ(zoomIn->layer().cornerRadius, before);
    EXPECT_DOUBLE_EQ(screen->sideContainer()->width(), 66);
    // The queued restyle runs on this turn: the smaller buttons get a radius of half their new,
    // smaller height.
    platform::RunLoop::runUntilIdle();
    EXPECT_DOUBLE_EQ(zoomIn->layer().cornerRadius, zoomIn->height() / 2.0);
    EXPECT_LT(zoomIn->layer().cornerRadius, before);
}

// Landscape only when the width exceeds the height: 900 by 899 is landscape, the square 800 by 800
// is portrait.
TEST_F(MainViewControllerTest, ScaleBarSitsInTheBottomContainerInLandscapeAndOnTheStackInPortrait) {
    auto screen = show(QSize(1000, 800));
    struct Case {
        QSize size;
        bool landscape;
    };
    const Case cases[] = {{{1000, 800}, true}, {{700, 900}, false}, {{800, 800}, false}, {{900, 899}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size.width() * 10000 + c.size.height());
        screen->view()->resize(c.size);
        screen->setScaleViewConstraintsFor(QSizeF(c.size));
        // The view's own frame of the bar, in the screen view's coordinates.
        const QRectF scale = QRectF(screen->scaleView()->geometry());
        // The width is the scale bar's, which the map's region chooses.
        EXPECT_EQ(scale.height(), 30);
        if (c.landscape) {
            // The bottom scale container's frame is in the bottom container's coordinates; moving
            // it by that container's top-left gives screen view coordinates to compare with.
            const QRectF box = QRectF(screen->bottomScaleContainer()->geometry())
                                   .translated(screen->bottomContainerView()->geometry().topLeft());
            EXPECT_EQ(scale.center(), box.center());
        } else {
            const QRectF stack = QRectF(screen->stackScaleContainer()->geometry());
            EXPECT_DOUBLE_EQ(scale.center().x(), stack.center().x());
            // In portrait the bar's bottom sits on the stack container's bottom less its 8 pt
            // layout margin.
            EXPECT_DOUBLE_EQ(scale.bottom(),
                             stack.bottom() - tervolo::mapscreen::MainViewLayout::kContainerMargin);
        }
        // Both scale constraints stay active in either orientation.
        EXPECT_TRUE(screen->scaleBottomSpacing()->isActive());
        EXPECT_TRUE(screen->scaleViewCenterX()->isActive());
    }
}

// On a phone the size class sets both margins (regular: -48 and 72, compact: 0 and 5); on a Mac or
// a pad the transition leaves the constants as set.
TEST_F(MainViewControllerTest, PhoneMarginsFollowTheSizeClassAndNothingElseChangesThem) {
    struct Case {
        platform::TraitCollection::UserInterfaceIdiom idiom;
        platform::TraitCollection::SizeClass sizeClass;
        double trailing;
        double side;
    };
    using Idiom = platform::TraitCollection::UserInterfaceIdiom;
    using SizeClass = platform::TraitCollection::SizeClass;
    const Case cases[] = {{Idiom::phone, SizeClass::regular, -48, 72},
                          {Idiom::phone, SizeClass::compact, 0, 5},
                          {Idiom::mac, SizeClass::regular, 7, 9},
                          {Idiom::pad, SizeClass::regular, 7, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.idiom) * 10 + static_cast<int>(c.sizeClass));
        MapScreenFixture fixture;
        fixture.idiom = c.idiom;
        auto screen = fixture.makeController();
        screen->view();
        // Constants that no case expects, so a change by willTransition would show.
        screen->mapTrailingMargin()->setConstant(7);
        screen->mapSidecontainerMargin()->setConstant(9);
        platform::TraitCollection traits;
        traits.horizontalSizeClass = c.sizeClass;
        screen->willTransition(traits);
        EXPECT_DOUBLE_EQ(screen->mapTrailingMargin()->constant(), c.trailing);
        EXPECT_DOUBLE_EQ(screen->mapSidecontainerMargin()->constant(), c.side);
    }
}

// Each of the kMapButtonCount buttons is opaque and round with clipping; kit buttons are tinted
// the kit's blue with no border, and the one button that is no kit button must be the
// CenterButton, with a 2 pt blue border.
TEST_F(MainViewControllerTest, StylesTheEightButtonsRoundAndBordersOnlyTheMyLocationView) {
    auto screen = show();
    for (size_t i = 0; i < MainViewController::kMapButtonCount; ++i) {
        SCOPED_TRACE(i);
        QWidget* widget = screen->mapButton(static_cast<MapButton>(i));
        ASSERT_NE(widget, nullptr);
        EXPECT_DOUBLE_EQ(platform::alpha(widget), 1.0);
        tervolo::mapscreen::ButtonLayer layer;
        if (auto* kit = qobject_cast<tervolo::mapscreen::StyleKitButton*>(widget)) {
            layer = kit->layer();
            EXPECT_EQ(kit->tintColor(), tervolo::mapscreen::TervoloButtonKit::buttonBlue());
            EXPECT_DOUBLE_EQ(layer.borderWidth, 0.0);
        } else {
            auto* center = qobject_cast<tervolo::mapscreen::CenterButton*>(widget);
            ASSERT_NE(center, nullptr);
            layer = center->layer();
            EXPECT_DOUBLE_EQ(layer.borderWidth, 2.0);
            EXPECT_EQ(layer.borderColor, tervolo::mapscreen::TervoloButtonKit::buttonBlue());
        }
        EXPECT_DOUBLE_EQ(layer.cornerRadius, widget->height() / 2.0);
        EXPECT_TRUE(layer.clipsToBounds);
    }
}

// ---- Buttons

TEST_F(MainViewControllerTest, ZoomButtonsHalveAndDoubleTheCameraDistance) {
    // From 4000, two zoom-in presses halve twice to 1000; each press stamps the current virtual
    // time and clears the wish to zoom on the user's location.
    auto screen = show();
    platform::MKMapCamera camera = screen->mapView()->camera();
    camera.centerCoordinate = {48.2, 16.37};
    camera.centerCoordinateDistance = 4000;
    screen->mapView()->setCamera(camera, false);
    screen->setUserWantsToZoomInOnUserLocation(true);
    const double now = platform::Date::now().secondsSince2001;

    screen->zoomInButtonPressed(screen->zoomInButton());
    screen->zoomInButtonPressed(screen->zoomInButton());
    EXPECT_NEAR(screen->mapView()->camera().centerCoordinateDistance, 1000, 1e-6);
    ASSERT_TRUE(screen->manuallyZoomedAt());
    EXPECT_DOUBLE_EQ(screen->manuallyZoomedAt()->secondsSince2001, now);
    EXPECT_FALSE(screen->userWantsToZoomInOnUserLocation());

    // Five seconds on, zoom out doubles 1000 to 2000 and restamps the time at now + 5.
    advance(5);
    screen->zoomOutButtonPressed(screen->zoomOutButton());
    EXPECT_NEAR(screen->mapView()->camera().centerCoordinateDistance, 2000, 1e-6);
    EXPECT_DOUBLE_EQ(screen->manuallyZoomedAt()->secondsSince2001, now + 5);
}

// A press dims the button to 0.7 at once and it stays dimmed; only the action's own handler fades
// it back to full alpha within 0.3 s.
TEST_F(MainViewControllerTest, PressedButtonsDimAndTheActionBringsThemBack) {
    auto screen = show();
    QWidget* zoomIn = screen->zoomInButton();
    screen->buttonDown(zoomIn);
    EXPECT_DOUBLE_EQ(platform::alpha(zoomIn), 0.7);
    advance(0.3);
    EXPECT_NEAR(platform::presentationAlpha(zoomIn), 0.7, 1e-6);
    screen->zoomInButtonPressed(zoomIn);
    advance(0.3);
    EXPECT_NEAR(platform::presentationAlpha(zoomIn), 1.0, 1e-6);
}

// The field opens at the layout's 600 by 80, and the list is opened at once for the three results
// the search controller reports, 360 high.
TEST_F(MainViewControllerTest, SearchToggleOpensAtItsSizeAndFadesOutOnVirtualTime) {
    auto screen = show();
    fixture_->searchController->setResultCount(3);
    auto* field = screen->searchBar();

    screen->searchLocationButtonPressed(screen->searchButton());
    EXPECT_FALSE(field->isHidden());
    EXPECT_FALSE(screen->searchTable()->isHidden());
    EXPECT_EQ(field->size(), QSize(600, 80));
    EXPECT_EQ(fixture_->searchController->calls(), std::vector<std::string>{"setSearchTableHeight(3)"});
    EXPECT_EQ(screen->searchTable()->height(), 360);
    // The field, the list and the spinner all fade in within 0.3 s.
    advance(0.3);
    for (QWidget* widget : {static_cast<QWidget*>(field), static_cast<QWidget*>(screen->searchTable()),
                            static_cast<QWidget*>(screen->spinner())}) {
        EXPECT_NEAR(platform::presentationAlpha(widget), 1.0, 1e-6);
    }

    // The second press fades out over 0.3 s: at 0.2 the field still shows and the search
    // controller has had no further call; at 0.3 the field and list are hidden, the spinner at
    // alpha 0 and the search ended with textFieldShouldReturn.
    screen->searchLocationButtonPressed(screen->searchButton());
    advance(0.2);
    // Still fading: shown until the fade ends, and the search not yet ended.
    EXPECT_FALSE(field->isHidden());
    EXPECT_EQ(fixture_->searchController->calls().size(), 1u);
    advance(0.1);
    EXPECT_TRUE(field->isHidden());
    EXPECT_TRUE(screen->searchTable()->isHidden());
    EXPECT_DOUBLE_EQ(platform::alpha(screen->spinner()), 0.0);
    EXPECT_EQ(fixture_->searchController->calls().back(), "textFieldShouldReturn");
}

// Without a search controller the toggle still opens the field and hides it after the fade.
TEST_F(MainViewControllerTest, SearchToggleWithoutASearchControllerOnlyShowsAndHidesTheField) {
    fixture_->withSearchController = false;
    auto screen = show();
    EXPECT_EQ(screen->searchController(), nullptr);
    screen->searchLocationButtonPressed(screen->searchButton());
    EXPECT_FALSE(screen->searchBar()->isHidden());
    screen->searchLocationButtonPressed(screen->searchButton());
    advance(0.3);
    EXPECT_TRUE(screen->searchBar()->isHidden());
}

TEST_F(MainViewControllerTest, OnlyTheMyLocationTapAndLongPressRunTogether) {
    auto screen = show();
    auto* tap = new platform::TapGestureRecognizer;
    auto* press = new platform::LongPressGestureRecognizer;
    auto* other = new platform::TapGestureRecognizer;
    platform::addGestureRecognizer(screen->myLocationButton(), tap);
    platform::addGestureRecognizer(screen->myLocationButton(), press);
    platform::addGestureRecognizer(screen->myLocationButton(), other);
    // Unset recognisers: never.
    EXPECT_FALSE(screen->shouldRecognizeSimultaneously(*tap, *press));
    screen->setLocationTapRecognizer(tap);
    screen->setLocationLongPressRecognizer(press);
    // Once both are set they run together in either order, but neither runs with another
    // recogniser nor is paired with itself; others may still begin.
    EXPECT_TRUE(screen->shouldRecognizeSimultaneously(*tap, *press));
    EXPECT_TRUE(screen->shouldRecognizeSimultaneously(*press, *tap));
    EXPECT_FALSE(screen->shouldRecognizeSimultaneously(*tap, *other));
    EXPECT_FALSE(screen->shouldRecognizeSimultaneously(*tap, *tap));
    EXPECT_TRUE(screen->gestureRecognizerShouldBegin(*other));
}

// A click on the column's empty background lands on the map; on a button, not.
class PressCounter : public QObject {
  public:
    int presses = 0;

  protected:
    // Counts the presses that reach the map and lets each go on.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) ++presses;
        return false;
    }
};

TEST_F(MainViewControllerTest, ClicksOnTheColumnBackgroundReachTheMapAndOnAButtonDoNot) {
    auto screen = show();
    PressCounter counter;
    screen->mapView()->installEventFilter(&counter);
    QWindow* window = fixture_->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    auto* column = screen->sideContainer();
    // The button's frame is in the column's coordinates, so points from it are mapped to the
    // window through the column.
    const QRect zoomIn = screen->zoomInButton()->geometry();

    // Between the zoom-in and zoom-out buttons.
    const QPoint gap = column->mapTo(fixture_->window(), QPoint(zoomIn.center().x(), zoomIn.bottom() + 4));
    // 4 pt below the zoom-in button's bottom lies in the gap between buttons, where the column
    // hit-tests nothing and the press falls through to the map.
    EXPECT_EQ(column->hitTest(QPointF(zoomIn.center().x(), zoomIn.bottom() + 4)), nullptr);
    QTest::mouseClick(window, Qt::LeftButton, {}, gap);
    QApplication::processEvents();
    EXPECT_EQ(counter.presses, 1);

    const double distance = screen->mapView()->camera().centerCoordinateDistance;
    const QPoint onButton = column->mapTo(fixture_->window(), zoomIn.center());
    // On a button the column hit-tests the button itself: the map sees no press and the click
    // zooms in, halving the camera distance.
    EXPECT_EQ(column->hitTest(QPointF(zoomIn.center())), screen->zoomInButton());
    QTest::mouseClick(window, Qt::LeftButton, {}, onButton);
    QApplication::processEvents();
    EXPECT_EQ(counter.presses, 1);
    EXPECT_NEAR(screen->mapView()->camera().centerCoordinateDistance, distance / 2, distance * 1e-9);
}

// ---- Hover

TEST_F(MainViewControllerTest, HoverKeepsThePositionOfMovesOverTheWholeScreen) {
    auto screen = show();
    // The screen view carries exactly one gesture recogniser: the hover.
    const auto recognizers = platform::gestureRecognizers(screen->view());
    ASSERT_EQ(recognizers.size(), 1u);
    platform::GestureRecognizer* hover = recognizers.front();

    // Began records nothing, Changed records its point and Ended leaves the last Changed point in
    // place.
    hover->simulateState(platform::GestureRecognizer::State::Began, QPointF(5, 6));
    EXPECT_FALSE(screen->lastMouseLocation());
    hover->simulateState(platform::GestureRecognizer::State::Changed, QPointF(10.5, 20));
    EXPECT_EQ(screen->lastMouseLocation(), QPointF(10.5, 20));
    hover->simulateState(platform::GestureRecognizer::State::Ended, QPointF(30, 40));
    EXPECT_EQ(screen->lastMouseLocation(), QPointF(10.5, 20));

    // Over the map itself, through the window.
    tervolo::testsupport::SharedLogRecording log;
    QWindow* window = fixture_->window()->windowHandle();
    const QPoint inMap = screen->mapView()->mapTo(fixture_->window(), QPoint(300, 200));
    // Two real moves over the map; the last one is kept in the screen view's coordinates and
    // logged in the map's, with one decimal.
    QTest::mouseMove(window, inMap);
    QTest::mouseMove(window, inMap + QPoint(3, 4));
    QApplication::processEvents();
    EXPECT_EQ(screen->lastMouseLocation(),
              QPointF(screen->mapView()->mapTo(screen->view(), QPoint(303, 204))));
    EXPECT_TRUE(contains(log.texts(), "mouse position: (303.0, 204.0)"));
}

// ---- The status line

TEST_F(MainViewControllerTest, StatusLabelShowsTheTileStatusAndFadesAwayWithoutOne) {
    auto screen = show();
    auto* label = screen->statusLabel();
    // Ticks fall each second from the appearance, as the times below assume: at 1 s no status, so
    // the label stays hidden.
    advance(1.0);
    EXPECT_TRUE(label->isHidden());

    fixture_->tileStatus = "12 tiles in the queue";
    // At 2 s the tick finds a status and shows it, fading in over 0.3 s to the label's maximum
    // alpha.
    advance(1.0);
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->text(), QStringLiteral("12 tiles in the queue"));
    advance(0.3);
    EXPECT_NEAR(platform::presentationAlpha(label), screen->statusLabelMaxAlpha(), 1e-6);

    // The next tick (0.7 s on) fades the label out over 0.3 s.
    fixture_->tileStatus.reset();
    // At 3.1 s the fade-out begun by the 3 s tick still shows the label; at 3.4 s it is hidden and
    // its text emptied.
    advance(0.8);
    EXPECT_FALSE(label->isHidden());
    advance(0.3);
    EXPECT_TRUE(label->isHidden());
    EXPECT_TRUE(label->text().isEmpty());
}

// Below the open results of a small window the status line takes its room from the list while it
// shows; the list gets the room back once the line has faded out.
TEST_F(MainViewControllerTest, TheResultListLendsTheStatusLineItsRoomWhileItShows) {
    // A small window, so the open list reaches far enough down that the status line cannot fit
    // beside or below it at full height.
    auto screen = show(QSize(700, 500));
    screen->searchLocationButtonPressed(screen->searchButton());
    advance(0.5);
    platform::TableView* table = screen->searchTable();
    ASSERT_FALSE(table->isHidden());
    // Fourteen results, capped 20 above the window's bottom.
    screen->searchTableHeight()->setConstant(376);
    ASSERT_EQ(table->height(), 376);

    auto* label = screen->statusLabel();
    fixture_->tileStatus = "Waiting for 8 map tiles to download, 0 more in queue";
    advance(1.0);
    ASSERT_FALSE(label->isHidden());
    // While shown the line lies inside the view and clear of the list, which was shortened for it.
    EXPECT_TRUE(screen->view()->rect().contains(label->geometry()));
    EXPECT_FALSE(label->geometry().intersects(table->geometry()));
    EXPECT_LT(table->height(), 376);

    fixture_->tileStatus.reset();
    // Enough for the next tick to fade the line out; the list's height goes back to the
    // constraint's 376.
    advance(1.5);
    ASSERT_TRUE(label->isHidden());
    EXPECT_EQ(table->height(), 376) << "the list kept the room of a line no longer shown";
}

// A new status during a fade-out cancels it: the label shows the new text at full alpha instead of
// being hidden when the old fade would have ended.
TEST_F(MainViewControllerTest, AFadeOutUnderWayYieldsToANewStatus) {
    auto screen = show();
    auto* label = screen->statusLabel();
    fixture_->tileStatus = "busy";
    screen->updateStatusLabel();
    advance(0.3);
    fixture_->tileStatus.reset();
    screen->updateStatusLabel();
    advance(0.1);
    fixture_->tileStatus = "busy again";
    screen->updateStatusLabel();
    advance(0.5);
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->text(), QStringLiteral("busy again"));
    EXPECT_NEAR(platform::presentationAlpha(label), screen->statusLabelMaxAlpha(), 1e-6);
}

// ---- The version check and the update alert

class UpdateAlertTest : public MainViewControllerTest {
  protected:
    void SetUp() override {
        MainViewControllerTest::SetUp();
        // The fake desktop lives in the environment's folder and has one application handling
        // https, so the nohandler scheme below has no handler.
        desktop_ = std::make_unique<tervolo::testsupport::FakeDesktopApplications>(environment_.folder());
        desktop_->installApplication("browser.desktop", {"https"});
    }
    void TearDown() override {
        MainViewControllerTest::TearDown();
        // Removed only after the base teardown has dropped the controller and its fixture.
        desktop_.reset();
    }
    std::unique_ptr<tervolo::testsupport::FakeDesktopApplications> desktop_;
};

TEST_F(UpdateAlertTest, OffersQuitOnlyWhenForced) {
    for (const bool forced : {true, false}) {
        SCOPED_TRACE(forced);
        platform::PresentationRecorder recorder;
        MapScreenFixture fixture;
        auto screen = fixture.showInWindow();
        // The alert is presented as soon as a version document is delivered.
        fixture.deliverVersion(tervolo::testsupport::makeVersionInfo(forced, "https://update.invalid/", ""));
        auto alert = recorder.topAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->title(), "Update Required");
        EXPECT_EQ(alert->message(), "Your app version is outdated - please update.");
        EXPECT_EQ(recorder.actionTitles(), (forced ? std::vector<std::string>{"Quit App", "Update App"}
                                                   : std::vector<std::string>{"Cancel", "Update App"}));
        // The first action, Quit App or Cancel, is destructive in both cases.
        EXPECT_EQ(alert->actions().front()->style(), platform::AlertAction::Style::destructive);
        recorder.dismissTop();
    }
}

TEST_F(UpdateAlertTest, NoAlertWithoutANewerDocument) {
    platform::PresentationRecorder recorder;
    auto screen = show();
    // No document gives no alert; then, with the fixture saying no version is newer, even a forced
    // document gives none.
    fixture_->deliverVersion(std::nullopt);
    fixture_->newerVersion = false;
    screen->updateCheck();
    fixture_->deliverVersion(tervolo::testsupport::makeVersionInfo(true, "https://update.invalid/", ""));
    EXPECT_TRUE(recorder.entries().empty());
}

// The update address is opened when it is a web page with a handler, else the fallback under the
// same rule; local files and launcher paths are never opened. With nothing opened the program ends
// only for a forced update.
TEST_F(UpdateAlertTest, UpdateOpensThePageOrTheFallbackAndEndsTheProgramLaterOnlyWhenSomethingOpened) {
    struct Case {
        const char* name;
        bool forced;
        std::string updateURL;
        std::string fallbackURL;
        std::vector<std::string> opened;
        int terminations;
    };
    const Case cases[] = {
        {"update page",
         false,
         "https://update.invalid/page",
         "https://fallback.invalid/",
         {"https://update.invalid/page"},
         1},
        {"fallback",
         false,
         "nohandler://update",
         "https://fallback.invalid/",
         {"https://fallback.invalid/"},
         1},
        {"nothing opens", false, "not a url", "https://fallback.invalid/", {}, 0},
        {"nothing opens, forced", true, "not a url", "https://fallback.invalid/", {}, 1},
        // The document's addresses come from a server: what is no web page
        // is never opened, however the desktop would take it.
        {"a local file", false, "file:///etc/passwd", "", {}, 0},
        {"a launcher",
         false,
         "file:///usr/share/applications/evil.desktop",
         "file:///home/user/.local/share/applications/evil.desktop",
         {},
         0},
        {"a launcher's path", false, "/usr/share/applications/evil.desktop", "", {}, 0},
        {"a local file, web fallback",
         false,
         "file:///etc/passwd",
         "https://fallback.invalid/",
         {"https://fallback.invalid/"},
         1},
        {"a web page, local fallback", false, "nohandler://update", "file:///etc/passwd", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::OpenURLRecorder urls;
        platform::PresentationRecorder recorder;
        MapScreenFixture fixture;
        auto screen = fixture.showInWindow();
        fixture.deliverVersion(tervolo::testsupport::makeVersionInfo(c.forced, c.updateURL, c.fallbackURL));
        advance(0.5);  // the alert's presentation
        ASSERT_TRUE(recorder.chooseAction("Update App"));
        // The handler runs once the alert is gone (within half a second).
        advance(0.5);
        // The handler ran within the half second after the choice; the termination it may schedule
        // is due two seconds after it.
        EXPECT_EQ(urls.urls(), c.opened);
        // Nothing waits on the main thread: the program ends two seconds later, on the clock.
        EXPECT_EQ(fixture.terminations, 0);
        // At 1.4 s after the handler's turn nothing has ended; by 2.1 s the single termination has
        // happened, and five seconds more add none.
        advance(1.4);
        EXPECT_EQ(fixture.terminations, 0);
        advance(0.7);
        EXPECT_EQ(fixture.terminations, c.terminations);
        advance(5);
        EXPECT_EQ(fixture.terminations, c.terminations);
    }
}

TEST_F(UpdateAlertTest, QuitEndsTheProgramAtOnce) {
    platform::PresentationRecorder recorder;
    auto screen = show();
    fixture_->deliverVersion(tervolo::testsupport::makeVersionInfo(true, "https://update.invalid/", ""));
    advance(0.5);  // the alert's presentation
    tervolo::testsupport::SharedLogRecording log;
    ASSERT_TRUE(recorder.chooseAction("Quit App"));
    advance(0.5);
    // Quit ends the program within half a second of the choice, logging the button.
    EXPECT_EQ(fixture_->terminations, 1);
    EXPECT_TRUE(contains(log.texts(), "Quit App Button"));
}

TEST_F(UpdateAlertTest, CancelLeavesTheProgramRunning) {
    platform::PresentationRecorder recorder;
    auto screen = show();
    fixture_->deliverVersion(tervolo::testsupport::makeVersionInfo(false, "https://update.invalid/", ""));
    ASSERT_TRUE(recorder.chooseAction("Cancel"));
    // Three seconds later nothing has ended, and the alert is gone.
    advance(3);
    EXPECT_EQ(fixture_->terminations, 0);
    EXPECT_EQ(recorder.topAlert(), nullptr);
}

TEST_F(UpdateAlertTest, AnAlertAskedForOffTheMainThreadComesOnTheMainQueue) {
    platform::PresentationRecorder recorder;
    auto screen = show();
    const auto info = tervolo::testsupport::makeVersionInfo(false, "https://update.invalid/", "");
    // The thread is joined first, so the call has returned: the alert is not yet shown and comes
    // only when the main queue runs.
    std::thread([&] { screen->newVersionFound(info); }).join();
    EXPECT_EQ(recorder.topAlert(), nullptr);
    platform::RunLoop::runUntilIdle();
    EXPECT_NE(recorder.topAlert(), nullptr);
}

// ---- Finding the screen, the toolbar

TEST_F(MainViewControllerTest, TheToolbarGoesOnTheFirstWindowAndTheScreenIsFoundAmongTheWindows) {
    // No screen yet, and a window whose root is a plain view controller does not count as one.
    EXPECT_EQ(tervolo::mapscreen::mainViewController(), nullptr);
    platform::MainWindow first;
    first.setRootViewController(std::make_shared<platform::ViewController>());
    EXPECT_EQ(tervolo::mapscreen::mainViewController(), nullptr);
    auto screen = show();
    // The toolbar goes on the first window, not on the screen's own, with icons and labels.
    EXPECT_TRUE(first.hasToolbar());
    EXPECT_FALSE(fixture_->window()->hasToolbar());
    EXPECT_EQ(screen->macToolbar(), &first.toolbar());
    EXPECT_EQ(first.toolbar().displayMode(), platform::Toolbar::DisplayMode::iconAndLabel);
    EXPECT_EQ(tervolo::mapscreen::mainViewController(), screen);
    // Detached while the window still exists.
    first.setRootViewController(nullptr);
}

}  // namespace

namespace {

// ---- The map view subclass, styles and layers, the shell

TEST_F(MainViewControllerTest, OpensOnOpenStreetMapAsTheMapsQuovaDelegate) {
    auto screen = show();
    // The map opens on OpenStreetMap with the screen as its Quova delegate, and the sea-mark
    // overlay is made though not yet on the map.
    EXPECT_EQ(screen->mapView()->mapStyle(), tervolo::tiles::QuovaBaseMapStyle::osm);
    EXPECT_EQ(screen->mapView()->quovaDelegate().get(),
              static_cast<tervolo::mapscreen::QuovaMKMapViewDelegate*>(screen.get()));
    EXPECT_NE(screen->stylesAndLayers().osmSeamapOverlay(), nullptr);
    // The tile style's attribution is on the credit line.
    EXPECT_FALSE(screen->osmCreditLabel()->isHidden());
    EXPECT_FALSE(screen->osmCreditLabel()->text().isEmpty());
}

// Each appearance applies the stored switch again: on, off and on in turn add, remove and add the
// overlay.
TEST_F(MainViewControllerTest, EveryAppearanceReappliesTheSeaMarkSwitch) {
    auto screen = show();
    const auto seaMarks = screen->stylesAndLayers().osmSeamapOverlay();
    ASSERT_NE(seaMarks, nullptr);
    EXPECT_FALSE(screen->mapView()->containsOverlay(seaMarks.get()));
    for (const bool active : {true, false, true}) {
        SCOPED_TRACE(active);
        tervolo::mapscreen::setInfoLayerActive(tervolo::mapscreen::InfoLayerKey::openSeaMap, active);
        fixture_->window()->hide();
        QApplication::processEvents();
        fixture_->window()->show();
        QApplication::processEvents();
        platform::RunLoop::runUntilIdle();
        EXPECT_EQ(screen->mapView()->containsOverlay(seaMarks.get()), active);
    }
}

TEST_F(MainViewControllerTest, MapStyleButtonOpensTheStyleSheet) {
    platform::PresentationRecorder recorder;
    auto screen = show();
    auto* button = qobject_cast<QAbstractButton*>(screen->mapButton(MapButton::mapStyle));
    ASSERT_NE(button, nullptr);
    button->click();
    platform::RunLoop::runUntilIdle();
    ASSERT_NE(recorder.topAlert(), nullptr);
    // Closed with Cancel before the window goes; the pauses let the sheet's presentation and
    // dismissal finish.
    EXPECT_EQ(recorder.actionTitles().size(), 9u);  // eight styles and Cancel
    EXPECT_EQ(recorder.topAlert()->preferredStyle(), platform::AlertController::Style::actionSheet);
    // Closed again before the window goes, as a user would.
    advance(0.5);
    EXPECT_TRUE(recorder.chooseAction("Cancel"));
    advance(0.5);
}

TEST_F(MainViewControllerTest, TheShellsToolbarDelegateGetsTheScreen) {
    MainViewController::Services services = fixture_->services();
    // Without an injected delegate the screen installs its own toolbar delegate; the plug-in
    // binding is a no-op.
    services.installToolbarDelegate = nullptr;  // the screen's own: the shell's delegate
    services.bindPlugIn = [] {};
    auto screen = std::make_shared<MainViewController>(services);
    platform::MainWindow window;
    window.setRootViewController(screen);
    ASSERT_TRUE(window.hasToolbar());
    // The window's toolbar delegate is the screen's, it points back to the screen, and the shell
    // finds the same screen as the first window's map screen.
    EXPECT_EQ(window.toolbar().delegate(), screen->macToolbarDelegate());
    EXPECT_EQ(screen->macToolbarDelegate()->mainVC().get(),
              static_cast<tervolo::shell::MapScreenActions*>(screen.get()));
    EXPECT_EQ(tervolo::shell::firstWindowMapScreen(),
              static_cast<tervolo::shell::MapScreenActions*>(screen.get()));
    EXPECT_EQ(screen->retinaShiftLevel(), 2);
    window.setRootViewController(nullptr);
}

}  // namespace
