#pragma once

// Steps the map view's tests share: a view set at a zoom level, and its cells and repaints settled;
// a layer over the whole world.
#include <QApplication>
#include <QThreadPool>

#include <cmath>

#include "platform/dispatch/RunLoop.hpp"
#include "platform/mapkit/qt/MKMapView.hpp"
#include "platform/mapkit/qt/MKMapViewCells.hpp"

namespace platform {

// A view of the map's size around `center` at `zoom` (at a whole level exactly: the cells' scale is
// the view's).
inline void show(MKMapView& map, CLLocationCoordinate2D center, double zoom) {
    const double scale = std::exp2(zoom - 20);
    const MKMapPoint middle = MKMapPointForCoordinate(center);
    map.setVisibleMapRect(MKMapRectMake(middle.x - map.width() / 2.0 / scale,
                                        middle.y - map.height() / 2.0 / scale, map.width() / scale,
                                        map.height() / scale));
}

// An overlay over the whole world that replaces the map's content, as a tile style's does.
class WholeWorldTiles : public MKOverlay {
  public:
    MKMapRect boundingMapRect() const override {
        return MKMapRectMake(0, 0, kMKMapWorldSide, kMKMapWorldSide);
    }
    bool canReplaceMapContent() const override { return true; }
};

// Until every cell asked for is drawn and the repaints their results asked for are done, as the window
// system shows a window: the main queue, the events, the drawing threads in turn.
inline void settleCells(MKMapView& map) {
    for (int round = 0; round < 16; ++round) {
        RunLoop::runUntilIdle();
        QApplication::processEvents();
        QApplication::processEvents();
        if (map.lastFrameStats().cellsPending == 0 && CellCache::drawingPool().activeThreadCount() == 0)
            break;
        CellCache::drawingPool().waitForDone();
    }
}

}  // namespace platform
