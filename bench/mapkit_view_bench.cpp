// The map view's frames against their floors, each measured in the same run:
//  - warm frame: 1920×1080 with the base map, two circle overlays and 10,000 pins of which 500 are in
//    view, against a bare QPainter drawing the very cell images and pin pixmaps the frame drew
//    (counter "ratio", goal ≤ 1.5);
//  - pin sweep: the same frame with 100 to 10,000 pins, all in view, against the bare QPainter
//    drawing the same cells and pins, in turns: "ratio" per count is the median of the rounds'
//    ratios (goal ≤ 1.1), "ratio_min" and "ratio_max" their spread;
//  - moving pin sweep: the same frames moving by a pan or a zoom step each frame, against the bare
//    QPainter drawing the same moved frames ("ratio", goal ≤ 1.1);
//  - turned moving frames: a map turned by 10°, 45°, 90° or 200° whose centre moves a few points each
//    frame, against the same frames unturned ("ratio", goal ≤ 1.5);
//  - culling: the same frame with 100,000 pins against 1,000 pins, 500 in view each ("ratio", ≤ 1.2);
//  - cold frame: the base map at zoom 5 over Europe drawn from nothing (every cell rendered on the
//    drawing threads) against the warm frame ("ratio", ≤ 30). The map data is inflated beforehand.
//  - world frame: the whole world in a 1280×800 view with 10,000 pins, all in view, against the same
//    frame with none: pins in one city (as a user's points mostly are, piled onto a few pixels) and
//    spread over the world ("added_ms" each; "world_moving_added_ms" while the view moves by half a
//    point every frame). Run with QT_SCALE_FACTOR=2 for pixel ratio 2.
#include <benchmark/benchmark.h>
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "bench/MapFrameFloor.hpp"
#include "platform/mapkit/qt/MKMapView.hpp"

namespace {

using namespace platform;
using tervolo::bench::BareMapFrame;
using tervolo::bench::bestOf;
using Clock = std::chrono::steady_clock;

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_mapkit_view";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

struct Delegate : MKMapViewDelegate {
    std::shared_ptr<MKOverlayRenderer> rendererForOverlay(
        MKMapViewModel&, const std::shared_ptr<MKOverlay>& overlay) override {
        auto renderer = std::make_shared<MKCircleRenderer>(std::dynamic_pointer_cast<MKCircle>(overlay));
        renderer->setFillColor(Color(1, 0, 0, 0.25));
        renderer->setStrokeColor(Color(1, 0, 0, 0.8));
        renderer->setLineWidth(2);
        return renderer;
    }
};

// One whole frame of `map` drawn into `target`.
double drawSeconds(MKMapView& map, QImage& target) {
    QPainter painter(&target);
    const auto start = Clock::now();
    map.drawMap(painter);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A 1920×1080 map at exactly zoom `zoom` over central Europe with `pins` pins, `visible` of them in view.
struct Scene {
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::unique_ptr<MKMapView> map;
    QImage target{1920, 1080, QImage::Format_ARGB32_Premultiplied};

    Scene(int zoom, size_t pins, size_t visible, bool overlays) {
        application();
        map = std::make_unique<MKMapView>();
        map->resize(1920, 1080);
        map->setDelegate(delegate);
        const double scale = std::exp2(zoom - 20);
        const MKMapPoint middle = MKMapPointForCoordinate({50, 10});
        const MKMapRect view =
            MKMapRectMake(middle.x - 960 / scale, middle.y - 540 / scale, 1920 / scale, 1080 / scale);
        map->setVisibleMapRect(view);
        if (overlays) {
            map->addOverlay(std::make_shared<MKCircle>(CLLocationCoordinate2D{50, 10}, 300000),
                            MKOverlayLevel::AboveRoads);
            map->addOverlay(std::make_shared<MKCircle>(CLLocationCoordinate2D{48, 14}, 200000));
        }
        std::mt19937_64 random(5);
        std::uniform_real_distribution<double> inX(view.origin.x + 20 / scale,
                                                   MKMapRectGetMaxX(view) - 20 / scale);
        std::uniform_real_distribution<double> inY(view.origin.y + 45 / scale,
                                                   MKMapRectGetMaxY(view) - 5 / scale);
        std::uniform_real_distribution<double> anywhere(0, kMKMapWorldSide);
        std::vector<std::shared_ptr<MKAnnotation>> annotations;
        for (size_t i = 0; i < pins; ++i) {
            MKMapPoint point{inX(random), inY(random)};
            if (i >= visible) {
                do {
                    point = {anywhere(random), anywhere(random)};
                } while (MKMapRectContainsPoint(MKMapRectInset(view, -200 / scale, -200 / scale), point));
            }
            annotations.push_back(std::make_shared<MKPointAnnotation>(MKCoordinateForMapPoint(point)));
        }
        map->addAnnotations(annotations);
        MKBaseMap::shared().preload(MKBaseMap::detailForZoomLevel(zoom));
        map->waitForCells();
    }

    double frameSeconds() { return drawSeconds(*map, target); }
};

void BM_WarmFrameAgainstBarePainter(benchmark::State& state) {
    Scene scene(6, 10000, 500, true);
    const BareMapFrame bare(*scene.map, [&] { scene.frameSeconds(); });
    if (bare.pixmaps().size() != 500) state.SkipWithError("expected 500 pins in view");
    auto floor = [&] { return bare.drawSeconds(scene.target); };
    double frame = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        frame = bestOf(20, [&] { return scene.frameSeconds(); });
        floorSeconds = bestOf(20, floor);
        state.SetIterationTime(frame);
    }
    state.counters["frame_ms"] = frame * 1e3;
    state.counters["floor_ms"] = floorSeconds * 1e3;
    state.counters["cells"] = static_cast<double>(bare.cells().size());
    state.counters["ratio"] = frame / floorSeconds;
}
BENCHMARK(BM_WarmFrameAgainstBarePainter)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The warm frame of BM_WarmFrameAgainstBarePainter with `pins` pins, all in view and spread over it,
// against the bare QPainter drawing the same cells and pictures: where many markers are shown from
// the pixels an earlier frame kept, it pays only where that is cheaper than drawing each.
void BM_WarmFramePinSweep(benchmark::State& state) {
    const auto pins = static_cast<size_t>(state.range(0));
    Scene scene(6, pins, pins, true);
    const BareMapFrame bare(*scene.map, [&] { scene.frameSeconds(); });
    if (bare.pixmaps().size() != pins) state.SkipWithError("expected every pin in view");
    auto frame = [&] { return scene.frameSeconds(); };
    auto floor = [&] { return bare.drawSeconds(scene.target); };
    // Rounds of the frame and the floor in turns (which goes first alternating), so both of a round
    // see the same machine; the figures are the rounds' medians.
    constexpr int kRoundsPerIteration = 7;
    std::vector<double> frames;
    std::vector<double> floors;
    std::vector<double> ratios;
    for (auto _ : state) {
        for (int round = 0; round < kRoundsPerIteration; ++round) {
            const bool frameFirst = ratios.size() % 2 == 0;
            const double first = bestOf(5, frameFirst ? std::function<double()>(frame) : floor);
            const double second = bestOf(5, frameFirst ? std::function<double()>(floor) : frame);
            frames.push_back(frameFirst ? first : second);
            floors.push_back(frameFirst ? second : first);
            ratios.push_back(frames.back() / floors.back());
        }
        state.SetIterationTime(tervolo::bench::median(frames));
    }
    state.counters["frame_ms"] = tervolo::bench::median(frames) * 1e3;
    state.counters["floor_ms"] = tervolo::bench::median(floors) * 1e3;
    state.counters["from_layer"] = scene.map->lastFrameStats().annotationsFromLayer;
    state.counters["ratio"] = tervolo::bench::median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_WarmFramePinSweep)
    ->Arg(100)
    ->Arg(255)
    ->Arg(256)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The frames of BM_WarmFramePinSweep while the map moves: every frame a step from the last, a pan
// (16.5 points across and 9.25 down, a frame of a drag or a glide; not whole pixels) or a zoom (by
// 1.05 about the middle, a frame of a zoom's animation), eight frames forth and back over four
// steps, against the bare QPainter drawing each of the same eight moved frames (recorded beforehand,
// with every step's cells ready). Nothing of one frame can be shown from the last one's pixels, so
// this is what drawing the markers and their map costs the view each frame. Same rounds and figures
// as the warm sweep; "from_list" is the share of moved frames that culled their markers from the
// list an earlier frame read.
void BM_MovingFramePinSweep(benchmark::State& state) {
    const auto pins = static_cast<size_t>(state.range(0));
    const bool zoom = state.range(1) != 0;
    Scene scene(6, pins, pins, true);
    MKMapView& map = *scene.map;
    const MKMapRect home = map.visibleMapRect();
    const double point = home.size.width / map.width();
    std::vector<MKMapRect> walk;
    for (const int step : {0, 1, 2, 3, 4, 3, 2, 1}) {
        if (zoom) {
            const double shrink = std::pow(1.05, -step);
            const double width = home.size.width * shrink;
            const double height = home.size.height * shrink;
            walk.push_back(MKMapRectMake(MKMapRectGetMidX(home) - width / 2,
                                         MKMapRectGetMidY(home) - height / 2, width, height));
        } else {
            walk.push_back(MKMapRectOffset(home, step * 16.5 * point, step * 9.25 * point));
        }
    }
    std::vector<BareMapFrame> bare;
    for (const MKMapRect& rect : walk) {
        map.setVisibleMapRect(rect);
        map.waitForCells();
        bare.emplace_back(map, [&] { scene.frameSeconds(); });
    }
    if (bare.front().pixmaps().size() != pins) state.SkipWithError("expected every pin in view");
    bool drawnWhole = true;
    // Moved frames whose markers were culled from what an earlier frame read.
    int framesFromList = 0;
    int framesDrawn = 0;
    auto frames = [&] {
        double seconds = 0;
        for (const MKMapRect& rect : walk) {
            map.setVisibleMapRect(rect);
            seconds += scene.frameSeconds();
            const auto stats = map.lastFrameStats();
            drawnWhole = drawnWhole && stats.annotationsFromLayer == 0 && stats.cellsPending == 0;
            framesFromList += stats.pinListReused ? 1 : 0;
            ++framesDrawn;
        }
        return seconds;
    };
    auto floor = [&] {
        double seconds = 0;
        for (const BareMapFrame& frame : bare) seconds += frame.drawSeconds(scene.target);
        return seconds;
    };
    constexpr int kRoundsPerIteration = 7;
    std::vector<double> walks;
    std::vector<double> floors;
    std::vector<double> ratios;
    for (auto _ : state) {
        for (int round = 0; round < kRoundsPerIteration; ++round) {
            const bool framesFirst = ratios.size() % 2 == 0;
            const double first = bestOf(3, framesFirst ? std::function<double()>(frames) : floor);
            const double second = bestOf(3, framesFirst ? std::function<double()>(floor) : frames);
            walks.push_back(framesFirst ? first : second);
            floors.push_back(framesFirst ? second : first);
            ratios.push_back(walks.back() / floors.back());
        }
        state.SetIterationTime(tervolo::bench::median(walks) / walk.size());
    }
    if (!drawnWhole) state.SkipWithError("a moved frame was shown from kept pixels or lacked cells");
    state.counters["frame_ms"] = tervolo::bench::median(walks) / walk.size() * 1e3;
    state.counters["floor_ms"] = tervolo::bench::median(floors) / walk.size() * 1e3;
    state.counters["ratio"] = tervolo::bench::median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["from_list"] = static_cast<double>(framesFromList) / std::max(framesDrawn, 1);
}
BENCHMARK(BM_MovingFramePinSweep)
    ->ArgNames({"pins", "zoom"})
    ->ArgsProduct({{100, 255, 256, 500, 2000, 10000}, {0, 1}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Following with heading: the frames of a map turned by `heading` degrees whose centre moves a few
// points each frame (2.6 points up the map and 1.3 across, a walker's fix at street zoom; eight frames
// forth and back over four steps, 100 pins in view), against the same frames of a map unturned.
// Same rounds and figures as the moving sweep ("ratio", goal ≤ 1.5); "drawn_share" is the share of
// the view's pixels a turned frame resampled, "direct_ratio" the ratio with every cell resampled each
// frame instead of the kept picture.
void BM_TurnedFrameMovedAgainstUnturned(benchmark::State& state) {
    const auto heading = static_cast<double>(state.range(0));
    Scene turned(6, 100, 100, true);
    Scene plain(6, 100, 100, true);
    const MKMapRect home = plain.map->visibleMapRect();
    const double point = home.size.width / plain.map->width();
    const MKMapPoint middle{MKMapRectGetMidX(home), MKMapRectGetMidY(home)};
    std::vector<MKMapPoint> walk;
    for (const int step : {0, 1, 2, 3, 4, 3, 2, 1})
        walk.push_back({middle.x + step * 1.3 * point, middle.y - step * 2.6 * point});
    // The centre moved at the same scale, as following moves it.
    MKMapCamera camera = turned.map->camera();
    camera.heading = heading;
    turned.map->setCamera(camera);
    auto place = [&](Scene& scene, const MKMapPoint& centre, double) {
        scene.map->setCenterCoordinate(MKCoordinateForMapPoint(centre));
    };
    for (const MKMapPoint& centre : walk) {
        place(turned, centre, heading);
        turned.map->waitForCells();
        place(plain, centre, 0);
        plain.map->waitForCells();
    }
    int64_t resampled = 0;
    int framesDrawn = 0;
    bool ready = true;
    auto frames = [&](Scene& scene, double turn) {
        double seconds = 0;
        for (const MKMapPoint& centre : walk) {
            place(scene, centre, turn);
            seconds += scene.frameSeconds();
            const auto stats = scene.map->lastFrameStats();
            ready = ready && stats.cellsPending == 0;
            if (turn != 0) {
                resampled += stats.turnedPixelsDrawn;
                ++framesDrawn;
            }
        }
        return seconds;
    };
    auto turnedWalk = [&] { return frames(turned, heading); };
    auto plainWalk = [&] { return frames(plain, 0); };
    // The same turned frames with every cell resampled each frame (the map before it kept its picture).
    auto directWalk = [&] {
        turned.map->setKeepsTurnedPicture(false);
        const int64_t before = resampled;
        const int framesBefore = framesDrawn;
        const double seconds = frames(turned, heading);
        resampled = before;
        framesDrawn = framesBefore;
        turned.map->setKeepsTurnedPicture(true);
        return seconds;
    };
    std::vector<double> directRatios;
    constexpr int kRoundsPerIteration = 7;
    std::vector<double> turnedWalks;
    std::vector<double> plainWalks;
    std::vector<double> ratios;
    for (auto _ : state) {
        for (int round = 0; round < kRoundsPerIteration; ++round) {
            const bool turnedFirst = ratios.size() % 2 == 0;
            const double first = bestOf(3, turnedFirst ? std::function<double()>(turnedWalk) : plainWalk);
            const double second = bestOf(3, turnedFirst ? std::function<double()>(plainWalk) : turnedWalk);
            turnedWalks.push_back(turnedFirst ? first : second);
            plainWalks.push_back(turnedFirst ? second : first);
            ratios.push_back(turnedWalks.back() / plainWalks.back());
            directRatios.push_back(bestOf(3, directWalk) / plainWalks.back());
        }
        state.SetIterationTime(tervolo::bench::median(turnedWalks) / walk.size());
    }
    if (!ready) state.SkipWithError("a frame lacked cells");
    state.counters["frame_ms"] = tervolo::bench::median(turnedWalks) / walk.size() * 1e3;
    state.counters["unturned_ms"] = tervolo::bench::median(plainWalks) / walk.size() * 1e3;
    state.counters["ratio"] = tervolo::bench::median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["direct_ratio"] = tervolo::bench::median(directRatios);
    state.counters["drawn_share"] = static_cast<double>(resampled) / std::max(framesDrawn, 1) /
                                    (turned.map->width() * turned.map->height());
}
BENCHMARK(BM_TurnedFrameMovedAgainstUnturned)
    ->ArgName("heading")
    ->Arg(10)
    ->Arg(45)
    ->Arg(90)
    ->Arg(200)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_CullingManyPinsAgainstFew(benchmark::State& state) {
    Scene many(6, 100000, 500, false);
    Scene few(6, 1000, 500, false);
    double manyFrame = 0;
    double fewFrame = 0;
    for (auto _ : state) {
        manyFrame = bestOf(20, [&] { return many.frameSeconds(); });
        fewFrame = bestOf(20, [&] { return few.frameSeconds(); });
        state.SetIterationTime(manyFrame);
    }
    state.counters["pins100k_ms"] = manyFrame * 1e3;
    if (many.map->lastFrameStats().annotationsDrawn != 500 ||
        few.map->lastFrameStats().annotationsDrawn != 500) {
        state.SkipWithError("expected 500 pins in view");
    }
    state.counters["pins1k_ms"] = fewFrame * 1e3;
    state.counters["ratio"] = manyFrame / fewFrame;
}
BENCHMARK(BM_CullingManyPinsAgainstFew)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ColdBaseMapAgainstWarm(benchmark::State& state) {
    Scene scene(5, 0, 0, false);
    double cold = 1e9;
    double warm = 0;
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            scene.map->clearCellCache();
            const auto start = Clock::now();
            scene.map->waitForCells();
            scene.frameSeconds();
            cold = std::min(cold, std::chrono::duration<double>(Clock::now() - start).count());
        }
        warm = bestOf(20, [&] { return scene.frameSeconds(); });
        state.SetIterationTime(cold);
    }
    state.counters["cold_ms"] = cold * 1e3;
    state.counters["warm_ms"] = warm * 1e3;
    state.counters["ratio"] = cold / warm;
}
BENCHMARK(BM_ColdBaseMapAgainstWarm)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// The whole world in view, with `coordinates` as pins; frames drawn at the view's own pixel ratio.
struct WorldScene {
    std::unique_ptr<MKMapView> map;
    QImage target;

    explicit WorldScene(const std::vector<CLLocationCoordinate2D>& coordinates) {
        application();
        map = std::make_unique<MKMapView>();
        map->resize(1280, 800);
        map->setVisibleMapRect(MKMapRectWorld);
        std::vector<std::shared_ptr<MKAnnotation>> annotations;
        annotations.reserve(coordinates.size());
        for (const auto& coordinate : coordinates) {
            annotations.push_back(std::make_shared<MKPointAnnotation>(coordinate));
        }
        map->addAnnotations(annotations);
        const qreal ratio = map->devicePixelRatioF();
        target = QImage(QSize(1280, 800) * ratio, QImage::Format_ARGB32_Premultiplied);
        target.setDevicePixelRatio(ratio);
        map->waitForCells();
    }

    double frameSeconds() { return drawSeconds(*map, target); }
};

void BM_WorldFrame10kPinsAgainstNone(benchmark::State& state) {
    // A grid of 100 × 100 points around Helsinki, as the start-up benchmark stores.
    std::vector<CLLocationCoordinate2D> city;
    for (int i = 0; i < 10000; ++i) city.push_back({60.0 + (i % 100) * 0.004, 24.7 + (i / 100) * 0.006});
    std::vector<CLLocationCoordinate2D> world;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> latitude(-70, 75);
    std::uniform_real_distribution<double> longitude(-179, 179);
    for (int i = 0; i < 10000; ++i) world.push_back({latitude(random), longitude(random)});
    WorldScene none({});
    WorldScene inCity(city);
    WorldScene overWorld(world);
    // The floor of the pins alone: a bare QPainter drawing the very pictures the city's frame drew.
    const BareMapFrame cityFrameDrawn(*inCity.map, [&] { inCity.frameSeconds(); });
    const auto& pins = cityFrameDrawn.pixmaps();
    auto barePins = [&] {
        QPainter painter(&inCity.target);
        const auto start = Clock::now();
        for (const auto& pin : pins) painter.drawPixmap(pin.topLeft, pin.pixmap);
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double noneFrame = 0;
    double cityFrame = 0;
    double worldFrame = 0;
    double pinsFloor = 0;
    // Frames whose pins cannot be shown from the last frame's pixels: the view moves by half a point
    // between them, so each one draws every pin again.
    const MKMapRect worldShown = overWorld.map->visibleMapRect();
    const double halfPoint = worldShown.size.width / 1280 / 2;
    int moves = 0;
    auto movedFrame = [&](WorldScene& scene) {
        scene.map->setVisibleMapRect(MKMapRectOffset(worldShown, (++moves % 2) * halfPoint, 0));
        return scene.frameSeconds();
    };
    double movedFrameSeconds = 0;
    double movedNoneSeconds = 0;
    for (auto _ : state) {
        noneFrame = bestOf(10, [&] { return none.frameSeconds(); });
        cityFrame = bestOf(10, [&] { return inCity.frameSeconds(); });
        worldFrame = bestOf(10, [&] { return overWorld.frameSeconds(); });
        pinsFloor = bestOf(10, barePins);
        movedFrameSeconds = bestOf(10, [&] { return movedFrame(overWorld); });
        movedNoneSeconds = bestOf(10, [&] { return movedFrame(none); });
        state.SetIterationTime(cityFrame);
    }
    state.counters["world_moving_added_ms"] = (movedFrameSeconds - movedNoneSeconds) * 1e3;
    state.counters["city_pins_floor_ms"] = pinsFloor * 1e3;
    if (inCity.map->lastFrameStats().annotationsDrawn != 10000 ||
        overWorld.map->lastFrameStats().annotationsDrawn < 10000) {
        state.SkipWithError("expected every pin in view");
    }
    state.counters["none_ms"] = noneFrame * 1e3;
    state.counters["city_ms"] = cityFrame * 1e3;
    state.counters["world_ms"] = worldFrame * 1e3;
    state.counters["city_added_ms"] = (cityFrame - noneFrame) * 1e3;
    state.counters["world_added_ms"] = (worldFrame - noneFrame) * 1e3;
    state.counters["pixel_ratio"] = inCity.map->devicePixelRatioF();
}
BENCHMARK(BM_WorldFrame10kPinsAgainstNone)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
