#pragma once

#include <QByteArray>
#include <QPointF>
#include <QRectF>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

// The base map file's small pieces of encoding, shared by its reader (MKBaseMap) and its writer
// (MKBaseMapWriter): points are zigzag varints.
namespace platform::basemap {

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
