/*
 * Drives the search controller through the SearchControllerTest fixture: typed text, a virtual
 * clock moved with advance(), a fake backend answered by hand, a scripted platform geocoder, and a
 * host that records its calls. The tests cover the pause before a search starts, the cancelling of
 * stale searches, merge and distance order, the spinner's per-domain counting, the table's height,
 * what choosing a result does, and the keyboard highlight. UnreachableSearchTest replaces the fake
 * backend with the real forward geocoder over a fake session. SearchTimelineTest also serves the
 * platform geocoder over loopback HTTP servers, to check when the "can't be searched" line
 * appears.
 */
#include <gtest/gtest.h>

#include <QRectF>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>

#include "SearchUITestSupport.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/location/CLLocation.hpp"
#include "platform/location/HTTPGeocoderService.hpp"
#include "platform/net/URLError.hpp"
#include "platform/ui/KeyboardNotifications.hpp"
#include "points/AppTextsAndColors.hpp"
#include "points/QuovaMapPointStore.hpp"
#include "search/SearchSession.hpp"
#include "search/tests/FakeSearchSession.hpp"
#include "search/ui/BackendSearch.hpp"
#include "testsupport/LoopbackHTTPServer.hpp"
#include "testsupport/UnwritableFolder.hpp"

namespace search_ui_test {
namespace {

using Controller = search::QuovaLocationSearchController;
// The coordinate expected wherever the controller had no map centre or user position to pass on.
constexpr platform::CLLocationCoordinate2D kInvalid = platform::kCLLocationCoordinate2DInvalid;

// Collects the backend's start texts in order, so one comparison checks both how many searches
// started and for which text.
std::vector<std::string> startTexts(const FakeBackendSearch& backend) {
    std::vector<std::string> texts;
    for (const auto& start : backend.starts) texts.push_back(start.text);
    return texts;
}

// The pause restarts with each key. "d" comes 0.3 s after "abc", so at 0.69 s later nothing has
// started, and 0.02 s more passes the 0.7 s pause. Then one search starts for the whole text
// "abcd", and the geocoder's circle is the map centre with a 10 km radius.
TEST_F(SearchControllerTest, OnePauseAfterTheLastKeystrokeStartsOneSearchForTheWholeText) {
    host_->center = platform::CLLocationCoordinate2D{60.17, 24.94};
    makeController();
    type("abc");
    advance(0.3);
    type("d");
    advance(0.69);
    EXPECT_TRUE(backend_->starts.empty());
    EXPECT_TRUE(geocoder_->requests().empty());
    advance(0.02);
    EXPECT_EQ(startTexts(*backend_), std::vector<std::string>{"abcd"});
    ASSERT_EQ(geocoder_->requests().size(), 1u);
    const auto request = geocoder_->requests()[0];
    EXPECT_EQ(request.text, "abcd");
    ASSERT_TRUE(request.region);
    EXPECT_EQ(request.region->center, (platform::CLLocationCoordinate2D{60.17, 24.94}));
    EXPECT_EQ(request.region->radius, 10000.0);
    EXPECT_EQ(request.region->identifier, "surroundingRegion");
    // Five more seconds bring no second start, so the pause fires once per burst of typing.
    advance(5);
    EXPECT_EQ(backend_->starts.size(), 1u) << "the timer is one-shot";
}

// A pending search must not start once the text it was for is gone.
TEST_F(SearchControllerTest, APendingSearchEndsWithTheTextItWasFor) {
    struct Case {
        const char* name;
        std::function<void(SearchControllerTest&)> after;
    };
    // Each case acts 0.2 s after typing, before the 0.7 s pause ends. A backspace to "ab",
    // emptying the field, and Return must all drop the pending search.
    const Case cases[] = {
        {"shortened to ab", [](SearchControllerTest& t) { t.type("\b"); }},
        {"emptied", [](SearchControllerTest& t) { t.type("\b\b\b"); }},
        {"Return",
         [](SearchControllerTest& t) { EXPECT_FALSE(t.controller_->textFieldShouldReturn(*t.field_)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty field, no recorded starts and a fresh controller, so
        // nothing carries over from the previous case.
        field_->clear();
        backend_->starts.clear();
        makeController();
        type("abc");
        EXPECT_TRUE(controller_->hasPendingSearch());
        advance(0.2);
        c.after(*this);
        EXPECT_FALSE(controller_->hasPendingSearch());
        // Two seconds is well past the pause: no start, no network use and a still spinner show
        // the search was dropped rather than delayed.
        advance(2);
        EXPECT_TRUE(backend_->starts.empty());
        EXPECT_EQ(controller_->networkUsageCount(), 0);
        EXPECT_FALSE(spinner_->isAnimating());
    }
}

TEST_F(SearchControllerTest, TextOfThreeUtf8BytesSearchesWithoutSurroundingLineBreaks) {
    struct Case {
        std::string text;
        std::optional<std::string> searched;
    };
    // The minimum is three UTF-8 bytes, not three characters. "ab" has two bytes and never
    // searches; "ab " counts its trailing blank; the escaped three-byte sequence searches as a
    // single character; a trailing line break is stripped before sending.
    const Case cases[] = {
        {"ab", std::nullopt}, {"abc", "abc"}, {"ab ", "ab "}, {"\xe6\x9d\xb1", "\xe6\x9d\xb1"},
        {"abc\n", "abc"},
    };
    makeController();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        backend_->starts.clear();
        field_->setText(QString::fromStdString(c.text));
        // The controller learns of setText through this call, which is the same entry point a real
        // edit reaches.
        controller_->textFieldDidChangeSelection(*field_);
        advance(0.7);
        if (c.searched) {
            EXPECT_EQ(startTexts(*backend_), std::vector<std::string>{*c.searched});
        } else {
            EXPECT_TRUE(backend_->starts.empty());
            // Text below the minimum also collapses the table to height 0.
            EXPECT_EQ(height_->constant(), 0);
        }
    }
}

TEST_F(SearchControllerTest, ARepeatedTextIsIgnoredOnceAndRestartsTheSearchTheSecondTime) {
    makeController();
    type("abc");
    // A selection change with unchanged text before any results is treated as a caret move:
    // nothing is recorded as reported.
    controller_->textFieldDidChangeSelection(*field_);  // a caret move: ignored
    EXPECT_FALSE(controller_->lastReportedSearchString());
    advance(0.7);
    EXPECT_EQ(backend_->starts.size(), 1u);

    backend_->reply(std::vector<points::QuovaPlacemark>{place("A", 1, 1)}, false);
    ASSERT_EQ(controller_->allResults().size(), 1u);
    // Once results are shown, the same text through the same call clears them and starts another
    // pause. The backend then sees "abc" twice.
    controller_->textFieldDidChangeSelection(*field_);  // same text, counts as new
    EXPECT_TRUE(controller_->allResults().empty());
    EXPECT_TRUE(controller_->hasPendingSearch());
    advance(0.7);
    EXPECT_EQ(startTexts(*backend_), (std::vector<std::string>{"abc", "abc"}));
}

// Without a map centre or a user position, the geocoder is not asked and the backend gets invalid
// coordinates. Own points are listed without sorting, in the order they were stored.
TEST_F(SearchControllerTest, WithoutMapAndPositionOnlyTheBackendIsAskedAndOwnPointsKeepStoreOrder) {
    storePoint("Cafe far", 10, 10);
    storePoint("Cafe near", 0.001, 0.001, "Near street");
    storePoint("Museum", 0, 0);
    makeController(false);
    type("caf ");
    advance(0.7);
    EXPECT_TRUE(geocoder_->requests().empty());
    ASSERT_EQ(backend_->starts.size(), 1u);
    EXPECT_EQ(backend_->starts[0].mapCenter, kInvalid);
    EXPECT_EQ(backend_->starts[0].userLocation, kInvalid);
    // Own points are listed at once, the filter trimmed of its blank.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Cafe far", "Cafe near"}));
    // An own point with no address is listed with the "(unknown)" text.
    EXPECT_EQ(controller_->allResults()[0].address, "(unknown)");
    EXPECT_EQ(controller_->allResults()[0].datasource, points::localDataSourceName());
    EXPECT_EQ(controller_->allResults()[1].address, "Near street");

    // With nowhere to measure from, the backend's place is listed before the own points rather
    // than sorted among them.
    backend_->reply(std::vector<points::QuovaPlacemark>{place("Backend", 0, 0)}, false);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Backend", "Cafe far", "Cafe near"}));
}

// Results sort by distance from the map centre (0,0), not from the user at (50,8). Closest sits at
// 0, Cafe near about 0.001 degrees off, Middle at 1,1, Cafe far at 10,10, and Nowhere at -180,-180
// comes last.
TEST_F(SearchControllerTest, WithMapAndPositionTheCircleIsOnTheMapAndResultsSortByDistanceFromIt) {
    storePoint("Cafe far", 10, 10);
    storePoint("Cafe near", 0.001, 0.001);
    host_->center = platform::CLLocationCoordinate2D{0, 0};
    bestKnown_ = platform::CLLocation(50, 8);
    makeController();
    type("Caf");
    advance(0.7);
    ASSERT_EQ(geocoder_->requests().size(), 1u);
    EXPECT_EQ(geocoder_->requests()[0].region->center, (platform::CLLocationCoordinate2D{0, 0}));
    ASSERT_EQ(backend_->starts.size(), 1u);
    EXPECT_EQ(backend_->starts[0].mapCenter, (platform::CLLocationCoordinate2D{0, 0}));
    // The backend still receives the user position alongside the map centre.
    EXPECT_EQ(backend_->starts[0].userLocation, (platform::CLLocationCoordinate2D{50, 8}));
    backend_->reply(std::vector<points::QuovaPlacemark>{place("Middle", 1, 1), place("Nowhere", -180, -180),
                                                        place("Closest", 0, 0)},
                    true);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Closest", "Cafe near", "Middle", "Cafe far", "Nowhere"}));
}

// With only a user position, the geocoder's circle is centred on that position, while the
// backend's map centre stays invalid.
TEST_F(SearchControllerTest, WithOnlyAPositionTheCircleIsAroundIt) {
    bestKnown_ = platform::CLLocation(50, 8);
    makeController(false);
    type("abc");
    advance(0.7);
    ASSERT_EQ(geocoder_->requests().size(), 1u);
    EXPECT_EQ(geocoder_->requests()[0].region->center, (platform::CLLocationCoordinate2D{50, 8}));
    EXPECT_EQ(backend_->starts[0].mapCenter, kInvalid);
}

// Both sources count as network users while the spinner turns. The geocoder is scripted to answer
// 2 s after it is asked, and the backend answers twice, the second time as its final answer.
TEST_F(SearchControllerTest, TheSpinnerTurnsUntilTheLastOfBothSourcesHasAnswered) {
    host_->center = platform::CLLocationCoordinate2D{60, 25};
    geocoder_->answerText(
        "abc",
        {{tervolo::testsupport::makePlacemark("Geo", 60.1, 25, "Street 1", "Town")}, std::nullopt, 2.0});
    makeController();
    type("abc");
    advance(0.7);
    EXPECT_EQ(controller_->networkUsageCount(), 2);
    EXPECT_TRUE(spinner_->isAnimating());

    // The second backend answer replaces the first, so "Back 1" is listed once.
    backend_->reply(std::vector<points::QuovaPlacemark>{place("Back 1", 61, 25)}, false);
    backend_->reply(std::vector<points::QuovaPlacemark>{place("Back 1", 61, 25), place("Back 2", 60, 25)},
                    true);
    platform::RunLoop::runUntilIdle();
    EXPECT_EQ(controller_->networkUsageCount(), 1);
    EXPECT_TRUE(spinner_->isAnimating());
    // Sorted by distance from (60,25): Back 2 at 0 and Back 1 one degree north. The backend's
    // final answer drops the count to 1, but the geocoder keeps the spinner going.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Back 2", "Back 1"}));

    advance(2.0);
    EXPECT_EQ(controller_->networkUsageCount(), 0);
    EXPECT_FALSE(spinner_->isAnimating());
    // When the geocoder answers, Geo at 60.1 sorts between the two backend places and the count
    // reaches 0.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Back 2", "Geo", "Back 1"}));
}

// A stop without a start leaves the count at 0 and queues a spinner stop. With starts for Apple,
// Quova and Apple, one Apple stop removes only the first Apple entry.
TEST_F(SearchControllerTest, TheUsageCounterNeverGoesBelowZeroAndForgetsOneDomainAtATime) {
    makeController();
    controller_->stopUsingNetworkForDomain(Controller::kAppleGeocoderDomain);
    EXPECT_EQ(controller_->networkUsageCount(), 0);
    spinner_->startAnimating();
    platform::RunLoop::runUntilIdle();
    EXPECT_FALSE(spinner_->isAnimating()) << "a stop is queued";

    for (const char* domain : {"AppleGeocoder", "QuovaGeocoder", "AppleGeocoder"}) {
        controller_->startUsingNetworkForDomain(domain);
    }
    controller_->stopUsingNetworkForDomain("AppleGeocoder");
    EXPECT_EQ(controller_->spinnerDomains(), (std::vector<std::string>{"QuovaGeocoder", "AppleGeocoder"}));
    EXPECT_EQ(controller_->networkUsageCount(), 2);
    // A reset zeroes the count but keeps the domain list, as the next assertion shows.
    controller_->resetUsingNetwork();
    EXPECT_EQ(controller_->networkUsageCount(), 0);
    EXPECT_EQ(controller_->spinnerDomains().size(), 2u) << "the reset keeps the list";
}

// A geocoder answer with neither places nor error still shows what the other sources found.
TEST_F(SearchControllerTest, AnEmptyGeocoderAnswerKeepsTheTableSizedForTheMergedList) {
    host_->center = platform::CLLocationCoordinate2D{60, 25};
    makeController();
    type("abc");
    advance(0.7);
    // One result gives a height of 180, two rows of 90 for one place.
    backend_->reply(std::vector<points::QuovaPlacemark>{place("Back", 60, 25)}, true);
    EXPECT_EQ(height_->constant(), 180);
    // An answer with neither places nor an error must not empty the merged list or shrink the
    // table.
    controller_->geoHandler(std::nullopt, std::nullopt);
    EXPECT_EQ(controller_->allResults().size(), 1u);
    EXPECT_EQ(height_->constant(), 180);
}

// The height is 90 per result plus one row, capped by the room below the table: five places give
// 540, and ten would give 990 but stop at 680.
TEST_F(SearchControllerTest, TheTableHeightFollowsTheWindowAndTheLastKeyboard) {
    makeController(false);
    type("abc");
    advance(0.7);
    std::vector<points::QuovaPlacemark> five;
    for (int i = 0; i < 5; ++i) five.push_back(place("P" + std::to_string(i), 0, i));
    backend_->reply(five, false);
    EXPECT_EQ(height_->constant(), 540) << "window 800, table at 100: limit 680";

    std::vector<points::QuovaPlacemark> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(place("P" + std::to_string(i), 0, i));
    backend_->reply(ten, false);
    EXPECT_EQ(height_->constant(), 680);

    // Each keyboard-shown notice replaces the last keyboard top. A keyboard at y 500 leaves 390.
    platform::NotificationCenter::defaultCenter().post(
        platform::UIKeyboardDidShowNotification, nullptr,
        {{platform::UIKeyboardFrameEndUserInfoKey, std::any(QRectF(0, 500, 800, 300))}});
    EXPECT_EQ(controller_->keyboardOriginY(), 500);
    EXPECT_EQ(height_->constant(), 390);

    // A keyboard whose top is above the table clamps the height at 0.
    platform::NotificationCenter::defaultCenter().post(
        platform::UIKeyboardDidShowNotification, nullptr,
        {{platform::UIKeyboardFrameEndUserInfoKey, std::any(QRectF(0, 50, 800, 750))}});
    EXPECT_EQ(height_->constant(), 0) << "a keyboard above the table gives no room, not a negative height";
}

// The geocoder answers only after 5 s, so both sources are still at work when Return comes. Return
// stops both searches and the spinner and hides the table, but keeps the typed text and the
// results already listed.
TEST_F(SearchControllerTest, ReturnEndsTheSearchButKeepsTextAndResults) {
    host_->center = platform::CLLocationCoordinate2D{60, 25};
    geocoder_->answerText(
        "abc", {{tervolo::testsupport::makePlacemark("Geo", 60.1, 25, "Street", "Town")}, std::nullopt, 5.0});
    makeController();
    type("abc");
    advance(0.7);
    backend_->reply(std::vector<points::QuovaPlacemark>{place("Back", 60, 25)}, false);
    ASSERT_TRUE(spinner_->isAnimating());
    EXPECT_FALSE(controller_->textFieldShouldReturn(*field_));
    platform::RunLoop::runUntilIdle();
    EXPECT_TRUE(table_->isHidden());
    EXPECT_FALSE(backend_->isSearching());
    EXPECT_FALSE(controller_->iOSGeocoder()->isGeocoding());
    EXPECT_FALSE(spinner_->isAnimating());
    EXPECT_EQ(controller_->networkUsageCount(), 0);
    EXPECT_EQ(field_->text(), QStringLiteral("abc"));
    EXPECT_EQ(titles(), std::vector<std::string>{"Back"});
}

// The backend's start fails (its host refuses), so the search waits for its
// retry with neither a request nor a polling timer under way. New text ends
// it even there: the spinner counts exactly the searches running, and the
// old search neither starts again nor answers under the new text.
TEST_F(SearchControllerTest, NewTextEndsABackendSearchThatWaitsToRetryItsStart) {
    using search::testing::FakeReply;
    using search::testing::FakeSearchSession;
    // Each edit is typed while the refused "abcd" start waits to retry. Only "\bx", which gives
    // "abcx", is long enough to start a new search, which finds one place.
    struct Case {
        const char* name;
        QString edit;  // typed while the old search waits for its retry
        std::vector<std::string> results;
    };
    const Case cases[] = {
        {"shortened below the minimum", QStringLiteral("\b\b"), {}},
        {"emptied", QStringLiteral("\b\b\b\b"), {}},
        {"changed", QStringLiteral("\bx"), {"Found for abcx"}},
    };
    // Counts the POST starts whose JSON body carries the given searchString, so retries of "abcd"
    // can be told apart from the new search.
    auto posts = [](const FakeSearchSession& session, const std::string& text) {
        size_t count = 0;
        for (const auto& task : session.requests("POST"))
            count += task->body.find("\"searchString\":\"" + text + "\"") != std::string::npos ? 1 : 0;
        return count;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field_->clear();
        auto session = FakeSearchSession::make();
        // Starts for "abcd" are refused; any other start is answered, and its
        // first poll ends the search with one place.
        session->setResponder(
            [](const FakeSearchSession::Task& task) -> std::optional<FakeReply> {
                if (task.request.httpMethod != "POST") {
                    return FakeReply::http(
                        R"({"status":0,"message":"","uuid":"S2","hits":1,"placemarks":[{"title":"Found for abcx",)"
                        R"("address":"Street 1","datasource":"Backend","longitude":24.5,"latitude":65.7}],)"
                        R"("isDone":true})");
                }
                if (task.body.find("\"searchString\":\"abcd\"") != std::string::npos)
                    return FakeReply::failure(-1004);
                return FakeReply::http(
                    R"({"status":0,"message":"queued","uuid":"S2","searchString":"abcx"})");
            },
            0.05);
        search::QuovaForwardGeocoder::Dependencies dependencies;
        dependencies.session = session;
        dependencies.apiBaseURL = [] { return std::string("https://api.test"); };
        auto geocoder = search::QuovaForwardGeocoder::make(dependencies);
        realBackend_ = search::forwardGeocoderSearch(geocoder);
        // Virtual time in small steps, each reply handed over to the main queue.
        auto run = [&](double seconds) {
            for (double done = 0; done < seconds - 1e-9; done += 0.05) {
                advance(0.05);
                session->queue()->sync([] {});
                platform::RunLoop::runUntilIdle();
            }
        };
        makeController(false);
        type("abcd");
        // By 0.8 s, one "abcd" start has been refused. No request or poll timer is under way, yet
        // the backend counts as searching and the spinner counts one user.
        run(0.8);  // the search starts at 0.7, is refused at 0.75 and would try again at 0.85
        ASSERT_EQ(posts(*session, "abcd"), 1u);
        ASSERT_FALSE(geocoder->searchRequestTask());
        ASSERT_FALSE(geocoder->runningRequestTimer());
        ASSERT_TRUE(realBackend_->isSearching()) << "the retry is still to come";
        EXPECT_EQ(controller_->networkUsageCount(), 1);

        // The edit must end the waiting search at once, dropping its network count before any more
        // time passes.
        type(c.edit);
        EXPECT_FALSE(realBackend_->isSearching());
        EXPECT_EQ(controller_->networkUsageCount(), 0);
        // The retry would have fired 0.1 s after the refusal. 0.35 s passes that point without a
        // second "abcd" start, but stays short of a new search's 0.7 s pause.
        run(0.35);  // past the retry's 0.1 s, before a new search's 0.7 s pause ends
        EXPECT_EQ(posts(*session, "abcd"), 1u);
        EXPECT_EQ(controller_->networkUsageCount(), 0);
        EXPECT_FALSE(spinner_->isAnimating());
        // After ten seconds, "abcd" was still started only once. "abcx" was started once, and only
        // in the case where its text is long enough.
        run(10);
        EXPECT_EQ(posts(*session, "abcd"), 1u) << "the old search never starts again";
        EXPECT_EQ(posts(*session, "abcx"), c.results.empty() ? 0u : 1u);
        EXPECT_EQ(titles(), c.results);
        EXPECT_FALSE(realBackend_->isSearching());
        EXPECT_EQ(controller_->networkUsageCount(), 0);
        EXPECT_FALSE(spinner_->isAnimating());
        // The controller and the real backend are released so the next case builds its own over a
        // new session.
        controller_.reset();
        realBackend_.reset();
    }
}

// Counts regular files other than .json ones below the folder, recursively. Errors are reported
// through the error code rather than thrown.
size_t filesUnder(const std::string& folder) {
    size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file() && it->path().extension() != ".json") ++count;
    }
    return count;
}

TEST_F(SearchControllerTest, ChoosingAResultShowsAnOwnPointOrStoresAnyOtherAsANewPoint) {
    struct Case {
        std::string title;
        std::vector<std::string> hostCalls;
        int newPoints;
        bool unwritable = false;  // the points folder refuses the new point's file
    };
    // The four cases are the stored own point "Harbour", the backend's cafe with an unwritable
    // points folder, the same cafe stored normally, and a place with an invalid coordinate. Only
    // the normal cafe adds a point and a file.
    const Case cases[] = {
        {"Harbour", {"zoomInOnPoint Harbour", "selectPoint Harbour"}, 0},
        {"Harbour Cafe", {"pointNotSaved"}, 0, true},
        {"Harbour Cafe", {"addPoint Harbour Cafe", "zoomInOnPoint Harbour Cafe"}, 1},
        {"Harbour Nowhere", {}, 0},
    };
    storePoint("Harbour", 60.16, 24.95);
    host_->center = platform::CLLocationCoordinate2D{60.17, 24.94};
    makeController();
    auto& store = points::QuovaMapPointStore::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        host_->calls.clear();
        table_->show();
        field_->clear();
        // Each case searches again and gets a fresh answer, since every earlier choice cleared the
        // results.
        type("Harb");
        advance(0.7);
        auto backendPlace =
            place("Harbour Cafe", 60.2, 25.0, "backend", "https://images.example.invalid/c.png");
        backendPlace.url = "https://example.invalid/cafe";
        backend_->reply(
            std::vector<points::QuovaPlacemark>{backendPlace, place("Harbour Nowhere", -180, -180)}, true);
        const auto& results = controller_->allResults();
        auto found =
            std::find_if(results.begin(), results.end(), [&](auto& p) { return p.title == c.title; });
        ASSERT_NE(found, results.end());
        const size_t pointsBefore = store.allPoints().size();
        const size_t filesBefore = filesUnder(environment_.folder().path());

        {
            // The folder refuses writes only for the duration of the selection call and is
            // restored when the block ends.
            std::optional<tervolo::testsupport::UnwritableFolder> unwritable;
            if (c.unwritable) unwritable.emplace(points::QuovaMapPoint::documentDirectory());
            controller_->didSelectRow(*table_, {0, static_cast<int>(found - results.begin())});
        }

        EXPECT_EQ(host_->calls, c.hostCalls);
        EXPECT_TRUE(table_->isHidden());
        // Every case clears the results, including the failed save and the invalid coordinate,
        // even though no point was added in either.
        EXPECT_TRUE(controller_->allResults().empty());
        EXPECT_EQ(store.allPoints().size(), pointsBefore + c.newPoints);
        EXPECT_EQ(filesUnder(environment_.folder().path()), filesBefore + c.newPoints);
        // A stored result keeps its source name, ID, page and image URL, gets its own UUID and
        // counts as having a handcrafted title.
        if (c.newPoints) {
            const auto& point = store.allPoints().back();
            EXPECT_TRUE(point->hasHandcraftedTitle());
            EXPECT_TRUE(point->uuid());
            EXPECT_EQ(point->dataSourceName(), std::optional<std::string>("backend"));
            EXPECT_EQ(point->dataSourceUniqueID(), std::optional<std::string>("id-Harbour Cafe"));
            EXPECT_EQ(point->dataSourceURL(), std::optional<std::string>("https://example.invalid/cafe"));
            EXPECT_EQ(point->dataSourceImageURL(),
                      std::optional<std::string>("https://images.example.invalid/c.png"));
        }
    }
}

// The keyboard's highlight stands on a place, not on a row: an answer that comes between Down and
// Return and puts a closer place above it, lists the same places again, or ends the answer wait
// leaves it on that place, which Return then chooses; an answer without that place takes the
// highlight away, and Return then only ends the search.
TEST_F(SearchControllerTest, TheHighlightStaysWithItsPlaceWhileAnswersRebuildTheList) {
    enum class Then { closerPlaceAbove, samePlacesAgain, answerWaitEnds, placeGone };
    struct Case {
        const char* name;
        Then then;
        std::optional<int> rowAtReturn;
        std::vector<std::string> hostCalls;
    };
    // In each case, Down highlights the only place, "Harbour Far", before a change arrives. The
    // expected row at Return follows that place.
    const Case cases[] = {
        {"a closer place comes above it",
         Then::closerPlaceAbove,
         1,
         {"addPoint Harbour Far", "zoomInOnPoint Harbour Far"}},
        {"the same places again",
         Then::samePlacesAgain,
         0,
         {"addPoint Harbour Far", "zoomInOnPoint Harbour Far"}},
        {"the answer wait ends",
         Then::answerWaitEnds,
         0,
         {"addPoint Harbour Far", "zoomInOnPoint Harbour Far"}},
        {"the place is gone", Then::placeGone, std::nullopt, {}},
    };
    host_->center = platform::CLLocationCoordinate2D{60, 25};
    makeController();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_->calls.clear();
        table_->show();
        field_->clear();
        type("Harb");
        advance(0.7);
        const auto far = place("Harbour Far", 61, 25);
        // For the answer-wait case, the first answer is already final, so the only later event is
        // the wait running out.
        backend_->reply(std::vector<points::QuovaPlacemark>{far}, c.then == Then::answerWaitEnds);
        QTest::keyClick(field_, Qt::Key_Down);
        ASSERT_EQ(controller_->highlightedRow(), std::optional<int>(0));
        switch (c.then) {
            case Then::closerPlaceAbove:
                // "Harbour Near" at 60.01 is closer to the centre (60,25) than Far at 61, so it
                // sorts first. Far moves to row 1, and the highlight moves with it.
                backend_->reply(std::vector<points::QuovaPlacemark>{far, place("Harbour Near", 60.01, 25)},
                                true);
                break;
            case Then::samePlacesAgain:
                backend_->reply(std::vector<points::QuovaPlacemark>{far}, true);
                break;
            case Then::answerWaitEnds:
                advance(Controller::kAnswerWait);
                break;
            case Then::placeGone:
                // An answer without Far removes the highlight, so Return only hides the table and
                // nothing is added.
                backend_->reply(std::vector<points::QuovaPlacemark>{place("Harbour Near", 60.01, 25)}, true);
                break;
        }
        EXPECT_EQ(controller_->highlightedRow(), c.rowAtReturn);
        const size_t points = points::QuovaMapPointStore::shared().allPoints().size();
        QTest::keyClick(field_, Qt::Key_Return);
        EXPECT_TRUE(table_->isHidden());
        EXPECT_EQ(host_->calls, c.hostCalls);
        // Each choice that reaches the host makes two calls, adding then zooming, and stores one
        // point, so the store grows by half the call count.
        EXPECT_EQ(points::QuovaMapPointStore::shared().allPoints().size(), points + c.hostCalls.size() / 2);
    }
}

// An own-source result whose unique ID matches no stored point hides the table, calls nothing on
// the host and leaves the results listed.
TEST_F(SearchControllerTest, AnOwnPointNoLongerInTheStoreOnlyHidesTheTable) {
    makeController();
    type("abc");
    advance(0.7);
    auto stranger = place("Gone", 1, 1, points::localDataSourceName());
    stranger.uniqueID = "NO-SUCH-POINT";
    backend_->reply(std::vector<points::QuovaPlacemark>{stranger}, true);
    controller_->didSelectRow(*table_, {0, 0});
    EXPECT_TRUE(table_->isHidden());
    EXPECT_TRUE(host_->calls.empty());
    EXPECT_EQ(controller_->allResults().size(), 1u) << "the results stay";
}

// ---- Sources that cannot be reached

// How the two sources end, on virtual time: the platform geocoder scripted,
// the backend through the real forward geocoder over a session whose
// connections are refused or answered. When a source asked has failed, or has
// not answered within the answer wait, the result list says so in one line
// above the results: that places can't be searched when no source answered,
// that some can't when one did.
class UnreachableSearchTest : public SearchControllerTest {
  protected:
    using FakeReply = search::testing::FakeReply;
    using FakeSearchSession = search::testing::FakeSearchSession;
    // What the fake session does with the backend's requests: refuse every connection, finish with
    // no places, or finish with one place.
    enum class Backend { refuses, answersNothing, answersPlaces };

    // The backend over a session that refuses its connections or answers a
    // start and then one poll that ends the search with no places or with
    // one, as `backend_` says at the time (the controller keeps its backend).
    void backendThat(Backend backend) {
        *behaviour_ = backend;
        // Only the first call builds the session and the backend. Later calls just change the
        // shared behaviour, so a running controller keeps its backend and sees the new replies.
        if (session_) return;
        auto session = FakeSearchSession::make();
        session->setResponder(
            [behaviour = behaviour_](const FakeSearchSession::Task& task) -> std::optional<FakeReply> {
                // The behaviour is read when each reply is made, not when the responder is
                // installed.
                const Backend backend = behaviour->load();
                if (backend == Backend::refuses) return FakeReply::failure(-1004);
                if (task.request.httpMethod == "POST")
                    return FakeReply::http(
                        R"({"status":0,"message":"queued","uuid":"S1","searchString":"Harb"})");
                if (backend == Backend::answersNothing)
                    return FakeReply::http(
                        R"({"status":0,"message":"","uuid":"S1","hits":0,"placemarks":[],"isDone":true})");
                return FakeReply::http(
                    R"({"status":0,"message":"","uuid":"S1","hits":1,"placemarks":[{"title":"Harbour Sauna",)"
                    R"("address":"Pier 2","datasource":"Backend","longitude":24.96,"latitude":60.16}],)"
                    R"("isDone":true})");
            },
            0.05);
        search::QuovaForwardGeocoder::Dependencies dependencies;
        dependencies.session = session;
        dependencies.apiBaseURL = [] { return std::string("https://api.test"); };
        realBackend_ = search::forwardGeocoderSearch(search::QuovaForwardGeocoder::make(dependencies));
        session_ = session;
    }
    // Virtual time in small steps, each reply handed over to the main queue.
    void run(double seconds) {
        // Like the step loop in the retry test: steps of 0.05 s, each followed by the session's
        // queue and then the main loop.
        for (double done = 0; done < seconds - 1e-9; done += 0.05) {
            advance(0.05);
            if (session_) session_->queue()->sync([] {});
            platform::RunLoop::runUntilIdle();
        }
    }
    // The one line the list shows above its rows, empty for none.
    QString notice() const {
        // The header counts only when the table gives it a height, so a title without room still
        // reads as no notice.
        return table_->rectForHeader(0).height() > 0 ? controller_->titleForHeader(*table_, 0) : QString();
    }

    // A "cannot connect to host" URL error, used as the platform geocoder's scripted failure.
    static platform::Error refused() {
        return platform::URLError::make(platform::URLError::cannotConnectToHost, "http://127.0.0.1:9/search");
    }

    std::shared_ptr<FakeSearchSession> session_;
    // Starts as refusing, and is shared between the fixture and the session's responder.
    std::shared_ptr<std::atomic<Backend>> behaviour_ =
        std::make_shared<std::atomic<Backend>>(Backend::refuses);
};

TEST_F(UnreachableSearchTest, ASourceThatFailedOrIsLateIsNamedInOneLineAboveTheResults) {
    struct Case {
        const char* name;
        bool mapCentre;  // else the geocoder is not asked
        std::optional<tervolo::testsupport::ScriptedGeocoderService::Answer> geocoder;  // none: finds nothing
        Backend backend;
        const char* notice;  // none: no line
        std::vector<std::string> titles;
    };
    const char* none = nullptr;
    const char* all = "Places can't be searched right now";
    const char* some = "Some places can't be searched right now";
    // The scripted geocoder fails with the connection error 0.2 s after it is asked.
    const tervolo::testsupport::ScriptedGeocoderService::Answer geocoderRefused{{}, refused(), 0.2};
    const Case cases[] = {
        {"both refuse", true, geocoderRefused, Backend::refuses, all, {"Harbour"}},
        {"only the backend is asked, and refuses", false, std::nullopt, Backend::refuses, all, {"Harbour"}},
        {"the geocoder refuses, the backend finds nothing",
         true,
         geocoderRefused,
         Backend::answersNothing,
         some,
         {"Harbour"}},
        {"the geocoder finds nothing, the backend refuses",
         true,
         std::nullopt,
         Backend::refuses,
         some,
         {"Harbour"}},
        {"both find nothing", true, std::nullopt, Backend::answersNothing, none, {"Harbour"}},
        {"the geocoder refuses, the backend finds a place",
         true,
         geocoderRefused,
         Backend::answersPlaces,
         some,
         {"Harbour", "Harbour Sauna"}},
    };
    storePoint("Harbour", 60.16, 24.95);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The geocoder is reinstalled for each case, so one case's scripted answer cannot answer
        // the next. Without a map centre, it is not asked at all.
        tervolo::testsupport::ScriptedGeocoderService::uninstall();
        geocoder_ = tervolo::testsupport::ScriptedGeocoderService::install();
        if (c.geocoder) geocoder_->answerText("Harb", *c.geocoder);
        host_->center =
            c.mapCentre ? std::optional(platform::CLLocationCoordinate2D{60.17, 24.94}) : std::nullopt;
        backendThat(c.backend);
        makeController();
        type("Harb");
        // One second in, the search has started at 0.7 s, but a refusing backend is still inside
        // the answer wait.
        run(1.0);
        // A refused start is tried again for 30 s: a backend that refuses is
        // still at work, no notice yet, the own point listed.
        EXPECT_EQ(titles().front(), "Harbour");
        if (c.backend == Backend::refuses) {
            EXPECT_EQ(notice(), QString());
            EXPECT_TRUE(spinner_->isAnimating());
        }
        // The answer wait is over 10 s after the last key: the notice is up
        // and the spinner still, with the backend's retries behind them.
        run(9.0);
        EXPECT_FALSE(spinner_->isAnimating());
        EXPECT_EQ(controller_->networkUsageCount(), 0);
        EXPECT_EQ(titles(), c.titles);
        EXPECT_EQ(notice(), c.notice ? QString::fromUtf8(c.notice) : QString());

        // The last refused start comes about 32 s after the first: the
        // first failure after 30 s ends the search, and the notice stays.
        run(24.0);
        EXPECT_FALSE(spinner_->isAnimating());
        EXPECT_EQ(controller_->networkUsageCount(), 0);
        EXPECT_EQ(titles(), c.titles);
        EXPECT_EQ(notice(), c.notice ? QString::fromUtf8(c.notice) : QString());
        // Room for the line as well as the rows: (n + 1) rows of 90 and the line.
        const double rows = 90.0 * static_cast<double>(c.titles.size() + 1);
        if (c.notice) {
            EXPECT_GT(height_->constant(), rows);
            EXPECT_LT(height_->constant(), rows + 60);
        } else {
            EXPECT_EQ(height_->constant(), rows);
        }
        // Clearing the field and dropping the controller, backend and session lets the next case's
        // backendThat build a new session.
        field_->clear();
        controller_.reset();
        realBackend_.reset();
        session_.reset();
    }
}

// The notice belongs to the search that failed: the next text asks both
// sources again, and once they answer the list shows their places without it.
TEST_F(UnreachableSearchTest, ALaterSearchTriesAgainAndShowsItsResultsWithoutTheNotice) {
    storePoint("Harbour", 60.16, 24.95);
    host_->center = platform::CLLocationCoordinate2D{60.17, 24.94};
    geocoder_->answerText("Harb", {{}, refused(), 0.2});
    geocoder_->answerText(
        "Harbo", {{tervolo::testsupport::makePlacemark("Harbour Hotel", 60.19, 24.94, "Quay 1", "Helsinki")},
                  std::nullopt,
                  0.2});
    backendThat(Backend::refuses);
    makeController();
    type("Harb");
    // Thirty-four seconds is past the 30 s of retries, so the refusing backend has ended and left
    // the full notice.
    run(34.0);
    ASSERT_EQ(notice(), QStringLiteral("Places can't be searched right now"));
    const size_t refusedStarts = session_->requests("POST").size();
    EXPECT_GT(refusedStarts, 5u);

    // The services are back; the person types on.
    backendThat(Backend::answersPlaces);
    type("o");
    // The notice disappears as soon as the text changes, before either source is asked again.
    EXPECT_EQ(notice(), QString()) << "new text ends the old search's notice at once";
    run(2.0);
    // The new text makes exactly one new start, not a retry of the old ones.
    EXPECT_EQ(session_->requests("POST").size(), refusedStarts + 1);
    EXPECT_EQ(notice(), QString());
    EXPECT_EQ(titles(), (std::vector<std::string>{"Harbour", "Harbour Sauna", "Harbour Hotel"}));
    // Three places give four rows of 90 and no extra room for a notice.
    EXPECT_EQ(height_->constant(), 4 * 90.0);
    EXPECT_FALSE(spinner_->isAnimating());
}

// A source that answers after the answer wait replaces the notice with its places.
TEST_F(SearchControllerTest, ALateAnswerReplacesTheNoticeWithItsPlaces) {
    storePoint("Harbour", 60.16, 24.95);
    host_->center = platform::CLLocationCoordinate2D{60.17, 24.94};
    // The geocoder is scripted to answer 12 s after it is asked, past the answer wait, while the
    // backend answers at once.
    geocoder_->answerText(
        "Harb", {{tervolo::testsupport::makePlacemark("Harbour Hotel", 60.19, 24.94, "Quay 1", "Helsinki")},
                 std::nullopt,
                 12.0});
    makeController();
    type("Harb");
    advance(0.7);
    backend_->reply(std::vector<points::QuovaPlacemark>{place("Harbour Sauna", 60.16, 24.96)}, true);
    platform::RunLoop::runUntilIdle();
    // Within the wait, the slow geocoder holds back the notice, as noticeText() returns early for
    // a working source.
    EXPECT_EQ(controller_->titleForHeader(*table_, 0), QString()) << "the geocoder is still within the wait";
    EXPECT_TRUE(spinner_->isAnimating());

    // Once the wait ends, the late source counts as missing. The backend did answer, so the
    // partial notice appears and the spinner stops.
    advance(Controller::kAnswerWait);  // 8.7 s after the last key
    EXPECT_EQ(controller_->titleForHeader(*table_, 0),
              QStringLiteral("Some places can't be searched right now"));
    EXPECT_GT(table_->rectForHeader(0).height(), 0);
    EXPECT_FALSE(spinner_->isAnimating());
    EXPECT_EQ(controller_->networkUsageCount(), 0);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Harbour", "Harbour Sauna"}));

    // When the late answer arrives, it removes the notice and its header height, adds "Harbour
    // Hotel" and sizes the table for three places.
    advance(4.0);  // the geocoder answers 12 s after the search began
    EXPECT_EQ(controller_->titleForHeader(*table_, 0), QString());
    EXPECT_EQ(table_->rectForHeader(0).height(), 0);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Harbour", "Harbour Sauna", "Harbour Hotel"}));
    EXPECT_EQ(height_->constant(), 4 * 90.0);
    EXPECT_EQ(controller_->networkUsageCount(), 0);
    EXPECT_FALSE(spinner_->isAnimating());
}

// The timeline of a search whose geocoder does not answer, over servers on 127.0.0.1 and the virtual
// clock: the geocoder holds its connection or answers 500, the backend answers a place or refuses its
// connections (its start is tried again for 30 s). Within 10 s of the last key the list shows what
// was found, the spinner has stopped, and one line says that places, or some of them when the
// backend answered, can't be searched right now.
class SearchTimelineTest : public SearchControllerTest {
  protected:
    enum class Geocoder { holds, fails };
    enum class Backend { answers, refuses };

    // Replaces the geocoder service with the HTTP one, so the platform geocoder talks to a
    // loopback server.
    void SetUp() override {
        SearchControllerTest::SetUp();
        geocoderService_ = platform::HTTPGeocoderService::make();
        platform::GeocoderService::setCurrentForTesting(geocoderService_);
    }
    // The controller and both geocoders are released before the servers stop.
    void TearDown() override {
        controller_.reset();
        realBackend_.reset();
        backendGeocoder_.reset();
        geocoderServer_.stop();
        backendServer_.stop();
        SearchControllerTest::TearDown();
    }
    void serve(Geocoder geocoder, Backend backend) {
        using tervolo::testsupport::CannedReply;
        // A holding geocoder accepts the request and never answers; the failing one answers HTTP
        // 500 with a short body.
        geocoderServer_.setFallback(geocoder == Geocoder::holds
                                        ? CannedReply::ofMode(CannedReply::Mode::silent)
                                        : CannedReply::text("overloaded", 500));
        geocoderService_->setBaseURLForTesting(geocoderServer_.url());
        backendServer_.setFallback([](const tervolo::testsupport::RecordedRequest& request) {
            if (request.method == "POST")
                return CannedReply::json(
                    R"({"status":0,"message":"queued","uuid":"S1","searchString":"Harb"})");
            return CannedReply::json(
                R"({"status":0,"message":"","uuid":"S1","hits":1,"placemarks":[{"title":"Harbour Sauna",)"
                R"("address":"Pier 2","datasource":"Backend","longitude":24.96,"latitude":60.16}],)"
                R"("isDone":true})");
        });
        // The URL is taken before a refusing server stops, so the backend points at a port that
        // refuses connections.
        const std::string backendURL = backendServer_.url();
        if (backend == Backend::refuses) backendServer_.stop();  // its port refuses connections
        search::QuovaForwardGeocoder::Dependencies dependencies;
        // A real URL session built from the forward geocoder's configuration replaces the fake
        // session used by the other tests.
        dependencies.session =
            search::makeURLSearchSession(search::QuovaForwardGeocoder::sessionConfiguration());
        dependencies.apiBaseURL = [backendURL] { return backendURL; };
        backendGeocoder_ = search::QuovaForwardGeocoder::make(dependencies);
        realBackend_ = search::forwardGeocoderSearch(backendGeocoder_);
    }
    // Virtual time on by `seconds`; replies under way over the loopback (the backend's, and the
    // geocoder's when it answers) arrive before it moves on.
    void step(double seconds, Geocoder geocoder) {
        advance(seconds);
        // Waits up to 10 s of real time for the loopback replies. It stops once the backend has no
        // start or poll in flight and, for a failing geocoder, once its domain has left the
        // spinner list. A holding geocoder is not waited on, since it never answers.
        platform::RunLoop::runUntil(
            [&] {
                const auto domains = controller_->spinnerDomains();
                const bool geocoderAtWork = geocoder == Geocoder::fails &&
                                            std::count(domains.begin(), domains.end(),
                                                       std::string(Controller::kAppleGeocoderDomain)) > 0;
                return !geocoderAtWork && !backendGeocoder_->searchRequestTask() &&
                       !backendGeocoder_->retrieveRequestTask();
            },
            10);
        platform::RunLoop::runUntilIdle();
    }
    QString notice() const {
        return table_->rectForHeader(0).height() > 0 ? controller_->titleForHeader(*table_, 0) : QString();
    }

    std::shared_ptr<platform::HTTPGeocoderService> geocoderService_;
    tervolo::testsupport::LoopbackHTTPServer geocoderServer_;
    tervolo::testsupport::LoopbackHTTPServer backendServer_;
    std::shared_ptr<search::QuovaForwardGeocoder> backendGeocoder_;
};

TEST_F(SearchTimelineTest, WithinTenSecondsOfTheLastKeyTheListShowsWhatWasFoundAndWhatWasNotSearched) {
    struct Case {
        const char* name;
        Geocoder geocoder;
        Backend backend;
        const char* notice;
        std::vector<std::string> titles;
    };
    // A silent or failing geocoder always misses. Whether the backend answers decides between the
    // partial and the full notice, and whether "Harbour Sauna" is listed.
    const Case cases[] = {
        {"the geocoder holds, the backend answers",
         Geocoder::holds,
         Backend::answers,
         "Some places can't be searched right now",
         {"Harbour", "Harbour Sauna"}},
        {"the geocoder answers 500, the backend answers",
         Geocoder::fails,
         Backend::answers,
         "Some places can't be searched right now",
         {"Harbour", "Harbour Sauna"}},
        {"the geocoder holds, the backend refuses",
         Geocoder::holds,
         Backend::refuses,
         "Places can't be searched right now",
         {"Harbour"}},
        {"the geocoder answers 500, the backend refuses",
         Geocoder::fails,
         Backend::refuses,
         "Places can't be searched right now",
         {"Harbour"}},
    };
    storePoint("Harbour", 60.16, 24.95);
    host_->center = platform::CLLocationCoordinate2D{60.17, 24.94};
    std::string timeline;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.geocoder, c.backend);
        // The geocoder server's earlier requests are counted, so the check below sees this case's
        // own request.
        const size_t geocoderRequests = geocoderServer_.requestCount();
        makeController();
        type("Harb");  // the last key: time 0
        const double start = environment_.clock().monotonicSeconds();
        std::optional<double> noticeAt;
        // Moves time in 0.05 s steps for at most 12 s, recording the first moment the notice line
        // has room.
        while (!noticeAt && environment_.clock().monotonicSeconds() - start < 12.0) {
            step(0.05, c.geocoder);
            if (!notice().isEmpty()) noticeAt = environment_.clock().monotonicSeconds() - start;
        }
        ASSERT_TRUE(noticeAt.has_value());
        EXPECT_LT(*noticeAt, 10.0);
        EXPECT_EQ(notice(), QString::fromUtf8(c.notice));
        EXPECT_EQ(titles(), c.titles);
        EXPECT_FALSE(spinner_->isAnimating());
        EXPECT_EQ(controller_->networkUsageCount(), 0);
        // Shows the geocoder was really reached, so the notice is not explained by it never being
        // asked.
        EXPECT_TRUE(geocoderServer_.waitForRequests(geocoderRequests + 1, 5)) << "the geocoder was asked";
        timeline += std::string("  ") + c.name + ": notice after " + std::to_string(*noticeAt) + " s\n";
        field_->clear();
        controller_.reset();
        realBackend_.reset();
        backendGeocoder_.reset();
    }
    // Prints each case's time from the last key to the notice, alongside the pass or fail result.
    std::printf("seconds from the last key to the notice:\n%s", timeline.c_str());
}

}  // namespace
}  // namespace search_ui_test
