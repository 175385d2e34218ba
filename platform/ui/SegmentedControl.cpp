/*
 * Draws a row of equal-width segments inside a face inset by the focus ring's room, and keeps the
 * titles, images and enabled flags in step, one entry per segment, along with the selected index.
 * faceRect feeds segmentRect, which painting uses, and segmentAt, which clicks use. Clicks and
 * Left/Right keys go through userSelect, the only path that emits valueChanged. The setters change
 * state and repaint without emitting.
 */
#include "platform/ui/SegmentedControl.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "platform/ui/Contrast.hpp"
#include "platform/ui/FocusRing.hpp"
#include "platform/ui/TextMeasure.hpp"

namespace platform {

// Each per-segment container starts with one entry per title, and every segment starts enabled;
// selected_ starts at kNoSegment, so nothing is selected.
SegmentedControl::SegmentedControl(const QStringList& titles, QWidget* parent)
    : QWidget(parent),
      titles_(titles),
      images_(static_cast<size_t>(titles.size())),
      enabled_(static_cast<size_t>(titles.size()), true) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString SegmentedControl::titleForSegment(int index) const {
    return index >= 0 && index < numberOfSegments() ? titles_[index] : QString();
}

void SegmentedControl::setTitleForSegment(int index, const QString& title) {
    if (index < 0 || index >= numberOfSegments()) return;
    titles_[index] = title;
    updateGeometry();
    update();
}

void SegmentedControl::setImageForSegment(int index, const NamedImage& image) {
    if (index < 0 || index >= numberOfSegments()) return;
    images_[static_cast<size_t>(index)] = image;
    update();
}

NamedImage SegmentedControl::imageForSegment(int index) const {
    if (index < 0 || index >= numberOfSegments()) return NamedImage();
    return images_[static_cast<size_t>(index)];
}

void SegmentedControl::insertSegment(int index, const QString& title) {
    // An index past the end appends and a negative one prepends: with 3 segments, inserting at 7
    // inserts at 3.
    index = std::clamp(index, 0, numberOfSegments());
    titles_.insert(index, title);
    enabled_.insert(enabled_.begin() + index, true);
    images_.insert(images_.begin() + index, NamedImage());
    // Keeps the same segment selected: with 1 selected, inserting at 1 moves it to 2. kNoSegment
    // (-1) is never >= a clamped index, so no selection stays none.
    if (selected_ >= index) ++selected_;
    updateGeometry();
    update();
}

void SegmentedControl::removeAllSegments() {
    titles_.clear();
    enabled_.clear();
    images_.clear();
    selected_ = kNoSegment;
    updateGeometry();
    update();
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
    selected_ = index >= 0 && index < numberOfSegments() ? index : kNoSegment;
    update();
}

void SegmentedControl::setSegmentEnabled(int index, bool enabled) {
    if (index < 0 || index >= numberOfSegments()) return;
    enabled_[static_cast<size_t>(index)] = enabled;
    update();
}

bool SegmentedControl::isSegmentEnabled(int index) const {
    return index >= 0 && index < numberOfSegments() && enabled_[static_cast<size_t>(index)];
}

QRectF SegmentedControl::faceRect() const {
    // The focus ring's room all round, kept whether or not it shows, so nothing moves when the keys
    // arrive and the ring never crosses a title.
    const double room = std::ceil(FocusRing::kInset);
    return QRectF(rect()).adjusted(room, room, -room, -room);
}

QRectF SegmentedControl::segmentRect(int index) const {
    if (index < 0 || index >= numberOfSegments()) return {};
    const QRectF face = faceRect();
    // The 1 taken off leaves the half-pixel inset at both ends for the outline pen. Example: a
    // face 201 wide with 4 segments gives segments 50 wide, starting at left + 0.5.
    const double w = (face.width() - 1.0) / numberOfSegments();
    return QRectF(face.left() + 0.5 + index * w, face.top() + 0.5, w, face.height() - 1.0);
}

int SegmentedControl::segmentAt(QPointF point) const {
    // A click in the ring's room beside a segment is a click on it, as on the face itself.
    if (!rect().contains(point.toPoint()) || numberOfSegments() == 0) return kNoSegment;
    const QRectF face = faceRect();
    // Divides the full face width, without the pixel, so it can differ slightly from segmentRect.
    // A point in the ring's room gives an index outside the range, which the clamp maps to the end
    // segment: face left 3, width 200, 4 segments, x = 1 gives -0.04, which truncates to 0.
    const int index = static_cast<int>((point.x() - face.left()) /
                                       (face.width() / static_cast<double>(numberOfSegments())));
    return std::clamp(index, 0, numberOfSegments() - 1);
}

QSize SegmentedControl::sizeHint() const {
    double widest = 0;
    for (const auto& title : titles_) widest = std::max(widest, textSize(font(), title).width());
    // With no segments the hint still leaves room for one, so an empty control keeps a usable
    // size.
    const int segments = std::max(1, numberOfSegments());
    const int room = 2 * static_cast<int>(std::ceil(FocusRing::kInset));
    // 24 pixels of padding per segment, every segment as wide as the widest title: a widest title
    // of 60 across 3 segments gives 252 plus the ring's room.
    return QSize(static_cast<int>(std::ceil((widest + 24) * segments)) + room, 28 + room);
}

void SegmentedControl::userSelect(int index) {
    // A miss, the segment already selected or a disabled one changes nothing and emits nothing.
    if (index == kNoSegment || index == selected_ || !isSegmentEnabled(index)) return;
    selected_ = index;
    update();
    emit valueChanged(selected_);
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) userSelect(segmentAt(event->position()));
}

void SegmentedControl::keyPressEvent(QKeyEvent* event) {
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    if (step == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Skips disabled segments in the key's direction and stops at either end without wrapping.
    // With no selection, Right starts at 0, and Left starts at -2, so the loop does nothing.
    for (int index = selected_ + step; index >= 0 && index < numberOfSegments(); index += step) {
        if (isSegmentEnabled(index)) {
            userSelect(index);
            break;
        }
    }
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor base = palette().color(QPalette::Base);
    // The selection colour as the tint, made lighter where a dark theme pairs a deep selection blue
    // with its base (1.6:1): unselected titles read at 4.5:1, their symbols and the outline even so.
    const QColor tint = legibleForeground(palette().color(QPalette::Highlight), base);
    const QColor selectedFace =
        legibleBackground(palette().color(QPalette::Highlight), palette().color(QPalette::HighlightedText));
    // Inset half a pixel so the 1-pixel outline lies on whole pixels inside the face.
    const QRectF outline = faceRect().adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(outline, 5, 5);
    painter.fillPath(shape, base);
    painter.save();
    // Clipped so the selected fill follows the rounded corners of the first and last segments.
    painter.setClipPath(shape);
    for (int i = 0; i < numberOfSegments(); ++i) {
        const QRectF segment = segmentRect(i);
        // The selected face is the theme's selection colour, darkened where its text would not read
        // on it (Qt's own light palette pairs #308cc6 with white at 3.7:1).
        if (i == selected_) painter.fillRect(segment, selectedFace);
        // A divider at each segment's left edge, none before the first.
        if (i > 0) {
            painter.setPen(QPen(tint, 1));
            painter.drawLine(segment.topLeft(), segment.bottomLeft());
        }
        QColor text = i == selected_ ? palette().color(QPalette::HighlightedText) : tint;
        // Disabled segments keep their colour at 35% opacity.
        if (!isSegmentEnabled(i)) text.setAlphaF(0.35f);
        painter.setPen(text);
        if (const NamedImage& image = images_[static_cast<size_t>(i)]; !image.isNull()) {
            // Drawn at the device's pixel ratio, a little shorter than the text line, so it stays sharp.
            const double side = std::min(segment.height() - 8, QFontMetricsF(font()).height() * 1.1);
            const double ratio = devicePixelRatioF();
            // Rendered in device pixels and tinted with the text colour. The continue below skips
            // the title.
            QImage drawn = image.render(QSize(qRound(side * ratio), qRound(side * ratio)), text);
            drawn.setDevicePixelRatio(ratio);
            painter.drawImage(
                QRectF(segment.center().x() - side / 2, segment.center().y() - side / 2, side, side), drawn);
            continue;
        }
        // Elided to the segment width less 4 pixels of padding on each side.
        painter.drawText(segment.adjusted(4, 0, -4, 0), Qt::AlignCenter,
                         QFontMetrics(font()).elidedText(titles_[i], Qt::ElideRight,
                                                         static_cast<int>(segment.width()) - 8));
    }
    painter.restore();
    // Drawn after the clip is restored and over the fills, so the segment fills never cover the
    // outline.
    painter.setPen(QPen(tint, 1));
    painter.drawPath(shape);
    if (hasFocus()) {
        // Drawn in the full bounds with radius 5 plus the inset, so the ring's curve follows the
        // face's 5-pixel corners.
        FocusRing::paint(painter, QRectF(rect()), 5 + FocusRing::kInset,
                         FocusRing::color(palette(), FocusRing::backdropOf(*this)));
    }
}

}  // namespace platform
