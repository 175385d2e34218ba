#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "MapDelegateTestSupport.hpp"
#include "platform/location/CLError.hpp"
#include "platform/mapkit/MKGeometry.hpp"
#include "platform/mapkit/MKOverlay.hpp"
#include "platform/ui/AlertController.hpp"
#include "platform/ui/NavigationController.hpp"
#include "points/QuovaMapPointStore.hpp"
#include "testsupport/UnwritableFolder.hpp"
#include "testsupport/location/ScriptedGeocoderService.hpp"
#include "testsupport/ui/ScreenshotSupport.hpp"

namespace mapdelegate_test {
namespace {

// Real mouse input on the map, on virtual time.
class MapDelegateInteractionTest : public MapDelegateTest {
  protected:
    // The map around Munich's Marienplatz, a point on it, and where its pin's head is drawn.
    std::shared_ptr<QuovaMapPoint> pointOnScreen(QPoint& head) {
        map().setRegion(platform::MKCoordinateRegionMakeWithDistance({48.137, 11.575}, 4000, 4000));
        advance(1.0);
        auto point = putPoint("Marienplatz", 48.137, 11.575);
        map().updateAnnotationViews();
        head = (map().anchorPointForAnnotation(*annotationOf(point)) + QPointF(0, -27)).toPoint();
        return point;
    }
    void click(QWidget* widget, QPoint at) {
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
        advance(1.0);
    }
    // A selected pin pressed at its head, dragged there in three moves and let go at `drop`.
    void dragPin(QPoint head, QPoint drop) {
        QTest::mousePress(&map(), Qt::LeftButton, Qt::NoModifier, head);
        QTest::mouseMove(&map(), head + QPoint(20, 0));
        QTest::mouseMove(&map(), head + QPoint(40, 20));
        QTest::mouseMove(&map(), drop);
        QTest::mouseRelease(&map(), Qt::LeftButton, Qt::NoModifier, drop);
        advance(1.0);
    }
};

TEST_F(MapDelegateInteractionTest, AClickedPinAndThenItsCalloutOpenTheDetails) {
    show();
    QPoint head;
    const auto point = pointOnScreen(head);
    click(&map(), head);
    ASSERT_EQ(map().selectedAnnotations(),
              std::vector<std::shared_ptr<platform::MKAnnotation>>{annotationOf(point)});
    EXPECT_TRUE(fixture_->pointDetails.empty());  // the click that selects opens nothing yet

    platform::MKCalloutView* callout = map().calloutView();
    ASSERT_NE(callout, nullptr);
    ASSERT_TRUE(callout->isVisible());
    // The callout takes its place with the map's next frame.
    map().repaint();
    QApplication::processEvents();
    click(callout, QPoint(callout->width() / 2, (callout->height() - 10) / 2));
    ASSERT_EQ(fixture_->pointDetails.size(), 1u);
    EXPECT_EQ(fixture_->pointDetails[0].point, point);
    const auto top = recorder_->topPresented();
    ASSERT_TRUE(top);
    auto* navigation = dynamic_cast<platform::NavigationController*>(top.get());
    ASSERT_NE(navigation, nullptr);
    EXPECT_EQ(navigation->topViewController(), fixture_->pointDetails[0].screen);
}

TEST_F(MapDelegateInteractionTest, ADraggedAndDroppedPinLeavesItsNewCoordinateInItsFile) {
    show();
    QPoint head;
    const auto point = pointOnScreen(head);
    click(&map(), head);
    const QPoint drop = head + QPoint(60, 30);
    const QPointF anchor = map().anchorPointForAnnotation(*annotationOf(point));
    const auto target = map().convertPoint({anchor.x() + 60, anchor.y() + 30});
    dragPin(head, drop);

    ASSERT_TRUE(point->uuid());
    const auto onDisk = QuovaMapPoint::initWithFilePath(QuovaMapPoint::documentDirectory() + *point->uuid() +
                                                        ".QuovaMapPoint");
    ASSERT_TRUE(onDisk);
    // Within a few metres (about a view point at this scale) of where the pin was let go.
    EXPECT_NEAR(onDisk->coordinate().latitude, target.latitude, 1e-4);
    EXPECT_NEAR(onDisk->coordinate().longitude, target.longitude, 1e-4);
    EXPECT_GT(std::abs(onDisk->coordinate().longitude - 11.575), 1e-3);  // it did move
    EXPECT_EQ(onDisk->title(), "New Location");
}

std::string mapDelegateFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A drag over a points folder that cannot be written: the file keeps the old
// place, so the pin, its circle and its texts stay there too, no address is
// looked up for the refused place, and an alert says so, as for the other
// writes.
TEST_F(MapDelegateInteractionTest, APinDroppedWhoseMoveIsNotWrittenGoesBackAndSaysSo) {
    show();
    map().setRegion(platform::MKCoordinateRegionMakeWithDistance({48.137, 11.575}, 4000, 4000));
    advance(1.0);
    // A title from an address lookup: a drop that is kept replaces it by "New Location".
    auto point = QuovaMapPoint::make("Marienplatz");
    point->setCoordinate({48.137, 11.575});
    point->setSubtitle("Marienplatz 1, 80331 München");
    point->setAlarmCircleDiameter(300.0);
    ASSERT_FALSE(tervolo::points::QuovaMapPointStore::shared().addPoint(point));
    screen_->addAnnotation(point);
    map().updateAnnotationViews();
    const auto annotation = annotationOf(point);
    const QPointF anchor = map().anchorPointForAnnotation(*annotation);
    const QPoint head = (anchor + QPointF(0, -27)).toPoint();
    const auto halo = screen_->haloForPoint(point);
    ASSERT_TRUE(halo);
    const std::string file = QuovaMapPoint::documentDirectory() + *point->uuid() + ".QuovaMapPoint";
    const std::string before = mapDelegateFileText(file);
    ASSERT_FALSE(before.empty());
    click(&map(), head);
    ASSERT_EQ(map().selectedAnnotations(), std::vector<std::shared_ptr<platform::MKAnnotation>>{annotation});
    const size_t geocodings = screen_->reverseGeocodingsUnderWay();
    {
        tervolo::testsupport::UnwritableFolder unwritable(QuovaMapPoint::documentDirectory());
        const QPoint drop = head + QPoint(60, 30);
        dragPin(head, drop);

        const auto alert = recorder_->topAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->title(), "Location Not Saved");
        EXPECT_NE(alert->message().find("The locations folder cannot be written to"), std::string::npos)
            << alert->message();
        EXPECT_NE(alert->message().find("The location stays where it was."), std::string::npos);
        // Back where the file says, texts and all; the circle never moved.
        EXPECT_EQ(point->coordinate().latitude, 48.137);
        EXPECT_EQ(point->coordinate().longitude, 11.575);
        EXPECT_EQ(annotation->title(), "Marienplatz");
        EXPECT_EQ(annotation->subtitle(), "Marienplatz 1, 80331 München");
        EXPECT_EQ(map().anchorPointForAnnotation(*annotation), anchor);
        EXPECT_EQ(screen_->haloForPoint(point), halo);
        auto circle = std::dynamic_pointer_cast<platform::MKCircle>(halo);
        ASSERT_TRUE(circle);
        EXPECT_EQ(circle->coordinate().latitude, 48.137);
        EXPECT_EQ(circle->coordinate().longitude, 11.575);
        EXPECT_EQ(screen_->reverseGeocodingsUnderWay(), geocodings);
        map().repaint();
        tervolo::testsupport::saveLightAndDarkScreenshots(*screen_->view()->window(),
                                                          QStringLiteral(TERVOLO_SCREENSHOT_DIR),
                                                          QStringLiteral("drag-not-saved"));
        EXPECT_TRUE(recorder_->chooseAction("OK"));
    }
    EXPECT_EQ(mapDelegateFileText(file), before);
}

// The map around Marienplatz with a stored point on it whose name and address
// came from an earlier lookup, selected, over a geocoder that holds every
// lookup until the test answers it.
class DraggedPinAddressTest : public MapDelegateInteractionTest {
  protected:
    void SetUp() override {
        MapDelegateInteractionTest::SetUp();
        geocoder_ = tervolo::testsupport::ScriptedGeocoderService::install();
        geocoder_->holdReverseLookups();
    }
    void TearDown() override {
        tervolo::testsupport::ScriptedGeocoderService::uninstall();
        MapDelegateInteractionTest::TearDown();
    }

    std::shared_ptr<QuovaMapPoint> selectedStoredPoint() {
        map().setRegion(platform::MKCoordinateRegionMakeWithDistance({48.137, 11.575}, 4000, 4000));
        advance(1.0);
        auto point = QuovaMapPoint::make("Marienplatz");
        point->setCoordinate({48.137, 11.575});
        point->setSubtitle("Marienplatz 1, 80331 München");
        EXPECT_FALSE(tervolo::points::QuovaMapPointStore::shared().addPoint(point));
        screen_->addAnnotation(point);
        map().updateAnnotationViews();
        click(&map(), headOf(point));
        EXPECT_EQ(map().selectedAnnotations(),
                  std::vector<std::shared_ptr<platform::MKAnnotation>>{annotationOf(point)});
        return point;
    }
    QPoint headOf(const std::shared_ptr<QuovaMapPoint>& point) {
        map().updateAnnotationViews();
        return (map().anchorPointForAnnotation(*annotationOf(point)) + QPointF(0, -27)).toPoint();
    }
    // Answers the n-th held lookup and waits until the screen has heard it.
    void answer(size_t n, tervolo::testsupport::ScriptedGeocoderService::Answer answer) {
        const size_t underWay = screen_->reverseGeocodingsUnderWay();
        ASSERT_TRUE(geocoder_->answerHeld(n, std::move(answer)));
        for (int round = 0; round < 200 && screen_->reverseGeocodingsUnderWay() == underWay; ++round) {
            environment_->advance(0);
            platform::RunLoop::runUntil([&] { return screen_->reverseGeocodingsUnderWay() < underWay; },
                                        0.05);
        }
        ASSERT_LT(screen_->reverseGeocodingsUnderWay(), underWay);
        advance(0.1);
    }
    std::shared_ptr<QuovaMapPoint> fileOf(const std::shared_ptr<QuovaMapPoint>& point) {
        return QuovaMapPoint::initWithFilePath(QuovaMapPoint::documentDirectory() + *point->uuid() +
                                               ".QuovaMapPoint");
    }

    std::shared_ptr<tervolo::testsupport::ScriptedGeocoderService> geocoder_;
};

// Two quick drags: the lookup of the place the pin was left at first and that
// of the place it was left at last run at once, and their answers come back in
// either order. Only the answer for where the point stands names it, in its
// file and in its open callout.
TEST_F(DraggedPinAddressTest, TwoQuickDragsAreNamedOnlyByTheLookupOfWhereThePinStands) {
    using Answer = tervolo::testsupport::ScriptedGeocoderService::Answer;
    struct Case {
        const char* name;
        std::vector<size_t> order;  // held lookups in the order answered: 0 the first drop's
        bool lastFindsNothing;
        const char* title;
        std::optional<std::string> subtitle;
    };
    const Case cases[] = {
        {"in the order asked", {0, 1}, false, "Odeonsplatz", "Odeonsplatz 1, München, Deutschland"},
        {"in reverse order", {1, 0}, false, "Odeonsplatz", "Odeonsplatz 1, München, Deutschland"},
        // Nothing is known of the last place: the first place's name must not stand in for it.
        {"last place found nothing, then the first answers", {1, 0}, true, "New Location", std::nullopt},
    };
    show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto point = selectedStoredPoint();
        const size_t first = geocoder_->heldCount();
        dragPin(headOf(point), headOf(point) + QPoint(60, 30));
        dragPin(headOf(point), headOf(point) + QPoint(-80, 40));
        ASSERT_EQ(geocoder_->heldCount(), first + 2);
        const platform::CLLocationCoordinate2D places[] = {geocoder_->heldCoordinate(first),
                                                           geocoder_->heldCoordinate(first + 1)};
        // The second lookup asked about where the point stands now.
        EXPECT_EQ(places[1].latitude, point->coordinate().latitude);
        EXPECT_EQ(places[1].longitude, point->coordinate().longitude);
        EXPECT_NE(places[0].longitude, places[1].longitude);

        std::string answered;
        for (const size_t n : c.order) {
            Answer reply;
            if (n == 1 && c.lastFindsNothing) {
                reply.error = platform::CLError::make(platform::CLError::geocodeFoundNoResult, "no result");
                answered += std::string(answered.empty() ? "" : ", ") + "last place (nothing found)";
            } else if (n == 1) {
                reply.placemarks = {tervolo::testsupport::makePlacemark("Odeonsplatz", places[1].latitude,
                                                                        places[1].longitude, "Odeonsplatz 1",
                                                                        "München", "Deutschland")};
                answered += std::string(answered.empty() ? "" : ", ") + "last place";
            } else {
                reply.placemarks = {tervolo::testsupport::makePlacemark(
                    "Viktualienmarkt", places[0].latitude, places[0].longitude, "Viktualienmarkt 3",
                    "München", "Deutschland")};
                answered += std::string(answered.empty() ? "" : ", ") + "first place";
            }
            answer(first + n, reply);
        }
        const auto onDisk = fileOf(point);
        ASSERT_TRUE(onDisk);
        EXPECT_EQ(onDisk->coordinate().latitude, places[1].latitude);
        EXPECT_EQ(onDisk->coordinate().longitude, places[1].longitude);
        EXPECT_EQ(onDisk->title(), c.title);
        EXPECT_EQ(onDisk->subtitle(), c.subtitle);
        EXPECT_EQ(point->title(), c.title);
        platform::MKCalloutView* callout = map().calloutView();
        ASSERT_NE(callout, nullptr);
        EXPECT_EQ(callout->title(), QString::fromStdString(c.title));
        EXPECT_EQ(callout->subtitle(), QString::fromStdString(c.subtitle.value_or("")));
        // For the record of the run: what answered when, and what the file holds.
        std::cout << "[ reverse lookups ] " << c.name << ": answered " << answered << " -> saved title \""
                  << onDisk->title().value_or("") << "\", subtitle \"" << onDisk->subtitle().value_or("")
                  << "\"\n";
        map().removeAnnotation(annotationOf(point));
    }
}

// The folder turns read-only between the drop and the lookup's answer: the
// person is told, as for every other refused write, and neither the file nor
// the pin takes the address (the file keeps the dropped place and "New Location").
TEST_F(DraggedPinAddressTest, AnAddressThatCannotBeWrittenIsNotShownAndSaysSo) {
    show();
    const auto point = selectedStoredPoint();
    dragPin(headOf(point), headOf(point) + QPoint(60, 30));
    ASSERT_EQ(geocoder_->heldCount(), 1u);
    const std::string file = QuovaMapPoint::documentDirectory() + *point->uuid() + ".QuovaMapPoint";
    const std::string afterDrop = mapDelegateFileText(file);
    ASSERT_NE(afterDrop.find("New Location"), std::string::npos);
    const platform::CLLocationCoordinate2D place = geocoder_->heldCoordinate(0);
    {
        tervolo::testsupport::UnwritableFolder unwritable(QuovaMapPoint::documentDirectory());
        tervolo::testsupport::ScriptedGeocoderService::Answer reply;
        reply.placemarks = {tervolo::testsupport::makePlacemark("Viktualienmarkt", place.latitude,
                                                                place.longitude, "Viktualienmarkt 3",
                                                                "München", "Deutschland")};
        answer(0, reply);

        const auto alert = recorder_->topAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->title(), "Location Not Saved");
        EXPECT_NE(alert->message().find("The locations folder cannot be written to"), std::string::npos)
            << alert->message();
        EXPECT_NE(alert->message().find("The address found for the location was not stored."),
                  std::string::npos)
            << alert->message();
        EXPECT_EQ(point->title(), "New Location");
        EXPECT_EQ(point->subtitle(), std::nullopt);
        platform::MKCalloutView* callout = map().calloutView();
        ASSERT_NE(callout, nullptr);
        EXPECT_EQ(callout->title(), QStringLiteral("New Location"));
        EXPECT_EQ(callout->subtitle(), QString());
        advance(1.0);  // the alert's presentation ends
        map().repaint();
        tervolo::testsupport::saveLightAndDarkScreenshots(*screen_->view()->window(),
                                                          QStringLiteral(TERVOLO_SCREENSHOT_DIR),
                                                          QStringLiteral("address-not-saved"));
        EXPECT_TRUE(recorder_->chooseAction("OK"));
    }
    EXPECT_EQ(mapDelegateFileText(file), afterDrop);
}

}  // namespace
}  // namespace mapdelegate_test
