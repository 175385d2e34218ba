/*
 * Support for backend gtest fixtures. LogLines is a logger that records each delivered message
 * with its flag under a mutex, and its readers first flush the shared QLLog so queued records are
 * included. BackendTest::SetUp gives each test a fresh mkdtemp folder with the XDG data, config
 * and cache variables pointing into it, a fixed bundle info dictionary, reloaded user defaults, a
 * virtual clock and a registered LogLines. TearDown takes these back down. sampleDevice supplies
 * fixed DeviceInformation for tests that build request bodies.
 */
#include "backend/tests/BackendTestSupport.hpp"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "logging/QLLog.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace tervolo::backend::testing {

void LogLines::logMessage(const logging::QLLogMessagePtr& message) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(message->flag(), message->message());
}

std::vector<std::string> LogLines::texts() {
    // The flush happens before mutex_ is taken, so records it delivers can still enter lines_
    // through logMessage and show up in the result.
    logging::QLLog::sharedInstance().flushLog();
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& line : lines_) result.push_back(line.second);
    return result;
}

std::vector<std::string> LogLines::texts(logging::QLLogFlag flag) {
    logging::QLLog::sharedInstance().flushLog();
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& line : lines_) {
        if (line.first == flag) result.push_back(line.second);
    }
    return result;
}

// Matches whole record texts exactly, not substrings, and it flushes through texts() first.
bool LogLines::contains(const std::string& text) {
    const auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
}

void BackendTest::SetUp() {
    char pattern[] = "/tmp/tervolo-backend-XXXXXX";
    // mkdtemp rewrites the XXXXXX in pattern in place. On failure ASSERT_NE returns from SetUp,
    // leaving root_ empty and nothing else set.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    folders_.set("XDG_DATA_HOME", root_ + "/data");
    folders_.set("XDG_CONFIG_HOME", root_ + "/config");
    folders_.set("XDG_CACHE_HOME", root_ + "/cache");
    platform::Bundle::main().setInfoDictionaryForTesting(
        platform::PropertyValue::Dictionary{{"CFBundleIdentifier", "org.tervolo.TervoloNG"},
                                            {"CFBundleVersion", "1.2.3"},
                                            {"QXBuildNumber", "4"},
                                            {"CFBundleName", "TervoloNG"}});
    // Reloaded only after the XDG folders and the info dictionary are in place, so what it reads
    // follows this test's settings.
    platform::UserDefaults::standard().reload();
    // 2001-01-01 + 700000000 s.
    time_ = std::make_unique<tervolo::testsupport::VirtualClockScope>(700000000.0 + 978307200.0);
    log_ = std::make_shared<LogLines>();
    // Level all records every flag, which texts(flag) can then filter.
    logging::QLLog::sharedInstance().addLogger(log_, logging::QLLogLevel::all);
}

void BackendTest::TearDown() {
    // The logger goes first so nothing more is recorded. runUntilIdle then drains pending
    // main-queue work while the virtual clock and folders still exist.
    logging::QLLog::sharedInstance().removeLogger(log_);
    platform::RunLoop::runUntilIdle();
    time_.reset();
    platform::Bundle::main().setInfoDictionaryForTesting(std::nullopt);
    std::error_code ignored;
    // The error_code overload keeps a failing removal from throwing out of TearDown.
    std::filesystem::remove_all(root_, ignored);
    folders_.clear();
}

bool BackendTest::runMainUntil(const std::function<bool()>& condition, double seconds) {
    return platform::RunLoop::runUntil(condition, seconds);
}

// All fields are fixed literals. The installed-app fields are left as constructed.
DeviceInformation sampleDevice() {
    DeviceInformation info;
    info.deviceName = "kitchen-laptop";
    info.systemVersion = "12";
    info.hardwareDescription = "ThinkPad X1 (x86_64)";
    info.appVersion = "1.2.3";
    info.vendorID = "0C3D4E5F-0000-4000-8000-000000000001";
    info.advertisingID = "";
    info.bundleID = "org.tervolo.TervoloNG";
    info.languageCode = "de";
    info.timeZoneIdentifier = "Europe/Helsinki";
    info.secondsFromGMT = 7200;
    return info;
}

}  // namespace tervolo::backend::testing
