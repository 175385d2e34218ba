/*
 * Draws the map through a QPainter. Transforms and opacity go straight to the painter. Fill
 * colour, stroke colour and line width are kept in state_ and turned into a pen or brush at each
 * draw call. saveGState pairs the painter's save with a copy of state_ pushed onto saved_, so both
 * stacks move together and restoreGState undoes both. Strokes use a cosmetic pen sized from the
 * current transform. Images are flipped so their first row sits at the rect's maximum y.
 * markContentToCome gathers device-pixel rects into toCome_.
 */
#include "platform/mapkit/qt/MKQtGraphicsContext.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace platform {

MKQtGraphicsContext::MKQtGraphicsContext(QPainter& painter) : painter_(painter) {}

QColor MKQtGraphicsContext::toQColor(const Color& color) {
    // Converts to sRGB first, then clamps each component into the unit range that fromRgbF
    // expects; an extended red of 1.2 becomes 1.0.
    const Color::RGBA c = color.convertedToSRGB().components();
    auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
    return QColor::fromRgbF(static_cast<float>(unit(c.red)), static_cast<float>(unit(c.green)),
                            static_cast<float>(unit(c.blue)), static_cast<float>(unit(c.alpha)));
}

void MKQtGraphicsContext::saveGState() {
    painter_.save();
    // Pushed alongside the painter's own save so that one restore can pop both stacks together.
    saved_.push_back(state_);
}

void MKQtGraphicsContext::restoreGState() {
    if (saved_.empty()) return;  // unbalanced restore: ignored like the platform's
    painter_.restore();
    state_ = saved_.back();
    saved_.pop_back();
}

void MKQtGraphicsContext::translateCTM(double tx, double ty) {
    painter_.translate(tx, ty);
}
void MKQtGraphicsContext::scaleCTM(double sx, double sy) {
    painter_.scale(sx, sy);
}
void MKQtGraphicsContext::setAlpha(double alpha) {
    // Opacity belongs to the painter, so it is saved and restored by painter_.save/restore rather
    // than through state_.
    painter_.setOpacity(std::clamp(alpha, 0.0, 1.0));
}
void MKQtGraphicsContext::setFillColor(const Color& color) {
    state_.fill = toQColor(color);
}
void MKQtGraphicsContext::setStrokeColor(const Color& color) {
    state_.stroke = toQColor(color);
}
void MKQtGraphicsContext::setLineWidth(double width) {
    state_.lineWidth = width;
}

void MKQtGraphicsContext::fillRect(const Rect& rect) {
    // Fills with the colour directly, leaving the painter's pen and brush as they were.
    painter_.fillRect(QRectF(rect.x, rect.y, rect.width, rect.height), state_.fill);
}

void MKQtGraphicsContext::fillEllipseInRect(const Rect& rect) {
    // No pen, so no outline is drawn past the ellipse's fill.
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(state_.fill);
    painter_.drawEllipse(QRectF(rect.x, rect.y, rect.width, rect.height));
}

QPen MKQtGraphicsContext::strokePen() const {
    // Widths are in user space, which for map renderers is map points: hundreds of thousands of them at
    // small scales, beyond what QPen takes. A cosmetic pen of the same width in device pixels draws the
    // same stroke under the uniform scales the map uses.
    const double scale = std::sqrt(std::abs(painter_.worldTransform().determinant()));
    QPen pen(state_.stroke);
    pen.setCosmetic(true);
    // The determinant of a uniform scale s is s², so its root gives s back; a width of 2000 map
    // points at scale 0.001 becomes 2 device pixels. The width is capped at 4096.
    pen.setWidthF(std::min(state_.lineWidth * scale, 4096.0));
    return pen;
}

void MKQtGraphicsContext::strokeEllipseInRect(const Rect& rect) {
    painter_.setPen(strokePen());
    painter_.setBrush(Qt::NoBrush);
    painter_.drawEllipse(QRectF(rect.x, rect.y, rect.width, rect.height));
}

void MKQtGraphicsContext::fillPolygon(const std::vector<Point>& points) {
    QPolygonF polygon;
    polygon.reserve(static_cast<qsizetype>(points.size()));
    for (const Point& p : points) polygon << QPointF(p.x, p.y);
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(state_.fill);
    painter_.drawPolygon(polygon);
}

void MKQtGraphicsContext::strokePath(const std::vector<Point>& points, bool closed) {
    // A single point yields a path with only a start point.
    if (points.empty()) return;
    QPainterPath path(QPointF(points[0].x, points[0].y));
    for (size_t i = 1; i < points.size(); ++i) path.lineTo(points[i].x, points[i].y);
    if (closed) path.closeSubpath();
    painter_.setPen(strokePen());
    painter_.setBrush(Qt::NoBrush);
    painter_.drawPath(path);
}

void MKQtGraphicsContext::drawImage(const Rect& rect, const MKBitmap& image) {
    // Rejects non-positive sizes and buffers shorter than width × height elements; the stride
    // below reads each element as 4 bytes.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() < static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
        return;
    }
    // This constructor wraps the buffer without copying, so it is only valid while the pixels
    // live, which holds until drawQImage returns.
    const QImage wrapped(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height,
                         image.width * 4, QImage::Format_ARGB32_Premultiplied);
    drawQImage(rect, wrapped);
}

void MKQtGraphicsContext::markContentToCome(const Rect& rect) {
    // Written as negations so that NaN sizes are rejected too.
    if (!(rect.width > 0) || !(rect.height > 0)) return;
    // toAlignedRect rounds outward, so partly covered pixels count.
    const QRect device =
        painter_.deviceTransform().mapRect(QRectF(rect.x, rect.y, rect.width, rect.height)).toAlignedRect();
    const QPaintDevice* target = painter_.device();
    // Clipped to the device's bounds when there is a device, then merged into the region.
    toCome_ |= target != nullptr ? device & QRect(0, 0, target->width(), target->height()) : device;
}

void MKQtGraphicsContext::drawQImage(const Rect& rect, const QImage& image) {
    // Keeps the flip and the render hint from leaking into later drawing.
    painter_.save();
    // For y = 10 and height 20, the origin moves to y = 30 and the flip sends image row 0 there,
    // with the last row at 10.
    painter_.translate(rect.x, rect.y + rect.height);
    painter_.scale(1, -1);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter_.drawImage(QRectF(0, 0, rect.width, rect.height), image);
    painter_.restore();
}

void MKQtGraphicsContext::showText(const std::string& text, Point position, const std::string& fontFamily,
                                   double pointSize) {
    QFont font(QString::fromStdString(fontFamily));
    // A family the system lacks falls back to the general sans-serif face.
    if (!QFontDatabase::hasFamily(font.family()))
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // A non-positive size falls back to 12 points.
    font.setPointSizeF(pointSize > 0 ? pointSize : 12);
    painter_.setFont(font);
    // QPainter draws text with its pen, so the fill colour is set as the pen.
    painter_.setPen(state_.fill);
    painter_.drawText(QPointF(position.x, position.y), QString::fromStdString(text));
}

}  // namespace platform
