/*
 * Clips a closed ring to a rectangle in four passes, left, right, top and bottom, each taking the
 * previous pass's output. Each pass walks the ring's edges, adds the crossing point whenever an
 * edge changes side, and keeps the points that lie inside.
 */
#include "platform/mapkit/qt/MKRingClipping.hpp"

namespace platform {

namespace {

// Sutherland–Hodgman against one axis-aligned edge.
template <typename Inside, typename Cross>
std::vector<QPointF> clipEdge(const std::vector<QPointF>& input, Inside inside, Cross cross) {
    std::vector<QPointF> output;
    if (input.empty()) return output;
    // Starting from the last point covers the closing edge from last to first.
    QPointF previous = input.back();
    bool previousInside = inside(previous);
    for (const QPointF& current : input) {
        const bool currentInside = inside(current);
        if (currentInside != previousInside) output.push_back(cross(previous, current));
        if (currentInside) output.push_back(current);
        previous = current;
        previousInside = currentInside;
    }
    return output;
}

}  // namespace

std::vector<QPointF> clipRingToRect(const std::vector<QPointF>& ring, const QRectF& r) {
    auto atX = [](const QPointF& a, const QPointF& b, double x) {
        // Only called when the endpoints lie on opposite sides, so the denominator is never zero.
        // For a.x = 0, b.x = 10 and x = 4, t = 0.4.
        const double t = (x - a.x()) / (b.x() - a.x());
        return QPointF(x, a.y() + t * (b.y() - a.y()));
    };
    auto atY = [](const QPointF& a, const QPointF& b, double y) {
        const double t = (y - a.y()) / (b.y() - a.y());
        return QPointF(a.x() + t * (b.x() - a.x()), y);
    };
    // The comparisons are inclusive, so points exactly on a side are kept.
    std::vector<QPointF> out = clipEdge(
        ring, [&](const QPointF& p) { return p.x() >= r.left(); },
        [&](const QPointF& a, const QPointF& b) { return atX(a, b, r.left()); });
    out = clipEdge(
        out, [&](const QPointF& p) { return p.x() <= r.right(); },
        [&](const QPointF& a, const QPointF& b) { return atX(a, b, r.right()); });
    out = clipEdge(
        out, [&](const QPointF& p) { return p.y() >= r.top(); },
        [&](const QPointF& a, const QPointF& b) { return atY(a, b, r.top()); });
    out = clipEdge(
        out, [&](const QPointF& p) { return p.y() <= r.bottom(); },
        [&](const QPointF& a, const QPointF& b) { return atY(a, b, r.bottom()); });
    return out;
}

}  // namespace platform
