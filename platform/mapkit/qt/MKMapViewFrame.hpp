#pragma once

// What the map view's drawing shares between its files: a frame's cells as it composites them.
#include <memory>
#include <vector>

#include "platform/mapkit/qt/MKMapView.hpp"
#include "platform/mapkit/qt/MKMapViewCells.hpp"

namespace platform {

namespace detail {

// The most device rows one scaled or turned draw covers: Qt's raster engine draws up to 95 rows on the
// calling thread alone, and shares more among the threads of its global pool, whose wakes cost more
// than the drawing they share.
constexpr double kRowsDrawnAtOnce = 88;

}  // namespace detail

// What a frame composites: the cell grid over its view, the layers, what each cell shows and the
// cells still to draw.
struct MKMapView::FrameCells {
    Presentation p;
    MKBaseMap::Palette palette;
    double devicePixelRatio = 1;
    int zoom = 0;
    double drawScale = 1;
    double cellSide = 256;  // map points
    int64_t cellsAcross = 1;
    // The cells in view, columns unwrapped (a view across the antimeridian goes past the world's edge).
    int64_t i0 = 0;
    int64_t i1 = -1;
    int64_t j0 = 0;
    int64_t j1 = -1;
    // The unturned view's top-left corner in map points: cells are placed from it.
    double originX = 0;
    double originY = 0;
    // The cell whose top-left corner is the origin of the level's pixels (CellOp::native), and a
    // cell's side in them.
    int64_t baseI = 0;
    int64_t baseJ = 0;
    double cellPixels = 256;
    struct Layer {
        uintptr_t key;
        std::shared_ptr<MKOverlayRenderer> renderer;
        MKMapRect bounds;
        bool replacesMap;
    };
    uintptr_t baseKey = 0;
    std::vector<Layer> layers;
    std::vector<CellOp> baseOps;
    std::vector<std::vector<CellOp>> layerOps;
    std::vector<CellJob> jobs;
    // Through the kept picture of a turned map: how far its cells, placed for the picture's anchor,
    // move in device pixels.
    bool throughPicture = false;
    QPoint shift;
    double pictureZoomScale = 0;
};

}  // namespace platform
