/*
 * Measures how two renderings of the same size differ by reading whole rows through raw scan-line
 * pointers. unmatchedPixels tests each pixel of one image against the colour range of a
 * neighbourhood in the other. differingPixels counts pixels apart beyond a tolerance.
 * pixelsUnlikeAWholeFrame passes the window's backing store and a fresh grab of it to
 * differingPixels.
 */
#include "testsupport/ui/FrameComparison.hpp"

#include <QBackingStore>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace tervolo::testsupport {

namespace {

// Reads the scan line as packed QRgb values, which holds only for 32-bit formats.
const QRgb* row(const QImage& image, int y) {
    return reinterpret_cast<const QRgb*>(image.constScanLine(y));
}

// What a shown top-level window shows: its backing store as its repaints left it (device pixels); null
// where the backing store is no image.
QImage backingStoreImage(QWidget& window) {
    QBackingStore* store = window.backingStore();
    // A backing store that paints to anything but a QImage gives a null image, which the caller
    // reports as -1.
    if (store == nullptr || store->paintDevice()->devType() != QInternal::Image) return {};
    return *static_cast<QImage*>(store->paintDevice());
}

}  // namespace

int unmatchedPixels(const QImage& a, const QImage& b, int reach) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* wanted = row(a, y);
        const QRgb* same = row(b, y);
        for (int x = 0; x < a.width(); ++x) {
            const QRgb want = wanted[x];
            // Colours are rebuilt without alpha, so two pixels that differ only in alpha count as
            // the same.
            if (qRgb(qRed(want), qGreen(want), qBlue(want)) ==
                qRgb(qRed(same[x]), qGreen(same[x]), qBlue(same[x])))
                continue;
            // The bounds start inverted so the first neighbour sets them; the window is clipped at
            // b's edges.
            int low[3] = {255, 255, 255};
            int high[3] = {0, 0, 0};
            for (int dy = std::max(-reach, -y); dy <= reach && y + dy < b.height(); ++dy) {
                const QRgb* near = row(b, y + dy);
                for (int dx = std::max(-reach, -x); dx <= reach && x + dx < b.width(); ++dx) {
                    const QRgb have = near[x + dx];
                    const int channels[3] = {qRed(have), qGreen(have), qBlue(have)};
                    for (int c = 0; c < 3; ++c) {
                        low[c] = std::min(low[c], channels[c]);
                        high[c] = std::max(high[c], channels[c]);
                    }
                }
            }
            const int channels[3] = {qRed(want), qGreen(want), qBlue(want)};
            bool inside = true;
            for (int c = 0; c < 3; ++c)
                inside = inside && channels[c] >= low[c] - 8 && channels[c] <= high[c] + 8;
            count += inside ? 0 : 1;
        }
    }
    return count;
}

int differingPixels(const QImage& a, const QImage& b, int levels) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* ones = row(a, y);
        const QRgb* others = row(b, y);
        for (int x = 0; x < a.width(); ++x) {
            const QRgb one = ones[x];
            const QRgb other = others[x];
            if (one == other) continue;
            // A pixel counts once however many channels differ; one that differs only in alpha
            // fails the equality test but adds nothing here.
            count += std::abs(qRed(one) - qRed(other)) > levels ||
                     std::abs(qGreen(one) - qGreen(other)) > levels ||
                     std::abs(qBlue(one) - qBlue(other)) > levels;
        }
    }
    return count;
}

int pixelsUnlikeAWholeFrame(QWidget& window, QImage* shown) {
    const QImage whole = window.grab().toImage();
    const QImage stored = backingStoreImage(window);
    if (stored.isNull() || stored.size() != whole.size()) return -1;
    // Converting first lets both images be read as rows of the same 32-bit format.
    const QImage seen = stored.convertToFormat(whole.format());
    if (shown != nullptr) *shown = seen;
    return differingPixels(seen, whole);
}

}  // namespace tervolo::testsupport
