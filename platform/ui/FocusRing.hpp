#pragma once

#include <QColor>
#include <QPalette>
#include <QRectF>

#include <functional>
#include <initializer_list>
#include <vector>

class QEvent;
class QLabel;
class QPainter;
class QWidget;

namespace platform {

// The one keyboard focus ring of every control (buttons, labels that act, segmented controls, map
// buttons, the map): a band of the palette's highlight colour, darkened or lightened just enough
// to stand out (3:1, as outlines need) from `backdrop`, what usually lies around the control, and
// from the control's own face where the band touches it, edged outside by a thin line of black or
// white, whichever stands out from the band, so it also reads on a backdrop of the band's own
// lightness (a map drawn dark). It never crosses a control's text: it runs along the edge of a
// framed control, around the text of a label, and a control that draws itself keeps kInset free
// for it. Main thread only; lengths in points.
struct FocusRing {
    static constexpr double kWidth = 3.0;
    static constexpr double kEdge = 1.0;
    // Between the ring and the control it surrounds, so the ring reads as a ring and not a border.
    static constexpr double kGap = 1.5;
    // How far a control drawn inside its own bounds moves its content in to make room for the ring.
    static constexpr double kInset = kEdge + kWidth + kGap;
    // The same round a text: twice the gap, as a text's box is its glyphs' advances, which the ink
    // of a glyph reaches and may pass.
    static constexpr double kTextInset = kInset + kGap;

    // How far the ring of a focused text field (installFieldFocusRing) reaches out of the field's
    // bounds: its edge line, its band and a point of gap. A neighbour this far away stays clear of it.
    static constexpr int kAroundField = 5;

    // What outlines need against what lies beside them.
    static constexpr double kMinimumContrast = 3.0;

    static QColor color(const QPalette& palette, const QColor& backdrop);
    // The same for a ring that lies between several colours (a control's face and edge on one side,
    // the map's sea and land on the other), each of which it must stand out from.
    static QColor color(const QPalette& palette, std::initializer_list<QColor> backdrops);
    static QColor color(const QPalette& palette, const std::vector<QColor>& backdrops);
    // Strokes the ring along the inside of `bounds`, its corners rounded by `radius`: the outer edge
    // `edge` wide, then the band `width` wide.
    static void paint(QPainter& painter, const QRectF& bounds, double radius, const QColor& color,
                      double edge = kEdge, double width = kWidth);

    // What shows around `control`: the background of the nearest widget under it that paints one
    // (or of its window).
    static QColor backdropOf(const QWidget& control);
    // What shows around `control` as it has been told (setBackdrops), else backdropOf's one colour.
    static std::vector<QColor> backdropsOf(const QWidget& control);
    // Says what shows around `control` where no widget under it paints it: a map drawn beneath a
    // field laid over it, its sea and its land.
    static void setBackdrops(QWidget& control, const std::vector<QColor>& backdrops);
    static bool hasBackdrops(const QWidget& control);
    // Where the ring goes on a label that acts: around its text, kTextInset out from the text's box
    // (the text as the label lays it out, wrapped lines and all), within the label's bounds.
    static QRectF aroundText(const QLabel& label);
    // For an event filter on a control that paints itself, which has no hook after that paint:
    // hands the paint event to the control (its paint runs once), ends the event's delivery, then
    // strokes the ring along the inside of `bounds` (the control's points), coloured to stand out
    // from every one of `backdrops`.
    static void paintOver(QWidget& control, QEvent& paint, const QRectF& bounds, double radius,
                          std::initializer_list<QColor> backdrops);
};

// Makes a small control that only a click worked (a clickable label, a flat icon button) a Tab
// stop: it takes the focus from Tab and Shift+Tab (never from a click), draws the focus ring while
// focused (along its bounds; around the text of a label, which gets kTextInset of margin on every
// side for it), and runs `press` on Return, keypad Enter and Space, as a click does. Main thread
// only; the filter goes with the widget.
void makeKeyboardPressable(QWidget& widget, std::function<void()> press);
// Whether the widget draws its focus ring itself (a keyboard-pressable control, or one that says
// so): nothing else draws one on it.
bool drawsOwnFocusRing(const QWidget& widget);
void setDrawsOwnFocusRing(QWidget& widget, bool draws);

}  // namespace platform
