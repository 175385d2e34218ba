#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervolo::app {

// One running program per user and data folder. The first start listens on a
// local socket; a later start finds it there, hands its links over and ends.
// POSIX only (no Qt), so a later start decides before it makes an
// application object.
class InstanceChannel {
  public:
    // How long a later start waits for the running program's answer, and
    // for its turn at the lock (seconds).
    static constexpr double kAnswerTimeout = 5.0;
    // How long a later start waits, at most, for a running program that is
    // still starting (seconds). A cold start on a loaded machine takes far
    // longer than the answer's 5 s, and a person who opened a link while the
    // window was coming up rather waits for it than loses the link; a start
    // still not done after a minute is stuck, and the later start says so.
    static constexpr double kStartTimeout = 60.0;

    // "$XDG_RUNTIME_DIR/TervoloNG-<hash of the documents folder>.socket"; without
    // a usable runtime folder, a folder of the user's own under the temporary
    // folder. Empty when no such folder can be had.
    static std::string socketPath();

    // The outcome of a start's claim.
    struct Claim {
        enum class Kind {
            first,    // `fd` listens: this start is the running program
            running,  // `fd` is connected to the running program
            failed,   // no socket; `error` says why (the program runs alone)
            absent,   // nobody listens, and this start was not to listen itself
            // Another process held the claim lock for the whole wait:
            // whether a program runs cannot be told, so this start must not
            // open a window; `error` names the lock and, where it can be
            // told, the process holding it.
            undecided,
        };
        Kind kind = Kind::failed;
        int fd = -1;
        std::string error;
        // `first`: holds the start's mark ("<path>.starting", an open file
        // description lock) until the program answers later starts; the
        // program's InstanceServer lets it go (closes it) on its first turn
        // of the event loop. Taken before the socket listens, so no later
        // start finds the program listening but not marked; the kernel lets
        // it go with the process.
        int startingFd = -1;
        // `running`: the process that listens, as the kernel saw it call
        // listen (0 when it cannot be told).
        pid_t peer = 0;
    };

    // A running program that may still be starting: while it holds its
    // start's mark and its process lives, a later start waits for its answer
    // up to `timeout` (seconds), having said so once through `waiting`.
    struct Starting {
        std::string path;  // the socket's
        pid_t process = 0;
        double timeout = kStartTimeout;
        std::function<void(const std::string& note)> waiting;
    };

    // Under an exclusive lock on "<path>.lock", so that simultaneous starts
    // take turns: connects to a program listening at `path`; when none
    // answers, removes a stale socket there and listens itself (mode 0600),
    // unless `mayListen` is false (a start that cannot run a window).
    static Claim claim(const std::string& path, double lockTimeout = kAnswerTimeout, bool mayListen = true);

    // Sends `links` as one message on the connected `fd`, waits for the
    // acknowledgement, commits and closes `fd`. None on success, else what
    // went wrong for the user ("the running TervoloNG did not answer within
    // 5 s"); after a failure the running program never opens these links.
    // With `starting` naming the running program: while that program is
    // still starting (its message waits in the socket meanwhile), the
    // answer's `timeout` counts from the moment it is done; a program still
    // starting after `starting.timeout`, or one that ends, fails the
    // hand-over at once. A program that ends before it takes the links,
    // however its end shows on the connection (its end of file, a broken
    // pipe, a reset), fails it as "the running TervoloNG (process N) ended
    // before it took the links"; the process is `starting.process`, else the
    // one listening at the other end of `fd`.
    static std::optional<std::string> handOver(int fd, const std::vector<std::string>& links,
                                               double timeout = kAnswerTimeout);
    static std::optional<std::string> handOver(int fd, const std::vector<std::string>& links, double timeout,
                                               const Starting& starting);

    // Whether the program listening at `path` (process `process`) is still
    // starting: it holds its start's mark and lives.
    static bool stillStarting(const std::string& path, pid_t process);

    // What a later start tells the user for the running program's answer
    // line: none for the acknowledgement.
    static std::optional<std::string> answerFailure(std::string_view answer);
};

}  // namespace tervolo::app
