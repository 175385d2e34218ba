// A tile layer while its tiles load: where a cell's picture is still to come, another level's picture
// of the place stands in for it, whole, and a part of the view repainted shows what a whole frame
// would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QPainter>
#include <QScreen>
#include <QThreadPool>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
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
    // The tiles of `level` at which `came` holds.
    void arriveWhere(int level, std::function<bool(int64_t x, int64_t y)> came) {
        std::lock_guard lock(mutex_);
        cameWhere_[level] = std::move(came);
    }
    // The next drawing of the cell of `cellLevel` at `x`, `y` waits until letGo(): a job still under
    // way when the view moves on.
    void holdCell(int cellLevel, int64_t x, int64_t y) {
        std::lock_guard lock(mutex_);
        held_ = std::make_tuple(cellLevel, x, y);
        holding_ = false;
    }
    bool holding() {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    void letGo() {
        std::lock_guard lock(mutex_);
        held_.reset();
        changed_.notify_all();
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
        std::unique_lock lock(mutex_);
        const int cellLevel = static_cast<int>(std::lround(std::log2(zoomScale))) + 20;
        const double cellSide = kMKMapWorldSide / std::exp2(cellLevel);
        if (held_ &&
            *held_ == std::make_tuple(cellLevel,
                                      static_cast<int64_t>(std::floor(mapRect.origin.x / cellSide + 0.5)),
                                      static_cast<int64_t>(std::floor(mapRect.origin.y / cellSide + 0.5)))) {
            holding_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
        }
        for (int64_t y = y0; y < y0 + across; ++y) {
            for (int64_t x = x0; x < x0 + across; ++x) {
                const MKMapRect r = rectForMapRect(
                    MKMapRectMake(static_cast<double>(x) * side, static_cast<double>(y) * side, side, side));
                const MKGraphicsContext::Rect box{r.origin.x, r.origin.y, r.size.width, r.size.height};
                if (lacking_.count({level, x}) != 0) continue;
                const auto where = cameWhere_.find(level);
                if (levels_.count(level) == 0 && tiles_.count({level, x, y}) == 0 &&
                    (where == cameWhere_.end() || !where->second(x, y))) {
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
    std::map<int, std::function<bool(int64_t, int64_t)>> cameWhere_;
    std::optional<std::tuple<int, int64_t, int64_t>> held_;
    bool holding_ = false;
    std::condition_variable changed_;
};

// The base map's land and water have much blue; the tiles none.
bool isBaseMap(QRgb pixel) {
    return qBlue(pixel) > 8;
}

bool isOfLevel(QRgb pixel, int level) {
    return !isBaseMap(pixel) && std::abs(qGreen(pixel) - levelGreen(level)) <= 2;
}

// Pixels of `image` (device pixels) within `area` (view points) that are not of the tiles of `level`: of
// another level, or the base map showing through.
int pixelsNotOfLevel(const QImage& image, const QRectF& area, int level) {
    const double ratio = image.devicePixelRatio();
    const QRect device = QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect() & image.rect();
    int wrong = 0;
    for (int y = device.top(); y <= device.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = device.left(); x <= device.right(); ++x) {
            if (!isOfLevel(row[x], level)) ++wrong;
        }
    }
    return wrong;
}

// Which of a level's tiles come.
enum class Came { All, None, EveryOtherColumn, NorthWestOfTheMiddle, AllButAColumnTheServerLacks };

enum class Tile { ToCome, Came, Lacking };

// The column of tiles of `tileLevel` just west of `middle`.
int64_t columnWestOf(const MKMapPoint& middle, int tileLevel) {
    return static_cast<int64_t>(std::floor((middle.x - 1) / (kMKMapWorldSide / std::exp2(tileLevel))));
}

Tile tileOf(Came came, const MKMapPoint& middle, int tileLevel, int64_t x, int64_t y) {
    const double side = kMKMapWorldSide / std::exp2(tileLevel);
    switch (came) {
        case Came::All:
            return Tile::Came;
        case Came::None:
            return Tile::ToCome;
        case Came::EveryOtherColumn:
            return x % 2 == 0 ? Tile::Came : Tile::ToCome;
        case Came::NorthWestOfTheMiddle:
            return static_cast<double>(x + 1) * side <= middle.x &&
                           static_cast<double>(y + 1) * side <= middle.y
                       ? Tile::Came
                       : Tile::ToCome;
        case Came::AllButAColumnTheServerLacks:
            return x == columnWestOf(middle, tileLevel) ? Tile::Lacking : Tile::Came;
    }
    return Tile::ToCome;
}

// What each level of the tile layer has to show after a sequence of steps: the cells drawn at each step
// and the tiles that came. A pixel shows its own level's tile where that came; else the nearest level
// with a drawn cell whose tile came there, looked for one level finer, then two finer (zoomed out, the
// picture just shown), then coarser up to 8 levels up; else the base map. A tile the server lacks is an
// answer too: the base map shows through it.
class LevelsShown {
  public:
    LevelsShown(double ratio, MKMapPoint middle) : ratio_(ratio), middle_(middle) {}

    // The view showed `visible` at cell level `level`: the cells that met it are drawn.
    void stepped(int level, const MKMapRect& visible, Came came) {
        const double side = kMKMapWorldSide / std::exp2(level);
        const auto last = (int64_t{1} << level) - 1;
        drawn_[level].push_back(
            {static_cast<int64_t>(std::floor(visible.origin.x / side)),
             static_cast<int64_t>(std::ceil(MKMapRectGetMaxX(visible) / side)) - 1,
             std::max<int64_t>(0, static_cast<int64_t>(std::floor(visible.origin.y / side))),
             std::min(last, static_cast<int64_t>(std::ceil(MKMapRectGetMaxY(visible) / side)) - 1)});
        came_[level] = came;
        level_ = level;
    }
    // The cell is not drawn yet: what its place shows is not told.
    void hold(const MKMapRect& cell) { held_ = cell; }
    void letGo() { held_ = MKMapRectNull; }

    Tile tile(int level, int64_t x, int64_t y) const {
        const auto found = came_.find(level);
        return found == came_.end() ? Tile::ToCome : tileOf(found->second, middle_, tileLevel(level), x, y);
    }
    int tileLevel(int level) const { return ArrivingTiles::tileLevel(level, ratio_); }

    // The side of the squares on which at() holds one answer: the tiles of the finest level drawn.
    // Every place where the answer changes lies on their edges: those of a drawn level's cells
    // (the held one among them), and those of its tiles (whether a tile came, or is lacking, is
    // told a tile at a time).
    double sideOfOneAnswer() const {
        const int finest = drawn_.empty() ? 0 : tileLevel(drawn_.rbegin()->first);
        return kMKMapWorldSide / std::exp2(finest);
    }

    // The tile level shown at `point`, -1 for the base map; none where it is not told.
    std::optional<int> at(const MKMapPoint& point) const {
        if (!MKMapRectIsNull(held_) && MKMapRectContainsPoint(held_, point)) return std::nullopt;
        for (const int step : {0, 1, 2, -1, -2, -3, -4, -5, -6, -7, -8}) {
            const int level = level_ + step;
            if (level < 0 || level > 21 || !drawnAt(level, point)) continue;
            const double side = kMKMapWorldSide / std::exp2(tileLevel(level));
            const Tile there = tile(level, static_cast<int64_t>(std::floor(point.x / side)),
                                    static_cast<int64_t>(std::floor(point.y / side)));
            if (there != Tile::ToCome) return there == Tile::Came ? tileLevel(level) : -1;
        }
        return -1;
    }

  private:
    struct Cells {
        int64_t i0, i1, j0, j1;
    };
    bool drawnAt(int level, const MKMapPoint& point) const {
        const auto found = drawn_.find(level);
        if (found == drawn_.end()) return false;
        const double side = kMKMapWorldSide / std::exp2(level);
        const auto i = static_cast<int64_t>(std::floor(point.x / side));
        const auto j = static_cast<int64_t>(std::floor(point.y / side));
        return std::any_of(found->second.begin(), found->second.end(), [&](const Cells& cells) {
            return i >= cells.i0 && i <= cells.i1 && j >= cells.j0 && j <= cells.j1;
        });
    }

    const double ratio_;
    const MKMapPoint middle_;
    std::map<int, std::vector<Cells>> drawn_;
    std::map<int, Came> came_;
    int level_ = 0;
    MKMapRect held_ = MKMapRectNull;
};

struct UnlikeTheLevels {
    int pixels = 0;   // not of the level that should show there
    int baseMap = 0;  // of those, the base map's
};

// The pixels of `image` (a frame of a view showing `visible`) unlike what `shown` says, but within two
// points of where that changes (a scaled picture's edges blend).
UnlikeTheLevels pixelsUnlikeTheLevels(const QImage& image, const MKMapRect& visible,
                                      const LevelsShown& shown) {
    const double ratio = image.devicePixelRatio();
    const double mapPointsPerPixel = visible.size.width / image.width();
    const int width = image.width();
    const int height = image.height();
    constexpr int kNotTold = -2;
    // Asked once for each square of one answer the pixels' middles fall in, not for each pixel: the
    // model's answer for a frame's every pixel took most of the test's time.
    const double side = shown.sideOfOneAnswer();
    auto squaresOf = [&](int pixels, double origin) {
        std::vector<int64_t> squares(static_cast<size_t>(pixels));
        for (int i = 0; i < pixels; ++i)
            squares[static_cast<size_t>(i)] =
                static_cast<int64_t>(std::floor((origin + (i + 0.5) * mapPointsPerPixel) / side));
        return squares;
    };
    const std::vector<int64_t> columns = squaresOf(width, visible.origin.x);
    const std::vector<int64_t> rows = squaresOf(height, visible.origin.y);
    const int64_t firstColumn = columns.front();
    const int64_t firstRow = rows.front();
    const auto squaresAcross = static_cast<size_t>(columns.back() - firstColumn + 1);
    std::vector<int> answers(squaresAcross * static_cast<size_t>(rows.back() - firstRow + 1));
    for (size_t j = 0; j * squaresAcross < answers.size(); ++j) {
        for (size_t i = 0; i < squaresAcross; ++i) {
            answers[j * squaresAcross + i] =
                shown
                    .at({(static_cast<double>(firstColumn) + static_cast<double>(i) + 0.5) * side,
                         (static_cast<double>(firstRow) + static_cast<double>(j) + 0.5) * side})
                    .value_or(kNotTold);
        }
    }
    std::vector<int> expected(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const int* answerRow =
            &answers[static_cast<size_t>(rows[static_cast<size_t>(y)] - firstRow) * squaresAcross];
        for (int x = 0; x < width; ++x)
            expected[static_cast<size_t>(y) * width + x] =
                answerRow[static_cast<size_t>(columns[static_cast<size_t>(x)] - firstColumn)];
    }
    // Read by rows, as every per-pixel pass here: a call per pixel cost seconds a frame in the
    // sanitizer build, whose test code is not optimised.
    const int reach = static_cast<int>(std::lround(2 * ratio));
    UnlikeTheLevels unlike;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const int* here = &expected[static_cast<size_t>(y) * width];
        const int* above = &expected[static_cast<size_t>(y >= reach ? y - reach : 0) * width];
        const int* below =
            &expected[static_cast<size_t>(y + reach < height ? y + reach : height - 1) * width];
        for (int x = 0; x < width; ++x) {
            const int level = here[x];
            const int left = x >= reach ? x - reach : 0;
            const int right = x + reach < width ? x + reach : width - 1;
            if (level == kNotTold || here[left] != level || here[right] != level || above[x] != level ||
                below[x] != level)
                continue;
            const bool baseMap = isBaseMap(row[x]);
            if (level < 0 ? baseMap : isOfLevel(row[x], level)) continue;
            ++unlike.pixels;
            if (baseMap) ++unlike.baseMap;
        }
    }
    return unlike;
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
        map->addOverlay(std::make_shared<WholeWorldTiles>(), MKOverlayLevel::AboveRoads);
        map->addOverlay(std::make_shared<WholeWorldTiles>(), MKOverlayLevel::AboveLabels);
        settle();
    }
    void TearDown() override {
        // A job held by a test that failed would hold the view's end.
        eachLayer([](ArrivingTiles& tiles) { tiles.letGo(); });
        window.reset();
        RunLoop::runUntilIdle();
    }

    void showAt(double zoom) { show(*map, center, zoom); }
    void settle() {
        settleCells(*map);
        RunLoop::runUntilIdle();
        QApplication::processEvents();
    }
    // As settle(), while one job is held: until every other cell asked for is drawn and the repaints
    // their results asked for are done, `pending` cells (the held one, when the view asks for it) left.
    void settleWhileHeld(int pending) {
        QThreadPool& pool = CellCache::drawingPool();
        for (int round = 0; round < 2000; ++round) {
            RunLoop::runUntilIdle();
            QApplication::processEvents();
            QApplication::processEvents();
            if (map->lastFrameStats().cellsPending == pending && pool.activeThreadCount() == 1) {
                RunLoop::runUntilIdle();
                QApplication::processEvents();
                return;
            }
            pool.waitForDone(10);
        }
        ADD_FAILURE() << "the cells beside the held one were not drawn";
    }
    // The tile layer and the sea marks over it, afresh: no cell of theirs drawn yet.
    void freshLayers() {
        map->clearCellCache();
        layers.clear();
        map->removeOverlays(map->overlays());
        map->addOverlay(std::make_shared<WholeWorldTiles>(), MKOverlayLevel::AboveRoads);
        map->addOverlay(std::make_shared<WholeWorldTiles>(), MKOverlayLevel::AboveLabels);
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
};

// Stepped in or out, with every tile of the level shown there and none of the new one yet: the level
// shown stands in for every cell, before the cells' jobs end, after them, after the whole layer's
// redraw that follows a change of region, and as the first tile arrives.
// A case of a table of steps, at one ratio: each a test of its own, within the suite's time rule
// under the sanitizers. `Steps` has a `name`, which the test's name and its screenshots' take.
template <typename Steps>
struct AtRatio {
    const Steps* steps;
    bool atRatioTwo;
    std::string screenshotName() const {
        return std::string(steps->name) + (atRatioTwo ? "-ratio2" : "-ratio1");
    }
};

template <typename Steps, size_t N>
std::vector<AtRatio<Steps>> atBothRatios(const Steps (&table)[N]) {
    std::vector<AtRatio<Steps>> cases;
    for (const bool atRatioTwo : {false, true})
        for (const Steps& steps : table) cases.push_back({&steps, atRatioTwo});
    return cases;
}

struct NameAtRatio {
    template <typename Steps>
    std::string operator()(const ::testing::TestParamInfo<AtRatio<Steps>>& info) const {
        return std::string(info.param.steps->name) + (info.param.atRatioTwo ? "_AtRatio2" : "_AtRatio1");
    }
};

template <typename Steps>
class TilesAtRatio : public TilesWhileTheyCome, public ::testing::WithParamInterface<AtRatio<Steps>> {
  protected:
    // Whether the case goes on in this process: one at ratio 2 runs in a process of its own at that
    // ratio (the test screen's ratio is set as the application starts), whose result this one tells.
    bool runsHere() {
        const bool atRatioTwo = this->GetParam().atRatioTwo;
        if (atRatioTwo) {
            const ::testing::TestInfo& test = *::testing::UnitTest::GetInstance()->current_test_info();
            if (!tervolo::testsupport::runsAtRatioTwo(
                    (std::string(test.test_suite_name()) + "." + test.name()).c_str()))
                return false;
        }
        EXPECT_DOUBLE_EQ(map->devicePixelRatioF(), atRatioTwo ? 2.0 : 1.0);
        return map->devicePixelRatioF() == (atRatioTwo ? 2.0 : 1.0);
    }
    const Steps& steps() const { return *this->GetParam().steps; }
};

struct LevelStep {
    const char* name;  // in the test's name and its screenshots' names
    double from;
    double to;
    CLLocationCoordinate2D center;
};

constexpr CLLocationCoordinate2D kHelsinki{60.1699, 24.9384};

const LevelStep kLevelSteps[] = {
    // The world view: the world fills the view (its middle: the world ends above and below).
    {"InFromTheWorldView", 2, 3, {0, 0}},
    {"InFromStreetLevel", 14, 15, kHelsinki},
    {"TwoIn", 5, 7, kHelsinki},
    {"InToAFractionalZoom", 8, 8.6, kHelsinki},
    {"Out", 10, 9, kHelsinki},
    {"OutToAFractionalZoom", 10, 9.4, kHelsinki},
};

void PrintTo(const AtRatio<LevelStep>& c, std::ostream* out) {
    *out << "at ratio " << (c.atRatioTwo ? 2 : 1) << ": zoom " << c.steps->from << " to " << c.steps->to
         << " at " << c.steps->center.latitude << ", " << c.steps->center.longitude;
}

using TilesStepOnce = TilesAtRatio<LevelStep>;

TEST_P(TilesStepOnce, TheLevelShownStandsInWhole) {
    if (!runsHere()) return;
    const LevelStep& step = steps();
    const std::string name = GetParam().screenshotName();
    center = step.center;
    freshLayers();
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
        expectTheWindowShowsAWholeFrame(name + (layer == layers[1] ? "-a-sea-mark-came" : "-its-tile-came"));
    }
    const QImage arrived = wholeFrame();
    const MKMapPoint lowerRight{tile.origin.x + side * 0.75, tile.origin.y + side * 0.75};
    const auto inTile = map->convertCoordinate(MKCoordinateForMapPoint(lowerRight));
    EXPECT_EQ(pixelsNotOfLevel(arrived, QRectF(inTile.x - 1, inTile.y - 1, 2, 2), newLevel), 0)
        << "the tile that came shows";
}

INSTANTIATE_TEST_SUITE_P(TilesWhileTheyCome, TilesStepOnce, ::testing::ValuesIn(atBothRatios(kLevelSteps)),
                         NameAtRatio());

// Steps in and out while some levels' tiles stay to come and others come in part: each part of the view
// still to come shows the nearest level whose tiles came there, finer or coarser, looking past a level
// that is itself still to come there (never the base map, while a level drawn has a tile there); before
// the cells' jobs end, after them, and after the whole layer's redraw. The window shows a whole frame:
// a job that ends repaints every place whose picture it changes, also where it stands in.
struct InAndOutStep {
    double zoom;
    Came tiles;
    // The tile layer's cell north-west of the middle is drawn last: its job is still under way at the
    // next step, and ends after that step's own jobs.
    bool lastCellHeld = false;
};

struct InAndOutSequence {
    const char* name;  // in the test's name and its screenshots' names
    std::vector<InAndOutStep> steps;
    // Then the sea mark of the tile by the middle comes alone (from its own server), its tile's blank
    // parts now the answer there.
    bool aSeaMarkComes = false;
};

const InAndOutSequence kInAndOutSequences[] = {
    // 10 shows 11 where its tiles came, 9 elsewhere.
    {"InTwiceThenOut", {{9, Came::All}, {10, Came::None}, {11, Came::EveryOtherColumn}, {10, Came::None}}},
    // 10 shows its own tiles north-west of the middle, 11's where they came, 9 elsewhere.
    {"InTwiceThenOutSomeCameBetween",
     {{9, Came::All},
      {10, Came::NorthWestOfTheMiddle},
      {11, Came::EveryOtherColumn},
      {10, Came::NorthWestOfTheMiddle}}},
    {"InTwiceThenOutToAFractionalZoom",
     {{9, Came::All}, {10, Came::None}, {11, Came::EveryOtherColumn}, {9.6, Came::None}}},
    // 11 shows 10 where its tiles came, 9 elsewhere (at ratio 2 a cell of 10 holds four tiles).
    {"InAfterPartCame", {{9, Came::All}, {10, Came::EveryOtherColumn}, {11, Came::None}}},
    {"InAfterAQuarterCame", {{9, Came::All}, {10, Came::NorthWestOfTheMiddle}, {11, Came::None}}},
    // 11 shows 10, and the base map in the column whose tiles the server lacks at 10: not 9.
    {"InAfterAColumnWasLacking", {{9, Came::All}, {10, Came::AllButAColumnTheServerLacks}, {11, Came::None}}},
    // 10 shows 11 around the middle, 9 elsewhere; until the last cell of 11 is drawn, 9 in its place
    // only.
    {"AFinerCellEndsLastAfterOut",
     {{9, Came::All}, {10, Came::None}, {11, Came::All, true}, {10, Came::None}}},
    // 10 shows 12 around the middle (11 is all to come there), the base map elsewhere.
    {"OutTwiceThenASeaMarkCame", {{12, Came::All}, {11, Came::None}, {10, Came::None}}, true},
    // 10 shows 12 around the middle, the picture just shown, where 11 is all to come; 9 elsewhere.
    {"InThreeTimesThenOutTwice",
     {{9, Came::All},
      {10, Came::None},
      {11, Came::None},
      {12, Came::All},
      {11, Came::None},
      {10, Came::None}}},
};

// What a failure and the test's listing tell of the case: the zoom of each step and which tiles of
// its level came.
void PrintTo(const AtRatio<InAndOutSequence>& c, std::ostream* out) {
    const char* came[] = {"all came", "none came", "every other column came", "north-west of the middle came",
                          "all but a column the server lacks came"};
    *out << "at ratio " << (c.atRatioTwo ? 2 : 1) << ": zoom";
    for (const InAndOutStep& step : c.steps->steps) {
        *out << " " << step.zoom << " (" << came[static_cast<int>(step.tiles)]
             << (step.lastCellHeld ? ", a cell drawn last" : "") << ")";
    }
    if (c.steps->aSeaMarkComes) *out << ", then a sea mark";
}

using TilesStepInAndOut = TilesAtRatio<InAndOutSequence>;

TEST_P(TilesStepInAndOut, EachPartShowsTheNearestLevelComeThere) {
    if (!runsHere()) return;
    const InAndOutSequence& sequence = steps();
    const std::string name = GetParam().screenshotName();
    // The middle of a cell of 10 around Helsinki: at 11 the view meets that cell's four quarters.
    const double side10 = kMKMapWorldSide / std::exp2(10);
    const MKMapPoint helsinki = MKMapPointForCoordinate({60.1699, 24.9384});
    const MKMapPoint middle{(std::floor(helsinki.x / side10) + 0.5) * side10,
                            (std::floor(helsinki.y / side10) + 0.5) * side10};
    center = MKCoordinateForMapPoint(middle);
    LevelsShown shown(map->devicePixelRatioF(), middle);
    freshLayers();
    std::shared_ptr<ArrivingTiles> heldLayer;
    for (size_t s = 0; s < sequence.steps.size(); ++s) {
        const InAndOutStep& step = sequence.steps[s];
        SCOPED_TRACE(step.zoom);
        const int level = static_cast<int>(std::lround(step.zoom));
        const int tileLevel = shown.tileLevel(level);
        auto arrive = [&] {
            eachLayer([&](ArrivingTiles& tiles) {
                tiles.arriveWhere(tileLevel, [came = step.tiles, middle, tileLevel](int64_t x, int64_t y) {
                    return tileOf(came, middle, tileLevel, x, y) == Tile::Came;
                });
                if (step.tiles == Came::AllButAColumnTheServerLacks)
                    tiles.lackColumn(tileLevel, columnWestOf(middle, tileLevel));
            });
        };
        if (s == 0) {
            // The level the steps start from, shown whole.
            showAt(step.zoom);
            settle();
            ASSERT_EQ(layers.size(), 2u);
            shown.stepped(level, map->visibleMapRect(), step.tiles);
            arrive();
            eachLayer([](ArrivingTiles& tiles) { tiles.setNeedsDisplay(); });
            settle();
            continue;
        }
        if (step.lastCellHeld) {
            const double side = kMKMapWorldSide / std::exp2(level);
            const auto x = static_cast<int64_t>(std::floor(middle.x / side)) - 1;
            const auto y = static_cast<int64_t>(std::floor(middle.y / side)) - 1;
            heldLayer = layers[0];
            heldLayer->holdCell(level, x, y);
            shown.hold(CellKey{0, level, x, y}.mapRect());
        }
        arrive();
        showAt(step.zoom);
        shown.stepped(level, map->visibleMapRect(), step.tiles);
        if (s + 1 < sequence.steps.size()) {
            if (step.lastCellHeld) {
                settleWhileHeld(1);
                ASSERT_TRUE(heldLayer->holding());
            } else {
                settle();
            }
            continue;
        }
        const MKMapRect visible = map->visibleMapRect();
        auto expectTheLevels = [&](const QImage& image, const std::string& when) {
            const UnlikeTheLevels unlike = pixelsUnlikeTheLevels(image, visible, shown);
            EXPECT_EQ(unlike.pixels, 0)
                << when << ": pixels unlike the nearest level come there (the base map where that"
                << " level's tile is lacking), " << unlike.baseMap << " of them the base map";
            QDir().mkpath(QStringLiteral(TERVOLO_SCREENSHOT_DIR));
            EXPECT_TRUE(image.save(QString::fromStdString(
                std::string(TERVOLO_SCREENSHOT_DIR "/mapview-tiles-coming-") + name + "-" + when + ".png")));
        };
        // The first frame, before any job of this step ended.
        expectTheLevels(wholeFrame(), "first-frame");
        if (heldLayer) {
            // Every other cell drawn; then the held one ends.
            settleWhileHeld(0);
            heldLayer->letGo();
            shown.letGo();
        }
        settle();
        expectTheLevels(wholeFrame(), "jobs-ended");
        expectTheWindowShowsAWholeFrame(name + "-jobs-ended-window");
        // The redraw of the whole layer after a change of region.
        eachLayer([](ArrivingTiles& tiles) { tiles.setNeedsDisplay(); });
        settle();
        expectTheLevels(wholeFrame(), "redrawn");
        expectTheWindowShowsAWholeFrame(name + "-redrawn-window");
        if (sequence.aSeaMarkComes) {
            const double tileSide = kMKMapWorldSide / std::exp2(tileLevel);
            const auto x = static_cast<int64_t>(std::floor((middle.x - 1) / tileSide));
            const auto y = static_cast<int64_t>(std::floor((middle.y - 1) / tileSide));
            const MKMapRect tile = MKMapRectMake(static_cast<double>(x) * tileSide,
                                                 static_cast<double>(y) * tileSide, tileSide, tileSide);
            layers[1]->arriveTile(tileLevel, x, y);
            layers[1]->setNeedsDisplayInMapRect(MKMapRectInset(tile, tileSide / 4, tileSide / 4),
                                                map->zoomScale());
            settle();
            expectTheWindowShowsAWholeFrame(name + "-a-sea-mark-came-window");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TilesWhileTheyCome, TilesStepInAndOut,
                         ::testing::ValuesIn(atBothRatios(kInAndOutSequences)), NameAtRatio());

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
