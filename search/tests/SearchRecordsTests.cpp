/*
 * Tests the search records' JSON coding and the geocoder record helpers. A table of reply and
 * place documents is decoded strictly: each row states whether decoding must throw DecodingError
 * and, if it succeeds, what the decoded value must hold. Other tests round-trip replies through
 * the encoder and decoder, check that coding keys match the field names exactly, and pin the
 * request body's ten members and their order under a fixed language list, locale and virtual
 * clock. Non-finite numbers must refuse encoding, and the geocoder tests cover how address lines
 * are joined and which platform placemarks become records.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/coding/DecodingError.hpp"
#include "platform/coding/EncodingError.hpp"
#include "platform/coding/JSONDecoder.hpp"
#include "platform/coding/JSONEncoder.hpp"
#include "platform/location/CLPlacemark.hpp"
#include "platform/text/Locale.hpp"
#include "search/GeocoderPlacemark.hpp"
#include "search/QuovaPlacemarkCoding.hpp"
#include "search/RetrieveRequestResult.hpp"
#include "search/SearchRequest.hpp"
#include "search/SearchRequestResult.hpp"
#include "testsupport/ScopedEnvironment.hpp"
#include "testsupport/VirtualClockScope.hpp"

namespace tervolo::search {
namespace {

using points::QuovaPlacemark;

// A place with only the five required members, in the order the encoder writes them. The last
// table row compares its re-encoding to this text byte for byte, so the member order and number
// spelling here must match the encoder's output.
constexpr const char* kPlace = R"({"title":"Harbour","address":"Pier 3, Hamburg","datasource":"OSM",)"
                               R"("longitude":9.9937,"latitude":53.5511})";

// One reply document of each kind, decoded as the geocoder decodes it.
enum class Kind { startReply, pollReply, placemark };

// One table row. `check` is null for rows that must fail. On success it receives a pointer to the
// value of the row's kind only; the other two pointers are null.
struct RecordRow {
    const char* name;
    Kind kind;
    std::string json;
    bool decodes;
    // Checks on what was decoded (the reply for the two replies, the place for a placemark).
    std::function<void(const SearchRequestResult*, const RetrieveRequestResult*, const QuovaPlacemark*)>
        check;
};

// Wraps the four members every poll reply carries. `members` must start with a comma, since it is
// appended straight after the hits value.
std::string poll(const std::string& members) {
    return R"({"status":0,"message":"ok","uuid":"S1","hits":2)" + members + "}";
}

TEST(SearchRecords, StrictDecodingOfRepliesAndPlaces) {
    const std::string place(kPlace);
    const RecordRow rows[] = {
        {"start reply without searchString", Kind::startReply, R"({"status":0,"message":"ok","uuid":"S1"})",
         false, nullptr},
        {"start reply with an empty uuid decodes", Kind::startReply,
         R"({"status":1,"message":"m","uuid":"","searchString":"abc"})", true,
         [](auto* start, auto*, auto*) {
             // Decoding checks only types and presence, so an empty uuid and a non-zero status are
             // kept as given.
             EXPECT_EQ(start->uuid, "");
             EXPECT_EQ(start->status, 1);
         }},
        {"start reply status as text", Kind::startReply,
         R"({"status":"0","message":"m","uuid":"S1","searchString":"abc"})", false, nullptr},
        {"isDone 1 is no boolean", Kind::pollReply, poll(R"(,"isDone":1)"), false, nullptr},
        {"placemarks missing: no list", Kind::pollReply, poll(R"(,"isDone":true)"), true,
         [](auto*, auto* reply, auto*) { EXPECT_FALSE(reply->placemarks.has_value()); }},
        {"placemarks null: no list", Kind::pollReply, poll(R"(,"placemarks":null,"isDone":true)"), true,
         [](auto*, auto* reply, auto*) { EXPECT_FALSE(reply->placemarks.has_value()); }},
        {"placemarks []: an empty list", Kind::pollReply, poll(R"(,"placemarks":[],"isDone":false)"), true,
         [](auto*, auto* reply, auto*) {
             // A missing or null placemarks member leaves the optional empty, while [] gives an
             // engaged, empty list; the rows above and this one keep the two cases apart.
             ASSERT_TRUE(reply->placemarks.has_value());
             EXPECT_TRUE(reply->placemarks->empty());
         }},
        {"extra members are ignored", Kind::pollReply,
         poll(R"(,"placemarks":[)" + place + R"(],"isDone":false,"took":12,"debug":{"a":[1]})"), true,
         [](auto*, auto* reply, auto*) {
             // Unknown members such as took and debug are skipped rather than failing the reply.
             ASSERT_EQ(reply->placemarks->size(), 1u);
             EXPECT_EQ(reply->placemarks->front().title, "Harbour");
             EXPECT_EQ(reply->hits, 2);
         }},
        {"one bad place fails the whole reply", Kind::pollReply,
         poll(R"(,"placemarks":[)" + place + R"(,{"title":"x"}],"isDone":true)"), false, nullptr},
        {"hits 3.0 is the integer 3", Kind::pollReply,
         R"({"status":0,"message":"","uuid":"S1","hits":3.0,"isDone":false})", true,
         [](auto*, auto* reply, auto*) { EXPECT_EQ(reply->hits, 3); }},
        {"hits 2.5 does not fit", Kind::pollReply,
         R"({"status":0,"message":"","uuid":"S1","hits":2.5,"isDone":false})", false, nullptr},
        {"a reply that is no object", Kind::pollReply, "[1,2]", false, nullptr},
        {"latitude as a string", Kind::placemark,
         R"({"title":"T","address":"A","datasource":"D","longitude":1.5,"latitude":"2.5"})", false, nullptr},
        {"title null", Kind::placemark,
         R"({"title":null,"address":"A","datasource":"D","longitude":1.5,"latitude":2.5})", false, nullptr},
        {"url null is absent", Kind::placemark,
         R"({"title":"T","address":"A","datasource":"D","longitude":1.5,"latitude":2.5,"url":null,)"
         R"("uniqueID":"u1","imageUrl":"https://img.test/1.jpg"})",
         true,
         [](auto*, auto*, auto* p) {
             EXPECT_FALSE(p->url.has_value());
             EXPECT_EQ(p->uniqueID, "u1");
             EXPECT_EQ(p->imageUrl, "https://img.test/1.jpg");
         }},
        {"no optionals: all absent, encoded again with the five required only", Kind::placemark, place, true,
         [](auto*, auto*, auto* p) {
             // No optional member in the text leaves all three optionals absent. Absent optionals
             // encode as no member at all, not as null, so the text comes back equal to kPlace.
             EXPECT_FALSE(p->uniqueID || p->url || p->imageUrl);
             EXPECT_EQ(QuovaPlacemarkCoding::encodeJSON(*p), kPlace);
         }},
    };
    // A DecodingError may only come from a row marked not to decode, and `continue` then skips its
    // check. A row that decodes but is marked false fails the ASSERT below, which ends the whole
    // test, so later rows are not run.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<SearchRequestResult> start;
        std::optional<RetrieveRequestResult> reply;
        std::optional<QuovaPlacemark> place;
        try {
            switch (row.kind) {
                case Kind::startReply:
                    start = platform::JSONDecoder().decode<SearchRequestResult>(row.json);
                    break;
                case Kind::pollReply:
                    reply = platform::JSONDecoder().decode<RetrieveRequestResult>(row.json);
                    break;
                case Kind::placemark:
                    place = QuovaPlacemarkCoding::decodeJSON(row.json);
                    break;
            }
        } catch (const platform::DecodingError& error) {
            EXPECT_FALSE(row.decodes) << error.what();
            continue;
        }
        ASSERT_TRUE(row.decodes);
        if (row.check)
            row.check(start ? &*start : nullptr, reply ? &*reply : nullptr, place ? &*place : nullptr);
    }
}

TEST(SearchRecords, RepliesEncodeTheSameMembersAndReadBack) {
    // With placemarks absent, the encoder writes no placemarks member between hits and isDone.
    RetrieveRequestResult reply{0, "ok", "S1", 1, std::nullopt, true};
    EXPECT_EQ(platform::JSONEncoder().encodeToString(reply),
              R"({"status":0,"message":"ok","uuid":"S1","hits":1,"isDone":true})");
    // Longitude 1.5 comes before latitude -2.25 in the placemark's field order. Equality compares
    // every field, so any member lost in the round trip fails the check.
    reply.placemarks = std::vector<QuovaPlacemark>{
        {"T", "A", "D", 1.5, -2.25, std::string("u"), std::nullopt, std::string("https://img.test/a.png")}};
    const auto text = platform::JSONEncoder().encodeToString(reply);
    EXPECT_EQ(platform::JSONDecoder().decode<RetrieveRequestResult>(text), reply);

    // A non-ASCII searchString checks that UTF-8 text survives encoding and decoding.
    const SearchRequestResult start{7, "queued", "S-2", "café"};
    EXPECT_EQ(
        platform::JSONDecoder().decode<SearchRequestResult>(platform::JSONEncoder().encodeToString(start)),
        start);
}

// Key lookup is case-sensitive and has no snake_case alias. intValue is nullopt because these keys
// have a string form only.
TEST(SearchRecords, CodingKeysAreTheFieldNamesAndNothingElse) {
    EXPECT_EQ(SearchRequest::codingKeys.stringValue(SearchRequest::CodingKeys::prefLangs), "prefLangs");
    EXPECT_EQ(SearchRequest::codingKeys.key("startDate"), SearchRequest::CodingKeys::startDate);
    EXPECT_EQ(SearchRequest::codingKeys.key("StartDate"), std::nullopt);
    EXPECT_EQ(RetrieveRequestResult::codingKeys.key("isDone"), RetrieveRequestResult::CodingKeys::isDone);
    EXPECT_EQ(RetrieveRequestResult::codingKeys.key("is_done"), std::nullopt);
    EXPECT_EQ(SearchRequestResult::codingKeys.intValue(SearchRequestResult::CodingKeys::uuid), std::nullopt);
}

// Pins the language list and the locale for one test.
class PinnedLanguages {
  public:
    // The ScopedEnvironment member sets LANGUAGE for the object's lifetime and is built before the
    // locale is fixed. On destruction the locale override is cleared first, then the variable is
    // restored.
    explicit PinnedLanguages(const char* languages) : language_("LANGUAGE", languages) {
        platform::text::Locale::setCurrentForTesting(platform::text::Locale("fi_FI"));
    }
    ~PinnedLanguages() { platform::text::Locale::setCurrentForTesting(std::nullopt); }

  private:
    testsupport::ScopedEnvironment language_;
};

TEST(SearchRecords, RequestBodyIsTheTenFieldsInOrder) {
    PinnedLanguages languages("fi:sv_FI:en");
    // 2001-01-01 00:00:00 UTC plus 12.5 s.
    testsupport::VirtualClockScope time(978307200.0 + 12.5);
    // Map position first, then the user's, each as (latitude, longitude), as the body's
    // mapLat/mapLon and userLat/userLon below show.
    const auto request = SearchRequest::make("Kemi harbour", {65.7364, 24.5637}, {65.75, 24.5});
    // The uuid has 36 characters, all hyphens, digits or uppercase hex letters, and a second make
    // gives a different one.
    ASSERT_EQ(request.uuid.size(), 36u);
    for (char c : request.uuid)
        EXPECT_TRUE(c == '-' || std::isdigit(c) || (c >= 'A' && c <= 'F')) << request.uuid;
    EXPECT_NE(SearchRequest::make("Kemi harbour", {}, {}).uuid, request.uuid);

    // ordered_json keeps members in document order, so `keys` lists them as they were encoded.
    const auto body = nlohmann::ordered_json::parse(platform::JSONEncoder().encodeToString(request));
    std::vector<std::string> keys;
    for (const auto& item : body.items()) keys.push_back(item.key());
    const std::vector<std::string> expectedKeys = {"searchString", "uuid",     "mapLon",    "mapLat",
                                                   "userLon",      "userLat",  "startDate", "searchProviders",
                                                   "locale",       "prefLangs"};
    EXPECT_EQ(keys, expectedKeys);
    EXPECT_EQ(body["searchString"], "Kemi harbour");
    EXPECT_EQ(body["mapLon"], 24.5637);
    EXPECT_EQ(body["mapLat"], 65.7364);
    EXPECT_EQ(body["userLon"], 24.5);
    EXPECT_EQ(body["userLat"], 65.75);
    // startDate counts seconds from the clock's reference date, here the 12.5 set above.
    EXPECT_EQ(body["startDate"], 12.5);
    EXPECT_EQ(body["searchProviders"], "all");
    EXPECT_EQ(body["locale"], "fi_FI");
    // The locale-style sv_FI goes out with a hyphen as sv-FI, and the list keeps the environment's
    // order.
    EXPECT_EQ(body["prefLangs"], (std::vector<std::string>{"fi", "sv-FI", "en"}));
    // Decoding the body again yields an equal request, so no field is lost or reshaped.
    EXPECT_EQ(platform::JSONDecoder().decode<SearchRequest>(body.dump()), request);
}

TEST(SearchRecords, StartDateAtTheReferenceDateIsZero) {
    PinnedLanguages languages("en");
    testsupport::VirtualClockScope time(978307200.0);
    const auto body = nlohmann::json::parse(
        platform::JSONEncoder().encodeToString(SearchRequest::make("x", {0, 0}, {-180, -180})));
    // At the reference date itself, startDate is still written, as the number 0.
    EXPECT_TRUE(body["startDate"].is_number());
    EXPECT_EQ(body["startDate"].get<double>(), 0.0);
    // The "no position" coordinate goes out as it is, never as NaN.
    EXPECT_EQ(body["userLat"], -180.0);
}

TEST(SearchRecords, NonFiniteNumbersRefuseTheEncodingAndNeverCompareEqual) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SearchRequest request;
    request.uuid = "U";
    request.mapLon = nan;
    EXPECT_THROW(platform::JSONEncoder().encodeToString(request), platform::EncodingError);
    // Fields compare as doubles, so a request holding NaN is unequal even to itself.
    EXPECT_NE(request, request);
    request.mapLon = 0;
    request.userLat = std::numeric_limits<double>::infinity();
    EXPECT_THROW(platform::JSONEncoder().encodeToString(request), platform::EncodingError);

    // The fourth field is the longitude, here NaN, so this place is unequal to itself and cannot
    // be encoded.
    const QuovaPlacemark a{"T", "A", "D", nan, 1, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_NE(a, a);
    const QuovaPlacemark b{"T", "A", "D", 2, 1, std::nullopt, std::nullopt, std::string("https://i.test/1")};
    QuovaPlacemark c = b;
    EXPECT_EQ(b, c);
    // imageUrl takes part in equality like the required fields do.
    c.imageUrl = "https://i.test/2";
    EXPECT_NE(b, c);
    EXPECT_THROW(QuovaPlacemarkCoding::encodeJSON(a), platform::EncodingError);
}

TEST(GeocoderPlacemark, AddressLinesJoinedWithCommaAndBlank) {
    struct Row {
        std::vector<std::string> lines;
        const char* address;
    };
    // Empty lines are dropped rather than leaving a stray separator: {"", "b"} gives "b", and no
    // lines give an empty string.
    const Row rows[] = {
        {{"a", "b", "c"}, "a, b, c"},
        {{"a"}, "a"},
        {{"", "b"}, "b"},
        {{}, ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(joinedAddressLines(row.lines), row.address);
    }
}

TEST(GeocoderPlacemark, RecordOnlyWithNameLocationAndAddress) {
    platform::CLPlacemark full;
    full.name = "Kemi harbour";
    full.location = platform::CLLocation(65.7364, 24.5637);
    full.thoroughfare = "Satamatie";
    full.subThoroughfare = "1";
    full.postalCode = "94900";
    full.locality = "Kemi";
    full.country = "Finland";

    const auto record = makeQuovaPlacemark(full);
    ASSERT_TRUE(record.has_value());
    // Here the street and its number, and the postal code and locality, each form one part, and
    // the parts are joined with the country. The source is "Geocoder", and the location's
    // longitude and latitude swap into the record's order.
    EXPECT_EQ(*record, (QuovaPlacemark{"Kemi harbour", "Satamatie 1, 94900 Kemi, Finland", "Geocoder",
                                       24.5637, 65.7364, std::nullopt, std::nullopt, std::nullopt}));

    auto noName = full;
    noName.name.reset();
    auto noLocation = full;
    noLocation.location.reset();
    platform::CLPlacemark noAddress;
    noAddress.name = "Somewhere";
    noAddress.location = platform::CLLocation(1, 2);
    // Lacking the name, the location or any address line yields no record. A placemark with only a
    // name and a location has no formatted address lines either.
    EXPECT_FALSE(makeQuovaPlacemark(noName));
    EXPECT_FALSE(makeQuovaPlacemark(noLocation));
    EXPECT_FALSE(makeQuovaPlacemark(noAddress));
    EXPECT_FALSE(formattedAddressLines(noAddress));
}

}  // namespace
}  // namespace tervolo::search
