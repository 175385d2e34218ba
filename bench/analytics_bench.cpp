// Analytics queue costs, each against a reference measured in the same run.
//
// Queue writes: 10,000 requests queued with the coalescing writer, against
// the literal "rewrite the file after every change" done for a sample of the
// same requests. Counters: snapshots written per request queued and the time
// per request of both; the ratio is ours over the reference.
//
// Request building: the essentials and one caller value of 1 KB as a queued
// request, against the floor of escaping the same values alone.
//
// Draining: 1,000 queued requests sent one at a time to a loopback server,
// against a plain libcurl loop posting the same bodies to the same server
// over one kept-alive connection. Counter: our rate over libcurl's.
#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <benchmark/benchmark.h>

#include "analytics/Tally.hpp"
#include "analytics/TallyCommon.hpp"
#include "analytics/TallyConnectionManager.hpp"
#include "analytics/TallyDeviceInfo.hpp"
#include "analytics/TallyPersistency.hpp"
#include "analytics/TallyText.hpp"
#include "bench/BenchmarkFolder.hpp"
#include "platform/net/URLSession.hpp"
#include "testsupport/FakeAnalyticsServer.hpp"

namespace {

using namespace tervolo::analytics;

// Requests queued by the coalescing writer; the reference only queues kReferenceRequests. Only the
// per-request times are compared, so the two counts need not match.
constexpr int kRequests = 10000;
constexpr int kReferenceRequests = 300;

// The records the analytics keep on disk, in a folder of the run's own (removed at exit).
tervolo::bench::BenchmarkFolder& folder() {
    // A function-local static, created on first call and kept until exit, so its environment
    // overrides hold for every benchmark in the run. started() calls it before touching any
    // analytics singleton.
    static tervolo::bench::BenchmarkFolder instance("analytics");
    return instance;
}

// Each benchmark calls this to put the shared singletons into the same state. Repeating it resets
// the same values and returns the one shared connection manager.
std::shared_ptr<TallyConnectionManager> started() {
    folder();
    TallyCommon::sharedInstance().setHasStarted(true);
    auto connection = TallyConnectionManager::sharedInstance();
    connection->setAppKey("0123456789abcdef0123456789abcdef01234567");
    connection->setHost("http://127.0.0.1:9");
    connection->setIsTerminating(true);  // build and queue only
    TallyDeviceInfo::sharedInstance().setDeviceID("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    return connection;
}

// About 1 KB per body because of the 1000-character events value. The timestamp grows with i, so
// every queued request is distinct.
std::string typicalRequest(int i) {
    return "app_key=0123456789abcdef&device_id=E621E1F8&timestamp=" + std::to_string(1700000000000 + i) +
           "&events=" + std::string(1000, 'e');
}

// Set by BM_QueueSaveAfterEveryChange and read by BM_QueueCoalescedWriter, which is registered
// after it. If the reference does not run, it stays 0 and the ratio counter is left out.
double referenceSecondsPerRequest = 0;

void BM_QueueSaveAfterEveryChange(benchmark::State& state) {
    started();
    for (auto _ : state) {
        // A fresh persistency instance, emptied and with its saves finished, so earlier work is
        // not timed.
        TallyPersistency::resetForTesting();
        auto queue = TallyPersistency::sharedInstance();
        queue->flushQueue();
        queue->waitForPendingSaves();
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kReferenceRequests; ++i) {
            queue->addToQueue(typicalRequest(i));
            // One synchronous save per added request, which is why the counter below is simply
            // 1.0.
            queue->saveToFileSync();
        }
        referenceSecondsPerRequest =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() /
            kReferenceRequests;
        state.counters["snapshots_per_request"] = 1.0;
    }
}
// Iterations(1) because every iteration rewrites the file 300 times; real time, since the work is
// file I/O.
BENCHMARK(BM_QueueSaveAfterEveryChange)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_QueueCoalescedWriter(benchmark::State& state) {
    started();
    for (auto _ : state) {
        TallyPersistency::resetForTesting();
        auto queue = TallyPersistency::sharedInstance();
        queue->setStoredRequestsLimit(kRequests);
        queue->flushQueue();
        queue->waitForPendingSaves();
        // Only the snapshot writes of this iteration are counted, as a difference from the count
        // before filling.
        const uint64_t before = queue->snapshotWriteCount();
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kRequests; ++i) {
            queue->addToQueue(typicalRequest(i));
        }
        // The clock stops only after pending saves finish, so deferred coalesced writes are part
        // of the time.
        queue->waitForPendingSaves();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        const double writes = static_cast<double>(queue->snapshotWriteCount() - before);
        state.counters["snapshots_per_request"] = writes / kRequests;
        state.counters["snapshots"] = writes;
        if (referenceSecondsPerRequest > 0) {
            // Ours over the reference per request: 10,000 requests in 0.5 s is 50 µs each, and
            // against a 2 ms reference that gives 0.025.
            state.counters["time_ratio_vs_save_each"] = (seconds / kRequests) / referenceSecondsPerRequest;
        }
    }
}
BENCHMARK(BM_QueueCoalescedWriter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

const std::string& callerValue() {
    // Built once. Each piece like "key 7=é&" holds a space, '=', '&' and a two-byte é, all
    // characters escaping has to handle, and the result is cut to 1000 bytes.
    static const std::string value = [] {
        std::string text;
        for (int i = 0; i < 100; ++i) text += "key " + std::to_string(i) + "=é&";
        return text.substr(0, 1000);
    }();
    return value;
}

double floorNanoseconds = 0;

void BM_EscapeValuesFloor(benchmark::State& state) {
    auto connection = started();
    const std::string appKey = connection->appKey();
    const std::string deviceID = TallyDeviceInfo::sharedInstance().deviceID();
    // Timed with this loop's own steady_clock over all iterations and divided by n, so the
    // benchmark loop overhead is included the same way in BM_BuildRequest.
    const auto begin = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (auto _ : state) {
        std::string out;
        // Reserved up front so string growth is not part of the floor.
        out.reserve(4096);
        tly_appendURLEscaped(out, appKey);
        tly_appendURLEscaped(out, deviceID);
        tly_appendURLEscaped(out, callerValue());
        benchmark::DoNotOptimize(out);
        ++n;
    }
    floorNanoseconds =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count() / n;
}
BENCHMARK(BM_EscapeValuesFloor);

void BM_BuildRequest(benchmark::State& state) {
    auto connection = started();
    const auto begin = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (auto _ : state) {
        std::string query = connection->queryEssentials();
        query += "&attribution_data=";
        tly_appendURLEscaped(query, callerValue());
        benchmark::DoNotOptimize(query);
        ++n;
    }
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count() / n;
    if (floorNanoseconds > 0) {
        // For example, 3000 ns to build against a 1000 ns escaping floor gives 3.
        state.counters["ratio_vs_escaping"] = ns / floorNanoseconds;
    }
}
BENCHMARK(BM_BuildRequest);

constexpr int kDrained = 1000;

// Answering at once (range 0) or after 20 ms (range 20), as a distant server would.
tervolo::testsupport::FakeAnalyticsServer& analyticsServer(int64_t delayMs = 0) {
    // Heap servers that are never deleted, so both outlive every benchmark. Any non-zero delayMs
    // selects the 20 ms server, whatever its value.
    static auto* instant = new tervolo::testsupport::FakeAnalyticsServer();
    static auto* distant = [] {
        auto* server = new tervolo::testsupport::FakeAnalyticsServer();
        server->setDefaultReply(tervolo::testsupport::FakeAnalyticsServer::success().withDelay(0.02));
        return server;
    }();
    return delayMs == 0 ? *instant : *distant;
}

int drainedCount(int64_t delayMs) {
    // Fewer requests at 20 ms each keep an iteration near 2 s instead of 20 s.
    return delayMs == 0 ? kDrained : 100;
}

std::string drainedRequest(int i) {
    return "app_key=0123456789abcdef&device_id=E621E1F8&timestamp=" + std::to_string(1700000000000 + i) +
           "&sdk_version=21.11.2&sdk_name=tally-native-cpp&session_duration=60";
}

// Returning the full byte count tells libcurl the body was consumed; a smaller return aborts the
// transfer.
size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// Index 0 is the instant server and 1 the delayed one, chosen by delay != 0.
double curlRequestsPerSecond[2] = {0, 0};

void BM_DrainCurlFloor(benchmark::State& state) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int64_t delay = state.range(0);
    const int count = drainedCount(delay);
    const std::string url = analyticsServer(delay).host() + "/i";
    for (auto _ : state) {
        // One easy handle for all count requests, so libcurl can reuse the connection between
        // them.
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            const std::string body = drainedRequest(i);
            // libcurl does not copy POSTFIELDS, so body must stay alive until curl_easy_perform
            // returns within this pass.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
            if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("request failed");
        }
        // For example, 1000 requests in 0.25 s gives 4000 per second, and BM_DrainQueue divides
        // its own rate by this value.
        curlRequestsPerSecond[delay != 0] =
            count / std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        curl_easy_cleanup(easy);
        state.counters["requests_per_s"] = curlRequestsPerSecond[delay != 0];
    }
}
BENCHMARK(BM_DrainCurlFloor)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DrainQueue(benchmark::State& state) {
    const int64_t delay = state.range(0);
    const int count = drainedCount(delay);
    auto connection = started();
    connection->setHost(analyticsServer(delay).host());
    // POST, so the request shape matches the libcurl loop.
    connection->setAlwaysUsePOST(true);
    for (auto _ : state) {
        // Filling is untimed and done with isTerminating set, so the queue fills without sending.
        // Sending is enabled only once it is full and saved.
        state.PauseTiming();
        connection->setIsTerminating(true);
        TallyPersistency::resetForTesting();
        auto queue = TallyPersistency::sharedInstance();
        queue->setStoredRequestsLimit(count);
        queue->flushQueue();
        for (int i = 0; i < count; ++i) queue->addToQueue(drainedRequest(i));
        queue->waitForPendingSaves();
        connection->setIsTerminating(false);
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        // Each pass asks the manager to proceed and then waits until it is idle, and this repeats
        // until the queue is empty.
        while (queue->queueCount() > 0) {
            connection->proceedOnQueue();
            connection->waitUntilIdle(10);
        }
        const double rate =
            count / std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.counters["requests_per_s"] = rate;
        if (curlRequestsPerSecond[delay != 0] > 0) {
            state.counters["rate_ratio_vs_curl"] = rate / curlRequestsPerSecond[delay != 0];
        }
    }
    // Left terminating so later benchmarks' started() state is not disturbed by a draining
    // manager.
    connection->setIsTerminating(true);
}
BENCHMARK(BM_DrainQueue)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

namespace {

// The platform session alone, chaining the same POSTs from each completion:
// what any client of URLSession pays per sequential request.
void BM_DrainSessionChainOnly(benchmark::State& state) {
    const std::string url = analyticsServer().host() + "/i";
    auto session = platform::URLSession::make(platform::URLSessionConfiguration::defaultConfiguration());
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable done;
        int completed = 0;
        // Each completion starts the next request, so exactly one is outstanding at a time. The
        // last one signals the waiting benchmark thread under the mutex.
        std::function<void(int)> send = [&](int i) {
            platform::URLRequest request(url);
            request.httpMethod = "POST";
            const std::string body = drainedRequest(i);
            auto task = session->uploadTask(request, std::vector<uint8_t>(body.begin(), body.end()),
                                            [&, i](auto, auto, auto) {
                                                if (i + 1 < kDrained) {
                                                    send(i + 1);
                                                } else {
                                                    std::lock_guard lock(mutex);
                                                    completed = kDrained;
                                                    done.notify_all();
                                                }
                                            });
            task->resume();
        };
        const auto begin = std::chrono::steady_clock::now();
        send(0);
        std::unique_lock lock(mutex);
        // The predicate guards against a notification that comes before the wait begins.
        done.wait(lock, [&] { return completed == kDrained; });
        const double rate =
            kDrained / std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.counters["requests_per_s"] = rate;
        // Compared with the instant-server libcurl rate, the only server this chain uses.
        if (curlRequestsPerSecond[0] > 0)
            state.counters["rate_ratio_vs_curl"] = rate / curlRequestsPerSecond[0];
    }
}
BENCHMARK(BM_DrainSessionChainOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

namespace {

// Recording an event through the facade (consent, truncation, the list, the
// threshold send every 100 events with its JSON and queue append), against
// the floor of building the same event's JSON text alone. Goal: at most 2x.
TallyJSON benchSegmentation() {
    TallyJSON segmentation = TallyJSON::object();
    segmentation["screen"] = "PointDetailsViewController";
    segmentation["version"] = "1.4.2";
    segmentation["format"] = "UTM";
    return segmentation;
}

double eventFloorNanoseconds = 0;

void BM_EventJSONFloor(benchmark::State& state) {
    const TallyJSON segmentation = benchSegmentation();
    int64_t n = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        TallyEvent event;
        event.key = "didFinishLaunchingWithOptions";
        event.segmentation = segmentation;
        // The timestamp changes per iteration so each event's JSON differs.
        event.timestamp = 1700000000.123 + static_cast<double>(n) / 1000.0;
        event.hourOfDay = 22;
        event.dayOfWeek = 2;
        // Wrapped in a one-element array, as an event list would be sent.
        benchmark::DoNotOptimize(TallyJSONFromObject(TallyJSON::array({event.dictionaryRepresentation()})));
        ++n;
    }
    eventFloorNanoseconds =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count() / n;
}
BENCHMARK(BM_EventJSONFloor);

void BM_RecordEvent(benchmark::State& state) {
    started();
    auto connection = TallyConnectionManager::sharedInstance();
    connection->setIsTerminating(true);
    TallyPersistency::resetForTesting();
    auto queue = TallyPersistency::sharedInstance();
    // isTerminating set just above keeps threshold sends to building and queuing. The limit caps
    // how many queued requests are kept.
    queue->setStoredRequestsLimit(1000);
    const TallyJSON segmentation = benchSegmentation();
    int64_t n = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Tally::sharedInstance().recordEvent("didFinishLaunchingWithOptions", segmentation);
        ++n;
    }
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count() / n;
    // Pending saves finish after the clock stops, so they are not in ns.
    queue->waitForPendingSaves();
    // The ratio is kept only for the one-thread run, where ns is a single thread's per-event time.
    if (eventFloorNanoseconds > 0 && state.threads() == 1)
        state.counters["ratio_vs_event_json"] = ns / eventFloorNanoseconds;
    // kIsRate divides n by the elapsed time, giving events per second.
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordEvent)->Threads(1);
BENCHMARK(BM_RecordEvent)->Threads(4)->UseRealTime();

}  // namespace
