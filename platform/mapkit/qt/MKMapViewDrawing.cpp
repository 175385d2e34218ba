#include <QPaintEngine>
#include <QPainter>
#include <QThreadPool>

#include <algorithm>
#include <bit>
#include <cmath>

#include "platform/mapkit/qt/MKMapView.hpp"
#include "platform/mapkit/qt/MKMapViewCells.hpp"
#include "platform/mapkit/qt/MKMapViewFrame.hpp"

// The map view's frame: the cells of the base map and the overlays from the shared cell cache, then
// the user's location; the markers follow (MKMapViewMarkers.cpp).
namespace platform {

namespace {

uintptr_t basePaletteKey(MKMapType type) {
    switch (type) {
        case MKMapType::Satellite:
        case MKMapType::SatelliteFlyover:
            return 3;
        case MKMapType::Hybrid:
        case MKMapType::HybridFlyover:
            return 4;
        case MKMapType::MutedStandard:
            return 2;
        case MKMapType::Standard:
            break;
    }
    return 1;
}

// The base map's layer in the shared cell cache: one per palette and pixel ratio (in quarters), so views
// on screens of different ratios do not show each other's cells. Renderer layers are addresses, far
// above these.
uintptr_t baseLayerKey(MKMapType type, double devicePixelRatio) {
    const auto ratio = static_cast<uintptr_t>(std::clamp(std::lround(devicePixelRatio * 4), 1L, 64L));
    return ratio * 8 + basePaletteKey(type);
}

bool meetsOrCopyMeets(const MKMapRect& bounds, const MKMapRect& rect) {
    return MKMapRectIntersectsRect(bounds, rect) ||
           MKMapRectIntersectsRect(bounds, MKMapRectOffset(rect, kMKMapWorldSide, 0)) ||
           MKMapRectIntersectsRect(bounds, MKMapRectOffset(rect, -kMKMapWorldSide, 0));
}

// Places the part `part` (in the whole cell's pixels) of a cell that keeps only its inked rect at
// `place`; false when that part has no ink.
template <typename Ops, typename Place>
bool placeCell(Ops& ops, const CellCache::Lookup& cell, const QRectF& part, const Place& place) {
    const QRectF inked = part.intersected(QRectF(cell.ink));
    if (inked.isEmpty()) return false;
    auto within = [&](const QRectF& whole) {
        const double sx = whole.width() / part.width();
        const double sy = whole.height() / part.height();
        return QRectF(whole.x() + (inked.x() - part.x()) * sx, whole.y() + (inked.y() - part.y()) * sy,
                      inked.width() * sx, inked.height() * sy);
    };
    ops.push_back({cell.image, inked.translated(-QPointF(cell.ink.topLeft())), within(place.target),
                   within(place.native)});
    return true;
}

// The part of `whole` that `unit` is of a square of side 1.
QRectF partOf(const QRectF& whole, const QRectF& unit) {
    return {whole.x() + unit.x() * whole.width(), whole.y() + unit.y() * whole.height(),
            unit.width() * whole.width(), unit.height() * whole.height()};
}

// The parts `parts` of a picture of `full` pixels that covers `span` of a cell (the cell's side being
// 1), in that cell's pixels, `pixels` across: rounded outward, so that a part still to come is never
// taken for one drawn.
QRegion inCellPixels(const QRegion& parts, const QSize& full, const QRectF& span, int pixels) {
    QRegion inCell;
    if (full.isEmpty()) return inCell;
    const QRectF cell(0, 0, pixels, pixels);
    const double across = full.width();
    const double down = full.height();
    for (const QRect& part : parts) {
        const QRectF unit(part.x() / across, part.y() / down, part.width() / across, part.height() / down);
        inCell += partOf(cell, partOf(span, unit)).toAlignedRect();
    }
    return inCell;
}

}  // namespace

// ---- Drawing

void MKMapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintingWidget_ = true;
    drawMap(painter);
    paintingWidget_ = false;
}

void MKMapView::drawMap(QPainter& painter) {
    layoutIfNeeded();
    stats_ = {};
    if (recordsDrawing_) {
        drawnCells_.clear();
        drawnPixmaps_.clear();
    }
    FrameCells frame;
    frame.p = presentation();
    bool partial = false;
    const QRectF dirty = frameDirtyArea(painter, partial);
    frame.palette = MKBaseMap::paletteForMapType(mapType());
    painter.fillRect(QRectF(0, 0, width(), height()), frame.palette.water);
    viewOpaque_ = frame.palette.water.alpha() == 255 &&
                  painter.compositionMode() == QPainter::CompositionMode_SourceOver &&
                  painter.opacity() == 1.0;
    frame.devicePixelRatio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    placeFrameGrid(frame);
    frame.throughPicture = placeTurnedPicture(painter, frame);
    collectFrameLayers(frame);
    lookUpFrameCells(frame);
    startCellJobs(frame);
    if (frame.throughPicture) {
        drawTurnedCells(painter, frame);
    } else {
        drawFrameCells(painter, frame, partial ? dirty : QRectF());
    }
    drawUserLocation(painter, frame.p, partial ? dirty : QRectF());
    drawAnnotations(painter, frame.p, partial ? dirty : QRectF());
    frameDidDraw();
}

QRectF MKMapView::frameDirtyArea(QPainter& painter, bool& partial) const {
    // A repaint of a part (the user's dot, a cell that arrived, a label fading over the map) composites
    // only the cells and markers that reach into it. Cells are still looked up and asked for over the
    // whole view, so the frame's figures are the whole view's.
    QRectF dirty(0, 0, width(), height());
    partial = false;
    QRect clip;
    if (const QPaintEngine* engine = painter.paintEngine();
        engine != nullptr && !engine->systemClip().isEmpty()) {
        clip = engine->systemClip().boundingRect();
    }
    if (painter.hasClipping()) {
        const QRect own = painter.deviceTransform().mapRect(painter.clipBoundingRect()).toAlignedRect();
        clip = clip.isNull() ? own : clip & own;
    }
    if (!clip.isNull()) {
        const QRectF shown = painter.deviceTransform().inverted().mapRect(QRectF(clip));
        if (!shown.contains(dirty)) {
            dirty &= shown;
            partial = true;
        }
    }
    return dirty;
}

void MKMapView::placeFrameGrid(FrameCells& frame) const {
    const Presentation& p = frame.p;
    const double viewWidth = width();
    const double viewHeight = height();
    frame.cellPixels = std::max(1.0, std::round(256 * frame.devicePixelRatio));
    // A turned view's edge pixels are resampled from up to a pixel past it: two points more around.
    const double reach = p.heading != 0 ? 4 : 0;
    const QSizeF bounds =
        turnedBounds(QSizeF(viewWidth + reach, viewHeight + reach) / p.zoomScale, p.heading);
    const double minX = p.center.x - bounds.width() / 2;
    const double maxX = p.center.x + bounds.width() / 2;
    const double minY = p.center.y - bounds.height() / 2;
    const double maxY = p.center.y + bounds.height() / 2;
    // A view whose cells of one layer would take more than the cache lets a view keep shows a coarser
    // level's, enlarged: the cache never lets the cells in view go, so a huge view must not ask for
    // more than a sane amount.
    const double cellBytes = frame.cellPixels * frame.cellPixels * 4;
    for (frame.zoom = std::clamp(static_cast<int>(std::lround(std::log2(p.zoomScale))) + 20, 0, 21);;
         --frame.zoom) {
        frame.drawScale = std::exp2(frame.zoom - 20);
        frame.cellSide = 256 / frame.drawScale;
        frame.cellsAcross = int64_t{1} << frame.zoom;
        frame.i0 = static_cast<int64_t>(std::floor(minX / frame.cellSide));
        // Max edges are open: a view ending on a cell boundary does not ask for the cell beyond it.
        frame.i1 = static_cast<int64_t>(std::ceil(maxX / frame.cellSide)) - 1;
        frame.j0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(minY / frame.cellSide)));
        frame.j1 = std::min<int64_t>(frame.cellsAcross - 1,
                                     static_cast<int64_t>(std::ceil(maxY / frame.cellSide)) - 1);
        const auto cells = static_cast<double>(frame.i1 - frame.i0 + 1) *
                           static_cast<double>(std::max<int64_t>(0, frame.j1 - frame.j0 + 1));
        if (frame.zoom == 0 || cells * cellBytes <= static_cast<double>(CellCache::kMostViewLayerBytes))
            break;
    }
    frame.baseI = frame.i0;
    frame.baseJ = frame.j0;
    frame.originX = p.center.x - viewWidth / 2 / p.zoomScale;
    frame.originY = p.center.y - viewHeight / 2 / p.zoomScale;
}

void MKMapView::collectFrameLayers(FrameCells& frame) {
    frame.baseKey = baseLayerKey(mapType(), frame.devicePixelRatio);
    cells_->addLayer(frame.baseKey);
    // Only overlays that meet the cells of this frame (or their copies a world to either side) take part:
    // a map with thousands of circles, few of them in view, then tests each cell against those few.
    const double side = frame.cellSide;
    const MKMapRect frameCells =
        MKMapRectMake(static_cast<double>(frame.i0) * side, static_cast<double>(frame.j0) * side,
                      static_cast<double>(frame.i1 - frame.i0 + 1) * side,
                      static_cast<double>(frame.j1 - frame.j0 + 1) * side);
    for (const MKOverlayLevel level : {MKOverlayLevel::AboveRoads, MKOverlayLevel::AboveLabels}) {
        for (const auto& overlay : overlaysInLevel(level)) {
            const MKMapRect bounds = overlay->boundingMapRect();
            if (!meetsOrCopyMeets(bounds, frameCells)) continue;
            auto renderer = existingRendererForOverlay(overlay.get());
            if (!renderer) continue;
            renderer->setContentScaleFactor(frame.devicePixelRatio);
            const auto key = reinterpret_cast<uintptr_t>(renderer.get());
            cells_->addLayer(key);
            frame.layers.push_back({key, std::move(renderer), bounds, overlay->canReplaceMapContent()});
        }
    }
    frame.layerOps.resize(frame.layers.size());
}

void MKMapView::lookUpFrameCells(FrameCells& frame) {
    const Presentation& p = frame.p;
    const double side = frame.cellSide;
    // This frame's cells are the view's, kept until its next frame; one layer's cells for a view of
    // this size, counted as a screen's are, raise the shared cache's bound for a view larger than its
    // screen.
    auto lock =
        cells_->lockForFrame(repaintListener_, CellCache::layerBytes(QSizeF(size()), frame.devicePixelRatio));
    for (int64_t j = frame.j0; j <= frame.j1; ++j) {
        for (int64_t i = frame.i0; i <= frame.i1; ++i) {
            const int64_t x = ((i % frame.cellsAcross) + frame.cellsAcross) % frame.cellsAcross;
            const double left = std::round((static_cast<double>(i) * side - frame.originX) * p.zoomScale);
            const double right =
                std::round((static_cast<double>(i + 1) * side - frame.originX) * p.zoomScale);
            const double top = std::round((static_cast<double>(j) * side - frame.originY) * p.zoomScale);
            const double bottom =
                std::round((static_cast<double>(j + 1) * side - frame.originY) * p.zoomScale);
            const CellPlace place{QRectF(left, top, right - left, bottom - top),
                                  QRectF(static_cast<double>(i - frame.baseI) * frame.cellPixels,
                                         static_cast<double>(j - frame.baseJ) * frame.cellPixels,
                                         frame.cellPixels, frame.cellPixels)};
            const MKMapRect cellRect =
                MKMapRectMake(static_cast<double>(x) * side, static_cast<double>(j) * side, side, side);
            // The base map is drawn under every cell, also where a layer replaces the map's content (a
            // tile style): its tiles hide the map where they are, and where one is missing, or a
            // stand-in from another level covers the cell only in part, the map shows through, never
            // a plain background. Drawn under tiles too, so that it can stand in at the next zoom level.
            bool replaced = false;
            for (size_t l = 0; l < frame.layers.size(); ++l) {
                const FrameCells::Layer& layer = frame.layers[l];
                if (!meetsOrCopyMeets(layer.bounds, cellRect)) continue;
                const bool drawn =
                    resolveCell(frame, frame.layerOps[l], layer.key, layer.renderer, x, j, place);
                if (drawn && layer.replacesMap) replaced = true;
            }
            resolveCell(frame, frame.baseOps, frame.baseKey, nullptr, x, j, place);
            ++(replaced ? stats_.cellsReplacedShown : stats_.cellsOwnMapShown);
        }
    }
}

bool MKMapView::resolveCell(FrameCells& frame, std::vector<CellOp>& ops, uintptr_t layerKey,
                            const std::shared_ptr<MKOverlayRenderer>& renderer, int64_t x, int64_t y,
                            const CellPlace& place) {
    // What to show for one cell of one layer: its image, with stand-ins from other levels where it has
    // none yet or in the parts it still waits for; asks for the cell when it is missing or out of date
    // (an old picture shows as it was until the new one comes). True when something with content was
    // placed.
    const CellKey key{layerKey, frame.zoom, x, y};
    const CellCache::Lookup found = cells_->lookup(key);
    if (!found.ready || found.stale) {
        if (!found.inFlight) {
            CellJob job{key, 0, frame.devicePixelRatio, nullptr, frame.palette, renderer};
            if (!renderer) job.baseMap = &MKBaseMap::shared();
            if (cells_->beginJob(key, &job.generation, &job.keepIfStill))
                frame.jobs.push_back(std::move(job));
        }
        ++stats_.cellsPending;
    }
    // Where a stand-in shows as the cache knows it (CellCache::Cell::showsStandIn): a result that ends
    // one repaints the whole cell.
    const int pixels = static_cast<int>(frame.cellPixels);
    if (!found.ready) return placeStandIn(frame, ops, layerKey, x, y, place, QRegion(0, 0, pixels, pixels));
    bool placed = false;
    if (!found.toCome.isEmpty() && !found.full.isEmpty()) {
        placed = placeStandIn(frame, ops, layerKey, x, y, place,
                              inCellPixels(found.toCome, found.full, QRectF(0, 0, 1, 1), pixels));
    }
    if (found.hasContent) {
        placeCell(ops, found, QRectF(QPointF(0, 0), QSizeF(found.full)), place);
        ++stats_.cellsDrawn;
        placed = true;
    }
    return placed;
}

bool MKMapView::placeStandIn(FrameCells& frame, std::vector<CellOp>& ops, uintptr_t layerKey, int64_t x,
                             int64_t y, const CellPlace& place, QRegion need) {
    // Each pixel of `need` shows the first of the levels forEachStandInCell names whose picture is
    // drawn there and not still to come itself: the level one finer, the level two finer, then the
    // coarser ones. A picture that is drawn but blank there answers too: the base map shows. Zoomed
    // out, the finer levels are the picture just shown, and the sharpest; where they still wait for
    // their own parts (stepped in twice and out once), the coarser picture shows through them. The
    // choice is made pixel by pixel, so a cell's result changes the frame only within its own place,
    // wherever it serves as a stand-in (CellCache::changedOnScreen repaints no more than that).
    const int pixels = static_cast<int>(frame.cellPixels);
    const double side = pixels;
    const QRectF cell(0, 0, side, side);
    bool placed = false;
    // The cell `key`, whose picture covers `span` of this cell, answers where it can.
    forEachStandInCell(CellKey{layerKey, frame.zoom, x, y}, [&](const CellKey& key, const QRectF& span) {
        QRegion known = need & partOf(cell, span).toAlignedRect();
        if (known.isEmpty()) return true;
        const CellCache::Lookup other = cells_->lookup(key);
        if (!other.ready) return true;
        known -= inCellPixels(other.toCome, other.full, span, pixels);
        if (known.isEmpty()) return true;
        need -= known;
        if (!other.hasContent) return !need.isEmpty();
        bool used = false;
        for (const QRect& part : known) {
            const QRectF unit(part.x() / side, part.y() / side, part.width() / side, part.height() / side);
            // The same part of the other cell's whole picture.
            const QRectF inOther((unit.x() - span.x()) / span.width(), (unit.y() - span.y()) / span.height(),
                                 unit.width() / span.width(), unit.height() / span.height());
            used = placeCell(ops, other, partOf(QRectF(QPointF(0, 0), QSizeF(other.full)), inOther),
                             CellPlace{partOf(place.target, unit), partOf(place.native, unit)}) ||
                   used;
        }
        if (used) {
            ++stats_.cellsDrawn;
            ++stats_.cellsStandIn;
            placed = true;
        }
        return !need.isEmpty();
    });
    return placed;
}

void MKMapView::startCellJobs(FrameCells& frame) {
    // The cells nearest the middle first.
    const double centerX = frame.p.center.x / frame.cellSide;
    const double centerY = frame.p.center.y / frame.cellSide;
    std::sort(frame.jobs.begin(), frame.jobs.end(), [&](const CellJob& a, const CellJob& b) {
        return std::hypot(a.key.x + 0.5 - centerX, a.key.y + 0.5 - centerY) <
               std::hypot(b.key.x + 0.5 - centerX, b.key.y + 0.5 - centerY);
    });
    for (CellJob& job : frame.jobs) {
        const CellKey key = job.key;
        const uint64_t generation = job.generation;
        cells_->startJob(key, generation, [cells = cells_, job = std::move(job)] {
            if (!job.renderer) {
                drawBaseMapCell(*cells, job);
                return;
            }
            const MKMapRect cell = job.key.mapRect();
            const MKZoomScale scale = std::exp2(job.key.zoom - 20);
            const std::optional<uint64_t> version = job.renderer->contentVersionForMapRect(cell, scale);
            if (version && version == job.keepIfStill) {
                cells->keepJob(job.key, job.generation);
                return;
            }
            if (!job.renderer->canDrawMapRect(cell, scale)) {
                cells->finishJob(job.key, job.generation, QImage(), true);
                return;
            }
            CellPicture picture = renderCell(job);
            // A version that changed while the cell was drawn (a part of it went missing) is no
            // version of this picture, and neither is one with parts still to come.
            const bool settled = version && picture.toCome.isEmpty() &&
                                 job.renderer->contentVersionForMapRect(cell, scale) == version;
            cells->finishJob(job.key, job.generation, std::move(picture.image), false,
                             settled ? version : std::nullopt, std::move(picture.toCome));
        });
    }
    frame.jobs.clear();
}

void MKMapView::drawFrameCells(QPainter& painter, const FrameCells& frame, const QRectF& dirty) {
    const Presentation& p = frame.p;
    const double viewWidth = width();
    const double viewHeight = height();
    painter.save();
    if (p.heading != 0) {
        painter.translate(viewWidth / 2, viewHeight / 2);
        painter.rotate(-p.heading);
        painter.translate(-viewWidth / 2, -viewHeight / 2);
    }
    const bool exact = std::abs(p.zoomScale - frame.drawScale) < 1e-12 * frame.drawScale && p.heading == 0;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !exact);
    frameGrid_ = {true, p.center, p.zoomScale, p.heading, exact, frame.cellSide, frame.originX};
    // What is drawn under the markers, for the pin layer to tell two frames' apart: the view, its
    // colour and turn, then each cell drawn (its image and where).
    frameUnderView_.assign({viewWidth, viewHeight, p.heading, exact ? 1.0 : 0.0,
                            static_cast<double>(frame.palette.water.rgba()), frame.devicePixelRatio});
    frameUnder_.clear();
    // Qt's raster engine shares a scaled draw of more than about a hundred rows among the threads of
    // its global pool: every cell of a frame then wakes several threads, which cost more than the
    // drawing they share (a map following a walk spent half its time so). A scaled cell is drawn in
    // bands of fewer rows instead, each the whole cell's draw clipped to the band, so its pixels stay
    // those of one draw. (A turned map's cells are drawn whole: clipped, their rotated edges fall on
    // other pixels, and the bands saved nothing measurable.)
    if (p.heading != 0)
        stats_.turnedPixelsDrawn =
            std::llround(viewWidth * viewHeight * frame.devicePixelRatio * frame.devicePixelRatio);
    const bool banded = !exact && p.heading == 0 && !painter.hasClipping();
    const int bandPoints = std::max(1, static_cast<int>(detail::kRowsDrawnAtOnce / frame.devicePixelRatio));
    auto drawOp = [&](const CellOp& op) {
        const int top = static_cast<int>(std::floor(op.target.top()));
        const int bottom = static_cast<int>(std::ceil(op.target.bottom()));
        if (!banded || bottom - top <= bandPoints) {
            painter.drawImage(op.target, op.image, op.source);
            return;
        }
        const int left = static_cast<int>(std::floor(op.target.left()));
        const int width = static_cast<int>(std::ceil(op.target.right())) - left;
        for (int y = top; y < bottom; y += bandPoints) {
            painter.setClipRect(QRect(left, y, width, std::min(bandPoints, bottom - y)));
            painter.drawImage(op.target, op.image, op.source);
        }
        painter.setClipping(false);
    };
    auto drawOps = [&](const std::vector<CellOp>& ops) {
        for (const CellOp& op : ops) {
            if (!dirty.isNull() && p.heading == 0 && !op.target.intersects(dirty)) continue;
            drawOp(op);
            noteCellDrawn(op);
        }
    };
    drawOps(frame.baseOps);
    for (const auto& ops : frame.layerOps) drawOps(ops);
    painter.restore();
}

void MKMapView::noteCellDrawn(const CellOp& op) {
    if (recordsDrawing_) drawnCells_.push_back({op.image, op.source, op.target});
    frameUnder_.push_back({op.target,
                           {std::bit_cast<double>(op.image.cacheKey()), op.source.x(), op.source.y(),
                            op.source.width(), op.source.height()}});
}

MKMapView::UserDot MKMapView::userDot(const Presentation& p) const {
    UserDot dot;
    const auto& user = userLocation();
    if (!containsAnnotation(user.get())) return dot;
    const auto location = user->location();
    if (!location) return dot;
    const QPointF at = toView(p, MKMapPointForCoordinate(location->coordinate()));
    if (at.x() < -400 || at.y() < -400 || at.x() > width() + 400 || at.y() > height() + 400) return dot;
    dot.drawn = true;
    dot.at = at;
    const double accuracy = location->horizontalAccuracy();
    if (accuracy > 0) {
        const double radius =
            accuracy * MKMapPointsPerMeterAtLatitude(location->coordinate().latitude) * p.zoomScale;
        if (radius > 8) dot.halo = radius;
    }
    return dot;
}

QRectF MKMapView::userDotArea(const UserDot& dot) {
    if (!dot.drawn) return {};
    // The shadow reaches 9 points around a point below the dot; the halo's pen half a point past its
    // radius; a point more for anti-aliasing.
    const double reach = std::max(dot.halo + 0.5, 10.0) + 1;
    return {dot.at.x() - reach, dot.at.y() - reach, 2 * reach, 2 * reach};
}

void MKMapView::drawUserLocation(QPainter& painter, const Presentation& p, const QRectF& dirty) {
    const UserDot dot = userDot(p);
    // The screen shows this frame's dot once the frame repaints both where the last one was drawn and
    // where this one goes, as far as they lie in the view: a repaint never reaches past the view's
    // edges, so the parts of a dot or halo beyond them are no part of what must be repainted (else a
    // dot at an edge would never count as shown, and each of its repaints would ask for another).
    // Frames drawn elsewhere (into an image of a test, a benchmark) leave what the view shows as it
    // was.
    const QRectF both = (userDotArea(dot) | userDotArea(paintedUserDot_)) & QRectF(rect());
    const bool moved = dot.drawn != paintedUserDot_.drawn || dot.at != paintedUserDot_.at ||
                       dot.halo != paintedUserDot_.halo;
    if (paintingWidget_ && (dirty.isNull() || both.isEmpty() || dirty.contains(both))) {
        paintedUserDot_ = dot;
        userDotPainted_ = true;
    } else if (paintingWidget_ && moved && dirty.intersects(both)) {
        // A repaint of a part that cuts through the dot while it sits less than a pixel from where it
        // was drawn whole: all of it is drawn again next, so what shows stays one dot.
        const QRect area = both.toAlignedRect();
        QMetaObject::invokeMethod(
            this, [this, area] { repaintArea(area); }, Qt::QueuedConnection);
    }
    if (!dot.drawn) return;
    if (!dirty.isNull() && !dirty.intersects(userDotArea(dot))) return;
    frameUnder_.push_back({userDotArea(dot), {-1, dot.at.x(), dot.at.y(), dot.halo, 0}});
    const QPointF at = dot.at;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (dot.halo > 0) {
        painter.setPen(QPen(QColor(0, 122, 255, 90), 1));
        painter.setBrush(QColor(0, 122, 255, 40));
        painter.drawEllipse(at, dot.halo, dot.halo);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 50));
    painter.drawEllipse(at + QPointF(0, 1), 9, 9);
    painter.setBrush(Qt::white);
    painter.drawEllipse(at, 8.5, 8.5);
    painter.setBrush(QColor(0, 122, 255));
    painter.drawEllipse(at, 6, 6);
    painter.restore();
}

// ---- Cells for tests and benchmarks

bool MKMapView::waitForCells(int timeoutMilliseconds) {
    // At the view's own pixel ratio: the cells of another ratio are other cells, and the next real
    // frame would find every one of its own still pending.
    const qreal ratio = devicePixelRatioF();
    QImage scratch(QSize(std::max(width(), 1), std::max(height(), 1)) * ratio,
                   QImage::Format_ARGB32_Premultiplied);
    scratch.setDevicePixelRatio(ratio);
    for (int round = 0; round < 16; ++round) {
        {
            QPainter painter(&scratch);
            drawMap(painter);
        }
        if (stats_.cellsPending == 0) return true;
        if (!pool_->waitForDone(timeoutMilliseconds)) return false;
    }
    return false;
}

void MKMapView::clearCellCache() {
    // The cells asked for are dropped with the rest: none is drawn for a cache about to forget it.
    CellCache::endDrawing();
    cells_->clear();
}

}  // namespace platform
