// The shared cell cache's bound against what the views show: the cells in view are never pushed out by
// other cells in view, so a view whose cells exceed the bound is drawn once and then left alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QThreadPool>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/RunLoop.hpp"
#include "platform/dispatch/SharedInstance.hpp"
#include "platform/mapkit/qt/MKMapView.hpp"
#include "platform/mapkit/qt/MKMapViewCells.hpp"
#include "platform/mapkit/qt/tests/MapViewSteps.hpp"
#include "testsupport/VirtualClockScope.hpp"
#include "testsupport/mapkit/RecordingMapViewDelegate.hpp"
#include "testsupport/ui/TestApplication.hpp"

namespace {

using namespace platform;

// ---- The eviction rule

TEST(CellCacheBound, ACellAViewsLatestFrameUsedIsNeverEvicted) {
    constexpr uintptr_t layer = 3;
    QImage drawn(256, 256, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::red);
    const auto cellBytes = static_cast<size_t>(drawn.sizeInBytes());
    // Room for four cells; each view below shows six.
    CellCache cache(4 * cellBytes);
    cache.addLayer(layer);
    const CellCache::ListenerId first = cache.addRepaintListener([](const MKMapRect&) {});
    const CellCache::ListenerId second = cache.addRepaintListener([](const MKMapRect&) {});
    auto row = [](int64_t y) {
        std::vector<CellKey> keys;
        for (int64_t x = 0; x < 6; ++x) keys.push_back({layer, 5, x, y});
        return keys;
    };
    const std::vector<CellKey> firstShows = row(0);
    const std::vector<CellKey> secondShows = row(1);
    const std::vector<CellKey> elsewhere = row(2);  // cells no view shows (a frame drawn into an image)
    // A frame of `view` (0: of none) over `keys`: each looked up, those missing asked for; their
    // drawings end after the frame, as the drawing threads' do.
    auto frame = [&](CellCache::ListenerId view, const std::vector<CellKey>& keys) {
        std::vector<std::pair<CellKey, uint64_t>> jobs;
        {
            auto lock = cache.lockForFrame(view, 6 * cellBytes);
            for (const CellKey& key : keys) {
                uint64_t generation = 0;
                const CellCache::Lookup found = cache.lookup(key);
                if (!found.ready && !found.inFlight && cache.beginJob(key, &generation))
                    jobs.emplace_back(key, generation);
            }
        }
        for (const auto& [key, generation] : jobs) cache.finishJob(key, generation, drawn, false);
    };
    auto kept = [&](const std::vector<CellKey>& keys) {
        auto lock = cache.lockForFrame();
        int count = 0;
        for (const CellKey& key : keys) count += cache.lookup(key).ready ? 1 : 0;
        return count;
    };

    frame(first, firstShows);
    EXPECT_EQ(kept(firstShows), 6) << "a view's cells pushed each other out";
    frame(second, secondShows);
    frame(0, elsewhere);
    EXPECT_EQ(kept(firstShows), 6) << "another view's cells pushed the first's out";
    EXPECT_EQ(kept(secondShows), 6);
    EXPECT_EQ(kept(elsewhere), 0) << "past the bound, only what the views show is kept";

    // The first view's next frame shows one of its cells: the rest may go.
    frame(first, {firstShows[0]});
    frame(0, elsewhere);
    EXPECT_EQ(kept(firstShows), 1);
    EXPECT_EQ(kept(secondShows), 6);
    // A view gone (its listener removed) keeps nothing.
    cache.removeRepaintListener(second);
    frame(0, elsewhere);
    EXPECT_EQ(kept(secondShows), 0);
    // What the views show fits again: the cache is within its bound, which, given when it was made,
    // the frames' needs do not move.
    EXPECT_EQ(cache.byteLimit(), 4 * cellBytes);
    EXPECT_LE(cache.byteCount(), cache.byteLimit());
    cache.removeRepaintListener(first);
}

// ---- Views whose cells exceed the bound

// An opaque layer over the whole world that counts its cells' drawings.
class CountingLayer : public MKOverlayRenderer {
  public:
    using MKOverlayRenderer::MKOverlayRenderer;
    std::atomic<int> draws{0};
    void drawMapRect(const MKMapRect& mapRect, MKZoomScale, MKGraphicsContext& context) override {
        ++draws;
        const MKMapRect r = rectForMapRect(mapRect);
        context.setFillColor(Color(0.2, 0.6, 0.3, 1));
        context.fillRect({r.origin.x, r.origin.y, r.size.width, r.size.height});
    }
};

// A window with a map of three layers (the base map, a tile style and marks over it) at `size`.
struct ThreeLayerWindow {
    explicit ThreeLayerWindow(QSize size) {
        window = std::make_unique<QMainWindow>();
        map = new MKMapView;
        window->setCentralWidget(map);
        window->resize(size);
        window->show();
        map->setDelegate(delegate);
        map->clearCellCache();
        delegate->rendererFactory = [this](const std::shared_ptr<MKOverlay>& overlay) {
            auto renderer = std::make_shared<CountingLayer>(overlay);
            layers.push_back(renderer);
            return renderer;
        };
        map->addOverlay(std::make_shared<WholeWorldTiles>(), MKOverlayLevel::AboveRoads);
        map->addOverlay(std::make_shared<WholeWorldTiles>(), MKOverlayLevel::AboveLabels);
        RunLoop::runUntilIdle();
        QApplication::processEvents();
    }
    ~ThreeLayerWindow() {
        window.reset();
        CellCache::drawingPool().waitForDone();
        RunLoop::runUntilIdle();
    }
    ThreeLayerWindow(const ThreeLayerWindow&) = delete;
    ThreeLayerWindow& operator=(const ThreeLayerWindow&) = delete;

    int draws() const {
        int total = 0;
        for (const auto& layer : layers) total += layer->draws;
        return total;
    }

    // Shown at a street level between two levels (each cell at three quarters of its size: more of
    // them in view), its cells drawn as the window system shows a window; then painted whole again a
    // few times, each frame's cells' drawings let end: its jobs end, and no cell is drawn again.
    void expectSettles() {
        show(*map, {60.1699, 24.9384}, 11.6);
        settleCells(*map);
        ASSERT_EQ(layers.size(), 2u);
        EXPECT_EQ(map->lastFrameStats().cellsPending, 0) << "the cells in view are never all drawn";
        const int drawn = draws();
        EXPECT_GT(drawn, 0);
        for (int frame = 0; frame < 4; ++frame) {
            window->repaint();
            CellCache::drawingPool().waitForDone();
            RunLoop::runUntilIdle();
            QApplication::processEvents();
        }
        EXPECT_EQ(map->lastFrameStats().cellsPending, 0);
        EXPECT_EQ(draws(), drawn) << "cells in view drawn again once settled";
        EXPECT_EQ(CellCache::drawingPool().activeThreadCount(), 0);
    }

    tervolo::testsupport::VirtualClockScope time;
    std::shared_ptr<tervolo::testsupport::RecordingMapViewDelegate> delegate =
        std::make_shared<tervolo::testsupport::RecordingMapViewDelegate>();
    std::unique_ptr<QMainWindow> window;
    MKMapView* map = nullptr;
    std::vector<std::shared_ptr<CountingLayer>> layers;
};

// The cells of the three layers in view take 15 to 22 MiB; the cache holds 4.
TEST(MapViewCellBound, AViewWhoseCellsExceedTheBoundIsDrawnOnce) {
    tervolo::testsupport::sharedTestApplication("tervolo_platform_mapkit_qt_tests");
    CellCache cache(4u << 20);
    auto replaced = SharedInstance<CellCache>::replaceForTesting(cache);
    ThreeLayerWindow shown(QSize(800, 600));
    shown.expectSettles();
    EXPECT_GT(cache.byteCount(), cache.byteLimit()) << "the cells in view are all kept";
}

// The test's screen at ratio 2 is 400 × 300 points: the shared cache's first bound, four such screens
// of cells (36 MiB), is less than the window's three layers take (60 to 90 MiB).
TEST(MapViewCellBoundAtRatioTwo, AWindowLargerThanItsScreenIsDrawnOnce) {
    tervolo::testsupport::sharedTestApplication("tervolo_platform_mapkit_qt_tests");
    if (!tervolo::testsupport::runsAtRatioTwo("MapViewCellBoundAtRatioTwo.*")) return;
    ASSERT_DOUBLE_EQ(qApp->devicePixelRatio(), 2.0);
    ThreeLayerWindow shown(QSize(800, 600));
    ASSERT_DOUBLE_EQ(shown.map->devicePixelRatioF(), 2.0);
    shown.expectSettles();
    EXPECT_GT(CellCache::shared().byteLimit(), CellCache::sharedByteLimit())
        << "a window larger than its screen keeps no more cells than the screen's";
}

// A view so large that one layer's cells at its own level would take more than a view may keep shows a
// coarser level's; one that fits shows its own.
TEST(MapViewCellBound, AViewTooLargeForItsCellsShowsACoarserLevel) {
    tervolo::testsupport::sharedTestApplication("tervolo_platform_mapkit_qt_tests");
    tervolo::testsupport::VirtualClockScope time;
    struct Case {
        QSize size;
        bool coarser;
    };
    const Case cases[] = {{{3840, 2160}, false}, {{9000, 7000}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width()) + " x " + std::to_string(c.size.height()));
        auto delegate = std::make_shared<tervolo::testsupport::RecordingMapViewDelegate>();
        delegate->rendererFactory = [](const std::shared_ptr<MKOverlay>& overlay) {
            return std::make_shared<CountingLayer>(overlay);
        };
        MKMapView map;
        map.setDelegate(delegate);
        map.resize(c.size);
        map.addOverlay(std::make_shared<WholeWorldTiles>());
        show(map, {60.1699, 24.9384}, 12);
        map.clearCellCache();
        {
            // One frame asks for every cell in view (at ratio 1: 256 × 256 pixels each).
            QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&image);
            map.drawMap(painter);
        }
        const int cellsOfALayer = map.lastFrameStats().cellsPending / 2;
        // The drawing asked for is not waited for.
        map.clearCellCache();
        const double ownLevelCells = c.size.width() / 256.0 * c.size.height() / 256.0;
        EXPECT_LE(static_cast<double>(cellsOfALayer) * 256 * 256 * 4,
                  static_cast<double>(CellCache::kMostViewLayerBytes));
        if (c.coarser)
            EXPECT_LT(cellsOfALayer, ownLevelCells / 2) << "not a coarser level";
        else
            EXPECT_GE(cellsOfALayer, ownLevelCells) << "a coarser level";
    }
}

}  // namespace
