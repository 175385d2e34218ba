#pragma once

#include <QImage>

class QWidget;

namespace tervolo::testsupport {

// Two opaque frames of a map compared, read by rows (per-pixel calls over every frame of a walk took
// minutes in the sanitizer build). Both images have one size and 32-bit pixels; alpha is ignored.

// Pixels of `a` whose colour lies outside what the pixels of `b` within `reach` span (each channel
// between their least and greatest, 8 levels of rounding more): what a picture moved by less than a
// pixel may show, and no seam or cell of another colour. A pixel of the same colour in `b` lies
// inside.
int unmatchedPixels(const QImage& a, const QImage& b, int reach);

// Pixels apart by more than `levels` in a channel.
int differingPixels(const QImage& a, const QImage& b, int levels = 0);

// Pixels of what `window` shows that differ from a whole frame of it drawn afresh (`grab()`): a part
// repainted alone that showed another state than the whole would. -1 where they cannot be compared.
// `shown`, when given, receives what the window shows.
int pixelsUnlikeAWholeFrame(QWidget& window, QImage* shown = nullptr);

}  // namespace tervolo::testsupport
