#include <cmath>
#include <filesystem>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/mapkit/qt/MKQtGraphicsContext.hpp"
#include "testsupport/UnwritableFolder.hpp"
#include "testsupport/tiles/FakeTileDownloadSession.hpp"
#include "testsupport/tiles/FakeTileMapView.hpp"
#include "testsupport/tiles/LoopbackTileServer.hpp"
#include "testsupport/tiles/QImageGraphicsContext.hpp"
#include "tiles/TileGrid.hpp"
#include "tiles/TileOverlayRenderer.hpp"
#include "tiles/tests/TilesTestSupport.hpp"

namespace tervolo::tiles {
namespace {

using platform::MKMapRect;
using tervolo::testsupport::FakeTileSessions;
using tervolo::testsupport::LoopbackTileServer;
using tervolo::testsupport::QImageGraphicsContext;
using testing::TilesTest;

constexpr double kWorld = 268435456.0;

// The map view's side of a renderer: which areas it was asked to redraw.
class RecordingHost : public platform::MKOverlayRendererHost {
  public:
    void overlayRendererNeedsDisplay(const platform::MKOverlayRenderer&, const MKMapRect& rect,
                                     platform::MKZoomScale) override {
        std::lock_guard lock(mutex);
        rects.push_back(rect);
    }
    std::vector<MKMapRect> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(rects, {});
    }
    std::mutex mutex;
    std::vector<MKMapRect> rects;
};

QColor probe(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && a.alpha() > 240;
}

// A region's rectangles, to compare and print.
std::string describe(const QRegion& region) {
    std::string text;
    for (const QRect& rect : region) {
        text += "(" + std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " +
                std::to_string(rect.width()) + "x" + std::to_string(rect.height()) + ")";
    }
    return text.empty() ? "nothing" : text;
}

std::string png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A tile whose four quarters have four colours.
QImage quarters(int size) {
    QImage image(size, size, QImage::Format_RGB32);
    QPainter painter(&image);
    const int half = size / 2;
    painter.fillRect(0, 0, half, half, QColor(200, 30, 30));
    painter.fillRect(half, 0, half, half, QColor(30, 200, 30));
    painter.fillRect(0, half, half, half, QColor(30, 30, 200));
    painter.fillRect(half, half, half, half, QColor(200, 200, 30));
    return image;
}

class TileOverlayRendererTest : public TilesTest {
  protected:
    void SetUp() override {
        TilesTest::SetUp();
        QuovaTileOverlay::resetZoomOutClockForTesting();
        TileCacheManager::setSessionFactory(sessions_.factory());
    }
    void TearDown() override {
        sessions_.finishAllCancelled();
        platform::UserDefaults::standard().remove("shouldShowTileDebugInfo");
        TilesTest::TearDown();
    }
    // A source drawn from one level lower from level 9 on (shiftLevel 2), or never shifted (0), whose
    // servers stop at level 14: cells of level 15 are drawn from enlarged tiles on any screen.
    std::shared_ptr<TileOverlayRenderer> make(int64_t shiftLevel, int64_t maxTileZ = 14) {
        overlay_ = QuovaTileOverlay::initOverlayForMap(
            "Render", maxTileZ, "RenderTiles", "https://t.invalid/%1$@/%2$@/%3$@.png", {"a"}, 9, shiftLevel);
        overlay_->setDelegate(view_);
        renderer_ = TileOverlayRenderer::makeForOverlay(overlay_);
        // Cells for a plain screen: a dense one draws finer tiles (the finer-level test shows that).
        renderer_->setContentScaleFactor(1);
        manager_ = TileCacheManager::sharedInstanceForMap("Render");
        return renderer_;
    }
    static MKMapRect cell(int64_t column, int64_t row, int64_t z) {
        const double side = kWorld / std::pow(2.0, double(z));
        return {{double(column) * side, double(row) * side}, {side, side}};
    }
    static double scaleOfLevel(int64_t z) { return std::pow(2.0, double(z - 20)); }
    void storeFile(const std::string& storagePath, const std::string& bytes) {
        ASSERT_TRUE(
            manager_->storeTile({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, storagePath));
    }
    QImage draw(int64_t column, int64_t row, int64_t z, std::vector<std::string>* texts = nullptr) {
        QImageGraphicsContext context(cell(column, row, z), scaleOfLevel(z));
        renderer_->drawMapRect(cell(column, row, z), scaleOfLevel(z), context);
        if (texts) *texts = context.texts();
        return context.finish();
    }
    // As the map view draws a cell: a QPainter on a transparent premultiplied image, renderer space
    // scaled to the cell's pixels, through the map kit's Qt context.
    QImage drawOnMapCell(int64_t column, int64_t row, int64_t z) {
        QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const MKMapRect rendererRect = renderer_->rectForMapRect(cell(column, row, z));
        painter.scale(scaleOfLevel(z), scaleOfLevel(z));
        painter.translate(-rendererRect.origin.x, -rendererRect.origin.y);
        platform::MKQtGraphicsContext context(painter);
        renderer_->drawMapRect(cell(column, row, z), scaleOfLevel(z), context);
        painter.end();
        return image;
    }
    size_t tasks() { return sessions_.allTasks().size(); }

    FakeTileSessions sessions_;
    std::shared_ptr<tervolo::testsupport::FakeTileMapView> view_ =
        std::make_shared<tervolo::testsupport::FakeTileMapView>();
    std::shared_ptr<QuovaTileOverlay> overlay_;
    std::shared_ptr<TileOverlayRenderer> renderer_;
    std::shared_ptr<TileCacheManager> manager_;
};

TEST_F(TileOverlayRendererTest, AWholeTileIsDrawnNorthUpIntoItsCellWhateverItsPixelSize) {
    make(0);
    EXPECT_EQ(countSystemLines("TileOVerlayRenderer initialized"), 1u);
    for (int size : {256, 512}) {
        SCOPED_TRACE(size);
        storeFile("8-3-4", LoopbackTileServer::tilePNG(8, 3, 4, size));
        renderer_->tileWasStored(*tile(8, 3, 4));
        const QImage image = draw(3, 4, 8);
        EXPECT_TRUE(near(probe(image, 128, 0), QColor(255, 0, 0))) << "the north row is at the top";
        EXPECT_TRUE(near(probe(image, 5, 255), LoopbackTileServer::tileColor(8, 3, 4)));
        EXPECT_TRUE(near(probe(image, 250, 128), LoopbackTileServer::tileColor(8, 3, 4)));
        EXPECT_TRUE(near(probe(image, 255, 255), LoopbackTileServer::tileColor(8, 3, 4)))
            << "the whole box is filled";
    }
}

TEST_F(TileOverlayRendererTest, CellsOfALowerTileAreItsQuartersAndShareOneCacheEntry) {
    make(2);
    for (int size : {256, 512}) {
        SCOPED_TRACE(size);
        renderer_->tileCacheWasCleared();
        storeFile("14-50-38", png(quarters(size)));
        struct Case {
            int64_t column, row;
            QColor colour;
        } cases[] = {{100, 76, QColor(200, 30, 30)},
                     {101, 76, QColor(30, 200, 30)},
                     {100, 77, QColor(30, 30, 200)},
                     {101, 77, QColor(200, 200, 30)}};
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.column << "," << c.row);
            const QImage image = draw(c.column, c.row, 15);
            for (auto [x, y] : {std::pair{2, 2}, {128, 128}, {253, 253}}) {
                EXPECT_TRUE(near(probe(image, x, y), c.colour)) << x << "," << y;
            }
        }
        EXPECT_EQ(renderer_->zoomedTileCount(), 1u);
        EXPECT_TRUE(renderer_->hasZoomedTile("14-50-38-2"));
        EXPECT_EQ(countSystemLines("zoomed tile for key 14-50-38-2 not found - rendering & caching"),
                  size == 256 ? 1u : 2u);
    }
}

// The map view's Qt context gets the decoded tile itself (a cell of a lower
// tile as a view of its pixels); any other context gets the map kit's bitmap.
// Both must put the same pixels into the cell.
TEST_F(TileOverlayRendererTest, TheMapViewsQtContextDrawsTheSamePixelsAsABitmapContext) {
    QImage translucent(256, 256, QImage::Format_ARGB32);
    translucent.fill(QColor(20, 120, 220, 128));
    QPainter(&translucent).fillRect(0, 0, 128, 64, QColor(250, 10, 10, 200));
    struct Case {
        const char* name;
        int64_t shift;
        std::string bytes;
        std::string storagePath;
        int64_t column, row, z;
    } cases[] = {
        {"whole 256", 0, LoopbackTileServer::tilePNG(8, 3, 4, 256), "8-3-4", 3, 4, 8},
        {"whole 512", 0, LoopbackTileServer::tilePNG(8, 3, 4, 512), "8-3-4", 3, 4, 8},
        {"whole translucent", 0, png(translucent), "8-3-4", 3, 4, 8},
        {"north-west cell", 2, png(quarters(256)), "14-50-38", 100, 76, 15},
        {"south-east cell of 512", 2, png(quarters(512)), "14-50-38", 101, 77, 15},
        {"north-east translucent cell", 2, png(translucent), "14-50-38", 101, 76, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.shift);
        storeFile(c.storagePath, c.bytes);
        renderer_->tileCacheWasCleared();
        const QImage painted = drawOnMapCell(c.column, c.row, c.z);
        const QImage bitmap = draw(c.column, c.row, c.z);
        ASSERT_EQ(painted.size(), bitmap.size());
        int worst = 0;
        for (int y = 0; y < painted.height(); ++y) {
            for (int x = 0; x < painted.width(); ++x) {
                const QRgb a = painted.pixel(x, y);
                const QRgb b = bitmap.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            }
        }
        EXPECT_LE(worst, 1);
        EXPECT_GT(qAlpha(painted.pixel(128, 128)), 0) << "drawn at all";
    }
}

TEST_F(TileOverlayRendererTest, StatesDecideWhatIsDrawnQueuedAndDownloaded) {
    make(0);
    const auto waiting = tile(10, 1, 1, cell(1, 1, 10));
    // One slot: the first ask runs, the second waits.
    manager_->downloadTileAsync(tile(10, 9, 9), nullptr, {}, 0);
    manager_->downloadTileAsync(waiting, nullptr, {}, 0);
    ASSERT_EQ(manager_->tileStateForTile(*tile(10, 9, 9)), 3u);
    ASSERT_EQ(manager_->tileStateForTile(*waiting), 2u);
    for (auto [column, row] : {std::pair{9, 9}, {1, 1}}) {
        const QImage image = draw(column, row, 10);
        EXPECT_EQ(probe(image, 128, 128).alpha(), 0) << "not drawn";
    }
    EXPECT_EQ(manager_->dirtyTiles().size(), 2u) << "queued for the redraw";

    // Outdated: drawn from the old bytes, and one download posted.
    storeFile("10-5-5", LoopbackTileServer::tilePNG(10, 5, 5));
    age(manager_->tempDir() + "/10-5-5.image", 8 * 86400);
    const size_t before = tasks();
    EXPECT_TRUE(near(probe(draw(5, 5, 10), 128, 128), LoopbackTileServer::tileColor(10, 5, 5)));
    platform::RunLoop::runUntilIdle();
    EXPECT_EQ(tasks(), before + 1);

    // Missing: canDraw and draw each want it; one request is posted.
    EXPECT_TRUE(renderer_->canDrawMapRect(cell(6, 6, 10), scaleOfLevel(10)));
    draw(6, 6, 10);
    platform::RunLoop::runUntilIdle();
    EXPECT_EQ(tasks(), before + 2);
    EXPECT_FALSE(hasSystemLineContaining("tile 10-6-6 is already"));

    // Beyond the source's levels nothing can be drawn.
    EXPECT_FALSE(renderer_->canDrawMapRect(cell(0, 0, 20), scaleOfLevel(20)));
}

// A cell's content version is known only while all its tiles are stored and fresh, so that the map's
// redraws keep such cells and draw again every cell that still waits for a tile; it changes with
// anything that changes the picture.
TEST_F(TileOverlayRendererTest, AContentVersionOnlyForCellsOfFreshTiles) {
    make(0);
    auto version = [&](int64_t column, int64_t row, int64_t z) {
        return renderer_->contentVersionForMapRect(cell(column, row, z), scaleOfLevel(z));
    };
    storeFile("10-3-3", LoopbackTileServer::tilePNG(10, 3, 3));
    storeFile("10-4-3", LoopbackTileServer::tilePNG(10, 4, 3));
    storeFile("10-7-7", LoopbackTileServer::tilePNG(10, 7, 7));
    age(manager_->tempDir() + "/10-7-7.image", 8 * 86400);
    manager_->downloadTileAsync(tile(10, 9, 9), nullptr, {}, 0);

    const auto fresh = version(3, 3, 10);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(version(3, 3, 10), fresh) << "asked again";
    EXPECT_NE(version(4, 3, 10), fresh) << "another tile";
    EXPECT_EQ(version(7, 7, 10), std::nullopt) << "outdated";
    EXPECT_EQ(version(9, 9, 10), std::nullopt) << "being downloaded";
    EXPECT_EQ(version(6, 6, 10), std::nullopt) << "missing";
    EXPECT_EQ(version(0, 0, 20), std::nullopt) << "beyond the source's levels";

    renderer_->setAlpha(0.5);
    EXPECT_NE(version(3, 3, 10), fresh) << "another alpha";
    renderer_->setAlpha(1);
    platform::UserDefaults::standard().set("shouldShowTileDebugInfo", platform::PropertyValue(int64_t(1)));
    EXPECT_NE(version(3, 3, 10), fresh) << "the debug label";
    platform::UserDefaults::standard().remove("shouldShowTileDebugInfo");
    renderer_->setContentScaleFactor(2);
    EXPECT_NE(version(3, 3, 10), fresh) << "a dense screen's tiles";
    renderer_->setContentScaleFactor(1);
    EXPECT_EQ(version(3, 3, 10), fresh);

    manager_->discardUndecodableTile("10-3-3");
    EXPECT_EQ(version(3, 3, 10), std::nullopt) << "deleted";
}

// A tile stored again (downloaded anew once it went out of date) changes the content version of every
// cell it feeds, 2 × 2 cells of the next level here, and they are drawn from its new picture, not from
// the old one decoded before; so does the same tile of another folder (a source made anew for the map).
TEST_F(TileOverlayRendererTest, ATileStoredAgainChangesEveryCellItFeeds) {
    make(2);
    struct Cell {
        int64_t column;
        int64_t row;
        QColor first;
    };
    const Cell cells[] = {{100, 76, QColor(200, 30, 30)},
                          {101, 76, QColor(30, 200, 30)},
                          {100, 77, QColor(30, 30, 200)},
                          {101, 77, QColor(200, 200, 30)}};
    auto version = [&](const Cell& c) {
        return renderer_->contentVersionForMapRect(cell(c.column, c.row, 15), scaleOfLevel(15));
    };
    storeFile("14-50-38", png(quarters(256)));
    std::vector<std::optional<uint64_t>> first;
    for (const Cell& c : cells) {
        first.push_back(version(c));
        ASSERT_TRUE(first.back().has_value());
        EXPECT_TRUE(near(probe(draw(c.column, c.row, 15), 128, 128), c.first));
        EXPECT_EQ(version(c), first.back()) << "drawing changes nothing";
    }
    ASSERT_TRUE(renderer_->hasZoomedTile("14-50-38-2"));

    QImage plain(256, 256, QImage::Format_RGB32);
    plain.fill(QColor(90, 60, 160));
    storeFile("14-50-38", png(plain));
    std::vector<std::optional<uint64_t>> second;
    for (size_t i = 0; i < std::size(cells); ++i) {
        second.push_back(version(cells[i]));
        ASSERT_TRUE(second.back().has_value());
        EXPECT_NE(second.back(), first[i]);
        EXPECT_TRUE(near(probe(draw(cells[i].column, cells[i].row, 15), 128, 128), QColor(90, 60, 160)));
    }
    // The same bytes stored once more are another file all the same.
    storeFile("14-50-38", png(plain));
    EXPECT_NE(version(cells[0]), second[0]);

    // A manager made anew for the map keeps its files in another folder.
    const auto stored = version(cells[0]);
    ASSERT_TRUE(TileCacheManager::initWithMap("Render", "https://t.invalid/%1$@/%2$@/%3$@.png", {"a"},
                                              "OtherRenderTiles", overlay_));
    manager_ = TileCacheManager::sharedInstanceForMap("Render");
    storeFile("14-50-38", png(plain));
    ASSERT_TRUE(version(cells[0]).has_value());
    EXPECT_NE(version(cells[0]), stored);
}

// The tiles in view are those drawing lists for the view: where cells enlarge lower tiles, the lower
// ones. The cache manager asks those again after a cool-down, starts them first and keeps their
// failures, as it does for a view of the source's own levels.
TEST_F(TileOverlayRendererTest, TheLowerTilesOfEnlargedCellsAreTheTilesInView) {
    make(2);
    view_->setVisibleMapRect(cell(101, 77, 15));
    draw(101, 77, 15);
    EXPECT_TRUE(manager_->isTileVisible({50, 38, 14, 1.0}));
    EXPECT_FALSE(manager_->isTileVisible({101, 77, 15, 1.0})) << "no tile of the view's level is drawn";
    EXPECT_FALSE(manager_->isTileVisible({60, 38, 14, 1.0}));
    view_->setVisibleMapRect(cell(50, 38, 14));
    draw(50, 38, 14);
    EXPECT_TRUE(manager_->isTileVisible({50, 38, 14, 1.0}));
    EXPECT_FALSE(manager_->isTileVisible({25, 19, 13, 1.0}));
}

TEST_F(TileOverlayRendererTest, ACachedFileThatDoesNotDecodeIsDeletedAndAskedForAgain) {
    make(0);
    storeFile("10-2-2", "<html>captive portal</html>");
    const size_t before = tasks();
    const QImage image = draw(2, 2, 10);
    EXPECT_EQ(probe(image, 128, 128).alpha(), 0);
    EXPECT_EQ(manager_->tileStateForTile(*tile(10, 2, 2)), 0u);
    EXPECT_FALSE(std::filesystem::exists(manager_->tempDir() + "/10-2-2.image"));
    platform::RunLoop::runUntilIdle();
    EXPECT_EQ(tasks(), before + 1);
}

// What a cell marks as still to come is exactly the boxes of the tiles it lists and does not draw,
// in the cell's pixels: the map shows another level's picture there until the redraw, and the
// tiles drawn beside them stay as drawn.
TEST_F(TileOverlayRendererTest, TheBoxesOfTilesNotDrawnAreMarkedAsStillToCome) {
    const std::string html = "<html>captive portal</html>";
    struct Case {
        const char* name;
        int64_t shift;
        double ratio;                                             // device pixels per point
        int64_t column, row, z;                                   // the area's north-west cell
        int span;                                                 // cells across the area
        std::vector<std::pair<std::string, std::string>> stored;  // storage path, bytes
        std::vector<QRect> toCome;  // 256 pixels a point-cell at ratio 1, 512 at ratio 2
    } cases[] = {
        {"a missing tile", 0, 1, 6, 6, 10, 1, {}, {QRect(0, 0, 256, 256)}},
        {"a drawn tile", 0, 1, 3, 3, 10, 1, {{"10-3-3", LoopbackTileServer::tilePNG(10, 3, 3)}}, {}},
        {"finer tiles, two of four stored",
         2,
         2,
         6,
         6,
         10,
         1,
         {{"11-12-12", LoopbackTileServer::tilePNG(11, 12, 12)},
          {"11-13-13", LoopbackTileServer::tilePNG(11, 13, 13)}},
         {QRect(256, 0, 256, 256), QRect(0, 256, 256, 256)}},
        {"finer tiles, all stored",
         2,
         2,
         6,
         6,
         10,
         1,
         {{"11-12-12", LoopbackTileServer::tilePNG(11, 12, 12)},
          {"11-13-12", LoopbackTileServer::tilePNG(11, 13, 12)},
          {"11-12-13", LoopbackTileServer::tilePNG(11, 12, 13)},
          {"11-13-13", LoopbackTileServer::tilePNG(11, 13, 13)}},
         {}},
        // Beyond the source's last level each cell is cut from a lower tile: 2 × 2 cells of four
        // lower tiles, two of them stored.
        {"cells of lower tiles, two of four stored",
         2,
         2,
         101,
         77,
         15,
         2,
         {{"14-50-38", png(quarters(256))}, {"14-51-39", png(quarters(256))}},
         {QRect(512, 0, 512, 512), QRect(0, 512, 512, 512)}},
        {"an undecodable tile", 0, 1, 2, 2, 10, 1, {{"10-2-2", html}}, {QRect(0, 0, 256, 256)}},
        {"a cell of an undecodable lower tile",
         2,
         2,
         101,
         77,
         15,
         1,
         {{"14-50-38", html}},
         {QRect(0, 0, 512, 512)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TileCacheManager::resetForTesting();
        make(c.shift);
        manager_->clearCacheDirs();  // the cases share the source's folder
        renderer_->setContentScaleFactor(c.ratio);
        for (const auto& [path, bytes] : c.stored) storeFile(path, bytes);
        const double side = cell(c.column, c.row, c.z).size.width * c.span;
        const MKMapRect area{cell(c.column, c.row, c.z).origin, {side, side}};
        const int pixels = int(256 * c.ratio) * c.span;
        QImageGraphicsContext context(area, scaleOfLevel(c.z), pixels);
        renderer_->drawMapRect(area, scaleOfLevel(c.z), context);
        const QImage image = context.finish();
        QRegion expected;
        for (const QRect& rect : c.toCome) expected |= rect;
        EXPECT_EQ(describe(context.contentToCome()), describe(expected));
        // An area still to come comes with a redraw: the map must not keep the picture as it is.
        if (!c.toCome.empty()) {
            EXPECT_EQ(renderer_->contentVersionForMapRect(area, scaleOfLevel(c.z)), std::nullopt);
        }
        // What is not to come was drawn.
        for (int y = 16; y < pixels; y += 32) {
            for (int x = 16; x < pixels; x += 32) {
                if (expected.contains(QPoint(x, y))) continue;
                ASSERT_GT(probe(image, x, y).alpha(), 0) << x << "," << y;
            }
        }
        platform::RunLoop::runUntilIdle();
        sessions_.finishAllCancelled();
    }
}

// A tile the server refused for good, or given up for a cool-down after failing, is not coming:
// its cell is not marked and the base map shows there. Waiting for its next attempt it is still
// coming, and so is a tile asked again once its cool-down is over.
TEST_F(TileOverlayRendererTest, TilesGivenUpAreNotMarkedUntilTheyAreAskedForAgain) {
    struct Case {
        const char* name;
        int64_t status;
        int failures;  // replies until it is given up
        bool final;
    } cases[] = {
        {"refused for good", 404, 1, true},
        {"failing", 500, 2, false},
    };
    const QRegion wholeCell(0, 0, 256, 256);
    auto toCome = [&] {
        QImageGraphicsContext context(cell(6, 6, 10), scaleOfLevel(10));
        renderer_->drawMapRect(cell(6, 6, 10), scaleOfLevel(10), context);
        platform::RunLoop::runUntilIdle();  // the download it posts reaches the manager
        return describe(context.contentToCome());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TileCacheManager::resetForTesting();
        systemLog_->clear();
        make(0);
        EXPECT_EQ(toCome(), describe(wholeCell)) << "missing";
        for (int failure = 1; failure <= c.failures; ++failure) {
            EXPECT_EQ(toCome(), describe(wholeCell)) << "on its way";
            std::shared_ptr<tervolo::testsupport::FakeTileDownloadSession::Task> asked;
            for (auto& task : sessions_.runningTasks()) {
                if (task->url.ends_with("/10/6/6.png")) asked = task;
            }
            ASSERT_TRUE(asked);
            tervolo::testsupport::FakeTileDownloadSession::finish(
                asked, tervolo::testsupport::httpReply(asked->url, c.status, ""));
            if (failure < c.failures) {
                EXPECT_EQ(toCome(), describe(wholeCell)) << "waiting for its next attempt";
                time_->advance(1.0);
            }
        }
        EXPECT_EQ(toCome(), describe(QRegion())) << "given up";
        EXPECT_TRUE(hasSystemLineContaining("tile 10-6-6 was given up on; skipping"));
        time_->advance(TileCacheManager::kFirstCoolDownSeconds + 1);
        platform::RunLoop::runUntilIdle();
        EXPECT_EQ(toCome(), describe(c.final ? QRegion() : wholeCell))
            << "after a cool-down the tile in view is asked again; a refusal stands";
        sessions_.finishAllCancelled();
    }
}

TEST_F(TileOverlayRendererTest, DebugLabelAndTheZoomLevelLine) {
    // Text needs the fonts of a GUI application (offscreen).
    static int argc = 1;
    static char name[] = "tervolo_tiles_tests";
    static char* argv[] = {name, nullptr};
    static auto* application = QGuiApplication::instance() ? nullptr : new QGuiApplication(argc, argv);
    (void)application;
    make(2);
    storeFile("14-50-38", png(quarters(256)));
    std::vector<std::string> texts;
    draw(101, 77, 15, &texts);
    EXPECT_TRUE(texts.empty());
    platform::UserDefaults::standard().set("shouldShowTileDebugInfo", platform::PropertyValue(int64_t(1)));
    const QImage labelled = draw(101, 77, 15, &texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"50 / 38 / 14 @2x"}));
    EXPECT_TRUE(near(probe(labelled, 0, 128), QColor(0, 0, 0), 40)) << "the tile's box is outlined";
    std::filesystem::create_directories(TILES_SCREENSHOT_DIR);
    ASSERT_TRUE(labelled.save(QString(TILES_SCREENSHOT_DIR) + "/tiles_debug_label.png"));
    EXPECT_EQ(countSystemLines("storing lastRequestedZoomLevel 15"), 1u) << "two draws at one level log once";
    EXPECT_EQ(renderer_->getLastRequestedZoomLevel(), 15);
    // The tiles in view are the lower ones the cells are drawn from.
    EXPECT_EQ(overlay_->currentZoomLevel(), 14);
}

TEST_F(TileOverlayRendererTest, TheZoomedCacheIsPurgedByAgeAndBoundedInCountAndBytes) {
    make(2);
    const std::string lower = png(quarters(256));
    auto drawLower = [&](int64_t x) {
        storeFile(tileStoragePath(14, uint64_t(x), 0), lower);
        draw(2 * x, 0, 15);
    };
    for (int64_t x = 0; x < 101; ++x) drawLower(x);
    EXPECT_EQ(countSystemLines("starting cache purge"), 1u);
    EXPECT_EQ(renderer_->zoomedTileCount(), 101u) << "young entries survive the purge";
    for (int64_t x = 101; x < 140; ++x) drawLower(x);
    EXPECT_EQ(renderer_->zoomedTileCount(), TileOverlayRenderer::kZoomedCacheCapacity);
    EXPECT_LE(renderer_->zoomedTileBytes(), TileOverlayRenderer::kZoomedCacheBytes);
    EXPECT_FALSE(renderer_->hasZoomedTile("14-0-0-2")) << "the least recently used left first";
    EXPECT_TRUE(renderer_->hasZoomedTile("14-139-0-2"));
    time_->advance(6.0);
    drawLower(140);
    EXPECT_EQ(renderer_->zoomedTileCount(), 1u);
    EXPECT_EQ(countSystemLines("1 tiles remaining after cache purge"), 1u);
}

TEST_F(TileOverlayRendererTest, StoringATileAnewOrClearingTheCacheDropsImagesOfTheOldBytes) {
    make(2);
    storeFile("14-50-38", png(quarters(256)));
    draw(101, 77, 15);
    ASSERT_TRUE(renderer_->hasZoomedTile("14-50-38-2"));
    // The tile expired and comes anew from the server: its next draw shows the new bytes.
    age(manager_->tempDir() + "/14-50-38.image", TileDiskCache::kExpirySeconds + 1);
    manager_->downloadTileAsync(tile(14, 50, 38), renderer_, cell(101, 77, 15), scaleOfLevel(15));
    ASSERT_FALSE(sessions_.allTasks().empty());
    auto task = sessions_.allTasks().back();
    tervolo::testsupport::FakeTileDownloadSession::finish(
        task, tervolo::testsupport::httpReply(task->url, 200, LoopbackTileServer::tilePNG(14, 50, 38)));
    EXPECT_FALSE(renderer_->hasZoomedTile("14-50-38-2"));
    EXPECT_TRUE(near(probe(draw(101, 77, 15), 128, 128), LoopbackTileServer::tileColor(14, 50, 38)));
    EXPECT_TRUE(renderer_->hasZoomedTile("14-50-38-2"));
    overlay_->clearTileCache();
    EXPECT_EQ(renderer_->zoomedTileCount(), 0u);
}

class TileRendererLoopTest : public TilesTest {};

// The map view's loop on the model: ask and draw a 3x3 viewport, let the
// loopback server answer, redraw what the renderer asks to redraw.
TEST_F(TileRendererLoopTest, FirstPassBlankThenEveryCellDrawnFromDiskWithAtMostOneFlushPerSecond) {
    LoopbackTileServer server;
    server.setLatency(0.01);
    TileCacheManager::setSessionFactory(
        [](const std::string&, platform::URLSessionConfiguration configuration) {
            configuration.resolveHook = LoopbackTileServer::resolveHook();
            return makeURLTileSession(configuration);
        });
    auto view = std::make_shared<tervolo::testsupport::FakeTileMapView>();
    const int64_t z = 10;
    const double side = kWorld / 1024;
    view->setVisibleMapRect({{550 * side, 330 * side}, {3 * side, 3 * side}});
    auto overlay = QuovaTileOverlay::initOverlayForMap("Loop", 19, "LoopTiles", server.pattern(),
                                                       {"a", "b", "d", "e"}, 30, 0);
    overlay->setDelegate(view);
    auto renderer = TileOverlayRenderer::makeForOverlay(overlay);
    RecordingHost host;
    renderer->setHost(&host);
    const double scale = std::pow(2.0, double(z - 20));
    auto cellAt = [&](int i) {
        return MKMapRect{{(550 + i % 3) * side, (330 + i / 3) * side}, {side, side}};
    };

    QImage screen(768, 768, QImage::Format_ARGB32_Premultiplied);
    auto pass = [&] {
        screen.fill(QColor(230, 230, 230));
        QPainter painter(&screen);
        int drawn = 0;
        for (int i = 0; i < 9; ++i) {
            if (!renderer->canDrawMapRect(cellAt(i), scale)) continue;
            QImageGraphicsContext context(cellAt(i), scale);
            renderer->drawMapRect(cellAt(i), scale, context);
            const QImage image = context.finish();
            painter.drawImage((i % 3) * 256, (i / 3) * 256, image);
            drawn +=
                near(probe(image, 128, 128), LoopbackTileServer::tileColor(int(z), 550 + i % 3, 330 + i / 3))
                    ? 1
                    : 0;
        }
        return drawn;
    };

    EXPECT_EQ(pass(), 0) << "the first pass is blank";
    EXPECT_EQ(renderer->getLastRequestedZoomLevel(), z);
    platform::RunLoop::runUntilIdle();  // the posted downloads reach the manager
    auto manager = TileCacheManager::sharedInstanceForMap("Loop");
    ASSERT_TRUE(platform::RunLoop::runUntil(
        [&] { return manager->connectionCount() == 0 && server.requestCount() >= 9; }, 10));
    EXPECT_EQ(server.requestCount(), 9u) << "one request per tile";
    // Replies are still being handled on the sessions' queues: let virtual
    // time run until every cell was asked to redraw (its tile's frame, or
    // the whole overlay one second after the last download).
    std::vector<MKMapRect> asked;
    auto covered = [&](int i) {
        return std::any_of(asked.begin(), asked.end(), [&](const MKMapRect& rect) {
            return platform::MKMapRectIsNull(rect) || platform::MKMapRectContainsRect(rect, cellAt(i));
        });
    };
    const double start = time_->clock().monotonicSeconds();
    ASSERT_TRUE(platform::RunLoop::runUntil(
        [&] {
            time_->advance(0.25);
            for (const auto& rect : host.taken()) asked.push_back(rect);
            for (int i = 0; i < 9; ++i) {
                if (!covered(i)) return false;
            }
            return hasSystemLineContaining("QuovaTileOverlay for Loop: setNeedsRedraw");
        },
        10));
    const double elapsed = time_->clock().monotonicSeconds() - start;
    EXPECT_LE(double(countSystemLines("Redrawing dirty tiles.")), std::floor(elapsed) + 1)
        << "at most one flush per second";
    EXPECT_EQ(pass(), 9) << "the second pass draws every cell from disk";
    EXPECT_EQ(server.requestCount(), 9u);
    renderer->setHost(nullptr);

    std::filesystem::create_directories(TILES_SCREENSHOT_DIR);
    ASSERT_TRUE(screen.save(QString(TILES_SCREENSHOT_DIR) + "/tiles_renderer_viewport.png"));
}

// A disk that refuses every tile, under a view of more tiles than the few the manager once kept in
// memory for it: ten seconds of redraws (each draws every cell, as the map does while tiles arrive)
// ask the server for each tile once, then every cell is drawn from memory and nothing more is
// asked. The failed stores are logged once, not once a tile.
TEST_F(TileRendererLoopTest, ADiskThatRefusesEveryTileAsksForEachTileInViewOnce) {
    LoopbackTileServer server;
    TileCacheManager::setSessionFactory(
        [](const std::string&, platform::URLSessionConfiguration configuration) {
            configuration.resolveHook = LoopbackTileServer::resolveHook();
            return makeURLTileSession(configuration);
        });
    tervolo::testsupport::UnwritableFolder unwritable(documents() + "/FullDiskTiles");
    constexpr int kColumns = 12;
    constexpr int kRows = 8;
    static_assert(kColumns * kRows > 64, "more tiles in view than the old bound");
    auto view = std::make_shared<tervolo::testsupport::FakeTileMapView>();
    const double side = kWorld / 1024;
    view->setVisibleMapRect({{500 * side, 300 * side}, {kColumns * side, kRows * side}});
    auto overlay = QuovaTileOverlay::initOverlayForMap("FullDisk", 19, "FullDiskTiles", server.pattern(),
                                                       {"a", "b", "d", "e"}, 30, 0);
    overlay->setDelegate(view);
    auto renderer = TileOverlayRenderer::makeForOverlay(overlay);
    renderer->setContentScaleFactor(1);
    RecordingHost host;
    renderer->setHost(&host);
    auto manager = TileCacheManager::sharedInstanceForMap("FullDisk");
    const double scale = std::pow(2.0, -10.0);
    auto drawEveryCell = [&] {
        int drawn = 0;
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < kColumns; ++column) {
                const MKMapRect cell{{(500 + column) * side, (300 + row) * side}, {side, side}};
                if (!renderer->canDrawMapRect(cell, scale)) continue;
                QImageGraphicsContext context(cell, scale);
                renderer->drawMapRect(cell, scale, context);
                drawn += near(probe(context.finish(), 128, 128),
                              LoopbackTileServer::tileColor(10, 500 + column, 300 + row))
                             ? 1
                             : 0;
            }
        }
        // The downloads the draws posted reach the manager, and their replies are handled.
        platform::RunLoop::runUntilIdle();
        EXPECT_TRUE(platform::RunLoop::runUntil([&] { return manager->connectionCount() == 0; }, 20));
        return drawn;
    };
    for (int second = 0; second < 10; ++second) {
        drawEveryCell();
        time_->advance(1.0);
    }
    EXPECT_EQ(drawEveryCell(), kColumns * kRows) << "every cell drawn from the tiles kept in memory";
    EXPECT_EQ(server.requestCount(), size_t(kColumns * kRows)) << "one request per tile";
    EXPECT_EQ(manager->unstoredTileCount(), size_t(kColumns * kRows));
    // Drawn: drawing again asks nothing.
    drawEveryCell();
    EXPECT_EQ(server.requestCount(), size_t(kColumns * kRows));
    EXPECT_EQ(countSystemLines("Can't store tile - failed to create tile dir"), 1u)
        << "a minute of failed stores is one line";
    renderer->setHost(nullptr);
}

// Against the loopback server, a row of three cells: at first each waits for its tile. The tile the
// server refuses and the one it keeps failing are given up, and their cells are asked to be drawn
// again; from then on only the tile that loaded is in the picture, nothing is left to come, and
// drawing the row again asks the server for nothing more.
TEST_F(TileRendererLoopTest, CellsOfTilesGivenUpAreDrawnAgainWithNothingLeftToCome) {
    LoopbackTileServer server;
    server.script("/tiles/osm/10/551/330.png", tervolo::testsupport::CannedReply::text("gone", 404));
    server.script("/tiles/osm/10/552/330.png", tervolo::testsupport::CannedReply::text("busy", 503));
    TileCacheManager::setSessionFactory(
        [](const std::string&, platform::URLSessionConfiguration configuration) {
            configuration.resolveHook = LoopbackTileServer::resolveHook();
            return makeURLTileSession(configuration);
        });
    auto view = std::make_shared<tervolo::testsupport::FakeTileMapView>();
    const double side = kWorld / 1024;
    view->setVisibleMapRect({{550 * side, 330 * side}, {3 * side, side}});
    auto overlay = QuovaTileOverlay::initOverlayForMap("GivenUpLoop", 19, "GivenUpLoopTiles",
                                                       server.pattern(), {"a"}, 30, 0);
    overlay->setDelegate(view);
    auto renderer = TileOverlayRenderer::makeForOverlay(overlay);
    renderer->setContentScaleFactor(1);
    RecordingHost host;
    renderer->setHost(&host);
    const double scale = std::pow(2.0, -10.0);
    auto cellAt = [&](int i) { return MKMapRect{{(550 + i) * side, 330 * side}, {side, side}}; };
    auto toCome = [&](int i) {
        QImageGraphicsContext context(cellAt(i), scale);
        renderer->drawMapRect(cellAt(i), scale, context);
        return describe(context.contentToCome());
    };
    const std::string wholeCell = describe(QRegion(0, 0, 256, 256));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(toCome(i), wholeCell) << i;

    auto manager = TileCacheManager::sharedInstanceForMap("GivenUpLoop");
    std::vector<MKMapRect> asked;
    auto redrawsOf = [&](int i) {
        for (const auto& rect : host.taken()) asked.push_back(rect);
        return std::count_if(asked.begin(), asked.end(),
                             [&](const MKMapRect& rect) { return rect == cellAt(i); });
    };
    // The failing tile's second attempt comes a second after its first failure.
    ASSERT_TRUE(platform::RunLoop::runUntil(
        [&] { return hasSystemLineContaining("tile 10-552-330 asked for again in"); }, 10));
    time_->advance(1.0);
    ASSERT_TRUE(platform::RunLoop::runUntil(
        [&] {
            return manager->tileStateForTile(*tile(10, 550, 330)) == 1 && redrawsOf(1) > 0 &&
                   redrawsOf(2) > 0 && hasSystemLineContaining("tile 10-552-330 giving up after 2 attempts");
        },
        10));
    EXPECT_EQ(toCome(0), describe(QRegion())) << "loaded";
    EXPECT_EQ(toCome(1), describe(QRegion())) << "refused";
    EXPECT_EQ(toCome(2), describe(QRegion())) << "failing";

    // Each draw asks for the given-up tiles again: a redraw that led to another request (and so to
    // another reply that gives the tile up and redraws it) would show here.
    for (int second = 0; second < 5; ++second) {
        for (int i = 0; i < 3; ++i) toCome(i);
        platform::RunLoop::runUntilIdle();
        time_->advance(1.0);
    }
    EXPECT_EQ(server.requestCount("/tiles/osm/10/551/330.png"), 1u);
    EXPECT_EQ(server.requestCount("/tiles/osm/10/552/330.png"), 2u);
    renderer->setHost(nullptr);
}

}  // namespace
}  // namespace tervolo::tiles
