#pragma once

#include <QPointF>
#include <QRectF>

#include <vector>

namespace platform {

// Sutherland–Hodgman clipping of a closed ring to an axis-aligned rect (the base map's writer cutting
// rings into blocks, and its drawing cutting a large block down to a close-up cell). The result may
// run along the rect's sides; it is empty when nothing of the ring lies inside.
std::vector<QPointF> clipRingToRect(const std::vector<QPointF>& ring, const QRectF& rect);

}  // namespace platform
