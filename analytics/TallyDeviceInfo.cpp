/*
 * Gathers device, operating-system, app, screen, network, memory, disk and battery facts for
 * analytics requests, and holds the little per-process state that changes: the device ID, custom
 * metrics supplied by the application, and the background flag. That state sits in one shared
 * instance and is read and written only under its mutex_. The constructor seeds the device ID from
 * persistent storage and subscribes to the background and foreground notifications that drive the
 * flag. The other getters query the process, the main bundle, the UI port or the kernel on each
 * call, and several return an empty optional, an empty string or zero when their source fails.
 * metricsObject merges the main ones with the custom metrics, and metrics serialises the result.
 */
#include "analytics/TallyDeviceInfo.hpp"

#include "platform/dispatch/Environment.hpp"
#include "platform/dispatch/SharedInstance.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include "analytics/TallyCommon.hpp"
#include "analytics/TallyCrashStub.hpp"
#include "analytics/TallyPersistency.hpp"
#include "analytics/TallyUIPort.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/text/Locale.hpp"
#include "platform/text/UUID.hpp"

namespace tervolo::analytics {

namespace {

// A process-wide mutex separate from mutex_. It serialises only vendorIdentifier's
// read-check-store sequence, so two first calls cannot each generate and persist a different UUID.
std::mutex& vendorMutex() {
    return platform::SharedInstance<std::mutex, TallyDeviceInfo>::get();
}

// Falls back to "/" when HOME is unset or empty. The disk getters below therefore always have a
// path to measure.
std::string homeFolder() {
    return platform::Environment::nonEmptyValue("HOME").value_or("/");
}

}  // namespace

TallyDeviceInfo& TallyDeviceInfo::sharedInstance() {
    return platform::SharedInstance<TallyDeviceInfo>::get();
}

// An empty string stands for "no device ID persisted yet"; initializeDeviceID is what later fills
// it in.
TallyDeviceInfo::TallyDeviceInfo() {
    deviceID_ = TallyPersistency::retrieveDeviceID().value_or("");
    // Without a UI port the flag keeps its default until the first notification arrives.
    if (auto port = TallyCommon::sharedInstance().uiPort()) {
        isInBackground_ = port->isApplicationInBackground();
    }
    auto& center = platform::NotificationCenter::defaultCenter();
    // Both observers capture this. Each notification goes through setIsInBackground, so the crash
    // stub and the stored flag change together.
    backgroundToken_ = center.addObserver(kTallyApplicationDidEnterBackground, nullptr,
                                          [this](const auto&) { setIsInBackground(true); });
    foregroundToken_ = center.addObserver(kTallyApplicationWillEnterForeground, nullptr,
                                          [this](const auto&) { setIsInBackground(false); });
}

// Returns the instance to the state a fresh constructor would give: device ID re-read from
// storage, custom metrics emptied, foreground. The notification observers stay registered.
void TallyDeviceInfo::resetForTesting() {
    std::lock_guard lock(mutex_);
    deviceID_ = TallyPersistency::retrieveDeviceID().value_or("");
    customMetrics_ = TallyJSON::object();
    isInBackground_ = false;
}

// The chosen ID is persisted before the lock is taken. A concurrent deviceID() may still return
// the old value briefly, but never a value that is not also on disk.
void TallyDeviceInfo::initializeDeviceID(const std::optional<std::string>& deviceID) {
    std::string chosen = ensafeDeviceID(deviceID);
    TallyPersistency::storeDeviceID(chosen);
    std::lock_guard lock(mutex_);
    deviceID_ = std::move(chosen);
}

// A missing or empty ID is replaced by the persisted vendor UUID. For example, nullopt or "" gives
// the stored UUID, and "abc" is returned unchanged.
std::string TallyDeviceInfo::ensafeDeviceID(const std::optional<std::string>& deviceID) const {
    if (!deviceID || deviceID->empty()) {
        return vendorIdentifier();
    }
    return *deviceID;
}

// Goes through deviceID(), so the comparison reads the ID under the lock.
bool TallyDeviceInfo::isDeviceIDTemporary() const {
    return deviceID() == kTallyTemporaryDeviceID;
}

std::string TallyDeviceInfo::deviceID() const {
    std::lock_guard lock(mutex_);
    return deviceID_;
}

void TallyDeviceInfo::setDeviceID(std::string deviceID) {
    std::lock_guard lock(mutex_);
    deviceID_ = std::move(deviceID);
}

TallyJSON TallyDeviceInfo::customMetrics() const {
    std::lock_guard lock(mutex_);
    return customMetrics_;
}

void TallyDeviceInfo::setCustomMetrics(TallyJSON metrics) {
    std::lock_guard lock(mutex_);
    // A non-object value, such as an array or a string, clears the custom metrics instead of being
    // stored. metricsObject can then always iterate them as key/value pairs.
    customMetrics_ = metrics.is_object() ? std::move(metrics) : TallyJSON::object();
}

bool TallyDeviceInfo::isInBackground() const {
    std::lock_guard lock(mutex_);
    return isInBackground_;
}

void TallyDeviceInfo::setIsInBackground(bool inBackground) {
    // The crash stub is told first and outside mutex_, so it learns the state even if the lock is
    // contended. The state is recorded in a later crash.
    TallyCrashStub::setInBackground(inBackground);
    std::lock_guard lock(mutex_);
    isInBackground_ = inBackground;
}

// Returns the stored UUID when one exists and parses as a UUID. Otherwise it generates a random
// one and stores it, overwriting any unparsable value, so later calls return the same string.
std::string TallyDeviceInfo::vendorIdentifier() {
    std::lock_guard lock(vendorMutex());
    if (auto stored = TallyPersistency::retrieveNSUUID(); stored && platform::UUID::fromString(*stored)) {
        return *stored;
    }
    std::string made = platform::UUID::random().uuidString();
    TallyPersistency::storeNSUUID(made);
    return made;
}

std::string TallyDeviceInfo::device() {
    return platform::ProcessInfo::processInfo().machine();
}

std::string TallyDeviceInfo::osVersion() {
    return platform::ProcessInfo::processInfo().operatingSystemVersionString();
}

std::string TallyDeviceInfo::appVersion() {
    return platform::Bundle::main().infoString("CFBundleShortVersionString").value_or("");
}

std::string TallyDeviceInfo::appBuild() {
    return platform::Bundle::main().infoString("CFBundleVersion").value_or("");
}

// Pixel resolution of the main screen, or nullopt when there is no UI port or no screen.
std::optional<std::string> TallyDeviceInfo::resolution() {
    auto port = TallyCommon::sharedInstance().uiPort();
    auto screen = port ? port->mainScreen() : std::nullopt;
    if (!screen) {
        return std::nullopt;
    }
    char text[64];
    // Points times scale, printed with %g so whole numbers carry no decimals. For example, 375x667
    // at scale 2 gives "750x1334".
    std::snprintf(text, sizeof text, "%gx%g", screen->width * screen->scale, screen->height * screen->scale);
    return std::string(text);
}

std::optional<std::string> TallyDeviceInfo::density() {
    auto port = TallyCommon::sharedInstance().uiPort();
    auto screen = port ? port->mainScreen() : std::nullopt;
    if (!screen) {
        return std::nullopt;
    }
    // The scale is truncated, not rounded: 2.0 gives "@2x", and so does 2.5.
    return fmt::format("@{}x", static_cast<int>(screen->scale));
}

std::string TallyDeviceInfo::locale() {
    return platform::text::Locale::current().identifier();
}

// Normalises the machine name. "aarch64" and "arm64" both give "arm64", and any name starting with
// "armv7" (e.g. "armv7l") gives "armv7". Other machines get nullopt.
std::optional<std::string> TallyDeviceInfo::architecture() {
    const std::string machine = device();
    if (machine == "x86_64") return std::string("x86_64");
    if (machine == "aarch64" || machine == "arm64") return std::string("arm64");
    if (machine.rfind("armv7", 0) == 0) return std::string("armv7");
    return std::nullopt;
}

// A fixed lookup of four numeric codes to architecture names; any other value gives nullopt.
std::optional<std::string> TallyDeviceInfo::architectureForCPUType(int64_t cpuType) {
    switch (cpuType) {
        case 7:
            return std::string("x86_64");
        case 12:
            return std::string("armv7");
        case 16777228:
            return std::string("arm64");
        case 33554444:
            return std::string("arm64_32");
        default:
            return std::nullopt;
    }
}

// Returns 0 when no interface qualifies, 2 when only interfaces named wwan* qualify, and 1 as soon
// as any other qualifying one is seen. For example, [lo, wwan0 up, eth0 up] skips lo, sets 2 for
// wwan0, then returns 1 at eth0.
int TallyDeviceInfo::connectionType(const std::vector<TallyNetworkInterface>& interfaces) {
    int result = 0;
    for (const auto& interface : interfaces) {
        // Only IPv4 entries that are both up and running, and not loopback, qualify. Because
        // getifaddrs lists an interface once per address, its IPv4 entry decides.
        if (!interface.ipv4 || !interface.up || interface.loopback) {
            continue;
        }
        // A cellular match does not end the loop, since a later non-cellular interface must still
        // win with 1.
        if (interface.name.rfind("wwan", 0) == 0) {
            result = 2;
            continue;
        }
        // Wired counts as connected too: the server derives "online" from it.
        return 1;
    }
    return result;
}

// Returns an empty list when getifaddrs fails. The list is freed only on the success path, after
// every entry has been copied into owned strings.
std::vector<TallyNetworkInterface> TallyDeviceInfo::networkInterfaces() {
    std::vector<TallyNetworkInterface> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return result;
    }
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // A nameless entry stops the scan. The entries read before it are still returned, and the
        // list is still freed.
        if (entry->ifa_name == nullptr) {
            TallyLog(TallyLogLevel::Warning, "Connection type can not be retrieved: \n{}",
                     "interface without a name");
            break;
        }
        TallyNetworkInterface interface;
        interface.name = entry->ifa_name;
        // An entry may carry no address, so ifa_addr is checked before its family is read.
        interface.ipv4 = entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET;
        // IFF_UP alone is not enough; the link must also be running.
        interface.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
        interface.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        std::error_code ignored;
        interface.wireless =
            std::filesystem::exists(fmt::format("/sys/class/net/{}/wireless", interface.name), ignored);
        result.push_back(std::move(interface));
    }
    freeifaddrs(list);
    return result;
}

int TallyDeviceInfo::connectionType() {
    return connectionType(networkInterfaces());
}

// Free memory in bytes, computed as freeram times mem_unit in 64-bit so large machines do not
// overflow. It returns -1 when sysinfo fails, whereas totalRAM returns 0.
int64_t TallyDeviceInfo::freeRAM() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) {
        return -1;
    }
    return static_cast<int64_t>(info.freeram) * static_cast<int64_t>(info.mem_unit);
}

int64_t TallyDeviceInfo::totalRAM() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) {
        return 0;
    }
    return static_cast<int64_t>(info.totalram) * static_cast<int64_t>(info.mem_unit);
}

// Uses f_bavail, the blocks available to an unprivileged process, rather than all free blocks.
// Both disk getters measure the file system holding the home folder and return 0 when statvfs
// fails.
int64_t TallyDeviceInfo::freeDisk() {
    struct statvfs info {};
    if (statvfs(homeFolder().c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

int64_t TallyDeviceInfo::totalDisk() {
    struct statvfs info {};
    if (statvfs(homeFolder().c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<int64_t>(info.f_blocks) * static_cast<int64_t>(info.f_frsize);
}

// Reads the capacity of the first battery folder, in name order, whose capacity holds an integer
// from 0 to 100. A missing folder or an iteration error leaves the list short or empty, which
// gives nullopt.
std::optional<int> TallyDeviceInfo::batteryLevel(const std::string& powerSupplyFolder) {
    std::error_code error;
    std::vector<std::filesystem::path> batteries;
    // The error-code overloads end the loop on failure instead of throwing.
    for (std::filesystem::directory_iterator it(powerSupplyFolder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().rfind("BAT", 0) == 0) {
            batteries.push_back(it->path());
        }
    }
    // Sorting makes the pick stable: BAT0 is tried before BAT1, whatever order the directory lists
    // them in.
    std::sort(batteries.begin(), batteries.end());
    for (const auto& battery : batteries) {
        std::ifstream file(battery / "capacity");
        int percent = -1;
        // Unreadable or out-of-range values move on to the next battery. For example, BAT0 reading
        // 105 and BAT1 reading 87 gives 87.
        if (file >> percent && percent >= 0 && percent <= 100) {
            return percent;
        }
    }
    return std::nullopt;
}

// Indices 0 to 6 map to the names in order; anything else gives nullopt.
std::optional<std::string> TallyDeviceInfo::orientationName(int orientation) {
    static const char* const names[] = {
        "Unknown", "Portrait", "PortraitUpsideDown", "LandscapeLeft", "LandscapeRight", "FaceUp", "FaceDown"};
    if (orientation < 0 || orientation > 6) {
        return std::nullopt;
    }
    return std::string(names[orientation]);
}

std::optional<std::string> TallyDeviceInfo::orientation() {
    auto port = TallyCommon::sharedInstance().uiPort();
    // With no UI port the orientation is 0, which reports "Unknown" rather than nullopt.
    return orientationName(port ? port->deviceOrientation() : 0);
}

// Optional facts such as carrier, resolution and density are added only when present, so their
// keys are absent rather than null.
TallyJSON TallyDeviceInfo::metricsObject() const {
    TallyJSON metrics = TallyJSON::object();
    metrics["_device"] = device();
    metrics["_device_type"] = deviceType();
    metrics["_os"] = osName();
    metrics["_os_version"] = osVersion();
    metrics["_app_version"] = appVersion();
    if (auto value = carrier()) metrics["_carrier"] = *value;
    if (auto value = resolution()) metrics["_resolution"] = *value;
    if (auto value = density()) metrics["_density"] = *value;
    metrics["_locale"] = locale();
    // A copy taken under the lock; the merge below then runs without holding mutex_.
    const TallyJSON custom = customMetrics();
    // Custom metrics are written last. A custom key such as "_locale" therefore overrides the
    // built-in value.
    for (const auto& [key, value] : custom.items()) {
        metrics[key] = value;
    }
    return metrics;
}

// Serialisation failure yields an empty string rather than an error.
std::string TallyDeviceInfo::metrics() const {
    return tly_JSONify(metricsObject()).value_or("");
}

}  // namespace tervolo::analytics
