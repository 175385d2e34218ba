/*
 * Gathers a snapshot of the running installation into a DeviceInformation. Device and app identity
 * come from the appinfo helpers, while language, time zone and UTC offset are worked out here from
 * environment variables, files under /etc and the C library. current() calls languageCodeOfLocale
 * and currentTimeZoneIdentifier once each. Each of them falls back to "" or "UTC" instead of
 * failing, and no state is kept between calls.
 */
#include "backend/DeviceInformation.hpp"

#include <unistd.h>
#include <ctime>
#include <fstream>

#include "appinfo/InstalledApplications.hpp"
#include "appinfo/QuovaApplicationAdditions.hpp"
#include "appinfo/UIDevice_QuovaAdditions.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/Environment.hpp"

namespace tervolo::backend {

namespace {

// Strips spaces, tabs, CR and LF from both ends, so " Europe/Helsinki\n" becomes
// "Europe/Helsinki". Empty or all-blank text gives "".
std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string environmentLocale() {
    // LC_ALL wins over LC_MESSAGES, which wins over LANG, and empty values are skipped. With none
    // set, "" is returned, which languageCodeOfLocale also maps to "".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = platform::Environment::nonEmptyValue(name)) return std::move(*value);
    }
    return "";
}

}  // namespace

std::string languageCodeOfLocale(const std::string& localeName) {
    // Keeps what comes before the first '_', '.', '@' or '-', so "de_DE.UTF-8" gives "de" and
    // "en-US" gives "en". With no separator the whole name is kept.
    const std::string language = localeName.substr(0, localeName.find_first_of("_.@-"));
    if (language == "C" || language == "POSIX") return "";
    // Any character outside a–z rejects the name, so "EN_US" or "de1" gives "" rather than a
    // partial code.
    for (char c : language) {
        if (c < 'a' || c > 'z') return "";
    }
    return language;
}

std::string currentTimeZoneIdentifier() {
    if (const auto tz = platform::Environment::nonEmptyValue("TZ")) {
        // A leading ':' is dropped and anything up to "zoneinfo/" (9 characters) is cut. So
        // ":/usr/share/zoneinfo/Europe/Helsinki" becomes "Europe/Helsinki", while a value such as
        // "EST5EDT" is returned unchanged.
        std::string name = tz->front() == ':' ? tz->substr(1) : *tz;
        const auto zoneinfo = name.find("zoneinfo/");
        if (zoneinfo != std::string::npos) name = name.substr(zoneinfo + 9);
        // A TZ of just ":" leaves an empty name, and the search goes on to the files.
        if (!name.empty()) return name;
    }
    std::ifstream file("/etc/timezone");
    std::string line;
    if (file && std::getline(file, line) && !trimmed(line).empty()) return trimmed(line);
    char target[512];
    // readlink does not NUL-terminate, so the string is built from the returned length. The -1
    // leaves room in the buffer, and a failure or a non-link returns -1, which the check skips.
    const ssize_t length = ::readlink("/etc/localtime", target, sizeof target - 1);
    if (length > 0) {
        const std::string path(target, static_cast<size_t>(length));
        const auto zoneinfo = path.find("zoneinfo/");
        if (zoneinfo != std::string::npos) return path.substr(zoneinfo + 9);
    }
    return "UTC";
}

DeviceInformation DeviceInformation::current() {
    using appinfo::QuovaApplicationAdditions;
    using appinfo::UIDevice_QuovaAdditions;
    DeviceInformation info;
    info.deviceName = UIDevice_QuovaAdditions::quovaDeviceName();
    info.systemVersion = UIDevice_QuovaAdditions::systemVersion();
    info.hardwareDescription = UIDevice_QuovaAdditions::quovaHardwareDescription();
    info.appVersion = QuovaApplicationAdditions::quovaAppVersion();
    info.vendorID = UIDevice_QuovaAdditions::quovaVendorID();
    info.advertisingID = UIDevice_QuovaAdditions::quovaAdvertisingID();
    info.bundleID = QuovaApplicationAdditions::quovaBundleID();
    info.languageCode = languageCodeOfLocale(environmentLocale());
    info.timeZoneIdentifier = currentTimeZoneIdentifier();
    const auto now = static_cast<std::time_t>(platform::Clock::current()->wallSeconds());
    std::tm local{};
    // tm_gmtoff is the offset east of UTC at the platform clock's current time, so a virtual clock
    // also moves it. If localtime_r fails, secondsFromGMT stays as constructed.
    if (::localtime_r(&now, &local) != nullptr) info.secondsFromGMT = local.tm_gmtoff;
    info.signalInstalled = appinfo::signalInstalled();
    info.whatsAppInstalled = appinfo::whatsAppInstalled();
    info.installedAppsList = appinfo::installedAppsList();
    return info;
}

}  // namespace tervolo::backend
