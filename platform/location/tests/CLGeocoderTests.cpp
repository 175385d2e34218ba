/*
 * Tests geocoding at three levels: decodeGeocoderReply parsing raw JSON into placemarks,
 * CLGeocoder driving an HTTPGeocoderService against a loopback server, and the service's own
 * request spacing and Retry-After handling under a virtual clock. The fixture installs a fresh
 * service as the current one for each test and points it at its server. Tests that need other
 * spacing replace it with make(0) or build their own instance. Completions are collected into
 * vectors and awaited by spinning the RunLoop, because results are delivered there rather than
 * inside the calling method.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "platform/dispatch/RunLoop.hpp"
#include "platform/location/CLError.hpp"
#include "platform/location/CLGeocoder.hpp"
#include "platform/location/GeocoderReply.hpp"
#include "platform/location/HTTPGeocoderService.hpp"
#include "testsupport/LoopbackHTTPServer.hpp"
#include "testsupport/ScopedEnvironment.hpp"
#include "testsupport/VirtualClockScope.hpp"
#include "testsupport/location/ScriptedGeocoderService.hpp"

namespace platform {
namespace {

using tervolo::testsupport::CannedReply;

// Three places: a full one, one at latitude 91 that lies off the globe, and one with only a
// display_name and a town.
const char* kSearchReply = R"([
 {"lat":"60.1699","lon":"24.9384","name":"Kauppatori","display_name":"Kauppatori, Helsinki, Finland",
  "address":{"road":"Eteläranta","house_number":"1","postcode":"00170","city":"Helsinki","country":"Suomi",
  "country_code":"fi"}},
 {"lat":"91","lon":"24.9","name":"Off the globe"},
 {"lat":"60.2","lon":"24.9","display_name":"Pasila, Helsinki","address":{"town":"Helsinki"}}
])";

// A single object rather than an array, as a reverse lookup answers.
const char* kReverseReply = R"({"lat":"52.5163","lon":"13.3777","name":"Brandenburger Tor",
 "address":{"road":"Pariser Platz","postcode":"10117","city":"Berlin","country":"Deutschland","country_code":"de"}})";

TEST(GeocoderReplyTest, PlacesBecomePlacemarksWithAddressLines) {
    const auto places = decodeGeocoderReply(kSearchReply);
    // Kauppatori and Pasila remain; the entry at latitude 91 is skipped without failing the whole
    // reply.
    ASSERT_EQ(places.size(), 2u);  // the one off the globe is skipped
    EXPECT_EQ(places[0].name, "Kauppatori");
    // The lower-case country_code comes back upper-cased.
    EXPECT_EQ(places[0].isoCountryCode, "FI");
    // The address lines are road with house number, then postcode with city, then country.
    EXPECT_EQ(places[0].formattedAddressLines(),
              (std::vector<std::string>{"Eteläranta 1", "00170 Helsinki", "Suomi"}));
    EXPECT_NEAR(places[0].location->coordinate().latitude, 60.1699, 1e-12);
    // With no name, the part of display_name before the first comma is taken, and town stands in
    // for a missing city.
    EXPECT_EQ(places[1].name, "Pasila");
    EXPECT_EQ(places[1].formattedAddressLines(), std::vector<std::string>{"Helsinki"});

    const auto reverse = decodeGeocoderReply(kReverseReply);
    ASSERT_EQ(reverse.size(), 1u);
    EXPECT_EQ(reverse[0].formattedAddressLines(),
              (std::vector<std::string>{"Pariser Platz", "10117 Berlin", "Deutschland"}));
    // An error object and an empty array both mean no places, not a failure.
    EXPECT_TRUE(decodeGeocoderReply(R"({"error":"Unable to geocode"})").empty());
    EXPECT_TRUE(decodeGeocoderReply("[]").empty());
}

TEST(GeocoderReplyTest, AnythingElseIsRefused) {
    // Empty text, HTML, bare scalars, null, truncated JSON and a deeply nested array must all
    // throw rather than return an empty list.
    for (const char* reply : {"", "<html>", "42", "\"text\"", "[{\"lat\":", "null",
                              "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                              "[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]"
                              "]]]]]]]]]]]]]]]]]"}) {
        SCOPED_TRACE(reply);
        EXPECT_THROW(decodeGeocoderReply(reply), std::runtime_error);
    }
}

class CLGeocoderTest : public ::testing::Test {
  protected:
    // LANGUAGE=fi is what the forward test later finds as accept-language in the query and as the
    // Accept-Language header.
    void SetUp() override {
        service_ = HTTPGeocoderService::make();
        service_->setBaseURLForTesting(server_.url());
        GeocoderService::setCurrentForTesting(service_);
        variables_.set("LANGUAGE", "fi");
    }
    void TearDown() override {
        GeocoderService::setCurrentForTesting(nullptr);
        variables_.clear();
    }

    struct Outcome {
        std::optional<std::vector<CLPlacemark>> placemarks;
        std::optional<Error> error;
    };
    // The completion holds outcomes by reference, so the vector must outlive every pending
    // request.
    CLGeocoder::Completion recordInto(std::vector<Outcome>& outcomes) {
        return [&outcomes](auto placemarks, auto error) { outcomes.push_back({placemarks, error}); };
    }
    void waitFor(const std::vector<Outcome>& outcomes, size_t count) {
        // Waits up to 10 for the count, then drains the loop once more so that an extra, duplicate
        // completion would show up in the size checks.
        ASSERT_TRUE(RunLoop::runUntil([&] { return outcomes.size() >= count; }, 10));
        RunLoop::runUntilIdle();
    }

    tervolo::testsupport::LoopbackHTTPServer server_;
    tervolo::testsupport::ScopedEnvironment variables_;
    std::shared_ptr<HTTPGeocoderService> service_;
};

TEST_F(CLGeocoderTest, ForwardSearchSendsTextLanguageAndBiasBox) {
    server_.route("GET", "/search", CannedReply::json(kSearchReply));
    CLGeocoder geocoder;
    std::vector<Outcome> outcomes;
    geocoder.geocodeAddressString("Kauppatori Helsinki",
                                  CLCircularRegion{{60.17, 24.94}, 10000, "surroundingRegion"},
                                  recordInto(outcomes));
    // isGeocoding is already true when the call returns and turns false once the completion has
    // run.
    EXPECT_TRUE(geocoder.isGeocoding());
    waitFor(outcomes, 1);
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].placemarks);
    EXPECT_EQ(outcomes[0].placemarks->size(), 2u);
    EXPECT_FALSE(geocoder.isGeocoding());

    const auto request = server_.requests().at(0);
    // The space is percent-encoded, and the circular region becomes a viewbox with bounded=0, so
    // the region biases the search without restricting it.
    EXPECT_NE(request.query.find("q=Kauppatori%20Helsinki"), std::string::npos);
    EXPECT_NE(request.query.find("accept-language=fi"), std::string::npos);
    EXPECT_NE(request.query.find("viewbox="), std::string::npos);
    EXPECT_NE(request.query.find("bounded=0"), std::string::npos);
    EXPECT_EQ(request.header("Accept-Language"), "fi");
    // The User-Agent header must carry the prefix the server expects, whatever version follows it.
    EXPECT_NE(request.header("User-Agent").value_or("").find("TervoloNG/"), std::string::npos);
}

TEST_F(CLGeocoderTest, ReverseGeocodingAndNoResult) {
    server_.route("GET", "/reverse", [](const tervolo::testsupport::RecordedRequest& request) {
        // Only the first coordinate matches; any other coordinate gets the service's error object.
        if (request.query.find("lat=52.5163") != std::string::npos) return CannedReply::json(kReverseReply);
        return CannedReply::json(R"({"error":"Unable to geocode"})");
    });
    CLGeocoder geocoder;
    std::vector<Outcome> outcomes;
    geocoder.reverseGeocodeLocation(CLLocation(52.5163, 13.3777), recordInto(outcomes));
    waitFor(outcomes, 1);
    ASSERT_TRUE(outcomes[0].placemarks);
    EXPECT_EQ(outcomes[0].placemarks->at(0).name, "Brandenburger Tor");

    // A new service with no spacing sends the second request at once instead of holding it behind
    // the first.
    service_ = HTTPGeocoderService::make(0);  // no spacing for the second request
    service_->setBaseURLForTesting(server_.url());
    GeocoderService::setCurrentForTesting(service_);
    geocoder.reverseGeocodeLocation(CLLocation(0, -150), recordInto(outcomes));
    waitFor(outcomes, 2);
    EXPECT_FALSE(outcomes[1].placemarks);
    ASSERT_TRUE(outcomes[1].error);
    // The error object decodes to no placemarks, which the geocoder reports as
    // geocodeFoundNoResult rather than as a failed request.
    EXPECT_EQ(outcomes[1].error->code, CLError::geocodeFoundNoResult);
}

TEST_F(CLGeocoderTest, BrokenRepliesEndInAnErrorNeverACrash) {
    // An HTML body, truncated JSON, a 2 MiB body, a connection reset after the headers and a 503
    // must each end in exactly one completion carrying an error and no placemarks.
    const CannedReply replies[] = {
        CannedReply::text("<html>captive portal</html>"),
        CannedReply::json("[{\"lat\":\"60.1"),
        CannedReply::json("[" + std::string(2 * 1024 * 1024, ' ') + "]"),
        CannedReply::ofMode(CannedReply::Mode::resetAfterHeaders),
        CannedReply::json("{}", 503),
    };
    for (const auto& reply : replies) {
        // A fresh zero-spacing service for each reply keeps one case's request from delaying the
        // next.
        service_ = HTTPGeocoderService::make(0);
        service_->setBaseURLForTesting(server_.url());
        GeocoderService::setCurrentForTesting(service_);
        server_.route("GET", "/search", reply);
        CLGeocoder geocoder;
        std::vector<Outcome> outcomes;
        geocoder.geocodeAddressString("x", std::nullopt, recordInto(outcomes));
        waitFor(outcomes, 1);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_FALSE(outcomes[0].placemarks);
        EXPECT_TRUE(outcomes[0].error);
    }
}

TEST_F(CLGeocoderTest, CancelAndBusyEachCompleteExactlyOnce) {
    auto scripted = tervolo::testsupport::ScriptedGeocoderService::install();
    tervolo::testsupport::VirtualClockScope time;
    // The scripted answer for "slow" comes only after 5 virtual seconds, so the first request
    // stays in flight until it is cancelled.
    scripted->answerText("slow", {{tervolo::testsupport::makePlacemark("Slow", 1, 1)}, std::nullopt, 5.0});

    CLGeocoder geocoder;
    std::vector<Outcome> first, second;
    geocoder.geocodeAddressString("slow", std::nullopt, recordInto(first));
    // A second request on a busy geocoder is refused with CLError::network, but that completion is
    // queued on the run loop, never called inside geocodeAddressString.
    geocoder.geocodeAddressString("other", std::nullopt, recordInto(second));
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(second.empty());  // never inside the call
    RunLoop::runUntilIdle();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].error->code, CLError::network);  // busy
    EXPECT_TRUE(geocoder.isGeocoding());

    // Cancelling clears isGeocoding at once and completes the first request with geocodeCanceled
    // on the next loop run.
    geocoder.cancelGeocode();
    EXPECT_FALSE(geocoder.isGeocoding());
    RunLoop::runUntilIdle();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].error->code, CLError::geocodeCanceled);
    // Ten virtual seconds pass the scripted 5 s answer. The count staying at 1 shows the late
    // answer is discarded, and cancelCount shows the service itself was told to cancel.
    time.advance(10);  // the scripted answer would have come now
    RunLoop::runUntilIdle();
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(scripted->cancelCount(), 1);
    tervolo::testsupport::ScriptedGeocoderService::uninstall();
}

TEST_F(CLGeocoderTest, RateLimiterSpacesRequestsAndKeepsTheirOrder) {
    tervolo::testsupport::VirtualClockScope time;
    server_.route("GET", "/search", CannedReply::json("[]"));
    // One second between requests, with at most two requests waiting in line.
    auto limited = HTTPGeocoderService::make(1.0, 2);
    limited->setBaseURLForTesting(server_.url());
    std::mutex mutex;
    std::vector<std::string> done;
    std::map<std::string, std::string> errors;
    // Completions can arrive on the server's thread, so every record goes through the mutex.
    auto record = [&](std::string name) {
        return [&, name](auto, std::optional<Error> error) {
            std::lock_guard lock(mutex);
            done.push_back(name);
            if (error) errors[name] = error->description;
        };
    };
    GeocoderService::Request request;
    for (const char* text : {"a", "b", "c", "d"}) {
        request.text = text;
        limited->start(request, record(text));
    }
    // "a" starts at once; "b" and "c" wait; "d" finds the line full and takes the place of the oldest, "b".
    ASSERT_TRUE(server_.waitForRequests(1));
    EXPECT_EQ(server_.requestCount(), 1u);
    // "b" hears of its drop before the clock moves; "a"'s answer comes from
    // another thread, so the two may arrive in either order.
    ASSERT_TRUE(RunLoop::runUntil(
        [&] {
            std::lock_guard lock(mutex);
            return std::find(done.begin(), done.end(), "b") != done.end();
        },
        10));
    // At 0.99 s the next request is still held, and the last 0.01 s releases c; one more second
    // releases d, giving a at 0 s, c at 1 s and d at 2 s.
    time.advance(0.99);
    EXPECT_EQ(server_.requestCount(), 1u);
    time.advance(0.01);
    ASSERT_TRUE(server_.waitForRequests(2));
    time.advance(1.0);
    ASSERT_TRUE(server_.waitForRequests(3));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].query.find("q=a&"), std::string::npos);
    EXPECT_NE(requests[1].query.find("q=c&"), std::string::npos);
    EXPECT_NE(requests[2].query.find("q=d&"), std::string::npos);
    ASSERT_TRUE(RunLoop::runUntil(
        [&] {
            std::lock_guard lock(mutex);
            return done.size() == 4;
        },
        10));
    // b completes exactly once, with a description containing "dropped", and is never sent to the
    // server.
    EXPECT_EQ(std::count(done.begin(), done.end(), "b"), 1);
    EXPECT_NE(errors["b"].find("dropped"), std::string::npos) << errors["b"];
}

TEST_F(CLGeocoderTest, RetryAfterOnABusyServiceHoldsTheNextRequest) {
    // Each case answers the first request with its reply and then measures how long the second
    // request is held.
    struct Case {
        const char* name;
        CannedReply reply;
        double wait;  // seconds from the first request to the second
    };
    const Case cases[] = {
        {"429 in seconds", CannedReply::json("{}", 429).withHeader("Retry-After", "5"), 5.0},
        {"503 in seconds", CannedReply::json("{}", 503).withHeader("Retry-After", "3"), 3.0},
        // The virtual wall clock stands at 2023-11-14 22:13:20 UTC.
        {"429 as a date",
         CannedReply::json("{}", 429).withHeader("Retry-After", "Tue, 14 Nov 2023 22:13:24 GMT"), 4.0},
        {"429 without", CannedReply::json("{}", 429), 1.0},
        {"500 is no request to wait", CannedReply::json("{}", 500).withHeader("Retry-After", "5"), 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tervolo::testsupport::LoopbackHTTPServer server;
        tervolo::testsupport::VirtualClockScope time;
        server.route("GET", "/search", [&](const tervolo::testsupport::RecordedRequest& request) {
            return request.query.find("q=first&") != std::string::npos ? c.reply : CannedReply::json("[]");
        });
        // A 1 s spacing is the fallback hold, so a 429 without Retry-After and a 500 with one both
        // wait 1 s. A 429 or 503 follows its header, whether given in seconds or as an HTTP date 4
        // s after the virtual clock's time.
        auto service = HTTPGeocoderService::make(1.0);
        service->setBaseURLForTesting(server.url());
        std::atomic<int> done{0};
        GeocoderService::Request request;
        request.text = "first";
        service->start(request, [&](auto, auto) { ++done; });
        // The second request starts only after the first completes, and the virtual clock has not
        // moved yet, so the expected wait counts from the first request.
        ASSERT_TRUE(RunLoop::runUntil([&] { return done.load() == 1; }, 10));
        request.text = "second";
        service->start(request, [&](auto, auto) { ++done; });
        // Just before the hold ends, no second request may arrive within 0.05 real seconds; the
        // last 0.01 s must then release it.
        time.advance(c.wait - 0.01);
        EXPECT_FALSE(server.waitForRequests(2, 0.05));
        time.advance(0.01);
        EXPECT_TRUE(server.waitForRequests(2));
        ASSERT_TRUE(RunLoop::runUntil([&] { return done.load() == 2; }, 10));
    }
}

TEST_F(CLGeocoderTest, FreshInstallFailsFastAgainstTheUnconfiguredHost) {
    auto unconfigured = HTTPGeocoderService::make();
    // The default host lies under the reserved .invalid domain, which never resolves, so an
    // unconfigured install fails on its first lookup without reaching any real host.
    EXPECT_EQ(unconfigured->baseURL(), "https://geocoder.tervolo.invalid");
}

}  // namespace
}  // namespace platform
