// Choosing a search result with the keyboard on the program's map screen while the sources'
// answers keep coming: Ctrl+F, a place's name, Down, Down, Return, with the platform geocoder and
// the backend search served from 127.0.0.1 and their answers released by the test before, between
// and after the keys; in a fresh start and in one restored from a saved state whose selected point
// stands at 0°, 0°.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/Program.hpp"
#include "mapscreen/MainViewController.hpp"
#include "mapscreen/QuovaMapPointAnnotation.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/location/CLLocation.hpp"
#include "platform/location/GeocoderService.hpp"
#include "platform/location/HTTPGeocoderService.hpp"
#include "platform/mapkit/MKGeometry.hpp"
#include "platform/ui/Animator.hpp"
#include "platform/ui/MainWindow.hpp"
#include "platform/ui/RestorationCoder.hpp"
#include "platform/ui/TableView.hpp"
#include "platform/ui/TableViewCell.hpp"
#include "platform/ui/TextField.hpp"
#include "points/QuovaMapPoint.hpp"
#include "points/QuovaMapPointStore.hpp"
#include "search/QuovaForwardGeocoder.hpp"
#include "search/ui/QuovaLocationSearchController.hpp"
#include "testsupport/Eventually.hpp"
#include "testsupport/LoopbackHTTPServer.hpp"
#include "testsupport/TestEnvironment.hpp"
#include "testsupport/ui/ScreenshotSupport.hpp"
#include "testsupport/ui/TestApplication.hpp"

#include "app/tests/MapScreenWindow.hpp"

namespace {

using tervolo::mapscreen::MainViewController;
using tervolo::points::QuovaMapPoint;
using tervolo::points::QuovaMapPointStore;
using tervolo::testsupport::CannedReply;
using tervolo::testsupport::LoopbackHTTPServer;
using tervolo::testsupport::RecordedRequest;

// Kiasma as the geocoder has it, and as the backend has it a few dozen metres away.
constexpr double kGeocoderLatitude = 60.17195, kGeocoderLongitude = 24.93619;
constexpr double kBackendLatitude = 60.17230, kBackendLongitude = 24.93740;
constexpr const char* kBackendSource = "Backend";

double metres(platform::CLLocationCoordinate2D a, platform::CLLocationCoordinate2D b) {
    return platform::CLLocation(a.latitude, a.longitude)
        .distance(platform::CLLocation(b.latitude, b.longitude));
}

// "title (source)" of a result, "none" without one.
std::string describe(const std::optional<tervolo::points::QuovaPlacemark>& place) {
    return place ? place->title + " (" + place->datasource + ")" : std::string("none");
}

platform::PropertyValue rectAround(platform::CLLocationCoordinate2D centre) {
    const auto rect = platform::MKMapRectForCoordinateRegion(
        platform::MKCoordinateRegionMakeWithDistance(centre, 20000, 20000));
    return platform::PropertyValue::Dictionary{
        {"x", rect.origin.x}, {"y", rect.origin.y}, {"width", rect.size.width}, {"height", rect.size.height}};
}

// A reply held on the server's connection thread until the test lets it go.
class Gate {
  public:
    void wait() {
        std::unique_lock lock(mutex_);
        // A bound for a test gone wrong, not a timing: the test opens it.
        changed_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// What the backend's polls answer.
enum class BackendReply { nothingYet, placesNotDone, placesDone };

// How the session started.
enum class Start { fresh, restoredAtNullIsland, restoredOverHelsinki };

// Where the answers come relative to the keys.
enum class Order {
    bothBeforeTheKeys,
    backendBetweenDownAndReturn,
    geocoderBetweenDownAndReturn,
    backendsFinalRepeatBetweenDownAndReturn,
    answerWaitEndsBetweenDownAndReturn,
};

class SearchChoice : public ::testing::Test {
  protected:
    void TearDown() override { finish(); }

    // A new home and store, the servers, and the program's map screen in a shown window; restored
    // as `start` says.
    void begin(Start start) {
        tervolo::testsupport::sharedTestApplication("tervolo_app_tests");
        environment_.emplace();
        QuovaMapPointStore::resetSharedForTesting();
        gate_ = std::make_shared<Gate>();
        backendReply_ = std::make_shared<std::pair<std::mutex, BackendReply>>();
        backendReply_->second = BackendReply::nothingYet;
        geocoderServer_ = std::make_unique<LoopbackHTTPServer>();
        geocoderServer_->setFallback([gate = gate_](const RecordedRequest& request) {
            if (request.path != "/search") return CannedReply::text("not here", 404);
            gate->wait();
            return CannedReply::json(
                R"([{"place_id":100,"lat":"60.1719500","lon":"24.9361900","name":"Kiasma",)"
                R"("display_name":"Kiasma, Mannerheiminaukio 2, Helsinki, Finland",)"
                R"("address":{"road":"Mannerheiminaukio 2","city":"Helsinki","country":"Finland",)"
                R"("country_code":"fi"}}])");
        });
        backendServer_ = std::make_unique<LoopbackHTTPServer>();
        backendServer_->setFallback([reply = backendReply_](const RecordedRequest& request) {
            if (request.path.rfind("/apps/api/searchLocation/", 0) != 0) return CannedReply::text("", 404);
            if (request.method == "POST")
                return CannedReply::json(
                    R"({"status":0,"message":"queued","uuid":"S1","searchString":"Kiasma"})");
            BackendReply now;
            {
                std::lock_guard lock(reply->first);
                now = reply->second;
            }
            if (now == BackendReply::nothingYet)
                return CannedReply::json(
                    R"({"status":0,"message":"","uuid":"S1","hits":0,"placemarks":[],"isDone":false})");
            return CannedReply::json(
                std::string(
                    R"({"status":0,"message":"","uuid":"S1","hits":1,"placemarks":[{"title":"Kiasma",)") +
                R"("address":"Museum of Contemporary Art","datasource":"Backend","uniqueID":"kiasma-1",)" +
                R"("longitude":24.9374,"latitude":60.1723}],"isDone":)" +
                (now == BackendReply::placesDone ? "true" : "false") + "}");
        });
        environment_->variables().set("TERVOLO_QuovaAPIHost", backendServer_->url());
        geocoderService_ = platform::HTTPGeocoderService::make();
        geocoderService_->setBaseURLForTesting(geocoderServer_->url());
        platform::GeocoderService::setCurrentForTesting(geocoderService_);

        std::optional<platform::RestorationCoder> saved;
        if (start != Start::fresh) {
            // The point the user had selected when the last session ended.
            auto& store = QuovaMapPointStore::shared();
            auto nullIsland = QuovaMapPoint::make(std::string("Null Island"));
            nullIsland->setCoordinate({0, 0});
            ASSERT_TRUE(nullIsland->save(store));
            store.addPoint(nullIsland);
            nullIsland_ = nullIsland;
            const platform::CLLocationCoordinate2D left =
                start == Start::restoredAtNullIsland ? platform::CLLocationCoordinate2D{0, 0}
                                                     : platform::CLLocationCoordinate2D{60.17, 24.94};
            saved = platform::RestorationCoder({{"mapStyle", "osm"},
                                                {"mapRect", rectAround(left)},
                                                {"selectedAnnotationID", *nullIsland->uuid()}});
        }
        ASSERT_NO_FATAL_FAILURE(shown_.open(QSize(1280, 800), [&](platform::MainWindow& window) {
            // As the program restores: after the screen is the window's, before the window shows.
            if (saved) window.rootViewController()->decodeRestorableState(*saved);
        }));
        settle(0.5);
        ASSERT_NE(screen_->mapView(), nullptr);
        if (nullIsland_) {
            const auto selected = screen_->mainMapView()->selectedAnnotations();
            ASSERT_EQ(selected.size(), 1u);
            ASSERT_EQ(tervolo::mapscreen::QuovaMapPointAnnotation::pointFor(selected[0]), nullIsland_)
                << "the saved selection was not restored";
        }
    }

    // Lets the held replies go, closes the window and stops the servers before the home goes.
    void finish() {
        if (gate_) gate_->open();
        shown_.close();
        platform::GeocoderService::setCurrentForTesting(nullptr);
        geocoderService_.reset();
        if (geocoderServer_) geocoderServer_->stop();
        if (backendServer_) backendServer_->stop();
        geocoderServer_.reset();
        backendServer_.reset();
        nullIsland_.reset();
        environment_.reset();
    }

    void settle(double seconds) {
        environment_->advance(seconds);
        platform::RunLoop::runUntilIdle();
        QCoreApplication::processEvents();
        platform::RunLoop::runUntilIdle();
    }
    bool until(const std::function<bool()>& condition) {
        return tervolo::testsupport::eventually([&] {
            platform::RunLoop::runUntilIdle();
            QCoreApplication::processEvents();
            return condition();
        });
    }
    void key(Qt::Key which, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(shown_.window->windowHandle(), which, modifiers);
        settle(0.1);
    }
    void type(const std::string& text) {
        for (const char c : text) QTest::keyClick(shown_.window->windowHandle(), c);
    }

    tervolo::search::QuovaLocationSearchController& search() const {
        return *std::dynamic_pointer_cast<tervolo::search::QuovaLocationSearchController>(
            screen_->searchController());
    }
    bool listsBackendPlace() const {
        for (const auto& result : search().allResults())
            if (result.datasource == kBackendSource) return true;
        return false;
    }
    bool listsGeocoderPlace() const {
        for (const auto& result : search().allResults())
            if (result.title == "Kiasma" && result.datasource != kBackendSource) return true;
        return false;
    }
    std::optional<tervolo::points::QuovaPlacemark> highlightedPlace() const {
        const auto row = search().highlightedRow();
        if (!row || *row < 0 || static_cast<size_t>(*row) >= search().allResults().size())
            return std::nullopt;
        return search().allResults()[static_cast<size_t>(*row)];
    }

    // The geocoder's reply goes out; true once its place is listed.
    bool geocoderAnswers() {
        gate_->open();
        return until([&] { return listsGeocoderPlace(); });
    }
    // The backend's polls answer `reply` from now on; true once the controller has taken such an
    // answer. A poll already under way may still bring the earlier answer, and the next poll waits
    // for it to end: the clock goes on a polling interval at a time until the answer is in.
    bool backendAnswers(BackendReply reply) {
        {
            std::lock_guard lock(backendReply_->first);
            backendReply_->second = reply;
        }
        const auto taken = [&] {
            platform::RunLoop::runUntilIdle();
            QCoreApplication::processEvents();
            const auto domains = search().spinnerDomains();
            const bool stillPolling =
                std::find(
                    domains.begin(), domains.end(),
                    std::string(tervolo::search::QuovaLocationSearchController::kQuovaGeocoderDomain)) !=
                domains.end();
            return listsBackendPlace() && (reply != BackendReply::placesDone || !stillPolling);
        };
        for (int poll = 0; poll < 4; ++poll) {
            settle(tervolo::search::QuovaForwardGeocoder::kPollingInterval);
            if (tervolo::testsupport::eventually(taken, std::chrono::seconds(5))) return true;
        }
        return false;
    }

    platform::ImmediateAnimationsScope immediate_;
    std::optional<tervolo::testsupport::TestEnvironment> environment_;
    std::shared_ptr<Gate> gate_;
    std::shared_ptr<std::pair<std::mutex, BackendReply>> backendReply_;
    std::unique_ptr<LoopbackHTTPServer> geocoderServer_;
    std::unique_ptr<LoopbackHTTPServer> backendServer_;
    std::shared_ptr<platform::HTTPGeocoderService> geocoderService_;
    std::shared_ptr<QuovaMapPoint> nullIsland_;
    tervolo::app::tests::MapScreenWindow shown_;
    std::shared_ptr<MainViewController>& screen_ = shown_.screen;
};

// Whatever the order of the answers, Return makes a point of the place the highlight stands on,
// which is the place Down put it on, and the map goes there; the point at 0°, 0° selected by the
// saved state takes no part in it.
TEST_F(SearchChoice, ReturnChoosesTheHighlightedPlaceWhateverAnswersComeBetween) {
    struct OrderCase {
        Order order;
        const char* name;
    };
    const OrderCase orders[] = {
        {Order::bothBeforeTheKeys, "both answer before the keys"},
        {Order::backendBetweenDownAndReturn, "the backend answers between Down and Return"},
        {Order::geocoderBetweenDownAndReturn, "the geocoder answers between Down and Return"},
        {Order::backendsFinalRepeatBetweenDownAndReturn,
         "the backend's final reply repeats its places between Down and Return"},
        {Order::answerWaitEndsBetweenDownAndReturn, "the answer wait ends between Down and Return"},
    };
    const std::pair<Start, const char*> starts[] = {
        {Start::fresh, "a fresh start"},
        {Start::restoredAtNullIsland, "restored: point at 0,0 selected, the map around it"},
        {Start::restoredOverHelsinki, "restored: point at 0,0 selected, the map over Helsinki"},
    };
    for (const auto& [start, startName] : starts) {
        for (const OrderCase& c : orders) {
            SCOPED_TRACE(std::string(startName) + "; " + c.name);
            ASSERT_NO_FATAL_FAILURE(begin(start));
            key(Qt::Key_F, Qt::ControlModifier);
            ASSERT_TRUE(screen_->searchBar()->hasFocus());
            type("Kiasma");
            settle(tervolo::search::QuovaLocationSearchController::kSearchDelay);
            ASSERT_TRUE(until([&] { return geocoderServer_->requestCount() >= 1; }))
                << "the geocoder was not asked";
            // The start, then the first poll once the start's reply is in.
            ASSERT_TRUE(until([&] { return backendServer_->requestCount() >= 2; }))
                << "the backend search did not start";

            switch (c.order) {
                case Order::bothBeforeTheKeys:
                case Order::backendBetweenDownAndReturn:
                case Order::answerWaitEndsBetweenDownAndReturn:
                    ASSERT_TRUE(geocoderAnswers());
                    if (c.order != Order::backendBetweenDownAndReturn) {
                        ASSERT_TRUE(backendAnswers(BackendReply::placesDone));
                    }
                    break;
                case Order::geocoderBetweenDownAndReturn:
                    ASSERT_TRUE(backendAnswers(BackendReply::placesDone));
                    break;
                case Order::backendsFinalRepeatBetweenDownAndReturn:
                    ASSERT_TRUE(geocoderAnswers());
                    ASSERT_TRUE(backendAnswers(BackendReply::placesNotDone));
                    break;
            }
            key(Qt::Key_Down);
            key(Qt::Key_Down);
            const auto chosen = highlightedPlace();
            ASSERT_TRUE(chosen.has_value()) << "Down highlighted nothing";
            switch (c.order) {
                case Order::bothBeforeTheKeys:
                    break;
                case Order::backendBetweenDownAndReturn:
                    ASSERT_TRUE(backendAnswers(BackendReply::placesDone));
                    break;
                case Order::geocoderBetweenDownAndReturn:
                    ASSERT_TRUE(geocoderAnswers());
                    break;
                case Order::backendsFinalRepeatBetweenDownAndReturn:
                    ASSERT_TRUE(backendAnswers(BackendReply::placesDone));
                    break;
                case Order::answerWaitEndsBetweenDownAndReturn:
                    settle(tervolo::search::QuovaLocationSearchController::kAnswerWait);
                    break;
            }
            EXPECT_EQ(describe(highlightedPlace()), describe(chosen))
                << "the highlight left the place Down put it on";
            if (c.order == Order::backendBetweenDownAndReturn && start != Start::restoredAtNullIsland) {
                // The list after the backend's answer came under the highlight, a fresh start in the
                // light palette, the restored one in the dark.
                const bool dark = start == Start::restoredOverHelsinki;
                const QPalette original = QApplication::palette();
                if (dark) QApplication::setPalette(tervolo::testsupport::darkScreenshotPalette());
                settle(0.1);
                tervolo::testsupport::saveScreenshot(
                    tervolo::testsupport::renderWidget(*shown_.window, 2.0), TERVOLO_SCREENSHOT_DIR,
                    QStringLiteral("search-highlight-after-answer-%1").arg(dark ? "dark" : "light"));
                QApplication::setPalette(original);
                settle(0.1);
            }

            const size_t before = QuovaMapPointStore::shared().points().size();
            key(Qt::Key_Return);
            settle(1.0);
            EXPECT_TRUE(screen_->searchTable()->isHidden());
            const bool made = QuovaMapPointStore::shared().points().size() == before + 1;
            EXPECT_TRUE(made) << "no point was made";
            const platform::CLLocationCoordinate2D target{chosen->latitude, chosen->longitude};
            if (made) {
                const auto point = QuovaMapPointStore::shared().points().back();
                EXPECT_EQ(point->title(), std::optional<std::string>(chosen->title));
                EXPECT_EQ(point->dataSourceName(), std::optional<std::string>(chosen->datasource));
                EXPECT_LT(metres(point->coordinate(), target), 1.0);
                const auto selected = screen_->mainMapView()->selectedAnnotations();
                EXPECT_TRUE(selected.size() == 1 &&
                            tervolo::mapscreen::QuovaMapPointAnnotation::pointFor(selected[0]) == point)
                    << "the new point is not the map's selection";
            }
            EXPECT_LT(metres(screen_->mapView()->centerCoordinate(), target), 50.0) << "the map did not move";
            finish();
        }
    }
}

}  // namespace
