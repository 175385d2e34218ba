/*
 * Gives a shared geocoder service and an HTTP implementation that turns forward and reverse
 * requests into search and reverse URLs, starts them no closer together than a minimum interval,
 * and decodes the replies. start adds a Job to waiting_ under mutex_. pumpLocked launches the
 * front job once the interval since the last start and any server-imposed hold have passed, or
 * else arms one timer on queue_. launch builds the request and a data task whose callback reports
 * an error or the decoded reply. Each Job has its own mutex, so the cancel closure from start can
 * mark it and cancel its task from any thread.
 */
#include "platform/location/HTTPGeocoderService.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/Environment.hpp"
#include "platform/dispatch/SharedInstance.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/OSLog.hpp"
#include "platform/location/CLError.hpp"
#include "platform/location/GeocoderReply.hpp"
#include "platform/net/URLSession.hpp"
#include "platform/text/Numbers.hpp"

namespace platform {

namespace {

// Works byte by byte: unreserved ASCII characters stay, and every other byte becomes %XX in
// uppercase hex. The char is read as unsigned so UTF-8 bytes encode correctly: a space gives %20
// and "é" (0xC3 0xA9) gives %C3%A9.
std::string queryEncoded(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Examples: "de_DE.UTF-8" gives "de", "fr:en" gives "fr", and "C.UTF-8" gives "" because its name
// is C. Both null and an empty value give "".
std::string languageOf(const char* value) {
    if (value == nullptr) return "";
    // The language is the part before any of ":" (LANGUAGE lists several),
    // "_" (territory), "." (encoding) or "@" (variant).
    const std::string_view text(value);
    const std::string name(text.substr(0, text.find_first_of(":_.@")));
    if (name == "C" || name == "POSIX") return "";
    return name;
}

// A test replacement wins over the HTTP service, which is created on first use and then reused.
struct ServiceHolder {
    std::mutex mutex;
    std::shared_ptr<GeocoderService> replacement;
    std::shared_ptr<GeocoderService> http;
};

ServiceHolder& holder() {
    return SharedInstance<ServiceHolder>::get();
}

}  // namespace

// Variables are tried in order, and the first that yields a language wins; with only LANG=C set,
// the answer is "en".
std::string preferredGeocoderLanguage() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto value = Environment::value(name);
        const std::string language = languageOf(value ? value->c_str() : nullptr);
        if (!language.empty()) return language;
    }
    return "en";
}

// The lock covers the lazy creation, so concurrent first callers get the same HTTP instance.
std::shared_ptr<GeocoderService> GeocoderService::current() {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    if (h.replacement) return h.replacement;
    if (!h.http) h.http = HTTPGeocoderService::make();
    return h.http;
}

void GeocoderService::setCurrentForTesting(std::shared_ptr<GeocoderService> service) {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    h.replacement = std::move(service);
}

// cancelled and task are guarded by the job's own mutex, because the cancel closure and launch can
// touch them on different threads.
struct HTTPGeocoderService::Job {
    Request request;
    Completion completion;
    std::mutex mutex;
    bool cancelled = false;
    std::shared_ptr<URLSessionTask> task;
};

// The service must be owned by a shared_ptr, because pumpLocked and launch take weak_from_this for
// their callbacks.
std::shared_ptr<HTTPGeocoderService> HTTPGeocoderService::make(double minimumInterval, size_t maximumQueued) {
    return std::shared_ptr<HTTPGeocoderService>(new HTTPGeocoderService(minimumInterval, maximumQueued));
}

// Request and resource timeouts are both requestTimeout, and replies are capped at
// maximumReplyBytes. The serial queue runs the rate timer and delivers completions for dropped or
// unbuildable requests.
HTTPGeocoderService::HTTPGeocoderService(double minimumInterval, size_t maximumQueued)
    : minimumInterval_(minimumInterval), maximumQueued_(maximumQueued) {
    auto configuration = URLSessionConfiguration::ephemeral();
    configuration.timeoutIntervalForRequest = requestTimeout;
    configuration.timeoutIntervalForResource = requestTimeout;
    configuration.maximumResponseBytes = maximumReplyBytes;
    session_ = URLSession::make(configuration);
    queue_ = DispatchQueue::serial("tervolo.geocoder.ratelimit");
}

HTTPGeocoderService::~HTTPGeocoderService() = default;

std::string HTTPGeocoderService::baseURL() const {
    {
        std::lock_guard lock(overrideMutex_);
        if (baseURLOverride_) return *baseURLOverride_;
    }
    std::string host = Bundle::main().infoString("QuovaGeocoderHost").value_or("geocoder.tervolo.invalid");
    while (!host.empty() && host.back() == '/') host.pop_back();
    if (host.rfind("http://", 0) == 0 || host.rfind("https://", 0) == 0) return host;
    return "https://" + host;
}

void HTTPGeocoderService::setBaseURLForTesting(std::optional<std::string> url) {
    std::lock_guard lock(overrideMutex_);
    baseURLOverride_ = std::move(url);
}

// accept-language is always appended, empty when the request has no language. A reverse request
// sends the coordinate, and a search sends the encoded text with at most 10 results.
std::string HTTPGeocoderService::requestURL(const Request& request) const {
    const std::string language = "&accept-language=" + queryEncoded(request.language);
    if (request.kind == Request::Kind::reverse) {
        return baseURL() + "/reverse?lat=" + text::describe(request.coordinate.latitude) +
               "&lon=" + text::describe(request.coordinate.longitude) + "&format=jsonv2&addressdetails=1" +
               language;
    }
    std::string url = baseURL() + "/search?q=" + queryEncoded(request.text) +
                      "&format=jsonv2&addressdetails=1&limit=10" + language;
    // The radius becomes degrees of latitude at 111320 m each, and the longitude span is widened
    // by 1/cos(latitude), floored at 0.01 near the poles and capped at 180. For example, 11132 m
    // at latitude 60 gives dLat 0.1, cos 0.5 and dLon 0.2. The box is left,top,right,bottom,
    // clamped to valid ranges.
    if (request.region && request.region->radius > 0 &&
        CLLocationCoordinate2DIsValid(request.region->center)) {
        // The region biases the search (bounded=0): a place outside it can
        // still be the answer when nothing inside matches.
        constexpr double metresPerDegree = 111320.0;
        const auto& c = request.region->center;
        const double dLat = request.region->radius / metresPerDegree;
        const double cosLat = std::max(0.01, std::cos(c.latitude * M_PI / 180.0));
        const double dLon = std::min(180.0, dLat / cosLat);
        url += "&viewbox=" + text::describe(std::max(-180.0, c.longitude - dLon)) + "," +
               text::describe(std::min(90.0, c.latitude + dLat)) + "," +
               text::describe(std::min(180.0, c.longitude + dLon)) + "," +
               text::describe(std::max(-90.0, c.latitude - dLat)) + "&bounded=0";
    }
    return url;
}

// The new job is queued before pumping, so it can launch at once when the interval allows.
// Cancelled jobs are then removed silently, and the oldest beyond maximumQueued_ are dropped: with
// a limit of 2 and three waiting, the front one goes. The dropped jobs' error completions are
// posted to queue_ after mutex_ is released.
GeocoderService::Cancel HTTPGeocoderService::start(Request request, Completion completion) {
    auto job = std::make_shared<Job>();
    job->request = std::move(request);
    job->completion = std::move(completion);
    std::vector<std::shared_ptr<Job>> dropped;
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(job);
        pumpLocked();
        // A full line lets its oldest request go: what the user typed last is
        // what they wait for. Cancelled requests leave first, without a word.
        std::erase_if(waiting_, [](const std::shared_ptr<Job>& waiting) {
            std::lock_guard jobLock(waiting->mutex);
            return waiting->cancelled;
        });
        while (waiting_.size() > maximumQueued_) {
            dropped.push_back(waiting_.front());
            waiting_.pop_front();
        }
    }
    for (auto& old : dropped) {
        queue_->async([completion = std::move(old->completion)] {
            completion(std::nullopt,
                       CLError::make(CLError::network,
                                     "The geocoding request was dropped: newer requests took its "
                                     "place while it waited"));
        });
    }
    // The closure holds only a weak reference; once the job has been released by the line and by
    // its task's callback, cancelling does nothing. The task is copied under the job's lock and
    // cancelled outside it. A job that has not launched yet is removed later by pumpLocked or by
    // the next start, and its completion is never called.
    std::weak_ptr<Job> weak = job;
    return [weak] {
        auto job = weak.lock();
        if (!job) return;
        std::shared_ptr<URLSessionTask> task;
        {
            std::lock_guard lock(job->mutex);
            job->cancelled = true;
            task = job->task;
        }
        if (task) task->cancel();
    };
}

// Starts the first waiting request when the interval allows, otherwise arms
// one timer for the moment it will.
void HTTPGeocoderService::pumpLocked() {
    // Callers hold mutex_. The earliest start is the last start plus minimumInterval_, or now if
    // nothing has started, pushed later by any hold. With an interval of 1, a last start at 10.0
    // and now at 10.4, one timer fires 0.6 later. timerArmed_ keeps it to one timer, and the timer
    // reacquires mutex_, clears the flag and pumps again.
    while (!waiting_.empty()) {
        // Cancelled requests give up their place in the line.
        {
            std::lock_guard jobLock(waiting_.front()->mutex);
            if (waiting_.front()->cancelled) {
                waiting_.pop_front();
                continue;
            }
        }
        const double now = Clock::current()->monotonicSeconds();
        double earliest = lastStart_ ? *lastStart_ + minimumInterval_ : now;
        if (notBefore_) earliest = std::max(earliest, *notBefore_);
        if (now < earliest) {
            if (!timerArmed_) {
                timerArmed_ = true;
                std::weak_ptr<HTTPGeocoderService> weak = weak_from_this();
                queue_->asyncAfter(earliest - now, [weak] {
                    auto service = weak.lock();
                    if (!service) return;
                    std::lock_guard lock(service->mutex_);
                    service->timerArmed_ = false;
                    service->pumpLocked();
                });
            }
            return;
        }
        auto job = waiting_.front();
        waiting_.pop_front();
        // The interval is measured between starts, not completions; with an interval of 0, every
        // waiting job launches in this one call.
        lastStart_ = now;
        launch(job);
    }
}

// The wait is capped at maximumRetryAfter, and an existing later hold is kept, so a short
// Retry-After never shortens a longer one.
void HTTPGeocoderService::holdRequests(double seconds) {
    std::lock_guard lock(mutex_);
    const double until = Clock::current()->monotonicSeconds() + std::min(seconds, maximumRetryAfter);
    notBefore_ = std::max(notBefore_.value_or(until), until);
}

// Runs with mutex_ held, from pumpLocked. A URL that cannot make a request has its error
// completion posted on queue_. The data task's callback holds the job strongly, so the completion
// stays alive until the task finishes.
void HTTPGeocoderService::launch(const std::shared_ptr<Job>& job) {
    const std::string url = requestURL(job->request);
    auto request = URLRequest::make(url);
    if (!request) {
        OSLog::defaultLog()->write(OSLogType::Error, "Geocoder: cannot make a request for " + url);
        auto completion = std::move(job->completion);
        queue_->async([completion] {
            completion(std::nullopt,
                       CLError::make(CLError::network, "The geocoding service address is not valid"));
        });
        return;
    }
    request->timeoutInterval = requestTimeout;
    request->setValue("application/json", "Accept");
    if (!job->request.language.empty()) request->setValue(job->request.language, "Accept-Language");
    std::weak_ptr<HTTPGeocoderService> weak = weak_from_this();
    auto task = session_->dataTask(std::move(*request), [job, weak](std::optional<std::vector<uint8_t>> data,
                                                                    std::optional<HTTPURLResponse> response,
                                                                    std::optional<Error> error) {
        // A busy or rate-limiting service says when to come back: the next
        // request of the process waits for it.
        if (response && (response->statusCode() == 429 || response->statusCode() == 503)) {
            // The hold is set before the status check, so a 429 or 503 reply both delays later
            // requests and is reported as a status error.
            if (const auto wait = response->retryAfterSeconds(); wait && *wait > 0) {
                if (auto service = weak.lock()) service->holdRequests(*wait);
            }
        }
        if (error) {
            OSLog::defaultLog()->write(OSLogType::Error,
                                       "Geocoder request failed: " + error->fullDescription());
            job->completion(std::nullopt, std::move(error));
            return;
        }
        // With no error and no response, or with status 200, the data is decoded; missing data
        // decodes as an empty reply, and decoding exceptions become network errors.
        if (response && response->statusCode() != 200) {
            const std::string text =
                "The geocoding service answered with status " + std::to_string(response->statusCode());
            OSLog::defaultLog()->write(OSLogType::Error, "Geocoder: " + text);
            job->completion(std::nullopt, CLError::make(CLError::network, text));
            return;
        }
        try {
            const auto& bytes = data.value_or(std::vector<uint8_t>{});
            job->completion(decodeGeocoderReply(
                                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())),
                            std::nullopt);
        } catch (const std::exception& decodeError) {
            OSLog::defaultLog()->write(OSLogType::Error, std::string("Geocoder: ") + decodeError.what());
            job->completion(std::nullopt, CLError::make(CLError::network, decodeError.what()));
        }
    });
    {
        // If cancel ran before the task existed, it found no task to cancel, so the task is
        // cancelled here; storing the task under the same lock lets any later cancel reach it.
        std::lock_guard lock(job->mutex);
        if (job->cancelled) {
            task->cancel();
        }
        job->task = task;
    }
    task->resume();
}

}  // namespace platform
