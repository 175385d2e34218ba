/*
 * Builds a throwaway XDG application registry inside a TemporaryFolder. The constructor points the
 * system data and config variables at the folder's "sys-data" and "sys-config" subfolders through
 * variables_, then creates the folders that entries go into. The install and write methods then
 * place desktop entries and config files at the user or system location that applicationsFolder
 * and configFolder resolve.
 */
#include "testsupport/FakeDesktopApplications.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tervolo::testsupport {

FakeDesktopApplications::FakeDesktopApplications(const TemporaryFolder& folder, const std::string& desktop)
    : folder_(folder) {
    // An empty desktop maps to nullopt, so that variable gets no value at all rather than an empty
    // string.
    const std::pair<const char*, std::optional<std::string>> values[] = {
        {"XDG_DATA_DIRS", folder.file("sys-data")},
        {"XDG_CONFIG_DIRS", folder.file("sys-config")},
        {"XDG_CURRENT_DESKTOP", desktop.empty() ? std::nullopt : std::optional<std::string>(desktop)},
    };
    for (const auto& [variable, value] : values) variables_.set(variable, value);
    // These folders are created up front; writeFile creates any deeper subfolders on demand.
    std::filesystem::create_directories(applicationsFolder(Place::user));
    std::filesystem::create_directories(applicationsFolder(Place::system));
    std::filesystem::create_directories(configFolder(Place::system));
}

std::string FakeDesktopApplications::applicationsFolder(Place place) const {
    // For the system place this is "<folder>/sys-data/applications", the "applications" folder
    // below the XDG_DATA_DIRS entry set in the constructor.
    return (place == Place::user ? folder_.dataHome() : folder_.file("sys-data")) + "/applications";
}

std::string FakeDesktopApplications::configFolder(Place place) const {
    // Unlike applicationsFolder, no "/applications" suffix is added: config files sit directly in
    // the config home or "sys-config".
    return place == Place::user ? folder_.configHome() : folder_.file("sys-config");
}

void FakeDesktopApplications::installApplication(const std::string& id,
                                                 const std::vector<std::string>& schemes, Place place) {
    std::string types;
    // Every scheme gets a trailing ';': {"a", "b"} gives "x-scheme-handler/a;x-scheme-handler/b;".
    // No schemes leaves the MimeType line empty.
    for (const std::string& scheme : schemes) types += "x-scheme-handler/" + scheme + ";";
    // The part before the first dot: "signal.desktop" gives "signal" and "Exec=/usr/bin/signal
    // %u". An id without a dot is used whole.
    const std::string name = id.substr(0, id.find('.'));
    writeApplicationsFile(id,
                          "[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=" +
                              name +
                              "\n"
                              "Exec=/usr/bin/" +
                              name +
                              " %u\n"
                              "MimeType=" +
                              types + "\n",
                          place);
}

void FakeDesktopApplications::writeApplicationsFile(const std::string& relative, const std::string& text,
                                                    Place place) {
    writeFile(applicationsFolder(place) + "/" + relative, text);
}

void FakeDesktopApplications::writeConfigFile(const std::string& relative, const std::string& text,
                                              Place place) {
    writeFile(configFolder(place) + "/" + relative, text);
}

void FakeDesktopApplications::writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Truncates, so a second write to the same path replaces the earlier text.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // The stream state is checked only after writing, so a failed open or a failed write both
    // throw.
    if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace tervolo::testsupport
