#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mapkit/MKGeometry.hpp"
#include "platform/mapkit/MKMapViewModel.hpp"

namespace platform {

// The world map the map view draws itself: Natural Earth land and country borders (public domain) at
// 1:110m, 1:50m and 1:10m from resources/basemap/world.tvbm (made by scripts/make-basemap.py and the
// basemap converter; its layout is in MKBaseMapWriter.hpp). The file holds each scale already cut into
// a grid of blocks; only its header and a scale's table (when the scale is first needed) are read up
// front. A block is read, inflated and prepared the first time a drawing needs it, on whichever thread
// asks, once; afterwards it is read-only and shared by the drawing threads. So a street-level view
// costs the few blocks it shows, not the whole world.
// The file is read, not mapped: a copy changed or cut under the running program (an installer writing
// over it in place) makes the blocks not yet read water, never a fault on a page that is gone.
class MKBaseMap {
  public:
    enum class Detail { Coarse = 0, Medium = 1, Fine = 2 };  // 1:110m, 1:50m, 1:10m

    struct Palette {
        QColor water;
        QColor land;
        QColor coast;
        QColor border;  // invalid: no borders
    };
    static Palette paletteForMapType(MKMapType type);

    // The map of the installed resources; an empty map (water only) when the file is missing or bad.
    static const MKBaseMap& shared();
    // A map read from `path` (tests, tools).
    explicit MKBaseMap(QString path);
    ~MKBaseMap();

    // Which scale draws a zoom level: 1:110m up to level 2, 1:50m up to 5, 1:10m beyond.
    static Detail detailForZoomLevel(int zoomLevel);

    // Draws the map in `mapRect` (map points) into `painter`, whose transform maps map points to the
    // target pixels. Thread-safe. With `stop` set, the drawing gives up when it finds it true between
    // blocks and pieces (the program ending): it then returns false and the picture is incomplete.
    bool draw(QPainter& painter, const MKMapRect& mapRect, Detail detail, const Palette& palette,
              const std::atomic<bool>* stop = nullptr) const;
    // True when the scale's header and table read (false for a missing or damaged file). A damaged
    // block is found only when drawn: it draws water, and the first one of each scale is logged.
    bool isAvailable(Detail detail) const;
    // Loads every block of a scale now (benchmarks keep the one-off inflation out of their frames).
    void preload(Detail detail) const;
    // The memory a scale's prepared geometry holds: its table (read into memory) and the blocks loaded
    // so far. Any thread.
    size_t geometryBytes(Detail detail) const { return geometryBytes_[static_cast<int>(detail)]; }
    // How many of a scale's blocks have been loaded (damaged ones included). Any thread.
    size_t loadedBlocks(Detail detail) const { return loadedBlocks_[static_cast<int>(detail)]; }

    struct Layer;  // internal
    struct Block;  // internal

  private:
    bool openFile() const;
    bool readAt(uint64_t offset, uint8_t* into, size_t length) const;
    bool fileChanged() const;
    void logDamage(int scale, const std::string& why) const;
    const Layer* layer(Detail detail) const;
    const Block* block(Detail detail, const Layer& layer, int index) const;
    QString path_;
    mutable std::once_flag fileOnce_;
    mutable int fd_ = -1;  // kept open: blocks are read by their place, from any thread
    // The file as it was opened; a block read after it changed is not trusted.
    mutable uint64_t size_ = 0;
    mutable int64_t modified_ = 0;  // nanoseconds
    mutable std::vector<uint8_t> header_;
    mutable std::array<std::atomic<bool>, 3> damageLogged_{};
    mutable std::array<std::once_flag, 3> once_;
    mutable std::array<std::unique_ptr<Layer>, 3> layers_;
    mutable std::array<std::atomic<size_t>, 3> geometryBytes_{};
    mutable std::array<std::atomic<size_t>, 3> loadedBlocks_{};
};

}  // namespace platform
