// The cell cache between a frame thread, drawing threads, invalidating threads and overlays coming and
// going. Built into a binary that ThreadSanitizer runs; cells carry no pixels here, so the test stays
// within our own code.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include <QImage>
#include <QPainter>

#include "platform/mapkit/qt/MKBaseMap.hpp"
#include "platform/mapkit/qt/MKMapViewCells.hpp"

namespace {

using namespace platform;

TEST(CellCacheStress, FramesDrawingAndInvalidationsTogether) {
    CellCache cache(1 << 20);
    std::atomic<int> repaints{0};
    const auto listener = cache.addRepaintListener([&](const MKMapRect&) { ++repaints; });
    cache.addLayer(1);
    cache.addLayer(2);
    std::atomic<bool> stop{false};
    struct Job {
        CellKey key;
        uint64_t generation;
    };
    std::mutex jobsMutex;
    std::vector<Job> jobs;

    // The frame (a view's): looks cells up and asks for the missing or stale ones.
    std::thread frame([&] {
        std::mt19937 random(1);
        for (uint64_t frameNumber = 1; frameNumber <= 3000; ++frameNumber) {
            std::vector<Job> asked;
            {
                auto lock = cache.lockForFrame(listener, 1 << 16);
                for (int i = 0; i < 32; ++i) {
                    const CellKey key{static_cast<uintptr_t>(1 + random() % 2), 6,
                                      static_cast<int64_t>(random() % 8), static_cast<int64_t>(random() % 8)};
                    const auto found = cache.lookup(key);
                    uint64_t generation = 0;
                    if ((!found.ready || found.stale) && !found.inFlight &&
                        cache.beginJob(key, &generation)) {
                        asked.push_back({key, generation});
                    }
                }
            }
            std::lock_guard lock(jobsMutex);
            jobs.insert(jobs.end(), asked.begin(), asked.end());
        }
    });
    std::vector<std::thread> drawers;
    for (int t = 0; t < 3; ++t) {
        drawers.emplace_back([&, t] {
            std::mt19937 random(10 + t);
            while (!stop) {
                Job job{};
                {
                    std::lock_guard lock(jobsMutex);
                    if (jobs.empty()) {
                        std::this_thread::yield();
                        continue;
                    }
                    job = jobs.back();
                    jobs.pop_back();
                }
                cache.finishJob(job.key, job.generation, QImage(), random() % 4 == 0);
            }
        });
    }
    std::thread invalidator([&] {
        std::mt19937 random(3);
        while (!stop) {
            const double side = kMKMapWorldSide / 64;
            cache.invalidate(1 + random() % 2,
                             MKMapRectMake((random() % 8) * side, (random() % 8) * side, side, side),
                             random() % 2 == 0 ? 6 : -1);
        }
    });
    // Views come and go while results arrive: once a listener is removed it is never called again.
    std::thread views([&] {
        for (int i = 0; i < 500 && !stop; ++i) {
            auto alive = std::make_shared<std::atomic<bool>>(true);
            std::atomic<int> lateCalls{0};
            const auto id = cache.addRepaintListener([alive, &lateCalls](const MKMapRect&) {
                if (!*alive) ++lateCalls;
            });
            {
                // A frame of its own, whose cells the view's end lets go.
                auto lock = cache.lockForFrame(id);
                cache.lookup({1, 6, i % 8, 0});
            }
            std::this_thread::yield();
            cache.removeRepaintListener(id);
            *alive = false;
            std::this_thread::yield();
            EXPECT_EQ(lateCalls, 0);
        }
    });
    std::thread layers([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            cache.dropLayer(2);
            cache.addLayer(2);
            if (i % 50 == 0) cache.clear();
        }
    });
    frame.join();
    // On a loaded machine the frames can all be over before a drawing thread has finished a
    // cell; let the drawers catch up (bounded) so the repaint path is exercised too.
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (repaints == 0 && std::chrono::steady_clock::now() < patience) std::this_thread::yield();
    stop = true;
    for (auto& drawer : drawers) drawer.join();
    invalidator.join();
    views.join();
    layers.join();
    cache.removeRepaintListener(listener);
    // Jobs that were asked and never finished stay in flight; everything else is consistent.
    EXPECT_EQ(cache.byteCount(), 0u);
    EXPECT_GT(repaints, 0);
    EXPECT_LE(cache.cellCount(), 2u * 64u);
}

// Drawing threads share one base map and so its prepared paths. Qt paths keep caches they fill
// on first draw; if two threads filled them at once, memory would be torn apart and a stroke could
// run away. Every round loads the map afresh so that each round's first draws race.
TEST(BaseMapStress, DrawingThreadsShareFreshlyPreparedPaths) {
    const auto palette = MKBaseMap::paletteForMapType(MKMapType::Standard);
    for (int round = 0; round < 4; ++round) {
        MKBaseMap map(QStringLiteral(BASEMAP_FILE));
        map.preload(MKBaseMap::Detail::Medium);
        std::atomic<int> ready{0};
        std::vector<std::thread> drawers;
        for (int t = 0; t < 8; ++t) {
            drawers.emplace_back([&] {
                QImage image(128, 128, QImage::Format_RGB32);
                QPainter painter(&image);
                painter.scale(128 / kMKMapWorldSide, 128 / kMKMapWorldSide);
                ++ready;
                while (ready < 8) std::this_thread::yield();
                map.draw(painter, MKMapRectWorld, MKBaseMap::Detail::Medium, palette);
            });
        }
        for (auto& drawer : drawers) drawer.join();
    }
}

// The first drawings of neighbouring close-up cells load their blocks at once: each block is
// prepared by one thread while the others wait only for the blocks they need themselves, and every
// block is loaded once. The cells sit around a corner where four blocks of the 1:10m grid meet
// (Finland's south coast), two drawing threads per cell. Every round reads the map afresh.
TEST(BaseMapStress, FirstDrawingsOfNeighbouringCellsLoadTheirBlocksOnce) {
    const auto palette = MKBaseMap::paletteForMapType(MKMapType::Standard);
    const int zoom = 10;
    const double cell = kMKMapWorldSide / std::exp2(zoom);
    // A corner of the grid's blocks (128 across the world) near 60.2° N 25° E.
    const double block = kMKMapWorldSide / 128;
    const double cornerX = std::round(MKMapPointForCoordinate({60.2, 25.0}).x / block) * block;
    const double cornerY = std::round(MKMapPointForCoordinate({60.2, 25.0}).y / block) * block;
    for (int round = 0; round < 4; ++round) {
        MKBaseMap map(QStringLiteral(BASEMAP_FILE));
        std::atomic<int> ready{0};
        std::vector<std::thread> drawers;
        for (int t = 0; t < 8; ++t) {
            drawers.emplace_back([&, t] {
                const int place = t % 4;
                const MKMapRect rect = MKMapRectMake(cornerX + (place % 2 == 0 ? -cell : 0),
                                                     cornerY + (place / 2 == 0 ? -cell : 0), cell, cell);
                QImage image(64, 64, QImage::Format_RGB32);
                QPainter painter(&image);
                painter.scale(64 / cell, 64 / cell);
                painter.translate(-rect.origin.x, -rect.origin.y);
                ++ready;
                while (ready < 8) std::this_thread::yield();
                EXPECT_TRUE(map.draw(painter, rect, MKBaseMap::Detail::Fine, palette));
            });
        }
        for (auto& drawer : drawers) drawer.join();
        EXPECT_EQ(map.loadedBlocks(MKBaseMap::Detail::Fine), 4u);
    }
}

// A cell invalidated (or the cache cleared) while its job draws stays stale when the job ends, and
// the frames drawn meanwhile found it in flight and asked no new job: the job's end asks for a frame
// over the cell, or the cell stays pending with nothing to draw it again (a map whose first frame
// never completed until something else repainted it).
TEST(CellCacheJobs, AJobOutdatedWhileItDrewAsksForAFrameOverItsCell) {
    for (const bool kept : {false, true}) {
        for (const bool cleared : {false, true}) {
            SCOPED_TRACE(std::string(kept ? "kept" : "drawn") +
                         (cleared ? ", cache cleared" : ", invalidated"));
            CellCache cache(1 << 20);
            std::vector<MKMapRect> asked;
            const auto listener =
                cache.addRepaintListener([&](const MKMapRect& rect) { asked.push_back(rect); });
            cache.addLayer(1);
            const CellKey key{1, 6, 3, 4};
            uint64_t generation = 0;
            {
                auto lock = cache.lockForFrame();
                ASSERT_TRUE(cache.beginJob(key, &generation));
            }
            if (cleared) {
                cache.clear();
            } else {
                cache.invalidate(1, MKMapRectNull, -1);
            }
            asked.clear();
            if (kept) {
                cache.keepJob(key, generation);
            } else {
                cache.finishJob(key, generation, QImage(), false);
            }
            ASSERT_EQ(asked.size(), 1u) << "the outdated job's end asked for no frame";
            EXPECT_TRUE(MKMapRectContainsRect(asked[0], key.mapRect()));
            {
                auto lock = cache.lockForFrame();
                const auto found = cache.lookup(key);
                EXPECT_FALSE(found.inFlight);
                EXPECT_TRUE(found.stale || !found.ready) << "an outdated result was taken";
                uint64_t again = 0;
                EXPECT_TRUE(cache.beginJob(key, &again))
                    << "the frame it asks for cannot draw the cell again";
            }
            cache.removeRepaintListener(listener);
        }
    }
}

}  // namespace
