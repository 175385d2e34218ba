// The tag store: first start, rebuilding after every tag was deleted, lookup,
// adding with palette colours, deleting, and taking back a tag just added.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/text/Random.hpp"
#include "points/QuovaPointTagStore.hpp"
#include "points/QuovaStringRepresentation.hpp"
#include "points/tests/PointsTestSupport.hpp"

namespace tervolo::points {
namespace {

using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class QuovaPointTagStoreTest : public testing::PointsTest {
  protected:
    void TearDown() override {
        // The random source is cleared before the base teardown, so the fixed bytes that
        // AddingWithoutColourStoresTheHexFormOfAPaletteEntry installs never reach a later test,
        // even when that test fails halfway through.
        platform::text::setRandomSourceForTesting({});
        PointsTest::TearDown();
    }

    // What the application's start-up does with the store.
    static QuovaPointTagStore& startUp() {
        auto& store = QuovaPointTagStore::shared();
        const auto& tags = store.allTags();
        // Defaults are built only when a list was loaded and it is empty. A folder holding nothing
        // but deleted or hidden tags also loads empty, so the defaults return; the rebuilding test
        // depends on this.
        if (tags && tags->empty()) store.buildDefaultTags();
        return store;
    }

    static std::vector<std::string> titles(const QuovaPointTagStore& store) {
        std::vector<std::string> result;
        // Dereferences tags() without a check; every caller has gone through shared(), whose load
        // always leaves a list, empty at worst.
        for (const auto& tag : *store.tags()) result.push_back(tag->title());
        return result;
    }
};

TEST_F(QuovaPointTagStoreTest, FirstStartWritesTheSixDefaultTagsWithDecimalColours) {
    auto& store = startUp();
    // The order is kDefaultTags order, because buildDefaultTags appends each entry in turn. The
    // expected titles are those entries' localization keys.
    EXPECT_THAT(titles(store), ElementsAre("Bar", "Cinema", "Favorite", "MustSee", "Park", "Restaurant"));
    const char* colours[] = {"246,170,0", "255,75,0", "0,176,107", "25,113,255", "153,0,153", "0,0,0"};
    ASSERT_EQ(entries(tagsFolder()).size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& tag = (*store.tags())[i];
        auto file = nlohmann::json::parse(readText(tagsFolder() + tag->uuid() + ".QuovaPointTag"));
        EXPECT_EQ(file["title"], tag->title());
        // The decimal text is stored as given: addTag picks a hex colour only when colorString is
        // empty.
        EXPECT_EQ(file["colorString"], colours[i]);
        EXPECT_FALSE(file.contains("deletedAt"));
    }
    // Each successful addTag calls setNeedsSync, so six adds leave the flag set.
    EXPECT_TRUE(store.needsSync());
    const auto debug = log_->texts(logging::QLLogFlag::debug);
    // The first default's text "246,170,0" is parsed into components over 255 with alpha 1, and
    // buildDefaultTags logs that colour's description.
    EXPECT_THAT(debug,
                Contains("Created UIColor " + platform::Color(246 / 255.0, 170 / 255.0, 0, 1).description()));
    EXPECT_THAT(log_->texts(logging::QLLogFlag::info), Contains("QuovaPointTagStore: add tag \"Bar\"."));

    // The next start loads the six and builds nothing.
    QuovaPointTagStore::resetSharedForTesting();
    // The fresh store loads the six files, so its list is not empty and startUp builds nothing;
    // the file count stays 6.
    auto& again = startUp();
    EXPECT_EQ(again.tags()->size(), 6u);
    EXPECT_EQ(entries(tagsFolder()).size(), 6u);
}

TEST_F(QuovaPointTagStoreTest, DeletingEveryTagAndRestartingRebuildsTheDefaults) {
    auto& store = startUp();
    std::vector<std::string> oldIdentifiers;
    // A copy, because deleteTag erases from the store's own vector; looping over *store.tags()
    // directly would walk a vector that shrinks underneath the loop.
    const auto all = *store.tags();
    for (const auto& tag : all) {
        oldIdentifiers.push_back(tag->uuid());
        store.deleteTag(tag);
    }
    EXPECT_THAT(*store.tags(), IsEmpty());
    for (const auto& tag : all) {
        EXPECT_TRUE(tag->deletedAt() && tag->hiddenAt());
        // deleteTag stamps hiddenAt first and deletedAt second, each with its own now(), so hidden
        // can never be later than deleted.
        EXPECT_LE(*tag->hiddenAt(), *tag->deletedAt());
    }

    QuovaPointTagStore::resetSharedForTesting();
    auto& again = startUp();
    EXPECT_THAT(titles(again), ElementsAre("Bar", "Cinema", "Favorite", "MustSee", "Park", "Restaurant"));
    for (const auto& tag : *again.tags()) {
        EXPECT_EQ(std::count(oldIdentifiers.begin(), oldIdentifiers.end(), tag->uuid()), 0);
    }
    // Every loaded file is marked deleted, so the restart loads an empty list and builds six new
    // tags with new identifiers: 6 old files kept plus 6 new makes 12.
    EXPECT_EQ(entries(tagsFolder()).size(), 12u);  // deleted files stay
}

TEST_F(QuovaPointTagStoreTest, LoadingSkipsDeletedHiddenAndStrayFiles) {
    std::filesystem::create_directories(tagsFolder());
    // Minimal tag files. The hidden and deleted ones parse but are skipped by the
    // hiddenAt/deletedAt check; stray.txt is read, fails to decode (the logged reason) and is
    // skipped as well.
    writeText(tagsFolder() + "a.QuovaPointTag", R"({"title":"kept","uuid":"A","createdAt":1})");
    writeText(tagsFolder() + "b.QuovaPointTag",
              R"({"title":"hidden","uuid":"B","createdAt":1,"hiddenAt":2})");
    writeText(tagsFolder() + "c.QuovaPointTag",
              R"({"title":"deleted","uuid":"C","createdAt":1,"deletedAt":2})");
    writeText(tagsFolder() + "stray.txt", "hello");
    auto& store = QuovaPointTagStore::shared();
    EXPECT_THAT(titles(store), ElementsAre("kept"));
    const auto info = log_->texts(logging::QLLogFlag::info);
    EXPECT_THAT(info, Contains("Found \"stray.txt\""));
    EXPECT_THAT(info,
                Contains(::testing::StartsWith("Can't decode file \"" + tagsFolder() + "stray.txt\": ")));
    // The load logs its own name first; this holds only because shared() is the first call in this
    // test that logs at info level.
    EXPECT_EQ(info.front(), "loadFromLocalStore()");
}

// Hostile and unfinished entries of the tags folder: skipped ones with the
// tag extension are named with the reason, old leftovers of interrupted saves
// are removed, a tag too large to read back is never written.
TEST_F(QuovaPointTagStoreTest, SkippedFilesAreNamedLeftoversRemovedOversizedTagsRefused) {
    std::filesystem::create_directories(tagsFolder());
    writeText(tagsFolder() + "a.QuovaPointTag", R"({"title":"kept","uuid":"A","createdAt":1})");
    // A directory carrying the tag extension: the safe read refuses it, and the test expects one
    // warning naming it.
    std::filesystem::create_directory(tagsFolder() + "folder.QuovaPointTag");
    writeText(tagsFolder() + ".a.QuovaPointTag.tmp-Old001",
              R"({"title":"unfinished","uuid":"A","createdAt":1})");
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    // Moves the leftover two minutes into the past, beyond the one-minute age under which an
    // unfinished save is kept, so removeAbandonedSaves deletes it during the load.
    times[0].tv_sec -= 120;
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, (tagsFolder() + ".a.QuovaPointTag.tmp-Old001").c_str(), times, 0), 0);

    auto& store = QuovaPointTagStore::shared();
    EXPECT_THAT(titles(store), ElementsAre("kept"));
    EXPECT_THAT(entries(tagsFolder()), ElementsAre("a.QuovaPointTag", "folder.QuovaPointTag"));
    EXPECT_THAT(
        log_->texts(logging::QLLogFlag::warning),
        ElementsAre(::testing::StartsWith("Skipping \"" + tagsFolder() + "folder.QuovaPointTag\": ")));
    EXPECT_THAT(log_->texts(logging::QLLogFlag::info),
                Contains("Removed \".a.QuovaPointTag.tmp-Old001\", left by a save that never completed"));

    // A 2 MiB title, too large for the save to write. addTag returns that error before appending,
    // so no file appears and only the "Not saving" error is logged.
    auto huge = QuovaPointTag::make(std::string(2 * 1024 * 1024, 't'));
    huge->setColorString("0,0,0");
    log_->clear();
    store.addTag(huge);
    EXPECT_FALSE(std::filesystem::exists(tagsFolder() + huge->uuid() + ".QuovaPointTag"));
    EXPECT_THAT(log_->texts(logging::QLLogFlag::error), ElementsAre(::testing::StartsWith("Not saving ")));
}

// Typed observers see every tag added (the defaults included) and deleted.
TEST_F(QuovaPointTagStoreTest, TypedObserversSeeAddedAndDeletedTags) {
    auto& store = QuovaPointTagStore::shared();
    std::vector<std::pair<PointTagChange::Reason, std::string>> seen;
    auto token = store.observeChanges([&](const PointTagChange& change) {
        // The tag is saved when the observer runs.
        EXPECT_FALSE(readText(tagsFolder() + change.tag->uuid() + ".QuovaPointTag").empty());
        seen.emplace_back(change.reason, change.tag->title());
    });
    store.buildDefaultTags();
    auto tag = QuovaPointTag::make("Ferry");
    store.addTag(tag);
    store.deleteTag(tag);
    using Reason = PointTagChange::Reason;
    // Six defaults added, Ferry added, Ferry deleted: 8.
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[0], std::make_pair(Reason::added, std::string("Bar")));
    EXPECT_EQ(seen[6], std::make_pair(Reason::added, std::string("Ferry")));
    EXPECT_EQ(seen[7], std::make_pair(Reason::deleted, std::string("Ferry")));
    token.reset();
    store.addTag(QuovaPointTag::make("After"));
    // With the token gone, adding "After" reaches no observer.
    EXPECT_EQ(seen.size(), 8u);
}

TEST_F(QuovaPointTagStoreTest, UnreadableTagsFolderGivesAnEmptyList) {
    std::filesystem::create_directories(documents());
    // A plain file where the tags folder should be makes the directory listing fail; the load then
    // sets an empty list, not none.
    writeText(documents() + "/tags", "");
    auto& store = QuovaPointTagStore::shared();
    ASSERT_TRUE(store.tags().has_value());
    EXPECT_THAT(*store.tags(), IsEmpty());
    EXPECT_THAT(log_->texts(logging::QLLogFlag::info), Contains("Can't read tags directory."));
}

TEST_F(QuovaPointTagStoreTest, TagWithTitleIgnoresCaseUnderFullCaseMapping) {
    auto& store = startUp();
    // Indices follow the default order: Bar is 0, MustSee is 3.
    EXPECT_EQ(store.tagWithTitle("bar"), (*store.tags())[0]);
    EXPECT_EQ(store.tagWithTitle("MUSTSEE"), (*store.tags())[3]);
    EXPECT_EQ(store.tagWithTitle("Zoo"), nullptr);

    auto first = QuovaPointTag::make("STRASSE");
    first->setColorString("0,0,0");
    auto second = QuovaPointTag::make("Straße");
    second->setColorString("0,0,0");
    auto sigma = QuovaPointTag::make("ΣΑΣ");
    sigma->setColorString("0,0,0");
    // Straße and STRASSE become two tags, since lowercasing keeps ß while STRASSE lowercases to
    // strasse, so neither lookup matches the other.
    store.addTag(second);
    store.addTag(first);
    store.addTag(sigma);
    EXPECT_EQ(store.tagWithTitle("straße"), second);
    EXPECT_EQ(store.tagWithTitle("strasse"), first);
    // Full lower-case mapping turns the last Σ of ΣΑΣ into the final form ς, so the stored title
    // compares as σας and σασ matches nothing.
    EXPECT_EQ(store.tagWithTitle("σασ"), nullptr);  // full lower-case mapping gives a final sigma
    EXPECT_EQ(store.tagWithTitle("σας"), sigma);
}

TEST_F(QuovaPointTagStoreTest, TagWithTitleTreatsCanonicallyEquivalentTitlesAsOneTag) {
    auto& store = startUp();
    struct Case {
        const char* stored;
        const char* asked;
        bool found;
    };
    const std::vector<Case> cases = {
        {"Caf\u00E9", "Cafe\u0301", true},                     // precomposed stored, decomposed asked
        {"Cafe\u0301", "Caf\u00E9", true},                     // and the other way round
        {"Cafe\u0301", "CAF\u00C9", true},                     // upper-case precomposed
        {"a\u030Angstro\u0308m", "\u00C5NGSTR\u00D6M", true},  // decomposed lower, precomposed upper
        {"Stra\u00DFe", "STRASSE", false},                     // lower-casing, not folding
    };
    // Each case adds its tag and deletes it again, so no stored title is left over to match a
    // later case's question.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.asked);
        auto tag = QuovaPointTag::make(c.stored);
        tag->setColorString("0,0,0");
        store.addTag(tag);
        EXPECT_EQ(store.tagWithTitle(c.asked), c.found ? tag : nullptr);
        store.deleteTag(tag);
    }
}

TEST_F(QuovaPointTagStoreTest, AddingWithoutColourStoresTheHexFormOfAPaletteEntry) {
    auto& store = QuovaPointTagStore::shared();
    // Random bytes that pick the first entry, then the last.
    for (const auto& [byte, expected] :
         std::vector<std::pair<uint8_t, const char*>>{{0, "F6AA00"}, {5, "000000"}}) {
        // The test expects a first byte of 0 to pick palette entry 0 (orange, 246,170,0 → F6AA00)
        // and a first byte of 5 to pick entry 5 (black → 000000), with the other bytes zero.
        platform::text::setRandomSourceForTesting([byte = byte](std::span<uint8_t> bytes) {
            std::fill(bytes.begin(), bytes.end(), uint8_t{0});
            if (!bytes.empty()) bytes[0] = byte;
        });
        auto tag = QuovaPointTag::make("new");
        log_->clear();
        store.addTag(tag);
        EXPECT_EQ(tag->colorString(), expected);
        EXPECT_THAT(log_->texts(logging::QLLogFlag::debug),
                    Contains(std::string("tag \"new\": color not set yet, using random color ") + expected));
    }
    platform::text::setRandomSourceForTesting({});
    // The hex forms of the six palette entries, for example 255,75,0 → FF4B00; fifty unpinned
    // draws must each land on one of them.
    const std::vector<std::string> palette = {"F6AA00", "FF4B00", "00B06B", "1971FF", "990099", "000000"};
    for (int i = 0; i < 50; ++i) {
        auto hex = quovaHexStringRepresentation(store.randomPaletteColor(), false);
        ASSERT_TRUE(hex.has_value());
        EXPECT_THAT(palette, Contains(*hex));
    }
    auto coloured = QuovaPointTag::make("coloured");
    coloured->setColorString("1,2,3");
    store.addTag(coloured);
    // A tag that already has colour text keeps it, and addTag appends it at the end.
    EXPECT_EQ(coloured->colorString(), "1,2,3");
    EXPECT_EQ(store.tags()->back(), coloured);
}

TEST_F(QuovaPointTagStoreTest, DeletingATagNotInTheListStillMarksAndSavesIt) {
    auto& store = startUp();
    auto stranger = QuovaPointTag::make("stranger");
    // deleteTag does not check that the list holds the tag: it still marks it and saves it, the
    // erase finds nothing, and the list stays at six.
    store.deleteTag(stranger);
    EXPECT_EQ(store.tags()->size(), 6u);
    auto file = nlohmann::json::parse(readText(tagsFolder() + stranger->uuid() + ".QuovaPointTag"));
    EXPECT_TRUE(file.contains("deletedAt"));
    EXPECT_TRUE(file.contains("hiddenAt"));
    EXPECT_THAT(log_->texts(logging::QLLogFlag::info),
                Contains("QuovaPointTagStore: delete tag \"stranger\"."));
}

// A tag write that fails changes nothing in the list: a deleted tag whose file
// still says valid stays, a new tag without a file is not taken, and the
// caller hears why. A plain file where the tags folder should be fails every
// write, for root too.
TEST_F(QuovaPointTagStoreTest, WritesThatFailLeaveTheListAsTheFilesAre) {
    auto& store = startUp();
    auto bar = store.tagWithTitle("Bar");
    ASSERT_NE(bar, nullptr);
    const std::string file = readText(tagsFolder() + bar->uuid() + ".QuovaPointTag");
    std::filesystem::rename(tagsFolder(), documents() + "/kept");
    writeText(documents() + "/tags", "");

    const auto deleted = store.deleteTag(bar);
    ASSERT_TRUE(deleted.has_value());
    // The failed save rolled back both dates, and the tag keeps its place in the list.
    EXPECT_FALSE(bar->deletedAt().has_value());
    EXPECT_FALSE(bar->hiddenAt().has_value());
    EXPECT_EQ(store.tagWithTitle("Bar"), bar);

    auto fresh = QuovaPointTag::make("Harbour");
    EXPECT_TRUE(store.addTag(fresh).has_value());
    EXPECT_EQ(store.tagWithTitle("Harbour"), nullptr);
    // The failed add appended nothing, although fresh keeps the random colour it was given.
    EXPECT_EQ(store.tags()->size(), 6u);

    const std::string before = *bar->colorString();
    bar->setColorString("FF0000FF");
    EXPECT_TRUE(bar->save().has_value());

    std::filesystem::remove(documents() + "/tags");
    std::filesystem::rename(documents() + "/kept", tagsFolder());
    // Nothing reached the real file: it is byte-for-byte what it was before the failures, still
    // holding the old colour text.
    EXPECT_EQ(readText(tagsFolder() + bar->uuid() + ".QuovaPointTag"), file);
    EXPECT_NE(file.find(before), std::string::npos);
}

// A tag added and then taken back leaves nothing: its file is gone, the list and the next start
// are as before it, and observers hear of it. A tag the list does not hold is left alone, file and
// all; one whose file cannot be removed keeps its place, and the caller hears why.
TEST_F(QuovaPointTagStoreTest, RemovingANewTagLeavesTheStoreAsBeforeIt) {
    auto& store = startUp();
    std::vector<std::pair<PointTagChange::Reason, std::string>> seen;
    auto token = store.observeChanges(
        [&](const PointTagChange& change) { seen.emplace_back(change.reason, change.tag->title()); });
    auto picnic = QuovaPointTag::make("Picnic");
    ASSERT_FALSE(store.addTag(picnic).has_value());
    const std::string picnicFile = tagsFolder() + picnic->uuid() + ".QuovaPointTag";
    ASSERT_TRUE(std::filesystem::exists(picnicFile));

    EXPECT_FALSE(store.removeNewTag(picnic).has_value());
    EXPECT_FALSE(std::filesystem::exists(picnicFile));
    EXPECT_EQ(store.tagWithTitle("Picnic"), nullptr);
    EXPECT_EQ(seen.back(), std::make_pair(PointTagChange::Reason::removed, std::string("Picnic")));
    // Removal brings the folder back to the six defaults, so a restart loads exactly those.
    EXPECT_EQ(entries(tagsFolder()).size(), 6u);
    QuovaPointTagStore::resetSharedForTesting();
    // Unordered, because a load follows the directory listing, not the order in which the tags
    // were added.
    EXPECT_THAT(
        titles(QuovaPointTagStore::shared()),
        ::testing::UnorderedElementsAre("Bar", "Cinema", "Favorite", "MustSee", "Park", "Restaurant"));

    auto& fresh = QuovaPointTagStore::shared();
    auto stranger = QuovaPointTag::make("stranger");
    ASSERT_FALSE(stranger->save().has_value());
    // stranger is on disk but not in the list, so removeNewTag returns without an error and leaves
    // its file alone.
    EXPECT_FALSE(fresh.removeNewTag(stranger).has_value());
    EXPECT_TRUE(std::filesystem::exists(tagsFolder() + stranger->uuid() + ".QuovaPointTag"));

    auto ferry = QuovaPointTag::make("Ferry");
    ASSERT_FALSE(fresh.addTag(ferry).has_value());
    std::filesystem::rename(tagsFolder(), documents() + "/kept");
    writeText(documents() + "/tags", "");
    // The path now runs through a plain file, so removal fails with ENOTDIR rather than ENOENT;
    // the error is returned and Ferry keeps its place.
    EXPECT_TRUE(fresh.removeNewTag(ferry).has_value());
    EXPECT_EQ(fresh.tagWithTitle("Ferry"), ferry);
    std::filesystem::remove(documents() + "/tags");
    std::filesystem::rename(documents() + "/kept", tagsFolder());
    // With the folder restored, Ferry's file is still there, since the failed removal never
    // touched it.
    EXPECT_TRUE(std::filesystem::exists(tagsFolder() + ferry->uuid() + ".QuovaPointTag"));
}

}  // namespace
}  // namespace tervolo::points
