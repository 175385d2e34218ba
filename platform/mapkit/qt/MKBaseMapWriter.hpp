#pragma once

#include <QByteArray>
#include <QPointF>

#include <optional>
#include <vector>

namespace platform {

// Writes the base map file the map view reads (MKBaseMap), version 3: every scale already cut into its
// grid of blocks, each block compressed on its own, so that a view inflates only the blocks it draws.
// Cutting the world's rings into blocks is the costly part of preparing the map; it is done here, once,
// when the file is made (the basemap converter, tests making small files), never by the program.
//
// Layout (integers little-endian unless said otherwise):
//     "TVBM"  magic
//     u8      version (3)
//     u8      number of scales
//     per scale, coarsest first:
//         u16 scale denominator in millions (110, 50, 10)
//         u8  grid bits g: the world is cut into 2^g × 2^g blocks
//         u32 offset of the scale's table from the file's start
//     per scale, its table: 4^g entries, row by row from the top-left block, each
//         u32 offset of the block from the file's start, u32 its length (0: an empty block, all water)
//     blocks: a big-endian u32 with the inflated length, then zlib data (Qt's qUncompress form) of
//         varint ringCount, the land clipped to the block (closed rings, odd-even filled; their edges
//             not along the block's sides are the coast);
//         varint borderCount, the borders' pieces (up to 65 points) that reach the block;
//         each a varint pointCount and pointCount zigzag-varint (dx, dy) pairs in map points, the
//         first relative to the block's top-left corner.
// Block corners are whole map points, so the cut edges of neighbouring blocks lie on the same line and
// their fills meet without a seam.
class MKBaseMapWriter {
  public:
    using Line = std::vector<QPointF>;  // map points

    struct Scale {
        int denominator = 0;  // in millions
        int gridBits = 0;     // 2^gridBits blocks across the world
        std::vector<Line> rings;
        std::vector<Line> lines;  // borders between countries
    };

    // The grid each scale is cut into by default: blocks about the size of a cell at the scale's
    // coarsest zoom, finer for 1:10m, whose blocks a street-level cell would otherwise draw whole.
    static int defaultGridBits(int scaleIndex);

    // The uncut scales of a version-2 file (what scripts/make-basemap.py writes); nullopt when damaged.
    static std::optional<std::vector<Scale>> readVersion2(const QByteArray& file);
    // The version-3 file of `scales`, coarsest first; empty when a block would inflate to more than the
    // reader takes (a grid too coarse for its scale's detail).
    static QByteArray write(const std::vector<Scale>& scales);
};

}  // namespace platform
