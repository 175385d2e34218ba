// Converts the uncut base map scripts/make-basemap.py writes (version 2) into the file the program
// reads (version 3, every scale cut into its grid of blocks):
//     tervolo_basemap_convert <version-2 file> <output file> [grid bits of the finest scale]
#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/mapkit/qt/MKBaseMapWriter.hpp"

// Reads an uncut version-2 base map, cuts every scale into its grid of blocks with MKBaseMapWriter
// and writes the version-3 file. Exit code 2 means wrong arguments and 1 means a read, parse, cut
// or write failure. On success it prints each scale's ring, point and block counts and the file
// size.
int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: tervolo_basemap_convert <version-2 file> <output file> [grid bits of the finest scale]\n");
        return 2;
    }
    QFile input(QString::fromLocal8Bit(argv[1]));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    auto scales = platform::MKBaseMapWriter::readVersion2(input.readAll());
    if (!scales || scales->empty()) {
        std::fprintf(stderr, "%s: not a version-2 base map file\n", argv[1]);
        return 1;
    }
    // Only the last scale's grid is overridden. A non-number reads as 0, and the value is clamped
    // to 0..10, so 12 becomes 10, which is 1024×1024 blocks.
    if (argc == 4) scales->back().gridBits = std::clamp(std::atoi(argv[3]), 0, 10);
    const QByteArray file = platform::MKBaseMapWriter::write(*scales);
    // An empty result is the writer's sign that some block is too large for the reader, so a finer
    // grid is suggested.
    if (file.isEmpty()) {
        std::fprintf(stderr, "%s: a block holds more than the program reads; use a finer grid\n", argv[1]);
        return 1;
    }
    QSaveFile output(QString::fromLocal8Bit(argv[2]));
    // QSaveFile writes aside and replaces the target only on commit, so a short write or a failed
    // commit leaves any old file untouched.
    if (!output.open(QIODevice::WriteOnly) || output.write(file) != file.size() || !output.commit()) {
        std::fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    for (const auto& scale : *scales) {
        size_t points = 0;
        for (const auto& ring : scale.rings) points += ring.size();
        std::printf("1:%dm: %zu rings, %zu points, %d×%d blocks\n", scale.denominator, scale.rings.size(),
                    points, 1 << scale.gridBits, 1 << scale.gridBits);
    }
    std::printf("%s: %lld bytes\n", argv[2], static_cast<long long>(file.size()));
    return 0;
}
