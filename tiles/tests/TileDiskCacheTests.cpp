/*
 * Tests the tile disk cache behind TileCacheManager: folder layout and its CACHEDIR.TAG, tile
 * states by file age, storage paths parsed from URLs and validated, clearing through trash
 * folders, dropping undecodable tiles, keeping tiles the disk refused in memory, and sweeping
 * abandoned temporary files. SetUp gives each test a manager whose folder is
 * documents()/OpenStreetMapTiles. The helpers store bytes, build the expected .image path and list
 * a folder's entries in sorted order. Log output is checked through the countSystemLines and
 * hasSystemLineContaining helpers of TilesTest, and time_ is the fixture's clock, which the tests
 * move by hand.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.hpp"
#include "testsupport/Eventually.hpp"
#include "testsupport/UnwritableFolder.hpp"
#include "tiles/TileDiskCache.hpp"
#include "tiles/TileImageCheck.hpp"
#include "tiles/tests/TilesTestSupport.hpp"

namespace tervolo::tiles {
namespace {

using testing::TilesTest;
namespace fs = std::filesystem;

class TileDiskCacheTest : public TilesTest {
  protected:
    void SetUp() override {
        TilesTest::SetUp();
        manager_ = TileCacheManager::initWithMap("DiskCache", "http://t.invalid/%1$@/%2$@/%3$@.png", {},
                                                 "OpenStreetMapTiles", {});
        // A failed ASSERT in SetUp stops the test before its body runs, so no test uses a null
        // manager_.
        ASSERT_TRUE(manager_);
    }
    // ASSERT_TRUE in a void helper only returns from the helper: a failed store is recorded, but
    // the calling test goes on.
    void store(const std::string& storagePath, const std::string& bytes) {
        ASSERT_TRUE(
            manager_->storeTile({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, storagePath));
    }
    // The path where a stored tile is expected, e.g. "12-2200-1343" gives
    // tempDir()/12-2200-1343.image.
    std::string file(const std::string& storagePath) const {
        return manager_->tempDir() + "/" + storagePath + ".image";
    }
    std::vector<std::string> entries(const std::string& folder) const {
        std::vector<std::string> names;
        // The error_code overload makes a missing folder yield an empty list instead of throwing.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder, ignored))
            names.push_back(entry.path().filename());
        // The entries are sorted by byte value so the test can compare them with a fixed list: '.'
        // names come before digits, digits before upper case, and upper case before lower case.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Waits (bounded) for the background deletion to empty a folder.
    bool becomesEmpty(const std::string& folder) const {
        // Polls for up to 30 seconds, because the deletion runs off the test thread.
        return tervolo::testsupport::eventually([&] { return entries(folder).empty(); },
                                                std::chrono::seconds(30));
    }

    std::shared_ptr<TileCacheManager> manager_;
};

TEST_F(TileDiskCacheTest, FoldersAndFileNames) {
    EXPECT_EQ(manager_->tempDir(), documents() + "/OpenStreetMapTiles");
    // 19 is the length of "/OpenStreetMapTiles", so only the last path component of the old folder
    // is checked.
    EXPECT_EQ(manager_->oldTempDir().substr(manager_->oldTempDir().size() - 19), "/OpenStreetMapTiles");
    store("12-2200-1343", "png bytes");
    EXPECT_TRUE(fs::is_regular_file(documents() + "/OpenStreetMapTiles/12-2200-1343.image"));
    // The folder is tagged for backup tools once, when it is made; no temporary is left behind.
    EXPECT_EQ(entries(manager_->tempDir()), (std::vector<std::string>{"12-2200-1343.image", "CACHEDIR.TAG"}));
    std::ifstream tag(manager_->tempDir() + "/CACHEDIR.TAG");
    std::string signature;
    std::getline(tag, signature);
    // The first line of the tag must match this text exactly.
    EXPECT_EQ(signature, "Signature: 8a477f597d28d172789f06886806bc55");
    EXPECT_EQ(countSystemLines("Created tile dir"), 1u);
    store("12-2200-1344", "more");
    // A store into a folder that already exists does not log the creation again.
    EXPECT_EQ(countSystemLines("Created tile dir"), 1u);
}

TEST_F(TileDiskCacheTest, StatesByFileAgeAndRecords) {
    auto t = tile(12, 2200, 1343);
    // State 0 means the cache holds no record of the tile.
    EXPECT_EQ(manager_->tileStateForTile(*t), 0u);
    store(t->storagePath(), "bytes");
    struct Case {
        double secondsAgo;
        uint64_t state;
    } cases[] = {{0, 1}, {604799, 1}, {604800, 1}, {604801, 4}, {30 * 86400, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondsAgo);
        age(file(t->storagePath()), c.secondsAgo);
        EXPECT_EQ(manager_->tileStateForTile(*t), c.state);
    }
}

TEST_F(TileDiskCacheTest, OutdatedTileIsReturnedWhenAcceptedAndDeletedOtherwise) {
    auto t = tile(12, 2200, 1343);
    store(t->storagePath(), "old bytes");
    age(file(t->storagePath()), 604801);

    // Passing true accepts an outdated tile: its bytes come back and its file stays on disk.
    auto kept = manager_->tileDataForStoragePath(t->storagePath(), true);
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::string(kept->begin(), kept->end()), "old bytes");
    EXPECT_TRUE(fs::exists(file(t->storagePath())));

    // Passing false treats the outdated tile as missing, deletes its file and logs the deletion
    // once.
    EXPECT_FALSE(manager_->tileDataForStoragePath(t->storagePath(), false));
    EXPECT_FALSE(fs::exists(file(t->storagePath())));
    EXPECT_EQ(countSystemLines("outdated tiles are not OK -> deleting expired tile " +
                               file(t->storagePath()) + " "),
              1u);
    EXPECT_EQ(manager_->tileStateForTile(*t), 0u);
    // A path that was never stored returns nothing, even when outdated tiles are accepted.
    EXPECT_FALSE(manager_->tileDataForStoragePath("12-9-9", true));
}

TEST_F(TileDiskCacheTest, StoragePathFromURLText) {
    struct Case {
        const char* url;
        std::optional<std::string> path;
    } cases[] = {
        {"https://a.tiles.example/tiles/osm/12/2200/1343.png", "12-2200-1343"},
        {"https://a.tiles.example/tiles/osm/12/2200/1343@2x.png", "12-2200-1343"},
        {"https://a.tiles.example/tiles/osm/12/2200/1343", "12-2200-1343"},
        {"12/2200/1343.png.gz", "12-2200-1343"},
        {"2200/1343.png", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The last three numeric path segments become z-x-y. A suffix such as @2x, .png.gz or no
        // extension is allowed, and fewer than three segments give nullopt.
        EXPECT_EQ(TileCacheManager::storagePathWithURLString(c.url), c.path);
    }
}

TEST_F(TileDiskCacheTest, PathsAreBuiltOnlyFromIntegersAndAPlainFolderName) {
    // Valid paths are exactly three dash-separated integers: no signs, empty parts, extra parts,
    // letters or slashes.
    for (const char* bad : {"../x-1-2", "1-2", "1-2-3-4", "a-b-c", "1--2", "-1-2", "1-2-3/..", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(TileDiskCache::isValidStoragePath(bad));
        EXPECT_FALSE(manager_->storeTile(std::vector<uint8_t>{1}, bad));
    }
    // The "../x-1-2" attempt did not write a file outside the cache folder.
    EXPECT_FALSE(fs::exists(documents() + "/x-1-2.image"));
    for (const char* bad : {"", ".", "..", "a/b", "/abs"}) {
        SCOPED_TRACE(bad);
        // A folder name must be a single plain component: empty, dot entries, nested and absolute
        // names are all refused.
        EXPECT_FALSE(TileCacheManager::initWithMap("Bad", "http://t.invalid/", {}, bad, {}));
    }
}

TEST_F(TileDiskCacheTest, ClearingTwiceInARowEmptiesTheCacheBothTimes) {
    store("1-0-0", "a");
    fs::create_directories(manager_->oldTempDir());
    std::ofstream(manager_->oldTempDir() + "/old.image") << "x";

    // One clear removes both the current and the old folder and logs the request once.
    manager_->clearCacheDirs();
    EXPECT_FALSE(fs::exists(manager_->tempDir()));
    EXPECT_FALSE(fs::exists(manager_->oldTempDir()));
    EXPECT_EQ(countSystemLines("TilecacheManager: received clearCacheDirs"), 1u);

    // The next stored tile makes the folder again; a second clear right away
    // (the first one's trash may still be there) empties it too.
    store("2-1-1", "b");
    // The second creation log shows that the folder was made again after the clear.
    EXPECT_EQ(countSystemLines("Created tile dir"), 2u);
    manager_->clearCacheDirs();
    EXPECT_FALSE(fs::exists(manager_->tempDir()));
    EXPECT_FALSE(hasSystemLineContaining("cache deletion issue"));
    // The clear also dropped the record of 2-1-1, not only its file.
    EXPECT_EQ(manager_->tileStateForTile(*tile(2, 1, 1)), 0u);

    EXPECT_TRUE(becomesEmpty(documents() + "/trashcan2"));
    // The second clear's trash is trashcan2, emptied in the background, while trashcan1 is still
    // expected to exist as a directory.
    EXPECT_TRUE(fs::is_directory(documents() + "/trashcan1"));
}

TEST_F(TileDiskCacheTest, ATileFileThatDoesNotDecodeIsDeletedAndDownloadsAgain) {
    auto t = tile(5, 3, 4);
    store(t->storagePath(), "<html>captive portal</html>");
    // The bytes are not checked on store, so non-image content still counts as state 1 and is
    // returned.
    EXPECT_EQ(manager_->tileStateForTile(*t), 1u);
    auto bytes = manager_->tileDataForStoragePath(t->storagePath(), false);
    ASSERT_TRUE(bytes);
    ASSERT_FALSE(isTileImage(*bytes));
    // The caller discards the tile after its own decode check fails, which removes both the file
    // and the record.
    manager_->discardUndecodableTile(t->storagePath());
    EXPECT_EQ(manager_->tileStateForTile(*t), 0u);
    EXPECT_FALSE(fs::exists(file(t->storagePath())));
}

TEST_F(TileDiskCacheTest, AFailedStoreKeepsTheTileInMemoryBoundedAndForgottenOnClear) {
    // A plain file where the folder should be: the folder cannot be made.
    fs::create_directories(documents());
    // A regular file at the folder's path makes creating the directory fail.
    std::ofstream(manager_->tempDir()) << "in the way";
    auto t = tile(7, 1, 2);
    EXPECT_FALSE(manager_->storeTile(std::vector<uint8_t>{9, 8, 7}, t->storagePath()));
    EXPECT_EQ(countSystemLines("Can't store tile - failed to create tile dir"), 1u);
    // The refused tile is served from memory: state 1 and its exact bytes.
    EXPECT_EQ(manager_->tileStateForTile(*t), 1u);
    EXPECT_EQ(manager_->tileDataForStoragePath(t->storagePath(), false), (std::vector<uint8_t>{9, 8, 7}));

    // With t already held, capacity N, this loop and the store below request N+2 tiles in all, so
    // t and then 9-0-0 are evicted while 9-5-0 stays.
    for (uint64_t i = 0; i < TileCacheManager::kUnstoredTileCapacity; ++i) {
        manager_->storeTile(std::vector<uint8_t>{1}, tile(9, i, 0)->storagePath());
    }
    // A disk that refuses every tile is reported once a minute, not once a tile.
    EXPECT_EQ(countSystemLines("Can't store tile - failed to create tile dir"), 1u);
    // Moving the fixture clock past the minute lets the next failure be logged again, together
    // with a count of the failures held back.
    time_->advance(60.0);
    manager_->storeTile(std::vector<uint8_t>{1}, tile(9, 999, 1)->storagePath());
    EXPECT_EQ(countSystemLines("Can't store tile - failed to create tile dir"), 2u);
    EXPECT_EQ(countSystemLines(std::to_string(TileCacheManager::kUnstoredTileCapacity) +
                               " more tiles could not be stored in the last minute"),
              1u);
    EXPECT_EQ(manager_->tileStateForTile(*t), 0u) << "the oldest entry leaves first";
    EXPECT_EQ(manager_->tileStateForTile(*tile(9, 0, 0)), 0u);
    EXPECT_EQ(manager_->tileStateForTile(*tile(9, 5, 0)), 1u);
    // Clearing also forgets the tiles held only in memory.
    manager_->clearCacheDirs();
    EXPECT_EQ(manager_->tileStateForTile(*tile(9, 5, 0)), 0u);
}

// Bytes the disk refused are bounded in count and in bytes, and the tiles in view are the last to
// leave: a full disk never makes the map download what it shows again. Out of view, the least
// recently used leave first.
TEST_F(TileDiskCacheTest, TilesTheDiskRefusedStayInMemoryWhileInViewWithinBoundsOfCountAndBytes) {
    // The view covers the four zoom-9 tiles with x and y in 0..1, which inView counts.
    auto view = std::make_shared<testing::FixedViewDelegate>(9, QuovaTileRect(0, 1, 0, 1));
    auto manager = TileCacheManager::initWithMap("FullDisk", "http://t.invalid/%1$@/%2$@/%3$@.png", {},
                                                 "FullDiskTiles", view);
    ASSERT_TRUE(manager);
    // The folder cannot be written, so every store below falls back to memory.
    tervolo::testsupport::UnwritableFolder unwritable(manager->tempDir());
    auto inView = [&] {
        int kept = 0;
        for (uint64_t x = 0; x < 2; ++x) {
            for (uint64_t y = 0; y < 2; ++y) kept += manager->tileStateForTile(*tile(9, x, y)) == 1 ? 1 : 0;
        }
        return kept;
    };
    for (uint64_t x = 0; x < 2; ++x) {
        for (uint64_t y = 0; y < 2; ++y)
            manager->storeTile(std::vector<uint8_t>{1, 2}, tileStoragePath(9, x, y));
    }
    // Large tiles out of view, as many megabytes as the bound and more.
    const std::vector<uint8_t> large(1024 * 1024, 7);
    // One more than the byte bound allows, plus eight, so the bound must evict some large tiles.
    const size_t largeTiles = TileCacheManager::kUnstoredTileBytes / large.size() + 8;
    for (uint64_t x = 0; x < largeTiles; ++x) manager->storeTile(large, tileStoragePath(9, 100 + x, 0));
    EXPECT_LE(manager->unstoredTileBytes(), TileCacheManager::kUnstoredTileBytes);
    EXPECT_EQ(inView(), 4);
    // Of the large tiles, the first one stored leaves first and the last one stored is still held.
    EXPECT_EQ(manager->tileStateForTile(*tile(9, 100, 0)), 0u) << "the least recently used left first";
    EXPECT_EQ(manager->tileStateForTile(*tile(9, 100 + largeTiles - 1, 0)), 1u);
    // As many small tiles out of view as the bound and more.
    for (uint64_t x = 0; x < TileCacheManager::kUnstoredTileCapacity + 8; ++x)
        manager->storeTile(std::vector<uint8_t>{3}, tileStoragePath(9, 200 + x, 1));
    // The count settles at exactly the capacity, and the tiles in view still survive.
    EXPECT_EQ(manager->unstoredTileCount(), TileCacheManager::kUnstoredTileCapacity);
    EXPECT_EQ(inView(), 4);
}

// A store killed between writing its temporary file and renaming it leaves
// the file behind; opening the cache folder again sweeps such files once
// they are a minute old, and nothing else.
TEST_F(TileDiskCacheTest, OpeningTheFolderRemovesTemporaryFilesOfStoresThatNeverCompleted) {
    store("5-1-2", "png bytes");
    const std::string folder = manager_->tempDir();
    // Writes a file and sets its access and modification times back by secondsAgo on the real
    // clock, since the fixture clock does not reach the file system.
    auto write = [&](const std::string& name, double secondsAgo) {
        std::ofstream(folder + "/" + name) << "partial";
        // File ages are the file system's, on the real clock.
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        const struct timespec times[2] = {{now.tv_sec - time_t(secondsAgo), 0},
                                          {now.tv_sec - time_t(secondsAgo), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "/" + name).c_str(), times, 0), 0);
    };
    write(".5-1-2.AbC123", 120);        // ours, abandoned
    write(".12-2200-1343.q9Z0x1", 61);  // ours, abandoned
    write(".5-1-3.XyZ789", 5);          // ours, a store may still be writing it
    write(".notatile.abcdef", 120);     // not ours
    write(".5-1-4.abc", 120);           // not our pattern
    write("notes.txt", 120);
    EXPECT_TRUE(TileDiskCache::isTemporaryFileName(".5-1-2.AbC123"));
    EXPECT_FALSE(TileDiskCache::isTemporaryFileName("5-1-2.image"));
    // A temporary name is a dot, a valid storage path, a dot and a suffix. ".5-1" has only two
    // numbers, so it does not match.
    EXPECT_FALSE(TileDiskCache::isTemporaryFileName(".5-1.AbC123"));

    // Opening the same folder again starts the sweep.
    auto reopened = TileCacheManager::initWithMap("DiskCache", "http://t.invalid/%1$@/%2$@/%3$@.png", {},
                                                  "OpenStreetMapTiles", {});
    // The sweep runs in the background, so the test polls until both removals are logged.
    ASSERT_TRUE(tervolo::testsupport::eventually([&] {
        return hasSystemLineContaining(".5-1-2.AbC123, left by a tile store that never completed") &&
               hasSystemLineContaining(".12-2200-1343.q9Z0x1, left by a tile store that never completed");
    }));
    // Only the two matching files older than a minute are gone. The file at 61 seconds is removed,
    // while the one at 5 seconds, the non-matching names and the tile itself remain.
    EXPECT_EQ(entries(folder), (std::vector<std::string>{".5-1-3.XyZ789", ".5-1-4.abc", ".notatile.abcdef",
                                                         "5-1-2.image", "CACHEDIR.TAG", "notes.txt"}));
}

}  // namespace
}  // namespace tervolo::tiles
