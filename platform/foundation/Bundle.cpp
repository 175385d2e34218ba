/*
 * Finds the application's resources and plug-ins folders from the running executable's path, reads
 * Info.json into a dictionary, applies TERVOLO_ environment overrides on every read, and looks up
 * translations. Each lookup result is cached in the Bundle, and an empty result is cached too. All
 * of that cached state sits behind mutex_, and every *Locked helper is called with it held. The
 * setters and reload() drop the caches that depend on what they change, so the next read computes
 * them again.
 */
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/PlatformName.hpp"

#include <unistd.h>

#include <cstdlib>

#include "platform/dispatch/Environment.hpp"
#include "platform/dispatch/SharedInstance.hpp"
#include "platform/foundation/FileManager.hpp"
#include "platform/foundation/PropertyValueJSON.hpp"

namespace platform {

namespace {

constexpr const char* kInfoFileName = "Info.json";
constexpr const char* kInfoTemplateName = "Info.json.in";
constexpr const char* kOverridePrefix = "TERVOLO_";
// Size cap passed to readFileSafely for Info.json and for translation files.
constexpr size_t kMaximumDataFileSize = 4 * 1024 * 1024;

// Empty when TERVOLO_SOURCE_DIR is unset or empty; "/src" gives "/src/resources" without checking
// that the folder exists.
std::string sourceResources() {
    const auto source = Environment::nonEmptyValue("TERVOLO_SOURCE_DIR");
    if (!source) return {};
    return *source + "/resources";
}

// The installed layout's folders under the prefix, which is the parent of
// the executable's folder ("bin").
constexpr const char* kPrefixResources = "/share/TervoloNG";
constexpr const char* kPrefixPlugIns = "/lib/TervoloNG/PlugIns";
// The build tree's names.
constexpr const char* kResourcesFolderName = "/resources";
constexpr const char* kPlugInsFolderName = "/PlugIns";

// Drops the last component: "/opt/t/bin" gives "/opt/t". "/opt" gives "" because the slash is at
// index 0, and a text with no slash also gives "". That empty result ends the upward walk in
// resourcesFolderForExecutableIn.
std::string parentFolder(const std::string& folder) {
    const auto slash = folder.find_last_of('/');
    if (slash == std::string::npos) return {};
    return folder.substr(0, slash);
}

// Parsing runs with exceptions off, so malformed text yields a discarded value that is not an
// object. Bad JSON, top-level arrays or scalars, and unreadable files all give nothing.
std::optional<nlohmann::json> readJSONObject(const std::string& path) {
    auto bytes = FileManager::defaultManager().readFileSafely(path, kMaximumDataFileSize);
    if (!bytes) return std::nullopt;
    nlohmann::json json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    return json;
}

// Read through Environment (never getenv): values are asked for on any thread, while a test may
// be putting others in place.
std::optional<std::string> overrideFor(const std::string& key) {
    return Environment::value(kOverridePrefix + key);
}

// An override replaces the value with a string, or with a list of strings when
// the value it replaces is a list ("a,b" → ["a","b"], "" → []).
PropertyValue overrideValue(const std::string& text, const PropertyValue* original) {
    // Empty pieces are skipped: "a,,b," steps start 0→2→3→5 and pushes only "a" and "b". With no
    // original, or a non-list original, the raw text becomes a string value.
    if (original == nullptr || original->asList() == nullptr) return text;
    PropertyValue::List list;
    size_t start = 0;
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) list.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return PropertyValue(std::move(list));
}

// The first variable that is set and non-empty decides, even when later ones differ. "de_DE.UTF-8"
// gives "de", "sr@latin" gives "sr", and "C.UTF-8" gives "en".
std::string languageFromEnvironment() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto value = Environment::nonEmptyValue(variable);
        if (!value) continue;
        const std::string& text = *value;
        if (text == "C" || text == "POSIX" || text.rfind("C.", 0) == 0) return "en";
        const auto end = text.find_first_of("_.@");
        return end == std::string::npos ? text : text.substr(0, end);
    }
    return "en";
}

}  // namespace

Bundle& Bundle::main() {
    // The factory lambda is written inside a member, so it can reach the private constructor.
    return SharedInstance<Bundle>::get([] { return new Bundle; });
}

std::string Bundle::executableFolder() {
    char buffer[4096];
    // readlink does not terminate the text, so the string is built from the returned length. A
    // failure (-1) or an empty result gives an empty folder.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    return parentFolder(std::string(buffer, static_cast<size_t>(length)));
}

std::string Bundle::resourcesFolderForExecutableIn(const std::string& executableFolder) {
    if (executableFolder.empty()) return {};
    const FileManager& files = FileManager::defaultManager();
    // A folder counts as resources only if Info.json exists in it; the template alone is not
    // enough here.
    const auto holdsInfo = [&files](const std::string& folder) {
        return files.fileExists(folder + "/" + kInfoFileName);
    };
    // The installed layout first: walking up from <prefix>/bin could otherwise
    // meet an unrelated "resources" folder above the prefix.
    const std::string prefix = parentFolder(executableFolder);
    // For /opt/t/bin this tries /opt/t/share/TervoloNG/Info.json before any walk.
    if (!prefix.empty() && holdsInfo(prefix + kPrefixResources)) return prefix + kPrefixResources;
    // For /b/app/tests this tries /b/app/tests/resources, then /b/app/resources, then
    // /b/resources. The root "/resources" is never tried, because the parent of "/b" is empty.
    for (std::string folder = executableFolder; !folder.empty(); folder = parentFolder(folder)) {
        if (holdsInfo(folder + kResourcesFolderName)) return folder + kResourcesFolderName;
    }
    return {};
}

std::string Bundle::plugInsFolderForExecutableIn(const std::string& executableFolder) {
    if (executableFolder.empty()) return {};
    const FileManager& files = FileManager::defaultManager();
    // The build-tree plug-ins folder wins over the installed one, the reverse of the order used
    // for resources.
    if (files.isDirectory(executableFolder + kPlugInsFolderName))
        return executableFolder + kPlugInsFolderName;
    const std::string prefix = parentFolder(executableFolder);
    if (!prefix.empty() && files.isDirectory(prefix + kPrefixPlugIns)) return prefix + kPrefixPlugIns;
    return {};
}

std::string Bundle::resourcePathLocked() const {
    // The override is returned as is and never cached, so clearing it falls back to the cached or
    // found path.
    if (resourcesOverride_) return *resourcesOverride_;
    if (!resourcePath_) {
        std::string found = resourcesFolderForExecutableIn(executableFolder());
        if (found.empty()) {
            const std::string source = sourceResources();
            // The source fallback only needs the folder to exist, not Info.json. An empty result
            // is still cached, so a failed search is not retried until reload().
            if (!source.empty() && FileManager::defaultManager().isDirectory(source)) found = source;
        }
        resourcePath_ = found;
    }
    return *resourcePath_;
}

const PropertyValue::Dictionary& Bundle::baseDictionaryLocked() const {
    // Also filled directly by setInfoDictionaryForTesting, which bypasses the files. An empty
    // dictionary is cached like any other.
    if (!dictionary_) {
        const std::string folder = resourcePathLocked();
        std::optional<nlohmann::json> json;
        if (!folder.empty()) {
            json = readJSONObject(folder + "/" + kInfoFileName);
            // The source tree holds only the template; its placeholders are
            // inside strings, so it is valid JSON as it stands.
            if (!json) json = readJSONObject(folder + "/" + kInfoTemplateName);
        }
        // Reached when no resources folder was found, or when neither file in it parsed as an
        // object.
        if (!json) {
            const std::string source = sourceResources();
            if (!source.empty()) json = readJSONObject(source + "/" + kInfoTemplateName);
        }
        // A plain JSON object of keys, texts, numbers and lists.
        std::optional<PropertyValue> value;
        if (json) value = propertyValueFromJSON(*json);
        const PropertyValue::Dictionary* dictionary = value ? value->asDictionary() : nullptr;
        // A JSON object that propertyValueFromJSON does not turn into a dictionary leaves the
        // dictionary empty.
        dictionary_ = dictionary ? *dictionary : PropertyValue::Dictionary{};
    }
    return *dictionary_;
}

PropertyValue::Dictionary Bundle::infoDictionary() const {
    std::lock_guard lock(mutex_);
    PropertyValue::Dictionary dictionary = baseDictionaryLocked();
    // Only keys already in the base dictionary are overridden. An environment variable for an
    // absent key never adds that key here, unlike objectForInfoDictionaryKey.
    for (auto& [key, value] : dictionary) {
        if (auto text = overrideFor(key)) value = overrideValue(*text, &value);
    }
    return dictionary;
}

std::optional<PropertyValue> Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const PropertyValue::Dictionary& dictionary = baseDictionaryLocked();
    const auto found = dictionary.find(key);
    const PropertyValue* original = found == dictionary.end() ? nullptr : &found->second;
    // An override for an absent key returns a plain string, since there is no list to match.
    if (auto text = overrideFor(key)) return overrideValue(*text, original);
    if (original == nullptr) return std::nullopt;
    return *original;
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
    auto value = objectForInfoDictionaryKey(key);
    if (!value) return std::nullopt;
    return value->asString();
}

std::vector<std::string> Bundle::infoStringList(const std::string& key) const {
    std::vector<std::string> list;
    auto value = objectForInfoDictionaryKey(key);
    if (!value) return list;
    // A single string becomes a one-item list, and list items that are not strings are dropped.
    if (auto text = value->asString()) {
        list.push_back(std::move(*text));
    } else if (const PropertyValue::List* items = value->asList()) {
        for (const PropertyValue& item : *items) {
            if (auto itemText = item.asString()) list.push_back(std::move(*itemText));
        }
    }
    return list;
}

std::string Bundle::resourcePath() const {
    std::lock_guard lock(mutex_);
    return resourcePathLocked();
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type) const {
    std::vector<std::string> folders;
    {
        std::lock_guard lock(mutex_);
        // The lock is held only to read the folder; the file checks below run unlocked.
        folders.push_back(resourcePathLocked());
    }
    // Resources that the build does not copy are found in the source tree.
    folders.push_back(sourceResources());
    const std::string file = type.empty() ? name : name + "." + type;
    for (const std::string& folder : folders) {
        // An empty folder is skipped, so without either folder the result is nothing.
        if (folder.empty()) continue;
        const std::string path = folder + "/" + file;
        if (FileManager::defaultManager().fileExists(path)) return path;
    }
    return std::nullopt;
}

std::string Bundle::builtInPlugInsPath() const {
    std::lock_guard lock(mutex_);
    if (plugInsOverride_) return *plugInsOverride_;
    // An empty result is cached as well, until reload().
    if (!plugInsPath_) plugInsPath_ = plugInsFolderForExecutableIn(executableFolder());
    return *plugInsPath_;
}

std::string Bundle::languageLocked() const {
    return languageOverride_ ? *languageOverride_ : languageFromEnvironment();
}

std::string Bundle::localizedString(const std::string& key, const std::string& value,
                                    const std::string& table) const {
    std::string tableName = table.empty() ? "Localizable" : table;
    std::string language;
    {
        std::lock_guard lock(mutex_);
        language = languageLocked();
        // Language is part of the key, so changing the language override switches tables without
        // clearing the cache.
        const auto cacheKey = std::make_pair(language, tableName);
        auto cached = tables_.find(cacheKey);
        if (cached != tables_.end()) {
            auto text = cached->second.find(key);
            if (text != cached->second.end()) return text->second;
            return value.empty() ? key : value;
        }
    }
    // Load outside the lock (file access), then publish.
    std::map<std::string, std::string> entries;
    // For example "<resources>/translations/de/Localizable.json", falling back to the source
    // tree's copy.
    if (auto path = pathForResource("translations/" + language + "/" + tableName, "json")) {
        if (auto json = readJSONObject(*path)) {
            for (const auto& [entryKey, entryValue] : json->items()) {
                // Non-string entries are ignored, so they fall through to `value` or the key.
                if (entryValue.is_string()) entries.emplace(entryKey, entryValue.get<std::string>());
            }
        }
    }
    std::lock_guard lock(mutex_);
    // Two threads may both load the same table while unlocked. try_emplace keeps whichever was
    // stored first and drops the other. A missing file stores an empty map, so the file is not
    // searched for again.
    auto& stored = tables_.try_emplace(std::make_pair(language, tableName), std::move(entries)).first->second;
    auto text = stored.find(key);
    if (text != stored.end()) return text->second;
    return value.empty() ? key : value;
}

void Bundle::setInfoDictionaryForTesting(std::optional<PropertyValue::Dictionary> dictionary) {
    std::lock_guard lock(mutex_);
    // Passing nothing makes the next read load from the files again.
    dictionary_ = std::move(dictionary);
}

void Bundle::setResourcesDirectory(std::optional<std::string> folder) {
    std::lock_guard lock(mutex_);
    resourcesOverride_ = std::move(folder);
    // The cached resourcePath_ is kept, because an override always takes precedence over it.
    dictionary_.reset();
    tables_.clear();
}

void Bundle::setBuiltInPlugInsDirectory(std::optional<std::string> folder) {
    std::lock_guard lock(mutex_);
    plugInsOverride_ = std::move(folder);
}

void Bundle::setLanguageForTesting(std::optional<std::string> language) {
    std::lock_guard lock(mutex_);
    languageOverride_ = std::move(language);
}

void Bundle::reload() {
    std::lock_guard lock(mutex_);
    // The overrides set through the other hooks stay in place.
    dictionary_.reset();
    resourcePath_.reset();
    plugInsPath_.reset();
    tables_.clear();
}

std::string localizedString(const std::string& key) {
    return Bundle::main().localizedString(key);
}

std::string productNameForPlatform(const std::string& product) {
    // Looks up a key such as "<product> for <platform name>" and returns that key text when there
    // is no translation.
    return Bundle::main().localizedString(product + " for " + kPlatformName);
}

}  // namespace platform
