/*
 * Implements the registry and the download bookkeeping of TileCacheManager. A process-wide
 * registry maps each map key to its current manager; initWithMap builds a manager, wires its
 * sessions, observers and preloader, and replaces the previous one. The record methods keep
 * connectionInfoStore_ and its waiting and running counts in step under connectionInfoMutex_.
 * Throttling lowers concurrentDLs_ toward minRunningTileConnections and, on every third unthrottle
 * call across all managers, raises it toward maxRunningTileConnections. reset and
 * cancelWaitingDownloads gather their tasks under the record lock, bump resetGeneration_ and
 * cancel the tasks outside that lock.
 */
#include "tiles/TileCacheManager.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/SharedInstance.hpp"
#include "platform/net/NetworkReachability.hpp"
#include "platform/text/Random.hpp"
#include "tiles/TileLog.hpp"

namespace tervolo::tiles {

void resetRedrawClock();  // TileCacheManagerRedraw.cpp

namespace {

// The process-wide state behind every manager, all guarded by its mutex: one manager per map key,
// plus the session factory and documents folder handed to managers built afterwards.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<TileCacheManager>> managers;
    TileSessionFactory sessionFactory;
    std::string documentsFolder;
};

// One Registry for the whole process; every static entry point of the manager goes through it.
Registry& registry() {
    return platform::SharedInstance<Registry>::get();
}

// Shared by every manager: every third fast download, counted across all
// sources, raises one limit by one.
std::atomic<int32_t> gUnthrottleStepper{3};

}  // namespace

// Only a lookup: an unknown key gives nullptr and registers nothing.
std::shared_ptr<TileCacheManager> TileCacheManager::sharedInstanceForMap(const std::string& map) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.managers.find(map);
    return it == r.managers.end() ? nullptr : it->second;
}

void TileCacheManager::setSessionFactory(TileSessionFactory factory) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.sessionFactory = std::move(factory);
}

void TileCacheManager::setDocumentsFolderForTesting(std::string folder) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.documentsFolder = std::move(folder);
}

// The map is swapped out under the registry lock, and each manager is reset only after that lock
// is released, since reset takes the manager's own locks and cancels tasks that a fake session may
// answer at once.
void TileCacheManager::resetForTesting() {
    std::map<std::string, std::shared_ptr<TileCacheManager>> managers;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        managers.swap(r.managers);
    }
    for (auto& [key, manager] : managers) manager->reset();
    // Winds the shared stepper back to its start, so after a test reset the first raise again
    // needs three unthrottle calls, as in a fresh process.
    gUnthrottleStepper = 3;
    resetRedrawClock();
}

TileCacheManager::TileCacheManager(std::string map, std::string pattern, std::vector<std::string> prefixes,
                                   TileDiskCache cache, std::weak_ptr<QuovaTileCacheManagerDelegate> delegate)
    : map_(std::move(map)),
      pattern_(std::move(pattern)),
      prefixes_(std::move(prefixes)),
      cache_(std::move(cache)),
      delegate_(std::move(delegate)) {}

std::shared_ptr<TileCacheManager> TileCacheManager::initWithMap(
    const std::string& map, std::string tileDownloadURLPattern, std::vector<std::string> tileDownloadPrefixes,
    std::string tempDirPrefix, std::weak_ptr<QuovaTileCacheManagerDelegate> delegate) {
    // A refused folder name registers nothing and leaves any earlier manager for the key in place.
    if (!TileDiskCache::isValidFolderName(tempDirPrefix)) {
        tileLog("TilecacheManager: refusing cache folder name {}", tempDirPrefix);
        return nullptr;
    }
    auto& r = registry();
    std::shared_ptr<TileCacheManager> replaced;
    std::shared_ptr<TileCacheManager> manager;
    {
        // Held to the end of the set-up, so two managers for one key cannot interleave.
        std::lock_guard lock(r.mutex);
        // Built with new because the constructor is private; setUp runs only once the shared_ptr
        // owns the manager, because its observers capture weak_from_this, which is empty before
        // that.
        manager = std::shared_ptr<TileCacheManager>(new TileCacheManager(
            map, std::move(tileDownloadURLPattern), std::move(tileDownloadPrefixes),
            TileDiskCache(std::move(tempDirPrefix), r.documentsFolder), std::move(delegate)));
        manager->setUp(r.sessionFactory);
        // operator[] creates the slot for a new key; any previous manager is moved out so that it
        // can be told to cancel after the registry lock is released.
        auto& slot = r.managers[map];
        replaced = std::move(slot);
        slot = manager;
    }
    // The replaced manager lives on while its running downloads hold it; its
    // waiting ones would never start for anybody, so they end now.
    if (replaced) replaced->cancelWaitingDownloads();
    // Stores cut short by a kill leave their temporary files for ever: they
    // are swept once whenever a source's folder is opened, off the caller's thread.
    platform::DispatchQueue::global(platform::QoS::Background)->async([cache = manager->cache_] {
        // The lambda holds its own copy of the disk cache rather than the manager, so the sweep
        // does not keep the manager alive.
        cache.removeAbandonedTemporaryFiles();
    });
    return manager;
}

void TileCacheManager::setUp(const TileSessionFactory& factory) {
    // Each manager builds and connects its own preloader, using the host and port UDPTilePreloader
    // reports as configured.
    preloader_ = std::make_unique<UDPTilePreloader>(UDPTilePreloader::configuredHost(),
                                                    UDPTilePreloader::configuredPort());
    preloader_->connect();

    // Each observer holds the manager weakly: a notification arriving after the manager is gone is
    // dropped, and the notification center keeps no manager alive.
    foregroundObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        kForegroundNotification, nullptr,
        [weak = weak_from_this()](const platform::NotificationCenter::Notification& notification) {
            if (auto self = weak.lock()) self->notificationReceived(notification);
        });
    activeObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        kActiveNotification, nullptr,
        [weak = weak_from_this()](const platform::NotificationCenter::Notification& notification) {
            if (auto self = weak.lock()) self->notificationReceived(notification);
        });
    reachabilityObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::NetworkReachability::kDidChangeNotification, nullptr,
        [weak = weak_from_this()](const platform::NotificationCenter::Notification& notification) {
            if (auto self = weak.lock()) self->notificationReceived(notification);
        });

    auto configuration = platform::URLSessionConfiguration::ephemeral();
    configuration.timeoutIntervalForRequest = 10.0;
    // A trickling server must not hold a download slot for long.
    configuration.timeoutIntervalForResource = 60.0;
    configuration.networkServiceType = 0;
    configuration.httpMaximumConnectionsPerHost = 8;
    // Caps a response at the largest tile the disk cache accepts, so the session never hands a
    // bigger body on for storing.
    configuration.maximumResponseBytes = int64_t(TileDiskCache::kMaximumTileBytes);
    // A factory set for tests takes precedence; without one, each prefix gets a real URL session
    // with this same configuration.
    auto make = [&](const std::string& prefix) {
        return factory ? factory(prefix, configuration) : makeURLTileSession(configuration);
    };
    // With no host prefixes there is one session, filed under the key "default"; otherwise there
    // is one per prefix, so prefixes a, b and c give three sessions.
    if (prefixes_.empty()) {
        downloadSessions_["default"] = make("default");
    } else {
        for (const auto& prefix : prefixes_) downloadSessions_[prefix] = make(prefix);
    }
    // The starting limit is minRunningTileConnections when there are no prefixes, else one per
    // prefix: three prefixes start at 3 concurrent downloads until unthrottle raises it.
    concurrentDLs_ = prefixes_.empty() ? minRunningTileConnections : int32_t(prefixes_.size());
}

TileCacheManager::~TileCacheManager() {
    tileLog("TilecacheManager: dealloc for downloads from {}", pattern_);
    foregroundObservation_.reset();
    activeObservation_.reset();
    reachabilityObservation_.reset();
}

void TileCacheManager::notificationReceived(const platform::NotificationCenter::Notification& notification) {
    tileLog("TilecacheManager: received notification {}", notification.name);
    if (notification.name == kForegroundNotification) {
        reset();
        // The reset cancelled the downloads of tiles in view and emptied the
        // redraw queue, and the map never asks for a drawn cell again on its
        // own: without this the map would stay blank for good. The failed
        // tiles in view are asked again (within the bound), the rest when
        // the whole overlay draws again.
        askGivenUpTilesAgain();
        // The redraw goes through the weak delegate on the main queue, so it is skipped when the
        // overlay is already gone.
        platform::DispatchQueue::main()->async([weak = delegate_] {
            if (auto owner = weak.lock()) owner->setNeedsDisplay();
        });
    }
    if (notification.name == kActiveNotification) askGivenUpTilesAgain();
    if (notification.name == platform::NetworkReachability::kDidChangeNotification) {
        using Status = platform::NetworkReachability::Status;
        // Reads one status from userInfo; a missing key, or a value of another type, counts as
        // unknown.
        auto status = [&](const char* key) {
            auto found = notification.userInfo.find(key);
            const Status* value =
                found == notification.userInfo.end() ? nullptr : std::any_cast<Status>(&found->second);
            return value ? *value : Status::unknown;
        };
        // A person who only looks at the map would otherwise wait out a
        // cool-down of up to a quarter of an hour once the network is back.
        if (platform::NetworkReachability::becameReachable(
                status(platform::NetworkReachability::kPreviousStatusKey),
                status(platform::NetworkReachability::kStatusKey))) {
            tileLog("TilecacheManager: the network is reachable again");
            askGivenUpTilesAgain();
        }
    }
}

// The ceiling for unthrottle is eight per prefix, capped at 48 from six prefixes on: 3 prefixes
// give 24 and 7 give 48, while no prefixes give 0.
int32_t TileCacheManager::maxRunningTileConnections() const {
    const size_t count = prefixes_.size();
    return count > 5 ? 48 : int32_t(count * 8);
}

// ---- records ----

void TileCacheManager::setStateLocked(ConnectionInfo& record, uint64_t state) {
    // Keeps waitingCount_ and runningCount_ equal to the number of records in each state, so every
    // state change must come through here under connectionInfoMutex_; state 0, set before an
    // erase, counts in neither.
    const uint64_t old = record.state();
    if (old == state) return;
    if (old == ConnectionInfo::kWaiting) --waitingCount_;
    if (old == ConnectionInfo::kRunning) --runningCount_;
    if (state == ConnectionInfo::kWaiting) ++waitingCount_;
    if (state == ConnectionInfo::kRunning) ++runningCount_;
    record.setState(state);
}

std::shared_ptr<ConnectionInfo> TileCacheManager::lookupLocked(const std::string& storagePath,
                                                               uint64_t state) {
    // A state of 0 matches a record in any state; otherwise the record must be in exactly that
    // state, so a running record is invisible to a waiting lookup.
    auto it = connectionInfoStore_.find(storagePath);
    if (it == connectionInfoStore_.end()) return nullptr;
    if (state != 0 && it->second->state() != state) return nullptr;
    return it->second;
}

size_t TileCacheManager::connectionCount() {
    std::lock_guard lock(connectionInfoMutex_);
    return connectionInfoStore_.size();
}

size_t TileCacheManager::connectionCountForState(uint64_t state) {
    std::lock_guard lock(connectionInfoMutex_);
    // Only waiting and running records are counted; asking for any other state gives 0.
    if (state == ConnectionInfo::kWaiting) return waitingCount_;
    if (state == ConnectionInfo::kRunning) return runningCount_;
    return 0;
}

std::shared_ptr<ConnectionInfo> TileCacheManager::connectionInfoForStoragePath(
    const std::string& storagePath) {
    std::lock_guard lock(connectionInfoMutex_);
    return lookupLocked(storagePath, 0);
}

std::shared_ptr<ConnectionInfo> TileCacheManager::waitingConnectionInfoForStoragePath(
    const std::string& storagePath) {
    std::lock_guard lock(connectionInfoMutex_);
    return lookupLocked(storagePath, ConnectionInfo::kWaiting);
}

std::shared_ptr<ConnectionInfo> TileCacheManager::runningConnectionInfoForStoragePath(
    const std::string& storagePath) {
    std::lock_guard lock(connectionInfoMutex_);
    return lookupLocked(storagePath, ConnectionInfo::kRunning);
}

bool TileCacheManager::hasRunningConnectionForStoragePath(const std::string& storagePath) {
    return runningConnectionInfoForStoragePath(storagePath) != nullptr;
}

void TileCacheManager::removeConnectionInfo(const std::shared_ptr<ConnectionInfo>& record) {
    // The status string is rebuilt only after the record lock is released.
    if (!record) return;
    {
        std::lock_guard lock(connectionInfoMutex_);
        removeConnectionInfoLocked(record);
    }
    updateStatusString();
}

void TileCacheManager::removeConnectionInfoLocked(const std::shared_ptr<ConnectionInfo>& record) {
    if (!record) return;
    // Only this record: a download asked since (after a reset) has a record of its own.
    auto it = connectionInfoStore_.find(record->storagePath());
    if (it != connectionInfoStore_.end() && it->second == record) {
        // Setting state 0 before the erase takes the record out of the waiting or running count.
        setStateLocked(*record, 0);
        connectionInfoStore_.erase(it);
    }
}

// Unlike removeConnectionInfo, this removes whatever record holds the path, whichever download
// created it.
bool TileCacheManager::removeConnectionFromDownloadQueueForStoragePath(const std::string& storagePath) {
    bool removed = false;
    {
        std::lock_guard lock(connectionInfoMutex_);
        if (auto it = connectionInfoStore_.find(storagePath); it != connectionInfoStore_.end()) {
            setStateLocked(*it->second, 0);
            connectionInfoStore_.erase(it);
            removed = true;
        }
    }
    if (removed) updateStatusString();
    return removed;
}

// For example, "12-2048-1361" gives 12.
int64_t TileCacheManager::zoomLevelFromStoragePath(const std::optional<std::string>& storagePath) {
    if (!storagePath) return std::numeric_limits<int64_t>::max();
    const std::string_view text(*storagePath);
    int64_t level = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.find('-'), level);
    // Anything other than a clean number ending exactly at the first '-' gives the largest int64;
    // "x-1" and "12a-1" both do.
    if (error != std::errc() || text.find('-') == std::string_view::npos ||
        end != text.data() + text.find('-')) {
        return std::numeric_limits<int64_t>::max();
    }
    tileLog("extracted zoomLevel {} from {}", level, *storagePath);
    return level;
}

std::string TileCacheManager::removeDownloadPrefixFromURLString(const std::string& url) const {
    std::string result = url;
    for (const auto& prefix : prefixes_) {
        const std::string marked = "://" + prefix + ".";
        tileLog("eliminating {}", marked);
        // The search restarts from the beginning after each replacement, so every occurrence goes:
        // with prefix "a", each "://a." becomes "://". With no prefixes the URL comes back
        // unchanged.
        for (size_t at; (at = result.find(marked)) != std::string::npos;)
            result.replace(at, marked.size(), "://");
    }
    return result;
}

// Without a delegate the result has level 0 and no rectangle, so contains() is false for every
// tile and nothing counts as in view.
TileCacheManager::TilesInView TileCacheManager::tilesInView() {
    TilesInView view;
    if (auto owner = delegate()) {
        view.zoomLevel = owner->currentZoomLevel();
        view.rect = owner->tileRectForZoomLevel(view.zoomLevel);
    }
    return view;
}

std::optional<std::string> TileCacheManager::randomPrefixForURLString() const {
    // With no prefixes this gives nothing, and addPrefix then returns the URL unchanged.
    if (prefixes_.empty()) return std::nullopt;
    return prefixes_[platform::text::randomIndex(prefixes_.size())];
}

std::string TileCacheManager::addPrefix(const std::optional<std::string>& prefix, const std::string& url) {
    if (!prefix) return url;
    const std::string replacement = "://" + *prefix + ".";
    std::string result;
    size_t start = 0;
    for (size_t found; (found = url.find("://", start)) != std::string::npos; start = found + 3) {
        result.append(url, start, found - start);
        result += replacement;
    }
    result.append(url, start, std::string::npos);
    return result;
}

// ---- throttling ----

void TileCacheManager::throttle() {
    // Lowers the limit by one but never below minRunningTileConnections: 8 becomes 7, and 6 stays
    // 6. A failed compare_exchange reloads value, so a concurrent change is retried rather than
    // overwritten.
    int32_t value = concurrentDLs_.load();
    while (value > minRunningTileConnections && !concurrentDLs_.compare_exchange_weak(value, value - 1)) {
    }
    tileLog("throttling downloads; concurrent DLs limited to {}", concurrentDLs_.load());
}

void TileCacheManager::unthrottle() {
    // The shared stepper counts down. Starting at 3, the first call sets it to 2 and the second to
    // 1; the third finds 1, winds it back to 3 and goes on to raise the limit, while the calls
    // before it only return.
    int32_t stepper = gUnthrottleStepper.load();
    while (true) {
        if (stepper - 1 > 0) {
            if (gUnthrottleStepper.compare_exchange_weak(stepper, stepper - 1)) {
                tileLog("not yet unthrottling; stepper value is {}", stepper - 1);
                return;
            }
        } else if (gUnthrottleStepper.compare_exchange_weak(stepper, 3)) {
            break;  // only the thread that wound the stepper back raises the limit
        }
    }
    // Raises the limit by one, up to maxRunningTileConnections; with three prefixes, a limit of 24
    // stays 24.
    const int32_t ceiling = maxRunningTileConnections();
    int32_t value = concurrentDLs_.load();
    while (value < ceiling && !concurrentDLs_.compare_exchange_weak(value, value + 1)) {
    }
    tileLog("unthrottling downloads; concurrent DLs limited to {}", concurrentDLs_.load());
}

void TileCacheManager::resetThrottling() {
    // A fixed value of 12, whatever the number of prefixes.
    concurrentDLs_ = 12;
    tileLog("throttling reset to default; concurrent DLs now reset to default {}", 12);
}

void TileCacheManager::reset() {
    tileLog("TileCacheManager: flushing download queues");
    {
        // The redraw queue is emptied first; then the records and their tasks are gathered and
        // dropped under the record lock, and the tasks are cancelled only after it is released.
        std::lock_guard lock(dirtyTilesMutex_);
        dirtyTiles_.clear();
    }
    std::vector<std::shared_ptr<TileDownloadTask>> tasks;
    {
        std::lock_guard lock(connectionInfoMutex_);
        for (auto& [path, record] : connectionInfoStore_) {
            if (auto task = record->connection()) tasks.push_back(std::move(task));
        }
        connectionInfoStore_.clear();
        waitingCount_ = 0;
        runningCount_ = 0;
        // Every tile starts afresh, but what it was asked lately still counts
        // against the bound (a window restored again and again is no request
        // loop), and a tile that failed until now is still missing: the
        // source keeps saying so until it loads.
        const double now = platform::Clock::current()->monotonicSeconds();
        // A retry entry survives only if its latest ask lies within kAttemptWindowSeconds or it is
        // failing. An entry last asked at 100 s is kept at 150 s and erased at 170 s, unless it is
        // failing.
        for (auto it = retries_.begin(); it != retries_.end();) {
            RetryState& retry = it->second;
            const bool recent =
                retry.askedCount > 0 && retry.asked[retry.askedCount - 1] + kAttemptWindowSeconds > now;
            if (!recent && !retry.failing) {
                it = retries_.erase(it);
                continue;
            }
            // The kept entry is rebuilt from defaults. Asks, failing and overlay path carry over,
            // and the request only for failing tiles; attempts, back-off, cool-down count,
            // deferral and skip logging all start afresh.
            RetryState kept;
            std::copy(retry.asked, retry.asked + kMaximumAttempts, kept.asked);
            kept.askedCount = retry.askedCount;
            kept.failing = retry.failing;
            kept.overlayPath = retry.overlayPath;
            if (retry.failing) kept.request = retry.request;
            retry = std::move(kept);
            ++it;
        }
        // A new generation, so that attempts and cool-down ends scheduled before the reset are
        // dropped, as resetGeneration_ requires.
        ++resetGeneration_;
    }
    // Cancelled outside the lock: a fake or synchronous session may answer at once.
    for (auto& task : tasks) task->cancel();
    // What a reset keeps of failing tiles is kept until they load: only so
    // much of it out of view.
    forgetFailedTilesOutOfView(true);
    resetThrottling();
    updateStatusString();
}

// initWithMap calls this on the manager it replaces. Running downloads keep their records and
// finish; waiting ones lose their records, with the counts adjusted, and their tasks are cancelled
// outside the lock.
void TileCacheManager::cancelWaitingDownloads() {
    std::vector<std::shared_ptr<TileDownloadTask>> tasks;
    {
        std::lock_guard lock(connectionInfoMutex_);
        ++resetGeneration_;  // nor do the attempts it scheduled
        for (auto it = connectionInfoStore_.begin(); it != connectionInfoStore_.end();) {
            if (it->second->state() == ConnectionInfo::kWaiting) {
                if (auto task = it->second->connection()) tasks.push_back(std::move(task));
                setStateLocked(*it->second, 0);
                it = connectionInfoStore_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& task : tasks) task->cancel();
}

}  // namespace tervolo::tiles
