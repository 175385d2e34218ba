#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/mapkit/qt/MKMapView.hpp"
#include "platform/mapkit/qt/MKPinGeometry.hpp"
#include "platform/mapkit/qt/MKQtGraphicsContext.hpp"

// The map view's markers: the pictures of pins and annotation views, which of them a frame shows and
// in what order, and the kept pixels of many markers.
namespace platform {

using detail::kPinHeight;
using detail::kPinTip;
using detail::kPinWidth;

namespace {

// Asks for a marker's view in the cache some entries before a walk over many markers reads it: the
// views lie scattered in memory, and a walk of thousands waited on each.
inline void prefetchView(const MKAnnotationView* view) {
    if (view == nullptr) return;
    const auto* bytes = reinterpret_cast<const char*>(view);
    for (size_t line = 0; line < sizeof(MKPinAnnotationView); line += 64) __builtin_prefetch(bytes + line);
}

}  // namespace

size_t MKMapView::markerImageBytes() const {
    auto bytesOf = [](const QPixmap& pixmap) {
        return static_cast<size_t>(pixmap.width()) * static_cast<size_t>(pixmap.height()) *
               static_cast<size_t>(std::max(pixmap.depth(), 8) / 8);
    };
    size_t bytes = static_cast<size_t>(pinLayer_.composed.sizeInBytes());
    for (const auto& [key, pixmap] : pinPixmaps_) bytes += bytesOf(pixmap);
    for (const auto& [bitmap, entry] : bitmapPixmaps_) bytes += bytesOf(entry.second);
    return bytes;
}

const QPixmap& MKMapView::pinPixmap(const Color& tint, qreal ratio) {
    const QColor color = MKQtGraphicsContext::toQColor(tint);
    // Per ratio too: a frame drawn for a screen of another ratio gets a pin as sharp as its own.
    const auto quarters = static_cast<uint64_t>(std::clamp(std::lround(ratio * 4), 1L, 64L));
    const uint64_t key = uint64_t{color.rgba()} << 8 | quarters;
    const auto found = pinPixmaps_.find(key);
    if (found != pinPixmaps_.end()) return found->second;
    QPixmap pixmap(QSize(kPinWidth, kPinHeight) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Shadow at the tip, then the needle, then the head with a highlight.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 60));
    painter.drawEllipse(kPinTip, 5, 2);
    painter.setPen(QPen(QColor(90, 90, 90), 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(kPinTip.x(), 16), kPinTip);
    painter.setPen(QPen(color.darker(140), 1));
    painter.setBrush(color);
    painter.drawEllipse(QPointF(kPinTip.x(), 10), 8, 8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 110));
    painter.drawEllipse(QPointF(kPinTip.x() - 3, 7), 2.5, 2.5);
    painter.end();
    return pinPixmaps_.emplace(key, pixmap).first->second;
}

const QPixmap& MKMapView::bitmapPixmap(const std::shared_ptr<MKBitmap>& bitmap) {
    const auto found = bitmapPixmaps_.find(bitmap.get());
    if (found != bitmapPixmaps_.end() && !found->second.first.expired()) return found->second.second;
    if (bitmapPixmaps_.size() > 256) {
        for (auto it = bitmapPixmaps_.begin(); it != bitmapPixmaps_.end();) {
            it = it->second.first.expired() ? bitmapPixmaps_.erase(it) : std::next(it);
        }
    }
    const QImage wrapped(reinterpret_cast<const uchar*>(bitmap->pixels.data()), bitmap->width, bitmap->height,
                         bitmap->width * 4, QImage::Format_ARGB32_Premultiplied);
    auto& entry = bitmapPixmaps_[bitmap.get()];
    entry = {bitmap, QPixmap::fromImage(wrapped.copy())};
    return entry.second;
}

// ---- Markers of a frame

// What one frame's markers are made with: the view's place and the painter's device, the annotations
// drawn apart from the rest, and the last pin picture asked for (neighbouring pins mostly share their
// tint).
struct MKMapView::MarkerFrame {
    Presentation p;
    qreal ratio = 1;
    QTransform device;
    const MKAnnotation* user = nullptr;
    const MKAnnotation* dragged = nullptr;
    const MKAnnotation* selected = nullptr;
    uint64_t appearance = 0;  // MKAnnotationView::appearanceGeneration() as the frame began
    const Color* lastTint = nullptr;
    const QPixmap* lastPin = nullptr;

    bool drawnApart(const MKAnnotation* annotation) const {
        return annotation == user || annotation == dragged || annotation == selected;
    }
};

// The picture of an annotation's marker and where it sits on the annotation's place: its top-left is
// (anchor + toPicture) + centerOffset, view points. Read from the view while the index visits it (the
// views lie scattered in memory; the frame's order would visit them at random).
struct MKMapView::MarkerPicture {
    const QPixmap* pixmap = nullptr;
    QPointF toPicture;
    QPointF centerOffset;
};

// A frame's area split at the world's edge, as the index is asked for it (a part of an area across
// the antimeridian lies at the world's other edge): x in [minX, maxX), and the shift that moves a
// point there to where the area sees it.
struct MKMapView::MarkerParts {
    struct Part {
        double minX;
        double maxX;
        double shift;
    };
    std::array<Part, 2> parts{};
    size_t count = 1;
    double minY = 0;
    double maxY = 0;

    explicit MarkerParts(const MKMapRect& area)
        : minY(area.origin.y), maxY(area.origin.y + area.size.height) {
        if (area.size.width >= kMKMapWorldSide) {
            parts[0] = {0, kMKMapWorldSide, 0};
            return;
        }
        const double start = MKMapPointWrapX(area.origin.x);
        const double end = start + area.size.width;
        const double shift = area.origin.x - start;
        parts[0] = {start, start + (std::min(end, kMKMapWorldSide) - start), shift};
        if (end > kMKMapWorldSide) parts[count++] = {0, end - kMKMapWorldSide, shift + kMKMapWorldSide};
    }
    // The part holding x (kept inside the world), or null.
    const Part* partOf(double x) const {
        if (x >= parts[0].minX && x < parts[0].maxX) return &parts[0];
        if (count == 2 && x >= parts[1].minX && x < parts[1].maxX) return &parts[1];
        return nullptr;
    }
};

namespace {

// The index tests a point kept inside the world (just inside its max edges).
constexpr double kLastInside = kMKMapWorldSide - 1.0 / 64;
double insideWorld(double coordinate) {
    return std::clamp(coordinate, 0.0, kLastInside);
}

}  // namespace

MKMapRect MKMapView::markerArea(const Presentation& p, const QRectF& dirty) const {
    // Only what the index finds in the visible rect (plus a marker's height) costs anything; a repaint
    // of a part of the unturned view asks only for that part.
    const double margin = kPinHeight / p.zoomScale;
    if (!dirty.isNull() && p.heading == 0) {
        return MKMapRectMake(p.center.x + (dirty.x() - width() / 2.0) / p.zoomScale - margin,
                             p.center.y + (dirty.y() - height() / 2.0) / p.zoomScale - margin,
                             dirty.width() / p.zoomScale + 2 * margin,
                             dirty.height() / p.zoomScale + 2 * margin);
    }
    const double halfWidth = (p.heading == 0 ? width() : std::hypot(width(), height())) / 2 / p.zoomScale;
    const double halfHeight = (p.heading == 0 ? height() : std::hypot(width(), height())) / 2 / p.zoomScale;
    return MKMapRectMake(p.center.x - halfWidth - margin, p.center.y - halfHeight - margin,
                         2 * (halfWidth + margin), 2 * (halfHeight + margin));
}

MKMapView::MarkerPicture MKMapView::markerPicture(const MKAnnotationView* view, MarkerFrame& frame) {
    static const Color kDefaultTint = Color::standardRed();
    MarkerPicture picture;
    if (view != nullptr && view->image() && view->image()->width > 0) {
        picture.pixmap = &bitmapPixmap(view->image());
        const QSizeF size = picture.pixmap->deviceIndependentSize();
        picture.toPicture =
            QPointF(view->centerOffset().x - size.width() / 2, view->centerOffset().y - size.height() / 2);
        return picture;
    }
    const auto* pin = dynamic_cast<const MKPinAnnotationView*>(view);
    const Color& tint = pin != nullptr ? pin->pinTintColor() : kDefaultTint;
    if (frame.lastTint == nullptr || !(*frame.lastTint == tint)) {
        frame.lastPin = &pinPixmap(tint, frame.ratio);
        frame.lastTint = &tint;
    }
    picture.pixmap = frame.lastPin;
    picture.toPicture = -kPinTip;
    if (view != nullptr) picture.centerOffset = QPointF(view->centerOffset().x, view->centerOffset().y);
    return picture;
}

MKMapView::PinStamp MKMapView::stampAt(const QTransform& device, const QPixmap* pixmap, QPointF toPicture,
                                       QPointF centerOffset, QPointF at) {
    PinStamp stamp{pixmap, at + toPicture + centerOffset, {}, at.y()};
    // Where the raster engine puts the picture's first pixel.
    const QPointF mapped = device.map(stamp.topLeft);
    stamp.device = QPoint(qRound(mapped.x()), qRound(mapped.y()));
    return stamp;
}

MKMapView::PinStamp MKMapView::stampFor(const MKAnnotationView* view, QPointF at, MarkerFrame& frame) {
    const MarkerPicture picture = markerPicture(view, frame);
    return stampAt(frame.device, picture.pixmap, picture.toPicture, picture.centerOffset, at);
}

void MKMapView::drawAnnotations(QPainter& painter, const Presentation& p, const QRectF& dirty) {
    const MKMapRect area = markerArea(p, dirty);
    MarkerFrame frame;
    frame.p = p;
    frame.ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    frame.device = painter.deviceTransform();
    frame.user = userLocation().get();
    frame.dragged = draggedAnnotation().get();
    const auto selected = selectedAnnotations();
    frame.selected = selected.empty() ? nullptr : selected[0].get();
    frame.appearance = MKAnnotationView::appearanceGeneration();
    // A whole frame like the last one (the same view, place, scale and turn, the same annotations
    // with the same views, no marker's picture changed since) has the same markers in the same
    // order: the last one's stand, and neither the index nor the scattered views are read again.
    // Both kept with their capacity: a frame with many markers in view fills them again.
    const bool whole = dirty.isNull();
    const StampsKey key{true,
                        annotationsGeneration(),
                        frame.appearance,
                        p.center,
                        p.zoomScale,
                        p.heading,
                        size(),
                        frame.ratio,
                        frame.device,
                        frame.user,
                        frame.dragged,
                        frame.selected};
    std::vector<PinStamp>& stamps = whole ? frameStamps_ : partStamps_;
    if (!whole || !(key == frameStampsKey_)) {
        stamps.clear();
        collectStamps(stamps, area, whole, frame);
        if (whole) {
            frameStampsKey_ = key;
            ++frameStampsSerial_;
        }
    }
    std::vector<PinStamp> onTop;
    if (frame.selected != nullptr && frame.selected != frame.dragged && frame.selected != frame.user) {
        onTop.push_back(stampFor(viewForAnnotation(frame.selected).get(),
                                 toView(p, MKMapPointForCoordinate(frame.selected->coordinate())), frame));
    }
    if (frame.dragged != nullptr)
        onTop.push_back(stampFor(viewForAnnotation(frame.dragged).get(), toView(p, dragPoint()), frame));
    drawStamps(painter, stamps, onTop, dirty);
}

void MKMapView::collectStamps(std::vector<PinStamp>& stamps, const MKMapRect& area, bool whole,
                              MarkerFrame& frame) {
    const MarkerParts parts(area);
    const PinListKey listKey{true, annotationPlacesGeneration(), frame.ratio};
    bool fromList = frame.p.heading == 0 && listKey == pinListKey_ && pinListHolds(parts);
    // A whole frame reads the list anew where it lacks part of the area, and where the area shrank to
    // a third of the list's across (a zoom in), so that frames do not cull from many more markers
    // than they show.
    if (fromList && whole &&
        (pinListArea_.size.height > 3 * area.size.height ||
         (parts.count == 1 && pinListArea_.size.width > 3 * area.size.width))) {
        fromList = false;
    }
    stats_.pinListReused = fromList;
    if (!fromList && whole && frame.p.heading == 0) {
        readPinList(area, parts, frame);
        pinListKey_ = listKey;
        fromList = true;
    }
    if (fromList) {
        if (!pinListViewChanges_.empty()) patchPinListViews(frame);
        stampsFromList(stamps, parts, frame);
        return;
    }
    stampsFromIndex(stamps, area, frame);
}

bool MKMapView::pinListHolds(const MarkerParts& parts) const {
    // Whether the list holds every annotation of the area. A list edge at or past the world's edge holds
    // every point up to it.
    constexpr double kNone = std::numeric_limits<double>::infinity();
    const double minX = pinListArea_.origin.x <= 0 ? -kNone : pinListArea_.origin.x;
    const double maxX = pinListArea_.origin.x + pinListArea_.size.width;
    const double minY = pinListArea_.origin.y <= 0 ? -kNone : pinListArea_.origin.y;
    const double maxY = pinListArea_.origin.y + pinListArea_.size.height;
    for (size_t i = 0; i < parts.count; ++i) {
        if (parts.parts[i].minX < minX || (parts.parts[i].maxX > maxX && maxX <= kLastInside)) return false;
    }
    return parts.minY >= minY && (parts.maxY <= maxY || maxY > kLastInside);
}

void MKMapView::readPinList(const MKMapRect& area, const MarkerParts& parts, MarkerFrame& frame) {
    // The area and a quarter of its size more on each side, with x inside the world; all of the world's
    // width where the area reaches across its edge.
    MKMapRect listArea = MKMapRectInset(area, -area.size.width / 4, -area.size.height / 4);
    if (parts.count == 2 || listArea.size.width >= kMKMapWorldSide) {
        listArea.origin.x = 0;
        listArea.size.width = kMKMapWorldSide;
    } else {
        const double minX = std::max(0.0, parts.parts[0].minX - area.size.width / 4);
        const double maxX = std::min(kMKMapWorldSide, parts.parts[0].minX + area.size.width * 5 / 4);
        listArea.origin.x = minX;
        listArea.size.width = maxX - minX;
        // Its max edge must not round past the world's, or the index would be asked for a part at the
        // other edge too.
        while (listArea.origin.x + listArea.size.width > kMKMapWorldSide)
            listArea.size.width = std::nextafter(listArea.size.width, 0.0);
    }
    pinList_.clear();
    pinListPositions_.clear();
    pinListViewChanges_.clear();
    // The user's, the dragged and the selected annotation are in the list too, left out as frames cull
    // it: selecting another one leaves the list as it is.
    forEachAnnotationAndViewInMapRect(
        listArea, [&](const MKAnnotation& annotation, MKMapPoint point, const MKAnnotationView* view) {
            pinList_.push_back({point, &annotation, view, nullptr, {}, {}, frame.appearance});
        });
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < pinList_.size(); ++i) {
        if (i + kAhead < pinList_.size()) prefetchView(pinList_[i + kAhead].view);
        rereadPinListEntry(pinList_[i], frame);
    }
    // Southern markers overlap northern ones.
    std::sort(pinList_.begin(), pinList_.end(), [](const PinListEntry& a, const PinListEntry& b) {
        return a.point.y < b.point.y || (a.point.y == b.point.y && a.point.x < b.point.x);
    });
    pinListArea_ = listArea;
}

void MKMapView::rereadPinListEntry(PinListEntry& entry, MarkerFrame& frame) {
    const MarkerPicture picture = markerPicture(entry.view, frame);
    entry.pixmap = picture.pixmap;
    entry.toPicture = picture.toPicture;
    entry.centerOffset = picture.centerOffset;
    entry.checked = frame.appearance;
}

void MKMapView::patchPinListViews(MarkerFrame& frame) {
    // Views given or taken back since (views come and go at the view's edges as it moves).
    if (pinListPositions_.empty()) {
        pinListPositions_.reserve(pinList_.size());
        for (size_t i = 0; i < pinList_.size(); ++i) pinListPositions_.emplace(pinList_[i].annotation, i);
    }
    for (const MKAnnotation* annotation : pinListViewChanges_) {
        const auto found = pinListPositions_.find(annotation);
        if (found == pinListPositions_.end()) continue;
        PinListEntry& entry = pinList_[found->second];
        entry.view = viewForAnnotation(annotation).get();
        rereadPinListEntry(entry, frame);
    }
    pinListViewChanges_.clear();
}

void MKMapView::stampsFromList(std::vector<PinStamp>& stamps, const MarkerParts& parts, MarkerFrame& frame) {
    const Presentation& p = frame.p;
    const QTransform& device = frame.device;
    // As toView places a point of an unturned view, and as a transform that at most scales and moves
    // maps a point (scaled, then moved).
    const double halfWidth = width() / 2.0;
    const double halfHeight = height() / 2.0;
    const bool movesAndScales = device.type() <= QTransform::TxScale;
    // The list's order is the frame's: the unturned view's y grows with the map point's.
    auto entry =
        std::lower_bound(pinList_.begin(), pinList_.end(), parts.minY,
                         [&](const PinListEntry& e, double y) { return insideWorld(e.point.y) < y; });
    for (; entry != pinList_.end() && insideWorld(entry->point.y) < parts.maxY; ++entry) {
        const MarkerParts::Part* part = parts.partOf(insideWorld(entry->point.x));
        if (part == nullptr || frame.drawnApart(entry->annotation)) continue;
        // A view's marker changed since the entry was read: read again.
        if (entry->checked != frame.appearance) {
            if (entry->view != nullptr && entry->view->appearanceStamp() > entry->checked) {
                rereadPinListEntry(*entry, frame);
            } else {
                entry->checked = frame.appearance;
            }
        }
        // toView's place and the device transform's pixel, without a call for each marker.
        double dx = entry->point.x + part->shift - p.center.x;
        if (!(std::abs(dx) < kMKMapWorldSide / 2)) dx -= std::round(dx / kMKMapWorldSide) * kMKMapWorldSide;
        const QPointF at(halfWidth + dx * p.zoomScale,
                         halfHeight + (entry->point.y - p.center.y) * p.zoomScale);
        if (!movesAndScales) {
            stamps.push_back(stampAt(device, entry->pixmap, entry->toPicture, entry->centerOffset, at));
            continue;
        }
        const QPointF topLeft = at + entry->toPicture + entry->centerOffset;
        stamps.push_back({entry->pixmap, topLeft,
                          QPoint(qRound(device.m11() * topLeft.x() + device.dx()),
                                 qRound(device.m22() * topLeft.y() + device.dy())),
                          at.y()});
    }
}

void MKMapView::stampsFromIndex(std::vector<PinStamp>& stamps, const MKMapRect& area, MarkerFrame& frame) {
    // The views lie scattered in memory and each is read for its picture: they are gathered first and
    // each one's memory asked for a few markers ahead of its turn, so the reads overlap.
    std::vector<std::pair<const MKAnnotationView*, MKMapPoint>>& visited = frameVisited_;
    visited.clear();
    forEachAnnotationAndViewInMapRect(
        area, [&](const MKAnnotation& annotation, MKMapPoint point, const MKAnnotationView* view) {
            if (frame.drawnApart(&annotation)) return;
            visited.emplace_back(view, point);
        });
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < visited.size(); ++i) {
        if (i + kAhead < visited.size()) prefetchView(visited[i + kAhead].first);
        stamps.push_back(stampFor(visited[i].first, toView(frame.p, visited[i].second), frame));
    }
    // Southern markers overlap northern ones; the selected and the dragged marker lie on top.
    std::sort(stamps.begin(), stamps.end(),
              [](const PinStamp& a, const PinStamp& b) { return a.anchorY < b.anchorY; });
}

void MKMapView::drawStamps(QPainter& painter, const std::vector<PinStamp>& stamps,
                           const std::vector<PinStamp>& onTop, const QRectF& dirty) {
    const QTransform device = painter.deviceTransform();
    // A frame that repaints a part of the view draws only the markers that reach into that part, in
    // device pixels (a pixel more around for pictures the engine scales).
    QRect clip;
    if (!dirty.isNull()) clip = device.mapRect(dirty).toAlignedRect();
    auto reaches = [&](const PinStamp& stamp) {
        return clip.isNull() || device.mapRect(QRectF(stamp.topLeft, stamp.pixmap->deviceIndependentSize()))
                                    .toAlignedRect()
                                    .adjusted(-1, -1, 1, 1)
                                    .intersects(clip);
    };
    int drawn = 0;
    auto draw = [&](const PinStamp& stamp) {
        if (!reaches(stamp)) return;
        painter.drawPixmap(stamp.topLeft, *stamp.pixmap);
        if (recordsDrawing_) drawnPixmaps_.push_back({*stamp.pixmap, stamp.topLeft});
        ++drawn;
    };
    // A repaint of a part neither uses nor changes the kept pixels of the whole view's markers.
    if (clip.isNull() && !stamps.empty() && drawThroughPinLayer(painter, stamps)) {
        drawn = static_cast<int>(stamps.size());
        if (recordsDrawing_) {
            for (const PinStamp& stamp : stamps) drawnPixmaps_.push_back({*stamp.pixmap, stamp.topLeft});
        }
    } else {
        if (clip.isNull() && stamps.empty()) pinLayer_ = {};
        for (const PinStamp& stamp : stamps) draw(stamp);
    }
    for (const PinStamp& stamp : onTop) draw(stamp);
    stats_.annotationsDrawn = drawn;
}

void MKMapView::annotationViewDidChange(const MKAnnotation& annotation) {
    if (!pinListKey_.valid) return;
    // Many at once (a jump to another place): reading the list anew costs less than finding each.
    if (pinListViewChanges_.size() > std::max<size_t>(64, pinList_.size() / 4)) {
        pinListKey_ = {};
        pinListViewChanges_.clear();
        return;
    }
    pinListViewChanges_.push_back(&annotation);
}

namespace {

// The picture's cache key, asked once for a run of markers that share it.
class PictureKeys {
  public:
    qint64 operator()(const QPixmap* pixmap) {
        if (pixmap != keyed_) {
            keyed_ = pixmap;
            key_ = pixmap->cacheKey();
        }
        return key_;
    }

  private:
    const QPixmap* keyed_ = nullptr;
    qint64 key_ = 0;
};

}  // namespace

bool MKMapView::drawThroughPinLayer(QPainter& painter, const std::vector<PinStamp>& stamps) {
    // A raster painter on an image of 4-byte pixels, moving by whole pixels and scaling by the device's
    // ratio, 1 or 2 (the ratios whose pictures the engine places without resampling), with no clip of
    // its own: the pixels the markers make can be read, and put back exactly where they were made.
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    const QTransform device = painter.deviceTransform();
    QPaintEngine* engine = painter.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster || engine->paintDevice() == nullptr ||
        engine->paintDevice()->devType() != QInternal::Image || (ratio != 1.0 && ratio != 2.0) ||
        device.type() > QTransform::TxScale || device.m11() != ratio || device.m22() != ratio ||
        device.dx() != std::round(device.dx()) || device.dy() != std::round(device.dy()) ||
        painter.hasClipping() || painter.opacity() != 1.0 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver) {
        return false;
    }
    const QImage& image = *static_cast<QImage*>(engine->paintDevice());
    if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32) {
        return false;
    }
    if (frameStampsSpan_.serial != frameStampsSerial_) measureStampsSpan(stamps, ratio);
    const QRect view = device.mapRect(QRectF(rect())).toAlignedRect();
    const QRect bounds = frameStampsSpan_.bounds.adjusted(-1, -1, 1, 1) & view & image.rect();
    // Showing kept pixels costs a copy of every pixel the markers span, whether they cover it or not:
    // unless drawing each marker costs clearly more (not so for a few hundred pins spread over a
    // large view), each is drawn and no image is held.
    if (bounds.isEmpty() || frameStampsSpan_.drawEach <= kKeptPixelsBias * bounds.width() * bounds.height()) {
        pinLayer_ = {};
        return false;
    }
    // An image of this size is kept: up to a 1280×800 view at ratio 2 (16 MB); a larger spread of
    // markers is drawn each frame rather than hold more.
    constexpr qint64 kMostKeptPixels = 2560 * 1600;
    if (qint64{bounds.width()} * bounds.height() > kMostKeptPixels) {
        pinLayer_ = {};
        return false;
    }
    // A frame that repaints only a part of the view leaves the rest of the image as an older frame
    // left it: such frames draw each marker.
    const QRegion systemClip = engine->systemClip();
    if (!systemClip.isEmpty() && !(QRegion(bounds) - systemClip).isEmpty()) return false;
    // Without a clip (a widget's is its own rect) markers at the view's edge reach past it into a
    // larger image, where no kept pixels would put them back.
    if (systemClip.isEmpty() && !view.contains(image.rect())) return false;

    // The markers and what the frame drew under them, both from the first marker's device pixel at an
    // exact, unturned scale (a pan by whole pixels moves all of it alike, and the engine places
    // unscaled pictures at whole pixels), else from the image's corner.
    const bool relative = frameUnderView_.size() > 3 && frameUnderView_[2] == 0 && frameUnderView_[3] == 1;
    const QPoint origin = relative ? stamps.front().device : QPoint(0, 0);
    const bool sameStamps = pinLayerHolds(stamps, bounds, origin, device, ratio);
    if (sameStamps && !pinLayer_.composed.isNull()) {
        // Opaque pixels made of the same drawing: what drawing each marker would give.
        painter.drawImage(QPointF((bounds.x() - device.dx()) / ratio, (bounds.y() - device.dy()) / ratio),
                          pinLayer_.composed);
        stats_.annotationsFromLayer = static_cast<int>(stamps.size());
        pinLayer_.shown = true;
        pinLayer_.backoff = 1;
        return true;
    }
    for (const PinStamp& stamp : stamps) painter.drawPixmap(stamp.topLeft, *stamp.pixmap);
    if (!sameStamps) {
        rememberPinLayerStamps(stamps, bounds, origin, ratio);
        return true;
    }
    if (pinLayer_.framesWithout > 0 || !viewOpaque_) {
        --pinLayer_.framesWithout;
        return true;
    }
    // The kept pixels are put back as they are, so they must be opaque: the frame filled the view
    // with an opaque colour first, and what is drawn over opaque pixels stays opaque. As opaque
    // pixels they are copied, not blended.
    pinLayer_.composed = image.copy(bounds);
    pinLayer_.composed.reinterpretAsFormat(QImage::Format_RGB32);
    pinLayer_.composed.setDevicePixelRatio(ratio);
    pinLayer_.shown = false;
    stats_.pinLayerMade = true;
    return true;
}

void MKMapView::measureStampsSpan(const std::vector<PinStamp>& stamps, qreal ratio) {
    // The device pixels the markers can touch, and what drawing each of them costs. Neighbouring
    // markers mostly share their picture: its size is asked once for a run of them. Pictures of no
    // area (never a pin) are joined as QRect joins them.
    const QPixmap* last = nullptr;
    QSize size;
    double each = 0;
    int left = std::numeric_limits<int>::max();
    int top = std::numeric_limits<int>::max();
    int right = std::numeric_limits<int>::min();
    int bottom = std::numeric_limits<int>::min();
    QRect odd;
    double cost = 0;
    for (const PinStamp& stamp : stamps) {
        if (stamp.pixmap != last) {
            last = stamp.pixmap;
            size = (stamp.pixmap->deviceIndependentSize() * ratio).toSize();
            each = kMarkerCallCost + kMarkerPixelCost * size.width() * size.height();
        }
        cost += each;
        if (size.width() > 0 && size.height() > 0) {
            left = std::min(left, stamp.device.x());
            top = std::min(top, stamp.device.y());
            right = std::max(right, stamp.device.x() + size.width() - 1);
            bottom = std::max(bottom, stamp.device.y() + size.height() - 1);
        } else {
            odd |= QRect(stamp.device, size);
        }
    }
    QRect span = left <= right ? QRect(QPoint(left, top), QPoint(right, bottom)) : QRect();
    span |= odd;
    frameStampsSpan_ = {frameStampsSerial_, span, cost};
}

bool MKMapView::pinLayerHolds(const std::vector<PinStamp>& stamps, const QRect& bounds, QPoint origin,
                              const QTransform& device, qreal ratio) {
    // What the frame drew under the markers' span, as the pin layer keeps it (pinLayer_.scratch).
    std::vector<double>& under = pinLayer_.scratch;
    under = frameUnderView_;
    const QRectF boundsInView = device.inverted().mapRect(QRectF(bounds));
    for (const UnderItem& item : frameUnder_) {
        // Before the view's turn an item's place says nothing of where it lies in the image.
        if (frameUnderView_[2] == 0 && !item.area.intersects(boundsInView)) continue;
        const QRectF at = device.mapRect(item.area).translated(-origin);
        under.insert(under.end(), {at.x(), at.y(), at.width(), at.height()});
        under.insert(under.end(), item.what.begin(), item.what.end());
    }
    bool same = pinLayer_.ratio == ratio && pinLayer_.stamps.size() == stamps.size() &&
                pinLayer_.origin == bounds.topLeft() - origin && pinLayer_.size == bounds.size() &&
                pinLayer_.under.size() == under.size() &&
                std::memcmp(pinLayer_.under.data(), under.data(), under.size() * sizeof(double)) == 0;
    // Stamps it was made of or found equal to before need no look.
    PictureKeys keyOf;
    for (size_t i = 0; same && pinLayer_.stampsSerial != frameStampsSerial_ && i < stamps.size(); ++i) {
        same = pinLayer_.stamps[i].first == stamps[i].device - origin &&
               pinLayer_.stamps[i].second == keyOf(stamps[i].pixmap);
    }
    if (same) pinLayer_.stampsSerial = frameStampsSerial_;
    return same;
}

void MKMapView::rememberPinLayerStamps(const std::vector<PinStamp>& stamps, const QRect& bounds,
                                       QPoint origin, qreal ratio) {
    // The markers moved, came or went, or the map under them changed (a zoom, a pan by part of a pixel,
    // cells arriving under them): frames like this tend to follow each other, so the pixels are kept
    // only once a frame repeats the last one. In place: while the view moves every frame comes here,
    // and ten thousand stamps are worth not allocating anew each time.
    if (!pinLayer_.composed.isNull() && !pinLayer_.shown) {
        // Kept pixels that no frame showed: keeping them cost a copy, so the next frames alike draw
        // the markers without, more of them the longer this goes on.
        pinLayer_.backoff = std::min(pinLayer_.backoff * 2, 16);
        pinLayer_.framesWithout = pinLayer_.backoff;
    }
    pinLayer_.ratio = ratio;
    pinLayer_.stampsSerial = frameStampsSerial_;
    pinLayer_.stamps.resize(stamps.size());
    PictureKeys keyOf;
    for (size_t i = 0; i < stamps.size(); ++i) {
        pinLayer_.stamps[i] = {stamps[i].device - origin, keyOf(stamps[i].pixmap)};
    }
    pinLayer_.under.swap(pinLayer_.scratch);
    pinLayer_.origin = bounds.topLeft() - origin;
    pinLayer_.size = bounds.size();
    pinLayer_.composed = QImage();
}

}  // namespace platform
