#pragma once

// The state behind a URLSession and its tasks, shared by the session's API (URLSession.cpp) and
// its I/O thread (URLSessionTransfers.cpp); internal to platform/net.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/net/HTTPURLResponse.hpp"
#include "platform/net/RedirectPolicy.hpp"
#include "platform/net/URLSessionConfiguration.hpp"
#include "platform/net/URLSessionTask.hpp"

namespace platform::net_detail {

using SteadyClock = std::chrono::steady_clock;

// Per-transfer state, touched only by the session's I/O thread (and by curl
// callbacks, which run on it).
struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    curl_slist* resolve = nullptr;
    std::vector<uint8_t> requestBody;
    std::vector<uint8_t> data;
    FILE* file = nullptr;
    std::string filePath;
    HTTPHeaderFields responseHeaders;
    int64_t received = 0;
    int64_t cap = 0;
    bool oversize = false;
    bool writeFailed = false;
    double idleSeconds = 60;
    SteadyClock::time_point lastActivity = SteadyClock::now();
    curl_off_t lastUp = 0;
    curl_off_t lastDown = 0;
    // Set once curl has a connection for the request. Before that the request
    // may wait its turn behind the per-host cap, which is not idle time; the
    // connect itself is bounded by the connect time-out.
    bool connected = false;
    // The resource time-out runs from the moment the request goes out, for
    // the same reason: a request queued behind the cap has not been sent.
    double resourceSeconds = 7 * 24 * 3600;
    SteadyClock::time_point sentAt;
    // A download's file is made when its request goes out, so downloads that
    // wait behind the per-host cap hold no file descriptor.
    bool wantsFile = false;
    bool fileCreateFailed = false;
    // The status of the response being read, and which redirects it may follow.
    long status = 0;
    RedirectPolicy redirects;

    ~Transfer();
    void discardFile();
    bool openFile();

    // curl's callbacks; `user` is the transfer.
    static size_t onBody(char* bytes, size_t size, size_t count, void* user);
    static size_t onHeader(char* bytes, size_t size, size_t count, void* user);
    static int onConnected(void* user, char*, char*, int, int);
    static int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);
};

// A finished download's temporary file, removed when the last holder lets go.
struct DownloadedFile {
    explicit DownloadedFile(std::string at) : path(std::move(at)) {}
    ~DownloadedFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
    DownloadedFile(const DownloadedFile&) = delete;
    DownloadedFile& operator=(const DownloadedFile&) = delete;
    std::string path;
};

struct Command {
    enum class Kind { start, cancel, stop } kind;
    std::shared_ptr<URLSessionTask> task;
};

struct SessionCore {
    URLSessionConfiguration configuration;
    std::shared_ptr<DispatchQueue> delegateQueue;
    std::string userAgent;
    std::string pins;            // CURLOPT_PINNEDPUBLICKEY value, empty when not pinning
    std::string missingPinFile;  // first unreadable pin file, empty when all were read
    CURLM* multi = nullptr;

    std::mutex mutex;
    std::deque<Command> commands;                      // guarded by mutex
    bool stopped = false;                              // guarded by mutex: no command is taken after stop
    uint64_t nextIdentifier = 1;                       // guarded by mutex
    std::vector<std::weak_ptr<URLSessionTask>> tasks;  // guarded by mutex
    std::thread thread;

    // I/O thread only.
    std::map<CURL*, std::shared_ptr<URLSessionTask>> active;

    ~SessionCore() {
        if (multi) curl_multi_cleanup(multi);
    }

    bool post(Command command) {
        {
            std::lock_guard lock(mutex);
            if (stopped) return false;
            if (command.kind == Command::Kind::stop) stopped = true;
            commands.push_back(std::move(command));
        }
        curl_multi_wakeup(multi);
        return true;
    }

    void run();
    void start(const std::shared_ptr<URLSessionTask>& task);
    bool configure(URLSessionTask& task, Transfer& transfer);
    void finish(CURL* easy, std::optional<Error> error);
};

// Starts `core`'s thread and makes the end of the program's work stop its transfers; once the
// work has ended, starts nothing and leaves the session stopped (false).
bool startUnlessWorkEnded(const std::shared_ptr<SessionCore>& core);

}  // namespace platform::net_detail
