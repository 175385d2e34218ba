#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/mapkit/qt/MKMapView.hpp"
#include "platform/mapkit/qt/MKMapViewFrame.hpp"

// A turned map's kept picture. Every cell of a turned map is resampled through the turn: done each
// frame, a map followed with heading spent most of a fix's frame so (and Qt's raster engine shared
// each of those draws among the threads of its pool). While only the centre moves, the frame is the
// last one moved: the picture is kept in the device pixels of a view centred where it was begun (its
// anchor), with the cells placed for that centre, and each frame copies it moved by whole device
// pixels; only what came into view, or a cell whose image changed, is resampled, once. The map then
// stands up to half a device pixel from where the centre puts it, as an unturned map's cells stand up
// to half a point from theirs.
namespace platform {

namespace {

// Device pixels the picture's image holds past the view on each side: a walk at street zoom moves a
// few of them a second, so the image is placed anew (one copy) about once a minute.
constexpr int kPictureMargin = 128;

// How far the picture's scale may put its pixels at the view's corners from where the view's scale
// puts them before it is drawn anew.
constexpr double kScaleDriftPixels = 0.1;

bool isWhole(double value) {
    return value == std::round(value);
}

}  // namespace

void MKMapView::setKeepsTurnedPicture(bool keeps) {
    keepsTurnedPicture_ = keeps;
}

bool MKMapView::placeTurnedPicture(const QPainter& painter, FrameCells& frame) {
    const Presentation& p = frame.p;
    const double ratio = frame.devicePixelRatio;
    const QTransform device = painter.deviceTransform();
    // The picture's pixels are the frame's only where the painter moves by whole device pixels and
    // scales by the device's ratio, the view's size is whole device pixels, and the frame is opaque
    // (its pixels are copied, not blended). Frames drawn directly meanwhile leave the picture as it is:
    // what it holds depends only on its key, its anchor and the cells it was drawn from, all compared
    // when it is next used.
    if (!keepsTurnedPicture_) return false;
    const bool usable = p.heading != 0 && viewOpaque_ && device.type() <= QTransform::TxScale &&
                        device.m11() == ratio && device.m22() == ratio && isWhole(device.dx()) &&
                        isWhole(device.dy()) && isWhole(width() * ratio) && isWhole(height() * ratio);
    if (!usable) {
        turned_ = {};
        return false;
    }
    const TurnedPicture::Key key{p.heading, ratio, size(), frame.palette.water.rgba(), mapType(), frame.zoom};
    const double corner = std::hypot(width(), height()) / 2 * ratio;
    const bool sameScale =
        turned_.zoomScale > 0 && std::abs(p.zoomScale / turned_.zoomScale - 1) * corner <= kScaleDriftPixels;
    auto shiftFromAnchor = [&] {
        double dx = turned_.anchor.x - p.center.x;
        dx -= std::round(dx / kMKMapWorldSide) * kMKMapWorldSide;
        const double dy = turned_.anchor.y - p.center.y;
        // As toView turns a point.
        const double c = std::cos(p.heading * std::numbers::pi / 180);
        const double s = std::sin(p.heading * std::numbers::pi / 180);
        return QPointF((dx * c + dy * s) * p.zoomScale * ratio, (-dx * s + dy * c) * p.zoomScale * ratio);
    };
    const bool same = turned_.valid && turned_.key == key && sameScale;
    // An animation that turns or zooms the map changes every frame's picture: its frames are drawn
    // directly, and the picture kept for the frames after it. One that only moves the centre (a glide
    // to a fix far off) moves the picture as a fix does.
    if (animating_ && !same) return false;
    QPointF shift;
    if (same) shift = shiftFromAnchor();
    // Far from its anchor (a jump), or across the world's edge from it (where the cells' columns are
    // counted a world apart), the picture is begun afresh.
    if (!turned_.valid || !(turned_.key == key) || !sameScale || std::abs(shift.x()) > 1e5 ||
        std::abs(shift.y()) > 1e5 || std::abs(turned_.anchor.x - p.center.x) > kMKMapWorldSide / 2) {
        turned_ = {};
        turned_.valid = true;
        turned_.key = key;
        turned_.zoomScale = p.zoomScale;
        turned_.anchor = p.center;
        turned_.originX = frame.originX;
        turned_.originY = frame.originY;
        turned_.baseI = frame.baseI;
        turned_.baseJ = frame.baseJ;
        shift = {};
    }
    frame.pictureZoomScale = turned_.zoomScale;
    frame.baseI = turned_.baseI;
    frame.baseJ = turned_.baseJ;
    frame.shift = QPoint(static_cast<int>(std::lround(shift.x())), static_cast<int>(std::lround(shift.y())));
    frame.originX = turned_.originX;
    frame.originY = turned_.originY;
    return true;
}

namespace {

// Places `part` (an image lying somewhere in device pixels, holding some of them) anew where it does not
// cover `wanted`, `margin` pixels more around, keeping what it held there.
template <typename Part>
void placePart(Part& part, const QRect& wanted, int margin) {
    const QRect placed(part.origin, part.image.size());
    if (!part.image.isNull() && placed.contains(wanted)) return;
    const QRect around = wanted.adjusted(-margin, -margin, margin, margin);
    QImage image(around.size(), QImage::Format_RGB32);
    const QRect kept = part.image.isNull() ? QRect() : part.held & placed & around;
    if (!kept.isEmpty()) {
        QPainter copy(&image);
        copy.setCompositionMode(QPainter::CompositionMode_Source);
        copy.drawImage(kept.topLeft() - around.topLeft(), part.image, kept.translated(-part.origin));
    }
    part.image = std::move(image);
    part.origin = around.topLeft();
    part.held = kept;
}

}  // namespace

void MKMapView::drawTurnedCells(QPainter& painter, const FrameCells& frame) {
    const Presentation& p = frame.p;
    const double ratio = frame.devicePixelRatio;
    const double viewWidth = width();
    const double viewHeight = height();
    // The view's device pixels in those of a view centred on the anchor.
    const QRect needed = QRect(0, 0, static_cast<int>(std::lround(viewWidth * ratio)),
                               static_cast<int>(std::lround(viewHeight * ratio)))
                             .translated(-frame.shift);
    // From the level's pixels (the mosaic's) to those device pixels: scaled to the view, from where a
    // frame drawn directly places the base cell, then turned as it turns its cells.
    const double scale = frame.pictureZoomScale;
    const double pointsPerPixel = scale * frame.cellSide / frame.cellPixels;
    QTransform turn;
    turn.scale(ratio, ratio);
    turn.translate(viewWidth / 2, viewHeight / 2);
    turn.rotate(-p.heading);
    turn.translate(-viewWidth / 2, -viewHeight / 2);
    turn.translate(std::round((static_cast<double>(frame.baseI) * frame.cellSide - frame.originX) * scale),
                   std::round((static_cast<double>(frame.baseJ) * frame.cellSide - frame.originY) * scale));
    turn.scale(pointsPerPixel, pointsPerPixel);
    // The mosaic's pixels the view samples (two more around for the resampling's reach).
    const QRect reach = turn.inverted().mapRect(QRectF(needed)).toAlignedRect().adjusted(-2, -2, 2, 2);
    const QRegion changed = layMosaic(frame, reach);
    resamplePicture(frame, needed, turn, changed);

    // The picture, moved by whole device pixels: a copy.
    const TurnedPicture::Part& picture = turned_.picture;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(0, 0, viewWidth, viewHeight), picture.image,
                      QRectF(needed.translated(-picture.origin)));
    painter.restore();

    frameGrid_ = {true, p.center, p.zoomScale, p.heading, false, frame.cellSide, frame.originX};
    // What is drawn under the markers: as a frame drawn directly says it, and how far the cells moved.
    frameUnderView_.assign({viewWidth, viewHeight, p.heading, 0.0,
                            static_cast<double>(frame.palette.water.rgba()), ratio,
                            static_cast<double>(frame.shift.x()), static_cast<double>(frame.shift.y())});
    frameUnder_.clear();
    auto record = [&](const std::vector<CellOp>& layerOps) {
        for (const CellOp& op : layerOps) noteCellDrawn(op);
    };
    record(frame.baseOps);
    for (const auto& layerOps : frame.layerOps) record(layerOps);
}

QRegion MKMapView::layMosaic(const FrameCells& frame, const QRect& reach) {
    // The cells drawn, in drawing order, and the mosaic's pixels where one came, went or changed.
    std::vector<TurnedPicture::Drawn> drawn;
    std::vector<const CellOp*> ops;
    auto gather = [&](size_t layer, const std::vector<CellOp>& layerOps) {
        for (const CellOp& op : layerOps) {
            drawn.push_back({layer, op.image.cacheKey(), op.source, op.native, op.native.toAlignedRect()});
            ops.push_back(&op);
        }
    };
    gather(0, frame.baseOps);
    for (size_t l = 0; l < frame.layerOps.size(); ++l) gather(l + 1, frame.layerOps[l]);
    QRegion changed;
    auto changes = [&](const std::vector<TurnedPicture::Drawn>& these,
                       const std::vector<TurnedPicture::Drawn>& those) {
        for (const TurnedPicture::Drawn& item : these) {
            if (std::find(those.begin(), those.end(), item) == those.end()) changed |= item.area;
        }
    };
    changes(drawn, turned_.drawn);
    changes(turned_.drawn, drawn);

    // The cells side by side in their own pixels (a whole cell copied as it is).
    TurnedPicture::Part& mosaic = turned_.mosaic;
    placePart(mosaic, reach, kPictureMargin);
    changed &= QRect(mosaic.origin, mosaic.image.size()) & mosaic.held;
    const QRegion laid = (QRegion(reach) - QRegion(mosaic.held)) | changed;
    if (!laid.isEmpty()) {
        QPainter cells(&mosaic.image);
        cells.setRenderHint(QPainter::SmoothPixmapTransform, true);
        for (const QRect& rect : laid) {
            const QRect part = rect.translated(-mosaic.origin);
            cells.resetTransform();
            cells.setClipRect(part);
            cells.fillRect(part, frame.palette.water);
            cells.translate(-mosaic.origin);
            for (size_t i = 0; i < ops.size(); ++i) {
                if (drawn[i].area.intersects(rect))
                    cells.drawImage(ops[i]->native, ops[i]->image, ops[i]->source);
            }
        }
    }
    mosaic.held = reach;
    turned_.drawn = std::move(drawn);
    return changed;
}

void MKMapView::resamplePicture(const FrameCells& frame, const QRect& needed, const QTransform& turn,
                                const QRegion& changed) {
    // What the picture does not hold yet of the view, and where the mosaic changed.
    const TurnedPicture::Part& mosaic = turned_.mosaic;
    TurnedPicture::Part& picture = turned_.picture;
    placePart(picture, needed, kPictureMargin);
    QRegion redraw = QRegion(needed) - QRegion(picture.held);
    for (const QRect& rect : changed)
        redraw |= turn.mapRect(QRectF(rect)).toAlignedRect().adjusted(-2, -2, 2, 2) & needed;
    for (const QRect& rect : redraw) stats_.turnedPixelsDrawn += int64_t{rect.width()} * rect.height();
    picture.held = needed;
    if (redraw.isEmpty()) return;
    // The mosaic drawn whole through the turn, clipped to each part (in bands of rows: a draw of more
    // rows wakes the threads of Qt's pool); its own edges lie outside the view.
    const int band = static_cast<int>(detail::kRowsDrawnAtOnce);
    QPainter canvas(&picture.image);
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QTransform place = QTransform::fromTranslate(mosaic.origin.x(), mosaic.origin.y()) * turn *
                             QTransform::fromTranslate(-picture.origin.x(), -picture.origin.y());
    for (const QRect& rect : redraw) {
        for (int y = rect.top(); y <= rect.bottom(); y += band) {
            const QRect part = QRect(rect.left(), y, rect.width(), std::min(band, rect.bottom() + 1 - y))
                                   .translated(-picture.origin);
            canvas.resetTransform();
            canvas.setClipRect(part);
            canvas.fillRect(part, frame.palette.water);
            canvas.setTransform(place);
            canvas.drawImage(QPointF(0, 0), mosaic.image);
        }
    }
}

}  // namespace platform
