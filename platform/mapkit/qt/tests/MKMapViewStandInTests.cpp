// A tile layer while its tiles load: where a cell's picture is still to come, another level's picture
// of the place stands in for it, whole, and a part of the view repainted shows what a whole frame
// would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/dispatch/RunLoop.hpp"
#include "platform/mapkit/qt/MKMapView.hpp"
#include "platform/mapkit/qt/MKMapViewCells.hpp"
#include "platform/mapkit/qt/tests/MapViewSteps.hpp"
#include "testsupport/VirtualClockScope.hpp"
#include "testsupport/mapkit/RecordingMapViewDelegate.hpp"
#include "testsupport/ui/FrameComparison.hpp"
#include "testsupport/ui/TestApplication.hpp"

namespace {

using namespace platform;

// ---- The cell cache's repaints

// A cell's job ends: what each state the cell was in (and so was shown in) and each result ask the
// views to repaint. Wherever a frame showed, or will show, another level's picture in any part of the
// cell, all of it: a part of the view repainted alone would show the stand-in beside the cell's own
// picture, or the base map in a strip across stand-ins. An out-of-date picture shows as it was.
TEST(CellCacheRepaints, AJobEndingOverAStandInRepaintsTheWholeCell) {
    constexpr uintptr_t layer = 7;
    const CellKey key{layer, 6, 33, 18};
    const CellKey parentKey{layer, 5, 16, 9};
    const MKMapRect whole = key.mapRect();
    QImage drawn(256, 256, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::red);
    QImage empty(256, 256, QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    QImage mark = empty;  // a small mark: only its ink is repainted when no stand-in is involved
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 20; ++x) mark.setPixelColor(x, y, Qt::blue);
    const QRegion all(0, 0, 256, 256);
    const QRegion leftHalf(0, 0, 128, 256);

    struct Picture {
        const QImage* image;
        QRegion toCome;
    };
    const Picture blank{&empty, {}};
    const Picture allToCome{&empty, all};
    const Picture full{&drawn, {}};
    const Picture partToCome{&drawn, leftHalf};
    const Picture small{&mark, {}};
    struct Case {
        const char* name;
        std::optional<Picture> before;  // none: not ready; else stale, shown as it was
        std::optional<Picture> after;   // none: kept (its version unchanged)
        bool standIn;                   // a coarser cell of the layer is drawn
        bool coversWhole;               // the repaint covers the whole cell
    };
    const Case cases[] = {
        {"not ready, ending blank", std::nullopt, blank, true, true},
        {"not ready, ending all to come", std::nullopt, allToCome, true, true},
        {"not ready, ending drawn", std::nullopt, full, true, true},
        {"not ready, ending with a part to come", std::nullopt, partToCome, true, true},
        {"not ready, ending as a mark", std::nullopt, small, true, true},
        {"stale, all to come, ending blank", allToCome, blank, true, true},
        {"stale, all to come, ending all to come", allToCome, allToCome, true, true},
        {"stale, all to come, ending as a mark", allToCome, small, true, true},
        {"stale with a part to come, ending drawn", partToCome, full, true, true},
        {"stale with a part to come, ending blank", partToCome, blank, true, true},
        {"stale drawn, ending with a part to come", full, partToCome, true, true},
        {"stale blank, ending all to come", blank, allToCome, true, true},
        {"stale mark, ending with a part to come", small, partToCome, true, true},
        // Nothing of another level was or will be shown: only what the cell's own pictures inked.
        {"stale blank, ending blank", blank, blank, true, false},
        {"stale blank, kept", blank, std::nullopt, true, false},
        {"stale mark, ending as a mark", small, small, true, false},
        {"stale mark, kept", small, std::nullopt, true, false},
        {"not ready, no stand-in, ending as a mark", std::nullopt, small, false, false},
        {"stale mark, no stand-in, ending all to come", small, allToCome, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellCache cache(64u * 1024 * 1024);
        cache.addLayer(layer);
        std::mutex mutex;
        std::vector<MKMapRect> asked;
        const auto listener = cache.addRepaintListener([&](const MKMapRect& rect) {
            std::lock_guard lock(mutex);
            asked.push_back(rect);
        });
        uint64_t generation = 0;
        auto finish = [&](const CellKey& at, const QImage& image, const QRegion& toCome) {
            ASSERT_TRUE(cache.beginJob(at, &generation));
            cache.finishJob(at, generation, image, false, std::nullopt, toCome);
        };
        if (c.standIn) finish(parentKey, drawn, {});
        if (c.before) {
            finish(key, *c.before->image, c.before->toCome);
            // The whole layer redrawn, as after a change of region.
            cache.invalidate(layer, MKMapRectNull, -1);
        }
        std::optional<uint64_t> keepIfStill;
        ASSERT_TRUE(cache.beginJob(key, &generation, &keepIfStill));
        {
            std::lock_guard lock(mutex);
            asked.clear();
        }
        if (c.after)
            cache.finishJob(key, generation, *c.after->image, false, std::nullopt, c.after->toCome);
        else
            cache.keepJob(key, generation);
        std::lock_guard lock(mutex);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(MKMapRectContainsRect(asked[0], whole), c.coversWhole)
            << "asked " << asked[0].origin.x - whole.origin.x << "," << asked[0].origin.y - whole.origin.y
            << " " << asked[0].size.width << "x" << asked[0].size.height << " of a cell " << whole.size.width;
        // Never nothing: a frame with the cell no longer pending follows.
        EXPECT_TRUE(MKMapRectIntersectsRect(asked[0], whole) ||
                    MKMapRectContainsPoint(whole, asked[0].origin));
        cache.removeRepaintListener(listener);
    }
}

// ---- A tile layer's frames while its tiles come

// The green of every tile of `level`: a level's tiles stand apart from another's and from the base
// map, whose colours all have much blue.
int levelGreen(int level) {
    return 10 + 15 * level;
}

// A world of tiles that come when the test says: a cell holds one tile, or on a dense screen the four
// of the next level (as a tile layer draws them). A tile that has come is filled with its level's
// green (a lighter and a darker red in turn); one still on its way is marked as to come; one the server
// lacks is neither. `marks` draws a translucent mark in each tile's top-left quarter instead, as a
// layer of sea marks over the tiles does.
class ArrivingTiles : public MKOverlayRenderer {
  public:
    ArrivingTiles(std::shared_ptr<MKOverlay> overlay, bool marks)
        : MKOverlayRenderer(std::move(overlay)), marks_(marks) {}

    void arriveLevel(int level) {
        std::lock_guard lock(mutex_);
        levels_.insert(level);
    }
    void arriveTile(int level, int64_t x, int64_t y) {
        std::lock_guard lock(mutex_);
        tiles_.insert({level, x, y});
    }
    void lackColumn(int level, int64_t x) {
        std::lock_guard lock(mutex_);
        lacking_.insert({level, x});
    }
    static int tileLevel(int cellLevel, double contentScale) {
        return cellLevel + (contentScale > 1.5 ? 1 : 0);
    }

    void drawMapRect(const MKMapRect& mapRect, MKZoomScale zoomScale, MKGraphicsContext& context) override {
        const int level =
            tileLevel(static_cast<int>(std::lround(std::log2(zoomScale))) + 20, contentScaleFactor());
        const double side = kMKMapWorldSide / std::exp2(level);
        const auto x0 = static_cast<int64_t>(std::floor(mapRect.origin.x / side + 0.5));
        const auto y0 = static_cast<int64_t>(std::floor(mapRect.origin.y / side + 0.5));
        const auto across = static_cast<int64_t>(std::lround(mapRect.size.width / side));
        std::lock_guard lock(mutex_);
        for (int64_t y = y0; y < y0 + across; ++y) {
            for (int64_t x = x0; x < x0 + across; ++x) {
                const MKMapRect r = rectForMapRect(
                    MKMapRectMake(static_cast<double>(x) * side, static_cast<double>(y) * side, side, side));
                const MKGraphicsContext::Rect box{r.origin.x, r.origin.y, r.size.width, r.size.height};
                if (lacking_.count({level, x}) != 0) continue;
                if (levels_.count(level) == 0 && tiles_.count({level, x, y}) == 0) {
                    context.markContentToCome(box);
                    continue;
                }
                const double red = (x + y) % 2 == 0 ? 1.0 : 0.8;
                if (marks_) {
                    context.setFillColor(Color(0, levelGreen(level) / 255.0, 0, 0.6));
                    context.fillRect({box.x, box.y, box.width / 2, box.height / 2});
                } else {
                    context.setFillColor(Color(red, levelGreen(level) / 255.0, 0, 1));
                    context.fillRect(box);
                }
            }
        }
    }

  private:
    const bool marks_;
    std::mutex mutex_;
    std::set<int> levels_;
    std::set<std::tuple<int, int64_t, int64_t>> tiles_;
    std::set<std::pair<int, int64_t>> lacking_;
};

class TileWorld : public MKOverlay {
  public:
    MKMapRect boundingMapRect() const override {
        return MKMapRectMake(0, 0, kMKMapWorldSide, kMKMapWorldSide);
    }
    bool canReplaceMapContent() const override { return true; }
};

// Pixels of `image` (device pixels) within `area` (view points) that are not of the tiles of `level`: of
// another level, or the base map showing through.
int pixelsNotOfLevel(const QImage& image, const QRectF& area, int level) {
    const double ratio = image.devicePixelRatio();
    const QRect device = QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect() & image.rect();
    int wrong = 0;
    for (int y = device.top(); y <= device.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = device.left(); x <= device.right(); ++x) {
            if (qBlue(row[x]) > 8 || std::abs(qGreen(row[x]) - levelGreen(level)) > 2) ++wrong;
        }
    }
    return wrong;
}

class TilesWhileTheyCome : public ::testing::Test {
  protected:
    void SetUp() override {
        tervolo::testsupport::sharedTestApplication("tervolo_platform_mapkit_qt_tests");
        window = std::make_unique<QMainWindow>();
        map = new MKMapView;
        window->setCentralWidget(map);
        // Within the screen, whose size bounds the cells kept (the test's screen at ratio 2: 400 × 300).
        window->resize(qApp->devicePixelRatio() > 1.5 ? QSize(320, 240) : QSize(800, 600));
        window->show();
        map->setDelegate(delegate);
        map->clearCellCache();
        delegate->rendererFactory = [this](const std::shared_ptr<MKOverlay>& overlay) {
            auto renderer = std::make_shared<ArrivingTiles>(overlay, layers.size() == 1);
            layers.push_back(renderer);
            return renderer;
        };
        // The tile style, and the sea marks over it.
        map->addOverlay(std::make_shared<TileWorld>(), MKOverlayLevel::AboveRoads);
        map->addOverlay(std::make_shared<TileWorld>(), MKOverlayLevel::AboveLabels);
        settle();
    }
    void TearDown() override {
        window.reset();
        RunLoop::runUntilIdle();
    }

    void showAt(double zoom) { show(*map, center, zoom); }
    void settle() {
        settleCells(*map);
        RunLoop::runUntilIdle();
        QApplication::processEvents();
    }
    int cellLevel() const { return static_cast<int>(std::lround(std::log2(map->zoomScale()))) + 20; }
    int tileLevel() const { return ArrivingTiles::tileLevel(cellLevel(), map->devicePixelRatioF()); }
    // What the window shows (its backing store, in device pixels: what the repaints left there), and a
    // whole frame drawn afresh: one picture.
    void expectTheWindowShowsAWholeFrame(const std::string& name) {
        QImage shown;
        EXPECT_EQ(tervolo::testsupport::pixelsUnlikeAWholeFrame(*window, &shown), 0)
            << "the window shows two states of a cell";
        QDir().mkpath(QStringLiteral(TERVOLO_SCREENSHOT_DIR));
        EXPECT_TRUE(shown.save(QString::fromStdString(
            std::string(TERVOLO_SCREENSHOT_DIR "/mapview-tiles-coming-") + name + ".png")));
    }
    // The map alone (no ornament over it), drawn whole at the window's pixel ratio.
    QImage wholeFrame() const {
        const double ratio = map->devicePixelRatioF();
        QImage image(map->size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        QPainter painter(&image);
        map->drawMap(painter);
        return image;
    }
    void eachLayer(const std::function<void(ArrivingTiles&)>& act) {
        for (const auto& layer : layers) act(*layer);
    }

    tervolo::testsupport::VirtualClockScope time;
    std::shared_ptr<tervolo::testsupport::RecordingMapViewDelegate> delegate =
        std::make_shared<tervolo::testsupport::RecordingMapViewDelegate>();
    std::unique_ptr<QMainWindow> window;
    MKMapView* map = nullptr;
    std::vector<std::shared_ptr<ArrivingTiles>> layers;
    CLLocationCoordinate2D center{60.1699, 24.9384};

    void stepWhileTilesCome(const std::string& ratio);
};

// Stepped in or out, with every tile of the level shown there and none of the new one yet: the level
// shown stands in for every cell, before the cells' jobs end, after them, after the whole layer's
// redraw that follows a change of region, and as the first tile arrives.
void TilesWhileTheyCome::stepWhileTilesCome(const std::string& ratio) {
    struct Step {
        const char* name;
        double from;
        double to;
        CLLocationCoordinate2D center;
    };
    const CLLocationCoordinate2D helsinki{60.1699, 24.9384};
    const Step steps[] = {
        // The world view: the world fills the view (its middle: the world ends above and below).
        {"in-from-the-world-view", 2, 3, {0, 0}},
        {"in-from-street-level", 14, 15, helsinki},
        {"two-in", 5, 7, helsinki},
        {"in-to-a-fractional-zoom", 8, 8.6, helsinki},
        {"out", 10, 9, helsinki},
        {"out-to-a-fractional-zoom", 10, 9.4, helsinki},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string name = std::string(step.name) + "-" + ratio;
        center = step.center;
        map->clearCellCache();
        layers.clear();
        map->removeOverlays(map->overlays());
        map->addOverlay(std::make_shared<TileWorld>(), MKOverlayLevel::AboveRoads);
        map->addOverlay(std::make_shared<TileWorld>(), MKOverlayLevel::AboveLabels);
        showAt(step.from);
        settle();
        ASSERT_EQ(layers.size(), 2u);
        const int shownLevel = tileLevel();
        eachLayer([&](ArrivingTiles& tiles) { tiles.arriveLevel(shownLevel); });
        eachLayer([](ArrivingTiles& tiles) { tiles.setNeedsDisplay(); });
        settle();
        const QRectF view(0, 0, map->width(), map->height());
        const QImage before = wholeFrame();
        ASSERT_EQ(pixelsNotOfLevel(before, view, shownLevel), 0) << "the level shown is whole";

        showAt(step.to);
        // Zoomed out, the level shown covers the middle of the view only.
        const double shrink = std::min(1.0, std::exp2(step.to - step.from));
        const QRectF covered =
            QRectF(view.center() - QPointF(view.width(), view.height()) * shrink / 2, view.size() * shrink)
                .adjusted(2, 2, -2, -2);
        // The first frame, before any cell of the new level is drawn.
        EXPECT_EQ(pixelsNotOfLevel(wholeFrame(), covered, shownLevel), 0) << "first frame";
        settle();
        EXPECT_EQ(pixelsNotOfLevel(wholeFrame(), covered, shownLevel), 0) << "the cells' jobs ended";
        expectTheWindowShowsAWholeFrame(name + "-jobs-ended");
        // The redraw of the whole layer after a change of region: every cell out of date, drawn again.
        eachLayer([](ArrivingTiles& tiles) { tiles.setNeedsDisplay(); });
        settle();
        EXPECT_EQ(pixelsNotOfLevel(wholeFrame(), covered, shownLevel), 0) << "the layer redrawn";
        expectTheWindowShowsAWholeFrame(name + "-redrawn");

        // A tile by the middle arrives and is redrawn by name, as the tile queue asks: the top-left
        // one of four, where the sea mark of the level above, enlarged, covered all of it. Its own
        // mark covers a quarter of it, and the rest of the old one goes.
        const int newLevel = tileLevel();
        const double side = kMKMapWorldSide / std::exp2(newLevel);
        const MKMapPoint middle = MKMapPointForCoordinate(center);
        const auto x = static_cast<int64_t>(std::floor(middle.x / side)) & ~int64_t{1};
        const auto y = static_cast<int64_t>(std::floor(middle.y / side)) & ~int64_t{1};
        const MKMapRect tile =
            MKMapRectMake(static_cast<double>(x) * side, static_cast<double>(y) * side, side, side);
        // The sea mark's tile first (another server), then the tile under it.
        for (const auto& layer : {layers[1], layers[0]}) {
            layer->arriveTile(newLevel, x, y);
            layer->setNeedsDisplayInMapRect(MKMapRectInset(tile, side / 4, side / 4), map->zoomScale());
            settle();
            expectTheWindowShowsAWholeFrame(name +
                                            (layer == layers[1] ? "-a-sea-mark-came" : "-its-tile-came"));
        }
        const QImage arrived = wholeFrame();
        const MKMapPoint lowerRight{tile.origin.x + side * 0.75, tile.origin.y + side * 0.75};
        const auto inTile = map->convertCoordinate(MKCoordinateForMapPoint(lowerRight));
        EXPECT_EQ(pixelsNotOfLevel(arrived, QRectF(inTile.x - 1, inTile.y - 1, 2, 2), newLevel), 0)
            << "the tile that came shows";
    }
}

TEST_F(TilesWhileTheyCome, TheLevelShownStandsInWholeAtEveryStep) {
    stepWhileTilesCome("ratio1");
}

TEST_F(TilesWhileTheyCome, TheLevelShownStandsInWholeAtEveryStepAtRatioTwo) {
    if (!tervolo::testsupport::runsAtRatioTwo(
            "TilesWhileTheyCome.TheLevelShownStandsInWholeAtEveryStepAtRatioTwo"))
        return;
    ASSERT_DOUBLE_EQ(map->devicePixelRatioF(), 2.0);
    stepWhileTilesCome("ratio2");
}

// A tile the server lacks is not coming: the base map shows there once the cell is drawn, though
// another level could stand in, and the window shows the whole frame's picture.
TEST_F(TilesWhileTheyCome, ATileTheServerLacksShowsTheBaseMap) {
    showAt(9);
    settle();
    const int shownLevel = tileLevel();
    eachLayer([&](ArrivingTiles& tiles) { tiles.arriveLevel(shownLevel); });
    eachLayer([](ArrivingTiles& tiles) { tiles.setNeedsDisplay(); });
    settle();
    showAt(10);
    const double side = kMKMapWorldSide / std::exp2(tileLevel());
    const auto column = static_cast<int64_t>(std::floor(MKMapPointForCoordinate(center).x / side));
    eachLayer([&](ArrivingTiles& tiles) { tiles.lackColumn(tileLevel(), column); });
    settle();
    const QImage image = wholeFrame();
    const auto middle = map->convertCoordinate(center);
    // The base map's land and water have much blue; the tiles none.
    EXPECT_GT(qBlue(image.pixel(QPoint(static_cast<int>(middle.x), static_cast<int>(middle.y)) *
                                image.devicePixelRatio())),
              100);
    const QRectF left(0, 0, middle.x - side * map->zoomScale() - 2, map->height());
    EXPECT_EQ(pixelsNotOfLevel(image, left, shownLevel), 0) << "elsewhere the level shown stands in";
    expectTheWindowShowsAWholeFrame("lacking-column");
}

}  // namespace
