// What a fix of the user's position and a camera set cost on screen: frames counted, not timed. A map
// that shows the same picture must not draw it again, and one that changed by a few pixels draws one
// frame, wherever the dot is and whether the map follows it or not.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QLineF>
#include <QMainWindow>
#include <QPaintEvent>
#include <QPainter>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/dispatch/RunLoop.hpp"
#include "platform/mapkit/qt/MKMapView.hpp"
#include "platform/mapkit/qt/MKMapViewCells.hpp"
#include "platform/mapkit/qt/tests/MapViewSteps.hpp"
#include "platform/ui/Animator.hpp"
#include "testsupport/VirtualClockScope.hpp"
#include "testsupport/mapkit/LevelCrossingWalk.hpp"
#include "testsupport/mapkit/RecordingMapViewDelegate.hpp"
#include "testsupport/ui/FrameComparison.hpp"
#include "testsupport/ui/TestApplication.hpp"

namespace {

using namespace platform;
using tervolo::testsupport::differingPixels;
using tervolo::testsupport::unmatchedPixels;

// A map view that counts the frames it paints.
struct PaintCountingMap : MKMapView {
    int paints = 0;
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        MKMapView::paintEvent(event);
    }
};

// A circle renderer that records which cells it drew (drawing threads call it).
struct CellRecordingRenderer : MKCircleRenderer {
    using MKCircleRenderer::MKCircleRenderer;
    std::mutex mutex;
    std::vector<std::tuple<double, double, double>> drawn;  // x, y, width of each cell drawn
    void drawMapRect(const MKMapRect& rect, MKZoomScale zoomScale, MKGraphicsContext& context) override {
        {
            std::lock_guard lock(mutex);
            drawn.emplace_back(rect.origin.x, rect.origin.y, rect.size.width);
        }
        MKCircleRenderer::drawMapRect(rect, zoomScale, context);
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return drawn.size();
    }
    // Cells drawn more than once.
    size_t drawnAgain() {
        std::lock_guard lock(mutex);
        std::set<std::tuple<double, double, double>> seen;
        size_t again = 0;
        for (const auto& cell : drawn) again += seen.insert(cell).second ? 0 : 1;
        return again;
    }
};

// A renderer that tells what its cells would show (a version), or not (nullopt).
struct VersionedRenderer : CellRecordingRenderer {
    using CellRecordingRenderer::CellRecordingRenderer;
    std::atomic<int64_t> version{7};  // < 0: not known
    std::atomic<bool> changesWhileDrawn{false};
    std::optional<uint64_t> contentVersionForMapRect(const MKMapRect&, MKZoomScale) override {
        const int64_t now = changesWhileDrawn ? version.fetch_add(1) : version.load();
        if (now < 0) return std::nullopt;
        return static_cast<uint64_t>(now);
    }
};

class MapRepaints : public ::testing::Test {
  protected:
    void SetUp() override {
        tervolo::testsupport::sharedTestApplication("tervolo_platform_mapkit_qt_tests");
        window = std::make_unique<QMainWindow>();
        map = new PaintCountingMap;
        window->setCentralWidget(map);
        window->resize(800, 600);
        window->show();
        map->setDelegate(delegate);
        map->clearCellCache();
        settle();
    }
    void TearDown() override {
        window.reset();
        RunLoop::runUntilIdle();
    }

    // Everything asked for drawn and shown: cells, their repaints, the queued did-change.
    void settle() {
        settleCells(*map);
        time.advance(1);
        RunLoop::runUntilIdle();
        QApplication::processEvents();
    }
    // A second of virtual time in frames of the animations' rate, the event loop turned after each:
    // what the map paints meanwhile.
    int paintsOverASecond() {
        map->paints = 0;
        for (int frame = 0; frame < 60; ++frame) {
            time.advance(Animator::kFrameInterval);
            RunLoop::runUntilIdle();
            QApplication::processEvents();
        }
        return map->paints;
    }
    // A translucent circle under all of the view, drawn by a renderer of type R that `renderer` holds
    // once the map has asked for it.
    template <typename R>
    void addCircleUnderTheView(std::shared_ptr<R>& renderer) {
        delegate->rendererFactory = [&renderer](const std::shared_ptr<MKOverlay>& overlay) {
            renderer = std::make_shared<R>(std::dynamic_pointer_cast<MKCircle>(overlay));
            renderer->setFillColor(Color(0, 0.48, 1, 0.25));
            return renderer;
        };
        map->addOverlay(std::make_shared<MKCircle>(helsinki, 5000));
    }
    void fix(CLLocationCoordinate2D at, double accuracy) {
        map->updateUserLocation(CLLocation(at, 0, accuracy, -1, Date{0}));
    }
    CLLocationCoordinate2D coordinateAt(double x, double y) const { return map->convertPoint({x, y}); }
    // Metres of accuracy whose halo has a radius of `points` view points at `at`.
    double accuracyForHalo(CLLocationCoordinate2D at, double points) const {
        return points / (MKMapPointsPerMeterAtLatitude(at.latitude) * map->zoomScale());
    }

    tervolo::testsupport::VirtualClockScope time;
    std::shared_ptr<tervolo::testsupport::RecordingMapViewDelegate> delegate =
        std::make_shared<tervolo::testsupport::RecordingMapViewDelegate>();
    std::unique_ptr<QMainWindow> window;
    PaintCountingMap* map = nullptr;
    const CLLocationCoordinate2D helsinki{60.1699, 24.9384};
};

// One fix that puts the dot at, across or past an edge of the view repaints the dot's old and new
// places once; the frame that shows them is the last, however long the event loop turns.
TEST_F(MapRepaints, ADotAtTheEdgeOfTheViewSettlesAfterOnePaint) {
    show(*map, helsinki, 17);
    fix(helsinki, 4.5);
    map->setShowsUserLocation(true);
    settle();
    const double w = map->width();
    const double h = map->height();
    struct Case {
        const char* what;
        double x, y;        // where the fix puts the dot, view points
        double haloPoints;  // its accuracy halo's radius (0: a fix of 4.5 m, too small for one)
    };
    const Case cases[] = {
        {"the dot 4 pt from the right edge", w - 4, h / 2, 0},
        {"the dot 4 pt from the top edge", w / 2, 4, 0},
        {"only the halo across the right edge", w - 30, h / 2, 60},
        {"the dot leaving the left edge", -5, h / 2, 0},
        {"the halo alone still in view", -40, h / 2, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // From the middle, as a settled view shows it.
        fix(helsinki, 4.5);
        settle();
        map->paints = 0;
        const CLLocationCoordinate2D at = coordinateAt(c.x, c.y);
        fix(at, c.haloPoints > 0 ? accuracyForHalo(at, c.haloPoints) : 4.5);
        for (int turn = 0; turn < 500; ++turn) QApplication::processEvents();
        EXPECT_GE(map->paints, 1);
        EXPECT_LE(map->paints, 2) << "paints in 500 turns of the event loop";
    }
}

// A camera set that moves nothing on screen by a device pixel (a retry that centres the map on a
// position a fraction of a pixel from where it is centred already) neither animates nor draws, and
// tells the delegate of no region change.
TEST_F(MapRepaints, ACameraSetThatMovesNothingDrawsNothing) {
    show(*map, helsinki, 17);
    settle();
    const double ratio = map->devicePixelRatioF();
    struct Case {
        const char* what;
        double dx;        // view points east
        double heading;   // degrees
        double distance;  // times the camera's distance
    };
    // The view's corners lie 500 points from its middle: a turn of 0.01° moves them 0.09 points.
    const Case cases[] = {
        {"a third of a device pixel east", 0.33 / ratio, 0, 1},
        {"a hundredth of a degree turned", 0, 0.01, 1},
        {"a ten-thousandth closer", 0, 0, 0.9999},
        {"all three", 0.33 / ratio, 0.01, 1.0001},
    };
    for (const bool animated : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (animated ? ", animated" : ""));
            MKMapCamera camera = map->camera();
            const auto middle = map->convertCoordinate(camera.centerCoordinate);
            camera.centerCoordinate = coordinateAt(middle.x + c.dx, middle.y);
            camera.heading += c.heading;
            camera.centerCoordinateDistance *= c.distance;
            delegate->clear();
            map->setCamera(camera, animated);
            EXPECT_EQ(Animator::runningCount(), 0u);
            EXPECT_EQ(paintsOverASecond(), 0);
            EXPECT_TRUE(delegate->calls.empty()) << delegate->calls.front();
        }
    }
}

// Following the user: each fix centres the map on it, animated (and, with heading, turns it to the
// course). A fix a few pixels on draws one frame, not the frames of a 0.35 s animation.
TEST_F(MapRepaints, FollowingAFixAFewPixelsOnDrawsOneFrame) {
    show(*map, helsinki, 17);
    fix(helsinki, 4.5);
    map->setShowsUserLocation(true);
    map->setCenterCoordinate(helsinki);
    settle();
    for (const double heading : {0.0, 90.0}) {
        SCOPED_TRACE(heading == 0 ? "follow" : "follow with heading");
        if (heading != 0) {
            MKMapCamera turned = map->camera();
            turned.heading = heading;
            map->setCamera(turned);
            settle();
        }
        for (int step = 1; step <= 3; ++step) {
            // Four points along the way the map is turned to: up on the screen.
            const auto middle = map->convertCoordinate(map->centerCoordinate());
            const CLLocationCoordinate2D at = coordinateAt(middle.x, middle.y - 4);
            fix(at, 4.5);
            MKMapCamera camera = map->camera();
            camera.centerCoordinate = at;
            if (heading == 0) {
                map->setCenterCoordinate(at, true);
            } else {
                map->setCamera(camera, true);
            }
            const int paints = paintsOverASecond();
            EXPECT_GE(paints, 1);
            EXPECT_LE(paints, 2) << "step " << step;
        }
    }
}

// Followed with heading, the map stays turned while only its centre moves: the cells it drew stay
// drawn, and none is drawn again.
TEST_F(MapRepaints, AMapTurnedToTheCourseKeepsItsCellsWhileItsCentreMoves) {
    std::shared_ptr<CellRecordingRenderer> renderer;
    addCircleUnderTheView(renderer);
    show(*map, helsinki, 17);
    MKMapCamera camera = map->camera();
    camera.heading = 60;
    map->setCamera(camera);
    settle();
    ASSERT_NE(renderer, nullptr);
    ASSERT_GT(renderer->count(), 0u);
    ASSERT_EQ(renderer->drawnAgain(), 0u);
    for (int step = 1; step <= 5; ++step) {
        const auto middle = map->convertCoordinate(map->centerCoordinate());
        MKMapCamera next = map->camera();
        next.centerCoordinate = coordinateAt(middle.x, middle.y - 6);
        fix(next.centerCoordinate, 4.5);
        map->setCamera(next, true);
        paintsOverASecond();
        settle();
    }
    EXPECT_EQ(renderer->drawnAgain(), 0u) << "of " << renderer->count() << " cells drawn";
}

// A fix that overtakes the animation of the one before (fixes faster than the animation, or a far
// move) takes the animation over from where the screen shows the map: it ends where the new fix is,
// no later than an animation's length after it, and the old target is never shown as an end.
TEST_F(MapRepaints, AnOvertakenAnimationIsRetargeted) {
    show(*map, helsinki, 17);
    settle();
    const auto middle = map->convertCoordinate(map->centerCoordinate());
    const CLLocationCoordinate2D first = coordinateAt(middle.x + 300, middle.y);
    const CLLocationCoordinate2D second = coordinateAt(middle.x + 320, middle.y);
    auto marker = std::make_shared<MKPointAnnotation>(second, "Second");
    map->addAnnotation(marker);
    map->setCenterCoordinate(first, true);
    for (int frame = 0; frame < 6; ++frame) {
        time.advance(Animator::kFrameInterval);
        RunLoop::runUntilIdle();
        QApplication::processEvents();
    }
    const QPointF before = map->anchorPointForAnnotation(*marker);
    map->setCenterCoordinate(second, true);
    // Taken over where the screen is: nothing jumps.
    EXPECT_LT(QLineF(map->anchorPointForAnnotation(*marker), before).length(), 1e-6);
    map->paints = 0;
    int frames = 0;
    while (Animator::runningCount() > 0 && frames < 120) {
        time.advance(Animator::kFrameInterval);
        RunLoop::runUntilIdle();
        QApplication::processEvents();
        ++frames;
    }
    EXPECT_LE(frames,
              static_cast<int>(std::ceil(MKMapViewModel::kAnimationDuration / Animator::kFrameInterval)) + 1);
    EXPECT_LT(QLineF(map->anchorPointForAnnotation(*marker), QPointF(map->width() / 2.0, map->height() / 2.0))
                  .length(),
              1e-6);
    EXPECT_LE(map->paints, frames + 1);
}

}  // namespace

// A redraw of a whole layer draws again only the cells whose picture would change: a renderer that
// tells its content's version keeps the cells drawn at the version it still has. A redraw of a part
// draws that part again whatever the version says, and a cell whose version moved while it was drawn
// has none.
TEST_F(MapRepaints, ARedrawOfAWholeLayerKeepsTheCellsWhoseContentIsUnchanged) {
    std::shared_ptr<VersionedRenderer> renderer;
    addCircleUnderTheView(renderer);
    show(*map, helsinki, 17);
    settle();
    ASSERT_NE(renderer, nullptr);
    const size_t cells = renderer->count();
    ASSERT_GT(cells, 4u);
    const MKMapRect middle =
        MKMapRectMake(MKMapPointForCoordinate(helsinki).x, MKMapPointForCoordinate(helsinki).y, 1, 1);
    struct Step {
        const char* what;
        int64_t version;         // the renderer's version from now on
        bool changesWhileDrawn;  // every call answers another version
        bool whole;              // setNeedsDisplay(), else the cell at the middle only
        size_t drawnAgain;       // cells drawn by the redraw (SIZE_MAX: every cell in view)
    };
    const Step steps[] = {
        {"the same version", 7, false, true, 0},
        {"the same version again", 7, false, true, 0},
        {"a part redrawn at the same version", 7, false, false, 1},
        {"a new version", 8, false, true, SIZE_MAX},
        {"no version known", -1, false, true, SIZE_MAX},
        {"a version again: the cells drawn without one are drawn", 8, false, true, SIZE_MAX},
        {"the version kept", 8, false, true, 0},
        {"a version that moves while drawn", 20, true, true, SIZE_MAX},
        {"then held: the cells drawn while it moved have none", 1000, false, true, SIZE_MAX},
        {"and are kept from then on", 1000, false, true, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        renderer->version = step.version;
        renderer->changesWhileDrawn = step.changesWhileDrawn;
        const size_t before = renderer->count();
        if (step.whole) {
            renderer->setNeedsDisplay();
        } else {
            renderer->setNeedsDisplayInMapRect(middle);
        }
        settle();
        const size_t drawn = renderer->count() - before;
        if (step.drawnAgain == SIZE_MAX) {
            EXPECT_GE(drawn, cells);
        } else {
            EXPECT_EQ(drawn, step.drawnAgain);
        }
        EXPECT_EQ(map->lastFrameStats().cellsPending, 0);
    }
}

// A frame whose cells are scaled is drawn in bands of rows (fewer than Qt's raster engine shares
// among threads); a caller's clip draws each cell whole. Both give the same pixels: no seam where two
// bands meet, at the levels' scales either side of the drawn one.
TEST_F(MapRepaints, AScaledFrameDrawnInBandsHasTheSamePixels) {
    auto circle = std::make_shared<MKCircle>(helsinki, 300);
    delegate->rendererFactory = [&](const std::shared_ptr<MKOverlay>& overlay) {
        auto renderer = std::make_shared<MKCircleRenderer>(std::dynamic_pointer_cast<MKCircle>(overlay));
        renderer->setFillColor(Color(0, 0.48, 1, 0.25));
        renderer->setStrokeColor(Color(1, 0, 0, 1));
        renderer->setLineWidth(3);
        return renderer;
    };
    map->addOverlay(circle);
    for (const double distance : {0.77, 1.3}) {  // between two levels: every cell is scaled
        SCOPED_TRACE(distance);
        show(*map, helsinki, 17);
        MKMapCamera camera = map->camera();
        camera.centerCoordinateDistance *= distance;
        map->setCamera(camera);
        settle();
        auto frame = [&](bool clipped) {
            QImage image(map->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            QPainter painter(&image);
            if (clipped) painter.setClipRect(image.rect());
            map->drawMap(painter);
            return image;
        };
        const QImage banded = frame(false);
        const QImage whole = frame(true);
        ASSERT_FALSE(map->lastFrameStats().cellsPending);
        int differing = 0;
        for (int y = 0; y < banded.height(); ++y) {
            for (int x = 0; x < banded.width(); ++x) differing += banded.pixel(x, y) != whole.pixel(x, y);
        }
        EXPECT_EQ(differing, 0);
    }
}

// A map turned to the course keeps its picture while only its centre moves: each frame resamples only
// the strip that came into view, and shows what drawing every cell anew shows, at every course. The
// kept picture stands up to half a device pixel from where the centre puts the cells (as an unturned
// map's cells stand up to half a point), so a moved frame is compared pixel by pixel with the nearest
// of the fresh frame's, and a frame with nothing moved must match the fresh one except where the
// strips' clips cut a cell's turned edge; no seam anywhere.
TEST_F(MapRepaints, ATurnedMapMovedByItsCentreShowsTheCellsItWouldDrawAnew) {
    auto circle = std::make_shared<MKCircle>(helsinki, 120);
    delegate->rendererFactory = [&](const std::shared_ptr<MKOverlay>& overlay) {
        auto renderer = std::make_shared<MKCircleRenderer>(std::dynamic_pointer_cast<MKCircle>(overlay));
        renderer->setFillColor(Color(0, 0.48, 1, 0.25));
        renderer->setStrokeColor(Color(1, 0, 0, 1));
        renderer->setLineWidth(3);
        return renderer;
    };
    map->addOverlay(circle);
    auto frame = [&] {
        QImage image(map->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        map->drawMap(painter);
        return image;
    };
    const int64_t viewPixels = int64_t{map->width()} * map->height();
    // A thin line sampled half a pixel off shows a level beyond its neighbours' here and there; a seam
    // along a cell's edge (the water between two cells) is a line as long as the cell.
    const int64_t seamless = viewPixels / 5000;
    struct Case {
        double heading;
        double distance;  // times the camera's distance at a level's own scale
    };
    // At a level's scale, and between two (each cell scaled as it is turned).
    const Case cases[] = {{0, 1}, {10, 1}, {45, 1}, {90, 1}, {200, 1}, {10, 0.77}, {45, 1.3}, {200, 0.77}};
    for (const Case& c : cases) {
        const double heading = c.heading;
        SCOPED_TRACE(std::to_string(heading) + "°, distance x" + std::to_string(c.distance));
        auto start = [&] {
            show(*map, helsinki, 17);
            MKMapCamera camera = map->camera();
            camera.heading = heading;
            camera.centerCoordinateDistance *= c.distance;
            map->setCamera(camera);
            settle();
        };
        // A walk of six fixes, each 2.6 points up the screen and 1.3 to the right, the camera moved as
        // following with heading moves it (its altitude kept: the scale changes a little with the
        // latitude).
        auto step = [&] {
            const auto middle = map->convertCoordinate(map->centerCoordinate());
            MKMapCamera camera = map->camera();
            camera.centerCoordinate = coordinateAt(middle.x + 1.3, middle.y - 2.6);
            map->setCamera(camera);
        };
        // Once with every frame drawn, so that the walk finds its cells ready.
        start();
        for (int i = 0; i < 6; ++i) {
            step();
            settle();
        }
        start();
        map->setKeepsTurnedPicture(false);
        const QImage direct = frame();
        map->setKeepsTurnedPicture(true);
        const QImage fresh = frame();
        ASSERT_EQ(map->lastFrameStats().cellsPending, 0);
        // Resampled from one image, the cells' edges blend with their neighbours' pixels, where each
        // cell turned alone repeats its own edge: a level or so apart there. (Between two levels'
        // scales each cell drawn directly is placed at whole points of its own, the picture's cells
        // all from one: up to half a point apart.)
        if (c.distance == 1) {
            EXPECT_LE(differingPixels(fresh, direct, 24), viewPixels / 2000);
        }
        EXPECT_LE(unmatchedPixels(fresh, direct, 1), seamless);
        for (int i = 1; i <= 6; ++i) {
            step();
            const QImage moved = frame();
            const auto stats = map->lastFrameStats();
            ASSERT_EQ(stats.cellsPending, 0);
            map->setKeepsTurnedPicture(false);
            const QImage anew = frame();
            map->setKeepsTurnedPicture(true);
            if (heading == 0) {
                EXPECT_EQ(differingPixels(moved, anew), 0) << "step " << i;
                continue;
            }
            // The strips that came into view, not the view.
            EXPECT_LT(stats.turnedPixelsDrawn, viewPixels / 10) << "step " << i;
            // Half a device pixel from the centre's place, and between two levels' scales up to half a
            // point more from each cell's own.
            const int reach = c.distance == 1 ? 1 : 2;
            EXPECT_LE(unmatchedPixels(moved, anew, reach), seamless) << "step " << i;
            EXPECT_LE(unmatchedPixels(anew, moved, reach), seamless) << "step " << i;
            if (i == 6) {
                // To be looked at: the walk's last frame as kept and as drawn anew.
                QDir().mkpath(QStringLiteral(TERVOLO_SCREENSHOT_DIR));
                const QString name = QStringLiteral(TERVOLO_SCREENSHOT_DIR "/mapview-turned-%1-x%2-")
                                         .arg(heading)
                                         .arg(c.distance);
                EXPECT_TRUE(moved.save(name + "kept.png"));
                EXPECT_TRUE(anew.save(name + "anew.png"));
            }
            // Nothing moved: the kept picture shown again, nothing drawn.
            const QImage again = frame();
            EXPECT_EQ(map->lastFrameStats().turnedPixelsDrawn, 0) << "step " << i;
            EXPECT_EQ(differingPixels(again, moved), 0) << "step " << i;
        }
        if (heading == 0) continue;
        // A glide to a fix 50 points off (animated, the map's turn kept) moves the kept picture too:
        // no frame of it resamples the view.
        const auto middle = map->convertCoordinate(map->centerCoordinate());
        MKMapCamera far = map->camera();
        far.centerCoordinate = coordinateAt(middle.x + 30, middle.y - 40);
        map->setCamera(far, true);
        int glideFrames = 0;
        int64_t most = 0;
        for (int frame = 0; frame < 30; ++frame) {
            const int paints = map->paints;
            time.advance(Animator::kFrameInterval);
            RunLoop::runUntilIdle();
            QApplication::processEvents();
            if (map->paints == paints) continue;
            ++glideFrames;
            most = std::max(most, map->lastFrameStats().turnedPixelsDrawn);
        }
        EXPECT_GT(glideFrames, 5);
        EXPECT_LT(most, viewPixels / 2);
        settle();
    }
}

// Walked north and back south at one altitude (as following with heading keeps it), a turned map's
// scale crosses the half between two levels while its kept picture is still within a tenth of a pixel
// of it: its cells are then the other level's. The frame where the level changes begins the picture
// afresh, the very frame a view set anew at the same camera draws, and the frames after it keep the
// new level's cells. The world map is drawn at each level with that level's detail (1:110m up to
// level 2, 1:50m up to 5, 1:10m beyond): the coasts of the level before must not stay.
TEST_F(MapRepaints, ATurnedMapWalkedAcrossALevelShowsWhatAViewSetAnewShows) {
    struct Case {
        const char* where;
        int level;  // the walk crosses between level + 1 and level
        CLLocationCoordinate2D start;
        double heading;
    };
    const Case cases[] = {
        {"the Gulf of Finland, 1:50m and 1:10m coasts", 5, {59.6, 23.5}, 30},
        {"northern Europe, 1:110m and 1:50m coasts", 2, {59.6, 23.5}, 200},
    };
    auto frame = [](MKMapView& view) {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        view.drawMap(painter);
        return image;
    };
    const int64_t viewPixels = int64_t{map->width()} * map->height();
    // A picture kept up to half a device pixel from where the centre puts it, between two levels'
    // scales, shows the many thin coasts and borders of these scales a level beyond their neighbours'
    // in a view set anew along a few hundred pixels (the whole view's a level apart showed up to 320);
    // the coasts of another level differ along thousands.
    const int64_t coastsHalfAPixelOff = viewPixels / 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // Six steps each way of 6/10000 of a degree north (the scale moves two parts in a hundred
        // thousand a step, the view's corners 0.06 pixels over the walk: the picture is kept) and
        // three points east.
        const auto walk = tervolo::testsupport::levelCrossingWalk(map->height(), c.start, c.level, c.heading,
                                                                  6, 6e-4, 3 / std::exp2(c.level + 0.5 - 20));
        // Once with every frame drawn, so that the walk finds the cells of both levels ready.
        for (const MKMapCamera& camera : walk) {
            map->setCamera(camera);
            settle();
        }
        map->setCamera(walk.front());
        frame(*map);
        ASSERT_EQ(map->lastFrameStats().cellsPending, 0);
        int level = tervolo::testsupport::cellLevelForZoomScale(map->zoomScale());
        EXPECT_EQ(level, c.level + 1);
        int crossings = 0;
        for (size_t i = 1; i < walk.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            map->setCamera(walk[i]);
            const QImage kept = frame(*map);
            const auto stats = map->lastFrameStats();
            ASSERT_EQ(stats.cellsPending, 0);
            const int now = tervolo::testsupport::cellLevelForZoomScale(map->zoomScale());
            const bool crossed = now != level;
            crossings += crossed ? 1 : 0;
            level = now;
            MKMapView fresh;
            fresh.resize(map->size());
            fresh.setCamera(walk[i]);
            ASSERT_TRUE(fresh.waitForCells());
            const QImage anew = frame(fresh);
            if (crossed) {
                EXPECT_EQ(differingPixels(kept, anew), 0);
            } else {
                // Within the walk the picture is kept: only the strips that came into view are drawn.
                EXPECT_LT(stats.turnedPixelsDrawn, viewPixels / 10);
                EXPECT_LE(unmatchedPixels(kept, anew, 2), coastsHalfAPixelOff);
                EXPECT_LE(unmatchedPixels(anew, kept, 2), coastsHalfAPixelOff);
            }
            if (crossed && crossings == 1) {
                // To be looked at: the first frame at the new level, as kept and as drawn anew.
                QDir().mkpath(QStringLiteral(TERVOLO_SCREENSHOT_DIR));
                const QString name =
                    QStringLiteral(TERVOLO_SCREENSHOT_DIR "/mapview-turned-across-level-%1-").arg(c.level);
                EXPECT_TRUE(kept.save(name + "kept.png"));
                EXPECT_TRUE(anew.save(name + "anew.png"));
            }
        }
        EXPECT_EQ(crossings, 2) << "the walk crosses the level north and again south";
    }
}
