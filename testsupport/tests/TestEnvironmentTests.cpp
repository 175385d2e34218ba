/*
 * Checks the test support itself. A TestEnvironment must change the program's variables, clock,
 * search index and documents folder while alive, and must run its resets at both ends. It must
 * then undo all of this without touching the process's real environment. A TemporaryFolder must be
 * removed even while another thread empties it, and eventually() must wait for a condition and
 * give up at its timeout.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/Date.hpp"
#include "platform/dispatch/Environment.hpp"
#include "platform/foundation/FileManager.hpp"
#include "platform/searchindex/SearchIndex.hpp"
#include "testsupport/Eventually.hpp"
#include "testsupport/ScopedEnvironment.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/TestEnvironment.hpp"

namespace tervolo::testsupport {
namespace {

std::optional<std::string> variable(const char* name) {
    return platform::Environment::value(name);
}

int resetsRun = 0;
// This registers during static initialisation, so each TestEnvironment in this binary adds one to
// the counter when it is made and one when it ends.
const bool registered = TestEnvironment::registerReset([] { ++resetsRun; });

std::optional<std::string> real(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST(TestEnvironmentTest, EverythingItChangesIsPutBackAfterwards) {
    ASSERT_TRUE(registered);
    const std::optional<std::string> before = real("XDG_CONFIG_HOME");
    // outside is an optional so that the outer variables can be ended partway through the test and
    // their own restoring checked.
    std::optional<ScopedEnvironment> outside;
    outside.emplace("XDG_DATA_HOME", "/nonexistent/data");
    // A null value makes the variable read as unset for the program.
    outside->set("XDG_CONFIG_HOME", nullptr);
    const auto clockBefore = platform::Clock::current();
    platform::SearchIndex* const indexBefore = &platform::SearchIndex::defaultSearchableIndex();
    const int resetsBefore = resetsRun;
    std::string root;
    {
        TestEnvironment environment(TestEnvironment::Options{1000000000.0, 50.0});
        root = environment.folder().path();
        EXPECT_EQ(resetsRun, resetsBefore + 1);
        EXPECT_EQ(platform::FileManager::defaultManager().documentsDirectory(),
                  environment.folder().dataHome() + "/TervoloNG");
        EXPECT_EQ(variable("XDG_CONFIG_HOME"), environment.folder().configHome());
        environment.variables().set("TERVOLO_QuovaLocationSettingsURL", "settings:location");
        EXPECT_EQ(variable("TERVOLO_QuovaLocationSettingsURL"), "settings:location");
        EXPECT_DOUBLE_EQ(platform::Date::now().unixTime(), 1000000000.0);
        environment.advance(2.5);
        // The monotonic clock starts at the options' 50 s, and the 2.5 s advance brings it to
        // 52.5.
        EXPECT_DOUBLE_EQ(platform::Clock::current()->monotonicSeconds(), 52.5);
        EXPECT_EQ(&platform::SearchIndex::defaultSearchableIndex(), &environment.searchIndex());

        // A folder the test made read-only is still removed.
        const std::string locked = environment.folder().file("locked");
        ASSERT_EQ(::mkdir(locked.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((locked + "/inner").c_str(), 0700), 0);
        // Mode 0500 takes away the write right, so inner cannot be removed until
        // makeFoldersWritable gives it back.
        ASSERT_EQ(::chmod(locked.c_str(), 0500), 0);
    }
    // The destructor has run the resets a second time.
    EXPECT_EQ(resetsRun, resetsBefore + 2);
    EXPECT_EQ(variable("XDG_DATA_HOME"), "/nonexistent/data");
    EXPECT_EQ(variable("XDG_CONFIG_HOME"), std::nullopt);
    EXPECT_EQ(variable("TERVOLO_QuovaLocationSettingsURL"), std::nullopt);
    EXPECT_EQ(platform::Clock::current(), clockBefore);
    EXPECT_EQ(&platform::SearchIndex::defaultSearchableIndex(), indexBefore);
    EXPECT_FALSE(std::filesystem::exists(root));
    // Ending the outer variables last shows that the nesting unwinds, so the program sees the
    // process's own XDG_DATA_HOME again.
    outside.reset();
    EXPECT_EQ(variable("XDG_DATA_HOME"), real("XDG_DATA_HOME")) << "the process's own value comes back";
    // The process's environment itself was never touched.
    EXPECT_EQ(real("XDG_CONFIG_HOME"), before);
}

// The code under test may still be removing files on a thread of its own (a
// cache cleared in the background) when the test's folder goes: the folder is
// still removed, and no entry vanishing under its walk may throw out of the
// destructor (that ended the whole test program).
TEST(TestEnvironmentTest, AFolderEmptiedMeanwhileByAnotherThreadIsStillRemoved) {
    // The rounds are repeated because whether the remover overlaps the destructor's removal
    // depends on timing.
    for (int round = 0; round < 20; ++round) {
        std::string root;
        std::thread remover;
        {
            TemporaryFolder folder;
            root = folder.path();
            const std::string cache = folder.cacheHome() + "/tiles";
            for (int d = 0; d < 10; ++d) {
                const std::string sub = cache + "/" + std::to_string(d);
                std::filesystem::create_directories(sub);
                // Ten folders of twenty files each give 200 entries for the two removals to race
                // over.
                for (int f = 0; f < 20; ++f) std::ofstream(sub + "/" + std::to_string(f) + ".image") << "x";
            }
            // The thread starts inside the scope, so its remove_all may run while the folder's
            // destructor walks and removes the same tree.
            remover = std::thread([cache] {
                std::error_code ignored;
                std::filesystem::remove_all(cache, ignored);
            });
        }
        remover.join();
        EXPECT_FALSE(std::filesystem::exists(root)) << "round " << round;
    }
}

TEST(TestEnvironmentTest, EventuallyWaitsForAnotherThreadAndGivesUpAtItsTimeout) {
    std::atomic<bool> done{false};
    std::thread worker([&] { done = true; });
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    worker.join();
    // With a 20 ms limit, a condition that never holds makes eventually return false.
    EXPECT_FALSE(eventually([] { return false; }, std::chrono::milliseconds(20)));
}

}  // namespace
}  // namespace tervolo::testsupport
