#include "platform/mapkit/qt/MKBaseMap.hpp"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/dispatch/SharedInstance.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/OSLog.hpp"
#include "platform/mapkit/qt/MKBaseMapEncoding.hpp"
#include "platform/mapkit/qt/MKRingClipping.hpp"

namespace platform {

namespace {

constexpr uint64_t kMaxFileSize = 64 * 1024 * 1024;
constexpr int kMaxGridBits = 10;
constexpr size_t kScaleEntry = 7;  // u16 denominator, u8 grid bits, u32 table offset

uint32_t little32(const uint8_t* at) {
    return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) | (uint32_t{at[3]} << 24);
}

int64_t modifiedNanoseconds(const struct stat& status) {
    return int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
}

// Reads a count of paths whose points are whole map points from `corner` and hands each, in map
// points, to `add`; false on damage.
template <typename Add>
bool readPaths(basemap::VarintReader& reader, const QPointF& corner, Add add) {
    const uint64_t count = reader.varint();
    if (reader.failed || count > reader.size) return false;
    std::vector<QPointF> path;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t points = reader.varint();
        // Each point takes at least two bytes: a larger count is a damaged file.
        if (reader.failed || points > (reader.size - reader.at) / 2 + 1) return false;
        path.clear();
        path.reserve(points);
        int64_t x = 0;
        int64_t y = 0;
        // Real coordinates stay within a world of the block; anything far beyond is damage (and must
        // not overflow the sums).
        constexpr int64_t kLimit = int64_t{1} << 40;
        for (uint64_t p = 0; p < points; ++p) {
            const int64_t dx = reader.zigzag();
            const int64_t dy = reader.zigzag();
            if (dx > kLimit || dx < -kLimit || dy > kLimit || dy < -kLimit) return false;
            x += dx;
            y += dy;
            if (x > kLimit || x < -kLimit || y > kLimit || y < -kLimit) return false;
            path.emplace_back(corner.x() + static_cast<double>(x), corner.y() + static_cast<double>(y));
        }
        if (reader.failed) return false;
        add(path);
    }
    return true;
}

// A Qt path fills caches of its own on first use (its bounds, the form the paint engine draws).
// Paths are shared by the drawing threads, and two threads filling one path's caches at once tear
// memory apart; so every path is used once here, on the preparing thread, and is only read after.
void fillPathCaches(const QPainterPath& path) {
    QImage scratch(1, 1, QImage::Format_RGB32);
    QPainter painter(&scratch);
    painter.setBrush(Qt::black);
    QPen pen(Qt::black);
    pen.setCosmetic(true);
    painter.setPen(pen);
    (void)path.boundingRect();
    (void)path.controlPointRect();
    painter.drawPath(path);
}

// The part of an odd-even filled land path inside `rect`: each ring cut on its own, which keeps the
// fill's parity inside the rect.
QPainterPath landWithin(const QPainterPath& land, const QRectF& rect) {
    QPainterPath out;
    out.setFillRule(Qt::OddEvenFill);
    std::vector<QPointF> ring;
    auto flush = [&] {
        if (ring.size() >= 3) {
            const std::vector<QPointF> inside = clipRingToRect(ring, rect);
            if (inside.size() >= 3) {
                out.addPolygon(QPolygonF(QList<QPointF>(inside.begin(), inside.end())));
                out.closeSubpath();
            }
        }
        ring.clear();
    };
    // Reading elements fills no cache: safe on a path the drawing threads share.
    for (int i = 0; i < land.elementCount(); ++i) {
        const QPainterPath::Element element = land.elementAt(i);
        if (element.isMoveTo()) flush();
        ring.emplace_back(element.x, element.y);
    }
    flush();
    return out;
}

void logError(const std::string& why, const QString& path) {
    OSLog::make("org.tervolo.TervoloNG", "mapkit")
        ->write(OSLogType::Error, "Base map: " + why + " (" + path.toStdString() + ")");
}

}  // namespace

struct MKBaseMap::Block {
    // A short run of an outline's points, drawn as one polyline.
    struct LinePiece {
        uint32_t start = 0;  // index of its first point in linePoints
        uint32_t count = 0;
        QRectF bounds;  // map points; a cell it does not reach skips it
    };

    QPainterPath land;  // clipped to the block, odd-even filled
    // The coast and the borders are stroked, never filled, so they need no painter paths: their points
    // are kept once, in linePoints. A painter path would keep each point three times over (its
    // elements and the two forms the paint engine draws).
    std::vector<QPointF> linePoints;
    std::vector<LinePiece> coast;
    std::vector<LinePiece> borders;

    size_t bytes() const {
        // A filled path keeps its elements and the paint engine's form of them (points and types).
        constexpr size_t kPerElement = sizeof(QPainterPath::Element) + 2 * sizeof(qreal) + sizeof(int);
        return sizeof(*this) + static_cast<size_t>(land.capacity()) * kPerElement +
               linePoints.capacity() * sizeof(QPointF) +
               (coast.capacity() + borders.capacity()) * sizeof(LinePiece);
    }
};

struct MKBaseMap::Layer {
    struct Slot {
        std::once_flag once;
        std::unique_ptr<Block> block;  // null: water (empty or damaged), or not loaded yet
    };

    int gridBits = 0;
    double blockSide = 0;              // map points
    std::unique_ptr<uint8_t[]> table;  // per block, u32 offset and u32 length
    std::unique_ptr<Slot[]> blocks;    // per block, row by row

    int blocksPerSide() const { return 1 << gridBits; }
    size_t blockCount() const { return size_t{1} << (2 * gridBits); }
};

MKBaseMap::Palette MKBaseMap::paletteForMapType(MKMapType type) {
    switch (type) {
        case MKMapType::Satellite:
        case MKMapType::SatelliteFlyover:
            return {QColor(14, 42, 63), QColor(58, 74, 47), QColor(30, 56, 70), QColor()};
        case MKMapType::Hybrid:
        case MKMapType::HybridFlyover:
            return {QColor(14, 42, 63), QColor(58, 74, 47), QColor(30, 56, 70), QColor(224, 214, 150)};
        case MKMapType::MutedStandard:
            return {QColor(203, 216, 222), QColor(246, 245, 241), QColor(181, 197, 205),
                    QColor(196, 186, 196)};
        case MKMapType::Standard:
            break;
    }
    return {QColor(170, 211, 223), QColor(242, 239, 233), QColor(140, 178, 194), QColor(172, 140, 170)};
}

const MKBaseMap& MKBaseMap::shared() {
    return SharedInstance<MKBaseMap>::get([] {
        const auto path = Bundle::main().pathForResource("basemap/world", "tvbm");
        return new MKBaseMap(QString::fromStdString(path.value_or(std::string())));
    });
}

MKBaseMap::MKBaseMap(QString path) : path_(std::move(path)) {}

MKBaseMap::~MKBaseMap() {
    if (fd_ >= 0) ::close(fd_);
}

MKBaseMap::Detail MKBaseMap::detailForZoomLevel(int zoomLevel) {
    if (zoomLevel <= 2) return Detail::Coarse;
    if (zoomLevel <= 5) return Detail::Medium;
    return Detail::Fine;
}

bool MKBaseMap::isAvailable(Detail detail) const {
    return layer(detail) != nullptr;
}

void MKBaseMap::preload(Detail detail) const {
    const Layer* data = layer(detail);
    if (data == nullptr) return;
    for (size_t index = 0; index < data->blockCount(); ++index)
        (void)block(detail, *data, static_cast<int>(index));
}

bool MKBaseMap::openFile() const {
    std::call_once(fileOnce_, [&] {
        if (path_.isEmpty()) return;
        const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0 ||
            static_cast<uint64_t>(status.st_size) > kMaxFileSize) {
            ::close(fd);
            return;
        }
        fd_ = fd;
        size_ = static_cast<uint64_t>(status.st_size);
        modified_ = modifiedNanoseconds(status);
        // The magic, version, scale count and the scales' entries, whatever their count.
        header_.resize(static_cast<size_t>(std::min<uint64_t>(size_, 6 + 255 * kScaleEntry)));
        if (!readAt(0, header_.data(), header_.size())) header_.clear();
    });
    return fd_ >= 0;
}

bool MKBaseMap::readAt(uint64_t offset, uint8_t* into, size_t length) const {
    while (length > 0) {
        const ssize_t got = ::pread(fd_, into, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // an error, or the file ends sooner than it did
        into += got;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<size_t>(got);
    }
    return true;
}

// Written over in place (a copy truncates first), the file's size or time moves; read after such a
// change, even bytes that look sound may be half of one file and half of another.
bool MKBaseMap::fileChanged() const {
    struct stat status {};
    return ::fstat(fd_, &status) != 0 || static_cast<uint64_t>(status.st_size) != size_ ||
           modifiedNanoseconds(status) != modified_;
}

// A damaged or cut file has damage in block after block: the first found in a scale says where,
// the rest add nothing but lines.
void MKBaseMap::logDamage(int scale, const std::string& why) const {
    if (!damageLogged_[scale].exchange(true)) logError(why, path_);
}

const MKBaseMap::Layer* MKBaseMap::layer(Detail detail) const {
    const int index = static_cast<int>(detail);
    std::call_once(once_[index], [&] {
        if (!openFile()) {
            logError("file missing or unreadable", path_);
            return;
        }
        const uint8_t* header = header_.data();
        const size_t headerSize = header_.size();
        // Version 2 and older held each scale uncut, which the program no longer cuts itself.
        if (headerSize < 6 || std::memcmp(header, "TVBM", 4) != 0 || header[4] != 3) {
            logError("not a base map file", path_);
            return;
        }
        const int scales = header[5];
        if (index >= scales || headerSize < 6 + static_cast<size_t>(scales) * kScaleEntry) {
            logError("scale missing", path_);
            return;
        }
        const uint8_t* entry = header + 6 + index * kScaleEntry;
        const int gridBits = entry[2];
        const uint32_t tableOffset = little32(entry + 3);
        if (gridBits > kMaxGridBits || tableOffset > size_ ||
            (size_ - tableOffset) / 8 < (size_t{1} << (2 * gridBits))) {
            logError("damaged table", path_);
            return;
        }
        auto prepared = std::make_unique<Layer>();
        prepared->gridBits = gridBits;
        prepared->blockSide = kMKMapWorldSide / prepared->blocksPerSide();
        const size_t tableSize = prepared->blockCount() * 8;
        prepared->table = std::make_unique_for_overwrite<uint8_t[]>(tableSize);
        if (!readAt(tableOffset, prepared->table.get(), tableSize) || fileChanged()) {
            logError("damaged table (the file changed or was cut)", path_);
            return;
        }
        prepared->blocks = std::make_unique<Layer::Slot[]>(prepared->blockCount());
        geometryBytes_[index] += sizeof(Layer) + tableSize + prepared->blockCount() * sizeof(Layer::Slot);
        layers_[index] = std::move(prepared);
    });
    return layers_[index].get();
}

const MKBaseMap::Block* MKBaseMap::block(Detail detail, const Layer& layer, int index) const {
    Layer::Slot& slot = layer.blocks[static_cast<size_t>(index)];
    // Each block has its own once: threads wanting different blocks never wait on each other.
    std::call_once(slot.once, [&] {
        const int scale = static_cast<int>(detail);
        ++loadedBlocks_[scale];
        const uint8_t* entry = layer.table.get() + static_cast<size_t>(index) * 8;
        const uint32_t offset = little32(entry);
        const uint32_t length = little32(entry + 4);
        if (length == 0) return;  // all water
        const int side = layer.blocksPerSide();
        const std::string where = "block " + std::to_string(index % side) + "," +
                                  std::to_string(index / side) + " of scale " + std::to_string(scale);
        if (offset > size_ || length > size_ - offset || length < 4) {
            logDamage(scale, "damaged table at " + where);
            return;
        }
        // A block longer than the longest its cap allows could only inflate past it.
        if (length > basemap::storedBound(basemap::kMaxBlockInflated)) {
            logDamage(scale, where + " too large");
            return;
        }
        auto stored = std::make_unique_for_overwrite<uint8_t[]>(length);
        if (!readAt(offset, stored.get(), length) || fileChanged()) {
            logDamage(scale, "file changed or cut at " + where);
            return;
        }
        QByteArray raw;
        switch (basemap::inflateStored(stored.get(), length, basemap::kMaxBlockInflated, raw)) {
            case basemap::InflateResult::Inflated:
                break;
            case basemap::InflateResult::OverCap:
                logDamage(scale, where + " too large");
                return;
            case basemap::InflateResult::Damaged:
                logDamage(scale, where + " does not inflate");
                return;
        }
        stored.reset();
        basemap::VarintReader reader{reinterpret_cast<const uint8_t*>(raw.constData()),
                                     static_cast<size_t>(raw.size())};
        const QPointF corner(static_cast<double>(index % side) * layer.blockSide,
                             static_cast<double>(index / side) * layer.blockSide);
        auto prepared = std::make_unique<Block>();
        prepared->land.setFillRule(Qt::OddEvenFill);
        auto addPiece = [&](std::vector<Block::LinePiece>& pieces, const QPointF* points, size_t count) {
            const auto start = static_cast<uint32_t>(prepared->linePoints.size());
            prepared->linePoints.insert(prepared->linePoints.end(), points, points + count);
            pieces.push_back({start, static_cast<uint32_t>(count), basemap::pointBounds(points, count)});
        };
        // The coast is the land's outline without the edges along the block's sides: there the block's
        // cut, the antimeridian (where the data cuts land in two) and the map's top and bottom edges
        // (where the projection cuts land reaching beyond 85.05°) run, none of them a coast. It is
        // kept in short pieces, so a cell skips those far from it.
        const double blockSide = layer.blockSide;
        auto alongSide = [&](const QPointF& a, const QPointF& b) {
            const double ax = a.x() - corner.x(), ay = a.y() - corner.y();
            const double bx = b.x() - corner.x(), by = b.y() - corner.y();
            return (ax == bx && (ax == 0 || ax == blockSide)) || (ay == by && (ay == 0 || ay == blockSide));
        };
        std::vector<QPointF> run;
        auto endRun = [&] {
            constexpr size_t kPiece = 64;  // edges per piece
            for (size_t start = 0; start + 1 < run.size(); start += kPiece) {
                const size_t end = std::min(start + kPiece, run.size() - 1);
                addPiece(prepared->coast, run.data() + start, end - start + 1);
            }
            run.clear();
        };
        const bool read =
            readPaths(reader, corner,
                      [&](const std::vector<QPointF>& ring) {
                          if (ring.size() < 3) return;
                          prepared->land.addPolygon(QPolygonF(QList<QPointF>(ring.begin(), ring.end())));
                          prepared->land.closeSubpath();
                          // Started after an edge along a side, where there is one, so
                          // that no coast is split at the ring's first point.
                          size_t first = 0;
                          for (size_t i = 0; i < ring.size(); ++i) {
                              if (alongSide(ring[i], ring[(i + 1) % ring.size()])) {
                                  first = (i + 1) % ring.size();
                                  break;
                              }
                          }
                          for (size_t k = 0; k <= ring.size(); ++k) {
                              const QPointF& point = ring[(first + k) % ring.size()];
                              if (!run.empty() && alongSide(run.back(), point)) endRun();
                              run.push_back(point);
                          }
                          endRun();
                      }) &&
            readPaths(reader, corner, [&](const std::vector<QPointF>& piece) {
                if (piece.size() >= 2) addPiece(prepared->borders, piece.data(), piece.size());
            });
        if (!read || prepared->linePoints.size() > UINT32_MAX) {
            logDamage(scale, "damaged " + where);
            return;
        }
        // Sized to what they hold: grown point by point, they kept up to twice that.
        prepared->linePoints.shrink_to_fit();
        prepared->coast.shrink_to_fit();
        prepared->borders.shrink_to_fit();
        if (prepared->land.capacity() > prepared->land.elementCount()) {
            QPainterPath exact;
            exact.setFillRule(prepared->land.fillRule());
            exact.reserve(prepared->land.elementCount());
            exact.addPath(prepared->land);
            prepared->land = std::move(exact);
        }
        fillPathCaches(prepared->land);
        geometryBytes_[scale] += prepared->bytes();
        slot.block = std::move(prepared);
    });
    return slot.block.get();
}

bool MKBaseMap::draw(QPainter& painter, const MKMapRect& mapRect, Detail detail, const Palette& palette,
                     const std::atomic<bool>* stop) const {
    const QRectF area(mapRect.origin.x, mapRect.origin.y, mapRect.size.width, mapRect.size.height);
    painter.fillRect(area, palette.water);
    const Layer* data = layer(detail);
    if (data == nullptr) return true;
    auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
    const int side = data->blocksPerSide();
    const int x0 = std::clamp(static_cast<int>(area.left() / data->blockSide), 0, side - 1);
    const int y0 = std::clamp(static_cast<int>(area.top() / data->blockSide), 0, side - 1);
    const int x1 = std::clamp(static_cast<int>(std::ceil(area.right() / data->blockSide)) - 1, 0, side - 1);
    const int y1 = std::clamp(static_cast<int>(std::ceil(area.bottom() / data->blockSide)) - 1, 0, side - 1);
    std::vector<const Block*> blocks;
    blocks.reserve(static_cast<size_t>(x1 - x0 + 1) * static_cast<size_t>(y1 - y0 + 1));
    // Close up a block is far larger than the cell: handed over whole, its land was transformed and
    // clipped by the painter point by point far outside the picture (a zoom-18 cell took milliseconds).
    // Cut to the cell first (with a margin beyond the clip, so the cut's own edges never show), it is
    // a handful of points.
    const bool closeUp = data->blockSide > 8 * area.width();
    const double cutMargin = area.width() / 32;
    const QRectF cut = area.adjusted(-cutMargin, -cutMargin, cutMargin, cutMargin);
    painter.save();
    painter.setClipRect(area);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.land);
    for (int by = y0; by <= y1; ++by) {
        for (int bx = x0; bx <= x1; ++bx) {
            // Loading a block is the costly part of a first drawing: the end does not wait for more.
            if (stopped()) {
                painter.restore();
                return false;
            }
            const Block* found = block(detail, *data, by * side + bx);
            if (found == nullptr) continue;
            blocks.push_back(found);
            if (closeUp)
                painter.drawPath(landWithin(found->land, cut));
            else
                painter.drawPath(found->land);
        }
    }
    // Cosmetic pens: strokes about one device pixel wide whatever the cell's scale.
    painter.setBrush(Qt::NoBrush);
    QPen coastPen(palette.coast);
    coastPen.setCosmetic(true);
    coastPen.setWidthF(0.8);
    painter.setPen(coastPen);
    // A block may be far larger than the cell: its pieces that cannot reach the cell (its area with a
    // margin of a few pixels for the stroke) are not handed to the painter at all.
    const double margin = area.width() / 64;
    const QRectF reach = area.adjusted(-margin, -margin, margin, margin);
    auto drawPieces = [&](std::vector<Block::LinePiece> Block::*pieces) {
        for (const Block* found : blocks) {
            if (stopped()) return false;
            for (const Block::LinePiece& piece : found->*pieces) {
                const QRectF& b = piece.bounds;
                if (b.right() < reach.left() || b.left() > reach.right() || b.bottom() < reach.top() ||
                    b.top() > reach.bottom())
                    continue;
                painter.drawPolyline(found->linePoints.data() + piece.start, static_cast<int>(piece.count));
            }
        }
        return true;
    };
    bool complete = drawPieces(&Block::coast);
    if (complete && palette.border.isValid()) {
        QPen borderPen(palette.border);
        borderPen.setCosmetic(true);
        borderPen.setWidthF(1.0);
        painter.setPen(borderPen);
        complete = drawPieces(&Block::borders);
    }
    painter.restore();
    return complete;
}

}  // namespace platform
