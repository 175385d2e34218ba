/*
 * Tests for FileSearchIndex and the default index, each using its own temporary documents folder.
 * They cover items surviving a restart, requests applied in queue order, refused and failed writes
 * that leave table and file as they were, requests that change nothing and so skip the write,
 * shared thumbnails stored once, older and broken files, and removal of stale temporary files. The
 * exit tests run the program's exit in a child process that shares the parent's folder through an
 * environment variable; the parent then checks the file the child left.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>

#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "platform/dispatch/DispatchSemaphore.hpp"
#include "platform/foundation/FileManager.hpp"
#include "platform/searchindex/FileSearchIndex.hpp"
#include "testsupport/FakeSearchIndex.hpp"
#include "testsupport/ScopedEnvironment.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace platform {
namespace {

using tervolo::testsupport::FakeSearchIndex;
using tervolo::testsupport::TemporaryFolder;

// Fills every text field and both coordinates, as the program does for a point; the thumbnail
// stays absent unless a test sets it, and tests compare whole items with ==.
SearchableItem pointItem(const std::string& id, const std::string& title, double latitude, double longitude) {
    SearchableItem item;
    item.uniqueIdentifier = id;
    item.domainIdentifier = "com.tervolo.TervoloNG";
    item.contentType = "public.content";
    item.title = title;
    item.contentDescription = "Location from Tervolo - " + title;
    item.latitude = latitude;
    item.longitude = longitude;
    return item;
}

// Makes a request and waits for its completion; returns the error and whether
// the completion ran on a thread other than the caller's.
template <class Request>
std::pair<std::optional<Error>, bool> complete(Request request) {
    // Blocks the caller until the completion runs, so a request whose completion never runs hangs
    // the test; a completion called twice would make set_value throw.
    std::promise<std::pair<std::optional<Error>, bool>> done;
    // Compared inside the completion to show it ran on the index's queue thread rather than inline
    // in the caller.
    const auto caller = std::this_thread::get_id();
    request([&](std::optional<Error> error) {
        done.set_value({std::move(error), std::this_thread::get_id() != caller});
    });
    return done.get_future().get();
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The documents folder an exit test shares with its child process: the test
// runs again from its start in the child, which finds the parent's folder
// named in `variable` (in the real environment, set at the test's start, since
// the child is a program of its own) and hands it to the program as its data
// folder.
class ExitTestFolder {
  public:
    // In the parent the variable is unset, so a folder is made and exported; the child inherits
    // the variable, owns no folder and reuses the parent's, so the child's exit does not delete
    // what the parent checks afterwards.
    explicit ExitTestFolder(const char* variable) : variable_(variable) {
        if (std::getenv(variable) == nullptr) {
            owned_.emplace();
            ::setenv(variable, owned_->dataHome().c_str(), 1);
        }
        // The program derives its documents folder from XDG_DATA_HOME; documents_ is that folder,
        // where the default index keeps SearchIndex.json.
        const std::string dataHome = std::getenv(variable);
        dataHome_.set("XDG_DATA_HOME", dataHome);
        documents_ = dataHome + "/TervoloNG";
    }
    // Only the owner clears the variable, so a later exit test in the same parent starts with a
    // fresh folder.
    ~ExitTestFolder() {
        if (owned_) ::unsetenv(variable_);
    }
    ExitTestFolder(const ExitTestFolder&) = delete;
    ExitTestFolder& operator=(const ExitTestFolder&) = delete;

    bool inParent() const { return owned_.has_value(); }
    const std::string& documents() const { return documents_; }

  private:
    const char* variable_;
    std::optional<TemporaryFolder> owned_;
    tervolo::testsupport::ScopedEnvironment dataHome_;
    std::string documents_;
};

// Counts the names FileManager takes for temporary files and prints the whole listing when any is
// found.
void expectNoTemporaryFiles(const std::string& documents) {
    auto names = FileManager::defaultManager().contentsOfDirectory(documents);
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(std::count_if(names->begin(), names->end(), FileManager::isTemporaryFileName), 0)
        << ::testing::PrintToString(*names);
}

// path_ lies in a "documents" folder that does not exist yet, so the first write must create it.
class FileSearchIndexTest : public ::testing::Test {
  protected:
    TemporaryFolder folder_;
    std::string path_ = folder_.file("documents/SearchIndex.json");
};

// Covers a non-empty thumbnail, an empty one, a title with quotes and non-ASCII letters, and an
// item without coordinates, each of which must read back equal.
TEST_F(FileSearchIndexTest, ItemsSurviveARestart) {
    SearchableItem harbour = pointItem("A-1", "Harbour", 53.5511, 9.9937);
    harbour.thumbnailData = std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0xFF, 0xD9};
    SearchableItem pier = pointItem("B-2", "Pier \"3\" ünd ß", -33.8688, 151.2093);
    pier.thumbnailData = std::vector<uint8_t>{};  // present but empty is kept apart from absent
    SearchableItem noPlace = pointItem("C-3", "Nowhere", 0, 0);
    // Absent coordinates are left out of the file and must stay absent, not come back as 0.
    noPlace.latitude.reset();
    noPlace.longitude.reset();
    {
        FileSearchIndex index(path_);
        const auto [error, otherThread] = complete([&](auto done) {
            index.indexSearchableItems({harbour, pier, noPlace}, done);
        });
        EXPECT_FALSE(error);
        // The completion runs on the index's queue, not on the test's thread.
        EXPECT_TRUE(otherThread);
        EXPECT_EQ(index.item("A-1"), harbour);
    }
    // The first index is gone; item() on the new one waits until its queue has read the file.
    FileSearchIndex restarted(path_);
    EXPECT_EQ(restarted.item("A-1"), harbour);
    EXPECT_EQ(restarted.item("B-2"), pier);
    EXPECT_EQ(restarted.item("C-3"), noPlace);
    EXPECT_EQ(restarted.allItems().size(), 3u);
    EXPECT_EQ(restarted.item("missing"), std::nullopt);
}

// The file is read behind the index's back; requests made at once and readers
// on other threads must still meet the items it held.
TEST_F(FileSearchIndexTest, FileItemsComeBeforeRequestsMadeAtOnce) {
    // 2000 items make the load take long enough that the requests below are queued while it still
    // runs.
    std::vector<SearchableItem> stored;
    for (int i = 0; i < 2000; ++i) stored.push_back(pointItem("P" + std::to_string(i), "p", 1, i));
    {
        FileSearchIndex index(path_);
        ASSERT_FALSE(complete([&](auto done) { index.indexSearchableItems(stored, done); }).first);
    }
    {
        FileSearchIndex restarted(path_);
        // No completion here; the serial queue runs it before the next request, so waiting for
        // that one also covers this delete.
        restarted.deleteSearchableItemsWithIdentifiers({"P0"}, nullptr);
        const auto [error, otherThread] =
            complete([&](auto done) { restarted.indexSearchableItems({pointItem("new", "n", 2, 2)}, done); });
        EXPECT_FALSE(error);
        // 2000 from the file, minus P0, plus "new".
        EXPECT_EQ(restarted.allItems().size(), 2000u);
        EXPECT_FALSE(restarted.item("P0"));
        EXPECT_TRUE(restarted.item("P1999"));
    }
    // Each reader calls right after construction; lockLoaded makes it wait for the load instead of
    // answering from the empty table.
    std::vector<std::thread> readers;
    FileSearchIndex again(path_);
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&again] {
            EXPECT_EQ(again.allItems().size(), 2000u);
            EXPECT_TRUE(again.item("new"));
        });
    }
    for (auto& reader : readers) reader.join();
}

// Each start hands the index every point again. Requests that change nothing
// leave the file alone (an atomic write would replace its inode); a file that
// holds more or other than the table, or the older format, is still rewritten.
TEST_F(FileSearchIndexTest, RequestsThatChangeNothingLeaveTheFileAlone) {
    // An atomic write renames a new file over the old, so a changed inode means the file was
    // rewritten and an unchanged one means no write.
    const auto inode = [&] {
        struct stat info {};
        EXPECT_EQ(::stat(path_.c_str(), &info), 0);
        return info.st_ino;
    };
    const auto request = [&](auto&& call) { ASSERT_FALSE(complete(call).first); };
    SearchableItem pinned = pointItem("A", "a", 1, 1);
    pinned.thumbnailData = std::vector<uint8_t>{1, 2, 3};
    const std::vector<SearchableItem> items{pinned, pointItem("B", "b", 2, 2)};
    {
        FileSearchIndex index(path_);
        request([&](auto done) { index.indexSearchableItems(items, done); });
        const auto written = inode();
        // The same items again and an unknown identifier to delete: the file was just written from
        // the table, so both complete without writing.
        request([&](auto done) { index.indexSearchableItems(items, done); });
        request([&](auto done) { index.deleteSearchableItemsWithIdentifiers({"unknown"}, done); });
        EXPECT_EQ(inode(), written);
        // A new thumbnail alone is a change.
        SearchableItem repainted = pinned;
        repainted.thumbnailData = std::vector<uint8_t>{9};
        request([&](auto done) { index.indexSearchableItems({repainted}, done); });
        EXPECT_NE(inode(), written);
        // Puts the table back to `items` so the restart below starts from the same content.
        request([&](auto done) { index.indexSearchableItems({pinned}, done); });
    }
    {
        // The file was written in the current format with nothing else in it, so the load marks it
        // clean and repeating `items` writes nothing.
        FileSearchIndex restarted(path_);
        const auto written = inode();
        request([&](auto done) { restarted.indexSearchableItems(items, done); });
        EXPECT_EQ(inode(), written);
        request([&](auto done) { restarted.deleteSearchableItemsWithIdentifiers({"B"}, done); });
        EXPECT_NE(inode(), written);
        EXPECT_EQ(FileSearchIndex(path_).allItems(), std::vector<SearchableItem>{pinned});
    }
    // Both texts load only item B, equal to items[1], yet neither counts as clean: the first is
    // version 1, the second holds an item whose latitude is a string. Indexing B again must
    // therefore still rewrite the file.
    const char* untidy[] = {
        R"({"version":1,"items":[{"uniqueIdentifier":"B","domainIdentifier":"com.tervolo.TervoloNG",)"
        R"("contentType":"public.content","title":"b","contentDescription":"Location from Tervolo - b",)"
        R"("latitude":2.0,"longitude":2.0}]})",
        R"({"version":2,"thumbnails":[],"items":[{"uniqueIdentifier":"B","domainIdentifier":"com.tervolo.TervoloNG",)"
        R"("contentType":"public.content","title":"b","contentDescription":"Location from Tervolo - b",)"
        R"("latitude":2.0,"longitude":2.0},{"uniqueIdentifier":"bad","latitude":"x"}]})",
    };
    for (const char* text : untidy) {
        ASSERT_FALSE(FileManager::defaultManager().writeFile(path_, std::string_view(text)));
        FileSearchIndex index(path_);
        ASSERT_EQ(index.allItems(), std::vector<SearchableItem>{items[1]}) << text;
        const auto before = inode();
        request([&](auto done) { index.indexSearchableItems({items[1]}, done); });
        EXPECT_NE(inode(), before) << text;
        const std::string rewritten = readText(path_);
        // The rewrite uses the current format and no longer holds the item that failed to decode.
        EXPECT_NE(rewritten.find(R"("version":2)"), std::string::npos) << rewritten;
        EXPECT_EQ(rewritten.find("bad"), std::string::npos) << rewritten;
    }
}

// Requests without completions still run in order on the serial queue, so the delete's completion
// shows all three are done.
TEST_F(FileSearchIndexTest, RequestsApplyInOrderReplaceAndDelete) {
    FileSearchIndex index(path_);
    index.indexSearchableItems({pointItem("A", "first", 1, 1), pointItem("B", "b", 2, 2)}, nullptr);
    index.indexSearchableItems({pointItem("A", "second", 1, 1)}, nullptr);  // same id replaces
    const auto [error, otherThread] = complete([&](auto done) {
        // Unknown identifiers are no error.
        index.deleteSearchableItemsWithIdentifiers({"B", "never-indexed"}, done);
    });
    EXPECT_FALSE(error);
    ASSERT_TRUE(index.item("A"));
    EXPECT_EQ(index.item("A")->title, "second");
    EXPECT_EQ(index.item("B"), std::nullopt);
    // A fresh index reading the file must agree with the table in memory.
    EXPECT_EQ(FileSearchIndex(path_).allItems(), index.allItems());
}

TEST_F(FileSearchIndexTest, RefusedOrFailedRequestsChangeNothing) {
    FileSearchIndex index(path_);
    complete([&](auto done) { index.indexSearchableItems({pointItem("A", "kept", 1, 1)}, done); });
    const std::string before = readText(path_);

    // One item without identifier refuses the whole request, so B, which has one, is not stored
    // either.
    const auto [noId, otherThread] = complete([&](auto done) {
        index.indexSearchableItems({pointItem("B", "b", 2, 2), pointItem("", "no id", 3, 3)}, done);
    });
    ASSERT_TRUE(noId);
    EXPECT_EQ(index.item("B"), std::nullopt);

    // The atomic write fails at its rename: the old file stays whole.
    FileManager::setWriteStepHookForTesting(
        [](const char* step, const char*) { return std::string(step) == "rename" ? 28 /* ENOSPC */ : 0; });
    const auto [writeError, otherThread2] =
        complete([&](auto done) { index.deleteSearchableItemsWithIdentifiers({"A"}, done); });
    FileManager::setWriteStepHookForTesting(nullptr);
    ASSERT_TRUE(writeError);
    EXPECT_TRUE(index.item("A"));
    // The file must be byte for byte what it was before the failed delete.
    EXPECT_EQ(readText(path_), before);
    // Exactly one entry is expected in the folder: the failed write leaves no temporary file
    // beside the index.
    EXPECT_EQ(FileManager::defaultManager().contentsOfDirectory(folder_.file("documents"))->size(), 1u);
}

TEST_F(FileSearchIndexTest, SharedThumbnailIsStoredOnce) {
    // Every point carries the same icon; repeating it per item made the file
    // grow by the icon's size for every point.
    const std::vector<uint8_t> icon(3000, 0xAB);
    std::vector<SearchableItem> items;
    for (int i = 0; i < 50; ++i) {
        items.push_back(pointItem("P-" + std::to_string(i), "Point", i, i));
        items.back().thumbnailData = icon;
    }
    // A second distinct thumbnail, so the file's list holds two entries.
    items[7].thumbnailData = std::vector<uint8_t>{1, 2, 3};
    {
        FileSearchIndex index(path_);
        complete([&](auto done) { index.indexSearchableItems(items, done); });
    }
    // The bound is 2*3000*4/3 = 8000 base64 characters plus 50*250 = 12500 for the items, 20500 in
    // all; repeating the icon in 49 items would need about 196000 characters.
    EXPECT_LT(readText(path_).size(), 2 * icon.size() * 4 / 3 + 50 * 250);
    FileSearchIndex restarted(path_);
    for (const SearchableItem& item : items) EXPECT_EQ(restarted.item(item.uniqueIdentifier), item);
}

TEST_F(FileSearchIndexTest, InlineThumbnailsOfTheFirstFormatStillRead) {
    FileManager::defaultManager().createDirectory(folder_.file("documents"), true);
    FileManager::defaultManager().writeFile(
        path_, std::string_view(R"({"version":1,"items":[{"uniqueIdentifier":"a","thumbnailData":"AQID"},)"
                                R"({"uniqueIdentifier":"b","thumbnail":0}]})"));
    FileSearchIndex index(path_);
    EXPECT_EQ(index.item("a")->thumbnailData, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(index.item("b"));  // refers to a thumbnail the file does not have
}

TEST_F(FileSearchIndexTest, UnreadableFileStartsEmptyAndIsReplaced) {
    FileManager::defaultManager().createDirectory(folder_.file("documents"), true);
    // Empty text, cut-off JSON, an array instead of an object, a non-array "items" and bytes that
    // are not JSON: each must load as an empty index.
    const char* bad[] = {"", "{", "[]", R"({"items": 5})", "\xFF\xFE garbage"};
    for (const char* text : bad) {
        FileManager::defaultManager().writeFile(path_, std::string_view(text));
        FileSearchIndex index(path_);
        EXPECT_TRUE(index.allItems().empty()) << text;
    }
    // Items with a wrong member type are left out, the others kept.
    FileManager::defaultManager().writeFile(
        path_,
        std::string_view(R"({"version":1,"items":[{"uniqueIdentifier":"ok","title":"T","latitude":1.5},)"
                         R"({"uniqueIdentifier":"bad","latitude":"1.5"},{"title":"no id"},)"
                         R"({"uniqueIdentifier":"pic","thumbnailData":"not base64!"}]})"));
    // Of four items only "ok" stays: one has a string latitude, one no identifier, one an inline
    // thumbnail that is not base64.
    FileSearchIndex index(path_);
    ASSERT_EQ(index.allItems().size(), 1u);
    EXPECT_EQ(index.item("ok")->latitude, 1.5);
    // The next write replaces the file, which then holds "ok" and "new".
    complete([&](auto done) { index.indexSearchableItems({pointItem("new", "n", 0, 0)}, done); });
    EXPECT_EQ(FileSearchIndex(path_).allItems().size(), 2u);
}

TEST_F(FileSearchIndexTest, ConcurrentRequestsAndReadsStayConsistent) {
    FileSearchIndex index(path_);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&index, t] {
            // Items with i divisible by 5 (0, 5, 10, 15, 20) are deleted right after being indexed
            // from the same thread, so queue order keeps each delete behind its index; 20 per
            // thread stay, 80 in all.
            for (int i = 0; i < 25; ++i) {
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                index.indexSearchableItems({pointItem(id, id, t, i)}, nullptr);
                if (i % 5 == 0) index.deleteSearchableItemsWithIdentifiers({id}, nullptr);
                (void)index.item(id);
                (void)index.allItems();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The requests have no completions, so only waiting for the queue shows they are all done.
    index.waitUntilIdle();
    EXPECT_EQ(index.allItems().size(), 4u * 20u);
    EXPECT_EQ(FileSearchIndex(path_).allItems(), index.allItems());
}

// The end of the work waits for the index's writes until a deadline of its own: a request still
// running then is told, not waited for.
TEST_F(FileSearchIndexTest, AWaitWithADeadlineGivesUpOnARequestStillRunning) {
    FileSearchIndex index(path_);
    DispatchSemaphore release(0);
    // The completion blocks the serial queue, so the block the timed wait queues behind it cannot
    // signal before the release.
    index.indexSearchableItems({pointItem("A", "a", 1, 1)}, [&](std::optional<Error>) { release.wait(); });
    // Gives up after 50 ms and returns false while the request still runs.
    EXPECT_FALSE(index.waitUntilIdle(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    release.signal();
    // After the release the queued signal runs and the wait succeeds well before its deadline.
    EXPECT_TRUE(index.waitUntilIdle(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    EXPECT_EQ(index.allItems().size(), 1u);
}

TEST_F(FileSearchIndexTest, RequestsOutliveTheIndexObject) {
    std::promise<std::optional<Error>> done;
    {
        FileSearchIndex index(path_);
        // The index is destroyed right after the call; the request must still complete and reach
        // the file.
        index.indexSearchableItems({pointItem("A", "a", 1, 1)},
                                   [&](std::optional<Error> error) { done.set_value(std::move(error)); });
    }
    EXPECT_FALSE(done.get_future().get());
    EXPECT_TRUE(FileSearchIndex(path_).item("A"));
}

TEST(SearchIndexDefault, FakeInstallsAndHoldsCompletions) {
    auto fake = std::make_shared<FakeSearchIndex>();
    // An installed index is what defaultSearchableIndex returns, until it is reset to nullptr at
    // the end.
    SearchIndex::setDefaultForTesting(fake);
    int completions = 0;
    SearchIndex::defaultSearchableIndex().indexSearchableItems(
        {pointItem("A", "a", 1, 1)}, [&](std::optional<Error> e) { completions += !e; });
    // Applies to the next request only, the delete below; the earlier index request still
    // succeeds.
    fake->failNextRequest(Error{"CSIndexErrorDomain", -1003, "index unavailable", 0});
    std::optional<Error> failure;
    SearchIndex::defaultSearchableIndex().deleteSearchableItemsWithIdentifiers(
        {"A"}, [&](std::optional<Error> e) { failure = e; });
    EXPECT_EQ(completions, 0);  // held until the test releases them
    // Releases both held completions and returns how many ran.
    EXPECT_EQ(fake->completePending(), 2u);
    EXPECT_EQ(completions, 1);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description, "index unavailable");
    EXPECT_TRUE(fake->item("A"));  // the failed delete changed nothing
    ASSERT_EQ(fake->requests().size(), 2u);
    EXPECT_EQ(fake->requests()[1].identifiers, std::vector<std::string>{"A"});
    // Removes the fake so later tests get the real default index.
    SearchIndex::setDefaultForTesting(nullptr);
}

TEST(SearchIndexDefault, RealIndexLivesInTheDocumentsFolder) {
    TemporaryFolder folder;
    // The default index is made on first use and kept for the process, so its path is the one
    // derived when it is first asked for.
    auto& index = SearchIndex::defaultSearchableIndex();
    complete([&](auto done) { index.indexSearchableItems({pointItem("A", "a", 1, 1)}, done); });
    EXPECT_TRUE(FileManager::defaultManager().fileExists(folder.dataHome() + "/TervoloNG/SearchIndex.json"));
}

TEST_F(FileSearchIndexTest, LeftoversOfInterruptedWritesAreRemovedWhenAMinuteOld) {
    const std::string folder = folder_.file("documents");
    ASSERT_FALSE(FileManager::defaultManager().createDirectory(folder, true));
    // Writes a file and backdates its access and modification times by ageSeconds, so its age can
    // be tested against the one-minute limit.
    const auto leave = [&](const std::string& name, int ageSeconds) {
        ASSERT_FALSE(FileManager::defaultManager().writeFile(folder + "/" + name, std::string_view("{")));
        struct timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= ageSeconds;
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "/" + name).c_str(), times, 0), 0);
    };
    // Only this one goes: it carries the index's file name and is an hour old; the 5-second one is
    // under a minute and the third belongs to another file.
    leave(".SearchIndex.json.tmp-Old001", 3600);
    leave(".SearchIndex.json.tmp-New002", 5);  // another instance's write, perhaps still running
    leave(".Other.json.tmp-Old003", 3600);     // not the index's
    // The constructor removes leftovers before returning, so the listing right after it already
    // shows the result.
    FileSearchIndex index(path_);
    auto names = FileManager::defaultManager().contentsOfDirectory(folder);
    ASSERT_TRUE(names.ok());
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{".Other.json.tmp-Old003", ".SearchIndex.json.tmp-New002"}));
}

// Global, so the hook lambda below, which has no captures, can reach it.
DispatchSemaphore gWriteStarted{0};

// A clean exit while the default index writes its file: the write completes
// and no temporary file stays behind. The exit runs in a child process that
// shares this test's documents folder.
TEST(SearchIndexDefault, ACleanExitFinishesTheWritesAskedFor) {
    // In this style the child runs the test binary again from this test's start, which is why
    // ExitTestFolder hands it the parent's folder through the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ExitTestFolder folder("TERVOLO_TEST_EXIT_DATA_HOME");
    const std::string& documents = folder.documents();
    std::vector<SearchableItem> items;
    // 20000 items make the write long enough that the exit comes while it is still running.
    for (int i = 0; i < 20000; ++i) {
        const std::string number = std::to_string(i);
        items.push_back(
            pointItem(std::string("P").append(number), std::string("point ").append(number), i * 1e-3, 1));
    }
    EXPECT_EXIT(
        {
            FileManager::setWriteStepHookForTesting([](const char* step, const char*) {
                // Signals when the index's write reaches its "write" step; returning 0 lets every
                // step go on.
                if (std::string_view(step) == "write") gWriteStarted.signal();
                return 0;
            });
            SearchIndex::defaultSearchableIndex().indexSearchableItems(items, nullptr);
            gWriteStarted.wait();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");

    // Checked in the parent after the child exited: the exit waited for the write, which finished
    // and left no temporary file.
    expectNoTemporaryFiles(documents);
    EXPECT_EQ(FileSearchIndex(documents + "/SearchIndex.json").allItems().size(), items.size());
}

// An exit straight after the start's request, while the index still reads a
// large file of its own (the program re-indexes every point at start-up): the
// exit waits until the request is in the file, every item complete, the one
// thumbnail they share stored once.
TEST(SearchIndexDefault, AnExitWhileTheFileIsStillReadKeepsTheRequest) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ExitTestFolder folder("TERVOLO_TEST_EXIT_READ_DATA_HOME");
    const std::string& documents = folder.documents();
    const std::string path = documents + "/SearchIndex.json";
    const std::vector<uint8_t> icon(2700, 0x5A);
    auto itemsTitled = [&](const std::string& prefix) {
        std::vector<SearchableItem> items;
        for (int i = 0; i < 10000; ++i) {
            const std::string number = std::to_string(i);
            items.push_back(pointItem("P" + number, prefix + number, i * 1e-3, 1));
            items.back().thumbnailData = icon;
        }
        return items;
    };
    // Only the parent writes the 10000-item file; the child skips this and finds the file, so its
    // default index is still reading it when the request below is made.
    if (folder.inParent()) {
        FileSearchIndex first(path);
        std::atomic<bool> written{false};
        first.indexSearchableItems(itemsTitled("old "), [&](std::optional<Error> error) {
            EXPECT_FALSE(error.has_value());
            written = true;
        });
        first.waitUntilIdle();
        ASSERT_TRUE(written);
    }
    std::vector<SearchableItem> renamed = itemsTitled("new ");
    renamed.push_back(pointItem("extra", "one more", 2, 2));
    EXPECT_EXIT(
        {
            SearchIndex::defaultSearchableIndex().indexSearchableItems(renamed, nullptr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");

    expectNoTemporaryFiles(documents);
    const auto stored = FileSearchIndex(path).allItems();
    ASSERT_EQ(stored.size(), renamed.size());
    std::map<std::string, SearchableItem> byIdentifier;
    for (const SearchableItem& item : stored) byIdentifier.emplace(item.uniqueIdentifier, item);
    for (const SearchableItem& item : renamed) EXPECT_EQ(byIdentifier.at(item.uniqueIdentifier), item);
    // The bound is 2700*4/3 = 3600 characters for the one stored icon plus 10001*250 = 2500250 for
    // the items; an icon repeated per item would exceed it many times over.
    EXPECT_LT(readText(path).size(), icon.size() * 4 / 3 + renamed.size() * 250);
}

}  // namespace
}  // namespace platform
