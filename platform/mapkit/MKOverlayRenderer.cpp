/*
 * Implements the base overlay renderer and the circle renderer. Alpha and content scale are kept
 * in atomics and set after clamping. Renderer space and map points differ only by the overlay's
 * bounding-rect origin. The three setNeedsDisplay variants all call invalidate, which passes the
 * request to the linked host while hostMutex_ is held; MKMapRectNull with zoom 0 means the whole
 * overlay at every scale. MKCircleRenderer keeps its colours and line width under its own mutex,
 * and drawMapRect copies them out under that lock before drawing, so setters on other threads
 * never change them mid-cell.
 */
#include "platform/mapkit/MKOverlayRenderer.hpp"

#include <algorithm>
#include <cmath>

namespace platform {

MKOverlayRenderer::MKOverlayRenderer(std::shared_ptr<MKOverlay> overlay) : overlay_(std::move(overlay)) {}

MKOverlayRenderer::~MKOverlayRenderer() = default;

void MKOverlayRenderer::setAlpha(double alpha) {
    // A non-finite alpha becomes 1, and any other value is clamped, so 1.7 is stored as 1 and -0.2
    // as 0. A repaint is asked for even when the value did not change.
    alpha_.store(std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0);
    setNeedsDisplay();
}

void MKOverlayRenderer::setContentScaleFactor(double factor) {
    if (!std::isfinite(factor) || factor <= 0) factor = 1.0;
    // Zero, negative or non-finite factors fall back to 1. exchange returns the previous value, so
    // a repaint is asked for only on a real change; setting 2 twice repaints once.
    if (contentScaleFactor_.exchange(factor) != factor) setNeedsDisplay();
}

MKMapRect MKOverlayRenderer::rectForMapRect(const MKMapRect& mapRect) const {
    // A null rect, or a renderer without an overlay, passes through unchanged.
    if (!overlay_ || MKMapRectIsNull(mapRect)) return mapRect;
    const MKMapPoint origin = overlay_->boundingMapRect().origin;
    // With a bounding origin of (1000, 2000), the map rect at (1500, 2500) becomes (500, 500) in
    // renderer space. mapRectForRect adds the origin back.
    return MKMapRectOffset(mapRect, -origin.x, -origin.y);
}

MKMapRect MKOverlayRenderer::mapRectForRect(const MKMapRect& rect) const {
    if (!overlay_ || MKMapRectIsNull(rect)) return rect;
    const MKMapPoint origin = overlay_->boundingMapRect().origin;
    return MKMapRectOffset(rect, origin.x, origin.y);
}

bool MKOverlayRenderer::canDrawMapRect(const MKMapRect&, MKZoomScale) {
    return true;
}

void MKOverlayRenderer::drawMapRect(const MKMapRect&, MKZoomScale, MKGraphicsContext&) {}

std::optional<uint64_t> MKOverlayRenderer::contentVersionForMapRect(const MKMapRect&, MKZoomScale) {
    return std::nullopt;
}

void MKOverlayRenderer::setNeedsDisplay() {
    invalidate(MKMapRectNull, 0);
}

void MKOverlayRenderer::setNeedsDisplayInMapRect(const MKMapRect& mapRect) {
    invalidate(mapRect, 0);
}

void MKOverlayRenderer::setNeedsDisplayInMapRect(const MKMapRect& mapRect, MKZoomScale zoomScale) {
    invalidate(mapRect, zoomScale);
}

void MKOverlayRenderer::setHost(MKOverlayRendererHost* host) {
    std::lock_guard lock(hostMutex_);
    host_ = host;
}

void MKOverlayRenderer::invalidate(const MKMapRect& mapRect, MKZoomScale zoomScale) {
    std::lock_guard lock(hostMutex_);
    // The host is called with the lock still held, so a setHost(nullptr) on another thread blocks
    // until this call returns. After that, the host is never reached again.
    if (host_ != nullptr) host_->overlayRendererNeedsDisplay(*this, mapRect, zoomScale);
}

MKCircleRenderer::MKCircleRenderer(std::shared_ptr<MKCircle> circle) : MKOverlayRenderer(std::move(circle)) {}

std::optional<Color> MKCircleRenderer::fillColor() const {
    std::lock_guard lock(mutex_);
    return fillColor_;
}

void MKCircleRenderer::setFillColor(std::optional<Color> color) {
    {
        std::lock_guard lock(mutex_);
        fillColor_ = color;
    }
    setNeedsDisplay();
}

std::optional<Color> MKCircleRenderer::strokeColor() const {
    std::lock_guard lock(mutex_);
    return strokeColor_;
}

void MKCircleRenderer::setStrokeColor(std::optional<Color> color) {
    {
        std::lock_guard lock(mutex_);
        strokeColor_ = color;
    }
    setNeedsDisplay();
}

double MKCircleRenderer::lineWidth() const {
    std::lock_guard lock(mutex_);
    return lineWidth_;
}

void MKCircleRenderer::setLineWidth(double width) {
    {
        std::lock_guard lock(mutex_);
        // NaN, infinities and negative widths are all stored as 0, which turns the stroke off in
        // drawMapRect.
        lineWidth_ = std::isfinite(width) ? std::max(width, 0.0) : 0.0;
    }
    setNeedsDisplay();
}

void MKCircleRenderer::drawMapRect(const MKMapRect&, MKZoomScale zoomScale, MKGraphicsContext& context) {
    std::optional<Color> fill;
    std::optional<Color> stroke;
    double width = 0;
    {
        std::lock_guard lock(mutex_);
        fill = fillColor_;
        stroke = strokeColor_;
        width = lineWidth_;
    }
    // The ellipse is built from the circle's whole bounding rect, moved into renderer space,
    // whatever cell is being asked for.
    const MKMapRect bounds = rectForMapRect(overlay()->boundingMapRect());
    const MKGraphicsContext::Rect circle{bounds.origin.x, bounds.origin.y, bounds.size.width,
                                         bounds.size.height};
    context.saveGState();
    context.setAlpha(alpha());
    if (fill) {
        context.setFillColor(*fill);
        context.fillEllipseInRect(circle);
    }
    // zoomScale must be positive because the width is divided by it below.
    if (stroke && width > 0 && zoomScale > 0) {
        // The stroke straddles the outline; its width is given in view points.
        const double mapWidth = width / zoomScale;
        context.setStrokeColor(*stroke);
        context.setLineWidth(mapWidth);
        context.strokeEllipseInRect(circle);
    }
    context.restoreGState();
}

}  // namespace platform
