#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/Bundle.hpp"
#include "testsupport/UDPListener.hpp"
#include "testsupport/UnwritableFolder.hpp"
#include "testsupport/tiles/FakeTileDownloadSession.hpp"
#include "testsupport/tiles/LoopbackTileServer.hpp"
#include "tiles/tests/TilesTestSupport.hpp"

namespace tervolo::tiles {
namespace {

using tervolo::testsupport::errorReply;
using tervolo::testsupport::FakeTileSessions;
using tervolo::testsupport::httpReply;
using tervolo::testsupport::LoopbackTileServer;
using Task = tervolo::testsupport::FakeTileDownloadSession::Task;
using testing::FixedViewDelegate;
using testing::RecordingRenderer;
using testing::TilesTest;

const std::string kPattern = "https://tiles.example/osm/%1$@/%2$@/%3$@.png";

class TileCacheManagerTest : public TilesTest {
  protected:
    void SetUp() override {
        TilesTest::SetUp();
        TileCacheManager::setSessionFactory(sessions_.factory());
    }
    void TearDown() override {
        sessions_.finishAllCancelled();
        TilesTest::TearDown();
    }
    std::shared_ptr<TileCacheManager> make(std::vector<std::string> prefixes,
                                           const std::string& map = "OSM") {
        auto manager =
            TileCacheManager::initWithMap(map, kPattern, std::move(prefixes), map + "Tiles", view_);
        EXPECT_TRUE(manager);
        return manager;
    }
    void ask(TileCacheManager& manager, uint64_t x, uint64_t y = 0, uint64_t z = 5) {
        manager.downloadTileAsync(tile(z, x, y), renderer_, {0, 0, 256, 256}, 1.0);
    }
    std::string png(int x) { return LoopbackTileServer::tilePNG(5, x, 0, 8); }
    // Tasks whose URL is the tile's, in creation order.
    std::vector<std::shared_ptr<Task>> tasksFor(const std::string& suffix) {
        std::vector<std::shared_ptr<Task>> found;
        for (auto& task : sessions_.allTasks()) {
            if (task->url.ends_with(suffix)) found.push_back(task);
        }
        return found;
    }

    // With one download running at a time: each answered (404) in turn, the tiles that start next
    // ("5/x/0.png"), until none does.
    std::vector<std::string> startOrder() {
        std::vector<std::string> order;
        for (;;) {
            auto running = sessions_.runningTasks();
            EXPECT_EQ(running.size(), 1u);
            if (running.size() != 1) return order;
            tervolo::testsupport::FakeTileDownloadSession::finish(running[0],
                                                                  httpReply(running[0]->url, 404, ""));
            auto next = sessions_.runningTasks();
            if (next.empty()) return order;
            order.push_back(next[0]->url.substr(next[0]->url.size() - 9));
        }
    }

    FakeTileSessions sessions_;
    std::shared_ptr<FixedViewDelegate> view_ =
        std::make_shared<FixedViewDelegate>(5, QuovaTileRect(0, 3, 0, 0));
    std::shared_ptr<RecordingRenderer> renderer_ = std::make_shared<RecordingRenderer>();
};

TEST_F(TileCacheManagerTest, LimitsByPrefixCount) {
    struct Case {
        size_t prefixes;
        int32_t start;
        int32_t ceiling;
    } cases[] = {{0, 6, 0}, {1, 1, 8}, {4, 4, 32}, {5, 5, 40}, {6, 6, 48}, {7, 7, 48}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefixes);
        std::vector<std::string> prefixes;
        for (size_t i = 0; i < c.prefixes; ++i) prefixes.push_back(std::string(1, char('a' + i)));
        auto manager = make(prefixes, "Limits" + std::to_string(c.prefixes));
        EXPECT_EQ(manager->concurrentDLs(), c.start);
        EXPECT_EQ(manager->maxRunningTileConnections(), c.ceiling);
        EXPECT_EQ(manager->tileDownloadPrefixCount(), c.prefixes);
    }
}

TEST_F(TileCacheManagerTest, ThrottleStepsBetweenTheFloorAndTheCeiling) {
    auto four = make({"a", "b", "d", "e"});
    four->throttle();
    EXPECT_EQ(four->concurrentDLs(), 4) << "a start below the floor is never lowered";
    four->unthrottle();
    four->unthrottle();
    EXPECT_EQ(four->concurrentDLs(), 4);
    four->unthrottle();
    EXPECT_EQ(four->concurrentDLs(), 5);
    auto lines = systemLines();
    EXPECT_EQ(countSystemLines("not yet unthrottling; stepper value is 2"), 1u);
    EXPECT_EQ(countSystemLines("not yet unthrottling; stepper value is 1"), 1u);
    EXPECT_EQ(countSystemLines("unthrottling downloads; concurrent DLs limited to 5"), 1u);
    for (int i = 0; i < 200; ++i) four->unthrottle();
    EXPECT_EQ(four->concurrentDLs(), 32);

    // The stepper is shared: two managers' fast downloads count together.
    auto none = make({}, "Plain");
    EXPECT_EQ(none->concurrentDLs(), 6);
    for (int i = 0; i < 9; ++i) none->unthrottle();
    EXPECT_EQ(none->concurrentDLs(), 6) << "no prefixes: the ceiling is 0";
    none->reset();
    EXPECT_EQ(none->concurrentDLs(), 12);
    EXPECT_EQ(countSystemLines("throttling reset to default; concurrent DLs now reset to default 12"), 1u);
    for (int i = 0; i < 10; ++i) none->throttle();
    EXPECT_EQ(none->concurrentDLs(), 6);
}

TEST_F(TileCacheManagerTest, OneRecordPerTilePrefixedURLAndTheStatusText) {
    auto manager = make({"a", "b", "d", "e"});
    ask(*manager, 1);
    ask(*manager, 1);
    ASSERT_EQ(sessions_.allTasks().size(), 1u);
    EXPECT_EQ(countSystemLines("tile 5-1-0 is already being downloaded; skipping ... "), 1u);
    const std::string url = sessions_.allTasks()[0]->url;
    EXPECT_TRUE(
        url == "https://a.tiles.example/osm/5/1/0.png" || url == "https://b.tiles.example/osm/5/1/0.png" ||
        url == "https://d.tiles.example/osm/5/1/0.png" || url == "https://e.tiles.example/osm/5/1/0.png")
        << url;
    EXPECT_EQ(manager->tileStateForTile(*tile(5, 1, 0)), 3u);

    for (uint64_t x = 2; x <= 6; ++x) ask(*manager, x);
    EXPECT_EQ(manager->connectionCountForState(ConnectionInfo::kRunning), 4u);
    EXPECT_EQ(manager->connectionCountForState(ConnectionInfo::kWaiting), 2u);
    EXPECT_EQ(manager->tileStateForTile(*tile(5, 6, 0)), 2u);
    ask(*manager, 6);
    EXPECT_EQ(countSystemLines("tile 5-6-0 is already in download queue; skipping ... "), 1u);
    EXPECT_EQ(manager->statusString(), "Waiting for 4 map tiles to download, 2 more in queue");
    EXPECT_EQ(countSystemLines("connection not started yet - no slot. 2 connections in DL queue."), 1u);
}

TEST_F(TileCacheManagerTest, WithoutPrefixesTheDefaultSessionGetsThePlainURL) {
    auto manager = make({});
    ask(*manager, 3);
    ASSERT_EQ(sessions_.session("default")->tasks().size(), 1u);
    EXPECT_EQ(sessions_.session("default")->tasks()[0]->url, "https://tiles.example/osm/5/3/0.png");
    EXPECT_EQ(TileCacheManager::addPrefix("b", "http://x://y"), "http://b.x://b.y");
    EXPECT_EQ(TileCacheManager::addPrefix(std::nullopt, "http://x"), "http://x");
}

TEST_F(TileCacheManagerTest, StoragePathLevelsPrefixRemovalAndRecordRemoval) {
    EXPECT_EQ(TileCacheManager::zoomLevelFromStoragePath("12-2200-1343"), 12);
    EXPECT_EQ(TileCacheManager::zoomLevelFromStoragePath(std::nullopt), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(TileCacheManager::zoomLevelFromStoragePath("x-1-2"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(countSystemLines("extracted zoomLevel 12 from 12-2200-1343"), 1u);
    auto manager = make({"a", "b"});
    EXPECT_EQ(manager->removeDownloadPrefixFromURLString("https://b.tiles.example/osm/1/2/3.png"),
              "https://tiles.example/osm/1/2/3.png");
    EXPECT_EQ(countSystemLines("eliminating ://b."), 1u);
    ask(*manager, 4);
    EXPECT_TRUE(manager->removeConnectionFromDownloadQueueForStoragePath("5-4-0"));
    EXPECT_FALSE(manager->removeConnectionFromDownloadQueueForStoragePath("5-4-0"));
    EXPECT_EQ(manager->connectionCount(), 0u);
    EXPECT_EQ(manager->statusString(), std::nullopt);
}

TEST_F(TileCacheManagerTest, OverflowURLsGoToThePreloaderWithoutPrefix) {
    tervolo::testsupport::UDPListener listener;
    platform::Bundle::main().setInfoDictionaryForTesting(platform::PropertyValue::Dictionary{
        {"QuovaTilePreloadHost", "127.0.0.1"}, {"QuovaTilePreloadPort", std::to_string(listener.port())}});
    auto manager = make({"a", "b", "d", "e"});
    for (uint64_t x = 0; x < 4; ++x) ask(*manager, x);
    EXPECT_FALSE(listener.waitForDatagrams(1, 0.2)) << "no datagram while slots are free";
    for (uint64_t x = 4; x < 7; ++x) ask(*manager, x);
    ASSERT_TRUE(listener.waitForDatagrams(3));
    EXPECT_EQ(listener.datagrams(), (std::vector<std::string>{"https://tiles.example/osm/5/4/0.png",
                                                              "https://tiles.example/osm/5/5/0.png",
                                                              "https://tiles.example/osm/5/6/0.png"}));
}

struct ReplyCase {
    const char* name;
    std::function<TileDownloadReply(const std::string& url)> reply;
    const char* line;  // a system line the reply logs
    bool retried;
    bool stored;
};

TEST_F(TileCacheManagerTest, ReplyTable) {
    const std::string image = png(1);
    const ReplyCase cases[] = {
        {"200 image", [&](const std::string& u) { return httpReply(u, 200, image); },
         "fast download (0.0 s), unthrottling", false, true},
        {"200 no image", [](const std::string& u) { return httpReply(u, 200, "<html>log in</html>"); },
         "Error downloading tile 5-1-0 - no valid image data", true, false},
        {"404", [](const std::string& u) { return httpReply(u, 404, ""); }, "- giving up.", false, false},
        {"410", [](const std::string& u) { return httpReply(u, 410, ""); }, "- giving up.", false, false},
        {"403", [](const std::string& u) { return httpReply(u, 403, ""); }, "- giving up.", false, false},
        {"503", [](const std::string& u) { return httpReply(u, 503, ""); }, "- enqueueing tile again", true,
         false},
        {"429", [](const std::string& u) { return httpReply(u, 429, ""); }, "UPSTREAM timeout for", true,
         false},
        {"error 429", [](const std::string& u) { return errorReply(u, 429); }, "UPSTREAM timeout for", true,
         false},
        {"error 400", [](const std::string& u) { return errorReply(u, 400); },
         "no such tile (illegal parameters)", false, false},
        {"time-out", [](const std::string& u) { return errorReply(u, -1001); },
         "request timed out downloading", true, false},
        {"refused", [](const std::string& u) { return errorReply(u, -1004); }, "General error downloading",
         true, false},
        {"reset", [](const std::string& u) { return errorReply(u, -1005); }, "General error downloading",
         true, false},
        {"over the size cap", [](const std::string& u) { return errorReply(u, -1103); },
         "General error downloading", true, false},
        {"cancelled", [](const std::string& u) { return errorReply(u, -999); }, "General error downloading",
         false, false},
        {"not http", [](const std::string&) { return TileDownloadReply{}; }, "dunno what to do!", true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TileCacheManager::resetForTesting();
        systemLog_->clear();
        auto manager = make({"a"}, std::string("Reply") + c.name);
        ask(*manager, 1);
        auto first = tasksFor("/5/1/0.png").back();
        const size_t before = tasksFor("/5/1/0.png").size();
        tervolo::testsupport::FakeTileDownloadSession::finish(first, c.reply(first->url));
        EXPECT_TRUE(hasSystemLineContaining(c.line));
        EXPECT_EQ(manager->connectionCount(), 0u);
        time_->advance(1.0);  // the first retry waits a second
        EXPECT_EQ(tasksFor("/5/1/0.png").size(), before + (c.retried ? 1 : 0));
        EXPECT_EQ(manager->tileStateForTile(*tile(5, 1, 0)), c.stored ? 1u : (c.retried ? 3u : 0u));
        if (c.stored) {
            EXPECT_EQ(renderer_->storedTiles().back(), "5-1-0");
        }
    }
}

// Two requests, then a rest of a minute: the third request of the minute is
// kept for the moment the server looks back.
TEST_F(TileCacheManagerTest, ACaptivePortalIsAskedTwiceThenRestsForAMinute) {
    auto manager = make({"a"});
    ask(*manager, 2);
    for (int attempt = 0; attempt < 5; ++attempt) {
        for (auto& task : sessions_.runningTasks()) {
            tervolo::testsupport::FakeTileDownloadSession::finish(
                task, httpReply(task->url, 200, "<html>portal</html>"));
        }
        time_->advance(5.0);
        platform::RunLoop::runUntilIdle();
    }
    // Given up at 5 s, when the second request failed.
    EXPECT_EQ(tasksFor("/5/2/0.png").size(), 2u);
    EXPECT_EQ(countSystemLines("tile 5-2-0 giving up after 2 attempts"), 1u);
    EXPECT_TRUE(manager->tilesCannotBeLoaded());
    // The map asking again does not start the loop anew within the cool-down...
    ask(*manager, 2);
    time_->advance(30.0);
    ask(*manager, 2);
    platform::RunLoop::runUntilIdle();
    EXPECT_EQ(tasksFor("/5/2/0.png").size(), 2u);
    EXPECT_EQ(countSystemLines("tile 5-2-0 was given up on; skipping ... "), 1u) << "one line a give-up";
    // ...which ends a minute after the tile was given up: in view, it is asked once more.
    time_->advance(10.0);
    platform::RunLoop::runUntilIdle();
    EXPECT_EQ(tasksFor("/5/2/0.png").size(), 3u);
    EXPECT_EQ(countSystemLines("tile 5-2-0 asked for again after its cool-down"), 1u);
    // Coming to the foreground starts every tile afresh; the tile is still
    // missing, so the source still says so.
    platform::NotificationCenter::defaultCenter().post(TileCacheManager::kForegroundNotification, nullptr,
                                                       {});
    EXPECT_TRUE(manager->tilesCannotBeLoaded());
    ask(*manager, 2);
    EXPECT_EQ(tasksFor("/5/2/0.png").size(), 4u);
    // It loads: nothing is missing any more.
    auto last = tasksFor("/5/2/0.png").back();
    tervolo::testsupport::FakeTileDownloadSession::finish(last, httpReply(last->url, 200, png(2)));
    EXPECT_FALSE(manager->tilesCannotBeLoaded());
}

// However often the map asks (every redraw posts a download for a missing
// tile), no kind of failure brings a tile more than two requests in its first
// minute (the bound allows three; the third waits for the server to look
// back): a minute of redraws every 0.1 s against a server that always fails
// the same way.
TEST_F(TileCacheManagerTest, NoFailureAsksForATileMoreThanThreeTimesAMinute) {
    struct Case {
        const char* name;
        std::function<TileDownloadReply(const std::string& url)> reply;
        size_t requests;
    };
    const Case cases[] = {
        {"time-out", [](const std::string& u) { return errorReply(u, -1001); }, 2},
        {"reset", [](const std::string& u) { return errorReply(u, -1005); }, 2},
        {"body over the size cap", [](const std::string& u) { return errorReply(u, -1103); }, 2},
        {"refused", [](const std::string& u) { return errorReply(u, -1004); }, 2},
        {"host not found", [](const std::string& u) { return errorReply(u, -1003); }, 2},
        {"429", [](const std::string& u) { return httpReply(u, 429, ""); }, 2},
        {"503", [](const std::string& u) { return httpReply(u, 503, ""); }, 2},
        {"captive portal", [](const std::string& u) { return httpReply(u, 200, "<html>sign in</html>"); }, 2},
        {"not http", [](const std::string&) { return TileDownloadReply{}; }, 2},
        {"404", [](const std::string& u) { return httpReply(u, 404, ""); }, 1},
        {"error 400", [](const std::string& u) { return errorReply(u, 400); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TileCacheManager::resetForTesting();
        systemLog_->clear();
        auto manager = make({"a"}, std::string("Failing ") + c.name);
        const size_t before = tasksFor("/5/1/0.png").size();
        for (int redraw = 0; redraw < 600; ++redraw) {
            ask(*manager, 1);
            for (auto& task : sessions_.runningTasks()) {
                if (task->url.ends_with("/5/1/0.png"))
                    tervolo::testsupport::FakeTileDownloadSession::finish(task, c.reply(task->url));
            }
            time_->advance(0.1);
        }
        EXPECT_EQ(tasksFor("/5/1/0.png").size() - before, c.requests);
        EXPECT_EQ(countSystemLines("tile 5-1-0 giving up after 2 attempts"), c.requests == 2 ? 1u : 0u);
        EXPECT_EQ(manager->connectionCount(), 0u);
    }
}

// Panning offline over ten thousand tiles, every one of which fails: the
// manager remembers the failures of the tiles in view, of those asked within
// the last minute (the attempt bound needs them) and of a bounded number of
// others (the most recently asked), through a reset too, and the tiles in
// view keep their cool-down. A tile let go is a new tile when drawn again.
TEST_F(TileCacheManagerTest, PanningOfflineOverTenThousandFailingTilesKeepsABoundedNumberOfEntries) {
    constexpr int64_t kWidth = 8;
    constexpr int64_t kHeight = 4;
    constexpr int64_t kZoom = 14;
    constexpr size_t kInView = size_t(kWidth * kHeight);
    // A view a second: the tiles asked within a minute are those of 61 views.
    constexpr size_t kAskedWithinAMinute = kInView * 61;
    constexpr size_t kBound = kInView + TileCacheManager::kFailedTilesKeptOutOfView +
                              TileCacheManager::kFailedTileSweepInterval + kAskedWithinAMinute;
    auto view =
        std::make_shared<testing::MovableViewDelegate>(kZoom, QuovaTileRect(0, kWidth - 1, 0, kHeight - 1));
    auto manager = TileCacheManager::initWithMap("Offline", kPattern, {}, "OfflineTiles", view);
    ASSERT_TRUE(manager);
    // Every request is refused. Tasks before `answered` are all answered.
    auto session = sessions_.session("default");
    size_t answered = 0;
    auto failAllRunning = [&] {
        for (bool progress = true; progress;) {
            progress = false;
            const auto tasks = session->tasksFrom(answered);
            for (const auto& task : tasks) {
                bool running = false;
                {
                    std::lock_guard lock(task->mutex);
                    running = task->resumed && !task->finished;
                }
                if (running) {
                    tervolo::testsupport::FakeTileDownloadSession::finish(task, errorReply(task->url, -1004));
                    progress = true;
                }
            }
            for (const auto& task : tasks) {
                std::lock_guard lock(task->mutex);
                if (!task->finished) break;
                ++answered;
            }
        }
    };
    auto drawView = [&](int64_t minX) {
        for (int64_t x = minX; x < minX + kWidth; ++x) {
            for (int64_t y = 0; y < kHeight; ++y)
                manager->downloadTileAsync(tile(kZoom, uint64_t(x), uint64_t(y)), renderer_, {0, 0, 256, 256},
                                           1.0);
        }
    };

    size_t peak = 0;
    int64_t minX = 0;
    for (size_t panned = 0; panned < 10000; panned += kInView, minX += kWidth) {
        view->moveTo(kZoom, QuovaTileRect(minX, minX + kWidth - 1, 0, kHeight - 1));
        drawView(minX);  // each tile fails, is asked again after a second, fails and rests
        failAllRunning();
        peak = std::max(peak, manager->failedTileEntryCount());
        time_->advance(1.0);
        failAllRunning();
        peak = std::max(peak, manager->failedTileEntryCount());
    }
    const int64_t lastMinX = minX - kWidth;
    EXPECT_LE(peak, kBound);
    EXPECT_GE(manager->failedTileEntryCount(), kInView + TileCacheManager::kFailedTilesKeptOutOfView);
    EXPECT_TRUE(hasSystemLineContaining("forgot the failures of "));

    // The tiles in view rest: the map drawing them asks nothing.
    const size_t tasks = sessions_.allTasks().size();
    drawView(lastMinX);
    EXPECT_EQ(sessions_.allTasks().size(), tasks);
    EXPECT_TRUE(manager->tilesCannotBeLoaded());
    // The tiles panned over last are remembered too; the first ones were let go.
    manager->downloadTileAsync(tile(kZoom, uint64_t(lastMinX - 1), 0), renderer_, {0, 0, 256, 256}, 1.0);
    EXPECT_EQ(sessions_.allTasks().size(), tasks);
    manager->downloadTileAsync(tile(kZoom, 0, 0), renderer_, {0, 0, 256, 256}, 1.0);
    EXPECT_EQ(sessions_.allTasks().size(), tasks + 1);

    // A minute on, a reset keeps what it keeps of failing tiles within the bound as well.
    time_->advance(TileCacheManager::kAttemptWindowSeconds + 1.0);
    manager->reset();
    EXPECT_LE(manager->failedTileEntryCount(), kInView + TileCacheManager::kFailedTilesKeptOutOfView);
    EXPECT_TRUE(manager->tilesCannotBeLoaded());
}

// A tile given up in view, panned away from and back to within the minute: meanwhile hundreds of
// other tiles failed, enough for the sweep that lets failures out of view go, yet drawing the tile
// again asks nothing before its minute is out. Let go, it would be a new tile and be asked twice more.
TEST_F(TileCacheManagerTest, ATilePannedBackToWithinTheMinuteIsNotAskedBeyondTheBound) {
    constexpr int64_t kZoom = 14;
    constexpr int64_t kSide = 4;
    auto view =
        std::make_shared<testing::MovableViewDelegate>(kZoom, QuovaTileRect(0, kSide - 1, 0, kSide - 1));
    auto manager = TileCacheManager::initWithMap("Panned", kPattern, {}, "PannedTiles", view);
    ASSERT_TRUE(manager);
    const double start = time_->clock().monotonicSeconds();
    std::vector<double> asked;  // monotonic seconds of the tile's requests
    size_t seen = 0;
    // Every request is refused, the tile's noted with its time.
    auto failRunning = [&] {
        // Each answer starts a waiting download: until none runs.
        for (auto running = sessions_.runningTasks(); !running.empty(); running = sessions_.runningTasks()) {
            for (const auto& task : running)
                tervolo::testsupport::FakeTileDownloadSession::finish(task, errorReply(task->url, -1004));
        }
        const auto tile = tasksFor("/14/0/0.png");
        for (; seen < tile.size(); ++seen) asked.push_back(time_->clock().monotonicSeconds() - start);
    };
    auto drawView = [&](int64_t minX, int64_t minY) {
        view->moveTo(kZoom, QuovaTileRect(minX, minX + kSide - 1, minY, minY + kSide - 1));
        for (int64_t x = minX; x < minX + kSide; ++x) {
            for (int64_t y = minY; y < minY + kSide; ++y) ask(*manager, uint64_t(x), uint64_t(y), kZoom);
        }
        failRunning();
    };
    auto second = [&] {
        time_->advance(1.0);
        platform::RunLoop::runUntilIdle();
        failRunning();
    };

    drawView(0, 0);  // fails, is asked again after a second, fails and rests
    second();
    ASSERT_EQ(asked.size(), 2u);
    // Panning on over 25 views of failing tiles, one a second, far from the first.
    for (int64_t step = 0; step < 25; ++step) {
        drawView(1000 + step * kSide, 100);
        second();
    }
    // 400 failed tiles out of view, more than the sweep keeps of older ones.
    static_assert(25 * kSide * kSide >
                  TileCacheManager::kFailedTilesKeptOutOfView + TileCacheManager::kFailedTileSweepInterval);
    // Back to the first view, redrawn every second until its minute is out.
    while (time_->clock().monotonicSeconds() - start < 59.5) {
        drawView(0, 0);
        second();
    }
    EXPECT_LE(asked.size(), size_t(TileCacheManager::kMaximumAttempts)) << ::testing::PrintToString(asked);
    EXPECT_EQ(asked.size(), 2u) << "it rests until the minute is out";
}

// A download posted before its tile landed (the renderer posts one per
// missing tile it draws) may run after the tile was stored: it asks nothing.
TEST_F(TileCacheManagerTest, ATileFreshOnDiskIsNeverDownloadedAgain) {
    auto manager = make({"a"});
    ask(*manager, 1);
    auto task = tasksFor("/5/1/0.png").back();
    tervolo::testsupport::FakeTileDownloadSession::finish(task, httpReply(task->url, 200, png(1)));
    ASSERT_EQ(manager->tileStateForTile(*tile(5, 1, 0)), 1u);
    ask(*manager, 1);  // the late posted download
    EXPECT_EQ(tasksFor("/5/1/0.png").size(), 1u);
    EXPECT_EQ(countSystemLines("tile 5-1-0 is already cached; skipping ... "), 1u);
    // An outdated file is downloaded again.
    age(manager->tempDir() + "/5-1-0.image", TileDiskCache::kExpirySeconds + 1);
    ASSERT_EQ(manager->tileStateForTile(*tile(5, 1, 0)), 4u);
    ask(*manager, 1);
    EXPECT_EQ(tasksFor("/5/1/0.png").size(), 2u);
}

// Bytes the disk refused stand for their tile as a fresh file does: a download the map posted before
// they came asks nothing, and an outdated file of the tile left from before does not hide them.
TEST_F(TileCacheManagerTest, ATileTheDiskRefusedIsNotDownloadedAgainWhileItIsKept) {
    auto manager = make({"a"});
    const std::string bytes = png(1);
    {
        tervolo::testsupport::UnwritableFolder unwritable(manager->tempDir());
        ask(*manager, 1);
        auto task = tasksFor("/5/1/0.png").back();
        tervolo::testsupport::FakeTileDownloadSession::finish(task, httpReply(task->url, 200, bytes));
        ASSERT_EQ(manager->unstoredTileCount(), 1u);
        ask(*manager, 1);  // the late posted download
        EXPECT_EQ(tasksFor("/5/1/0.png").size(), 1u);
    }
    // The disk has room again, and holds an outdated file of the tile from before.
    const std::string old = manager->tempDir() + "/5-1-0.image";
    std::ofstream(old) << "old bytes";
    age(old, TileDiskCache::kExpirySeconds + 1);
    EXPECT_EQ(manager->tileStateForTile(*tile(5, 1, 0)), 1u);
    EXPECT_EQ(manager->tileDataForStoragePath("5-1-0", false),
              std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ask(*manager, 1);
    EXPECT_EQ(tasksFor("/5/1/0.png").size(), 1u);
}

TEST_F(TileCacheManagerTest, RetryAfterStretchesTheBackOff) {
    auto manager = make({"a"});
    ask(*manager, 3);
    auto task = tasksFor("/5/3/0.png").back();
    tervolo::testsupport::FakeTileDownloadSession::finish(
        task, httpReply(task->url, 429, "", {{"Retry-After", "5"}}));
    time_->advance(4.9);
    EXPECT_EQ(tasksFor("/5/3/0.png").size(), 1u);
    ask(*manager, 3);  // the renderer's own ask waits as well
    EXPECT_EQ(tasksFor("/5/3/0.png").size(), 1u);
    time_->advance(0.2);
    EXPECT_EQ(tasksFor("/5/3/0.png").size(), 2u);
}

TEST_F(TileCacheManagerTest, AReplyIsFiledUnderTheTileThatAskedForIt) {
    auto manager = make({"a"});
    ask(*manager, 1);
    ask(*manager, 2);
    auto one = tasksFor("/5/1/0.png").back();
    auto two = tasksFor("/5/2/0.png").back();
    // The server redirected tile 1 to tile 2's URL.
    tervolo::testsupport::FakeTileDownloadSession::finish(one, httpReply(two->url, 200, png(2)));
    EXPECT_EQ(manager->tileStateForTile(*tile(5, 1, 0)), 1u);
    EXPECT_EQ(manager->tileStateForTile(*tile(5, 2, 0)), 3u) << "tile 2's record and file are untouched";
    EXPECT_TRUE(manager->runningConnectionInfoForStoragePath("5-2-0"));
}

TEST_F(TileCacheManagerTest, ResetCancelsEverythingAndLateRepliesQueueNothing) {
    auto manager = make({"a"});
    for (uint64_t x = 0; x < 3; ++x) ask(*manager, x);
    manager->enqueueTile(tile(5, 0, 0), renderer_, 1.0);
    auto before = sessions_.allTasks();
    ASSERT_EQ(before.size(), 3u);
    platform::NotificationCenter::defaultCenter().post(TileCacheManager::kForegroundNotification, nullptr,
                                                       {});
    EXPECT_EQ(manager->connectionCount(), 0u);
    EXPECT_TRUE(manager->dirtyTiles().empty());
    EXPECT_EQ(manager->concurrentDLs(), 12);
    EXPECT_TRUE(hasSystemLineContaining("TilecacheManager: received notification " +
                                        std::string(TileCacheManager::kForegroundNotification)));
    for (auto& task : before) EXPECT_TRUE(task->cancelled);

    // A cancelled download answers with -999; a good reply that raced the reset is still stored.
    tervolo::testsupport::FakeTileDownloadSession::finishCancelled(before[0]);
    tervolo::testsupport::FakeTileDownloadSession::finish(before[1], httpReply(before[1]->url, 200, png(1)));
    tervolo::testsupport::FakeTileDownloadSession::finishCancelled(before[2]);
    time_->advance(5.0);
    EXPECT_EQ(sessions_.allTasks().size(), 3u);
    EXPECT_EQ(
        countSystemLines("General error downloading https://a.tiles.example/osm/5/0/0.png (NSURLErrorDomain "
                         "-999: cancelled)"),
        1u)
        << ::testing::PrintToString(systemLines());
    EXPECT_TRUE(hasSystemLineContaining("Data integrity issue"));
    EXPECT_EQ(manager->tileStateForTile(*tile(5, 1, 0)), 1u);
}

// Tiles in view go first, nearest the middle of the view first (the map asks for the middle first: by
// request time alone it would start last), the newest first among tiles as near; then the tiles out of
// view, the newest first.
TEST_F(TileCacheManagerTest, WaitingDownloadsStartVisibleFirstNearestTheMiddleThenNewestFirst) {
    // In view: x 0..3 at level 5, its middle between 1 and 2. Tiles queue behind one running.
    auto manager = make({"a"});
    ASSERT_EQ(manager->concurrentDLs(), 1);
    ask(*manager, 9);  // runs
    ask(*manager, 7);
    // In view, asked as the map asks: the middle first.
    for (const uint64_t x : {2, 1, 3, 0}) {
        time_->advance(0.1);
        ask(*manager, x);
    }
    time_->advance(0.1);
    ask(*manager, 8);  // newest, out of view
    EXPECT_EQ(startOrder(), (std::vector<std::string>{"5/1/0.png", "5/2/0.png", "5/0/0.png", "5/3/0.png",
                                                      "5/8/0.png", "5/7/0.png"}));
}

// Retries and first requests wait in one queue: the tiles in view not asked yet go first (nearest the
// middle first), then the retries of tiles in view, then the tiles out of view in the same order.
// A tile in view never waits behind another tile's retry, however much newer the retry is.
TEST_F(TileCacheManagerTest, FirstRequestsOfTilesInViewStartBeforeRetries) {
    // In view: x 0..3 at level 5. One slot.
    auto manager = make({"a"});
    ASSERT_EQ(manager->concurrentDLs(), 1);
    auto timeOut = [&](uint64_t x) {
        auto task = tasksFor("/5/" + std::to_string(x) + "/0.png").back();
        tervolo::testsupport::FakeTileDownloadSession::finish(task, errorReply(task->url, -1001));
    };
    ask(*manager, 3);  // runs, and times out
    ask(*manager, 8);  // out of view: waits, then runs, and times out
    timeOut(3);
    timeOut(8);
    ask(*manager, 0);  // runs while the others queue
    ask(*manager, 1);  // in view, not asked yet
    time_->advance(0.1);
    ask(*manager, 2);     // in view, not asked yet, newer
    ask(*manager, 9);     // out of view, not asked yet
    time_->advance(1.0);  // the retries of 3 and 8 are asked: newer than every other
    ASSERT_EQ(tasksFor("/5/3/0.png").size(), 2u);
    ASSERT_EQ(tasksFor("/5/8/0.png").size(), 2u);
    EXPECT_EQ(startOrder(),
              (std::vector<std::string>{"5/2/0.png", "5/1/0.png", "5/3/0.png", "5/9/0.png", "5/8/0.png"}));
}

TEST_F(TileCacheManagerTest, AReplacedManagerLivesOnUntilItsRunningDownloadsAnswer) {
    auto first = make({"a"}, "Same");
    ask(*first, 1);  // running
    ask(*first, 2);  // waiting
    std::weak_ptr<TileCacheManager> weakFirst = first;
    auto tasks = sessions_.allTasks();
    first.reset();
    auto second = make({"a"}, "Same");
    EXPECT_EQ(TileCacheManager::sharedInstanceForMap("Same"), second);
    EXPECT_TRUE(tasks[1]->cancelled) << "its waiting download would never start";
    tervolo::testsupport::FakeTileDownloadSession::finishCancelled(tasks[1]);
    ASSERT_FALSE(weakFirst.expired());
    tervolo::testsupport::FakeTileDownloadSession::finish(tasks[0], httpReply(tasks[0]->url, 200, png(1)));
    // The last owner may be a download thread: the weak pointer expires before
    // the destructor has written its line there, so wait for both.
    const std::string dealloc = "TilecacheManager: dealloc for downloads from " + kPattern;
    platform::RunLoop::runUntil([&] { return weakFirst.expired() && hasSystemLineContaining(dealloc); }, 30);
    EXPECT_TRUE(weakFirst.expired());
    EXPECT_TRUE(hasSystemLineContaining(dealloc));
    EXPECT_EQ(second->tileStateForTile(*tile(5, 1, 0)), 1u) << "both share the cache folder";
}

// A tile given up (refused for good, or resting after its failed attempts) is no longer on its way,
// and its renderer is asked once to draw its frame again, where the map showed another level's
// picture while it waited. Every redraw asks for the tile again: that changes nothing, nor does a
// late reply of the same refusal. The attempt after a cool-down that fails too gives it up anew;
// a reset starts every tile afresh.
TEST_F(TileCacheManagerTest, AGivenUpTileIsNoLongerComingAndItsFrameIsDrawnAgainOnce) {
    struct Case {
        const char* name;
        std::function<TileDownloadReply(const std::string& url)> reply;
        int failures;  // replies until it is given up
        bool final;
    } cases[] = {
        {"404", [](const std::string& u) { return httpReply(u, 404, ""); }, 1, true},
        {"error 400", [](const std::string& u) { return errorReply(u, 400); }, 1, true},
        {"503", [](const std::string& u) { return httpReply(u, 503, ""); }, 2, false},
        {"reset", [](const std::string& u) { return errorReply(u, -1005); }, 2, false},
    };
    // The tile's frame, not the area the download was asked with (a cell, when canDraw asked).
    const MapRect frame{{256, 0}, {256, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TileCacheManager::resetForTesting();
        auto manager = make({"a"}, std::string("GivenUp ") + c.name);
        auto renderer = std::make_shared<RecordingRenderer>();
        const auto missing = tile(5, 1, 0, frame);
        auto askAgain = [&] { manager->downloadTileAsync(missing, renderer, {{0, 0}, {512, 512}}, 1.0); };
        auto redrawsOfItsFrame = [&] {
            platform::RunLoop::runUntilIdle();
            const auto redraws = renderer->redraws();
            return std::count_if(redraws.begin(), redraws.end(), [&](const RecordingRenderer::Redraw& r) {
                return r.rect == frame && r.zoomScale == 1.0;
            });
        };
        auto fail = [&] {
            auto task = tasksFor("/5/1/0.png").back();
            tervolo::testsupport::FakeTileDownloadSession::finish(task, c.reply(task->url));
        };
        EXPECT_TRUE(manager->tileMayStillCome(*missing)) << "missing";
        askAgain();
        for (int failure = 1; failure <= c.failures; ++failure) {
            EXPECT_TRUE(manager->tileMayStillCome(*missing)) << "on its way";
            fail();
            if (failure < c.failures) {
                EXPECT_TRUE(manager->tileMayStillCome(*missing)) << "waiting for its next attempt";
                EXPECT_EQ(redrawsOfItsFrame(), 0);
                time_->advance(1.0);
            }
        }
        EXPECT_FALSE(manager->tileMayStillCome(*missing));
        EXPECT_EQ(redrawsOfItsFrame(), 1);
        for (int redraw = 0; redraw < 30; ++redraw) {
            askAgain();
            time_->advance(1.0);
        }
        EXPECT_FALSE(manager->tileMayStillCome(*missing));
        EXPECT_EQ(redrawsOfItsFrame(), 1) << "asked again while given up";
        if (c.final) {
            manager->handleDownloadResponse(c.reply(kPattern), 0, missing, renderer, frame, 1.0);
            EXPECT_EQ(redrawsOfItsFrame(), 1) << "a late refusal";
        } else {
            // The cool-down ends: the tile in view is asked once more, and fails once more.
            time_->advance(TileCacheManager::kFirstCoolDownSeconds);
            platform::RunLoop::runUntilIdle();
            EXPECT_TRUE(manager->tileMayStillCome(*missing)) << "asked again after its cool-down";
            fail();
            EXPECT_FALSE(manager->tileMayStillCome(*missing));
            EXPECT_EQ(redrawsOfItsFrame(), 2);
        }
        platform::NotificationCenter::defaultCenter().post(TileCacheManager::kForegroundNotification, nullptr,
                                                           {});
        EXPECT_TRUE(manager->tileMayStillCome(*missing)) << "after a reset";
        EXPECT_TRUE(manager->tileMayStillCome(*tile(5, 2, 0))) << "another tile";
    }
}

// The server gone, a whole view of tiles is given up at once, and the map asks for every one of them on
// each of its redraws, ten a second: each tile logs at most one line for the asks skipped while it is
// given up, the rest are summed up once in a while. So again once the cool-down is over and the tiles,
// asked once more, are given up anew.
TEST_F(TileCacheManagerTest, ABurstOfGivenUpTilesAskedOnEveryRedrawLogsALineATile) {
    constexpr int64_t kColumns = 16;
    constexpr int64_t kRows = 12;
    constexpr size_t kTiles = size_t(kColumns * kRows);
    auto view = std::make_shared<FixedViewDelegate>(5, QuovaTileRect(0, kColumns - 1, 0, kRows - 1));
    auto manager = TileCacheManager::initWithMap("Gone", kPattern, {}, "GoneTiles", view);
    ASSERT_TRUE(manager);
    auto askAll = [&] {
        for (int64_t y = 0; y < kRows; ++y) {
            for (int64_t x = 0; x < kColumns; ++x) ask(*manager, uint64_t(x), uint64_t(y));
        }
    };
    auto refuseRunning = [&] {
        // Each answer starts a waiting download: until none runs.
        for (auto running = sessions_.runningTasks(); !running.empty(); running = sessions_.runningTasks()) {
            for (const auto& task : running)
                tervolo::testsupport::FakeTileDownloadSession::finish(task, errorReply(task->url, -1004));
        }
    };
    // Ten seconds of redraws: the lines they log, and the asks the summaries count.
    auto redrawForTenSeconds = [&] {
        const size_t before = systemLines().size();
        for (int redraw = 0; redraw < 100; ++redraw) {
            askAll();
            time_->advance(0.1);
        }
        const auto lines = systemLines();
        return std::vector<std::string>(lines.begin() + std::ptrdiff_t(before), lines.end());
    };
    auto skipsSummed = [&] {
        size_t sum = 0;
        for (const auto& line : systemLines()) {
            if (line.starts_with("skipped ")) sum += std::stoul(line.substr(8));
        }
        return sum;
    };
    auto checkBounded = [&](const std::vector<std::string>& lines) {
        EXPECT_LE(lines.size(), kTiles + 2) << lines.size() << " lines, the first: " << lines.front();
        std::map<std::string, int> perTile;
        for (const auto& line : lines) {
            if (line.starts_with("tile ")) ++perTile[line.substr(5, line.find(' ', 5) - 5)];
        }
        for (const auto& [path, count] : perTile) EXPECT_LE(count, 1) << path;
    };

    askAll();
    refuseRunning();
    time_->advance(1.0);  // each is asked a second time, and refused again: given up
    refuseRunning();
    ASSERT_EQ(sessions_.allTasks().size(), 2 * kTiles);
    ASSERT_TRUE(manager->tilesCannotBeLoaded());
    time_->advance(1.0);  // what the replies scheduled has run

    checkBounded(redrawForTenSeconds());
    time_->advance(10.0);  // the last summary
    EXPECT_EQ(skipsSummed(), 100 * kTiles - kTiles) << "every ask skipped without a line is counted";

    // The cool-down ends: every tile in view is asked once more, refused, and given up anew.
    time_->advance(TileCacheManager::kFirstCoolDownSeconds);
    refuseRunning();
    ASSERT_EQ(sessions_.allTasks().size(), 3 * kTiles);
    time_->advance(1.0);
    checkBounded(redrawForTenSeconds());
    EXPECT_EQ(sessions_.allTasks().size(), 3 * kTiles);
}

TEST_F(TileCacheManagerTest, ArrivalsRedrawTheRendererAndTheWholeOverlayWhenTheQueueRunsDry) {
    auto manager = make({"a"});
    ask(*manager, 1);
    manager->enqueueTile(tile(5, 1, 0), renderer_, 1.0);
    auto task = sessions_.allTasks()[0];
    tervolo::testsupport::FakeTileDownloadSession::finish(task, httpReply(task->url, 200, png(1)));
    platform::RunLoop::runUntilIdle();
    // The queue ran dry: the waiting tile is flushed at once, and the whole overlay a second later.
    EXPECT_EQ(renderer_->redraws().size(), 1u);
    EXPECT_EQ(view_->redrawsOfWholeOverlay.load(), 0);
    time_->advance(1.0);
    EXPECT_EQ(view_->redrawsOfWholeOverlay.load(), 1);
}

}  // namespace
}  // namespace tervolo::tiles
