#include "testsupport/LoopbackHTTPServer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tervolo::testsupport {

namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast to unsigned char keeps std::tolower defined for bytes above 127.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trim(const std::string& s) {
    // A value of only blanks gives "". A trailing '\r' is stripped along with the blanks.
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        // Any status not listed still gets a non-empty reason word.
        default:
            return "Status";
    }
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("LoopbackHTTPServer: " + what);
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::headerValues(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) values.push_back(value);
    }
    return values;
}

CannedReply CannedReply::text(std::string body, int status) {
    CannedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    return reply;
}

CannedReply CannedReply::json(std::string body, int status) {
    CannedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers.emplace_back("Content-Type", "application/json");
    return reply;
}

CannedReply CannedReply::redirect(const std::string& location, int status) {
    CannedReply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", location);
    return reply;
}

CannedReply CannedReply::ofMode(Mode mode) {
    CannedReply reply;
    reply.mode = mode;
    return reply;
}

// ---------------------------------------------------------------------------
// TLS material: a fresh P-256 key and a self-signed certificate naming
// 127.0.0.1 and localhost, valid from an hour ago for thirty days.

struct LoopbackHTTPServer::Tls {
    // Owned here and freed with the server; the serving threads create their SSL objects from it.
    SSL_CTX* context = nullptr;
    ~Tls() {
        if (context) SSL_CTX_free(context);
    }
};

namespace {

struct KeyAndCertificate {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    // Freeing in the destructor releases the key and certificate even when makeSelfSigned throws
    // halfway.
    ~KeyAndCertificate() {
        if (certificate) X509_free(certificate);
        if (key) EVP_PKEY_free(key);
    }
};

void makeSelfSigned(KeyAndCertificate& out) {
    out.key = EVP_EC_gen("P-256");
    if (!out.key) fail("key generation failed");
    out.certificate = X509_new();
    X509* x = out.certificate;
    // Version value 2 is X.509 v3, required for the extensions added below.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(
        X509_get_serialNumber(x),
        static_cast<long>(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff));
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 30L * 24 * 3600);
    X509_set_pubkey(x, out.key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("TervoloNG tests"), -1, -1, 0);
    // Issuer equals subject, which makes the certificate self-signed.
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject in the extension context, so "hash" derives the
    // key identifier from its own public key.
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_subject_key_identifier, "hash"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext) fail("certificate extension refused");
        X509_add_ext(x, ext, -1);
        // X509_add_ext keeps its own copy, so the local extension is freed each round.
        X509_EXTENSION_free(ext);
    }
    // Signed with the same key whose public half was set above.
    if (X509_sign(x, out.key, EVP_sha256()) == 0) fail("certificate signing failed");
}

}  // namespace

// ---------------------------------------------------------------------------

struct LoopbackHTTPServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    std::string buffer;

    ~Connection() {
        if (ssl) SSL_free(ssl);
    }

    // Some bytes appended to buffer; false on end of stream or error.
    bool readMore() {
        // Reads up to 16 KiB at a time. Anything past the current request stays in buffer for the
        // next readRequest.
        char chunk[16384];
        ssize_t n;
        if (ssl) {
            n = SSL_read(ssl, chunk, sizeof chunk);
        } else {
            do {
                // Interrupted plain reads are retried. For TLS, any SSL_read result of zero or
                // less ends the stream.
                n = ::recv(fd, chunk, sizeof chunk, 0);
            } while (n < 0 && errno == EINTR);
        }
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }

    // Loops over partial writes until all of `data` is sent. Any failure or zero-byte write
    // returns false, and serve then treats the connection as finished.
    bool writeAll(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n;
            if (ssl) {
                n = SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done));
            } else {
                do {
                    // MSG_NOSIGNAL makes a vanished peer give an error here instead of SIGPIPE.
                    n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
                } while (n < 0 && errno == EINTR);
            }
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
};

LoopbackHTTPServer::LoopbackHTTPServer(Transport transport, uint16_t port) : transport_(transport) {
    // Until setFallback is called, unmatched requests get a plain-text 404.
    fallback_ = CannedReply::text("not found", 404);
    if (transport_ == Transport::tls) {
        KeyAndCertificate material;
        makeSelfSigned(material);
        tls_ = std::make_unique<Tls>();
        tls_->context = SSL_CTX_new(TLS_server_method());
        if (!tls_->context || SSL_CTX_use_certificate(tls_->context, material.certificate) != 1 ||
            SSL_CTX_use_PrivateKey(tls_->context, material.key) != 1) {
            fail("TLS context setup failed");
        }
        // mkdtemp rewrites the X's in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/tervolo-tls-XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        if (!dir) fail("mkdtemp failed");
        tempDir_ = dir;
        certPEMPath_ = tempDir_ + "/server.pem";
        certDERPath_ = tempDir_ + "/server.der";
        FILE* pem = std::fopen(certPEMPath_.c_str(), "wb");
        FILE* der = std::fopen(certDERPath_.c_str(), "wb");
        // Both files are written from the same certificate: PEM for trust stores, DER for pinning.
        bool ok = pem && der && PEM_write_X509(pem, material.certificate) == 1 &&
                  i2d_X509_fp(der, material.certificate) == 1;
        if (pem) std::fclose(pem);
        if (der) std::fclose(der);
        // `material` frees its own key and certificate when this block ends, after the context and
        // files are set up.
        if (!ok) fail("writing the certificate failed");
    }

    listenFD_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFD_ < 0) fail("socket failed");
    int one = 1;
    ::setsockopt(listenFD_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(listenFD_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind failed");
    if (::listen(listenFD_, 128) != 0) fail("listen failed");
    socklen_t length = sizeof address;
    ::getsockname(listenFD_, reinterpret_cast<sockaddr*>(&address), &length);
    // Read back from the socket so port 0 reports the port the system chose.
    port_ = ntohs(address.sin_port);
    // stop() writes one byte that is never read, so the read end stays readable and wakes every
    // poll on it.
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) fail("pipe failed");
    // Started last, once the listener, pipe and TLS context that acceptLoop and serve use are
    // ready.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackHTTPServer::~LoopbackHTTPServer() {
    stop();
    if (!tempDir_.empty()) {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing if removal fails.
        std::filesystem::remove_all(tempDir_, ignored);
    }
}

std::string LoopbackHTTPServer::url(const std::string& path) const {
    return std::string(transport_ == Transport::tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHTTPServer::route(const std::string& method, const std::string& path, CannedReply reply) {
    // Each request gets the reply captured by value, so later changes by the caller don't affect
    // this route.
    route(method, path, [reply](const RecordedRequest&) { return reply; });
}

void LoopbackHTTPServer::route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    // Keyed by method and path; routing the same pair again replaces the earlier handler.
    routes_[{method, path}] = std::move(handler);
}

void LoopbackHTTPServer::setFallback(CannedReply reply) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(reply);
    // Cleared because replyFor prefers a fallback handler over fallback_.
    fallbackHandler_ = nullptr;
}

void LoopbackHTTPServer::setFallback(Handler handler) {
    std::lock_guard lock(mutex_);
    fallbackHandler_ = std::move(handler);
}

std::vector<RecordedRequest> LoopbackHTTPServer::requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller may read it while serving threads keep appending.
    return log_;
}

size_t LoopbackHTTPServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return log_.size();
}

bool LoopbackHTTPServer::waitForRequests(size_t count, double timeoutSeconds) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked first, so a count already reached returns true at once. False means
    // the timeout passed first.
    return changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                             [&] { return log_.size() >= count; });
}

int LoopbackHTTPServer::connectionsAccepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

bool LoopbackHTTPServer::waitForHangUps(int count, double timeoutSeconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                             [&] { return hangUps_ >= count; });
}

int LoopbackHTTPServer::hangUps() const {
    std::lock_guard lock(mutex_);
    return hangUps_;
}

int LoopbackHTTPServer::maxOpenConnections() const {
    std::lock_guard lock(mutex_);
    return maxOpen_;
}

int LoopbackHTTPServer::maxRequestsInFlight() const {
    std::lock_guard lock(mutex_);
    return maxInFlight_;
}

void LoopbackHTTPServer::stop() {
    {
        std::lock_guard lock(mutex_);
        // stopping_ makes a second call, such as the destructor's after an explicit stop, return
        // at once.
        if (stopping_) return;
        stopping_ = true;
        for (auto& connection : open_) {
            // Shutting the sockets down makes serving threads blocked in recv or SSL_read return,
            // so they can be joined.
            if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
        }
    }
    // Wakes pause() and pauseWatching so pending delays and trickles end now.
    changed_.notify_all();
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wakePipe_[1], &byte, 1);
    // The accept thread is joined before threads_ is swapped, so no serving thread can be added
    // afterwards and missed.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    // The descriptors are closed only after every thread using them has ended.
    for (auto& thread : threads) thread.join();
    ::close(listenFD_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

bool LoopbackHTTPServer::pause(double seconds) {
    std::unique_lock lock(mutex_);
    // No wait at all for zero or negative delays; the result still reports whether the server is
    // stopping.
    if (seconds <= 0) return !stopping_;
    // changed_ is also notified for requests and hang-ups. The predicate makes those wake-ups
    // resume waiting until the full time or stop.
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stopping_; });
    return !stopping_;
}

bool LoopbackHTTPServer::pauseWatching(Connection& connection, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(std::min(seconds, 1e7)));
    for (;;) {
        // Rounding up means a sub-millisecond remainder still polls for 1 ms instead of returning
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return pause(0);
        // The wake pipe stays readable once the server stops.
        pollfd fds[2] = {{connection.fd, POLLRDHUP, 0}, {wakePipe_[0], POLLIN, 0}};
        // The poll timeout is capped to fit an int; the loop recomputes what is left after each
        // wake.
        if (::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1 << 30))) < 0) {
            if (errno == EINTR) continue;
            // If poll itself fails, the code falls back to an unwatched wait of the full delay.
            return pause(seconds);
        }
        if (fds[1].revents) return false;
        if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
            {
                std::lock_guard lock(mutex_);
                // Counted once per wait, because the remaining delay below is no longer watched.
                ++hangUps_;
            }
            changed_.notify_all();
            // The rest of the delay as before: what the reply does then is its own business.
            return pause(std::chrono::duration<double>(until - Clock::now()).count());
        }
    }
}

void LoopbackHTTPServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFD_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        // Waits without timeout; only a connection or the wake pipe ends the poll.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is skipped and the loop waits again.
        if (fd < 0) continue;
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        std::lock_guard lock(mutex_);
        // Checked under the lock, so no serving thread is started once stop() has begun collecting
        // threads_.
        if (stopping_) {
            ::close(fd);
            return;
        }
        // Connection numbers start at 1 and follow accept order; they end up in
        // RecordedRequest::connection.
        int number = ++accepted_;
        // open_ holds a reference so stop() can shut the socket down. The thread's lambda holds
        // another until serve returns.
        open_.push_back(connection);
        maxOpen_ = std::max(maxOpen_, ++openCount_);
        threads_.emplace_back([this, connection, number] { serve(connection, number); });
    }
}

namespace {

enum class ReadResult { ok, closed, malformed };

// Reads one request (head and Content-Length or chunked body) from the
// connection's buffer, pulling more bytes as needed.
template <typename ReadMore>
ReadResult readRequest(std::string& buffer, ReadMore readMore, RecordedRequest& request) {
    // A request starts with an upper-case method and a blank; anything else
    // (a TLS hello sent to the plain server) is refused at once instead of
    // waiting for a blank line that never comes.
    auto plausible = [&] {
        for (char c : buffer) {
            if (c == ' ') return true;
            if (c < 'A' || c > 'Z') return false;
        }
        // All upper-case with no blank yet is still plausible while short, so a method can arrive
        // in pieces. An empty buffer counts as plausible.
        return buffer.size() < 32;
    };
    size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        // A head over 64 KiB without a blank line is refused rather than buffered forever.
        if (buffer.size() > 64 * 1024 || !plausible()) return ReadResult::malformed;
        // A stream ending with nothing buffered is a clean close between requests; ending mid-head
        // is malformed.
        if (!readMore()) return buffer.empty() ? ReadResult::closed : ReadResult::malformed;
    }
    std::string head = buffer.substr(0, headEnd);
    buffer.erase(0, headEnd + 4);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    size_t s1 = requestLine.find(' ');
    // Split at the first and last blank: "GET /a?x=1 HTTP/1.1" gives method "GET", target
    // "/a?x=1", version "HTTP/1.1". A single blank fails the check below.
    size_t s2 = requestLine.rfind(' ');
    if (s1 == std::string::npos || s2 == s1) return ReadResult::malformed;
    request.method = requestLine.substr(0, s1);
    request.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
    request.version = requestLine.substr(s2 + 1);
    if (request.version.rfind("HTTP/", 0) != 0) return ReadResult::malformed;
    size_t q = request.target.find('?');
    request.path = request.target.substr(0, q);
    // For "/a?x=1", path is "/a" and query is "x=1". The query stays undecoded; see
    // percentDecoded.
    request.query = q == std::string::npos ? "" : request.target.substr(q + 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        size_t colon = line.find(':');
        if (colon == std::string::npos) return ReadResult::malformed;
        // Header names keep their case and duplicates are all kept. Values lose surrounding
        // blanks.
        request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
        pos = end + 2;
    }
    auto encoding = request.header("Transfer-Encoding");
    // Chunked encoding is checked first, so it wins over a Content-Length also sent.
    if (encoding && encoding->find("chunked") != std::string::npos) {
        for (;;) {
            size_t end;
            while ((end = buffer.find("\r\n")) == std::string::npos) {
                if (!readMore()) return ReadResult::malformed;
            }
            // strtoul stops at the first non-hex character, so a chunk extension after ';' is
            // ignored.
            size_t size = std::strtoul(buffer.substr(0, end).c_str(), nullptr, 16);
            buffer.erase(0, end + 2);
            // Waits for the chunk plus its trailing CRLF. For "5\r\nhello\r\n0\r\n\r\n", "hello"
            // is appended, then the zero chunk consumes the final CRLF and the loop ends.
            while (buffer.size() < size + 2) {
                if (!readMore()) return ReadResult::malformed;
            }
            request.body.append(buffer, 0, size);
            buffer.erase(0, size + 2);
            if (size == 0) break;
        }
    } else if (auto length = request.header("Content-Length")) {
        size_t size = std::strtoul(length->c_str(), nullptr, 10);
        while (buffer.size() < size) {
            if (!readMore()) return ReadResult::malformed;
        }
        request.body = buffer.substr(0, size);
        // Bytes beyond the body stay in buffer as the start of the next request.
        buffer.erase(0, size);
    }
    return ReadResult::ok;
}

}  // namespace

CannedReply LoopbackHTTPServer::replyFor(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // An exact method match wins over a "*" route for the same path.
        auto it = routes_.find({request.method, request.path});
        if (it == routes_.end()) it = routes_.find({"*", request.path});
        if (it != routes_.end()) {
            handler = it->second;
        } else if (fallbackHandler_) {
            handler = fallbackHandler_;
        } else {
            return fallback_;
        }
    }
    // The handler is copied under the lock but called outside it, so a handler can itself call
    // route, requests or other locking members without deadlock.
    return handler(request);
}

void LoopbackHTTPServer::serve(std::shared_ptr<Connection> connection, int number) {
    // OpenSSL writes with write(2); a client that already hung up must cost
    // an EPIPE on this thread, not a SIGPIPE for the whole test process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask applies only to this serving thread.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    bool handshakeOK = true;
    if (tls_) {
        connection->ssl = SSL_new(tls_->context);
        SSL_set_fd(connection->ssl, connection->fd);
        if (SSL_accept(connection->ssl) != 1) {
            handshakeOK = false;
            // The thread's OpenSSL error queue is cleared so later calls on it don't see this
            // failure. With no handshake, the loop is skipped and the socket is closed.
            ERR_clear_error();
        }
    }
    while (handshakeOK) {
        RecordedRequest request;
        request.connection = number;
        ReadResult result = readRequest(
            connection->buffer, [&] { return connection->readMore(); }, request);
        // A client closing between requests ends the loop without a reply.
        if (result == ReadResult::closed) break;
        if (result == ReadResult::malformed) {
            // Garbage such as a TLS hello sent to the plain server: answer the
            // way a real server does and close.
            connection->writeAll(
                "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            break;
        }
        {
            std::lock_guard lock(mutex_);
            log_.push_back(request);
            // The request is logged before its reply is chosen, so waitForRequests sees it even
            // while a delayed or silent reply is pending.
            maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
        }
        changed_.notify_all();
        CannedReply reply = replyFor(request);
        // answer returns false for modes that end the connection or when a write fails.
        bool keepOpen = answer(*connection, request, reply);
        {
            std::lock_guard lock(mutex_);
            --inFlight_;
        }
        auto connectionHeader = request.header("Connection");
        // A client's "Connection: close" ends the loop after the reply, as HTTP/1.1 keep-alive
        // requires.
        if (!keepOpen || (connectionHeader && equalsIgnoringCase(*connectionHeader, "close"))) break;
    }
    std::lock_guard lock(mutex_);
    // fd may already be -1 when answer reset the connection.
    if (connection->fd >= 0) {
        // A TLS close-notify is sent only when a handshake succeeded.
        if (connection->ssl && handshakeOK) SSL_shutdown(connection->ssl);
        ::close(connection->fd);
        connection->fd = -1;
    }
    open_.erase(std::remove(open_.begin(), open_.end(), connection), open_.end());
    // The Connection itself, with its SSL object, is freed when the last shared_ptr goes.
    --openCount_;
}

bool LoopbackHTTPServer::answer(Connection& connection, const RecordedRequest& request,
                                const CannedReply& reply) {
    // Zero linger makes close send RST instead of FIN. The lock keeps stop() from shutting the fd
    // down while it is being closed.
    auto reset = [&] {
        std::lock_guard lock(mutex_);
        linger hard{1, 0};
        ::setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(connection.fd);
        connection.fd = -1;
    };
    switch (reply.mode) {
        case CannedReply::Mode::resetBeforeReply:
            // When the server is stopping, no reset is done and serve closes normally.
            if (pause(reply.delayBeforeHeaders)) reset();
            return false;
        case CannedReply::Mode::closeWithoutReply:
            pause(reply.delayBeforeHeaders);
            return false;
        case CannedReply::Mode::silent:
            // Waits a day or until stop; a client hang-up meanwhile is counted as for any delayed
            // reply.
            pauseWatching(connection, 24 * 3600);
            return false;
        default:
            break;
    }
    // Returns false only when the server stops during the delay. A client hang-up still lets the
    // reply be written.
    if (!pauseWatching(connection, reply.delayBeforeHeaders)) return false;

    bool chunked = reply.mode == CannedReply::Mode::chunkedTrickle;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       (reply.reason.empty() ? reasonPhrase(reply.status) : reply.reason) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
        hasLength = hasLength || equalsIgnoringCase(name, "Content-Length");
    }
    if (chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else if (!hasLength) {
        // Content-Length is added from the body unless the reply headers already carry one.
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    head += "\r\n";
    // HEAD, 204 and 304 replies keep their headers, including the length, but send no body.
    bool withBody = request.method != "HEAD" && reply.status != 204 && reply.status != 304;

    if (reply.mode == CannedReply::Mode::resetAfterHeaders) {
        // Half the body by integer division: a 5-byte body sends 2 bytes, a 1-byte body none.
        connection.writeAll(head + reply.body.substr(0, reply.body.size() / 2));
        // The short pause lets the partial reply leave before the RST.
        pause(0.05);
        reset();
        return false;
    }
    if (reply.mode == CannedReply::Mode::closeMidBody) {
        connection.writeAll(head + reply.body.substr(0, reply.body.size() / 2));
        // Returning false makes serve close the socket with FIN.
        return false;  // closed as a server that stopped halfway would
    }
    if (!chunked) {
        return connection.writeAll(withBody ? head + reply.body : head);
    }
    if (!connection.writeAll(head)) return false;
    // A chunk size of zero is treated as one byte.
    size_t step = std::max<size_t>(1, reply.trickleChunkSize);
    for (size_t offset = 0; withBody && offset < reply.body.size(); offset += step) {
        std::string piece = reply.body.substr(offset, step);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        // Body "abc" with step 2 sends "2\r\nab\r\n", then "1\r\nc\r\n", then the terminating zero
        // chunk below.
        if (!connection.writeAll(size + piece + "\r\n")) return false;
        // The interval wait ends early on stop, abandoning the body without its terminating chunk.
        if (!pause(reply.trickleInterval)) return false;
    }
    // Also sent alone for bodyless replies, so chunked framing always ends properly.
    return connection.writeAll("0\r\n\r\n");
}

namespace {

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a character that cannot be part of an escape.
    return -1;
}

}  // namespace

std::string percentDecoded(const std::string& text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs two hex digits after '%': "%2F" decodes to '/', while "%z1" or a trailing "%4" is
        // copied as is.
        if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
            hexDigitValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2])));
            i += 2;
        } else {
            // Only a literal '+' becomes a blank; an escaped "%2B" decodes to '+'.
            out.push_back(plusIsBlank && text[i] == '+' ? ' ' : text[i]);
        }
    }
    return out;
}

}  // namespace tervolo::testsupport
