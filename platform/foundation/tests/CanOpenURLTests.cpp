/*
 * Tests DesktopKeyFile parsing, urlScheme extraction and canOpenURL's search for scheme handlers
 * in a fake desktop registry. A TemporaryFolder holds the registry, and FakeDesktopApplications
 * writes .desktop entries, mimeinfo.cache and mimeapps.list files into either the user place or
 * the system place. canOpenURL is then called with no other setup, so each check sees whatever
 * files exist at that moment. The table-driven case list builds a fresh folder and a fresh fake
 * registry for every case, so no case sees another's files.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/CanOpenURL.hpp"
#include "platform/foundation/DesktopKeyFile.hpp"
#include "testsupport/FakeDesktopApplications.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace {

using tervolo::testsupport::FakeDesktopApplications;
using tervolo::testsupport::TemporaryFolder;
using Place = FakeDesktopApplications::Place;

TEST(DesktopKeyFileTest, ReadsGroupsKeysAndListsAndRefusesWhatIsNotAKeyFile) {
    // The input mixes a CRLF header line, blanks around '=', a bracketed key, an empty list item
    // between ";;" and a repeated Type key.
    const auto file = platform::DesktopKeyFile::parse(
        "# comment\n"
        "\n"
        "[Desktop Entry]\r\n"
        "Type = Application\n"
        "Name[de]=Signal\n"
        "MimeType=x-scheme-handler/sgnl;;x-scheme-handler/signalcaptcha;\n"
        "Type=Link\n"
        "[Default Applications]\n"
        "x-scheme-handler/sgnl=signal.desktop\n");
    ASSERT_TRUE(file.has_value());
    // Group names come back in the order they appear in the file.
    EXPECT_EQ(file->groupNames(), (std::vector<std::string>{"Desktop Entry", "Default Applications"}));
    EXPECT_EQ(file->value("Desktop Entry", "Type"), "Application")
        << "blanks around = and the first of a repeat";
    // The bracket suffix stays part of the key, so lookups must use "Name[de]" exactly.
    EXPECT_EQ(file->value("Desktop Entry", "Name[de]"), "Signal");
    // Empty items and the trailing separator are dropped: "a;;b;" lists as a and b.
    EXPECT_EQ(file->list("Desktop Entry", "MimeType"),
              (std::vector<std::string>{"x-scheme-handler/sgnl", "x-scheme-handler/signalcaptcha"}));
    // A value without any ';' still reads as a one-item list.
    EXPECT_EQ(file->list("Default Applications", "x-scheme-handler/sgnl"),
              (std::vector<std::string>{"signal.desktop"}));
    EXPECT_FALSE(file->value("Desktop Entry", "Exec").has_value());
    // group() returns a null pointer for a missing group, whereas value() returns nullopt for a
    // missing key.
    EXPECT_EQ(file->group("Nowhere"), nullptr);

    // Each text breaks one rule, and the whole parse must fail rather than skip the offending
    // line.
    const char* refused[] = {
        "Type=Application\n[Desktop Entry]\n",         // a pair before any group
        "[Desktop Entry]\nthis line has no equals\n",  // neither header nor pair
        "[Desktop Entry\nType=Application\n",          // unclosed header
        "[Desktop [Entry]]\n",                         // brackets inside a header
        "[]\n",                                        // empty group name
        "[A]\nX=1\n[A]\nY=2\n",                        // a group twice
        "[A]\n=value\n",                               // no key
        "[A]\nName=\xff\xfe\n",                        // not UTF-8
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(platform::DesktopKeyFile::parse(text).has_value());
    }
    // The explicit length of 11 keeps the embedded NUL, which the const char* constructor would
    // stop at.
    EXPECT_FALSE(platform::DesktopKeyFile::parse(std::string("[A]\nX=a\0b\n", 11)).has_value()) << "NUL byte";
    EXPECT_TRUE(platform::DesktopKeyFile::parse("").has_value()) << "an empty file is a file without groups";
}

TEST(CanOpenURLTest, SchemeOfWellFormedURLTextOnly) {
    struct Case {
        const char* text;
        std::optional<std::string> scheme;
    };
    // Schemes come back lowercased and may hold '+', '-', '.' and digits after a leading letter.
    // The rest of the text must also be well formed, so spaces, angle brackets, bad percent
    // escapes or raw bytes above 0x7F yield nullopt even when the scheme itself is valid.
    const Case cases[] = {
        {"sgnl://test/", "sgnl"},
        {"SGNL://test/", "sgnl"},
        {"comgooglemaps://test/", "comgooglemaps"},
        {"osm+x-1.a:path", "osm+x-1.a"},
        {"mailto:a@example.invalid", "mailto"},
        {"https://example.invalid/a%20b?q=1#f", "https"},
        {"", std::nullopt},
        {"no scheme at all", std::nullopt},
        {"//host/path", std::nullopt},
        {"1abc://x", std::nullopt},
        {":x", std::nullopt},
        {"http://exa mple.invalid/", std::nullopt},
        {"http://example.invalid/%zz", std::nullopt},
        {"http://example.invalid/%4", std::nullopt},
        {"http://example.invalid/\xc3\xa4", std::nullopt},
        {"http://example.invalid/<x>", std::nullopt},
        {"sg_nl://test/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::urlScheme(c.text), c.scheme);
    }
}

// folder_ is declared before apps_ so it is constructed first; apps_ takes it in its initializer,
// and swapping the two would hand it an unbuilt folder.
class DesktopRegistryTest : public ::testing::Test {
  protected:
    TemporaryFolder folder_;
    FakeDesktopApplications apps_{folder_};
};

TEST_F(DesktopRegistryTest, FileAlwaysOpensInvalidTextNeverAndOtherSchemesNeedAClaim) {
    // file: URLs succeed with no registry entry at all, while every other scheme needs an
    // application that claims it.
    EXPECT_TRUE(platform::canOpenURL("file:///etc/hostname"));
    EXPECT_FALSE(platform::canOpenURL("sgnl://test/"));
    EXPECT_FALSE(platform::canOpenURL("https://example.invalid/"))
        << "nothing is installed in the fake registry";
    // The lines below show the match is case-insensitive and still requires the whole URL to be
    // valid.
    apps_.installApplication("signal.desktop", {"sgnl"});
    EXPECT_TRUE(platform::canOpenURL("sgnl://test/")) << "seen at the next call, without a restart";
    EXPECT_TRUE(platform::canOpenURL("SGNL://other"));
    EXPECT_FALSE(platform::canOpenURL("sgnl://te st/"));
    EXPECT_FALSE(platform::canOpenURL("whatsapp://test/"));
}

TEST_F(DesktopRegistryTest, EachWayOfClaimingASchemeCounts) {
    struct Case {
        const char* name;
        std::function<void(FakeDesktopApplications&)> setUp;
        bool handled;
    };
    // This entry has no MimeType line, so in the cases that use it the claim comes only from a
    // cache or list file.
    const std::string plainEntry = "[Desktop Entry]\nType=Application\nName=Waze\nExec=waze %u\n";
    const Case cases[] = {
        {"MimeType line in the system folder",
         [](auto& a) { a.installApplication("waze.desktop", {"waze"}, Place::system); }, true},
        {"entry in a sub-folder is found by its dashed identifier",
         [&](auto& a) {
             // An entry in a sub-folder is identified by its path with the slash turned into a
             // dash, here vendor-waze.desktop.
             a.writeApplicationsFile("vendor/waze.desktop", plainEntry);
             a.writeApplicationsFile("mimeapps.list",
                                     "[Added Associations]\nx-scheme-handler/waze=vendor-waze.desktop;\n");
         },
         true},
        {"mimeinfo.cache names an installed entry",
         [&](auto& a) {
             a.writeApplicationsFile("waze.desktop", plainEntry, Place::system);
             // A cache line counts only when the entry it names is installed, as the next case
             // shows.
             a.writeApplicationsFile("mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/waze=waze.desktop;\n",
                                     Place::system);
         },
         true},
        {"mimeinfo.cache names an entry that is not installed",
         [](auto& a) {
             a.writeApplicationsFile("mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/waze=waze.desktop;\n",
                                     Place::system);
         },
         false},
        {"added association in the user's config mimeapps.list",
         [&](auto& a) {
             a.writeApplicationsFile("waze.desktop", plainEntry);
             a.writeConfigFile("mimeapps.list", "[Added Associations]\nx-scheme-handler/waze=waze.desktop\n");
         },
         true},
        {"default application in the system config",
         [&](auto& a) {
             a.writeApplicationsFile("waze.desktop", plainEntry, Place::system);
             a.writeConfigFile("mimeapps.list",
                               "[Default Applications]\nx-scheme-handler/waze=waze.desktop\n", Place::system);
         },
         true},
        {"association to an entry that does not exist",
         [](auto& a) {
             a.writeConfigFile("mimeapps.list", "[Added Associations]\nx-scheme-handler/waze=waze.desktop\n");
         },
         false},
        {"removed association in the user's config hides the system's claim",
         [](auto& a) {
             // A user removal overrides the system entry's own MimeType claim for that entry id.
             a.installApplication("waze.desktop", {"waze"}, Place::system);
             a.writeConfigFile("mimeapps.list",
                               "[Removed Associations]\nx-scheme-handler/waze=waze.desktop;\n");
         },
         false},
        {"removed association hides only its own entry",
         [](auto& a) {
             a.installApplication("waze.desktop", {"waze"}, Place::system);
             a.installApplication("other.desktop", {"waze"}, Place::system);
             a.writeConfigFile("mimeapps.list",
                               "[Removed Associations]\nx-scheme-handler/waze=waze.desktop;\n");
         },
         true},
        {"an earlier file's addition stands against a later file's removal",
         [&](auto& a) {
             a.writeApplicationsFile("waze.desktop", plainEntry, Place::system);
             a.writeConfigFile("mimeapps.list", "[Added Associations]\nx-scheme-handler/waze=waze.desktop\n");
             a.writeConfigFile("mimeapps.list",
                               "[Removed Associations]\nx-scheme-handler/waze=waze.desktop\n", Place::system);
         },
         true},
        {"hidden user entry shadows the system's",
         [](auto& a) {
             // A user entry with the same id and Hidden=true masks the system entry completely.
             a.installApplication("waze.desktop", {"waze"}, Place::system);
             a.writeApplicationsFile("waze.desktop",
                                     "[Desktop Entry]\nType=Application\nName=W\nHidden=true\n");
         },
         false},
        {"a link is no application",
         [](auto& a) {
             // The MimeType claim is ignored because the entry's Type is Link, not Application.
             a.writeApplicationsFile(
                 "waze.desktop",
                 "[Desktop Entry]\nType=Link\nURL=https://x.invalid/\nMimeType=x-scheme-handler/waze;\n");
         },
         false},
        {"malformed user entry is skipped, the system's counts",
         [](auto& a) {
             a.installApplication("waze.desktop", {"waze"}, Place::system);
             // A malformed user entry does not mask the system entry of the same id; it is
             // skipped.
             a.writeApplicationsFile("waze.desktop", "MimeType=x-scheme-handler/waze;\n[Desktop Entry]\n");
         },
         true},
        {"malformed entry alone",
         [](auto& a) {
             // One line without '=' makes the whole entry invalid, discarding its MimeType claim.
             a.writeApplicationsFile(
                 "waze.desktop",
                 "[Desktop Entry]\nType=Application\nMimeType=x-scheme-handler/waze;\ngarbage\n");
         },
         false},
        {"oversized entry",
         [](auto& a) {
             // The claim sits before the padding, yet the oversized file is refused as a whole.
             a.writeApplicationsFile("waze.desktop",
                                     "[Desktop Entry]\nType=Application\nMimeType=x-scheme-handler/waze;\n#" +
                                         std::string(70 * 1024, 'x') + "\n");
         },
         false},
        {"entry whose first group is another one",
         [](auto& a) {
             // The entry counts only when Desktop Entry is its first group.
             a.writeApplicationsFile(
                 "waze.desktop",
                 "[Other]\nA=1\n[Desktop Entry]\nType=Application\nMimeType=x-scheme-handler/waze;\n");
         },
         false},
        {"desktop-specific list is read first",
         [](auto& a) {
             a.installApplication("waze.desktop", {"waze"}, Place::system);
             a.writeConfigFile("mimeapps.list", "[Added Associations]\nx-scheme-handler/waze=waze.desktop\n");
             // The list prefixed with the desktop name given to FakeDesktopApplications is read
             // before plain mimeapps.list, so its removal beats the addition.
             a.writeConfigFile("kde-mimeapps.list",
                               "[Removed Associations]\nx-scheme-handler/waze=waze.desktop\n");
         },
         false},
        {"unreadable list is skipped",
         [](auto& a) {
             a.installApplication("waze.desktop", {"waze"}, Place::system);
             // A folder stands where the list file should be; the failed read is skipped and the
             // entry's own claim still counts.
             a.writeConfigFile("mimeapps.list/inside", "a folder where the list should be");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        // The second argument names the current desktop, which selects the prefixed list in the
        // desktop-specific case.
        FakeDesktopApplications apps(folder, "KDE");
        c.setUp(apps);
        EXPECT_EQ(platform::canOpenURL("waze://test/"), c.handled);
    }
}

TEST_F(DesktopRegistryTest, UnsetVariablesFallBackToTheHomeFolders) {
    // Without XDG_DATA_HOME the user's entries are under $HOME/.local/share.
    tervolo::testsupport::ScopedEnvironment variables("HOME", folder_.file("home").c_str());
    // Passing nullptr unsets the variable for the scope of variables.
    variables.set("XDG_DATA_HOME", nullptr);
    // The leading ../../ climbs out of the fake applications folder to land under the HOME set
    // above.
    apps_.writeApplicationsFile(
        "../../home/.local/share/applications/uber.desktop",
        "[Desktop Entry]\nType=Application\nName=U\nMimeType=x-scheme-handler/uber\n");
    EXPECT_TRUE(platform::canOpenURL("uber://test/"));
}

}  // namespace
