#include "platform/ui/RestorationArchive.hpp"

#include <QGuiApplication>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileManager.hpp"
#include "platform/foundation/OSLog.hpp"
#include "platform/foundation/PropertyValueJSON.hpp"
#include "platform/ui/ApplicationLifecycle.hpp"
#include "platform/ui/ApplicationTermination.hpp"
#include "platform/ui/MainWindow.hpp"
#include "platform/ui/ViewControllerMainThread.hpp"

namespace platform {

namespace {

constexpr const char* kFormatKey = "format";
constexpr const char* kFormatName = "TervoloNG restoration archive 1";
constexpr const char* kApplicationKey = "application";
constexpr const char* kControllersKey = "controllers";
constexpr const char* kWindowsKey = "windows";
constexpr int kMaximumDepth = 64;

std::shared_ptr<OSLog> restorationLog() {
    static std::shared_ptr<OSLog> log = OSLog::make("org.tervolo.TervoloNG", "restoration");
    return log;
}

void logLine(OSLogType type, const std::string& text) {
    restorationLog()->write(type, text);
}

// Calls `visit(path, controller)` for every controller with a restoration
// identifier under `controller`, parents before children, presenters before
// what they present.
void walk(ViewController& controller, const std::string& parentPath,
          const std::function<void(const std::string&, ViewController&)>& visit) {
    if (controller.restorationIdentifier().empty()) return;
    const std::string path = parentPath.empty() ? controller.restorationIdentifier()
                                                : parentPath + "/" + controller.restorationIdentifier();
    visit(path, controller);
    for (const auto& child : std::vector(controller.children())) walk(*child, path, visit);
    // What a controller presents hangs off its root-most parent.
    if (controller.parent() == nullptr) {
        if (auto presented = controller.presentedViewController()) walk(*presented, path, visit);
    }
}

}  // namespace

std::optional<RestorationArchive::Contents> RestorationArchive::decodeFile(
    std::span<const uint8_t> bytes, std::string& reason, std::vector<std::string>* skipped) {
    // Restorable state is shallow; anything nested deeper is not ours (and
    // the value reader would drop it silently).
    int deepest = 0;
    const nlohmann::json json = nlohmann::json::parse(
        bytes.begin(), bytes.end(),
        [&deepest](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            deepest = std::max(deepest, depth);
            return true;
        },
        false);
    if (json.is_discarded()) {
        reason = "not JSON";
        return std::nullopt;
    }
    if (deepest > kMaximumDepth) {
        reason = "nested too deeply";
        return std::nullopt;
    }
    if (!json.is_object() || !json.contains(kFormatKey) || json[kFormatKey] != kFormatName) {
        reason = "not a restoration archive";
        return std::nullopt;
    }
    Contents archive;
    auto dictionary = [&](const nlohmann::json& value) -> std::optional<PropertyValue::Dictionary> {
        if (!value.is_object()) return std::nullopt;
        auto decoded = propertyValueFromJSON(value);
        if (!decoded || decoded->asDictionary() == nullptr) return std::nullopt;
        return *decoded->asDictionary();
    };
    if (json.contains(kApplicationKey)) {
        auto application = dictionary(json[kApplicationKey]);
        if (!application) {
            reason = "application state is not a dictionary";
            return std::nullopt;
        }
        archive.application = std::move(*application);
    }
    // Each a dictionary of dictionaries; `what` and `item` name them in the reason. A section that
    // is `lenient` leaves out what is not in that form, each part with its reason in `skipped`;
    // any other refuses the file.
    const auto section = [&](const char* key, const std::string& what, const std::string& item, bool lenient,
                             std::map<std::string, PropertyValue::Dictionary>& into) {
        const auto fault = [&](const std::string& why) {
            if (!lenient) {
                reason = why;
                return false;
            }
            if (skipped != nullptr) skipped->push_back(why);
            return true;
        };
        if (!json.contains(key)) return true;
        const auto& states = json[key];
        if (!states.is_object()) return fault(what + " states are not a dictionary");
        for (const auto& [path, state] : states.items()) {
            auto values = dictionary(state);
            if (!values) {
                if (!fault("state of " + item + "\"" + path + "\" is not a dictionary")) return false;
                continue;
            }
            into[path] = std::move(*values);
        }
        return true;
    };
    // Files from before windows were kept have no window section: their
    // controllers' state still counts. A damaged window section costs the
    // windows' places alone (they open where a first start puts them), never
    // the screens' state.
    if (!section(kControllersKey, "controller", "", false, archive.controllers) ||
        !section(kWindowsKey, "window", "window ", true, archive.windows))
        return std::nullopt;
    return archive;
}

std::string RestorationArchive::encodeFile(const Contents& contents) {
    nlohmann::json controllers = nlohmann::json::object();
    for (const auto& [path, values] : contents.controllers) controllers[path] = toJSON(PropertyValue(values));
    nlohmann::json windows = nlohmann::json::object();
    for (const auto& [path, values] : contents.windows) windows[path] = toJSON(PropertyValue(values));
    nlohmann::json json = nlohmann::json::object();
    json[kFormatKey] = kFormatName;
    json[kApplicationKey] = toJSON(PropertyValue(contents.application));
    json[kControllersKey] = std::move(controllers);
    json[kWindowsKey] = std::move(windows);
    // Text that is not UTF-8 is written with replacement characters rather
    // than losing the whole save.
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string RestorationArchive::defaultFilePath() {
    return FileManager::defaultManager().preferencesDirectory() + "/" + kFileName;
}

RestorationArchive::RestorationArchive(std::string filePath) : filePath_(std::move(filePath)) {}

RestorationArchive::~RestorationArchive() = default;

std::shared_ptr<RestorationArchive::Delegate> RestorationArchive::delegate() {
    if (auto delegate = delegate_.lock()) return delegate;
    if (!defaultDelegate_) {
        defaultDelegate_ = std::make_shared<AppVersionRestorationGate>(
            [] { return Bundle::main().infoString("CFBundleVersion"); });
    }
    return defaultDelegate_;
}

namespace {

// The roots of `windows`.
std::vector<std::shared_ptr<ViewController>> rootsOf(const std::vector<MainWindow*>& windows) {
    std::vector<std::shared_ptr<ViewController>> roots;
    for (MainWindow* window : windows) {
        if (window != nullptr) roots.push_back(window->rootViewController());
    }
    return roots;
}

// The key of a window's place: its root's identifier (empty for a window
// without a restorable root, which keeps no place).
std::string windowKey(const MainWindow& window) {
    const auto root = window.rootViewController();
    return root ? root->restorationIdentifier() : std::string();
}

}  // namespace

bool RestorationArchive::save(const std::vector<std::shared_ptr<ViewController>>& roots) {
    return write({}, roots);
}

bool RestorationArchive::saveWindows(const std::vector<MainWindow*>& windows) {
    return write(windows, rootsOf(windows));
}

bool RestorationArchive::restore(const std::vector<std::shared_ptr<ViewController>>& roots) {
    return read({}, roots);
}

bool RestorationArchive::restoreWindows(const std::vector<MainWindow*>& windows) {
    return read(windows, rootsOf(windows));
}

bool RestorationArchive::write(const std::vector<MainWindow*>& windows,
                               const std::vector<std::shared_ptr<ViewController>>& roots) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    RestorationCoder application;
    if (!delegate()->shouldSaveApplicationState(application)) return false;
    Contents contents;
    contents.application = application.values();
    for (MainWindow* window : windows) {
        if (window == nullptr || windowKey(*window).empty()) continue;
        RestorationCoder coder;
        window->encodeRestorableState(coder);
        contents.windows[windowKey(*window)] = coder.values();
    }
    for (const auto& root : roots) {
        if (!root) continue;
        walk(*root, "", [&](const std::string& path, ViewController& controller) {
            RestorationCoder coder;
            controller.encodeRestorableState(coder);
            contents.controllers[path] = coder.values();
        });
    }
    const std::string text = encodeFile(contents);
    FileManager& files = FileManager::defaultManager();
    if (const auto slash = filePath_.find_last_of('/'); slash != std::string::npos && slash > 0) {
        files.createDirectory(filePath_.substr(0, slash), true);
    }
    if (auto error = files.writeFile(filePath_, text, WriteOptions::Atomic)) {
        logLine(OSLogType::Error,
                "cannot save restoration state to " + filePath_ + ": " + error->description);
        return false;
    }
    return true;
}

bool RestorationArchive::read(const std::vector<MainWindow*>& windows,
                              const std::vector<std::shared_ptr<ViewController>>& roots) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    if (read_) return false;
    read_ = true;
    auto bytes = FileManager::defaultManager().readFileSafely(filePath_, kMaximumFileSize);
    if (!bytes) {
        if (!bytes.error().isNoSuchFile()) {
            logLine(OSLogType::Error,
                    "ignoring restoration state " + filePath_ + ": " + bytes.error().description);
        }
        return false;
    }
    std::string reason;
    std::vector<std::string> skipped;
    auto archive = decodeFile(*bytes, reason, &skipped);
    if (!archive) {
        logLine(OSLogType::Error, "ignoring restoration state " + filePath_ + ": " + reason);
        return false;
    }
    for (const auto& part : skipped)
        logLine(OSLogType::Error, "ignoring part of restoration state " + filePath_ + ": " + part);
    // The gate is the screens': a window's place is the desktop's, checked
    // against today's screens as it is taken, and comes back from any version.
    const bool restoresState =
        delegate()->shouldRestoreApplicationState(RestorationCoder(archive->application));
    bool handedOver = false;
    // The places first: a screen that reads its size while it takes its state
    // finds the window's own.
    for (MainWindow* window : windows) {
        if (window == nullptr || windowKey(*window).empty()) continue;
        const auto found = archive->windows.find(windowKey(*window));
        if (found == archive->windows.end()) continue;
        window->decodeRestorableState(RestorationCoder(found->second));
        handedOver = true;
    }
    if (!restoresState) return handedOver;
    for (const auto& root : roots) {
        if (!root) continue;
        walk(*root, "", [&](const std::string& path, ViewController& controller) {
            auto found = archive->controllers.find(path);
            if (found == archive->controllers.end()) return;
            controller.decodeRestorableState(RestorationCoder(found->second));
            handedOver = true;
        });
    }
    return handedOver;
}

bool RestorationArchive::saveAllWindows() {
    return saveWindows(MainWindow::windows());
}

void RestorationArchive::saveOnResignActiveAndQuit() {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    // Every ending of the program (the quit key, a window closed, an end
    // signal, the session's end) closes the windows and quits: the windows'
    // places are written here with their screens' state, as they stood then.
    auto saveAll = [this](const NotificationCenter::Notification&) { saveAllWindows(); };
    // The lifecycle source's notices, not Qt's states: it is the one place
    // that maps them. The tokens end the hooks with the archive.
    auto& center = NotificationCenter::defaultCenter();
    observations_.clear();
    for (const char* name :
         {kDesktopApplicationDidResignActiveNotification, kApplicationDidEnterBackgroundNotification,
          kApplicationWillTerminateNotification}) {
        observations_.push_back(center.addObserver(name, nullptr, saveAll));
    }
}

AppVersionRestorationGate::AppVersionRestorationGate(std::function<std::optional<std::string>()> version)
    : version_(std::move(version)) {}

bool AppVersionRestorationGate::shouldSaveApplicationState(RestorationCoder& coder) {
    if (auto version = version_()) coder.encode(kAppVersionKey, *version);
    return true;
}

bool AppVersionRestorationGate::shouldRestoreApplicationState(const RestorationCoder& coder) {
    auto running = version_();
    auto saved = coder.decode<std::string>(kAppVersionKey);
    return running && saved && *saved == *running;
}

}  // namespace platform
