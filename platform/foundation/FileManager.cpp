/*
 * Wraps POSIX file calls in a file manager that reports each failure as an Error carrying errno,
 * the action and the path. Application folders come from the XDG variables, or from fallbacks
 * under the home directory, and are created on every lookup through the default manager. Writes go
 * either straight into the destination or, when atomic, through a hidden temporary sibling that is
 * written, synced, closed and renamed over the destination. A test hook can fail any of those
 * steps, and removeAbandonedTemporaryFiles uses the same name pattern to find and delete
 * temporaries that interrupted writes left behind. Reads, listing, link resolution, attributes and
 * extended attributes are checked wrappers over single system calls.
 */
#include "platform/foundation/FileManager.hpp"
#include "platform/dispatch/Environment.hpp"
#include "platform/dispatch/SharedInstance.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace platform {

namespace {

// Name of the folder that applicationFolder appends to each XDG base directory.
constexpr const char* kApplicationFolder = "TervoloNG";

// Loaded with acquire in injectedFault and stored with release in setWriteStepHookForTesting, so a
// writer on another thread sees the hook whole; null means no fault injection.
std::atomic<FileManager::WriteStepHook> gWriteStepHook{nullptr};

// Runs the fault-injection hook of a write step; returns the errno to fail with.
int injectedFault(const char* step, const std::string& temporaryPath) {
    const FileManager::WriteStepHook hook = gWriteStepHook.load(std::memory_order_acquire);
    // Zero means the step goes ahead; any nonzero result is treated as the errno of a failed step.
    return hook != nullptr ? hook(step, temporaryPath.c_str()) : 0;
}

std::string homeDirectory() {
    const auto home = Environment::value("HOME");
    // Only an absolute $HOME is used; a relative or empty value falls through to the password
    // database.
    if (home && home->starts_with('/')) return *home;
    // Only reached without $HOME; getpwuid_r keeps this thread-safe.
    struct passwd entry {};
    struct passwd* found = nullptr;
    // Scratch space for getpwuid_r's strings; if the entry does not fit, the call fails and the
    // root folder is returned.
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    // Last resort when neither $HOME nor the password entry gives a folder.
    return "/";
}

// A lone '/' is kept: "/data//" becomes "/data", and "/" stays "/".
std::string stripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// $VARIABLE when it is an absolute path (the XDG rule: relative values are
// ignored), else ~/fallback; then the application's own folder, created.
std::string applicationFolder(const char* variable, const char* fallback) {
    const auto value = Environment::value(variable);
    std::string base;
    if (value && value->starts_with('/')) {
        base = *value;
    } else {
        base = homeDirectory() + "/" + fallback;
    }
    // Example: XDG_CACHE_HOME="/var/c/" gives "/var/c" followed by "/" and the application folder
    // name.
    std::string folder = stripTrailingSlashes(base) + "/" + kApplicationFolder;
    // Best effort: a caller that then fails to write gets the precise error.
    FileManager::defaultManager().createDirectory(folder, true);
    return folder;
}

// Examples: "a" gives ".", "/a" gives "/", and "/a/b" gives "/a".
std::string parentFolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The part after the last '/': "/a/b.txt" gives "b.txt", and a path ending in '/' gives an empty
// name.
std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes every byte, retrying EINTR and short writes; returns 0 or errno.
int writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A short write advances past the bytes that were accepted, and the loop writes the rest.
        data += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

// Reads until end of file or until more than `limit` bytes were read.
int readAll(int fd, Data& out, size_t limit) {
    // Reads in 64 KiB chunks into a stack buffer, appending each chunk to `out`.
    uint8_t chunk[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) return 0;
        out.insert(out.end(), chunk, chunk + got);
        // The check runs after appending, so on EFBIG `out` may hold up to one chunk more than the
        // limit.
        if (out.size() > limit) return EFBIG;
    }
}

// Closes the descriptor when the scope ends, on every return path; a negative fd is left alone.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Maps the file-type bits of a mode; a type not listed becomes Unknown.
FileType typeOfMode(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return FileType::Regular;
        case S_IFDIR:
            return FileType::Directory;
        case S_IFLNK:
            return FileType::SymbolicLink;
        case S_IFCHR:
            return FileType::CharacterSpecial;
        case S_IFBLK:
            return FileType::BlockSpecial;
        case S_IFSOCK:
            return FileType::Socket;
        case S_IFIFO:
            return FileType::FIFO;
        default:
            return FileType::Unknown;
    }
}

// Example: 10 seconds and 500000000 nanoseconds give the Unix time 10.5.
Date dateOf(int64_t seconds, uint32_t nanoseconds) {
    return Date::fromUnix(static_cast<double>(seconds) + static_cast<double>(nanoseconds) * 1e-9);
}

// Extended attributes live in the user namespace: "tag" is stored as "user.tag".
std::string attributeName(const std::string& name) {
    return "user." + name;
}

// A rename that never replaces: renameat2(RENAME_NOREPLACE), or, where the
// file system lacks it, link + unlink (link also refuses an existing name).
int renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only EINVAL and ENOSYS, which mean the flag or the call is unsupported, fall back; every
    // other failure, EEXIST and EXDEV included, is returned as it is.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

// A failure to open or sync the folder is ignored, because the file's data was already synced.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // best effort: makes the rename itself durable
    ::close(fd);
}

// Temporary names are '.', then the base name, then this marker, then mkstemp's random suffix;
// isTemporaryFileName parses the same layout.
constexpr std::string_view kTemporaryMarker = ".tmp-";
constexpr size_t kTemporaryRandomLength = 6;  // mkstemp's XXXXXX

// Example: "/d/notes.txt" gives "/d/.notes.txt.tmp-XXXXXX", and a path without '/' gets the folder
// ".".
std::string temporaryTemplate(const std::string& path) {
    return parentFolderOf(path) + "/." + baseName(path) + std::string(kTemporaryMarker) +
           std::string(kTemporaryRandomLength, 'X');
}

std::optional<Error> writeAtomically(const std::string& path, std::span<const uint8_t> bytes,
                                     bool overwrite) {
    if (!overwrite) {
        struct stat existing {};
        // Refuses early when the destination exists; the no-replace rename at the end also refuses
        // a name that appears in the meantime.
        if (::lstat(path.c_str(), &existing) == 0) return Error::file(EEXIST, "write", path);
    }
    // Hidden and with a suffix no loader looks for, in the destination's own
    // folder so the final rename stays on one file system.
    std::string temporary = temporaryTemplate(path);
    // mkostemp replaces the X's in `temporary` in place, so from here on the string names the
    // created file.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return Error::file(errno, "write", path);

    // Every later failure goes through here: it closes the descriptor if it is still open and
    // deletes the temporary, leaving the destination untouched.
    auto fail = [&](int errnoValue, int openFd) -> std::optional<Error> {
        if (openFd >= 0) ::close(openFd);
        ::unlink(temporary.c_str());
        return Error::file(errnoValue, "write", path);
    };

    // mkstemp creates 0600; keep the mode of the file being replaced, else the
    // usual 0644 of a new file.
    struct stat destination {};
    // stat follows a link at `path`, so the mode comes from its target; 07777 keeps the
    // permission, setuid, setgid and sticky bits.
    const mode_t mode = ::stat(path.c_str(), &destination) == 0 ? (destination.st_mode & 07777) : 0644;
    if (::fchmod(fd, mode) != 0) return fail(errno, fd);

    // Each named step first gives the test hook a chance to fail it with an errno of its own.
    if (int injected = injectedFault("write", temporary)) return fail(injected, fd);
    if (int err = writeAll(fd, bytes.data(), bytes.size())) return fail(err, fd);
    if (int injected = injectedFault("fsync", temporary)) return fail(injected, fd);
    // The data must reach the disk before the rename, or a crash could leave the new name pointing
    // at an empty or partial file.
    if (::fsync(fd) != 0) return fail(errno, fd);
    // After close, -1 is passed so that fail does not close the descriptor a second time.
    if (::close(fd) != 0) return fail(errno, -1);
    if (int injected = injectedFault("rename", temporary)) return fail(injected, -1);
    if (overwrite) {
        // rename replaces the destination in one step, so a reader sees either the old file or the
        // new one.
        if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno, -1);
    } else if (int err = renameNoReplace(temporary, path)) {
        return fail(err, -1);
    }
    syncFolder(parentFolderOf(path));
    return std::nullopt;
}

std::optional<Error> writeInPlace(const std::string& path, std::span<const uint8_t> bytes, bool overwrite) {
    // O_TRUNC empties an existing file before writing; O_EXCL makes the open fail with EEXIST when
    // the name already exists.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    // The mode 0666 is narrowed by the process umask as usual.
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return Error::file(errno, "write", path);
    // Here the hook is given the destination path, because no temporary exists.
    int err = injectedFault("write", path);
    if (err == 0) err = writeAll(fd, bytes.data(), bytes.size());
    // close() releases the descriptor even when it reports an error.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        // A file this call created is not left behind half written.
        if (!overwrite) ::unlink(path.c_str());
        return Error::file(err, "write", path);
    }
    return std::nullopt;
}

}  // namespace

FileManager& FileManager::defaultManager() {
    return SharedInstance<FileManager>::get([] { return new FileManager; });
}

// Each of the three folder getters creates its folder if it is missing, and returns the path even
// when creation failed.
std::string FileManager::documentsDirectory() const {
    return applicationFolder("XDG_DATA_HOME", ".local/share");
}

std::string FileManager::cachesDirectory() const {
    return applicationFolder("XDG_CACHE_HOME", ".cache");
}

std::string FileManager::preferencesDirectory() const {
    return applicationFolder("XDG_CONFIG_HOME", ".config");
}

std::string FileManager::temporaryDirectory() const {
    const auto value = Environment::value("TMPDIR");
    // Example: TMPDIR="/scratch/" gives "/scratch"; an unset or relative TMPDIR gives "/tmp".
    if (value && value->starts_with('/')) return stripTrailingSlashes(*value);
    return "/tmp";
}

// stat follows links, so a dangling link counts as missing.
bool FileManager::fileExists(const std::string& path) const {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool FileManager::isDirectory(const std::string& path) const {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<Error> FileManager::createDirectory(const std::string& path,
                                                  bool withIntermediateDirectories) const {
    // An empty path is refused with ENOENT before any system call.
    if (path.empty()) return Error::file(ENOENT, "create folder", path);
    if (!withIntermediateDirectories) {
        // Without intermediates a single mkdir decides, and an existing folder is an EEXIST error
        // here, unlike in the other branch.
        if (::mkdir(path.c_str(), 0777) != 0) return Error::file(errno, "create folder", path);
        return std::nullopt;
    }
    // The common case: the folder is already there.
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return std::nullopt;
    // Create each missing component in turn; an existing folder is fine, an
    // existing file on the way is not.
    size_t position = 0;
    for (;;) {
        // Starting one past the previous slash skips a leading '/': "/a/b" gives the prefixes "/a"
        // then "/a/b", and "a/b" gives "a" then "a/b".
        position = path.find('/', position + 1);
        const std::string prefix = position == std::string::npos ? path : path.substr(0, position);
        // Empty and root prefixes, as from "//x", are skipped instead of being passed to mkdir.
        if (!prefix.empty() && prefix != "/" && ::mkdir(prefix.c_str(), 0777) != 0) {
            const int err = errno;
            struct stat info {};
            if (err != EEXIST || ::stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                // EEXIST on something that is not a folder, or on a prefix that has vanished, is
                // reported as ENOTDIR; other mkdir errors pass through unchanged.
                return Error::file(err == EEXIST ? ENOTDIR : err, "create folder", path);
            }
        }
        if (position == std::string::npos) break;
    }
    return std::nullopt;
}

Result<std::vector<std::string>> FileManager::contentsOfDirectory(const std::string& path) const {
    // The deleter closes the directory stream on every return.
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(path.c_str()), ::closedir);
    if (!folder) return Error::file(errno, "list", path);
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error; clearing errno first is how the
        // two are told apart.
        errno = 0;
        const dirent* entry = ::readdir(folder.get());
        if (entry == nullptr) {
            if (errno != 0) return Error::file(errno, "list", path);
            break;
        }
        const std::string_view name(entry->d_name);
        // Names keep readdir's order, with the self and parent entries left out.
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    return names;
}

Result<Data> FileManager::readFile(const std::string& path) const {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Error::file(errno, "read", path);
    FdCloser closer{fd};
    Data data;
    struct stat info {};
    // Reserving the reported size avoids regrowing the buffer; empty or non-regular files, whose
    // size tells nothing, just grow as they are read.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        data.reserve(static_cast<size_t>(info.st_size));
    }
    // The limit sits just under the vector's maximum, so here EFBIG only guards against outgrowing
    // what Data can hold.
    if (int err = readAll(fd, data, data.max_size() - 1)) return Error::file(err, "read", path);
    return data;
}

Result<Data> FileManager::readFileSafely(const std::string& path, size_t maxBytes) const {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return Error::file(errno, "read", path);
    FdCloser closer{fd};
    // Checked on the opened descriptor, so a swap of the path between a check
    // and the open cannot slip a device or FIFO in.
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Error::file(errno, "read", path);
    // A folder is reported as EISDIR, and any other non-regular type as EINVAL.
    if (!S_ISREG(info.st_mode)) return Error::file(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, "read", path);
    // Example: with maxBytes 100, a 150-byte file fails here with EFBIG before anything is read.
    if (static_cast<uint64_t>(info.st_size) > maxBytes) return Error::file(EFBIG, "read", path);
    Data data;
    data.reserve(static_cast<size_t>(info.st_size));
    // The file may grow after fstat; the cap holds for what is actually read.
    if (int err = readAll(fd, data, maxBytes)) return Error::file(err, "read", path);
    return data;
}

std::optional<Error> FileManager::writeFile(const std::string& path, std::span<const uint8_t> bytes,
                                            WriteOptions options) const {
    // Overwriting is the default; only WithoutOverwriting turns it off.
    const bool overwrite = !hasOption(options, WriteOptions::WithoutOverwriting);
    if (hasOption(options, WriteOptions::ThroughSymbolicLinks)) {
        // The resolved target replaces `path` in both write modes, so an atomic write replaces the
        // file a link points at and leaves the link in place.
        auto target = resolvingSymbolicLinks(path);
        // A resolution error is reported again under the write action, with the caller's path.
        if (!target) return Error::file(target.error().posixCode, "write", path);
        if (hasOption(options, WriteOptions::Atomic))
            return writeAtomically(target.value(), bytes, overwrite);
        return writeInPlace(target.value(), bytes, overwrite);
    }
    // Without link resolution, an atomic write renames over the name itself, so a link there is
    // replaced by a regular file.
    if (hasOption(options, WriteOptions::Atomic)) return writeAtomically(path, bytes, overwrite);
    return writeInPlace(path, bytes, overwrite);
}

std::optional<Error> FileManager::writeFile(const std::string& path, std::string_view text,
                                            WriteOptions options) const {
    // The text's bytes are written exactly as they are, with no terminator added and no change of
    // encoding.
    return writeFile(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), options);
}

Result<std::string> FileManager::resolvingSymbolicLinks(const std::string& path) const {
    std::string current = path;
    // Each pass follows one link: a chain of up to 40 links resolves, while a longer chain or a
    // loop ends in ELOOP.
    for (int links = 0; links <= 40; ++links) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT) return current;  // a new file, or a dangling link's target
            return Error::file(errno, "resolve", path);
        }
        if (!S_ISLNK(info.st_mode)) return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0) return Error::file(errno, "resolve", path);
        // readlink adds no NUL and truncates silently, so a result that fills the whole buffer is
        // treated as too long.
        if (static_cast<size_t>(length) >= target.size()) return Error::file(ENAMETOOLONG, "resolve", path);
        target.resize(static_cast<size_t>(length));
        if (target.empty()) return Error::file(ENOENT, "resolve", path);
        // A relative target is taken from the link's own folder: a link "/a/l" to "b" continues at
        // "/a/b". The path is not normalised, so ".." parts stay in the string.
        current = target.front() == '/' ? target : parentFolderOf(current) + "/" + target;
    }
    return Error::file(ELOOP, "resolve", path);
}

// Example: ".notes.tmp-a1B2c3" matches because it is at least 12 characters long, starts with '.',
// and has ".tmp-" just before its last six characters; the characters of the random part are not
// checked.
bool FileManager::isTemporaryFileName(std::string_view name) {
    if (name.size() < 1 + kTemporaryMarker.size() + kTemporaryRandomLength || name.front() != '.')
        return false;
    return name.substr(name.size() - kTemporaryRandomLength - kTemporaryMarker.size(),
                       kTemporaryMarker.size()) == kTemporaryMarker;
}

std::vector<std::string> FileManager::removeAbandonedTemporaryFiles(const std::string& folder,
                                                                    double minimumAge,
                                                                    std::string_view forName) const {
    std::vector<std::string> removed;
    auto names = contentsOfDirectory(folder);
    // An unreadable folder yields an empty list rather than an error.
    if (!names) return removed;
    // Modification times are the file system's, so the age is measured on the
    // real clock, never on a test's virtual one.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const double nowSeconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    for (const auto& name : names.value()) {
        if (!isTemporaryFileName(name)) continue;
        if (!forName.empty()) {
            // Recovers the destination's base name by dropping the leading '.' and the marker with
            // its suffix: ".notes.tmp-a1B2c3" gives "notes".
            const size_t length = name.size() - 1 - kTemporaryMarker.size() - kTemporaryRandomLength;
            if (std::string_view(name).substr(1, length) != forName) continue;
        }
        const std::string path = folder + "/" + name;
        struct stat info {};
        // lstat is used so that a link or folder with a matching name is never removed.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const double changed =
            static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) * 1e-9;
        // Files younger than minimumAge seconds may belong to a write still in progress, so they
        // are kept.
        if (nowSeconds - changed < minimumAge) continue;
        // Only names that were actually unlinked are reported; failed unlinks are skipped without
        // an error.
        if (::unlink(path.c_str()) == 0) removed.push_back(name);
    }
    return removed;
}

std::optional<Error> FileManager::removeItem(const std::string& path) const {
    struct stat info {};
    // lstat, not stat: a link is removed itself, even one that points at a folder, and its target
    // is left untouched.
    if (::lstat(path.c_str(), &info) != 0) return Error::file(errno, "remove", path);
    if (!S_ISDIR(info.st_mode)) {
        if (::unlink(path.c_str()) != 0) return Error::file(errno, "remove", path);
        return std::nullopt;
    }
    std::error_code error;
    // A folder is removed together with all its contents; the error_code overload reports a
    // failure instead of throwing.
    std::filesystem::remove_all(path, error);
    if (error) return Error::file(error.value(), "remove", path);
    return std::nullopt;
}

std::optional<Error> FileManager::moveItem(const std::string& from, const std::string& to) const {
    struct stat info {};
    // A missing source is reported under the source path alone, before any rename is tried.
    if (::lstat(from.c_str(), &info) != 0) return Error::file(errno, "move", from);
    // A move never replaces an existing destination, and across file systems the rename's EXDEV is
    // returned because no copy is attempted.
    if (int err = renameNoReplace(from, to)) return Error::file(err, "move", from + "\" to \"" + to);
    return std::nullopt;
}

Result<FileAttributes> FileManager::attributesOfItem(const std::string& path) const {
    FileAttributes attributes;
    struct statx info {};
    // AT_SYMLINK_NOFOLLOW describes a link itself rather than its target; the birth time is
    // requested, but creationDate is set only when the file system supplies it.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) == 0) {
        attributes.size = info.stx_size;
        attributes.modificationDate = dateOf(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
        if ((info.stx_mask & STATX_BTIME) != 0) {
            attributes.creationDate = dateOf(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
        }
        attributes.type = typeOfMode(info.stx_mode);
        attributes.permissions = info.stx_mode & 07777;
        attributes.linkCount = info.stx_nlink;
        return attributes;
    }
    // Only ENOSYS and EPERM fall back to lstat; other statx errors, such as ENOENT, are returned
    // directly.
    if (errno != ENOSYS && errno != EPERM) return Error::file(errno, "stat", path);
    // Kernels or sandboxes without statx: no birth time.
    struct stat plain {};
    if (::lstat(path.c_str(), &plain) != 0) return Error::file(errno, "stat", path);
    attributes.size = static_cast<uint64_t>(plain.st_size);
    attributes.modificationDate = dateOf(plain.st_mtim.tv_sec, static_cast<uint32_t>(plain.st_mtim.tv_nsec));
    attributes.type = typeOfMode(plain.st_mode);
    attributes.permissions = plain.st_mode & 07777;
    attributes.linkCount = plain.st_nlink;
    return attributes;
}

Result<Data> FileManager::extendedAttribute(const std::string& path, const std::string& name,
                                            size_t maxBytes) const {
    const std::string fullName = attributeName(name);
    // The buffer is allocated at maxBytes up front and then shrunk to the value's real length.
    Data value(maxBytes);
    ssize_t size;
    if (maxBytes == 0) {
        // A zero-sized buffer asks for the length instead of the value.
        size = ::getxattr(path.c_str(), fullName.c_str(), nullptr, 0);
        // With maxBytes 0 only an empty value succeeds; any longer value is refused with ERANGE
        // because it could not fit.
        if (size > 0) return Error::file(ERANGE, "get attribute", path);
    } else {
        // A value longer than the buffer makes getxattr fail, and that failure is reported with
        // its errno.
        size = ::getxattr(path.c_str(), fullName.c_str(), value.data(), value.size());
    }
    if (size < 0) return Error::file(errno, "get attribute", path);
    value.resize(static_cast<size_t>(size));
    return value;
}

std::optional<Error> FileManager::setExtendedAttribute(const std::string& path, const std::string& name,
                                                       std::span<const uint8_t> value) const {
    // Flag 0 creates the attribute, or replaces its value if it already exists.
    if (::setxattr(path.c_str(), attributeName(name).c_str(), value.data(), value.size(), 0) != 0) {
        return Error::file(errno, "set attribute", path);
    }
    return std::nullopt;
}

std::optional<Error> FileManager::removeExtendedAttribute(const std::string& path,
                                                          const std::string& name) const {
    if (::removexattr(path.c_str(), attributeName(name).c_str()) != 0) {
        return Error::file(errno, "remove attribute", path);
    }
    return std::nullopt;
}

void FileManager::setWriteStepHookForTesting(WriteStepHook hook) {
    gWriteStepHook.store(hook, std::memory_order_release);
}

}  // namespace platform
