/*
 * Serves generated map tiles for tests from a loopback HTTP server. Requests without a route of
 * their own fall back to answer(). answer() returns the scriptAll reply or, for a tile path, a PNG
 * from tilePNG, then may park the request in a hold and waits out the latency. The counters, the
 * hold, the latency and the stop flag all share mutex_, and two condition variables wake waiting
 * requests on letHeldTilesThrough() and stop(). serveTheProgramsTiles() and
 * resetProgramsTileServer() point the program's bundle and tile cache manager at this server and
 * back again.
 */
#include "testsupport/tiles/LoopbackTileServer.hpp"

#include <algorithm>
#include <chrono>

#include <QBuffer>
#include <QImage>

#include "platform/foundation/Bundle.hpp"
#include "tiles/TileCacheManager.hpp"
#include "tiles/TileDownloadSession.hpp"

namespace tervolo::testsupport {

namespace {
// z, x and y of ".../<z>/<x>/<y>.png"; false for any other path.
bool parseTilePath(const std::string& path, int& z, int& x, int& y) {
    // Splits from the end: "/tiles/osm/5/1/2.png" loses ".png", and the last three slashes give z
    // 5, x 1, y 2.
    if (!path.ends_with(".png")) return false;
    const std::string body = path.substr(0, path.size() - 4);
    const size_t s3 = body.rfind('/');
    // s3 and s2 must not be 0, because s3 - 1 or s2 - 1 would wrap to npos and rfind would then
    // search the whole string.
    if (s3 == std::string::npos || s3 == 0) return false;
    const size_t s2 = body.rfind('/', s3 - 1);
    if (s2 == std::string::npos || s2 == 0) return false;
    const size_t s1 = body.rfind('/', s2 - 1);
    if (s1 == std::string::npos) return false;
    // std::stoi throws on a part that does not start with a number or that overflows int, and both
    // cases become false. It also accepts trailing text, so "5a" reads as 5.
    try {
        z = std::stoi(body.substr(s1 + 1, s2 - s1 - 1));
        x = std::stoi(body.substr(s2 + 1, s3 - s2 - 1));
        y = std::stoi(body.substr(s3 + 1));
    } catch (...) {
        return false;
    }
    return true;
}
}  // namespace

LoopbackTileServer::LoopbackTileServer(uint16_t port) : http_(LoopbackHTTPServer::Transport::plain, port) {
    // Paths added with script() are routes of the HTTP server itself; everything else comes here.
    http_.setFallback([this](const RecordedRequest& request) { return answer(request); });
}

LoopbackTileServer::~LoopbackTileServer() {
    stop();
}

// stopping_ is set under the lock before the notifications, so a request about to wait sees it and
// does not wait at all. Both the hold and the latency waits end, and only then does the HTTP
// server stop.
void LoopbackTileServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    released_.notify_all();
    http_.stop();
}

std::string LoopbackTileServer::pattern(const std::string& source) const {
    return "http://tiles.test:" + std::to_string(port()) + "/tiles/" + source + "/%1$@/%2$@/%3$@.png";
}

std::function<std::optional<std::string>(const std::string&)> LoopbackTileServer::resolveHook() {
    return [](const std::string& host) -> std::optional<std::string> {
        if (host == "tiles.test" || host.ends_with(".tiles.test")) return std::string("127.0.0.1");
        return std::nullopt;
    };
}

void LoopbackTileServer::serveTheProgramsTiles() const {
    // The bundle's tile server becomes http on "tiles.test:<port>", and every session the manager
    // makes gets resolveHook, so that name reaches 127.0.0.1.
    platform::Bundle::main().setInfoDictionaryForTesting(
        platform::PropertyValue::Dictionary{{"CFBundleName", "TervoloNG"},
                                            {"QuovaTileServerScheme", "http"},
                                            {"QuovaTileServerHost", "tiles.test:" + std::to_string(port())}});
    tiles::TileCacheManager::resetForTesting();
    tiles::TileCacheManager::setSessionFactory(
        [](const std::string&, platform::URLSessionConfiguration configuration) {
            configuration.resolveHook = resolveHook();
            return tiles::makeURLTileSession(configuration);
        });
}

void LoopbackTileServer::resetProgramsTileServer() {
    // Resets the manager, then removes the factory and the test info dictionary.
    tiles::TileCacheManager::resetForTesting();
    tiles::TileCacheManager::setSessionFactory(nullptr);
    platform::Bundle::main().setInfoDictionaryForTesting(std::nullopt);
}

void LoopbackTileServer::setLatency(double seconds) {
    std::lock_guard lock(mutex_);
    latency_ = seconds;
}

void LoopbackTileServer::script(const std::string& path, CannedReply reply) {
    // Kept as a route of the HTTP server. A scriptAll reply, by contrast, is stored here and read
    // by answer().
    http_.route("GET", path, std::move(reply));
}

void LoopbackTileServer::scriptAll(CannedReply reply) {
    std::lock_guard lock(mutex_);
    all_ = std::move(reply);
}

void LoopbackTileServer::clearScriptAll() {
    std::lock_guard lock(mutex_);
    all_.reset();
}

void LoopbackTileServer::hold(std::function<bool(int z, int x, int y)> which) {
    std::lock_guard lock(mutex_);
    held_ = std::move(which);
}

// Bumping releases_ wakes exactly the requests already waiting, since each compares it with the
// value it saw. Clearing held_ means requests arriving later are not held.
void LoopbackTileServer::letHeldTilesThrough() {
    {
        std::lock_guard lock(mutex_);
        held_ = nullptr;
        ++releases_;
    }
    released_.notify_all();
}

int LoopbackTileServer::heldCount() const {
    std::lock_guard lock(mutex_);
    return heldNow_;
}

// For non-negative z, x and y, red stays in 20–219, green in 40–239 and blue in 30–229, so red 255
// is never reached. For z 1, x 2, y 3 this gives (105, 206, 64).
QColor LoopbackTileServer::tileColor(int z, int x, int y) {
    // Never pure red, so the north row stands out from every fill.
    return QColor((x * 37 + z * 11) % 200 + 20, (y * 53 + z * 7) % 200 + 40, (z * 29 + x + y) % 200 + 30);
}

std::string LoopbackTileServer::tilePNG(int z, int x, int y, int size) {
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(tileColor(z, x, y));
    // The north row, as thick as one row of a 256-pixel tile.
    for (int row = 0; row < std::max(1, size / 256); ++row) {
        for (int column = 0; column < size; ++column) image.setPixelColor(column, row, QColor(255, 0, 0));
    }
    // Encodes the image into memory through a QBuffer, and the bytes become the reply body.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

CannedReply LoopbackTileServer::answer(const RecordedRequest& request) {
    // Keeps the host without its port, so "a.tiles.test:8080" becomes "a.tiles.test". A missing
    // Host header counts under "".
    const std::string host = request.header("Host").value_or("");
    const std::string hostName = host.substr(0, host.find(':'));
    double latency = 0;
    std::optional<CannedReply> all;
    {
        std::lock_guard lock(mutex_);
        latency = latency_;
        all = all_;
        peak_ = std::max(peak_, ++inFlight_);
        hostPeak_[hostName] = std::max(hostPeak_[hostName], ++hostInFlight_[hostName]);
        pathPeak_ = std::max(pathPeak_, ++pathInFlight_[request.path]);
    }
    CannedReply reply = CannedReply::text("not a tile", 404);
    int z = 0, x = 0, y = 0;
    bool generated = false;
    // scriptAll wins over generated tiles, and only generated tiles can be held below.
    if (all) {
        reply = *all;
    } else if (parseTilePath(request.path, z, x, y)) {
        generated = true;
        reply = CannedReply::text(tilePNG(z, x, y));
        reply.headers = {{"Content-Type", "image/png"}};
    }
    {
        // The latency and the hold are spent here, so that the in-flight counts see them.
        std::unique_lock lock(mutex_);
        // held_ is called with mutex_ held, so it must not call back into this server. A held
        // request remembers releases_ and waits until that value changes or stop() runs.
        if (generated && held_ && held_(z, x, y)) {
            ++heldNow_;
            const uint64_t release = releases_;
            released_.wait(lock, [&] { return stopping_ || releases_ != release; });
            --heldNow_;
        }
        // Returns at once if stopping_ is already set or the latency is 0; otherwise stop() cuts
        // the wait short.
        stopped_.wait_for(lock, std::chrono::duration<double>(latency), [this] { return stopping_; });
        --inFlight_;
        --hostInFlight_[hostName];
        --pathInFlight_[request.path];
    }
    return reply;
}

size_t LoopbackTileServer::requestCount(const std::string& path) const {
    size_t count = 0;
    // An exact string match against each recorded request's path.
    for (const auto& request : http_.requests()) count += request.path == path ? 1 : 0;
    return count;
}

std::map<std::string, size_t> LoopbackTileServer::requestsByHost() const {
    std::map<std::string, size_t> hosts;
    for (const auto& request : http_.requests()) {
        const std::string host = request.header("Host").value_or("");
        // Keyed by host name without the port, like the in-flight counts.
        ++hosts[host.substr(0, host.find(':'))];
    }
    return hosts;
}

int LoopbackTileServer::peakInFlight() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

int LoopbackTileServer::peakInFlightForHost(const std::string& host) const {
    std::lock_guard lock(mutex_);
    auto it = hostPeak_.find(host);
    // A host that was never seen gives 0.
    return it == hostPeak_.end() ? 0 : it->second;
}

void LoopbackTileServer::resetPeaks() {
    std::lock_guard lock(mutex_);
    // Peaks restart from what is in flight now: with 3 requests in flight, peakInFlight() reads 3
    // until more arrive at once.
    peak_ = inFlight_;
    hostPeak_ = hostInFlight_;
    pathPeak_ = 0;
    for (const auto& [path, count] : pathInFlight_) pathPeak_ = std::max(pathPeak_, count);
}

int LoopbackTileServer::peakInFlightForOnePath() const {
    std::lock_guard lock(mutex_);
    return pathPeak_;
}

}  // namespace tervolo::testsupport
