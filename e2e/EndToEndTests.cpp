#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "app/CommandLine.hpp"
#include "app/Program.hpp"
#include "app/startup/FirstMapFrameQuit.hpp"
#include "app/startup/ProgramEnd.hpp"
#include "e2e/EndToEndRun.hpp"
#include "e2e/PhaseDriver.hpp"
#include "e2e/Phases.hpp"
#include "logging/QLLog.hpp"
#include "logging/QLTTYLogger.hpp"
#include "platform/dispatch/WorkEnd.hpp"
#include "platform/foundation/OSLog.hpp"
#include "platform/ui/ApplicationMain.hpp"
#include "platform/ui/MainWindow.hpp"
#include "testsupport/DefaultEndSignals.hpp"
#include "tiles/TileCacheManager.hpp"
#include "tiles/TileDownloadSession.hpp"

namespace {

using tervolo::e2e::EndToEndRun;

// Generous: a phase under the sanitizers starts slowly; a phase that hangs
// still fails in bounded time, its own waits first.
constexpr double kPhaseSeconds = 300;
constexpr const char* kReverseTitle = "Harbour Gate";
constexpr const char* kSearchPlace = "Fish Market Hall";

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string selfPath() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

std::string differingFiles(const std::map<std::string, std::string>& before,
                           const std::map<std::string, std::string>& after) {
    std::string names;
    for (const auto& [name, bytes] : before) {
        const auto found = after.find(name);
        if (found == after.end())
            names += " gone:" + name;
        else if (found->second != bytes)
            names += " changed:" + name;
    }
    for (const auto& [name, bytes] : after) {
        if (!before.count(name)) names += " new:" + name;
    }
    return names;
}

// Every event the analytics server received, in arrival order, as JSON text.
std::vector<nlohmann::json> receivedEvents(tervolo::testsupport::FakeAnalyticsServer& server) {
    std::vector<nlohmann::json> events;
    for (const auto& batch : server.values("events")) {
        const auto list = nlohmann::json::parse(batch, nullptr, false);
        if (!list.is_array()) continue;
        for (const auto& event : list) events.push_back(event);
    }
    return events;
}

// Every processor kept busy while it lives, as a build beside the program does.
class BusyProcessors {
  public:
    BusyProcessors() {
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
            threads_.emplace_back([this] {
                while (!done_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~BusyProcessors() {
        done_.store(true);
        for (auto& thread : threads_) thread.join();
    }
    BusyProcessors(const BusyProcessors&) = delete;
    BusyProcessors& operator=(const BusyProcessors&) = delete;

  private:
    std::atomic<bool> done_{false};
    std::vector<std::thread> threads_;
};

size_t countOf(const std::vector<nlohmann::json>& events, const std::string& key) {
    size_t count = 0;
    for (const auto& event : events) {
        if (event.is_object() && event.value("key", "") == key) ++count;
    }
    return count;
}

void expectEachEventOnce(tervolo::testsupport::FakeAnalyticsServer& server) {
    std::set<std::string> distinct;
    for (const auto& event : receivedEvents(server)) {
        EXPECT_TRUE(distinct.insert(event.dump()).second) << "received twice: " << event.dump();
    }
}

void expectPhaseSucceeded(const EndToEndRun::Outcome& outcome, int phase, const EndToEndRun& run) {
    EXPECT_EQ(run.strayRequests(), std::vector<std::string>{}) << "requests for hosts off this machine";
    EXPECT_TRUE(outcome.finished) << "phase " << phase << " did not end in time:\n" << outcome.output;
    EXPECT_FALSE(outcome.crashed) << "phase " << phase << " crashed:\n" << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << "phase " << phase << " failed:\n" << outcome.output;
    // The phase's own notes belong in this test's output too.
    std::printf("---- phase %d\n", phase);
    size_t start = 0;
    while (start < outcome.output.size()) {
        size_t end = outcome.output.find('\n', start);
        if (end == std::string::npos) end = outcome.output.size();
        const std::string line = outcome.output.substr(start, end - start);
        if (line.rfind("[phase ", 0) == 0 || !environmentValue("TERVOLO_E2E_LOG").empty()) {
            std::printf("%s\n", line.c_str());
        }
        start = end + 1;
    }
}

// The whole program three times over one home: a first run driven through its
// two roads, a restart that must find everything as the first left it, and a
// start under another application version that must restore nothing.
TEST(EndToEnd, ThreeRunsOverOneHome) {
    // Only this run's screenshots of its phases in the folder, so none is taken for a later one's.
    // The folder itself stays: the other phases' tests run beside this one and write there, and
    // removing it whole failed whichever of them met it half gone.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(TERVOLO_SCREENSHOT_DIR, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("1-", 0) == 0 || name.rfind("2-", 0) == 0 || name.rfind("3-", 0) == 0)
            std::filesystem::remove(entry.path(), ignored);
    }
    EndToEndRun run;
    const auto incoming = run.backend().addSharedPoint("Lighthouse Island", 60.1100, 24.9870);
    const std::map<QString, QString> phaseOne{
        {"TERVOLO_E2E_INCOMING_LINK", QString::fromStdString(incoming.link)},
        {"TERVOLO_E2E_INCOMING_TITLE", QString::fromStdString(incoming.title)},
        {"TERVOLO_E2E_REVERSE_TITLE", kReverseTitle},
        {"TERVOLO_E2E_SEARCH_PLACE", kSearchPlace}};
    run.geocoder().setReversePlace({kReverseTitle, "Quay Street", "Helsinki", "Finland", 0, 0});
    run.geocoder().addPlace({kSearchPlace, "Market Square", "Helsinki", "Finland", 60.1672, 24.9531});

    // ---- Phase 1
    const auto one = run.runPhase(selfPath(), 1, phaseOne, kPhaseSeconds);
    expectPhaseSucceeded(one, 1, run);
    ASSERT_TRUE(one.finished && one.exitCode == 0);
    std::ifstream factsFile(run.runFolder() + "/phase1.json");
    const auto facts = nlohmann::json::parse(factsFile, nullptr, false);
    ASSERT_TRUE(facts.is_object());

    // The program talked to its servers, each over the loopback address.
    EXPECT_FALSE(run.backend().requestsTo("/apps/api/device").empty());
    EXPECT_FALSE(run.backend().requestsTo("/tervolo-ng/MacVersion.json").empty());
    for (const auto& [host, count] : run.tiles().requestsByHost()) {
        EXPECT_NE(host.find(".tiles.e2e.localhost"), std::string::npos) << host;
    }
    EXPECT_GT(run.tiles().requestCount(), 0u);
    EXPECT_GE(run.tiles().requestsByHost().size(), 2u) << "the tile host prefixes do not rotate";
    EXPECT_GE(run.geocoder().reverseCount(), 1u);
    // One upload, with the point's title and coordinate; its link is what was copied.
    const auto uploads = run.backend().uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].title, facts["targetTitle"].get<std::string>());
    EXPECT_NEAR(uploads[0].latitude, facts["targetLatitude"].get<double>(), 1e-9);
    EXPECT_NEAR(uploads[0].longitude, facts["targetLongitude"].get<double>(), 1e-9);
    EXPECT_EQ(uploads[0].link, facts["copiedLink"].get<std::string>());
    EXPECT_EQ(run.backend().requestsTo("/apps/api/location/shorturl/" + incoming.key).size(), 1u);
    const auto afterOne = run.storedFiles();
    EXPECT_FALSE(afterOne.empty());

    // ---- Phase 2
    // Without a position: the program opens on the user at the first fix,
    // which would cover the region the restart is to restore.
    const auto two = run.runPhase(selfPath(), 2, {}, kPhaseSeconds, EndToEndRun::Position::none);
    expectPhaseSucceeded(two, 2, run);
    EXPECT_EQ(differingFiles(afterOne, run.storedFiles()), "");
    EXPECT_EQ(run.temporaryFiles(), std::vector<std::string>{});
    // Each analytics event of both runs arrived once: no event twice, each
    // run's launch, and the first run's end (sent as it quit, or from the
    // stored queue by the second run).
    expectEachEventOnce(run.analytics());
    const auto events = receivedEvents(run.analytics());
    EXPECT_EQ(countOf(events, "didFinishLaunchingWithOptions"), 2u);
    EXPECT_EQ(countOf(events, "applicationDidEnterBackground"), 2u);
    EXPECT_GE(countOf(events, "applicationWillTerminate"), 1u);

    // ---- Phase 3
    const auto three = run.runPhase(
        selfPath(), 3,
        {{"TERVOLO_CFBundleShortVersionString", "99.0.0"}, {"TERVOLO_CFBundleVersion", "99.0.0"}},
        kPhaseSeconds, EndToEndRun::Position::none);
    expectPhaseSucceeded(three, 3, run);
    expectEachEventOnce(run.analytics());
    EXPECT_EQ(differingFiles(afterOne, run.storedFiles()), "");
    EXPECT_EQ(run.temporaryFiles(), std::vector<std::string>{});
}

// The point list's roads through the mouse and the keys, over the seeded
// home: choosing a point zooms the map to it; a point deleted from the list and
// undeleted there has its file and its pin back; the preview's Print brings the
// print dialog, which prints the list to a PDF file.
TEST(EndToEnd, PointListRoads) {
    EndToEndRun run;
    const auto before = run.storedFiles();
    const auto outcome = run.runPhase(selfPath(), 4, {}, kPhaseSeconds);
    expectPhaseSucceeded(outcome, 4, run);
    EXPECT_TRUE(std::filesystem::exists(run.runFolder() + "/printed.pdf"));
    // Deleted and undeleted: the files hold no deletion; the points are all there.
    const auto after = run.storedFiles();
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [name, bytes] : after) EXPECT_EQ(bytes.find("deletedAt"), std::string::npos) << name;
}

// Phase 7 started with `extra` and waited for until it is ready for its end (it zoomed and picked
// a style); none, with the reason in `failure`, when it failed or took too long. A phase that ends
// itself may have ended by the time it is handed back.
std::unique_ptr<QProcess> startUntilReadyForItsEnd(EndToEndRun& run, const std::map<QString, QString>& extra,
                                                   std::string& failure) {
    const std::string ready = run.runFolder() + "/ready";
    std::filesystem::remove(ready);
    auto process = run.startPhase(selfPath(), 7, extra, EndToEndRun::Position::none, failure);
    if (!process) return nullptr;
    // The phase runs on its own; its output is read while waiting, so it never blocks on a full pipe.
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(int(kPhaseSeconds));
    while (!std::filesystem::exists(ready) && process->state() != QProcess::NotRunning &&
           std::chrono::steady_clock::now() < patience) {
        process->waitForFinished(100);
    }
    if (!std::filesystem::exists(ready)) {
        failure = "the phase was not ready for its end:\n" + EndToEndRun::finishPhase(*process, 10).output;
        return nullptr;
    }
    return process;
}

// Sends `signo` to the phase's process, which must still run: the id of one that has ended is 0,
// and a signal to 0 would reach this test's whole process group.
::testing::AssertionResult signalPhase(QProcess& process, int signo) {
    const auto id = static_cast<pid_t>(process.processId());
    if (process.state() != QProcess::Running || id <= 0)
        return ::testing::AssertionFailure() << "the phase ended before its signal";
    if (kill(id, signo) != 0) return ::testing::AssertionFailure() << "kill failed";
    return ::testing::AssertionSuccess();
}

// The first object holding "mapStyle" in the restoration file: the map screen's state.
nlohmann::json savedMapState(const EndToEndRun& run) {
    std::ifstream in(run.home() + "/config/TervoloNG/RestorationState.json");
    const nlohmann::json file = nlohmann::json::parse(in, nullptr, false);
    std::vector<const nlohmann::json*> open{&file};
    while (!open.empty()) {
        const nlohmann::json* value = open.back();
        open.pop_back();
        if (!value->is_object()) continue;
        if (value->contains("mapStyle")) return *value;
        for (const auto& [key, member] : value->items()) open.push_back(&member);
    }
    return nullptr;
}

// How the session ends the program.
struct SessionEnd {
    int signo;
    const char* name;
    int styleIndex;  // none of them the style a fresh home opens on
    int zoomNotches;
};

// Names the case in test listings.
void PrintTo(const SessionEnd& end, std::ostream* out) {
    *out << end.name;
}

class EndToEndSessionEnd : public ::testing::TestWithParam<SessionEnd> {};

// The session ends the program while its window is open, after the user zoomed in and picked a
// style: SIGTERM (a logout, `systemctl --user stop`), SIGINT (Ctrl+C in its terminal) and SIGHUP
// (its terminal closed) each end it normally with status 0, the state written on the way out (the
// file is removed just before the signal) and the next start opening on that region and style.
// Each signal is a test of its own: two starts of the program each, which under the sanitizers
// take long enough that three signals' in one test came near the watchdog's bound.
TEST_P(EndToEndSessionEnd, KeepsTheScreen) {
    const SessionEnd& c = GetParam();
    // The program started with a signal ignored leaves it ignored: the phases must not inherit
    // the ignored SIGINT of a background job or the ignored SIGHUP of nohup.
    const tervolo::testsupport::DefaultEndSignals defaults;
    EndToEndRun run;
    const std::string statePath = run.home() + "/config/TervoloNG/RestorationState.json";
    std::string failure;
    const auto process =
        startUntilReadyForItsEnd(run,
                                 {{"TERVOLO_E2E_STYLE_INDEX", QString::number(c.styleIndex)},
                                  {"TERVOLO_E2E_ZOOM_NOTCHES", QString::number(c.zoomNotches)}},
                                 failure);
    ASSERT_NE(process, nullptr) << failure;
    std::ifstream factsFile(run.runFolder() + "/signal.json");
    const auto left = nlohmann::json::parse(factsFile, nullptr, false);
    std::filesystem::remove(statePath);
    ASSERT_TRUE(signalPhase(*process, c.signo));
    const auto ended = EndToEndRun::finishPhase(*process, kPhaseSeconds);
    expectPhaseSucceeded(ended, 7, run);
    EXPECT_NE(ended.output.find("the event loop ended with status 0"), std::string::npos) << ended.output;

    const nlohmann::json saved = savedMapState(run);
    ASSERT_TRUE(saved.is_object()) << "no map state in " << statePath;
    EXPECT_EQ(saved["mapStyle"], left["style"]);

    const auto restart = run.runPhase(selfPath(), 8, {}, kPhaseSeconds, EndToEndRun::Position::none);
    expectPhaseSucceeded(restart, 8, run);
    std::ifstream restoredFile(run.runFolder() + "/restored.json");
    const auto restored = nlohmann::json::parse(restoredFile, nullptr, false);
    std::printf("%s: exit status %d (%s); saved style %s rect %s; next start %s %s\n", c.name, ended.exitCode,
                ended.crashed ? "crashed" : "normal exit", saved["mapStyle"].dump().c_str(),
                saved["mapRect"].dump().c_str(), restored.value("style", nlohmann::json()).dump().c_str(),
                restored.value("rect", nlohmann::json()).dump().c_str());
}

INSTANTIATE_TEST_SUITE_P(Signals, EndToEndSessionEnd,
                         ::testing::Values(SessionEnd{SIGTERM, "SIGTERM", 5, 3},
                                           SessionEnd{SIGINT, "SIGINT", 1, 2},
                                           SessionEnd{SIGHUP, "SIGHUP", 6, 2}),
                         [](const ::testing::TestParamInfo<SessionEnd>& info) {
                             return std::string(info.param.name);
                         });

// How the program is ended while its tiles still arrive.
struct WayOut {
    const char* name;
    const char* ending;     // what the phase itself does once it is ready (TERVOLO_E2E_END)
    std::vector<int> sent;  // the signals the test sends then, in order
};

// Names the case in test listings.
void PrintTo(const WayOut& way, std::ostream* out) {
    *out << way.name;
}

class EndToEndWayOut : public ::testing::TestWithParam<WayOut> {};

// The program ends while the tiles of the style just picked still arrive from a slow server, with
// every processor busy: it ends with status 0 and no crash, its background work ended before the
// application went (no job starts after that).
TEST_P(EndToEndWayOut, WhileTilesArriveEndsCleanly) {
    const WayOut& way = GetParam();
    const tervolo::testsupport::DefaultEndSignals defaults;
    EndToEndRun run;
    run.tiles().setLatency(1.0);
    const BusyProcessors busy;
    std::string failure;
    // A fresh home opens on OpenStreetMap's tiles; the phase picks OpenTopoMap's.
    const auto process = startUntilReadyForItsEnd(run,
                                                  {{"TERVOLO_E2E_STYLE_INDEX", "5"},
                                                   {"TERVOLO_E2E_ZOOM_NOTCHES", "3"},
                                                   {"TERVOLO_E2E_END", way.ending}},
                                                  failure);
    ASSERT_NE(process, nullptr) << failure;
    const size_t askedBeforeTheEnd = run.tiles().requestCount();
    for (const int signo : way.sent) ASSERT_TRUE(signalPhase(*process, signo));
    const auto ended = EndToEndRun::finishPhase(*process, kPhaseSeconds);
    expectPhaseSucceeded(ended, 7, run);
    EXPECT_GT(askedBeforeTheEnd, 0u) << "no tile was asked for";
    EXPECT_NE(ended.output.find("the program's work ended: yes"), std::string::npos) << ended.output;
    // The end did not wait out its bound (the line is there even when it had to), and no tile's
    // answer reached the program once its work had ended: the transfers were stopped with it.
    EXPECT_NE(ended.output.find("the end of the work"), std::string::npos) << ended.output;
    EXPECT_EQ(ended.output.find("a job still ran after"), std::string::npos) << ended.output;
    EXPECT_NE(ended.output.find("tile answers handled after the end: 0\n"), std::string::npos)
        << ended.output;
    const size_t summary = ended.output.find("the program ended with status");
    std::printf("%s: exit status %d (%s), %zu tiles asked; %s\n", way.name, ended.exitCode,
                ended.crashed ? "crashed" : "normal exit", run.tiles().requestCount(),
                summary == std::string::npos
                    ? "no end line"
                    : ended.output.substr(summary, ended.output.find('\n', summary) - summary).c_str());
}

INSTANTIATE_TEST_SUITE_P(Endings, EndToEndWayOut,
                         ::testing::Values(WayOut{"QuitKey", "quitKey", {}}, WayOut{"WindowClose", "windowClose", {}},
                                           WayOut{"SIGTERM", "signal", {SIGTERM}},
                                           WayOut{"TERMAndHUP", "signal", {SIGTERM, SIGHUP}}),
                         [](const ::testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

// The program's tile sessions, counting the answers handled once the program's work had ended.
std::atomic<int> tileAnswersAfterTheEnd{0};

class CountingTileSession final : public tervolo::tiles::TileDownloadSession {
  public:
    explicit CountingTileSession(std::shared_ptr<TileDownloadSession> session)
        : session_(std::move(session)) {}
    std::shared_ptr<tervolo::tiles::TileDownloadTask> dataTask(const std::string& url,
                                                               Completion completion) override {
        return session_->dataTask(
            url, [completion = std::move(completion)](tervolo::tiles::TileDownloadReply reply) {
                if (platform::workHasEnded()) ++tileAnswersAfterTheEnd;
                completion(std::move(reply));
            });
    }

  private:
    std::shared_ptr<TileDownloadSession> session_;
};

// The end's own lines, which go to the system log once the log's queue no longer runs, in the
// phase's output.
class PrintedEndLog final : public platform::OSLog::Sink {
  public:
    void write(const platform::OSLog::Record& record) override {
        if (record.category != "app") return;
        std::printf("[system log] %s\n", record.text.c_str());
        std::fflush(stdout);
    }
};

// One phase inside the program: started by the test above as a process of its
// own (this binary again); skipped when run on its own.
TEST(EndToEndPhase, Run) {
    const std::string phaseText = environmentValue("TERVOLO_E2E_PHASE");
    if (phaseText.empty()) GTEST_SKIP() << "runs only as a phase of the EndToEnd tests";

    tervolo::e2e::PhaseSettings settings;
    settings.phase = std::atoi(phaseText.c_str());
    settings.runFolder = environmentValue("TERVOLO_E2E_RUN");
    settings.incomingLink = environmentValue("TERVOLO_E2E_INCOMING_LINK");
    settings.incomingTitle = environmentValue("TERVOLO_E2E_INCOMING_TITLE");
    settings.reverseTitle = environmentValue("TERVOLO_E2E_REVERSE_TITLE");
    settings.shortLinkHost = EndToEndRun::kShortLinkHost;
    settings.searchPlace = environmentValue("TERVOLO_E2E_SEARCH_PLACE");
    settings.programPath = TERVOLO_PROGRAM_PATH;
    if (const std::string seconds = environmentValue("TERVOLO_E2E_USE_SECONDS"); !seconds.empty())
        settings.useSeconds = std::atof(seconds.c_str());
    if (const std::string rounds = environmentValue("TERVOLO_E2E_ROUNDS"); !rounds.empty())
        settings.rounds = std::max(1, std::atoi(rounds.c_str()));
    if (const std::string notches = environmentValue("TERVOLO_E2E_ZOOM_NOTCHES"); !notches.empty())
        settings.zoomNotches = std::max(1, std::atoi(notches.c_str()));
    if (const std::string style = environmentValue("TERVOLO_E2E_STYLE_INDEX"); !style.empty())
        settings.styleIndex = std::atoi(style.c_str());
    if (const std::string ending = environmentValue("TERVOLO_E2E_END"); !ending.empty()) settings.ending = ending;
    tervolo::e2e::PhaseDriver driver(settings.phase, TERVOLO_SCREENSHOT_DIR);

    // The program's own composition, with the phase's steps started once the
    // event loop runs and the first-frame watch reporting instead of quitting.
    // TERVOLO_E2E_LOG=1 shows the program's log in the phase's output.
    if (!environmentValue("TERVOLO_E2E_LOG").empty()) {
        tervolo::logging::QLLog::sharedInstance().addLogger(tervolo::logging::QLTTYLogger::make());
    }
    // The heap as the program sets it; then the run is the first start of its folders: later starts
    // reach it.
    tervolo::app::configureMemory();
    // What the test reads of the end: tile answers handled after it, and its own log lines.
    tervolo::tiles::TileCacheManager::setSessionFactory(
        [](const std::string&, const platform::URLSessionConfiguration& configuration) {
            return std::make_shared<CountingTileSession>(tervolo::tiles::makeURLTileSession(configuration));
        });
    platform::OSLog::setSink(std::make_shared<PrintedEndLog>());
    const tervolo::app::CommandLine line{};
    const auto instance = tervolo::app::claimInstance(line);
    ASSERT_FALSE(instance.exitStatus) << "another program already runs on this run's folders";
    auto configuration = tervolo::app::programConfiguration(line, instance);
    // The phases' steps are made for the full 1280 x 800 a desktop screen gives (the compass beside
    // an open search list, among others), whatever screen the run was given (EndToEndRun's has room
    // for it, so the next start keeps that size).
    auto configure = configuration.configureWindow;
    configuration.configureWindow = [configure](platform::MainWindow& window) {
        if (configure) configure(window);
        window.resize(tervolo::app::kFirstWindowSize);
    };
    auto created = configuration.applicationCreated;
    bool stepsRan = false;
    configuration.applicationCreated = [&](QApplication& application) {
        if (created) created(application);
        auto* firstFrame = new tervolo::app::FirstMapFrameQuit(
            [&driver](const std::string& line) { driver.note(line); }, [] {}, &application);
        application.installEventFilter(firstFrame);
        QTimer::singleShot(0, &application, [&settings, &driver, &stepsRan, firstFrame] {
            tervolo::e2e::runPhaseSteps(settings, driver, *firstFrame);
            stepsRan = true;
        });
    };
    int argc = 1;
    char name[] = "tervolo_e2e_tests";
    char* argv[] = {name, nullptr};
    const int status = platform::applicationMain(argc, argv, std::move(configuration));
    EXPECT_TRUE(stepsRan);
    EXPECT_EQ(status, 0) << "closing the window did not end the program normally";
    driver.note("the event loop ended with status " + std::to_string(status));
    driver.note(std::string("the program's work ended: ") + (platform::workHasEnded() ? "yes" : "no"));
    driver.note(tervolo::app::endSummary(status));
    if (!settings.ending.empty()) {
        // The tiles asked last would have had their answers by now, the server's delay past.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        driver.note("tile answers handled after the end: " + std::to_string(tileAnswersAfterTheEnd.load()));
    }
}

}  // namespace
