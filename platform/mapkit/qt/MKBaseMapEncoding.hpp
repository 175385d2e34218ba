#pragma once

#include <QByteArray>
#include <QPointF>
#include <QRectF>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

// The base map file's small pieces of encoding, shared by its reader (MKBaseMap) and its writer
// (MKBaseMapWriter): points are zigzag varints, and compressed data is a big-endian u32 with the
// inflated length followed by a zlib stream (the form qCompress writes).
namespace platform::basemap {

// The most a block inflates to. The largest real one holds 18 kB (1:50m; 1:10m's finer grid keeps its
// blocks to about 10 kB), so this is fifty times that. A block's prepared geometry grows with it and no
// more: each point takes at least two bytes and becomes some 60 bytes of paths and strokes, so a block
// costs at most about 30 MB, however its file was made.
constexpr uint32_t kMaxBlockInflated = 1024 * 1024;

enum class InflateResult {
    Inflated,
    OverCap,  // the stated length is beyond the caller's cap
    Damaged,  // not a zlib stream, or one holding more or less than stated, or data after its end
};

// Inflates `stored` (the length, then the stream) into `out`, which is sized once to the stated length
// and never grows: a stream promising a few bytes and holding a gigabyte costs at most `cap` bytes and
// the time to fill them. Only a stream that ends exactly at the stated length and at the end of
// `stored` is taken; `out` is empty otherwise. A stated length of zero is damage (nothing in a base map
// file compresses to nothing).
InflateResult inflateStored(const uint8_t* stored, size_t size, uint32_t cap, QByteArray& out);

// The most a stream of `inflated` bytes can take compressed, with its length in front (zlib's own bound
// for data that does not compress): a longer block is damaged before it is read.
size_t storedBound(uint32_t inflated);

// Reads varints from a block; `failed` once one runs past the end or over 64 bits.
struct VarintReader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool failed = false;

    uint64_t varint() {
        uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at >= size) break;
            const uint8_t byte = data[at++];
            value |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        failed = true;
        return 0;
    }
    int64_t zigzag() {
        const uint64_t v = varint();
        return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
    }
};

inline void putVarint(uint64_t value, QByteArray& out) {
    while (value >= 0x80) {
        out.append(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.append(static_cast<char>(value));
}

inline void putZigzag(int64_t value, QByteArray& out) {
    putVarint((static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63), out);
}

// The smallest rect holding `count` (at least one) points.
inline QRectF pointBounds(const QPointF* points, size_t count) {
    double minX = points[0].x(), maxX = minX, minY = points[0].y(), maxY = minY;
    for (const QPointF& p : std::span(points, count)) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    return QRectF(minX, minY, maxX - minX, maxY - minY);
}

}  // namespace platform::basemap
