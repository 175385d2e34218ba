/*
 * Tests FileManager and FileHandle against real files in a TemporaryFolder. It covers XDG-based
 * folders, folder creation and listing, write options, atomic writes through links and under
 * injected failures or killed processes, cleanup of leftover temporaries, bounded reads, moves,
 * attributes, extended attributes and handle errors. Write-style calls return an optional error
 * that is empty on success; reads return a result with ok() and error(). The write-step hook is a
 * process-wide static that each test resets to nullptr after use. The crash tests write in a
 * forked child so the parent can inspect what the child left behind.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/foundation/FileHandle.hpp"
#include "platform/foundation/FileManager.hpp"
#include "testsupport/Sanitizers.hpp"
#include "testsupport/ScopedEnvironment.hpp"
#include "testsupport/TemporaryFolder.hpp"

using platform::Data;
using platform::FileManager;
using platform::FileType;
using platform::WriteOptions;
using tervolo::testsupport::ScopedEnvironment;
using tervolo::testsupport::TemporaryFolder;

namespace {

FileManager& files() {
    return FileManager::defaultManager();
}

// Returns the error text in angle brackets, so a failed comparison prints why the read failed.
std::string contentOf(const std::string& path) {
    auto bytes = files().readFile(path);
    if (!bytes) return "<" + bytes.error().description + ">";
    return std::string(bytes->begin(), bytes->end());
}

// The listing is sorted because directory order is unspecified. On failure it records the failure
// and returns empty, so the caller's comparison fails too.
std::vector<std::string> sortedListing(const std::string& folder) {
    auto names = files().contentsOfDirectory(folder);
    EXPECT_TRUE(names.ok());
    if (!names) return {};
    std::sort(names->begin(), names->end());
    return *names;
}

TEST(FileManagerTest, FoldersFollowTheXDGVariablesAndAreCreatedOnDemand) {
    TemporaryFolder folder;
    // Each base folder gets the application subfolder appended, and the call itself creates that
    // subfolder.
    EXPECT_EQ(files().documentsDirectory(), folder.dataHome() + "/TervoloNG");
    EXPECT_EQ(files().cachesDirectory(), folder.cacheHome() + "/TervoloNG");
    EXPECT_EQ(files().preferencesDirectory(), folder.configHome() + "/TervoloNG");
    for (const std::string& path : {folder.dataHome(), folder.cacheHome(), folder.configHome()}) {
        EXPECT_TRUE(files().isDirectory(path + "/TervoloNG")) << path;
    }

    // A relative value is not a valid XDG base: the home fallback applies.
    {
        ScopedEnvironment variables("HOME", folder.file("home").c_str());
        variables.set("XDG_DATA_HOME", "relative/data");
        EXPECT_EQ(files().documentsDirectory(), folder.file("home/.local/share/TervoloNG"));
        EXPECT_TRUE(files().isDirectory(folder.file("home/.local/share/TervoloNG")));
    }
    {
        // The trailing slash is dropped, so folder + "/" comes back as folder.
        ScopedEnvironment temporary("TMPDIR", (folder.path() + "/").c_str());
        EXPECT_EQ(files().temporaryDirectory(), folder.path());
        temporary.set("TMPDIR", nullptr);
        EXPECT_EQ(files().temporaryDirectory(), "/tmp");
    }
}

TEST(FileManagerTest, CreatesFoldersAndListsOneLevelIncludingHiddenEntries) {
    TemporaryFolder folder;
    // With intermediates, an existing folder is not an error; without them, the same call reports
    // FileExists and a missing parent reports NoSuchFile.
    EXPECT_FALSE(files().createDirectory(folder.file("a/b/c"), true));
    EXPECT_FALSE(files().createDirectory(folder.file("a/b/c"), true)) << "existing folder is fine";
    auto existing = files().createDirectory(folder.file("a/b/c"), false);
    ASSERT_TRUE(existing);
    EXPECT_TRUE(existing->isFileExists());
    auto missingParent = files().createDirectory(folder.file("x/y"), false);
    ASSERT_TRUE(missingParent);
    EXPECT_TRUE(missingParent->isNoSuchFile());

    ASSERT_FALSE(files().writeFile(folder.file("a/file"), "x"));
    // A regular file used as an intermediate component fails even when intermediates are allowed.
    EXPECT_TRUE(files().createDirectory(folder.file("a/file/sub"), true)) << "a file is in the way";

    ASSERT_FALSE(files().writeFile(folder.file("a/.hidden"), "x"));
    // Hidden entries are listed, while "." and ".." are not.
    EXPECT_EQ(sortedListing(folder.file("a")), (std::vector<std::string>{".hidden", "b", "file"}));
    EXPECT_FALSE(files().contentsOfDirectory(folder.file("a/file")).ok());
    auto missing = files().contentsOfDirectory(folder.file("nowhere"));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().isNoSuchFile());
}

TEST(FileManagerTest, WriteOptionsReplaceOrRefuseAndLeaveNoTemporaryFiles) {
    struct Case {
        WriteOptions options;
        bool destinationExists;
        bool expectExistsError;
        const char* expectedContent;
    };
    // WithoutOverwriting refuses an existing destination and keeps the old bytes with or without
    // Atomic. Each row's listing shows no temporary file survives either outcome.
    const Case cases[] = {
        {WriteOptions::None, false, false, "new"},
        {WriteOptions::None, true, false, "new"},
        {WriteOptions::Atomic, false, false, "new"},
        {WriteOptions::Atomic, true, false, "new"},
        {WriteOptions::WithoutOverwriting, false, false, "new"},
        {WriteOptions::WithoutOverwriting, true, true, "old"},
        {WriteOptions::Atomic | WriteOptions::WithoutOverwriting, false, false, "new"},
        {WriteOptions::Atomic | WriteOptions::WithoutOverwriting, true, true, "old"},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(index++);
        TemporaryFolder folder;
        const std::string path = folder.file("target.json");
        if (test.destinationExists) {
            ASSERT_FALSE(files().writeFile(path, "old"));
        }
        auto error = files().writeFile(path, "new", test.options);
        if (test.expectExistsError) {
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->isFileExists());
            EXPECT_EQ(error->code, platform::Error::kFileWriteFileExists);
        } else {
            // The streamed message is evaluated only when the expectation fails, which is exactly
            // when error holds a value.
            EXPECT_FALSE(error) << error->description;
        }
        EXPECT_EQ(contentOf(path), test.expectedContent);
        EXPECT_EQ(sortedListing(folder.path()),
                  (std::vector<std::string>{"cache", "config", "data", "state", "target.json"}));
    }
}

// A plain atomic write replaces whatever entry holds the name (a link
// included); written through links, the link stays and its target changes.
TEST(FileManagerTest, AtomicWriteThroughSymbolicLinksReplacesTheTarget) {
    TemporaryFolder folder;
    ASSERT_FALSE(files().createDirectory(folder.file("real"), true));
    ASSERT_FALSE(files().writeFile(folder.file("real/file"), "old"));
    ASSERT_EQ(::symlink("real/file", folder.file("link").c_str()), 0);
    // chain points to link, which points to real/file, so the write must follow two hops.
    ASSERT_EQ(::symlink("link", folder.file("chain").c_str()), 0);

    ASSERT_FALSE(files().writeFile(folder.file("chain"), "through",
                                   WriteOptions::Atomic | WriteOptions::ThroughSymbolicLinks));
    EXPECT_EQ(contentOf(folder.file("real/file")), "through");
    EXPECT_EQ(files().attributesOfItem(folder.file("chain"))->type, FileType::SymbolicLink);
    EXPECT_EQ(files().attributesOfItem(folder.file("link"))->type, FileType::SymbolicLink);
    // The temporary is created beside the final target, and the listing shows it is gone
    // afterwards.
    EXPECT_EQ(sortedListing(folder.file("real")), std::vector<std::string>{"file"});

    auto resolved = files().resolvingSymbolicLinks(folder.file("chain"));
    ASSERT_TRUE(resolved.ok());
    EXPECT_EQ(*resolved, folder.file("real/file"));
    // A link naming itself makes resolution fail with ELOOP rather than loop forever.
    ASSERT_EQ(::symlink("loop", folder.file("loop").c_str()), 0);
    auto loop = files().resolvingSymbolicLinks(folder.file("loop"));
    ASSERT_FALSE(loop.ok());
    EXPECT_EQ(loop.error().posixCode, ELOOP);

    // Without ThroughSymbolicLinks the rename replaces the link itself with a regular file,
    // leaving the old target untouched.
    ASSERT_FALSE(files().writeFile(folder.file("link"), "plain", WriteOptions::Atomic));
    EXPECT_EQ(files().attributesOfItem(folder.file("link"))->type, FileType::Regular);
    EXPECT_EQ(contentOf(folder.file("real/file")), "through");
}

// Leftovers of interrupted atomic writes: only our own pattern, only regular
// files, only when old enough (a write running elsewhere keeps its file).
TEST(FileManagerTest, AbandonedTemporaryFilesAreRemovedWhenOldEnough) {
    struct Case {
        const char* name;
        bool isTemporary;
    };
    // A temporary name must start with a dot, have a non-empty base before ".tmp-" and end in
    // exactly six letters or digits. So the five-character suffix, the trailing '~' and the
    // missing base are all rejected.
    const Case names[] = {
        {".a.json.tmp-Ab12Cd", true},
        {".x.tmp-zzzzzz", true},
        {"a.json.tmp-Ab12Cd", false},
        {".a.json.tmp-Ab12C", false},
        {".a.json.tmp-Ab12Cd~", false},
        {".tmp-Ab12Cd", false},
        {"a.json", false},
    };
    for (const Case& test : names)
        EXPECT_EQ(FileManager::isTemporaryFileName(test.name), test.isTemporary) << test.name;

    TemporaryFolder folder;
    const std::string dir = folder.file("points");
    ASSERT_FALSE(files().createDirectory(dir, true));
    // Writes the file, then backdates both access and modification time by ageSeconds; times[1] is
    // the modification time.
    const auto make = [&](const std::string& name, double ageSeconds) {
        ASSERT_FALSE(files().writeFile(dir + "/" + name, "partial"));
        struct timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= static_cast<time_t>(ageSeconds);
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    make(".a.json.tmp-old111", 120);
    make(".b.json.tmp-old222", 61);
    make(".a.json.tmp-new333", 10);
    make("a.json.tmp-old444", 120);  // not hidden: not ours
    make("a.json", 120);
    ASSERT_EQ(::mkdir((dir + "/.c.json.tmp-folder").c_str(), 0700), 0);

    // The name filter restricts removal to b.json's temporaries: old222 at 61 seconds passes the
    // 60-second limit, while old111 is skipped by name. The call returns the removed names.
    EXPECT_EQ(files().removeAbandonedTemporaryFiles(dir, 60.0, "b.json"),
              std::vector<std::string>{".b.json.tmp-old222"});
    // With the defaults, old111 at 120 seconds goes and new333 at 10 seconds stays. The folder
    // with a temporary-looking name also stays, since only regular files are removed.
    EXPECT_EQ(files().removeAbandonedTemporaryFiles(dir), std::vector<std::string>{".a.json.tmp-old111"});
    EXPECT_EQ(sortedListing(dir), (std::vector<std::string>{".a.json.tmp-new333", ".c.json.tmp-folder",
                                                            "a.json", "a.json.tmp-old444"}));
    // A missing folder yields an empty list instead of an error.
    EXPECT_TRUE(files().removeAbandonedTemporaryFiles(folder.file("missing")).empty());
}

TEST(FileManagerTest, AtomicWriteKeepsPermissionsOfTheReplacedFile) {
    TemporaryFolder folder;
    const std::string path = folder.file("private");
    ASSERT_FALSE(files().writeFile(path, "old"));
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_FALSE(files().writeFile(path, "new", WriteOptions::Atomic));
    auto attributes = files().attributesOfItem(path);
    ASSERT_TRUE(attributes.ok());
    // The replacement file carries the old mode 0640 rather than the default mode of a newly
    // created file.
    EXPECT_EQ(attributes->permissions, 0640u);
}

// Fault injection: the step named in gFailingStep fails with ENOSPC.
const char* gFailingStep = nullptr;
// Hook signature: the step name and a second string this hook ignores. A non-zero return is taken
// as that step's errno.
int failStep(const char* step, const char*) {
    return gFailingStep != nullptr && std::string(step) == gFailingStep ? ENOSPC : 0;
}

TEST(FileManagerTest, FailedAtomicWriteKeepsOldContentAndRemovesTheTemporary) {
    for (const char* step : {"write", "fsync", "rename"}) {
        SCOPED_TRACE(step);
        TemporaryFolder folder;
        const std::string path = folder.file("points.json");
        ASSERT_FALSE(files().writeFile(path, "old"));
        gFailingStep = step;
        FileManager::setWriteStepHookForTesting(failStep);
        auto error = files().writeFile(path, "new", WriteOptions::Atomic);
        // The hook is cleared before any ASSERT, so an early return cannot leave it active for
        // later tests.
        FileManager::setWriteStepHookForTesting(nullptr);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->posixCode, ENOSPC);
        // ENOSPC maps to kFileWriteOutOfSpace, and the listing shows the temporary was removed.
        EXPECT_EQ(error->code, platform::Error::kFileWriteOutOfSpace);
        EXPECT_EQ(contentOf(path), "old");
        EXPECT_EQ(sortedListing(folder.path()),
                  (std::vector<std::string>{"cache", "config", "data", "points.json", "state"}));
    }
}

// The child dies by SIGKILL at the named step of its atomic write.
int killAtStep(const char* step, const char*) {
    // SIGKILL cannot be caught, so no cleanup code in the child runs after this point.
    if (gFailingStep != nullptr && std::string(step) == gFailingStep) ::raise(SIGKILL);
    return 0;
}

TEST(FileManagerTest, AtomicWriteKilledAtAnyStepLeavesTheOldContent) {
    for (const char* step : {"write", "fsync", "rename"}) {
        SCOPED_TRACE(step);
        TemporaryFolder folder;
        const std::string path = folder.file("points.json");
        ASSERT_FALSE(files().writeFile(path, "old content"));
        // gFailingStep and the hook are set only in the child's copy of memory, so the parent's
        // later writes run unhooked.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            gFailingStep = step;
            FileManager::setWriteStepHookForTesting(killAtStep);
            // At 100000 bytes the new content differs in size from the old, so any partial result
            // would show in the check below.
            files().writeFile(path, std::string(100000, 'n'), WriteOptions::Atomic);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A signal death confirms the hook fired; had the step never been reached, the child would
        // have exited normally.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(contentOf(path), "old content");
    }
}

TEST(FileManagerTest, AtomicWriteKilledAtARandomMomentNeverLeavesATornFile) {
    TemporaryFolder folder;
    const std::string path = folder.file("tags.json");
    // Large enough that a single write(2) of it is observable half done.
    const std::string first(1 << 20, 'a');
    const std::string second(1 << 20, 'b');
    ASSERT_FALSE(files().writeFile(path, first));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child alternates the two contents forever and only ever stops by the parent's
        // SIGKILL.
        for (unsigned round = 0;; ++round) {
            files().writeFile(path, round % 2 == 0 ? second : first, WriteOptions::Atomic);
        }
    }
    // Read while the child rewrites the file, then kill it wherever it is. A fifth of the reads
    // under a sanitizer, where each costs several times as much and ran past the watchdog.
    const int wanted = tervolo::testsupport::repetitions(300, 60);
    int reads = 0;
    for (; reads < wanted; ++reads) {
        const std::string content = contentOf(path);
        // Stops at the first torn read, which leaves reads below wanted and fails the check below.
        if (content != first && content != second) break;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(reads, wanted) << "a reader saw a torn file";
    const std::string last = contentOf(path);
    // After the kill, the file must hold one complete version, whichever write finished last.
    EXPECT_TRUE(last == first || last == second) << "torn file after kill, size " << last.size();
}

TEST(FileManagerTest, SafeReadRefusesSpecialFilesAndOversizedFilesWithoutBlocking) {
    TemporaryFolder folder;
    const std::string fifo = folder.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zeroLink = folder.file("zero");
    ASSERT_EQ(::symlink("/dev/zero", zeroLink.c_str()), 0);
    const std::string fifoLink = folder.file("fifo-link");
    ASSERT_EQ(::symlink(fifo.c_str(), fifoLink.c_str()), 0);
    const std::string big = folder.file("big");
    ASSERT_FALSE(files().writeFile(big, std::string(1025, 'x')));
    const std::string exact = folder.file("exact");
    ASSERT_FALSE(files().writeFile(exact, std::string(1024, 'x')));
    const std::string goodLink = folder.file("good-link");
    ASSERT_EQ(::symlink(exact.c_str(), goodLink.c_str()), 0);

    struct Case {
        std::string path;
        bool ok;
        int errnoValue;
    };
    // With a 1024-byte limit, FIFOs and links to devices fail with EINVAL without blocking, even
    // though a FIFO with no writer would block an open. Exactly 1024 bytes pass while 1025 fail
    // with EFBIG, and a link to a regular file is followed.
    const Case cases[] = {
        {fifo, false, EINVAL},
        {zeroLink, false, EINVAL},
        {fifoLink, false, EINVAL},
        {big, false, EFBIG},
        {exact, true, 0},
        {goodLink, true, 0},
        {folder.path(), false, EISDIR},
        {folder.file("missing"), false, ENOENT},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.path);
        auto result = files().readFileSafely(test.path, 1024);
        ASSERT_EQ(result.ok(), test.ok);
        if (test.ok) {
            EXPECT_EQ(result->size(), 1024u);
        } else {
            EXPECT_EQ(result.error().posixCode, test.errnoValue) << result.error().description;
        }
    }
    auto tooLarge = files().readFileSafely(big, 1024);
    EXPECT_EQ(tooLarge.error().code, platform::Error::kFileReadTooLarge);
    // The overload without a limit still reports a missing file as NoSuchFile.
    EXPECT_TRUE(files().readFileSafely(folder.file("missing")).error().isNoSuchFile());
}

TEST(FileManagerTest, MoveRefusesAnExistingDestinationAndRemoveTakesFolders) {
    TemporaryFolder folder;
    const std::string from = folder.file("from");
    const std::string to = folder.file("to");
    ASSERT_FALSE(files().writeFile(from, "from"));
    ASSERT_FALSE(files().writeFile(to, "to"));
    // moveItem refuses an existing destination, leaving both files as they were.
    auto refused = files().moveItem(from, to);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->isFileExists());
    EXPECT_EQ(contentOf(from), "from");
    EXPECT_EQ(contentOf(to), "to");

    EXPECT_FALSE(files().moveItem(from, folder.file("renamed")));
    EXPECT_FALSE(files().fileExists(from));
    EXPECT_EQ(contentOf(folder.file("renamed")), "from");
    auto missing = files().moveItem(from, folder.file("again"));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->isNoSuchFile());

    ASSERT_FALSE(files().createDirectory(folder.file("tree/a/b"), true));
    ASSERT_FALSE(files().writeFile(folder.file("tree/a/b/leaf"), "x"));
    // removeItem deletes a whole tree; a second removal of the same path reports NoSuchFile.
    EXPECT_FALSE(files().removeItem(folder.file("tree")));
    EXPECT_FALSE(files().fileExists(folder.file("tree")));
    auto gone = files().removeItem(folder.file("tree"));
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->isNoSuchFile());
}

TEST(FileManagerTest, AttributesDescribeTheItemItself) {
    TemporaryFolder folder;
    const std::string file = folder.file("file");
    ASSERT_FALSE(files().writeFile(file, "12345"));
    ASSERT_EQ(::symlink(file.c_str(), folder.file("link").c_str()), 0);
    struct Case {
        std::string path;
        FileType type;
    };
    // The link reports SymbolicLink, so attributes describe the link rather than what it points
    // to.
    for (const Case& test : {Case{file, FileType::Regular}, Case{folder.file("link"), FileType::SymbolicLink},
                             Case{folder.path(), FileType::Directory}}) {
        auto attributes = files().attributesOfItem(test.path);
        ASSERT_TRUE(attributes.ok()) << test.path;
        EXPECT_EQ(attributes->type, test.type) << test.path;
    }
    auto attributes = files().attributesOfItem(file);
    ASSERT_TRUE(attributes.ok());
    EXPECT_EQ(attributes->size, 5u);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // unixTime() matches st_mtim to within a microsecond.
    EXPECT_NEAR(attributes->modificationDate.unixTime(),
                static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec * 1e-9, 1e-6);
    // creationDate is optional because not every file system records birth time.
    if (attributes->creationDate) {
        // Birth time and modification happen within the same write here.
        EXPECT_LE(attributes->creationDate->secondsSince2001,
                  attributes->modificationDate.secondsSince2001 + 1);
    }
    EXPECT_TRUE(files().attributesOfItem(folder.file("missing")).error().isNoSuchFile());
}

TEST(FileManagerTest, ExtendedAttributesRoundTripInTheUserNamespace) {
    TemporaryFolder folder;
    const std::string file = folder.file("log.txt");
    ASSERT_FALSE(files().writeFile(file, "x"));
    const uint8_t one[] = {1};
    // The name is stored under the "user." namespace, as the raw getxattr below checks. File
    // systems without user attributes skip the test.
    auto setError = files().setExtendedAttribute(file, "quova.log.archived", one);
    if (setError && setError->isNotSupported()) {
        GTEST_SKIP() << "the file system of " << folder.path() << " has no user extended attributes";
    }
    ASSERT_FALSE(setError) << setError->description;
    char raw[4] = {};
    EXPECT_EQ(::getxattr(file.c_str(), "user.quova.log.archived", raw, sizeof raw), 1) << "stored as user.*";
    auto value = files().extendedAttribute(file, "quova.log.archived");
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, Data{1});

    const uint8_t two[] = {1, 2};
    ASSERT_FALSE(files().setExtendedAttribute(file, "quova.log.archived", two));
    // The test expects the two-byte value to be reported as ERANGE rather than returned.
    auto tooLong = files().extendedAttribute(file, "quova.log.archived");
    ASSERT_FALSE(tooLong.ok());
    EXPECT_EQ(tooLong.error().posixCode, ERANGE);

    EXPECT_FALSE(files().removeExtendedAttribute(file, "quova.log.archived"));
    auto absent = files().extendedAttribute(file, "quova.log.archived");
    ASSERT_FALSE(absent.ok());
    // An absent attribute gives ENODATA both when read and when removed.
    EXPECT_EQ(absent.error().posixCode, ENODATA);
    auto removeAbsent = files().removeExtendedAttribute(file, "quova.log.archived");
    ASSERT_TRUE(removeAbsent);
    EXPECT_EQ(removeAbsent->posixCode, ENODATA);
    EXPECT_TRUE(files().extendedAttribute(folder.file("missing"), "a").error().isNoSuchFile());
}

TEST(FileManagerTest, ExtendedAttributesReportAFileSystemWithoutThem) {
    // procfs has no extended attributes at all, on every Linux.
    const uint8_t one[] = {1};
    auto setError = files().setExtendedAttribute("/proc/self/comm", "quova.log.archived", one);
    ASSERT_TRUE(setError);
    EXPECT_TRUE(setError->isNotSupported()) << setError->description;
    auto readError = files().extendedAttribute("/proc/self/comm", "quova.log.archived");
    ASSERT_FALSE(readError.ok());
    EXPECT_TRUE(readError.error().isNotSupported()) << readError.error().description;
}

// forWriting opens an existing file without truncating it: the end offset is 3 and the write moves
// it to 7. The first close succeeds, a second close fails, and afterwards write, offset and
// synchronize all report errors. forWriting does not create a missing file.
TEST(FileHandleTest, AppendsAndReportsErrorsInsteadOfThrowing) {
    TemporaryFolder folder;
    const std::string path = folder.file("log.txt");
    ASSERT_FALSE(files().writeFile(path, "abc"));
    auto handle = platform::FileHandle::forWriting(path);
    ASSERT_TRUE(handle.ok());
    auto end = (*handle)->seekToEnd();
    ASSERT_TRUE(end.ok());
    EXPECT_EQ(*end, 3u);
    EXPECT_FALSE((*handle)->write(std::string_view("defg")));
    auto offset = (*handle)->offset();
    ASSERT_TRUE(offset.ok());
    EXPECT_EQ(*offset, 7u);
    EXPECT_FALSE((*handle)->synchronize());
    EXPECT_FALSE((*handle)->close());
    EXPECT_EQ(contentOf(path), "abcdefg");

    EXPECT_TRUE((*handle)->close());
    EXPECT_TRUE((*handle)->write(std::string_view("x")));
    EXPECT_FALSE((*handle)->offset().ok());
    EXPECT_TRUE((*handle)->synchronize());

    auto missing = platform::FileHandle::forWriting(folder.file("missing"));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().isNoSuchFile());
}

}  // namespace
