/*
 * Paints a map cell into a QImage through one QPainter that stays open from construction until
 * finish(). The constructor sets the base transform from renderer space to pixels. State calls
 * (save, restore, translate, scale, alpha) go straight to the painter. Fill colour, stroke colour
 * and line width are kept as members and applied by each drawing call. Shown texts and areas
 * marked as still to come are recorded next to the painting, for tests to read.
 */
#include "testsupport/tiles/QImageGraphicsContext.hpp"

#include <QPainterPath>
#include <QPolygonF>

namespace tervolo::testsupport {

namespace {
QColor toQColor(const platform::Color& color) {
    auto c = color.components();
    // fromRgbF reads each component as a fraction from 0 to 1.
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}
}  // namespace

QImageGraphicsContext::QImageGraphicsContext(const platform::MKMapRect& cell, double zoomScale, int pixels)
    : image_(pixels, pixels, QImage::Format_ARGB32_Premultiplied) {
    // Starts transparent, so any part the cell never paints stays at alpha 0.
    image_.fill(Qt::transparent);
    painter_.begin(&image_);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // A cell 1024 points wide at zoom scale 0.25 drawn into 256 pixels gives pixelsPerPoint 1 and
    // an overall scale of 0.25. Because the scale is set before the translate, a point p lands at
    // (p - origin) * 0.25, so origin.x + 1024 reaches pixel 256.
    const double pixelsPerPoint = double(pixels) / (cell.size.width * zoomScale);
    painter_.scale(zoomScale * pixelsPerPoint, zoomScale * pixelsPerPoint);
    painter_.translate(-cell.origin.x, -cell.origin.y);
}

QImage QImageGraphicsContext::finish() {
    // Painting stops at the first call, and later calls only return the image.
    if (painter_.isActive()) painter_.end();
    return image_;
}

void QImageGraphicsContext::saveGState() {
    painter_.save();
}
void QImageGraphicsContext::restoreGState() {
    painter_.restore();
}
void QImageGraphicsContext::translateCTM(double tx, double ty) {
    painter_.translate(tx, ty);
}
void QImageGraphicsContext::scaleCTM(double sx, double sy) {
    painter_.scale(sx, sy);
}
// Opacity belongs to the painter state, so saveGState and restoreGState cover it. fill_, stroke_
// and lineWidth_ are members and are not covered.
void QImageGraphicsContext::setAlpha(double alpha) {
    painter_.setOpacity(alpha);
}
void QImageGraphicsContext::setFillColor(const platform::Color& color) {
    fill_ = toQColor(color);
}
void QImageGraphicsContext::setStrokeColor(const platform::Color& color) {
    stroke_ = toQColor(color);
}
void QImageGraphicsContext::setLineWidth(double width) {
    lineWidth_ = width;
}

void QImageGraphicsContext::fillRect(const Rect& rect) {
    // Uses fill_ directly and leaves the painter's pen and brush unchanged.
    painter_.fillRect(QRectF(rect.x, rect.y, rect.width, rect.height), fill_);
}

void QImageGraphicsContext::fillEllipseInRect(const Rect& rect) {
    // No pen, so no outline is drawn around the filled ellipse.
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(fill_);
    painter_.drawEllipse(QRectF(rect.x, rect.y, rect.width, rect.height));
}

void QImageGraphicsContext::strokeEllipseInRect(const Rect& rect) {
    // The pen width is in current user units, so it scales with the transform.
    painter_.setPen(QPen(stroke_, lineWidth_));
    painter_.setBrush(Qt::NoBrush);
    painter_.drawEllipse(QRectF(rect.x, rect.y, rect.width, rect.height));
}

void QImageGraphicsContext::fillPolygon(const std::vector<Point>& points) {
    QPolygonF polygon;
    for (const auto& p : points) polygon << QPointF(p.x, p.y);
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(fill_);
    painter_.drawPolygon(polygon);
}

void QImageGraphicsContext::strokePath(const std::vector<Point>& points, bool closed) {
    QPolygonF polygon;
    for (const auto& p : points) polygon << QPointF(p.x, p.y);
    painter_.setPen(QPen(stroke_, lineWidth_));
    painter_.setBrush(Qt::NoBrush);
    // closed joins the last point back to the first.
    if (closed) {
        painter_.drawPolygon(polygon);
    } else {
        painter_.drawPolyline(polygon);
    }
}

void QImageGraphicsContext::drawImage(const Rect& rect, const platform::MKBitmap& bitmap) {
    // Wraps the bitmap's bytes, 4 per pixel with rows bitmap.width * 4 apart, without copying
    // them. The bitmap must therefore outlive the drawImage call below.
    const QImage image(reinterpret_cast<const uchar*>(bitmap.pixels.data()), bitmap.width, bitmap.height,
                       bitmap.width * 4, QImage::Format_ARGB32_Premultiplied);
    painter_.save();
    // Quartz semantics: the first row lands at the rect's maximum y.
    painter_.translate(rect.x, rect.y + rect.height);
    // After the translate to the rect's bottom edge, the flip puts image row 0 at rect.y +
    // rect.height. For a rect at y 10 that is 20 high, row 0 lands at 30 and the last row near 10.
    painter_.scale(1, -1);
    painter_.drawImage(QRectF(0, 0, rect.width, rect.height), image);
    painter_.restore();
}

void QImageGraphicsContext::showText(const std::string& text, Point position, const std::string& fontFamily,
                                     double pointSize) {
    // Recorded before drawing and in call order, so texts() lists each string even if it falls
    // outside the image.
    texts_.push_back(text);
    QFont font(QString::fromStdString(fontFamily));
    font.setPointSizeF(pointSize);
    painter_.setFont(font);
    // Text uses the stroke colour as its pen; the fill colour plays no part.
    painter_.setPen(stroke_);
    painter_.drawText(QPointF(position.x, position.y), QString::fromStdString(text));
}

void QImageGraphicsContext::markContentToCome(const Rect& rect) {
    // Written with negated comparisons, so zero, negative or NaN sizes all mark nothing.
    if (!(rect.width > 0) || !(rect.height > 0)) return;
    // Mapped through the whole current transform into pixels, then widened by toAlignedRect so
    // partly covered pixels count. The result is clipped to the image before it joins the region.
    const QRect pixels =
        painter_.transform().mapRect(QRectF(rect.x, rect.y, rect.width, rect.height)).toAlignedRect();
    toCome_ |= pixels & image_.rect();
}

}  // namespace tervolo::testsupport
