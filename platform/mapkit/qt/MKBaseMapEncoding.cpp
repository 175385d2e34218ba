#include "platform/mapkit/qt/MKBaseMapEncoding.hpp"

#include <zlib.h>

namespace platform::basemap {

InflateResult inflateStored(const uint8_t* stored, size_t size, uint32_t cap, QByteArray& out) {
    out.clear();
    if (size < 4) return InflateResult::Damaged;
    const uint32_t stated = (uint32_t{stored[0]} << 24) | (uint32_t{stored[1]} << 16) |
                            (uint32_t{stored[2]} << 8) | uint32_t{stored[3]};
    if (stated > cap) return InflateResult::OverCap;
    if (stated == 0 || size - 4 > UINT32_MAX) return InflateResult::Damaged;
    QByteArray inflated(static_cast<qsizetype>(stated), Qt::Uninitialized);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return InflateResult::Damaged;
    stream.next_in = const_cast<Bytef*>(stored + 4);  // zlib's API is not const, but reads only
    stream.avail_in = static_cast<uInt>(size - 4);
    stream.next_out = reinterpret_cast<Bytef*>(inflated.data());
    stream.avail_out = stated;
    // One call with all the input and exactly the stated room: a longer stream stops with the room
    // full and no end (Z_BUF_ERROR or Z_OK), a shorter one ends with room left.
    const int status = inflate(&stream, Z_FINISH);
    const bool whole = status == Z_STREAM_END && stream.avail_out == 0 && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!whole) return InflateResult::Damaged;
    out = std::move(inflated);
    return InflateResult::Inflated;
}

size_t storedBound(uint32_t inflated) {
    return 4 + static_cast<size_t>(compressBound(inflated));
}

}  // namespace platform::basemap
