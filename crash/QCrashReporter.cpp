/*
 * Sets up a process-wide crash reporter and writes reports through it. A reporter takes its
 * identifier and version from the bundle (falling back to the process name) and derives a report
 * folder from its configuration. Enabling fills the shared gReporterState with the pending-report
 * path, the image list and a log writer, then installs signal handlers (or a Mach exception
 * server) and, optionally, a terminate hook. Only one reporter per process can be enabled, tracked
 * by gProcessEnabled under enableMutex; a failure before any handler is installed clears the flag
 * so that a later call can succeed. Live reports use a writer of their own that writes to a
 * temporary file, which is read back and then unlinked.
 */
#include "crash/QCrashReporter.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

#include "crash/AsyncThreadCapture.hpp"
#include "crash/QCrashMachExceptionServer.hpp"
#include "crash/QCrashReporterError.hpp"
#include "crash/SignalHandler.hpp"
#include "platform/foundation/FileManager.hpp"
#include "platform/foundation/OSLog.hpp"
#include "platform/foundation/Sysctl.hpp"

namespace tervolo::crash {

using detail::gReporterState;

namespace {

// Every message goes to the default OS log at the default level, prefixed so reporter messages can
// be told apart from others.
void log(const std::string& text) {
    platform::OSLog::defaultLog()->write(platform::OSLogType::Default, "[QCrashReporter] " + text);
}

std::mutex& enableMutex() {
    // The mutex is allocated once and never deleted, so its destructor never runs and it stays
    // usable however late in process exit a caller locks it.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
bool gProcessEnabled = false;  // guarded by enableMutex()
// Stays 0 until the terminate hook claims the first uncaught exception, then 1 for the rest of the
// process; it is never reset.
std::atomic<int> gUncaughtException{0};

// The image list lives from the first use of the reporter on.
void ensureImageList() {
    static std::once_flag once;
    // call_once runs the initialisation exactly once, however many reporters are built and on
    // whichever threads, so every reporter shares one image list.
    std::call_once(once, [] { qcrash_nasync_image_list_init(&gReporterState.images, qcrash_task_self()); });
}

// Reads the kernel's short name for this process. It returns empty when the file cannot be opened
// or the read yields nothing, which makes create throw.
std::string processName() {
    // Zero-filled, so fgets reads at most 63 characters and the string is always terminated.
    char buffer[64] = {};
    std::FILE* comm = std::fopen("/proc/self/comm", "r");
    if (comm == nullptr) return {};
    if (std::fgets(buffer, sizeof buffer, comm) == nullptr) buffer[0] = 0;
    std::fclose(comm);
    std::string name(buffer);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Wraps the POSIX error as the underlying cause, under the reporter's own operating-system error
// code.
platform::Error osError(const std::string& description, int errnoValue) {
    return makeQCrashReporterError(QCrashReporterError::QCrashReporterErrorOperatingSystem, description,
                                   platform::Error::posix(errnoValue, description));
}

// The first uncaught exception is recorded and the process aborted, which
// writes a report carrying it; any later one waits for that abort.
void uncaughtExceptionHook() {
    int expected = 0;
    // Only the thread that moves the flag from 0 to 1 records anything; threads that lose the race
    // go straight to abort and wait there for the first abort to end the process.
    if (gUncaughtException.compare_exchange_strong(expected, 1)) {
        std::string name = "std::exception";
        std::string reason;
        // The type is null when no exception is current, and the name then stays "std::exception".
        if (const std::type_info* type = abi::__cxa_current_exception_type()) {
            int status = 0;
            char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
            // Status 0 means the name was demangled; otherwise the raw mangled name is kept. free
            // on the null result of a failed demangle does nothing.
            name = status == 0 && demangled != nullptr ? demangled : type->name();
            std::free(demangled);
        }
        try {
            // Rethrowing is the only way to reach what(). An exception not derived from
            // std::exception is caught by the empty handler and leaves the reason empty.
            if (auto current = std::current_exception()) std::rethrow_exception(current);
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
        }
        void* frames[QCRASH_LOG_MAX_FRAMES];
        // The frames are those of the hook itself, so they include the path through std::terminate
        // down to the throw site.
        const int count = backtrace(frames, QCRASH_LOG_MAX_FRAMES);
        std::vector<uint64_t> stack;
        for (int i = 0; i < count; ++i) stack.push_back(reinterpret_cast<uint64_t>(frames[i]));
        qcrash_log_writer_set_exception(&gReporterState.writer, name, reason, stack);
    }
    // Every caller reaches this, and the abort raises SIGABRT, which the installed handler turns
    // into a report carrying the recorded exception.
    std::abort();
}

}  // namespace

// Reads kern.osrelease and keeps its first three dotted numbers. For example, "6.8.0-45-generic"
// scans 3 values and gives {6, 8, 0}. "6.8" scans only 2, is logged as unexpected, and still gives
// {6, 8, 0}, because unscanned parts stay 0.
std::optional<QCrashHostInfo> QCrashHostInfo::currentHostInfo() {
    const auto release = platform::Sysctl::string("kern.osrelease");
    if (!release) {
        // errno is copied at once, because the log call below could overwrite it.
        const int error = errno;
        log("Failed to fetch kern.osrelease value " + std::to_string(error) + ": " + std::strerror(error));
        return std::nullopt;
    }
    QCrashHostInfo info;
    unsigned long long parts[3] = {0, 0, 0};
    const int scanned = std::sscanf(release->c_str(), "%llu.%llu.%llu", &parts[0], &parts[1], &parts[2]);
    if (scanned != 3) log("Unexpected kern.osrelease string format: " + *release);
    info.version_ = {parts[0], parts[1], parts[2]};
    return info;
}

QCrashReporter& QCrashReporter::sharedReporter() {
    // The shared_ptr deleter does nothing, so the raw pointer stays valid after the temporary
    // shared_ptr is destroyed. Static initialisation makes the first call the only one that
    // creates the reporter.
    static QCrashReporter* shared = create(QCrashReporterConfig::defaultConfiguration()).get();
    return *shared;
}

std::shared_ptr<QCrashReporter> QCrashReporter::create(const QCrashReporterConfig& configuration) {
    return create(platform::Bundle::main(), configuration);
}

std::shared_ptr<QCrashReporter> QCrashReporter::create(const platform::Bundle& bundle,
                                                       const QCrashReporterConfig& configuration) {
    auto identifier = bundle.infoString("CFBundleIdentifier");
    // A missing or empty identifier falls back to the process name; if that is empty too,
    // construction throws.
    if (!identifier || identifier->empty()) {
        const std::string name = processName();
        if (name.empty())
            throw QCrashReporterException("Can not determine process identifier or process name");
        log("Warning -- bundle identifier, using process name " + name);
        identifier = name;
    }
    auto version = bundle.infoString("CFBundleVersion");
    if (!version) {
        log("Warning -- bundle version unavailable");
        // A missing version becomes an empty string, whereas a missing marketing version is passed
        // on as an empty optional.
        version = "";
    }
    // Reporters are never destroyed: an enabled one is referred to by the
    // crash handlers for the rest of the process.
    return std::shared_ptr<QCrashReporter>(
        new QCrashReporter(*identifier, *version, bundle.infoString("CFBundleShortVersionString"),
                           configuration),
        [](QCrashReporter*) {});
}

QCrashReporter::QCrashReporter(std::string applicationIdentifier, std::string applicationVersion,
                               std::optional<std::string> applicationMarketingVersion,
                               QCrashReporterConfig configuration)
    : config_(std::move(configuration)),
      applicationIdentifier_(std::move(applicationIdentifier)),
      applicationVersion_(std::move(applicationVersion)),
      applicationMarketingVersion_(std::move(applicationMarketingVersion)) {
    // Done before anything else so that the shared image list exists for every reporter, whether
    // or not it is ever enabled.
    ensureImageList();
    // Not value_or: asking for the caches folder makes it, in the user's home, even when a base path
    // was given.
    const std::string base =
        config_.basePath() ? *config_.basePath() : platform::FileManager::defaultManager().cachesDirectory();
    std::string folder = applicationIdentifier_;
    // Each slash is replaced so that the identifier forms a single folder name; for example
    // "com.example/tervolo" gives ".../com.example_tervolo".
    for (auto& c : folder) {
        if (c == '/') c = '_';
    }
    crashReportDirectory_ = base + "/org.tervolong.crashreporter.data/" + folder;
}

std::string QCrashReporter::crashReportPath() const {
    return crashReportDirectory_ + "/live_report.qcrash";
}
std::string QCrashReporter::queuedCrashReportDirectory() const {
    return crashReportDirectory_ + "/queued_reports";
}

bool QCrashReporter::hasPendingCrashReport() const {
    // Only checks that the file exists; it does not check whether the file decodes.
    return platform::FileManager::defaultManager().fileExists(crashReportPath());
}

std::optional<std::vector<uint8_t>> QCrashReporter::loadPendingCrashReportData(platform::Error* error) const {
    // Reading is capped at 16 MiB (16 << 20 = 16777216 bytes). On failure, the file manager's
    // error is handed to the caller.
    auto data = platform::FileManager::defaultManager().readFileSafely(crashReportPath(), 16u << 20);
    if (!data) {
        if (error != nullptr) *error = data.error();
        return std::nullopt;
    }
    return std::vector<uint8_t>(data->begin(), data->end());
}

bool QCrashReporter::purgePendingCrashReport(platform::Error* error) const {
    // removeItem returns an error only on failure, so an empty result means the report was
    // removed.
    const auto failure = platform::FileManager::defaultManager().removeItem(crashReportPath());
    if (failure && error != nullptr) *error = *failure;
    return !failure;
}

bool QCrashReporter::populateCrashReportDirectory(platform::Error* error) const {
    auto& files = platform::FileManager::defaultManager();
    // The report folder comes first and the queue folder inside it second. Folders that already
    // exist are skipped, and the first folder that cannot be created stops the loop.
    for (const auto& folder : {crashReportDirectory_, queuedCrashReportDirectory()}) {
        if (files.fileExists(folder)) continue;
        if (auto failure = files.createDirectory(folder, true)) {
            if (error != nullptr) *error = *failure;
            return false;
        }
        // The result of chmod is not checked, so a permission change that fails does not fail the
        // call.
        chmod(folder.c_str(), 0755);
    }
    return true;
}

bool QCrashReporter::enableCrashReporter(platform::Error* error) {
    {
        // The flag is claimed under the lock before any other work, so two concurrent calls cannot
        // both go on to install handlers.
        std::lock_guard<std::mutex> lock(enableMutex());
        if (gProcessEnabled) {
            if (error != nullptr) {
                *error = makeQCrashReporterError(QCrashReporterError::QCrashReporterErrorResourceBusy,
                                                 "A QCrashReporter instance has already been enabled");
            }
            return false;
        }
        gProcessEnabled = true;
    }
    // Failures before any handler is installed leave the process free to try
    // again; once handlers are in, they cannot be taken back.
    auto undo = [] {
        std::lock_guard<std::mutex> lock(enableMutex());
        gProcessEnabled = false;
    };
    if (!populateCrashReportDirectory(error)) {
        undo();
        return false;
    }
    const std::string path = crashReportPath();
    // The path is copied, with its terminator, into a fixed-size buffer in the shared state, so it
    // must fit including that terminating byte.
    if (path.size() + 1 > sizeof gReporterState.pendingPath) {
        if (error != nullptr) *error = osError("Crash report path is too long", ENAMETOOLONG);
        undo();
        return false;
    }
    std::memcpy(gReporterState.pendingPath, path.c_str(), path.size() + 1);

    // The image list is synced with the loaded libraries and thread capture is installed before
    // the writer is set up. Both are repeated for each live report.
    qcrash_nasync_image_list_sync_host(&gReporterState.images);
    qcrash_nasync_thread_capture_install();
    // Null when there is no marketing version, which is how the writer is told it is absent.
    const std::string* marketing = applicationMarketingVersion_ ? &*applicationMarketingVersion_ : nullptr;
    // The shared writer gets false as its last argument, while liveReport gives its own writer
    // true.
    if (qcrash_log_writer_init(&gReporterState.writer, applicationIdentifier_, applicationVersion_, marketing,
                               mapToAsyncSymbolicationStrategy(config_.symbolicationStrategy()),
                               false) != QCRASH_ESUCCESS) {
        if (error != nullptr) {
            *error = makeQCrashReporterError(QCrashReporterError::QCrashReporterErrorUnknown,
                                             "Could not read this process's information");
        }
        undo();
        return false;
    }
    // Custom data set before enabling is handed to the shared writer here; setCustomData also
    // passes it on directly.
    if (customData_) qcrash_log_writer_set_custom_data(&gReporterState.writer, &*customData_);

    auto* handler = QCrashSignalHandler::sharedHandler();
    if (handler == nullptr) {
        if (error != nullptr) *error = osError("Could not allocate the signal handler's stack", ENOMEM);
        undo();
        return false;
    }
    // From here on, failures return without undo. Handlers may already be registered, so
    // gProcessEnabled stays set and later calls report busy.
    if (config_.signalHandlerType() == QCrashReporterConfig::kSignalHandlerTypeMach) {
        // In the Mach branch, only SIGABRT goes through the signal handler.
        if (!handler->registerHandlerForSignal(SIGABRT, detail::reporterCrashCallback, nullptr, error))
            return false;
        platform::Error serverError;
        // A failure here is reported with machUnavailableError as its cause rather than with
        // serverError.
        if (!QCrashMachExceptionServer::create(nullptr, nullptr, &serverError)) {
            if (error != nullptr) {
                *error = makeQCrashReporterError(QCrashReporterError::QCrashReporterErrorOperatingSystem,
                                                 "Failed to instantiate the Mach exception server.",
                                                 machUnavailableError());
            }
            return false;
        }
    } else {
        // In the signal branch, every watched signal is registered, and the first registration
        // that fails stops enabling.
        for (int signo : detail::kWatchedSignals) {
            if (!handler->registerHandlerForSignal(signo, detail::reporterCrashCallback, nullptr, error))
                return false;
        }
    }
    if (config_.shouldRegisterUncaughtExceptionHandler()) std::set_terminate(uncaughtExceptionHook);
    // Set only on full success, which is what setCrashCallbacks checks for.
    enabled_ = true;
    return true;
}

void QCrashReporter::setCrashCallbacks(const QCrashReporterCallbacks& callbacks) {
    // Callbacks must be set before enabling, and only callback version 0 is accepted.
    if (enabled_) throw QCrashReporterException("The crash reporter has already been enabled");
    if (callbacks.version != 0) throw QCrashReporterException("Unsupported crash callback version");
    gReporterState.callbacks = callbacks;
    // The flag is stored after the callbacks have been copied into the shared state.
    gReporterState.callbacksSet.store(true);
}

void QCrashReporter::setCustomData(std::optional<std::vector<uint8_t>> data) {
    customData_ = std::move(data);
    // Updates the shared writer at once, and passing an empty optional clears the custom data
    // there too.
    qcrash_log_writer_set_custom_data(&gReporterState.writer, customData_ ? &*customData_ : nullptr);
}

std::optional<std::vector<uint8_t>> QCrashReporter::generateLiveReport(platform::Error* error) {
    // Reports the calling thread, so its register state is captured where it stands.
    return liveReport(pl_mach_thread_self(), true, error);
}

std::optional<std::vector<uint8_t>> QCrashReporter::generateLiveReportWithThread(uint32_t thread,
                                                                                 platform::Error* error) {
    // Another thread is written without current register state, because writeFromHere then
    // receives a null state.
    return liveReport(thread, thread == pl_mach_thread_self(), error);
}

namespace {

// Bundles the writer's arguments into one object, because the capture callback takes a single
// context pointer.
struct LiveWrite {
    qcrash_log_writer_t* writer;
    uint32_t thread;
    qcrash_async_file_t* file;
    qcrash_log_signal_info_t* signal;
};

// The state is null when the report is not of the calling thread.
qcrash_error_t writeFromHere(qcrash_async_thread_state_t* state, void* context) {
    auto* live = static_cast<LiveWrite*>(context);
    return qcrash_log_writer_write(live->writer, live->thread, &gReporterState.images, live->file,
                                   live->signal, state);
}

}  // namespace

std::optional<std::vector<uint8_t>> QCrashReporter::liveReport(uint32_t thread, bool callingThread,
                                                               platform::Error* error) {
    std::string temporary =
        platform::FileManager::defaultManager().temporaryDirectory() + "/live_crash_report.XXXXXX";
    // mkostemp replaces the XXXXXX in the string itself, so temporary names the real file for the
    // read and the unlink below. O_CLOEXEC keeps the descriptor from leaking into child processes.
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error != nullptr) *error = osError("Failed to create temporary path", errno);
        return std::nullopt;
    }
    qcrash_nasync_image_list_sync_host(&gReporterState.images);
    qcrash_nasync_thread_capture_install();
    // A local writer, so that a live report leaves gReporterState.writer, the one used for real
    // crashes, untouched.
    qcrash_log_writer_t writer;
    const std::string* marketing = applicationMarketingVersion_ ? &*applicationMarketingVersion_ : nullptr;
    qcrash_log_writer_init(&writer, applicationIdentifier_, applicationVersion_, marketing,
                           mapToAsyncSymbolicationStrategy(config_.symbolicationStrategy()), true);
    if (customData_) qcrash_log_writer_set_custom_data(&writer, &*customData_);
    qcrash_async_file_t file;
    // Writes are capped at kReportFileLimit. The tests show that custom data larger than the limit
    // makes the write fail, while smaller data trims threads and images instead.
    qcrash_async_file_init(&file, fd, detail::kReportFileLimit);
    qcrash_log_signal_info_t signal{};
    // Each live report is labelled SIGTRAP with TRAP_TRACE. Its address is the return address into
    // liveReport's caller, so frame 1 of the reported thread is the code that asked for the
    // report.
    signal.signo = SIGTRAP;
    signal.code = TRAP_TRACE;
    signal.address = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    LiveWrite live{&writer, thread, &file, &signal};
    const qcrash_error_t written = callingThread ? qcrash_async_thread_state_current(writeFromHere, &live)
                                                 : writeFromHere(nullptr, &live);
    // The writer is closed before the file and freed last. The file's close result also decides
    // success, not just the write result.
    qcrash_log_writer_close(&writer);
    const bool closed = qcrash_async_file_close(&file);
    qcrash_log_writer_free(&writer);

    std::optional<std::vector<uint8_t>> result;
    // The log names the write error even when only the close failed.
    if (written != QCRASH_ESUCCESS || !closed) {
        log(std::string("Write failed with error ") + qcrash_async_strerror(written));
        if (error != nullptr) {
            *error = makeQCrashReporterError(QCrashReporterError::QCrashReporterErrorUnknown,
                                             "Failed to write the crash report to disk");
        }
    } else if (auto data = platform::FileManager::defaultManager().readFileSafely(temporary, 16u << 20)) {
        result = std::vector<uint8_t>(data->begin(), data->end());
    } else if (error != nullptr) {
        *error = makeQCrashReporterError(QCrashReporterError::QCrashReporterErrorUnknown,
                                         "Unable to open live crash report for reading");
    }
    // Once the file exists, it is unlinked on every path; a failure to delete is only logged.
    if (unlink(temporary.c_str()) != 0) {
        log(std::string("Failure occured deleting live crash report: ") + std::strerror(errno));
    }
    return result;
}

}  // namespace tervolo::crash
