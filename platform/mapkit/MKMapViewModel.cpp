/*
 * Implements the model's camera, its conversions between view points and coordinates, user
 * gestures and the user's location. Every camera change runs through clampedCamera, then
 * setCameraState (which also updates the compass), then publishSnapshot for worker threads, then
 * the cameraDidChange hook. Programmatic changes tell the delegate regionWillChange at once and
 * regionDidChange later from the main queue; pendingDid_ and its token make sure only the latest
 * scheduled notice is delivered. Queued blocks reach the model through the weak alive_ handle,
 * which the destructor clears. Gestures send their own will/did pair between beginUserGesture and
 * endUserGesture.
 */
#include "platform/mapkit/MKMapViewModel.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/dispatch/DispatchQueue.hpp"

namespace platform {

namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

// Maps any finite heading into [0, 360) and a non-finite one to 0. For example, -90 gives fmod
// -90, plus 360 is 270. A tiny negative such as -1e-14 plus 360 rounds to 360.0, so that value is
// folded to 0.
double normalizedHeading(double heading) {
    if (!std::isfinite(heading)) return 0;
    double value = std::fmod(heading, 360.0);
    if (value < 0) value += 360.0;
    return value >= 360.0 ? 0.0 : value;
}

}  // namespace

// Hands the map's own location manager's fixes to the model; unlinked when the model goes.
class MKMapViewModel::UserLocationFeed : public CLLocationManagerDelegate {
  public:
    explicit UserLocationFeed(MKMapViewModel* model) : model_(model) {}
    // The destructor calls this, so a fix that arrives after the model is gone touches nothing.
    void unlink() { model_ = nullptr; }
    void locationManagerDidUpdateLocations(CLLocationManager&,
                                           const std::vector<CLLocation>& locations) override {
        // Only the newest fix of a batch is used; an empty batch is ignored.
        if (model_ != nullptr && !locations.empty()) model_->updateUserLocation(locations.back());
    }

  private:
    MKMapViewModel* model_;
};

// zoomScale_ starts at 0, so the first camera gets the minimum scale. The snapshot is then
// published so worker threads see this camera rather than the whole world.
MKMapViewModel::MKMapViewModel() : alive_(std::make_shared<MKMapViewModel*>(this)) {
    zoomScale_ = minimumZoomScale();
    publishSnapshot();
}

// Queued blocks are cut off first, then the location feed. The renderers are detached last so that
// none of them calls back into this host after it is gone.
MKMapViewModel::~MKMapViewModel() {
    *alive_ = nullptr;
    if (userLocationFeed_) userLocationFeed_->unlink();
    if (locationManager_) locationManager_->stopUpdatingLocation();
    detachRenderers();
}

void MKMapViewModel::detachRenderers() {
    for (auto& [key, entry] : overlayEntries_) {
        if (entry.renderer) entry.renderer->setHost(nullptr);
    }
}

// ---- Camera

void MKMapViewModel::setBoundsSize(Size size) {
    // Non-finite or sub-point sizes become 1, so the divisions by bounds stay finite. The camera
    // is clamped again because the minimum scale and the north–south limits depend on the height.
    bounds_ = {std::isfinite(size.width) ? std::max(size.width, 1.0) : 1.0,
               std::isfinite(size.height) ? std::max(size.height, 1.0) : 1.0};
    applyCamera(center_, zoomScale_, heading_);
    publishSnapshot();
}

// The cap at kMaximumZoomScale keeps the minimum no larger than the maximum, which the std::clamp
// calls need on a very tall view.
double MKMapViewModel::minimumZoomScale() const {
    // The world's height fills the view; east-west the map repeats.
    return std::min(bounds_.height / kMKMapWorldSide, kMaximumZoomScale);
}

MKMapViewModel::CameraState MKMapViewModel::clampedCamera(MKMapPoint center, double zoomScale,
                                                          double heading) const {
    // A bad scale keeps the current one, or the minimum while the current one is still 0.
    if (!std::isfinite(zoomScale) || zoomScale <= 0)
        zoomScale = zoomScale_ > 0 ? zoomScale_ : minimumZoomScale();
    CameraState camera;
    camera.zoomScale = std::clamp(zoomScale, minimumZoomScale(), kMaximumZoomScale);
    camera.heading = normalizedHeading(heading);
    // A non-finite centre coordinate keeps the current centre's value on that axis.
    double x = std::isfinite(center.x) ? center.x : center_.x;
    double y = std::isfinite(center.y) ? center.y : center_.y;
    x = MKMapPointWrapX(x);
    // The view's own height in map points (turned views keep their unturned height north-south, which
    // is what keeps the world's edge out of sight when the heading is 0).
    const double halfHeight = bounds_.height / camera.zoomScale / 2;
    // The view can show the whole world height only at the minimum scale; then the centre is
    // pinned to the world's middle. Otherwise y stays half a view from either edge. For example, a
    // view a quarter of the world high gives y in [W/8, 7W/8].
    if (halfHeight * 2 >= kMKMapWorldSide) {
        y = kMKMapWorldSide / 2;
    } else {
        y = std::clamp(y, halfHeight, kMKMapWorldSide - halfHeight);
    }
    camera.center = {x, y};
    return camera;
}

void MKMapViewModel::applyCamera(MKMapPoint center, double zoomScale, double heading) {
    setCameraState(clampedCamera(center, zoomScale, heading));
}

// Stores the camera unclamped: callers pass a clamped one. Because the compass is updated here,
// every camera path keeps it current.
void MKMapViewModel::setCameraState(const CameraState& camera) {
    center_ = camera.center;
    zoomScale_ = camera.zoomScale;
    heading_ = camera.heading;
    updateCompass();
}

double MKMapViewModel::largestViewMove(const CameraState& from, const CameraState& to, Size bounds) {
    // Where the map point under each corner of the view goes: the move is affine in the view point, so
    // no point of the view moves further than the furthest corner.
    const double fromCos = std::cos(from.heading * kRadiansPerDegree);
    const double fromSin = std::sin(from.heading * kRadiansPerDegree);
    const double toCos = std::cos(to.heading * kRadiansPerDegree);
    const double toSin = std::sin(to.heading * kRadiansPerDegree);
    double largest = 0;
    for (const double x : {-bounds.width / 2, bounds.width / 2}) {
        for (const double y : {-bounds.height / 2, bounds.height / 2}) {
            // The map point under (x, y) from the middle, as `from` shows it...
            const double mx = from.center.x + (x * fromCos - y * fromSin) / from.zoomScale;
            const double my = from.center.y + (x * fromSin + y * fromCos) / from.zoomScale;
            // ... and where `to` shows it, on the world copy nearest its centre.
            double dx = mx - to.center.x;
            // Takes the world copy nearest `to`'s centre, so a move across the antimeridian is
            // measured the short way.
            dx -= std::round(dx / kMKMapWorldSide) * kMKMapWorldSide;
            const double dy = my - to.center.y;
            const double vx = (dx * toCos + dy * toSin) * to.zoomScale;
            const double vy = (-dx * toSin + dy * toCos) * to.zoomScale;
            // This is how far the corner moves on screen. With identical cameras vx equals x, so
            // the result is 0. A pan of 10 map points at scale 2 and heading 0 moves every corner
            // 20 view points.
            largest = std::max(largest, std::hypot(vx - x, vy - y));
        }
    }
    return largest;
}

MKMapRect MKMapViewModel::visibleMapRect() const {
    double width = bounds_.width / zoomScale_;
    double height = bounds_.height / zoomScale_;
    // At 90° the width and height swap (c is 0, s is 1); at 45° both become (w + h) · 0.707. The
    // rect is not wrapped, so x may fall below 0 or beyond the world.
    if (heading_ != 0) {
        // The axis-aligned rect around the turned view.
        const double c = std::abs(std::cos(heading_ * kRadiansPerDegree));
        const double s = std::abs(std::sin(heading_ * kRadiansPerDegree));
        const double turnedWidth = width * c + height * s;
        const double turnedHeight = width * s + height * c;
        width = turnedWidth;
        height = turnedHeight;
    }
    return MKMapRectMake(center_.x - width / 2, center_.y - height / 2, width, height);
}

void MKMapViewModel::publishSnapshot() {
    // The rect is computed outside the lock; only the copy is guarded, so readers on other threads
    // get a whole rect.
    const MKMapRect rect = visibleMapRect();
    std::lock_guard lock(snapshotMutex_);
    snapshot_ = rect;
}

MKMapRect MKMapViewModel::visibleMapRectSnapshot() const {
    std::lock_guard lock(snapshotMutex_);
    return snapshot_;
}

void MKMapViewModel::programmaticChange(bool animated, const std::function<CameraState()>& target) {
    // The bounds must be current before target() runs, because every target lambda reads bounds_.
    refreshBounds();
    const CameraState to = target();
    // A camera that the view would show as it shows the current one (no point of it moving by a
    // device pixel: a retry that centres the map again on a position it is centred on already) is
    // no change: nothing animates or draws, and the delegate hears of no region change, so nothing
    // it redraws on one is redrawn either.
    if (zoomScale_ > 0 && largestViewMove(cameraState(), to, bounds_) * viewPixelRatio() < 1) return;
    // A did-change still pending from an earlier move is delivered before the new will-change, so
    // the delegate always sees alternating pairs.
    deliverPendingDidChange();
    const CameraState from = cameraState();
    if (auto delegate = delegate_.lock()) delegate->regionWillChangeAnimated(*this, animated);
    setCameraState(to);
    publishSnapshot();
    cameraDidChange(from, animated);
    scheduleDidChange(animated);
}

void MKMapViewModel::deliverPendingDidChange() {
    if (!pendingDid_.pending) return;
    pendingDid_.pending = false;
    // The token is bumped so that the queued block for this change finds a stale token and does
    // nothing.
    ++pendingDid_.token;
    if (auto delegate = delegate_.lock()) delegate->regionDidChangeAnimated(*this, pendingDid_.animated);
}

void MKMapViewModel::scheduleDidChange(bool animated) {
    pendingDid_.pending = true;
    pendingDid_.animated = animated;
    // Example: two quick animated moves. The second delivers the first's notice (token goes to 2),
    // then schedules its own with token 3. The first's block still holds token 1 and returns
    // without acting.
    const uint64_t token = ++pendingDid_.token;
    std::weak_ptr<MKMapViewModel*> alive = alive_;
    auto deliver = [alive, token] {
        const auto self = alive.lock();
        if (!self || *self == nullptr) return;
        MKMapViewModel& model = **self;
        if (!model.pendingDid_.pending || model.pendingDid_.token != token) return;
        model.deliverPendingDidChange();
    };
    if (animated) {
        // An animated move reports its end after kAnimationDuration, when the animation finishes;
        // an unanimated one reports on the next turn of the main queue.
        DispatchQueue::main()->asyncAfter(kAnimationDuration, deliver);
    } else {
        DispatchQueue::main()->async(deliver);
    }
}

void MKMapViewModel::setVisibleMapRect(const MKMapRect& rect, bool animated) {
    // Empty or non-finite rects are ignored, leaving the camera and the delegate untouched.
    if (MKMapRectIsEmpty(rect) || !std::isfinite(rect.size.width) || !std::isfinite(rect.size.height)) return;
    programmaticChange(animated, [&] {
        // The smaller ratio makes the whole rect fit. For bounds 400×200 and a rect 800×200 the
        // ratios are 0.5 and 1, so the scale is 0.5: the width fills the view and more than the
        // rect's height shows. The heading is kept.
        const double scale = std::min(bounds_.width / rect.size.width, bounds_.height / rect.size.height);
        return clampedCamera({MKMapRectGetMidX(rect), MKMapRectGetMidY(rect)}, scale, heading_);
    });
}

MKCoordinateRegion MKMapViewModel::region() const {
    return MKCoordinateRegionForMapRect(visibleMapRect());
}

void MKMapViewModel::setRegion(const MKCoordinateRegion& region, bool animated) {
    if (!CLLocationCoordinate2DIsValid(region.center)) return;
    setVisibleMapRect(MKMapRectForCoordinateRegion(region), animated);
}

CLLocationCoordinate2D MKMapViewModel::centerCoordinate() const {
    return MKCoordinateForMapPoint(center_);
}

void MKMapViewModel::setCenterCoordinate(CLLocationCoordinate2D coordinate, bool animated) {
    if (!CLLocationCoordinate2DIsValid(coordinate)) return;
    programmaticChange(
        animated, [&] { return clampedCamera(MKMapPointForCoordinate(coordinate), zoomScale_, heading_); });
}

MKMapCamera MKMapViewModel::camera() const {
    const CLLocationCoordinate2D center = centerCoordinate();
    // The inverse of setCamera: the distance is the visible height in metres times
    // kCameraDistanceFactor.
    const double visibleHeightMeters =
        bounds_.height / zoomScale_ * MKMetersPerMapPointAtLatitude(center.latitude);
    return {center, visibleHeightMeters * kCameraDistanceFactor, heading_, 0};
}

void MKMapViewModel::setCamera(const MKMapCamera& camera, bool animated) {
    if (!CLLocationCoordinate2DIsValid(camera.centerCoordinate)) return;
    programmaticChange(animated, [&] {
        double scale = zoomScale_;
        // A missing or non-positive distance keeps the current zoom. Otherwise z = h·m·f / D,
        // which undoes camera()'s D = h/z·m·f.
        if (std::isfinite(camera.centerCoordinateDistance) && camera.centerCoordinateDistance > 0) {
            scale = bounds_.height * MKMetersPerMapPointAtLatitude(camera.centerCoordinate.latitude) *
                    kCameraDistanceFactor / camera.centerCoordinateDistance;
        }
        return clampedCamera(MKMapPointForCoordinate(camera.centerCoordinate), scale, camera.heading);
    });
}

// ---- Conversions

MKMapPoint MKMapViewModel::mapPointForViewPoint(Point viewPoint) const {
    // Takes the offset from the view's middle, turns it by the heading, then divides by the scale.
    double dx = viewPoint.x - bounds_.width / 2;
    double dy = viewPoint.y - bounds_.height / 2;
    if (heading_ != 0) {
        // The view is turned by the heading clockwise from north; undo that turn.
        const double c = std::cos(heading_ * kRadiansPerDegree);
        const double s = std::sin(heading_ * kRadiansPerDegree);
        const double x = dx * c - dy * s;
        const double y = dx * s + dy * c;
        dx = x;
        dy = y;
    }
    return {center_.x + dx / zoomScale_, center_.y + dy / zoomScale_};
}

MKGraphicsContext::Point MKMapViewModel::viewPointForMapPoint(MKMapPoint point) const {
    double dx = point.x - center_.x;
    // The world copy nearest the centre.
    dx -= std::round(dx / kMKMapWorldSide) * kMKMapWorldSide;
    double dy = point.y - center_.y;
    dx *= zoomScale_;
    dy *= zoomScale_;
    if (heading_ != 0) {
        const double c = std::cos(heading_ * kRadiansPerDegree);
        const double s = std::sin(heading_ * kRadiansPerDegree);
        // The transpose of the turn in mapPointForViewPoint, which undoes it.
        const double x = dx * c + dy * s;
        const double y = -dx * s + dy * c;
        dx = x;
        dy = y;
    }
    return {bounds_.width / 2 + dx, bounds_.height / 2 + dy};
}

CLLocationCoordinate2D MKMapViewModel::convertPoint(Point viewPoint) const {
    const MKMapPoint point = mapPointForViewPoint(viewPoint);
    // Points north or south of the world give no coordinate. x is wrapped, so points east of the
    // antimeridian still get a longitude.
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || point.y < 0 || point.y > kMKMapWorldSide) {
        return kCLLocationCoordinate2DInvalid;
    }
    return MKCoordinateForMapPoint({MKMapPointWrapX(point.x), point.y});
}

MKGraphicsContext::Point MKMapViewModel::convertCoordinate(CLLocationCoordinate2D coordinate) const {
    return viewPointForMapPoint(MKMapPointForCoordinate(coordinate));
}

void MKMapViewModel::setMapType(MKMapType type) {
    if (type == mapType_) return;
    mapType_ = type;
    contentDidChange();
}

// ---- User gestures

void MKMapViewModel::beginUserGesture() {
    // A repeated begin is ignored, so each gesture sends one will-change; an older programmatic
    // did-change goes out first.
    if (gestureActive_) return;
    deliverPendingDidChange();
    gestureActive_ = true;
    if (auto delegate = delegate_.lock()) delegate->regionWillChangeAnimated(*this, false);
}

void MKMapViewModel::panBy(double dx, double dy) {
    const CameraState from = cameraState();
    // The map point dx, dy up and to the left of the middle becomes the new centre. At heading 0
    // and scale 2, dx = 10 moves the centre 5 map points west, and the content 10 view points
    // east. No delegate call is made here; the gesture's pair covers it.
    const MKMapPoint anchor = mapPointForViewPoint({bounds_.width / 2 - dx, bounds_.height / 2 - dy});
    applyCamera(anchor, zoomScale_, heading_);
    publishSnapshot();
    cameraDidChange(from, false);
}

void MKMapViewModel::zoomBy(double factor, Point anchor) {
    if (!std::isfinite(factor) || factor <= 0) return;
    const CameraState from = cameraState();
    const MKMapPoint under = mapPointForViewPoint(anchor);
    const double scale = std::clamp(zoomScale_ * factor, minimumZoomScale(), kMaximumZoomScale);
    // The new scale is stored before afterAnchor is read, so that read uses it. The centre then
    // shifts by the drift of `under`. With the anchor at the middle the drift is 0 and the centre
    // stays.
    zoomScale_ = scale;
    // Keep `under` beneath the anchor: the centre is the anchor's offset from the middle, unturned and
    // divided by the new scale, away from it.
    const MKMapPoint middle = mapPointForViewPoint({bounds_.width / 2, bounds_.height / 2});
    const MKMapPoint afterAnchor = mapPointForViewPoint(anchor);
    applyCamera({middle.x + (under.x - afterAnchor.x), middle.y + (under.y - afterAnchor.y)}, scale,
                heading_);
    publishSnapshot();
    cameraDidChange(from, false);
}

void MKMapViewModel::rotateTo(double heading) {
    const CameraState from = cameraState();
    // Turns about the current centre. clampedCamera normalizes the heading, so 360 becomes 0.
    applyCamera(center_, zoomScale_, heading);
    publishSnapshot();
    cameraDidChange(from, false);
}

void MKMapViewModel::endUserGesture() {
    if (!gestureActive_) return;
    gestureActive_ = false;
    // The gesture's did-change is sent at once, not scheduled.
    if (auto delegate = delegate_.lock()) delegate->regionDidChangeAnimated(*this, false);
}

void MKMapViewModel::updateCompass() {
    // The hook fires only when visibility flips, not on every heading change.
    const bool visible = heading_ != 0;
    if (visible == compassVisible_) return;
    compassVisible_ = visible;
    compassVisibilityDidChange(visible);
}

// ---- The user's location

void MKMapViewModel::setShowsUserLocation(bool shows) {
    if (shows == showsUserLocation_) return;
    showsUserLocation_ = shows;
    if (shows) {
        // The feed and the manager are made on the first enable and kept afterwards; turning the
        // location off only stops updates.
        if (!locationManager_) {
            userLocationFeed_ = std::make_shared<UserLocationFeed>(this);
            locationManager_ = CLLocationManager::make();
            locationManager_->setDelegate(userLocationFeed_);
        }
        locationManager_->startUpdatingLocation();
    } else if (locationManager_) {
        locationManager_->stopUpdatingLocation();
    }
    syncUserLocationAnnotation();
}

bool MKMapViewModel::isUserLocationVisible() const {
    if (!containsAnnotation(userLocation_.get())) return false;
    return MKMapRectContainsPoint(visibleMapRect(), MKMapPointForCoordinate(userLocation_->coordinate()));
}

void MKMapViewModel::syncUserLocationAnnotation() {
    // The dot is on the map only while shown and after a first fix.
    const bool wanted = showsUserLocation_ && userLocation_->location().has_value();
    userLocation_->updating_ = wanted;
    const bool present = containsAnnotation(userLocation_.get());
    if (wanted && !present) {
        // The model reports the addition only if the annotation was actually inserted.
        if (insertAnnotation(userLocation_, false)) contentDidChange();
    } else if (!wanted && present) {
        removeAnnotation(userLocation_);
    } else if (present) {
        // Already present, so the annotation's coordinate and texts are re-read for the new fix.
        annotationChanged(userLocation_);
    }
}

void MKMapViewModel::updateUserLocation(const CLLocation& location) {
    // Fixes without a valid coordinate are dropped. Valid fixes are stored even while hidden, so
    // turning the location on shows the last fix at once.
    if (!CLLocationCoordinate2DIsValid(location.coordinate())) return;
    userLocation_->setLocation(location);
    syncUserLocationAnnotation();
    if (!showsUserLocation_) return;
    if (auto delegate = delegate_.lock()) delegate->didUpdateUserLocation(*this, userLocation_);
}

}  // namespace platform
