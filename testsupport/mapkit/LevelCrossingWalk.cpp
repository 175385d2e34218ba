/*
 * Builds the camera path for a test of cell-level switching: it fixes one camera distance from the
 * scale halfway between two levels, then walks north and back while moving east.
 */
#include "testsupport/mapkit/LevelCrossingWalk.hpp"

#include <cmath>

#include "platform/mapkit/MKGeometry.hpp"
#include "platform/mapkit/MKMapViewModel.hpp"

namespace tervolo::testsupport {

std::vector<platform::MKMapCamera> levelCrossingWalk(double viewHeight,
                                                     platform::CLLocationCoordinate2D start, int level,
                                                     double heading, int steps, double north, double east) {
    using namespace platform;
    // Midway between the steps either side of the crossing, the scale of a level and a half.
    const double middle = start.latitude + (steps / 2 + 0.5) * north;
    // halfLevel is the zoom scale 2^(level + 0.5 - 20), whose log2 plus 20 is level + 0.5. For
    // steps = 4, middle lies 2.5 steps north, between the second and third camera.
    const double halfLevel = std::exp2(level + 0.5 - 20);
    const double distance = viewHeight * MKMetersPerMapPointAtLatitude(middle) *
                            MKMapViewModel::kCameraDistanceFactor / halfLevel;
    std::vector<MKMapCamera> walk;
    double x = MKMapPointForCoordinate(start).x;
    for (int step = 0; step <= 2 * steps; ++step) {
        // This loop makes 2 * steps + 1 cameras. For steps = 3, along runs 0, 1, 2, 3, 2, 1, 0,
        // while x keeps moving east on the way back too.
        const int along = step <= steps ? step : 2 * steps - step;
        const double latitude = start.latitude + along * north;
        const MKMapPoint at{x, MKMapPointForCoordinate({latitude, start.longitude}).y};
        walk.push_back({MKCoordinateForMapPoint(at), distance, heading, 0});
        x += east;
    }
    return walk;
}

int cellLevelForZoomScale(double zoomScale) {
    // For example, a scale of 1 gives 20, 0.5 gives 19, and 0.7 (log2 about -0.51) rounds to -1,
    // which also gives 19.
    return static_cast<int>(std::lround(std::log2(zoomScale))) + 20;
}

}  // namespace tervolo::testsupport
