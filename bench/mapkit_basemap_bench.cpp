// The base map's close-up cells: the first one of a fresh map (its block read, inflated and prepared)
// and one drawn again, at street level on a coast (Helsinki's harbour) and over open sea near it, at
// zoom 12 and 18, against the plain floor of filling the cell with water.
// TERVOLO_BASEMAP_FILE draws another base map file (one cut into another grid, say).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <memory>

#include "platform/mapkit/MKGeometry.hpp"
#include "platform/mapkit/qt/MKBaseMap.hpp"

namespace {

using platform::MKBaseMap;

QString mapFile() {
    const QString other = qEnvironmentVariable("TERVOLO_BASEMAP_FILE");
    return other.isEmpty() ? QStringLiteral(BASEMAP_FILE) : other;
}

platform::MKMapRect cellAt(platform::CLLocationCoordinate2D where, int zoom) {
    const double side = platform::kMKMapWorldSide / std::exp2(zoom);
    const platform::MKMapPoint point = platform::MKMapPointForCoordinate(where);
    return platform::MKMapRectMake(std::floor(point.x / side) * side, std::floor(point.y / side) * side, side,
                                   side);
}

void drawCell(const MKBaseMap& map, const platform::MKMapRect& rect, QImage& image) {
    QPainter painter(&image);
    painter.scale(256 / rect.size.width, 256 / rect.size.height);
    painter.translate(-rect.origin.x, -rect.origin.y);
    map.draw(painter, rect, MKBaseMap::Detail::Fine,
             MKBaseMap::paletteForMapType(platform::MKMapType::Standard));
}

const platform::CLLocationCoordinate2D kHarbour{60.1675, 24.9525};

void BM_BaseMap_FirstCloseUpCell(benchmark::State& state) {
    const platform::MKMapRect rect = cellAt(kHarbour, static_cast<int>(state.range(0)));
    QImage image(256, 256, QImage::Format_RGB32);
    for (auto _ : state) {
        state.PauseTiming();
        auto map = std::make_unique<MKBaseMap>(mapFile());
        state.ResumeTiming();
        drawCell(*map, rect, image);
        state.PauseTiming();
        state.counters["geometry_kB"] =
            static_cast<double>(map->geometryBytes(MKBaseMap::Detail::Fine)) / 1024;
        map.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BaseMap_FirstCloseUpCell)->Arg(12)->Arg(18)->Unit(benchmark::kMicrosecond);

void BM_BaseMap_CloseUpCellAgain(benchmark::State& state) {
    const platform::MKMapRect rect = cellAt(kHarbour, static_cast<int>(state.range(0)));
    QImage image(256, 256, QImage::Format_RGB32);
    const MKBaseMap map(mapFile());
    drawCell(map, rect, image);
    for (auto _ : state) drawCell(map, rect, image);
}
BENCHMARK(BM_BaseMap_CloseUpCellAgain)->Arg(12)->Arg(18)->Unit(benchmark::kMicrosecond);

// The floor: the cell filled with water alone.
void BM_BaseMap_WaterFloor(benchmark::State& state) {
    QImage image(256, 256, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.fillRect(image.rect(), MKBaseMap::paletteForMapType(platform::MKMapType::Standard).water);
    }
}
BENCHMARK(BM_BaseMap_WaterFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
