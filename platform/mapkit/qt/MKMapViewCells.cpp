// The map view's cell cache and its drawing threads.
#include <QGuiApplication>
#include <QPainter>
#include <QRunnable>
#include <QScreen>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/dispatch/SharedInstance.hpp"
#include "platform/mapkit/qt/MKMapViewCells.hpp"
#include "platform/mapkit/qt/MKQtGraphicsContext.hpp"

namespace platform {

namespace {

// The smallest rect that holds every pixel with ink, empty when there is none.
QRect inkBounds(const QImage& image) {
    if (image.isNull()) return {};
    if (!image.hasAlphaChannel()) return image.rect();
    int top = -1;
    int bottom = -1;
    int left = image.width();
    int right = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        int first = 0;
        while (first < image.width() && row[first] == 0) ++first;
        if (first == image.width()) continue;
        int last = image.width() - 1;
        while (row[last] == 0) --last;
        if (top < 0) top = y;
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    if (top < 0) return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Jobs dropped unstarted, over the process's life (endDrawing tells its own share).
std::atomic<size_t> droppedJobs{0};
// Set while endDrawing runs: base-map drawings under way give up at their next block or piece, so the
// end does not wait for a first drawing of detailed blocks.
std::atomic<bool> drawingEnds{false};

// One cell's job on the drawing pool. A job the pool drops before a thread took it (QThreadPool::
// clear) is destroyed unrun, and its cell, marked as being drawn, would never be asked for again.
class CellJobRunnable final : public QRunnable {
  public:
    CellJobRunnable(CellCache& cells, const CellKey& key, uint64_t generation, std::function<void()> draw)
        : cells_(cells), key_(key), generation_(generation), draw_(std::move(draw)) {}
    CellJobRunnable(const CellJobRunnable&) = delete;
    CellJobRunnable& operator=(const CellJobRunnable&) = delete;
    ~CellJobRunnable() override {
        if (started_) return;
        droppedJobs.fetch_add(1);
        cells_.abandonJob(key_, generation_);
    }
    void run() override {
        started_ = true;
        draw_();
    }

  private:
    CellCache& cells_;
    CellKey key_;
    uint64_t generation_;
    std::function<void()> draw_;
    bool started_ = false;  // set and read on the thread that runs it
};

}  // namespace

MKMapRect CellKey::mapRect() const {
    const double side = kMKMapWorldSide / std::exp2(zoom);
    return MKMapRectMake(static_cast<double>(x) * side, static_cast<double>(y) * side, side, side);
}

size_t CellKeyHash::operator()(const CellKey& key) const {
    uint64_t h = static_cast<uint64_t>(key.layer) * 0x9E3779B97F4A7C15ull;
    h ^= (static_cast<uint64_t>(key.zoom) << 58) ^ (static_cast<uint64_t>(key.x) << 29) ^
         static_cast<uint64_t>(key.y);
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(h ^ (h >> 31));
}

CellCache::CellCache(size_t byteLimit) : byteLimit_(byteLimit) {}

size_t CellCache::sharedByteLimit() {
    size_t largest = 0;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        for (const QScreen* screen : QGuiApplication::screens())
            largest = std::max(largest, layerBytes(QSizeF(screen->size()), screen->devicePixelRatio()));
    }
    return std::clamp(largest * 4, kMinimumSharedByteLimit, kSharedByteLimit);
}

size_t CellCache::layerBytes(QSizeF points, double devicePixelRatio) {
    const double cellPixels = std::max(1.0, std::round(256 * devicePixelRatio));
    const double across = std::ceil(points.width() * devicePixelRatio / cellPixels) + 1;
    const double down = std::ceil(points.height() * devicePixelRatio / cellPixels) + 1;
    return static_cast<size_t>(across * down * cellPixels * cellPixels * 4);
}

CellCache& CellCache::shared() {
    return SharedInstance<CellCache>::get([] {
        auto* cache = new CellCache(sharedByteLimit());
        cache->followsViews_ = true;
        return cache;
    });
}

QThreadPool& CellCache::drawingPool() {
    struct Pool {};
    return SharedInstance<QThreadPool, Pool>::get([] {
        auto* pool = new QThreadPool();
        pool->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 2, 4));
        return pool;
    });
}

CellCache::DrawingEnd CellCache::endDrawing(const std::function<void()>& whileWaiting) {
    QThreadPool& pool = drawingPool();
    DrawingEnd end;
    drawingEnds = true;
    const size_t droppedBefore = droppedJobs.load();
    pool.clear();
    end.dropped = droppedJobs.load() - droppedBefore;
    end.running = static_cast<size_t>(std::max(0, pool.activeThreadCount()));
    if (!whileWaiting) {
        pool.waitForDone();
    } else {
        while (!pool.waitForDone(1)) whileWaiting();
    }
    // A view alive after this (clearCellCache, a later view) draws its cells whole again.
    drawingEnds = false;
    return end;
}

bool CellCache::drawingEnding() {
    return drawingEnds.load(std::memory_order_relaxed);
}

void CellCache::startJob(const CellKey& key, uint64_t generation, std::function<void()> draw) {
    drawingPool().start(new CellJobRunnable(*this, key, generation, std::move(draw)));
}

CellCache::ListenerId CellCache::addRepaintListener(std::function<void(const MKMapRect&)> listener) {
    std::lock_guard lock(listenersMutex_);
    const ListenerId id = nextListener_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void CellCache::removeRepaintListener(ListenerId id) {
    {
        std::lock_guard lock(listenersMutex_);
        std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
    }
    // The view is going: what its last frame showed may go too.
    std::lock_guard lock(mutex_);
    viewFrames_.erase(id);
}

CellCache::FrameLock::FrameLock(CellCache& cache, ListenerId view, size_t layerBytes)
    : cache_(cache), lock_(cache.mutex_) {
    if (cache.followsViews_)
        cache.byteLimit_ = std::max(cache.byteLimit_, std::min(layerBytes * 4, kSharedByteLimit));
    if (view == 0) return;
    std::vector<CellKey>& cells = cache.viewFrames_[view];
    cells.clear();
    cache.frameUnderWay_ = &cells;
}

CellCache::FrameLock::~FrameLock() {
    cache_.frameUnderWay_ = nullptr;
}

void CellCache::addLayer(uintptr_t layer) {
    std::lock_guard lock(mutex_);
    liveLayers_.insert(layer);
}

void CellCache::dropLayer(uintptr_t layer) {
    std::lock_guard lock(mutex_);
    liveLayers_.erase(layer);
    for (auto it = cells_.begin(); it != cells_.end();) {
        if (it->first.layer == layer) {
            bytes_ -= it->second.bytes;
            it = cells_.erase(it);
        } else {
            ++it;
        }
    }
}

void CellCache::clear() {
    std::lock_guard lock(mutex_);
    // Cells being drawn stay (their jobs will find them) but lose their images.
    for (auto it = cells_.begin(); it != cells_.end();) {
        if (it->second.inFlight) {
            ++it->second.generation;
            it->second.ready = false;
            bytes_ -= it->second.bytes;
            it->second.bytes = 0;
            it->second.image = QImage();
            it->second.toCome = QRegion();
            ++it;
        } else {
            bytes_ -= it->second.bytes;
            it = cells_.erase(it);
        }
    }
}

void CellCache::invalidate(uintptr_t layer, const MKMapRect& rect, int zoom) {
    bool any = false;
    const bool wholeLayer = MKMapRectIsNull(rect) && zoom < 0;
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, cell] : cells_) {
            if (key.layer != layer || (zoom >= 0 && key.zoom != zoom)) continue;
            if (!MKMapRectIsNull(rect) && !MKMapRectIntersectsRect(key.mapRect(), rect)) continue;
            // A part invalidated by name is drawn again whatever its version says: the renderer knows
            // its content changed there.
            cell.keepable = wholeLayer && (cell.keepable || !cell.stale);
            // The old image stays on screen until the new one is drawn; a job in flight for it is now
            // out of date and its result is dropped.
            cell.stale = true;
            ++cell.generation;
            any = true;
        }
    }
    // The stale cells stay on screen until their new images come; a frame over the rect asks for
    // them.
    if (any) notifyRepaint(rect);
}

void CellCache::notifyRepaint(const MKMapRect& rect) {
    // Under the listeners' lock: a view that removes its listener while being destroyed waits for a
    // call under way, so no call reaches a destroyed view.
    std::lock_guard lock(listenersMutex_);
    for (const auto& [id, listener] : listeners_) listener(rect);
}

CellCache::Lookup CellCache::lookup(const CellKey& key) {
    const auto found = cells_.find(key);
    if (found == cells_.end()) return {};
    Cell& cell = found->second;
    cell.lastUsed = ++uses_;
    if (frameUnderWay_ != nullptr) frameUnderWay_->push_back(key);
    return {true,       cell.ready, cell.stale, cell.inFlight, cell.blank, cell.hasContent,
            cell.image, cell.ink,   cell.full,  cell.toCome};
}

bool CellCache::beginJob(const CellKey& key, uint64_t* generation, std::optional<uint64_t>* keepIfStill) {
    if (liveLayers_.count(key.layer) == 0) return false;
    Cell& cell = cells_[key];
    if (cell.inFlight) return false;
    cell.inFlight = true;
    if (keepIfStill != nullptr) {
        *keepIfStill = cell.ready && cell.stale && cell.keepable ? cell.version : std::nullopt;
    }
    // Asked for by the frame now: its image, when it comes, is among the last to go (a new cell left
    // at "never used" was the first evicted once the cache was full, and frames never completed).
    cell.lastUsed = ++uses_;
    // The frame's own, too: a result no frame has looked up yet is what the frame waits for.
    if (frameUnderWay_ != nullptr) frameUnderWay_->push_back(key);
    *generation = cell.generation;
    return true;
}

CellCache::Cell* CellCache::endJobLocked(const CellKey& key, uint64_t generation, bool& outdated) {
    outdated = false;
    const auto found = cells_.find(key);
    if (found == cells_.end()) return nullptr;
    Cell& cell = found->second;
    cell.inFlight = false;
    if (liveLayers_.count(key.layer) == 0) {
        bytes_ -= cell.bytes;
        cells_.erase(found);
        return nullptr;
    }
    if (cell.generation != generation) {  // invalidated meanwhile: stays stale, asked again
        outdated = true;
        return nullptr;
    }
    return &cell;
}

void CellCache::askAgainFor(const CellKey& key) {
    notifyRepaint(key.mapRect());
}

void CellCache::keepJob(const CellKey& key, uint64_t generation) {
    bool outdated = false;
    MKMapRect changed = MKMapRectNull;
    {
        std::lock_guard lock(mutex_);
        Cell* ended = endJobLocked(key, generation, outdated);
        if (ended == nullptr && !outdated) return;
        if (ended != nullptr) {
            const Cell before = *ended;
            ended->stale = false;
            ended->keepable = false;
            // The picture stays as it showed: only a frame with the cell no longer pending follows.
            changed = changedOnScreen(key, before, *ended);
        }
    }
    if (outdated) {
        askAgainFor(key);
        return;
    }
    notifyRepaint(changed);
}

void CellCache::abandonJob(const CellKey& key, uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        // A cell whose layer went is gone with it, and one the cache forgot has nobody to ask.
        const auto found = cells_.find(key);
        if (found == cells_.end() || !found->second.inFlight) return;
        bool outdated = false;
        if (endJobLocked(key, generation, outdated) == nullptr && !outdated) return;
    }
    askAgainFor(key);
}

void CellCache::finishJob(const CellKey& key, uint64_t generation, QImage image, bool blank,
                          std::optional<uint64_t> version, QRegion toCome) {
    // Measured and cut outside the lock: the frame waits on it.
    const QSize full = image.size();
    QRect ink = blank ? QRect() : inkBounds(image);
    // Where it has ink, a pixel more around for a scaled draw's blending.
    const QRect inkDrawn = ink.adjusted(-1, -1, 1, 1);
    if (!ink.isEmpty()) {
        if (ink.width() * ink.height() * 2 < full.width() * full.height()) {
            // One transparent pixel around the ink, so a scaled draw blends its edge as the whole
            // image would.
            ink = ink.adjusted(-1, -1, 1, 1).intersected(image.rect());
            image = image.copy(ink);
        } else {
            ink = image.rect();
        }
    }
    toCome &= QRect(QPoint(0, 0), full);
    MKMapRect changed = MKMapRectNull;
    bool outdated = false;
    {
        std::lock_guard lock(mutex_);
        Cell* ended = endJobLocked(key, generation, outdated);
        if (ended == nullptr && !outdated) return;
        if (ended != nullptr) {
            Cell& cell = *ended;
            const Cell before = cell;
            const bool inked = !ink.isEmpty();
            bytes_ -= cell.bytes;
            // Empty cells keep no pixels.
            cell.image = inked ? std::move(image) : QImage();
            cell.ink = inked ? ink : QRect();
            cell.inkDrawn = inked ? inkDrawn : QRect();
            cell.full = full;
            cell.toCome = blank ? QRegion() : std::move(toCome);
            cell.bytes = static_cast<size_t>(cell.image.sizeInBytes());
            bytes_ += cell.bytes;
            cell.ready = true;
            cell.stale = false;
            cell.keepable = false;
            cell.version = version;
            cell.blank = blank;
            cell.hasContent = inked;
            changed = changedOnScreen(key, before, cell);
            evictIfNeeded();
        }
    }
    if (outdated) {
        askAgainFor(key);
        return;
    }
    notifyRepaint(changed);
}

MKMapRect CellCache::changedOnScreen(const CellKey& key, const Cell& before, const Cell& after) const {
    const MKMapRect whole = key.mapRect();
    if ((before.showsStandIn() || after.showsStandIn()) && standInExists(key)) return whole;
    auto inkRect = [&whole](const QRect& part, const QSize& size) {
        if (part.isEmpty() || size.isEmpty()) return MKMapRectNull;
        const double sx = whole.size.width / size.width();
        const double sy = whole.size.height / size.height();
        return MKMapRectMake(whole.origin.x + part.x() * sx, whole.origin.y + part.y() * sy,
                             part.width() * sx, part.height() * sy);
    };
    MKMapRect changed = MKMapRectNull;
    if (before.ready && before.hasContent && before.image.cacheKey() != after.image.cacheKey())
        changed = inkRect(before.inkDrawn, before.full);
    if (after.hasContent && before.image.cacheKey() != after.image.cacheKey())
        changed = MKMapRectUnion(changed, inkRect(after.inkDrawn, after.full));
    // A result that changes nothing on screen still repaints a speck of the cell, so that a frame with
    // the cell no longer pending follows.
    if (MKMapRectIsNull(changed)) {
        changed = MKMapRectMake(whole.origin.x + whole.size.width / 2, whole.origin.y + whole.size.height / 2,
                                0, 0);
    }
    return changed;
}

bool CellCache::standInExists(const CellKey& key) const {
    // A frame of any level that shows `key` as a stand-in looks at the cells forEachStandInCell names
    // first, or at coarser ones that these cover: whatever its result changes lies within the cell's
    // place.
    bool exists = false;
    forEachStandInCell(key, [&](const CellKey& other, const QRectF&) {
        const auto found = cells_.find(other);
        exists = found != cells_.end() && found->second.ready && found->second.hasContent;
        return !exists;
    });
    return exists;
}

void CellCache::evictIfNeeded() {
    if (bytes_ <= byteLimit_) return;
    std::unordered_set<CellKey, CellKeyHash> shown;
    for (const auto& [view, keys] : viewFrames_) shown.insert(keys.begin(), keys.end());
    std::vector<std::pair<uint64_t, CellKey>> candidates;
    for (const auto& [key, cell] : cells_) {
        if (!cell.inFlight && cell.bytes > 0 && shown.count(key) == 0)
            candidates.emplace_back(cell.lastUsed, key);
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [used, key] : candidates) {
        if (bytes_ <= byteLimit_ * 9 / 10) break;
        const auto found = cells_.find(key);
        bytes_ -= found->second.bytes;
        cells_.erase(found);
    }
}

size_t CellCache::cellCount() const {
    std::lock_guard lock(mutex_);
    return cells_.size();
}

size_t CellCache::byteCount() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

size_t CellCache::byteLimit() const {
    std::lock_guard lock(mutex_);
    return byteLimit_;
}

CellPicture renderCell(const CellJob& job) {
    const int pixels = std::max(1, static_cast<int>(std::lround(256 * job.devicePixelRatio)));
    const MKMapRect cell = job.key.mapRect();
    const double drawScale = std::exp2(job.key.zoom - 20);
    const double pixelsPerMapPoint = drawScale * job.devicePixelRatio;
    if (job.baseMap != nullptr) {
        QImage image(pixels, pixels, QImage::Format_RGB32);
        QPainter painter(&image);
        painter.scale(pixelsPerMapPoint, pixelsPerMapPoint);
        painter.translate(-cell.origin.x, -cell.origin.y);
        if (!job.baseMap->draw(painter, cell, MKBaseMap::detailForZoomLevel(job.key.zoom), job.palette,
                               &drawingEnds))
            return {};
        return {std::move(image), {}};
    }
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Renderer space (map points from the overlay's origin) to the cell's pixels, y pointing south.
    const MKMapRect rendererRect = job.renderer->rectForMapRect(cell);
    painter.scale(pixelsPerMapPoint, pixelsPerMapPoint);
    painter.translate(-rendererRect.origin.x, -rendererRect.origin.y);
    MKQtGraphicsContext context(painter);
    job.renderer->drawMapRect(cell, drawScale, context);
    painter.end();
    return {std::move(image), context.contentToCome()};
}

void drawBaseMapCell(CellCache& cells, const CellJob& job) {
    QImage image = renderCell(job).image;
    // A picture cut short by the end goes back like a job never started: a view alive then or later
    // asks for the cell again.
    if (image.isNull())
        cells.abandonJob(job.key, job.generation);
    else
        cells.finishJob(job.key, job.generation, std::move(image), false);
}

}  // namespace platform
