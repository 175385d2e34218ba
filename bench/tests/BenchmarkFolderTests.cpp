/*
 * Tests that a BenchmarkFolder, while it lives, points HOME and the XDG data, config, cache, state
 * and runtime variables at folders under its own root in the temporary directory, and that
 * FileManager follows those variables even after it has read them once. When the folder is
 * destroyed, its root is gone and the earlier HOME and documents folder are back with their files
 * intact. The second test checks that contains() and remove() refuse every path not below the
 * root, including paths that escape through .., symlinks, a name prefix or an empty path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bench/BenchmarkFolder.hpp"
#include "platform/dispatch/Environment.hpp"
#include "platform/foundation/FileManager.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace tervolo::bench {
namespace {

namespace fs = std::filesystem;

// Makes any missing parent folders first; the file's only job is to be there afterwards as proof
// that nothing removed it.
void writeFile(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "kept";
}

// When text is shorter than prefix, compare sees the whole text against the whole prefix and
// returns nonzero: "abc" does not start with "abcd".
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The program has read its environment (the user's folders) before the benchmark makes its folder:
// every folder it reads from then on is the benchmark's, and the user's come back unharmed after.
TEST(BenchmarkFolderTest, TheProgramReadsTheBenchmarksFoldersAndTheUsersComeBack) {
    testsupport::TemporaryFolder user;  // stands for the user's own folders
    testsupport::ScopedEnvironment userHome("HOME", user.path().c_str());
    // Read before the BenchmarkFolder exists, so the test also shows that a value FileManager has
    // already resolved does not stick once the environment changes.
    const std::string userDocuments = platform::FileManager::defaultManager().documentsDirectory();
    ASSERT_TRUE(startsWith(userDocuments, user.dataHome()));
    writeFile(fs::path(userDocuments) / "points" / "mine.QuovaMapPoint");

    std::string root;
    {
        // Scoped so the destructor runs before the checks after the block.
        BenchmarkFolder folder("environment");
        root = folder.root();
        // The root is expected under the canonical temporary directory, so a temporary path
        // reached through a symlink still matches.
        EXPECT_TRUE(startsWith(
            root,
            fs::weakly_canonical(platform::FileManager::defaultManager().temporaryDirectory()).string()));
        EXPECT_EQ(platform::Environment::value("HOME"), root);
        // Checks both the single lookup and the full map a child process would inherit.
        const auto all = platform::Environment::all();  // what a child process is given
        for (const auto& [variable, expected] :
             {std::pair<std::string, std::string>{"XDG_DATA_HOME", folder.dataHome()},
              {"XDG_CONFIG_HOME", folder.configHome()},
              {"XDG_CACHE_HOME", folder.cacheHome()},
              {"XDG_STATE_HOME", folder.stateHome()},
              {"XDG_RUNTIME_DIR", folder.path("runtime")}}) {
            EXPECT_EQ(platform::Environment::value(variable), expected) << variable;
            // ASSERT rather than EXPECT, because at() below would throw if the variable were
            // missing.
            ASSERT_EQ(all.count(variable), 1u) << variable;
            EXPECT_EQ(all.at(variable), expected) << variable;
            EXPECT_TRUE(fs::is_directory(expected)) << variable;
        }
        auto& files = platform::FileManager::defaultManager();
        // The trailing "/" requires a path strictly below the folder, not just one that shares its
        // name as a prefix.
        EXPECT_TRUE(startsWith(files.documentsDirectory(), folder.dataHome() + "/"));
        EXPECT_TRUE(startsWith(files.preferencesDirectory(), folder.configHome() + "/"));
        EXPECT_TRUE(startsWith(files.cachesDirectory(), folder.cacheHome() + "/"));

        // Changed after FileManager has already been queried; the next line checks that the
        // documents folder follows the new value.
        folder.set("XDG_DATA_HOME", folder.path("documents-1000"));
        EXPECT_TRUE(startsWith(files.documentsDirectory(), folder.path("documents-1000") + "/"));
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(platform::FileManager::defaultManager().documentsDirectory(), userDocuments);
    EXPECT_EQ(platform::Environment::value("HOME"), user.path());
    EXPECT_TRUE(fs::exists(fs::path(userDocuments) / "points" / "mine.QuovaMapPoint"));
}

// Whatever path a benchmark computes, only what lies below its own root can go.
TEST(BenchmarkFolderTest, RemovesOnlyWhatLiesBelowItsRoot) {
    testsupport::TemporaryFolder outside;
    BenchmarkFolder folder("guard");
    const fs::path root = folder.root();
    // For example, "/tmp/x-environment" gives "/tmp/x-environment-other", which would pass a bare
    // string-prefix check.
    const fs::path sibling = root.string() + "-other";  // shares the root's name as a prefix
    writeFile(sibling / "kept");
    writeFile(fs::path(outside.dataHome()) / "TervoloNG" / "points" / "mine.QuovaMapPoint");
    // A link inside the root that leads to the outside folder, so a check done without resolving
    // links would wrongly accept paths through it.
    fs::create_directory_symlink(outside.dataHome(), root / "link");
    struct Case {
        std::string name;
        fs::path path;
        fs::path survivor;  // what must still be there afterwards
    };
    // Each case pairs a path that must be refused with a file or folder that must still exist
    // afterwards.
    const Case refused[] = {
        {"the root itself", root, root / "data"},
        {"the root with a trailing separator", root.string() + "/", root / "data"},
        {"the root's parent", root.parent_path(), root / "data"},
        {"the file system's root", "/", root / "data"},
        {"a sibling named like the root", sibling, sibling / "kept"},
        {"out of the root by ..",
         root.string() + "/data/../../" + fs::path(outside.path()).filename().string(), outside.dataHome()},
        {"up to the temporary folder by ..", root / "data" / ".." / "..", root / "data"},
        {"through a link out of the root", root / "link" / "TervoloNG",
         outside.dataHome() + "/TervoloNG/points"},
        {"a link that leads out of the root", root / "link", outside.dataHome() + "/TervoloNG/points"},
        {"a relative path", "data", root / "data"},
        {"the user's folder", outside.dataHome(),
         outside.dataHome() + "/TervoloNG/points/mine.QuovaMapPoint"},
        {"an empty path", fs::path(), root / "data"},
    };
    for (const Case& each : refused) {
        EXPECT_FALSE(folder.contains(each.path)) << each.name;
        // remove() must return false, not just do nothing, for every refused path.
        EXPECT_FALSE(folder.remove(each.path)) << each.name;
        EXPECT_TRUE(fs::exists(each.survivor)) << each.name;
    }

    // Gives the first removal a non-empty tree to delete.
    writeFile(root / "data" / "TervoloNG" / "points" / "a.QuovaMapPoint");
    const fs::path removed[] = {
        root / "data" / "TervoloNG" / "points",
        root / "cache" / "",               // a trailing separator
        root / "state" / ".." / "config",  // .. that stays inside
        root / "never-made",               // nothing to remove: nothing left
    };
    for (const fs::path& path : removed) {
        EXPECT_TRUE(folder.contains(path)) << path;
        EXPECT_TRUE(folder.remove(path)) << path;
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    // Removing a subfolder must leave its parent in place.
    EXPECT_TRUE(fs::exists(root / "data"));
    EXPECT_TRUE(fs::exists(outside.dataHome() + "/TervoloNG/points/mine.QuovaMapPoint"));
    // The sibling lies outside the root, so the folder's destructor leaves it and the test removes
    // it itself.
    fs::remove_all(sibling);
}

}  // namespace
}  // namespace tervolo::bench
