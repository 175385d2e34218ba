#include "platform/mapkit/qt/MKBaseMapWriter.hpp"

#include <QRectF>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>

#include "platform/mapkit/MKGeometry.hpp"
#include "platform/mapkit/qt/MKBaseMapEncoding.hpp"
#include "platform/mapkit/qt/MKRingClipping.hpp"

namespace platform {

// Named, not anonymous: the unity build compiles this with the reader, whose helpers share names.
namespace basemapwriter {

// A whole uncut scale of a version-2 file.
constexpr uint32_t kMaxInflated = 64 * 1024 * 1024;

using Line = MKBaseMapWriter::Line;

// Reads `count` paths of points in grid units and returns them in map points; false on damage.
bool readPaths(basemap::VarintReader& reader, double unit, std::vector<Line>* paths) {
    const uint64_t count = reader.varint();
    if (reader.failed || count > reader.size) return false;
    paths->reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t points = reader.varint();
        if (reader.failed || points > (reader.size - reader.at) / 2 + 1) return false;
        Line path;
        path.reserve(points);
        int64_t x = 0;
        int64_t y = 0;
        constexpr int64_t kLimit = int64_t{1} << 40;
        for (uint64_t p = 0; p < points; ++p) {
            const int64_t dx = reader.zigzag();
            const int64_t dy = reader.zigzag();
            if (dx > kLimit || dx < -kLimit || dy > kLimit || dy < -kLimit) return false;
            x += dx;
            y += dy;
            if (x > kLimit || x < -kLimit || y > kLimit || y < -kLimit) return false;
            path.emplace_back(static_cast<double>(x) * unit, static_cast<double>(y) * unit);
        }
        if (reader.failed) return false;
        paths->push_back(std::move(path));
    }
    return true;
}

QRectF bounds(const Line& path) {
    return basemap::pointBounds(path.data(), path.size());
}

void putLittle(uint64_t value, int bytes, QByteArray& out) {
    for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void setLittle32(QByteArray& out, qsizetype at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// One block's paths, cut and filed, in map points.
struct Block {
    std::vector<Line> rings;
    std::vector<Line> borders;
    bool empty() const { return rings.empty() && borders.empty(); }
};

// Paths in whole map points from the block's corner: the corner is itself a whole map point, so the
// cut along a block's edge lands on that edge exactly, for this block and its neighbour alike.
void encodePaths(const std::vector<Line>& paths, const QPointF& corner, bool closed, QByteArray& out) {
    std::vector<std::vector<std::pair<int64_t, int64_t>>> whole;
    for (const Line& path : paths) {
        std::vector<std::pair<int64_t, int64_t>> points;
        points.reserve(path.size());
        for (const QPointF& p : path) {
            const std::pair<int64_t, int64_t> q{std::llround(p.x() - corner.x()),
                                                std::llround(p.y() - corner.y())};
            if (points.empty() || points.back() != q) points.push_back(q);
        }
        if (closed && points.size() > 1 && points.front() == points.back()) points.pop_back();
        if (points.size() >= (closed ? 3u : 2u)) whole.push_back(std::move(points));
    }
    basemap::putVarint(whole.size(), out);
    for (const auto& points : whole) {
        basemap::putVarint(points.size(), out);
        int64_t x = 0;
        int64_t y = 0;
        for (const auto& [px, py] : points) {
            basemap::putZigzag(px - x, out);
            basemap::putZigzag(py - y, out);
            x = px;
            y = py;
        }
    }
}

// The scale cut into its grid: the land's rings clipped to each block, the borders in short pieces
// filed under every block their bounds touch. The coast needs nothing of its own: it is the clipped
// rings' outline without the edges along the block's sides, which the reader finds.
std::vector<Block> cut(const MKBaseMapWriter::Scale& scale) {
    const int side = 1 << scale.gridBits;
    const double blockSide = kMKMapWorldSide / side;
    std::vector<Block> blocks(static_cast<size_t>(side) * static_cast<size_t>(side));
    auto blockRange = [&](const QRectF& box, int* x0, int* y0, int* x1, int* y1) {
        *x0 = std::clamp(static_cast<int>(box.left() / blockSide), 0, side - 1);
        *y0 = std::clamp(static_cast<int>(box.top() / blockSide), 0, side - 1);
        *x1 = std::clamp(static_cast<int>(box.right() / blockSide), 0, side - 1);
        *y1 = std::clamp(static_cast<int>(box.bottom() / blockSide), 0, side - 1);
    };
    // Each ring is cut into its blocks by halving the world: a square of blocks passes on to its
    // quarters only the part of the ring inside each, so the work grows with the ring's size times the
    // grid's depth, not times the number of blocks it spans.
    std::function<void(const Line&, int, int, int)> fileRing = [&](const Line& ring, int x, int y, int span) {
        if (ring.size() < 3) return;
        int x0, y0, x1, y1;
        blockRange(bounds(ring), &x0, &y0, &x1, &y1);
        x0 = std::max(x0, x);
        y0 = std::max(y0, y);
        x1 = std::min(x1, x + span - 1);
        y1 = std::min(y1, y + span - 1);
        if (x0 > x1 || y0 > y1) return;
        if (x0 == x1 && y0 == y1) {
            blocks[static_cast<size_t>(y0) * side + x0].rings.push_back(ring);
            return;
        }
        const int half = span / 2;
        for (int quarter = 0; quarter < 4; ++quarter) {
            const int qx = x + (quarter & 1) * half;
            const int qy = y + (quarter >> 1) * half;
            if (x1 < qx || x0 >= qx + half || y1 < qy || y0 >= qy + half) continue;
            const QRectF square(qx * blockSide, qy * blockSide, half * blockSide, half * blockSide);
            fileRing(clipRingToRect(ring, square), qx, qy, half);
        }
    };
    for (const Line& ring : scale.rings) fileRing(ring, 0, 0, side);
    auto addLines = [&](const Line& line, std::vector<Line> Block::*target) {
        constexpr size_t kPiece = 64;
        for (size_t start = 0; start + 1 < line.size(); start += kPiece) {
            const size_t end = std::min(start + kPiece, line.size() - 1);
            const Line piece(line.begin() + static_cast<std::ptrdiff_t>(start),
                             line.begin() + static_cast<std::ptrdiff_t>(end) + 1);
            int x0, y0, x1, y1;
            blockRange(bounds(piece), &x0, &y0, &x1, &y1);
            for (int by = y0; by <= y1; ++by) {
                for (int bx = x0; bx <= x1; ++bx)
                    (blocks[static_cast<size_t>(by) * side + bx].*target).push_back(piece);
            }
        }
    };
    for (const Line& line : scale.lines) addLines(line, &Block::borders);
    return blocks;
}

}  // namespace basemapwriter

namespace bw = basemapwriter;

int MKBaseMapWriter::defaultGridBits(int scaleIndex) {
    constexpr int kGridBits[3] = {2, 4, 7};
    return kGridBits[std::clamp(scaleIndex, 0, 2)];
}

std::optional<std::vector<MKBaseMapWriter::Scale>> MKBaseMapWriter::readVersion2(const QByteArray& file) {
    const auto* data = reinterpret_cast<const uint8_t*>(file.constData());
    const auto size = static_cast<size_t>(file.size());
    if (size < 6 || std::memcmp(data, "TVBM", 4) != 0 || data[4] != 2) return std::nullopt;
    const int count = data[5];
    if (size < 6 + static_cast<size_t>(count) * 11) return std::nullopt;
    std::vector<Scale> scales;
    for (int index = 0; index < count; ++index) {
        const uint8_t* entry = data + 6 + index * 11;
        const int gridUnitBits = entry[2];
        uint32_t offset = 0;
        uint32_t length = 0;
        std::memcpy(&offset, entry + 3, 4);
        std::memcpy(&length, entry + 7, 4);
        if (gridUnitBits < 8 || gridUnitBits > 28 || offset > size || length > size - offset || length < 4)
            return std::nullopt;
        QByteArray raw;
        if (basemap::inflateStored(data + offset, length, bw::kMaxInflated, raw) !=
            basemap::InflateResult::Inflated)
            return std::nullopt;
        basemap::VarintReader reader{reinterpret_cast<const uint8_t*>(raw.constData()),
                                     static_cast<size_t>(raw.size())};
        const double unit = kMKMapWorldSide / static_cast<double>(1u << gridUnitBits);
        Scale scale;
        scale.denominator = entry[0] | (entry[1] << 8);
        scale.gridBits = defaultGridBits(index);
        if (!bw::readPaths(reader, unit, &scale.rings) || !bw::readPaths(reader, unit, &scale.lines))
            return std::nullopt;
        scales.push_back(std::move(scale));
    }
    return scales;
}

QByteArray MKBaseMapWriter::write(const std::vector<Scale>& scales) {
    QByteArray out("TVBM");
    out.append(static_cast<char>(3));
    out.append(static_cast<char>(scales.size()));
    const qsizetype entries = out.size();
    for (const Scale& scale : scales) {
        bw::putLittle(static_cast<uint64_t>(scale.denominator), 2, out);
        out.append(static_cast<char>(scale.gridBits));
        bw::putLittle(0, 4, out);  // the table's offset, once known
    }
    for (size_t index = 0; index < scales.size(); ++index) {
        const Scale& scale = scales[index];
        const int side = 1 << scale.gridBits;
        const double blockSide = kMKMapWorldSide / side;
        const std::vector<bw::Block> blocks = bw::cut(scale);
        const qsizetype table = out.size();
        bw::setLittle32(out, entries + static_cast<qsizetype>(index) * 7 + 3, static_cast<uint32_t>(table));
        out.append(QByteArray(static_cast<qsizetype>(blocks.size()) * 8, '\0'));
        for (size_t b = 0; b < blocks.size(); ++b) {
            const bw::Block& block = blocks[b];
            if (block.empty()) continue;
            const QPointF corner(static_cast<double>(b % side) * blockSide,
                                 static_cast<double>(b / side) * blockSide);
            QByteArray raw;
            bw::encodePaths(block.rings, corner, true, raw);
            bw::encodePaths(block.borders, corner, false, raw);
            // Rings that rounded away and pieces too short to draw can leave a block with nothing.
            if (raw == QByteArray(2, '\0')) continue;
            // The reader would take such a block for damage: better no file than a map with holes.
            if (raw.size() > static_cast<qsizetype>(basemap::kMaxBlockInflated)) return {};
            const QByteArray packed = qCompress(raw, 9);
            const qsizetype at = table + static_cast<qsizetype>(b) * 8;
            bw::setLittle32(out, at, static_cast<uint32_t>(out.size()));
            bw::setLittle32(out, at + 4, static_cast<uint32_t>(packed.size()));
            out.append(packed);
        }
    }
    return out;
}

}  // namespace platform
