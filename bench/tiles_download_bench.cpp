// Cold fill of a 1920x1080 viewport (9x6 = 54 tiles of 256 pixels) from the
// loopback tile server at 0, 50 and 300 ms of server latency: the tile cache
// manager against a browser-style loader built here (6 connections per host,
// every tile asked at once, no throttling, no preloading) in the same run.
// The engine's figure carries "x_browser" (its time over the loader's at the
// same latency; goal at 50 ms: at most 1.5), duplicates and peak concurrency.
// The second argument 1 starts from the limit a reset leaves (12) instead of
// the fresh manager's (one per host prefix).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include <benchmark/benchmark.h>

#include "bench/BenchmarkFolder.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/net/URLSession.hpp"
#include "testsupport/tiles/LoopbackTileServer.hpp"
#include "tiles/TileCacheManager.hpp"

namespace {

// 9 columns by 6 rows gives 54 tiles per viewport.
constexpr int kColumns = 9;
constexpr int kRows = 6;
const std::vector<std::string> kPrefixes{"a", "b", "d", "e"};
// Written by BM_BrowserLoader and read by BM_TileCacheManager, so x_browser appears only when the
// browser run for the same latency ran first.
std::map<int64_t, double> browserSeconds;  // by latency in ms
// Shared by both benchmarks and bumped every iteration, so each viewport asks for a zoom level
// nobody has fetched yet.
std::atomic<int> zoom{4};

// Allocated with new and never deleted, so the server outlives every benchmark and static
// destruction at exit.
tervolo::testsupport::LoopbackTileServer& server() {
    static auto* instance = new tervolo::testsupport::LoopbackTileServer();
    return *instance;
}

void BM_BrowserLoader(benchmark::State& state) {
    // The argument is milliseconds; 50 becomes 0.05 seconds.
    server().setLatency(double(state.range(0)) / 1000.0);
    auto configuration = platform::URLSessionConfiguration::ephemeral();
    configuration.httpMaximumConnectionsPerHost = 6;
    // The hook sends the *.tiles.test hosts to the loopback server.
    configuration.resolveHook = tervolo::testsupport::LoopbackTileServer::resolveHook();
    auto session = platform::URLSession::make(configuration);
    const std::string pattern = server().pattern("browser");
    double total = 0;
    for (auto _ : state) {
        const int z = zoom++;
        std::mutex mutex;
        std::condition_variable done;
        // Each completion handler decrements this under the mutex, and the last one wakes the
        // waiter.
        int remaining = kColumns * kRows;
        const auto begin = std::chrono::steady_clock::now();
        for (int x = 0; x < kColumns; ++x) {
            for (int y = 0; y < kRows; ++y) {
                // Host prefixes rotate by x + y: x=2, y=3 gives 5 % 4 = 1, so "b.tiles.test".
                const std::string host = kPrefixes[size_t(x + y) % kPrefixes.size()] + ".tiles.test";
                const std::string url = "http://" + host + ":" + std::to_string(server().port()) +
                                        "/tiles/browser/" + std::to_string(z) + "/" + std::to_string(x) +
                                        "/" + std::to_string(y) + ".png";
                session
                    ->dataTask(url,
                               [&](auto, auto, auto) {
                                   std::lock_guard lock(mutex);
                                   if (--remaining == 0) done.notify_all();
                               })
                    ->resume();
            }
        }
        std::unique_lock lock(mutex);
        // The predicate also covers the case where every request finished before the wait began.
        done.wait(lock, [&] { return remaining == 0; });
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    browserSeconds[state.range(0)] = total / double(state.iterations());
    state.counters["s_viewport"] = total / double(state.iterations());
}

void BM_TileCacheManager(benchmark::State& state) {
    const tervolo::bench::BenchmarkFolder folder("tiles-download");
    server().setLatency(double(state.range(0)) / 1000.0);
    // Every session the manager makes gets the loopback resolve hook.
    tervolo::tiles::TileCacheManager::setSessionFactory(
        [](const std::string&, platform::URLSessionConfiguration configuration) {
            configuration.resolveHook = tervolo::testsupport::LoopbackTileServer::resolveHook();
            return tervolo::tiles::makeURLTileSession(configuration);
        });
    double total = 0;
    server().resetPeaks();
    // Baseline for the duplicates counter. With 3 iterations, 162 tiles are asked; 170 server
    // requests would give 8 duplicates.
    size_t requestsBefore = server().requestCount();
    int64_t asked = 0;
    for (auto _ : state) {
        // A fresh manager each iteration, so no tile state carries over between viewports.
        tervolo::tiles::TileCacheManager::resetForTesting();
        auto manager = tervolo::tiles::TileCacheManager::initWithMap("Bench", server().pattern("engine"),
                                                                     kPrefixes, "BenchTiles", {});
        // range(1) = 1: the limit as a foreground notification leaves it (12).
        if (state.range(1)) manager->reset();
        const uint64_t z = uint64_t(zoom++);
        std::vector<std::shared_ptr<tervolo::tiles::QuovaImageTile>> tiles;
        for (uint64_t x = 0; x < kColumns; ++x) {
            for (uint64_t y = 0; y < kRows; ++y) {
                tiles.push_back(std::make_shared<tervolo::tiles::QuovaImageTile>(
                    tervolo::tiles::MapRect{}, x, y, z,
                    tervolo::tiles::QXTileQuadrant::QXTileQuadrantWholeTile, 0, 0));
            }
        }
        const auto begin = std::chrono::steady_clock::now();
        // All 54 requests are issued at once, right after the clock starts, as the browser loader
        // does.
        for (auto& tile : tiles) manager->downloadTileAsync(tile, nullptr, {}, 0.0);
        asked += int64_t(tiles.size());
        // Spins the run loop until every tile reports state 1, with 120 as the limit passed to
        // runUntil.
        platform::RunLoop::runUntil(
            [&] {
                for (auto& tile : tiles) {
                    if (manager->tileStateForTile(*tile) != 1) return false;
                }
                return true;
            },
            120);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    const double perViewport = total / double(state.iterations());
    state.counters["s_viewport"] = perViewport;
    state.counters["duplicates"] = double(int64_t(server().requestCount() - requestsBefore) - asked);
    state.counters["peak_in_flight"] = server().peakInFlight();
    if (browserSeconds.count(state.range(0)))
        state.counters["x_browser"] = perViewport / browserSeconds[state.range(0)];
    // Clears the manager and the session factory so later code does not get loopback sessions.
    tervolo::tiles::TileCacheManager::resetForTesting();
    tervolo::tiles::TileCacheManager::setSessionFactory(nullptr);
}

}  // namespace

// Registered before BM_TileCacheManager, so browserSeconds is filled for each latency by the time
// the manager's runs read it.
BENCHMARK(BM_BrowserLoader)
    ->Arg(0)
    ->Arg(50)
    ->Arg(300)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Six runs: latency of 0, 50 or 300 ms, times a reset flag of 0 or 1.
BENCHMARK(BM_TileCacheManager)
    ->ArgsProduct({{0, 50, 300}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
