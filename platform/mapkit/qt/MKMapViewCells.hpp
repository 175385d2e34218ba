#pragma once

#include <QImage>
#include <QRegion>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/mapkit/MKGeometry.hpp"
#include "platform/mapkit/MKOverlayRenderer.hpp"
#include "platform/mapkit/qt/MKBaseMap.hpp"

class QThreadPool;

namespace platform {

// One cell of one layer: world-aligned, `zoom` fixing its size (the world is 2^zoom cells across).
struct CellKey {
    uintptr_t layer = 0;  // a renderer's address, or a small number for the base map's palettes
    int zoom = 0;
    int64_t x = 0;
    int64_t y = 0;
    bool operator==(const CellKey&) const = default;
    MKMapRect mapRect() const;
};

struct CellKeyHash {
    size_t operator()(const CellKey& key) const;
};

// Drawn cells of every layer, shared between the main thread (lookups, requests) and the drawing
// threads (results). Over its bound, the least recently shown cells go first, but never one being
// drawn or one that a view's latest frame used (its own picture, a stand-in, or one it asked for):
// cells in view pushing each other out were drawn again and again, without end, by a view whose
// cells exceed the bound. So the bound (byteLimit(), never above kSharedByteLimit) does not cap the
// cache: it limits the cells kept besides those the views show, and those are kept on top of it, in
// every layer of every view. Each layer of a view holds its level's cells there (up to
// kMostViewLayerBytes; 30 MiB for a whole overlay in a 1280 x 800-point view at ratio 2) and the
// other levels' cells standing in: a view with twelve overlays over the whole world held 65 MiB
// over a 16 MiB bound, and in the program 200 alarm circles in view at ratio 2 took it to 245 MB
// resident at its peak (168 MB while cells in view could go, and were drawn again at 200-400 % of
// a core): the memory a view pays to settle. Invalidation keeps a cell's old image on screen (marked stale)
// until its new one arrives.
//
// All map views of the process share one cache (shared()) and one pool of drawing threads
// (drawingPool()), so they share one memory budget: a second, small map (a details screen's) adds its
// cells to the same bound instead of a budget of its own, and views that show the same base map share
// its cells.
class CellCache {
  public:
    explicit CellCache(size_t byteLimit);

    // How far a frame looks for another level's picture of a cell still to come (MKMapView::
    // placeStandIn): this many levels finer, then this many coarser.
    static constexpr int kFinerStandInLevels = 2;
    static constexpr int kCoarserStandInLevels = 8;

    // The one cache of the process, its bound starting at sharedByteLimit(); never destroyed.
    // The greatest bound it is ever given; the cells the views show are kept beyond it (see above).
    static constexpr size_t kSharedByteLimit = 192u * 1024 * 1024;
    static constexpr size_t kMinimumSharedByteLimit = 32u * 1024 * 1024;
    // Four screens of cells of the largest screen (at its pixel ratio) when that fits between the
    // minimum and kSharedByteLimit: a full view of each of three layers at the level shown, with the
    // cells a view partly shows, and room for the next level's first cells while a zoom settles.
    // (Six screens, room for two whole levels, held a third of the program's resident size after
    // ordinary use.) Without screens (no GUI yet), the minimum. The shared cache starts with it and
    // grows to four views' worth of a larger view's cells (one stretched over two screens, or on a
    // screen plugged in later) as its frames come, up to kSharedByteLimit.
    static size_t sharedByteLimit();
    // The bytes of one layer's cells that a view of `points` at `devicePixelRatio` meets at a whole
    // level: one cell more across and down for the parts at its edges. Between two levels a view
    // draws the nearer one's cells at down to 1/sqrt(2) of their size and meets more of them: up to
    // twice this for a large view (a view of 950 x 520 points at ratio 2: 20 MiB here, 28 MiB at a
    // zoom just short of halfway to the next level).
    static size_t layerBytes(QSizeF points, double devicePixelRatio);
    // The most one layer's cells at the level of one view's frame may take: a frame that would need
    // more shows a coarser level's cells, enlarged. Examples at ratio 2, where a cell takes 1 MiB: a
    // screen of 3840 x 2160 pixels (1920 x 1080 points) needs at most 84 MiB at any zoom; a window
    // of 3200 x 2000 points 126 MiB at a whole level, and up to 247 MiB between levels, where it shows
    // the coarser level; one of 3840 x 2160 points 160 MiB even at a whole level.
    static constexpr size_t kMostViewLayerBytes = 128u * 1024 * 1024;
    static CellCache& shared();
    // The drawing threads of every map view (2 to 4 threads); never destroyed.
    static QThreadPool& drawingPool();

    // What ending the drawing took, for the end's log.
    struct DrawingEnd {
        size_t dropped = 0;  // jobs still waiting for a thread: they never start
        size_t running = 0;  // jobs running then, waited for
    };
    // Ends the drawing pool's work when nothing may draw any more (the last view going, the
    // program's or the application's end): the jobs still waiting never start, and only those
    // already running are waited for. A fresh start queues the whole world's cells at once, and
    // waiting for every one of them held a quit for seconds on a busy machine. A dropped job gives
    // its cell back (abandonJob), so a view still alive, or one made later, asks for it again.
    // `whileWaiting`, when set, is called about every millisecond while the running jobs are
    // waited for. Main thread.
    // Base-map drawings running then stop early (their cells are abandoned, like dropped ones).
    static DrawingEnd endDrawing(const std::function<void()>& whileWaiting = {});
    // True while endDrawing runs. Any thread.
    static bool drawingEnding();

    struct Lookup {
        bool exists = false;
        bool ready = false;
        bool stale = false;
        bool inFlight = false;
        bool blank = false;  // the renderer could not draw it (canDrawMapRect said no)
        bool hasContent = false;
        // Only the inked part of a mostly empty cell is kept (a small circle's cell is nearly all
        // transparent): `image` holds the pixels of `ink`, a rect in the whole cell's pixels of size
        // `full`.
        QImage image;
        QRect ink;
        QSize full;
        // The parts of the image, in the whole cell's pixels, that the renderer marked as still to
        // come (MKGraphicsContext::markContentToCome): another level's picture stands in there.
        QRegion toCome;
    };

    // Listeners are called (from any thread) when a result arrived or cells were invalidated, with
    // the map rect whose drawing changed (a null rect: anywhere); they must not call back into the
    // cache. Once removeRepaintListener returns, its listener is not running and is never called
    // again.
    using ListenerId = uint64_t;
    ListenerId addRepaintListener(std::function<void(const MKMapRect&)> listener);
    void removeRepaintListener(ListenerId id);
    void addLayer(uintptr_t layer);
    void dropLayer(uintptr_t layer);
    void clear();
    // `zoom` < 0: every zoom; a null rect: every cell of the layer. Invalidating every cell of a layer
    // keeps those whose content version (recorded when drawn) is still the same: their job finds
    // that out on a drawing thread and keeps the image (keepJob) instead of drawing it again.
    void invalidate(uintptr_t layer, const MKMapRect& rect, int zoom);

    // A frame holds the cache's lock across its lookups and requests. The frame of a view (known by
    // its repaint listener; 0: none) takes the place of the view's last one: the cells it looks up or
    // asks for are that view's until its next frame or the listener's removal, and no eviction takes
    // them. `layerBytes`: one layer's cells of a view of the frame's size at a whole level
    // (layerBytes(size, ratio); a frame between two levels may take up to twice that); the shared
    // cache's bound grows to four such (up to kSharedByteLimit) and never shrinks.
    class FrameLock {
      public:
        FrameLock(CellCache& cache, ListenerId view, size_t layerBytes);
        ~FrameLock();
        FrameLock(const FrameLock&) = delete;
        FrameLock& operator=(const FrameLock&) = delete;

      private:
        CellCache& cache_;
        std::unique_lock<std::mutex> lock_;
    };
    FrameLock lockForFrame(ListenerId view = 0, size_t layerBytes = 0) { return {*this, view, layerBytes}; }
    // Marks the cell as used now (the least recently used go first when the cache is over its bound),
    // and as the frame's under way.
    Lookup lookup(const CellKey& key);
    // Marks a cell as being drawn, and as the frame's under way; false when it already is being drawn
    // or its layer is gone. `keepIfStill`, when given, receives the content version the cell's image
    // may be kept at (nullopt: draw it).
    bool beginJob(const CellKey& key, uint64_t* generation, std::optional<uint64_t>* keepIfStill = nullptr);

    // `version`: the content version the image shows (nullopt: none known); `toCome`: the parts of
    // the image still to come, in its pixels.
    void finishJob(const CellKey& key, uint64_t generation, QImage image, bool blank,
                   std::optional<uint64_t> version = std::nullopt, QRegion toCome = {});
    // The cell's image is still what it should show: it is no longer out of date.
    void keepJob(const CellKey& key, uint64_t generation);
    // The job was dropped before it started: the cell is no longer being drawn, and the views over
    // it are asked for a frame, which asks for it again.
    void abandonJob(const CellKey& key, uint64_t generation);
    // Runs `draw`, the job begun for `key` at `generation`, on the drawing pool; dropped by
    // endDrawing before it started, the job is abandoned instead.
    void startJob(const CellKey& key, uint64_t generation, std::function<void()> draw);

    size_t cellCount() const;
    size_t byteCount() const;
    size_t byteLimit() const;

  private:
    struct Cell {
        QImage image;
        QRect ink;
        QRect inkDrawn;  // where the image has ink, in the whole cell's pixels
        QSize full;
        size_t bytes = 0;
        uint64_t generation = 0;
        uint64_t lastUsed = 0;
        std::optional<uint64_t> version;  // the content version the image was drawn at
        bool ready = false;
        bool stale = false;
        bool keepable = false;  // stale only by a whole layer's invalidation: its version decides
        bool inFlight = false;
        bool blank = false;
        bool hasContent = false;
        QRegion toCome;  // as Lookup::toCome
        // Whether a frame shows another level's picture in any part of this cell: all of it until it
        // has a picture, else the parts its picture still waits for. An out-of-date picture shows as
        // it was until the new one comes.
        bool showsStandIn() const { return !ready || !toCome.isEmpty(); }
    };
    // Over the bound: the least recently used cells that no view's latest frame used go, until the
    // cache is a tenth below its bound or no such cell is left.
    void evictIfNeeded();
    // What a view shows differently once the job for `key` turned the cell from `before` to `after`:
    // all of it where a frame showed or shows another level's picture in any part of it (a part
    // repainted alone would show one state of the cell beside another), else the old picture's ink
    // and the new one's; at least a speck, so that a frame with the cell no longer pending follows.
    MKMapRect changedOnScreen(const CellKey& key, const Cell& before, const Cell& after) const;
    // Under the lock: the job for `key` is over. Its cell when the job's result still counts, else
    // none: invalidated since the job began (`outdated`: it stays stale, for a frame to ask again),
    // or of a layer gone (dropped here).
    Cell* endJobLocked(const CellKey& key, uint64_t generation, bool& outdated);
    // A job whose cell was invalidated while it drew: the frames drawn meanwhile found the cell in
    // flight and asked no new job, and none may come unless this one asks for a frame.
    void askAgainFor(const CellKey& key);
    // Whether a cell of another level that a frame could show in the place of `key` has content: one
    // that may show in a frame where `key` waits, or whose place in a frame `key` takes once drawn.
    bool standInExists(const CellKey& key) const;
    void notifyRepaint(const MKMapRect& rect);

    mutable std::mutex mutex_;
    std::unordered_map<CellKey, Cell, CellKeyHash> cells_;
    std::unordered_set<uintptr_t> liveLayers_;
    size_t bytes_ = 0;
    size_t byteLimit_;
    bool followsViews_ = false;  // the shared cache: its bound grows with its views' frames
    uint64_t uses_ = 0;          // the order of lookups, for least-recently-used eviction
    // The cells each view's latest frame used, by its repaint listener (a cell may be named more than
    // once), and the frame's under way, while a FrameLock holds the lock.
    std::unordered_map<ListenerId, std::vector<CellKey>> viewFrames_;
    std::vector<CellKey>* frameUnderWay_ = nullptr;

    std::mutex listenersMutex_;  // held while listeners run
    std::vector<std::pair<ListenerId, std::function<void(const MKMapRect&)>>> listeners_;
    ListenerId nextListener_ = 1;
};

// The cells of other levels that may stand in for `key` while it waits, in the order a frame takes
// them (MKMapView::placeStandIn): kFinerStandInLevels finer, nearest first, then kCoarserStandInLevels
// coarser. Each comes with the part of `key`'s cell its picture covers (`span`, the cell's side being
// 1; a coarser cell's reaches past it). `visit(cell, span)` returns false to stop.
template <typename Visit>
void forEachStandInCell(const CellKey& key, Visit&& visit) {
    for (int depth = 1; depth <= CellCache::kFinerStandInLevels; ++depth) {
        const int64_t across = int64_t{1} << depth;
        const double side = 1.0 / static_cast<double>(across);
        for (int64_t b = 0; b < across; ++b) {
            for (int64_t a = 0; a < across; ++a) {
                if (!visit(CellKey{key.layer, key.zoom + depth, key.x * across + a, key.y * across + b},
                           QRectF(static_cast<double>(a) * side, static_cast<double>(b) * side, side, side)))
                    return;
            }
        }
    }
    for (int up = 1; up <= std::min(key.zoom, CellCache::kCoarserStandInLevels); ++up) {
        const int64_t mask = (int64_t{1} << up) - 1;
        const double across = std::exp2(up);
        if (!visit(CellKey{key.layer, key.zoom - up, key.x >> up, key.y >> up},
                   QRectF(-static_cast<double>(key.x & mask), -static_cast<double>(key.y & mask), across,
                          across)))
            return;
    }
}

// What a drawing thread needs for one cell: the base map with a palette, or a renderer.
struct CellJob {
    CellKey key;
    uint64_t generation = 0;
    double devicePixelRatio = 1;
    const MKBaseMap* baseMap = nullptr;
    MKBaseMap::Palette palette;
    std::shared_ptr<MKOverlayRenderer> renderer;
    std::optional<uint64_t> keepIfStill;  // the version at which the cell's image may be kept
};

// A cell's picture as drawn: its pixels, and the parts of them the renderer marked as still to come.
struct CellPicture {
    QImage image;
    QRegion toCome;
};

// Draws a cell (on a drawing thread). Renderers are asked canDrawMapRect by the caller first.
// A base-map cell cut short by the drawing's end (endDrawing) comes back null: it must be abandoned,
// never kept.
CellPicture renderCell(const CellJob& job);
// A base-map cell's job on a drawing thread: draws it and hands it to `cells`, or, cut short by the
// drawing's end, gives it back (abandonJob) so that it is asked for again.
void drawBaseMapCell(CellCache& cells, const CellJob& job);

}  // namespace platform
