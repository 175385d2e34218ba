#include "app/incoming/InstanceChannel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/incoming/InstanceMessage.hpp"
#include "platform/dispatch/Environment.hpp"
#include "platform/foundation/FileManager.hpp"

namespace tervolo::app {

namespace {

using Clock = std::chrono::steady_clock;

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A folder that only this user may enter: existing, a real folder, ours, and
// closed to group and others.
bool isPrivateFolder(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    return info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

std::string runtimeFolder() {
    const auto runtime = platform::Environment::value("XDG_RUNTIME_DIR");
    if (runtime && runtime->starts_with('/') && isPrivateFolder(*runtime)) return *runtime;
    std::string folder = platform::FileManager::defaultManager().temporaryDirectory();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folder += "/TervoloNG-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return isPrivateFolder(folder) ? folder : std::string();
}

uint64_t fnv1a(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

double secondsLeft(Clock::time_point deadline) {
    return std::chrono::duration<double>(deadline - Clock::now()).count();
}

// The process holding an flock on the file open at `fd`, from the kernel's
// list of locks; 0 when it cannot be told. The user is told whom to wait for.
pid_t lockHolder(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return 0;
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) return 0;
    pid_t holder = 0;
    char line[256];
    while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        // "1: FLOCK  ADVISORY  WRITE 4242 fe:00:123456 0 EOF"; waiters
        // carry "->" before the kind.
        char kind[16], mode[16], access[16], device[64];
        long pid = 0;
        if (std::sscanf(line, "%*[^:]: %15s %15s %15s %ld %63s", kind, mode, access, &pid, device) == 5 &&
            std::strcmp(kind, "FLOCK") == 0 && std::strcmp(device, wanted) == 0 && pid > 0) {
            holder = static_cast<pid_t>(pid);
        }
    }
    std::fclose(locks);
    return holder;
}

// Holds the claim lock for its lifetime.
class LockFile {
  public:
    LockFile(const std::string& path, double timeout) {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            error_ = systemError("cannot open " + path);
            return;
        }
        // Starts hold the lock for a connect or a bind, never long; wait in
        // short steps rather than forever behind a stopped one.
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(timeout));
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                error_ = systemError("cannot lock " + path);
                return;
            }
            if (secondsLeft(deadline) <= 0) {
                heldElsewhere_ = true;
                const pid_t holder = lockHolder(fd_);
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%g", timeout);
                error_ = "another start of TervoloNG" +
                         (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()) +
                         " has held " + path + " for " + seconds + " s";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        locked_ = true;
    }
    ~LockFile() {
        if (fd_ >= 0) close(fd_);  // releases the lock
    }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    bool locked() const { return locked_; }
    // The lock was not had because another process held it the whole time.
    bool heldElsewhere() const { return heldElsewhere_; }
    const std::string& error() const { return error_; }

  private:
    int fd_ = -1;
    bool locked_ = false;
    bool heldElsewhere_ = false;
    std::string error_;
};

// How a write or read on the connection to the running program came out.
// `ended` is the program's end however the connection shows it: its end of
// file, a broken pipe, a reset (on a local socket, a close with bytes
// unread), whichever the kernel reports first.
enum class Transfer { done, timedOut, ended, failed };

bool isConnectionEnd(int error) {
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == ECONNABORTED ||
           error == ESHUTDOWN;
}

Transfer failedTransfer() {
    return isConnectionEnd(errno) ? Transfer::ended : Transfer::failed;
}

// `failed` leaves the system's error in errno. The writes never raise
// SIGPIPE: a program that ended is told to the caller, not fatal to it.
Transfer writeAll(int fd, const std::string& bytes, Clock::time_point deadline) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd poller{fd, POLLOUT, 0};
            const double left = secondsLeft(deadline);
            const int ready = left <= 0 ? 0 : poll(&poller, 1, static_cast<int>(left * 1000) + 1);
            if (ready < 0 && errno != EINTR) return Transfer::failed;
            if (ready == 0) return Transfer::timedOut;
            continue;
        }
        return failedTransfer();
    }
    return Transfer::done;
}

// One answer line of the running program into `answer`, "\n" included. A
// line too long for any answer is `done` with what was read of it (no
// answer the program gives, so a refusal). A line cut short by the
// connection's end is `ended`; `failed` leaves the system's error in errno.
Transfer readAnswerLine(int fd, Clock::time_point deadline, std::string& answer) {
    answer.clear();
    while (answer.empty() || answer.back() != '\n') {
        if (answer.size() == 16) return Transfer::done;
        const double left = secondsLeft(deadline);
        pollfd poller{fd, POLLIN, 0};
        const int ready = left <= 0 ? 0 : poll(&poller, 1, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Transfer::failed;
        if (ready == 0) return Transfer::timedOut;
        char c = 0;
        const ssize_t n = recv(fd, &c, 1, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n == 0) return Transfer::ended;
        if (n < 0) return failedTransfer();
        answer += c;
    }
    return Transfer::done;
}

// The start's mark beside the socket: an open file description lock, so a
// process's other descriptions of the file (a later start's look) neither
// take it over nor let it go, and the kernel lets it go with the process.
std::string startingMarkPath(const std::string& socketPath) {
    return socketPath + ".starting";
}

struct flock wholeFile(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;
    return range;
}

// Marks the program that is about to listen at `socketPath` as starting; -1
// when the mark cannot be had (later starts then give it the answer's time
// only, as to a started program).
int markStarting(const std::string& socketPath) {
    const int fd =
        open(startingMarkPath(socketPath).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct flock range = wholeFile(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &range) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool processLives(pid_t process) {
    return process > 0 && (kill(process, 0) == 0 || errno == EPERM);
}

std::string processText(pid_t process) {
    return process > 0 ? " (process " + std::to_string(process) + ")" : std::string();
}

// The process listening at the other end of the connected `fd`; 0 when it
// cannot be told.
pid_t peerProcess(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
}

std::string droppedFailure(size_t dropped) {
    return std::to_string(dropped) + (dropped == 1 ? " link was" : " links were") +
           " not opened: the running TervoloNG has too many short links waiting to be looked up; "
           "try again later";
}

}  // namespace

std::string InstanceChannel::socketPath() {
    const std::string folder = runtimeFolder();
    if (folder.empty()) return {};
    char hash[17];
    std::snprintf(
        hash, sizeof hash, "%016llx",
        static_cast<unsigned long long>(fnv1a(platform::FileManager::defaultManager().documentsDirectory())));
    return folder + "/TervoloNG-" + hash + ".socket";
}

InstanceChannel::Claim InstanceChannel::claim(const std::string& path, double lockTimeout, bool mayListen) {
    Claim claim;
    sockaddr_un address{};
    if (!fillAddress(path, address)) {
        claim.error = "no usable socket path";
        return claim;
    }
    LockFile lock(path + ".lock", lockTimeout);
    if (!lock.locked()) {
        if (lock.heldElsewhere()) claim.kind = Claim::Kind::undecided;
        claim.error = lock.error();
        return claim;
    }

    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) {
        claim.error = systemError("cannot make a socket");
        return claim;
    }
    if (connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        claim.kind = Claim::Kind::running;
        claim.fd = client;
        // The listener's process, which a hand-over waits for while it starts.
        claim.peer = peerProcess(client);
        return claim;
    }
    const int connectError = errno;
    close(client);
    if (connectError != ECONNREFUSED && connectError != ENOENT) {
        errno = connectError;
        claim.error = systemError("cannot reach " + path);
        return claim;
    }
    if (!mayListen) {
        claim.kind = Claim::Kind::absent;
        return claim;
    }

    // Nobody listens: a socket left by a program that ended without removing
    // it is taken over. Anything else at the path is not ours to remove.
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode) || info.st_uid != getuid()) {
            claim.error = path + " is not a socket of this user";
            return claim;
        }
        unlink(path.c_str());
    }
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (server < 0) {
        claim.error = systemError("cannot make a socket");
        return claim;
    }
    // Marked before it listens: a later start that connects from then on
    // finds the program starting, and waits for it rather than for 5 s.
    const int starting = markStarting(path);
    // Only the user may connect: the folder is private, and so is the socket.
    const mode_t previous = umask(0177);
    const int bound = bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    umask(previous);
    if (bound != 0 || chmod(path.c_str(), 0600) != 0 || listen(server, 16) != 0) {
        claim.error = systemError("cannot listen on " + path);
        close(server);
        if (starting >= 0) close(starting);
        return claim;
    }
    claim.kind = Claim::Kind::first;
    claim.fd = server;
    claim.startingFd = starting;
    return claim;
}

std::optional<std::string> InstanceChannel::handOver(int fd, const std::vector<std::string>& links,
                                                     double timeout) {
    return handOver(fd, links, timeout, Starting{});
}

bool InstanceChannel::stillStarting(const std::string& path, pid_t process) {
    if (!processLives(process)) return false;
    const int fd = open(startingMarkPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct flock range = wholeFile(F_WRLCK);
    const bool marked = fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
    close(fd);
    return marked;
}

std::optional<std::string> InstanceChannel::handOver(int fd, const std::vector<std::string>& links,
                                                     double timeout, const Starting& starting) {
    const auto after = [](double seconds) {
        return Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    auto deadline = after(timeout);
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string silent =
        "the running TervoloNG did not answer within " + std::to_string(static_cast<int>(timeout)) + " s";
    std::optional<std::string> failure;
    // A program still starting accepts nobody before its event loop runs:
    // the message waits in the socket meanwhile, and the answer's time
    // counts from the moment the program is done.
    const bool waitsForStart = stillStarting(starting.path, starting.process);
    const auto latest = after(starting.timeout);
    if (waitsForStart) {
        if (starting.waiting) {
            starting.waiting("waiting for the running TervoloNG" + processText(starting.process) +
                             " to finish starting");
        }
        deadline = latest;
    }
    // The program at the other end: as the claim named it, else as the
    // kernel saw it listen.
    const pid_t peer = starting.process > 0 ? starting.process : peerProcess(fd);
    const std::string ended = "the running TervoloNG" + processText(peer) + " ended before it took the links";
    // A write or read that failed: the program's end however the connection
    // showed it, or any failure once its process is gone (an unreaped
    // process still counts as alive), is told as that end; anything else as
    // what it is.
    const auto broken = [&](Transfer transfer, int error, const std::string& what) {
        if (transfer == Transfer::ended || (peer > 0 && !processLives(peer))) return ended;
        errno = error;
        return systemError(what);
    };
    const Transfer sent = writeAll(fd, InstanceMessage{links}.encode(), deadline);
    const int sendError = errno;
    if (waitsForStart && sent == Transfer::done) {
        for (;;) {
            pollfd poller{fd, POLLIN, 0};
            const int ready = poll(&poller, 1, 50);
            // The answer, or the connection's end (the program is gone).
            if (ready > 0 || (ready < 0 && errno != EINTR)) break;
            if (!stillStarting(starting.path, starting.process)) break;
            if (secondsLeft(latest) <= 0) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%g", starting.timeout);
                close(fd);
                return "the running TervoloNG" + processText(starting.process) +
                       " was still starting after " + seconds + " s; the links were not handed over";
            }
        }
        deadline = after(timeout);
    }
    if (sent == Transfer::timedOut) {
        failure = silent;
    } else {
        // The answer is one line: the acknowledgement or a refusal. A
        // program that refused before taking the whole message (every slot
        // taken) has still left its refusal to read.
        std::string answer;
        const Transfer read = readAnswerLine(fd, deadline, answer);
        const int readError = errno;
        if (read == Transfer::done && answer != InstanceMessage::kAcknowledgement) {
            failure = answerFailure(answer);
        } else if (sent != Transfer::done) {
            // The end may show on the read only: the write saw another error.
            failure = broken(read == Transfer::ended ? read : sent, sendError, "cannot send the links");
        } else if (read == Transfer::timedOut) {
            failure = silent;
        } else if (read != Transfer::done) {
            // The program closed the connection without a word: only its
            // end does that.
            failure = broken(read, readError, "cannot read the running TervoloNG's answer");
        }
        // Only a commit sent before the deadline lets the links open: once
        // the caller is told the hand-over failed, they never do.
        if (!failure) {
            if (secondsLeft(deadline) <= 0) {
                failure = silent;
            } else {
                const Transfer committed = writeAll(fd, std::string(InstanceMessage::kCommit), deadline);
                const int commitError = errno;
                // Then the outcome: how many links could not be opened, or a
                // refusal when the program gave up the connection before it
                // read the commit (its slot went to another start, or its
                // time was up). A program that says nothing before the
                // deadline finds the commit when it resumes (it reads what
                // waits in the socket before it judges), so the links count
                // as taken: a start that said otherwise would have its caller
                // hand them over twice. A program that closes without an
                // outcome never took them: a living one answers every commit
                // it reads.
                std::string outcome;
                const Transfer told = readAnswerLine(fd, deadline, outcome);
                if (told == Transfer::done) {
                    if (const auto dropped = InstanceMessage::droppedIn(outcome)) {
                        if (*dropped > 0) failure = droppedFailure(*dropped);
                    } else {
                        failure = answerFailure(outcome);
                    }
                } else if (told == Transfer::ended || committed == Transfer::ended) {
                    failure = ended;
                } else if (committed == Transfer::failed) {
                    failure = broken(committed, commitError, "cannot send the links");
                } else if (committed == Transfer::timedOut) {
                    failure = silent;
                } else if (peer > 0 && !processLives(peer)) {
                    failure = ended;
                }
            }
        }
    }
    close(fd);
    return failure;
}

std::optional<std::string> InstanceChannel::answerFailure(std::string_view answer) {
    if (answer == InstanceMessage::kAcknowledgement) return std::nullopt;
    if (answer == InstanceMessage::kBusy) {
        return "the running TervoloNG is busy with too many other starts; try again";
    }
    if (answer == InstanceMessage::kTooSlow) {
        return "the running TervoloNG gave up waiting for the links (they came too slowly)";
    }
    return "the running TervoloNG refused the links";
}

}  // namespace tervolo::app
