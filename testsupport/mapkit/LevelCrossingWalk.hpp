#pragma once

#include <vector>

#include "platform/mapkit/MKMapCamera.hpp"

namespace tervolo::testsupport {

// The cameras of a walk north and back south, followed at one altitude as following keeps it, so that
// the scale falls a little with every step north (a map point covers fewer metres) and rises again on
// the way back. The altitude is chosen so that the scale crosses the half between the cell levels
// `level + 1` and `level` midway each way: `steps` steps north then as many south, each `north`
// degrees of latitude (positive, northern hemisphere) and `east` map points east. The first camera
// stands at `start`; every camera has `heading`. A view `viewHeight` points high.
std::vector<platform::MKMapCamera> levelCrossingWalk(double viewHeight,
                                                     platform::CLLocationCoordinate2D start, int level,
                                                     double heading, int steps, double north, double east);

// The cell level a map view draws at the zoom scale: the power of two nearest it.
int cellLevelForZoomScale(double zoomScale);

}  // namespace tervolo::testsupport
