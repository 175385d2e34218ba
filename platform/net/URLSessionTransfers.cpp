// The sessions' I/O threads: each drives its session's curl multi handle, starts, cancels and
// times out the transfers, and hands every completion to the session's delegate queue.

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/Environment.hpp"
#include "platform/dispatch/WorkEnd.hpp"
#include "platform/net/URLError.hpp"
#include "platform/net/detail/SessionCore.hpp"

namespace platform::net_detail {

namespace {

// Names under "invalid" never exist (RFC 6761), so asking a name server
// about one only sends the host's name off the machine and waits for the
// certain no; the built-in placeholder hosts of an unconfigured install are
// such names.
bool isNeverResolvable(const std::string& url) {
    CURLU* parts = curl_url();
    if (!parts) return false;
    bool never = false;
    char* host = nullptr;
    if (curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        std::string name(host);
        while (!name.empty() && name.back() == '.') name.pop_back();
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        never = name == "invalid" || name.ends_with(".invalid");
    }
    curl_free(host);
    curl_url_cleanup(parts);
    return never;
}

long millisecondsFor(double seconds) {
    if (!(seconds > 0)) return 1;
    double ms = std::ceil(seconds * 1000.0);
    return ms > 2.0e9 ? 2000000000L : static_cast<long>(ms);
}

std::string trimmed(std::string_view text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return "";
    size_t e = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(b, e - b + 1));
}

}  // namespace

Transfer::~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    discardFile();
}

void Transfer::discardFile() {
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
    if (!filePath.empty()) {
        ::unlink(filePath.c_str());
        filePath.clear();
    }
}

size_t Transfer::onBody(char* bytes, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->lastActivity = SteadyClock::now();
    // The cap counts decoded bytes, so a small compressed body cannot
    // expand into an unbounded one.
    if (t->received + static_cast<int64_t>(n) > t->cap) {
        t->oversize = true;
        return 0;
    }
    t->received += static_cast<int64_t>(n);
    if (t->file) {
        if (std::fwrite(bytes, 1, n, t->file) != n) {
            t->writeFailed = true;
            return 0;
        }
    } else {
        t->data.insert(t->data.end(), bytes, bytes + n);
    }
    return n;
}

size_t Transfer::onHeader(char* bytes, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->lastActivity = SteadyClock::now();
    std::string_view line(bytes, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (after a redirect or an interim 1xx) replaces the
        // headers of the one before.
        t->responseHeaders.clear();
        t->redirects.beginResponse();
        const size_t blank = line.find(' ');
        t->status =
            blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
        std::string name = trimmed(line.substr(0, colon));
        std::string value = trimmed(line.substr(colon + 1));
        // Judged before curl follows it: a refused target is never contacted.
        if (!t->redirects.allowsHeader(t->status, name, value)) return 0;
        auto [it, inserted] = t->responseHeaders.emplace(name, value);
        if (!inserted) it->second += ", " + value;
    }
    return n;
}

int Transfer::onConnected(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->connected = true;
    t->lastActivity = SteadyClock::now();
    t->sentAt = t->lastActivity;
    if (t->wantsFile && !t->file && !t->openFile()) {
        t->fileCreateFailed = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

bool Transfer::openFile() {
    std::string pattern =
        Environment::nonEmptyValue("TMPDIR").value_or("/tmp") + "/TervoloNG-download-XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return false;
    filePath = pattern;
    file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        ::unlink(filePath.c_str());
        filePath.clear();
        return false;
    }
    return true;
}

int Transfer::onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (dlnow != t->lastDown || ulnow != t->lastUp) {
        t->lastDown = dlnow;
        t->lastUp = ulnow;
        t->lastActivity = SteadyClock::now();
    }
    return 0;
}

namespace {

// The sessions alive, so that the end of the program's work stops their transfers: a completion
// that came later would be dropped unrun anyway, and a transfer still going would keep the
// server busy for nothing. Never destroyed, like the hook that reads it.
struct LiveSessions {
    std::mutex mutex;
    std::vector<std::weak_ptr<SessionCore>> cores;
};

LiveSessions& liveSessions() {
    static auto* made = new LiveSessions();
    return *made;
}

}  // namespace

bool startUnlessWorkEnded(const std::shared_ptr<SessionCore>& core) {
    static std::once_flag hooked;
    std::call_once(hooked, [] {
        whenWorkEnds([] {
            std::vector<std::shared_ptr<SessionCore>> alive;
            {
                std::lock_guard lock(liveSessions().mutex);
                for (const auto& weak : liveSessions().cores) {
                    if (auto core = weak.lock()) alive.push_back(std::move(core));
                }
            }
            // The transfers end as cancelled on the sessions' own threads; nobody waits for them.
            for (const auto& core : alive) core->post({Command::Kind::stop, nullptr});
        });
    });
    // Under the lock the stop's hook takes: either the hook sees this session, or this sees the
    // work ended, and a session made then starts no thread that nothing would stop.
    std::lock_guard lock(liveSessions().mutex);
    if (workHasEnded()) {
        std::lock_guard coreLock(core->mutex);
        core->stopped = true;  // its tasks end as cancelled when resumed
        return false;
    }
    SessionCore* raw = core.get();
    core->thread = std::thread([raw] { raw->run(); });
    auto& cores = liveSessions().cores;
    std::erase_if(cores, [](const std::weak_ptr<SessionCore>& weak) { return weak.expired(); });
    cores.push_back(core);
    return true;
}

void SessionCore::run() {
    for (;;) {
        std::deque<Command> batch;
        {
            std::lock_guard lock(mutex);
            batch.swap(commands);
        }
        for (auto& command : batch) {
            switch (command.kind) {
                case Command::Kind::start:
                    start(command.task);
                    break;
                case Command::Kind::cancel:
                    for (auto& [easy, task] : active) {
                        if (task == command.task) {
                            finish(easy, URLError::make(URLError::cancelled, task->request_.url));
                            break;
                        }
                    }
                    break;
                case Command::Kind::stop: {
                    std::vector<CURL*> handles;
                    for (auto& entry : active) handles.push_back(entry.first);
                    for (CURL* easy : handles) {
                        finish(easy, URLError::make(URLError::cancelled, active.at(easy)->request_.url));
                    }
                    return;
                }
            }
        }

        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            auto it = active.find(easy);
            if (it == active.end()) continue;
            CURLcode result = message->data.result;
            Transfer& transfer = *it->second->transfer_;
            const std::string& url = it->second->request_.url;
            if (result == CURLE_OK) {
                finish(easy, std::nullopt);
            } else if (transfer.redirects.refusedRedirect != 0) {
                finish(easy, URLError::make(transfer.redirects.refusedRedirect, url,
                                            transfer.redirects.refusedDetail));
            } else if (transfer.oversize || result == CURLE_FILESIZE_EXCEEDED) {
                finish(easy, URLError::make(URLError::dataLengthExceedsMaximum, url));
            } else if (transfer.fileCreateFailed) {
                finish(easy, URLError::make(URLError::cannotCreateFile, url));
            } else if (transfer.writeFailed) {
                finish(easy, URLError::make(URLError::cannotWriteToFile, url));
            } else {
                long osErrno = 0;
                curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
                int64_t code = URLError::codeForCurlResult(result, static_cast<int>(osErrno));
                std::string detail = code == URLError::serverCertificateUntrusted && !missingPinFile.empty()
                                         ? "pinned certificate file missing: " + missingPinFile
                                         : curl_easy_strerror(result);
                finish(easy, URLError::make(code, url, detail));
            }
        }

        // Idle time-out: no byte in either direction for the request's time.
        // With no transfer under way the thread sleeps until a command wakes it (post() wakes the poll):
        // an idle session costs no wake-ups.
        auto now = SteadyClock::now();
        auto wait = active.empty() ? std::chrono::milliseconds(std::chrono::hours(1))
                                   : std::chrono::milliseconds(1000);
        std::vector<CURL*> idle;
        for (auto& [easy, task] : active) {
            Transfer& transfer = *task->transfer_;
            if (!transfer.connected) continue;
            auto idleDeadline =
                transfer.lastActivity + std::chrono::duration_cast<SteadyClock::duration>(
                                            std::chrono::duration<double>(transfer.idleSeconds));
            auto resourceDeadline =
                transfer.sentAt + std::chrono::duration_cast<SteadyClock::duration>(
                                      std::chrono::duration<double>(std::min(transfer.resourceSeconds, 1e9)));
            auto deadline = std::min(idleDeadline, resourceDeadline);
            if (deadline <= now) {
                idle.push_back(easy);
            } else {
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
            }
        }
        for (CURL* easy : idle)
            finish(easy, URLError::make(URLError::timedOut, active.at(easy)->request_.url));

        long curlWait = -1;
        curl_multi_timeout(multi, &curlWait);
        long ms = static_cast<long>(wait.count());
        if (curlWait >= 0) ms = std::min(ms, curlWait);
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max(ms, 0L)), nullptr);
    }
}

bool SessionCore::configure(URLSessionTask& task, Transfer& t) {
    const URLRequest& request = task.request_;
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, &task);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, configuration.followsRedirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!configuration.trustedCertificatesFile.empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, configuration.trustedCertificatesFile.c_str());
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    if (!pins.empty()) curl_easy_setopt(e, CURLOPT_PINNEDPUBLICKEY, pins.c_str());
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");

    t.idleSeconds = std::min(configuration.timeoutIntervalForRequest, request.timeoutInterval);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, millisecondsFor(t.idleSeconds));
    // No curl total time-out: curl would count the wait behind the per-host cap.
    t.resourceSeconds = configuration.timeoutIntervalForResource;
    t.cap = std::max<int64_t>(0, configuration.maximumResponseBytes);
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.cap));

    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::onConnected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);

    // Headers: the configuration's, then the request's (which win), and an
    // empty Expect so that curl never waits for a 100 Continue.
    HTTPHeaderFields fields = request.allHTTPHeaderFields;
    for (const auto& [name, value] : configuration.httpAdditionalHeaders) fields.emplace(name, value);
    fields.erase("Expect");
    if (fields.find("User-Agent") == fields.end()) curl_easy_setopt(e, CURLOPT_USERAGENT, userAgent.c_str());
    for (const auto& [name, value] : fields) {
        // "Name;" is curl's way to send a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        t.headers = curl_slist_append(t.headers, line.c_str());
    }
    t.headers = curl_slist_append(t.headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);

    std::string method = request.httpMethod.empty() ? "GET" : request.httpMethod;
    if (task.kind_ == URLSessionTask::Kind::upload && request.httpMethod == "GET") method = "POST";
    bool hasBody = !t.requestBody.empty();
    if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method == "POST" || hasBody) {
        static const char empty[] = "";
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.requestBody.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS,
                         hasBody ? reinterpret_cast<const char*>(t.requestBody.data()) : empty);
        if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    if (configuration.resolveHook) {
        CURLU* parts = curl_url();
        if (parts && curl_url_set(parts, CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK) {
            char* host = nullptr;
            char* port = nullptr;
            if (curl_url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                curl_url_get(parts, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
                if (auto address = configuration.resolveHook(host)) {
                    std::string entry = std::string(host) + ":" + port + ":" + *address;
                    t.resolve = curl_slist_append(t.resolve, entry.c_str());
                    curl_easy_setopt(e, CURLOPT_RESOLVE, t.resolve);
                }
            }
            curl_free(host);
            curl_free(port);
        }
        curl_url_cleanup(parts);
    }

    t.wantsFile = task.kind_ == URLSessionTask::Kind::download;
    t.redirects.currentURL = request.url;
    t.redirects.followsRedirects = configuration.followsRedirects;
    t.redirects.stayOnHost = configuration.redirectsStayOnHost;
    t.lastActivity = SteadyClock::now();
    return true;
}

void SessionCore::start(const std::shared_ptr<URLSessionTask>& task) {
    if (task->state() != URLSessionTask::State::running) {
        // cancel() came between resume() and this start: complete as cancelled.
        task->deliverError(URLError::make(URLError::cancelled, task->request_.url));
        return;
    }
    if (isNeverResolvable(task->request_.url)) {
        task->deliverError(URLError::make(URLError::cannotFindHost, task->request_.url));
        return;
    }
    Transfer& transfer = *task->transfer_;
    transfer.easy = curl_easy_init();
    if (!transfer.easy) {
        task->deliverError(URLError::make(URLError::unknown, task->request_.url, "curl_easy_init failed"));
        return;
    }
    if (!configure(*task, transfer)) {
        transfer.discardFile();
        task->deliverError(URLError::make(URLError::cannotCreateFile, task->request_.url));
        return;
    }
    if (curl_multi_add_handle(multi, transfer.easy) != CURLM_OK) {
        transfer.discardFile();
        task->deliverError(
            URLError::make(URLError::unknown, task->request_.url, "curl_multi_add_handle failed"));
        return;
    }
    active.emplace(transfer.easy, task);
}

void SessionCore::finish(CURL* easy, std::optional<Error> error) {
    auto it = active.find(easy);
    if (it == active.end()) return;
    std::shared_ptr<URLSessionTask> task = std::move(it->second);
    active.erase(it);
    curl_multi_remove_handle(multi, easy);
    Transfer& transfer = *task->transfer_;

    // A cancel() that raced with the end of the transfer still wins: the
    // caller asked for -999 and gets it.
    if (!error && task->state() == URLSessionTask::State::canceling) {
        error = URLError::make(URLError::cancelled, task->request_.url);
    }
    // The last buffered bytes of a download reach the disk here; a file that
    // could not be completed is an error, never a short file.
    if (!error && transfer.file) {
        bool written = std::fclose(transfer.file) == 0;
        transfer.file = nullptr;
        if (!written) error = URLError::make(URLError::cannotWriteToFile, task->request_.url);
    }
    if (error) {
        transfer.discardFile();
        task->transfer_ = std::make_unique<Transfer>();
        task->deliverError(std::move(*error));
        return;
    }

    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    HTTPURLResponse response(effective ? effective : task->request_.url, status,
                             std::move(transfer.responseHeaders));

    task->state_.store(URLSessionTask::State::completed, std::memory_order_release);
    if (task->kind_ == URLSessionTask::Kind::download) {
        // The file goes with the block, whether the completion ran or the
        // queue dropped the block unrun (a program ending with it queued).
        auto file = std::make_shared<DownloadedFile>(std::move(transfer.filePath));
        transfer.filePath.clear();
        auto completion = std::move(task->downloadCompletion_);
        // Moved, not copied: a copy left on this thread would release what
        // the completion holds here, possibly the last owner of this session.
        delegateQueue->async([completion = std::move(completion), file = std::move(file), response] {
            if (completion) completion(file->path, response, std::nullopt);
        });
    } else {
        auto completion = std::move(task->dataCompletion_);
        auto data = std::make_shared<std::vector<uint8_t>>(std::move(transfer.data));
        delegateQueue->async([completion = std::move(completion), data, response] {
            if (completion) completion(std::move(*data), response, std::nullopt);
        });
    }
    // The easy handle and buffers go now, on this thread, not with the task.
    task->transfer_ = std::make_unique<Transfer>();
}

}  // namespace platform::net_detail
