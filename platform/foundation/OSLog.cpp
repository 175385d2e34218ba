/*
 * Sends log records to an installed sink or, when none is installed, to the system log socket in
 * syslog(3)'s format, over a connection kept open between records. A process-wide Backend holds
 * the sink, the process name and the connection under one mutex, and every OSLog instance writes
 * through it. Debug records pass only when a test forces them on or the environment enables them.
 * OSLogCapture is a sink that keeps records in memory, installed and removed globally.
 */
#include "platform/foundation/OSLog.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/Environment.hpp"
#include "platform/dispatch/SharedInstance.hpp"
#include "platform/foundation/ProcessInfo.hpp"

namespace platform {

namespace {

// Default socket path; setPath with an empty string restores it.
constexpr const char* kSystemLogPath = "/dev/log";

// The connection syslog(3) would make, kept open between records. A send
// that finds it broken closes it and connects once more at once; a failed
// connection is tried again only after OSLog::kReconnectDelay, so a process
// without a log daemon pays no socket and connect per record.
// Used under Backend::mutex only.
class SystemLogConnection {
  public:
    SystemLogConnection() = default;
    SystemLogConnection(const SystemLogConnection&) = delete;
    SystemLogConnection& operator=(const SystemLogConnection&) = delete;

    // `prefix` and `text` make the record's text; nothing is built while no log listens.
    void send(int priority, const std::string& identity, std::string_view prefix, std::string_view text) {
        // With no connection and none possible yet, the record is dropped before its text is
        // built.
        if (fd_ < 0 && !connect()) return;
        std::string message = header(priority, identity);
        message.append(prefix);
        message.append(text);
        // A dropped record is not resent; only a broken connection earns one reconnect and one
        // resend.
        if (transmit(message) != Outcome::broken) return;
        close();
        if (!connect()) return;
        // A second break leaves the connection closed, so the next send starts over with connect.
        if (transmit(message) == Outcome::broken) close();
    }

    void setPath(std::string path) {
        close();
        path_ = path.empty() ? kSystemLogPath : std::move(path);
        // Resetting the retry time lets the next record connect to the new path at once.
        retryAt_ = -std::numeric_limits<double>::infinity();
    }

    uint64_t attempts() const { return attempts_; }

  private:
    enum class Outcome { sent, dropped, broken };

    bool connect() {
        const double now = Clock::current()->monotonicSeconds();
        if (now < retryAt_) return false;
        // Counts only the attempts actually made, not those skipped while waiting;
        // OSLog::systemLogConnectionAttempts reports this number.
        ++attempts_;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path must fit in sun_path together with its NUL; a longer path fails like a refused
        // connection and waits out the delay.
        if (path_.size() < sizeof address.sun_path) {
            std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
            // A log daemon listening on a stream socket refuses a datagram connection with
            // EPROTOTYPE; syslog(3) then takes a stream.
            for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
                const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
                if (fd < 0) break;
                if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                    fd_ = fd;
                    type_ = type;
                    return true;
                }
                const int error = errno;
                ::close(fd);
                // Only EPROTOTYPE moves on to a stream socket; any other refusal ends the attempt.
                if (error != EPROTOTYPE) break;
            }
        }
        retryAt_ = now + OSLog::kReconnectDelay;
        return false;
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    Outcome transmit(const std::string& message) const {
        // A stream has no record ends of its own: syslog(3) sends the terminating NUL there.
        const size_t size = message.size() + (type_ == SOCK_STREAM ? 1 : 0);
        size_t sent = 0;
        while (sent < size) {
            // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
            const ssize_t n = ::send(fd_, message.c_str() + sent, size - sent, MSG_NOSIGNAL);
            if (n >= 0) {
                sent += static_cast<size_t>(n);
                // A datagram goes out whole in one send, so a single success ends the loop; a
                // stream keeps looping over partial sends.
                if (type_ == SOCK_DGRAM) break;
                continue;
            }
            if (errno == EINTR) continue;
            // Too long for one datagram, or no buffer space: this record is lost, the connection is fine.
            if (errno == EMSGSIZE || errno == ENOBUFS || errno == EAGAIN) return Outcome::dropped;
            return Outcome::broken;
        }
        return Outcome::sent;
    }

    // syslog(3)'s message head: "<priority>Mmm dd hh:mm:ss identity[pid]: ", local time, C-locale month.
    static std::string header(int priority, const std::string& identity) {
        static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const auto seconds = static_cast<time_t>(std::floor(Clock::current()->wallSeconds()));
        struct tm local {};
        localtime_r(&seconds, &local);
        char buffer[96];
        // LOG_USER is ORed in as the facility, so LOG_ERR (3) gives "<11>" and LOG_INFO (6) gives
        // "<14>"; the month index is taken modulo 12 to stay inside the table.
        const int n = std::snprintf(buffer, sizeof buffer, "<%d>%s %2d %02d:%02d:%02d ", priority | LOG_USER,
                                    kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min,
                                    local.tm_sec);
        // A failed snprintf yields an empty head instead of a negative length.
        std::string head(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        head += identity;
        head += '[';
        head += std::to_string(::getpid());
        head += "]: ";
        return head;
    }

    std::string path_ = kSystemLogPath;
    int fd_ = -1;
    int type_ = SOCK_DGRAM;
    // Minus infinity lets the first connect go ahead immediately.
    double retryAt_ = -std::numeric_limits<double>::infinity();  // monotonic seconds
    uint64_t attempts_ = 0;
};

// Process-wide logging state; every field is read and written only while `mutex` is held.
struct Backend {
    std::mutex mutex;
    std::shared_ptr<OSLog::Sink> sink;
    bool identityKnown = false;
    std::string identity;
    SystemLogConnection connection;
};

Backend& backend() {
    return SharedInstance<Backend>::get();
}

// -1: follow the environment; 0/1: forced by a test.
std::atomic<int> gDebugOverride{-1};

bool debugFromEnvironment() {
    // Read once on first use, so later changes to the variable have no effect; any non-empty value
    // enables debug records.
    static const bool enabled = [] { return Environment::nonEmptyValue("TERVOLO_LOG_DEBUG").has_value(); }();
    return enabled;
}

int priorityOf(OSLogType type) {
    switch (type) {
        case OSLogType::Error:
        case OSLogType::Fault:
            return LOG_ERR;
        case OSLogType::Debug:
            return LOG_DEBUG;
        case OSLogType::Default:
        case OSLogType::Info:
            return LOG_INFO;
    }
    // Reached only for a value outside the listed enumerators.
    return LOG_INFO;
}

}  // namespace

OSLog::OSLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

std::shared_ptr<OSLog> OSLog::defaultLog() {
    return SharedInstance<std::shared_ptr<OSLog>>::get(
        [] { return new std::shared_ptr<OSLog>(std::make_shared<OSLog>("", "")); });
}

std::shared_ptr<OSLog> OSLog::make(std::string subsystem, std::string category) {
    return std::make_shared<OSLog>(std::move(subsystem), std::move(category));
}

bool OSLog::isEnabled(OSLogType type) const {
    // Only Debug records can be turned off; every other type always passes.
    if (type != OSLogType::Debug) return true;
    const int forced = gDebugOverride.load(std::memory_order_relaxed);
    return forced >= 0 ? forced == 1 : debugFromEnvironment();
}

void OSLog::write(OSLogType type, std::string_view text) const {
    if (!isEnabled(type)) return;
    Backend& out = backend();
    std::unique_lock lock(out.mutex);
    if (out.sink) {
        std::shared_ptr<Sink> sink = out.sink;
        // The sink is copied and the mutex released before the call, so the sink stays alive even
        // if it is replaced meanwhile, and a sink that logs or calls setSink cannot deadlock on
        // the non-recursive mutex.
        lock.unlock();
        sink->write(Record{subsystem_, category_, type, std::string(text)});
        return;
    }
    if (!out.identityKnown) {
        // Looked up once, on the first record that goes to the system log, and reused after that.
        out.identity = ProcessInfo::processInfo().processName();
        out.identityKnown = true;
    }
    std::string prefix;
    // Example: subsystem "net" and category "dns" give "[net:dns] "; when both are empty, no
    // prefix is added.
    if (!subsystem_.empty() || !category_.empty()) prefix = "[" + subsystem_ + ":" + category_ + "] ";
    // The send runs under the mutex, which serialises all use of the shared connection across
    // threads.
    out.connection.send(priorityOf(type), out.identity, prefix, text);
}

void OSLog::setSink(std::shared_ptr<Sink> sink) {
    Backend& out = backend();
    std::lock_guard lock(out.mutex);
    out.sink = std::move(sink);
}

void OSLog::setDebugEnabledForTesting(std::optional<bool> enabled) {
    // nullopt returns control to the environment's setting.
    gDebugOverride.store(enabled ? (*enabled ? 1 : 0) : -1, std::memory_order_relaxed);
}

void OSLog::setSystemLogPathForTesting(std::string path) {
    Backend& out = backend();
    std::lock_guard lock(out.mutex);
    out.connection.setPath(std::move(path));
}

uint64_t OSLog::systemLogConnectionAttempts() {
    Backend& out = backend();
    std::lock_guard lock(out.mutex);
    return out.connection.attempts();
}

std::shared_ptr<OSLogCapture> OSLogCapture::install() {
    auto capture = std::make_shared<OSLogCapture>();
    // Replaces any sink already installed; records go to this capture until uninstall or another
    // setSink.
    OSLog::setSink(capture);
    return capture;
}

void OSLogCapture::write(const OSLog::Record& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<OSLog::Record> OSLogCapture::records() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can read it without holding the lock.
    return records_;
}

std::vector<std::string> OSLogCapture::texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    texts.reserve(records_.size());
    for (const auto& record : records_) texts.push_back(record.text);
    return texts;
}

void OSLogCapture::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

void OSLogCapture::uninstall() {
    // Clears the global sink whichever sink is installed, so output goes back to the system log.
    OSLog::setSink(nullptr);
}

}  // namespace platform
