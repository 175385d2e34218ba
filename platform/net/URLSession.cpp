/*
 * Sessions share a SessionCore with their tasks through weak pointers: the core holds the
 * configuration, the delegate queue, the pins, the curl multi handle and the list of live tasks. A
 * task made by dataTask, uploadTask or downloadTask stays suspended until resume posts a start
 * command to the core. cancel either fails a suspended task at once or posts a cancel command for
 * a running one. Completions always run on the delegate queue. Invalidating cancels every live
 * task, posts a stop command and then joins the core's thread.
 */
#include "platform/net/URLSession.hpp"

#include <curl/curl.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/SharedInstance.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/OSLog.hpp"
#include "platform/net/URLError.hpp"
#include "platform/net/detail/SessionCore.hpp"

#ifndef TERVOLO_PROJECT_VERSION
#define TERVOLO_PROJECT_VERSION "0"
#endif

namespace platform {

namespace net_detail {

namespace {

void ensureCurlInitialised() {
    // curl_global_init is not thread-safe; a function-local static makes the
    // first session's call the only one.
    static const bool initialised = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)initialised;
}

// "sha256//<base64>" of a certificate file's subject public key, or nothing
// when the file cannot be read as a DER or PEM certificate.
std::optional<std::string> publicKeyPin(const std::string& path) {
    // Tries DER first; if that fails, it rewinds and reads the same file as PEM.
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    X509* certificate = d2i_X509_fp(file, nullptr);
    if (!certificate) {
        std::rewind(file);
        certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    }
    std::fclose(file);
    if (!certificate) return std::nullopt;
    std::optional<std::string> pin;
    // The key belongs to the certificate and is freed with it, so it is not freed separately.
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    unsigned char* der = nullptr;
    // With der null, i2d_PUBKEY allocates the encoding itself, which is why it is released with
    // OPENSSL_free.
    int length = key ? i2d_PUBKEY(key, &der) : -1;
    if (length > 0) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        if (EVP_Digest(der, static_cast<size_t>(length), digest, &digestLength, EVP_sha256(), nullptr) == 1) {
            unsigned char encoded[128];
            // A 32-byte SHA-256 digest encodes to 44 base64 characters, well inside the 128-byte
            // buffer.
            int encodedLength = EVP_EncodeBlock(encoded, digest, static_cast<int>(digestLength));
            pin = "sha256//" +
                  std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(encodedLength));
        }
        OPENSSL_free(der);
    }
    X509_free(certificate);
    return pin;
}

}  // namespace

}  // namespace net_detail

using net_detail::Command;
using net_detail::SessionCore;

URLSessionTask::URLSessionTask(uint64_t identifier, Kind kind, URLRequest request,
                               std::weak_ptr<net_detail::SessionCore> core,
                               std::shared_ptr<DispatchQueue> delegateQueue)
    : identifier_(identifier),
      kind_(kind),
      request_(std::move(request)),
      core_(std::move(core)),
      delegateQueue_(std::move(delegateQueue)),
      transfer_(std::make_unique<net_detail::Transfer>()) {}

URLSessionTask::~URLSessionTask() = default;

// Marks the task completed and moves the completion out, so it is called at most once. The
// completion gets no data and no response, only the error.
void URLSessionTask::deliverError(Error error) {
    state_.store(State::completed, std::memory_order_release);
    if (kind_ == Kind::download) {
        auto completion = std::move(downloadCompletion_);
        delegateQueue_->async([completion = std::move(completion), error] {
            if (completion) completion(std::nullopt, std::nullopt, error);
        });
    } else {
        auto completion = std::move(dataCompletion_);
        delegateQueue_->async([completion = std::move(completion), error] {
            if (completion) completion(std::nullopt, std::nullopt, error);
        });
    }
}

void URLSessionTask::resume() {
    State expected = State::suspended;
    // Only the first resume of a suspended task starts it; later calls and calls after a cancel do
    // nothing.
    if (!state_.compare_exchange_strong(expected, State::running, std::memory_order_acq_rel)) return;
    std::shared_ptr<SessionCore> core = core_.lock();
    if (!core || !core->post({Command::Kind::start, shared_from_this()})) {
        // The session is gone or invalidated: nothing will ever run this task.
        deliverError(URLError::make(URLError::cancelled, request_.url));
    }
}

void URLSessionTask::cancel() {
    State current = state_.load(std::memory_order_acquire);
    // compare_exchange_weak reloads `current` on failure, so the loop re-decides whenever another
    // thread has changed the state.
    for (;;) {
        if (current == State::suspended) {
            if (state_.compare_exchange_weak(current, State::canceling, std::memory_order_acq_rel)) {
                deliverError(URLError::make(URLError::cancelled, request_.url));
                return;
            }
        } else if (current == State::running) {
            // A running task is only marked here; the core's thread finishes it after the cancel
            // command.
            if (state_.compare_exchange_weak(current, State::canceling, std::memory_order_acq_rel)) break;
        } else {
            return;  // already canceling or completed: the completion is on its way
        }
    }
    // A stopped session has completed every task it ran.
    if (std::shared_ptr<SessionCore> core = core_.lock())
        core->post({Command::Kind::cancel, shared_from_this()});
}

// ---------------------------------------------------------------------------

URLSessionConfiguration URLSessionConfiguration::defaultConfiguration() {
    return URLSessionConfiguration();
}

URLSessionConfiguration URLSessionConfiguration::ephemeral() {
    URLSessionConfiguration configuration;
    configuration.ephemeral_ = true;
    return configuration;
}

// Computed once per process. The bundle's short version is used unless it is missing or
// unconfigured; then the build's version is used, for example "0" when none was defined.
std::string URLSession::userAgent() {
    static const std::string agent = [] {
        std::string version;
        if (auto shortVersion = Bundle::main().infoString("CFBundleShortVersionString"))
            version = *shortVersion;
        // An unconfigured template ("@PROJECT_VERSION@") is no version either.
        if (version.empty() || version.find('@') != std::string::npos) version = TERVOLO_PROJECT_VERSION;
        return "TervoloNG/" + version;
    }();
    return agent;
}

std::shared_ptr<URLSession> URLSession::make(URLSessionConfiguration configuration,
                                             std::shared_ptr<DispatchQueue> delegateQueue) {
    net_detail::ensureCurlInitialised();
    auto core = std::make_shared<SessionCore>();
    core->configuration = std::move(configuration);
    core->delegateQueue =
        delegateQueue ? std::move(delegateQueue) : DispatchQueue::serial("URLSession delegate queue");
    core->userAgent = userAgent();
    // Each readable file adds one pin, joined with ";", so two files give "sha256//X;sha256//Y".
    if (!core->configuration.pinnedCertificateFiles.empty()) {
        bool allRead = true;
        for (const auto& path : core->configuration.pinnedCertificateFiles) {
            auto pin = net_detail::publicKeyPin(path);
            if (!pin) {
                allRead = false;
                // Only the first unreadable path is kept, for the log message.
                if (core->missingPinFile.empty()) core->missingPinFile = path;
                continue;
            }
            core->pins += (core->pins.empty() ? "" : ";") + *pin;
        }
        // Fail closed: a pin set with a hole in it matches no key at all. A
        // missing file is a packaging fault, not a reason to stop the process.
        if (!allRead) {
            core->pins = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
            OSLog::make("org.tervolo.TervoloNG", "net")
                ->write(OSLogType::Error, "pinned certificate file missing or unreadable: " +
                                              core->missingPinFile + "; pinned https requests will fail");
        }
    }
    core->multi = curl_multi_init();
    // A configured limit of 0 or less still allows one connection per host.
    curl_multi_setopt(core->multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(std::max(1, core->configuration.httpMaximumConnectionsPerHost)));
    net_detail::startUnlessWorkEnded(core);
    // The constructor is private, so the session is built with new rather than make_shared.
    return std::shared_ptr<URLSession>(new URLSession(std::move(core)));
}

URLSession& URLSession::shared() {
    // Never destroyed: completions may still arrive while the process exits. The holder sits in a
    // static so that it stays reachable: a leak checker would otherwise report it at exit.
    return SharedInstance<URLSession>::get([] {
        static auto* holder =
            new std::shared_ptr<URLSession>(make(URLSessionConfiguration::defaultConfiguration()));
        return holder->get();
    });
}

URLSession::URLSession(std::shared_ptr<SessionCore> core) : core_(std::move(core)) {}

URLSession::~URLSession() {
    invalidateAndCancel();
}

// Tasks are locked into strong pointers under the mutex and cancelled after it is released. This
// keeps each one alive through its cancel.
void URLSession::invalidateAndCancel() {
    std::vector<std::shared_ptr<URLSessionTask>> tasks;
    {
        std::lock_guard lock(core_->mutex);
        for (auto& weak : core_->tasks) {
            if (auto task = weak.lock()) tasks.push_back(std::move(task));
        }
    }
    for (auto& task : tasks) task->cancel();
    // Posted after every task's cancel has been posted.
    core_->post({Command::Kind::stop, nullptr});
    if (core_->thread.joinable()) {
        // A thread cannot join itself; when invalidation runs on the core's own thread, the thread
        // is detached instead.
        if (core_->thread.get_id() == std::this_thread::get_id()) {
            core_->thread.detach();
        } else {
            core_->thread.join();
        }
    }
}

const URLSessionConfiguration& URLSession::configuration() const {
    return core_->configuration;
}

const std::shared_ptr<DispatchQueue>& URLSession::delegateQueue() const {
    return core_->delegateQueue;
}

std::shared_ptr<URLSessionTask> URLSession::makeTask(URLSessionTask::Kind kind, URLRequest request) {
    std::lock_guard lock(core_->mutex);
    // Identifiers come from a counter that is read under the core's mutex, so they are unique
    // within a session.
    auto task = std::shared_ptr<URLSessionTask>(
        new URLSessionTask(core_->nextIdentifier++, kind, std::move(request), core_, core_->delegateQueue));
    // Forget tasks that are gone so the list stays as long as the live ones.
    std::erase_if(core_->tasks, [](const std::weak_ptr<URLSessionTask>& weak) { return weak.expired(); });
    core_->tasks.push_back(task);
    return task;
}

std::shared_ptr<URLSessionTask> URLSession::dataTask(URLRequest request,
                                                     URLSessionTask::DataCompletion completion) {
    auto task = makeTask(URLSessionTask::Kind::data, std::move(request));
    // Data and download tasks send the request's own body; an upload task sends the body it is
    // given instead.
    task->transfer_->requestBody = task->request_.httpBody;
    task->dataCompletion_ = std::move(completion);
    return task;
}

std::shared_ptr<URLSessionTask> URLSession::dataTask(const std::string& url,
                                                     URLSessionTask::DataCompletion completion) {
    return dataTask(URLRequest(url), std::move(completion));
}

std::shared_ptr<URLSessionTask> URLSession::uploadTask(URLRequest request, std::vector<uint8_t> body,
                                                       URLSessionTask::DataCompletion completion) {
    auto task = makeTask(URLSessionTask::Kind::upload, std::move(request));
    task->transfer_->requestBody = std::move(body);
    task->dataCompletion_ = std::move(completion);
    return task;
}

std::shared_ptr<URLSessionTask> URLSession::downloadTask(URLRequest request,
                                                         URLSessionTask::DownloadCompletion completion) {
    auto task = makeTask(URLSessionTask::Kind::download, std::move(request));
    task->transfer_->requestBody = task->request_.httpBody;
    task->downloadCompletion_ = std::move(completion);
    return task;
}

}  // namespace platform
