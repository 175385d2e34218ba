#include <gtest/gtest.h>

#include <qpa/qwindowsysteminterface.h>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/startup/DesktopAnswers.hpp"
#include "app/startup/DesktopIdentity.hpp"
#include "app/startup/FirstMapFrameQuit.hpp"
#include "app/startup/TerminationSignals.hpp"
#include "app/startup/VersionOption.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/mapkit/qt/MKMapView.hpp"
#include "testsupport/DefaultEndSignals.hpp"
#include "testsupport/ScopedEnvironment.hpp"
#include "testsupport/VirtualClockScope.hpp"

namespace {

using tervolo::app::FirstMapFrameQuit;

QApplication& application() {
    static int argc = 1;
    static char name[] = "tervolo_app_startup_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

using tervolo::testsupport::DefaultEndSignals;
using tervolo::testsupport::ScopedEnvironment;

class Startup : public ::testing::Test {
  protected:
    void TearDown() override { platform::Bundle::main().setInfoDictionaryForTesting(std::nullopt); }
};

// What answerVersionOption writes for `arguments`, and its answer.
std::pair<std::optional<int>, std::string> runVersionOption(const std::vector<const char*>& arguments) {
    std::FILE* out = std::tmpfile();
    const auto status =
        tervolo::app::answerVersionOption(static_cast<int>(arguments.size()), arguments.data(), out);
    std::rewind(out);
    std::string text;
    char buffer[256];
    while (const size_t count = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, count);
    std::fclose(out);
    return {status, text};
}

TEST_F(Startup, VersionTextNamesTheProgramItsVersionAndBuild) {
    using Dictionary = platform::PropertyValue::Dictionary;
    struct Case {
        const char* name;
        Dictionary dictionary;
        const char* expected;
    };
    const Case cases[] = {
        {"complete",
         Dictionary{{"CFBundleName", "TervoloNG"},
                    {"CFBundleShortVersionString", "1.2.3"},
                    {"CFBundleVersion", "1.2.3"},
                    {"QXBuildNumber", "42"}},
         "TervoloNG 1.2.3 (build 42)"},
        {"no build", Dictionary{{"CFBundleName", "TervoloNG"}, {"CFBundleShortVersionString", "1.2.3"}},
         "TervoloNG 1.2.3"},
        {"bundle version only", Dictionary{{"CFBundleName", "Tervolo"}, {"CFBundleVersion", "2.0"}},
         "Tervolo 2.0"},
        {"empty build",
         Dictionary{{"CFBundleName", "TervoloNG"}, {"CFBundleVersion", "2.0"}, {"QXBuildNumber", ""}},
         "TervoloNG 2.0"},
        {"nothing", Dictionary{}, "TervoloNG"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        platform::Bundle::main().setInfoDictionaryForTesting(test.dictionary);
        EXPECT_EQ(tervolo::app::versionText(), test.expected);
    }
}

TEST_F(Startup, VersionOptionAnswersOnlyWhenAsked) {
    platform::Bundle::main().setInfoDictionaryForTesting(platform::PropertyValue::Dictionary{
        {"CFBundleName", "TervoloNG"}, {"CFBundleShortVersionString", "1.0.0"}, {"QXBuildNumber", "7"}});
    struct Case {
        std::vector<const char*> arguments;
        std::optional<int> status;
        const char* output;
    };
    const Case cases[] = {
        {{"TervoloNG", "--version"}, 0, "TervoloNG 1.0.0 (build 7)\n"},
        {{"TervoloNG", "tervolo://point/ABC", "--version"}, 0, "TervoloNG 1.0.0 (build 7)\n"},
        {{"TervoloNG"}, std::nullopt, ""},
        {{"TervoloNG", "--versions", "-version", "version"}, std::nullopt, ""},
        // The program's own name is never taken for an option.
        {{"--version"}, std::nullopt, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments.back());
        const auto [status, output] = runVersionOption(test.arguments);
        EXPECT_EQ(status, test.status);
        EXPECT_EQ(output, test.output);
    }
}

TEST_F(Startup, TheBuiltBundleAnswersWithTheProjectVersion) {
    EXPECT_EQ(tervolo::app::versionText(),
              std::string("TervoloNG " TERVOLO_PROJECT_VERSION " (build " TERVOLO_BUILD_NUMBER ")"));
}

TEST_F(Startup, DesktopIdentityNamesTheDesktopEntryAndSetsTheWindowIcon) {
    application();
    tervolo::app::applyDesktopIdentity();
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "org.tervolo.TervoloNG");
    const QIcon icon = QGuiApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    // Drawn from the SVG: sharp at any size, with the pin's red in the middle.
    for (const int size : {16, 48, 256}) {
        SCOPED_TRACE(size);
        const QImage image = icon.pixmap(size, size).toImage();
        ASSERT_EQ(image.width(), size);
        const QColor middle = image.pixelColor(size / 2, size * 150 / 256);
        EXPECT_GT(middle.red(), 150);
        EXPECT_LT(middle.green(), 120);
    }
}

TEST_F(Startup, QuitAfterFirstFrameIsInstalledOnlyWhenAsked) {
    application();
    const struct {
        const char* value;
        bool installed;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.value ? test.value : "(unset)");
        ScopedEnvironment variable("TERVOLO_QUIT_AFTER_FIRST_FRAME", test.value);
        FirstMapFrameQuit* watcher = FirstMapFrameQuit::installIfRequested();
        EXPECT_EQ(watcher != nullptr, test.installed);
        delete watcher;
    }
}

// The line is written once, at the first frame that shows the whole map, and the application is told
// to quit then; frames with cells still being drawn, other widgets' paints and later frames do nothing.
TEST_F(Startup, QuitsAtTheFirstFrameWithNoCellPending) {
    application();
    tervolo::testsupport::VirtualClockScope time;
    std::vector<std::string> lines;
    std::vector<platform::MKMapView::FrameStats> framesAtLine;
    int quits = 0;
    platform::MKMapView map;
    FirstMapFrameQuit watcher(
        [&](const std::string& line) {
            lines.push_back(line);
            framesAtLine.push_back(map.lastFrameStats());
        },
        [&] { ++quits; });
    application().installEventFilter(&watcher);

    QLabel other(QStringLiteral("Not a map"));
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QApplication::processEvents();
    EXPECT_TRUE(lines.empty());

    time.advance(0.25);
    map.clearCellCache();
    map.resize(480, 320);
    map.setVisibleMapRect(platform::MKMapRectWorld);
    map.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.hasFired(); }, 30000));
    ASSERT_EQ(lines, std::vector<std::string>{"first map frame after 250 ms"});
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(framesAtLine[0].cellsPending, 0);
    EXPECT_GT(framesAtLine[0].cellsDrawn, 0);

    map.update();
    map.repaint();
    QApplication::processEvents();
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(quits, 1);
    application().removeEventFilter(&watcher);
}

void crashHandlerStandIn(int, siginfo_t*, void*) {}

// What `signo` is handled by now.
void* handlerOf(int signo) {
    struct sigaction current {};
    sigaction(signo, nullptr, &current);
    return (current.sa_flags & SA_SIGINFO) ? reinterpret_cast<void*>(current.sa_sigaction)
                                           : reinterpret_cast<void*>(current.sa_handler);
}

// The session's end signals, sent to the process while another thread runs,
// reach the quit on the main thread by their number once the event loop
// reads them; the crash signals keep the crash reporter's handler, installed
// before or after; a signal found ignored stays ignored; the handling from
// before comes back when the watcher goes.
TEST(TerminationSignals, EachSignalReachesTheQuitOnTheMainThread) {
    application();
    const DefaultEndSignals defaults;
    struct sigaction crash {};
    crash.sa_sigaction = crashHandlerStandIn;
    crash.sa_flags = SA_SIGINFO | SA_ONSTACK;
    struct sigaction savedSegv {};
    ASSERT_EQ(sigaction(SIGSEGV, &crash, &savedSegv), 0);
    void* const termBefore = handlerOf(SIGTERM);

    // One watcher a signal: the first signal a watcher takes is its quit.
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signo);
        std::vector<int> quits;
        std::vector<bool> onMainThread;
        tervolo::app::TerminationSignals watcher([&](int taken) {
            quits.push_back(taken);
            onMainThread.push_back(QThread::currentThread() == application().thread());
        });
        EXPECT_EQ(watcher.watched(), (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
        EXPECT_FALSE(tervolo::app::TerminationSignals::received());
        // Enabled later, the crash reporter takes its own signals only.
        struct sigaction savedBus {};
        ASSERT_EQ(sigaction(SIGBUS, &crash, &savedBus), 0);
        std::thread sender([signo] { kill(getpid(), signo); });
        sender.join();
        EXPECT_TRUE(tervolo::app::TerminationSignals::received()) << "the start-up would not see it";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !quits.empty(); }, 10000));
        EXPECT_EQ(quits, std::vector<int>{signo});
        EXPECT_EQ(onMainThread, std::vector<bool>{true});
        EXPECT_EQ(handlerOf(SIGSEGV), reinterpret_cast<void*>(crashHandlerStandIn));
        EXPECT_EQ(handlerOf(SIGBUS), reinterpret_cast<void*>(crashHandlerStandIn));
        // A signal right after is part of the same stop request: no second quit, and the process
        // lives on to finish the first.
        for (const int other : {SIGTERM, SIGINT, SIGHUP})
            EXPECT_NE(handlerOf(other), reinterpret_cast<void*>(SIG_DFL)) << other;
        kill(getpid(), signo == SIGHUP ? SIGTERM : SIGHUP);
        QApplication::processEvents();
        EXPECT_EQ(quits, std::vector<int>{signo});
        sigaction(SIGBUS, &savedBus, nullptr);
    }
    EXPECT_EQ(handlerOf(SIGTERM), termBefore);
    EXPECT_EQ(handlerOf(SIGSEGV), reinterpret_cast<void*>(crashHandlerStandIn));
    sigaction(SIGSEGV, &savedSegv, nullptr);

    // Started under nohup: SIGHUP stays ignored, the others are watched.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGHUP, &ignore, nullptr), 0);
    {
        std::vector<int> quits;
        tervolo::app::TerminationSignals watcher([&](int signo) { quits.push_back(signo); });
        EXPECT_EQ(watcher.watched(), (std::vector<int>{SIGTERM, SIGINT}));
        EXPECT_EQ(handlerOf(SIGHUP), reinterpret_cast<void*>(SIG_IGN));
        kill(getpid(), SIGHUP);
        EXPECT_FALSE(tervolo::app::TerminationSignals::received());
        kill(getpid(), SIGTERM);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !quits.empty(); }, 10000));
        QApplication::processEvents();
        EXPECT_EQ(quits, std::vector<int>{SIGTERM});
        EXPECT_EQ(handlerOf(SIGHUP), reinterpret_cast<void*>(SIG_IGN)) << "the ignored signal came back";
    }
}

// A child whose quit takes 3 s after the first end signal (a stuck disk): a second signal is sent
// `gap` after the first, from another thread, while the quit runs on the main thread. The child
// exits with 0 once the quit has run to its end; killed, it ends by the signal's default action.
[[noreturn]] void quitTakingThreeSecondsWithASecondSignal(int first, int second,
                                                          std::chrono::milliseconds gap) {
    const DefaultEndSignals defaults;
    application();
    std::thread sender;
    tervolo::app::TerminationSignals watcher([&](int) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        sender.join();
        std::fflush(stderr);
        std::_Exit(0);
    });
    kill(getpid(), first);
    if (gap == std::chrono::milliseconds(0)) {
        // Both taken on this thread before the loop runs: as close together as they come.
        kill(getpid(), second);
        sender = std::thread([] {});
    } else {
        sender = std::thread([second, gap] {
            std::this_thread::sleep_for(gap);
            kill(getpid(), second);
        });
    }
    QTest::qWait(30000);
    std::fprintf(stderr, "the first signal never reached the quit\n");
    std::_Exit(2);
}

// Signals sent together are one stop request: the quit runs to its end (status 0, the state it
// saves written). A signal a second or more after the first, while the quit still runs, ends it.
// Each case is a test of its own: every one waits out a quit of 3 s, and together they came near the
// time a test may take.
struct SignalPair {
    const char* name;  // in the test's name
    int first;
    int second;
    std::chrono::milliseconds gap;
    int killedBy;  // 0: the quit ran to its end
};

// What a failure and the test's listing tell of the case.
void PrintTo(const SignalPair& pair, std::ostream* out) {
    auto name = [](int signo) { return std::string("SIG") + sigabbrev_np(signo); };
    *out << name(pair.first) << ", then " << name(pair.second) << " " << pair.gap.count() << " ms later: "
         << (pair.killedBy == 0 ? "the quit runs to its end" : "killed by " + name(pair.killedBy));
}

class TogetherOneRequestLaterASecondTry : public ::testing::TestWithParam<SignalPair> {};

TEST_P(TogetherOneRequestLaterASecondTry, AsTheQuitRuns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SignalPair& pair = GetParam();
    if (pair.killedBy == 0) {
        EXPECT_EXIT(quitTakingThreeSecondsWithASecondSignal(pair.first, pair.second, pair.gap),
                    ::testing::ExitedWithCode(0), "");
    } else {
        EXPECT_EXIT(quitTakingThreeSecondsWithASecondSignal(pair.first, pair.second, pair.gap),
                    ::testing::KilledBySignal(pair.killedBy), "");
    }
}

using std::chrono::milliseconds;
INSTANTIATE_TEST_SUITE_P(
    TerminationSignals, TogetherOneRequestLaterASecondTry,
    ::testing::Values(
        SignalPair{"SessionEndTermAndHupAtOnce", SIGTERM, SIGHUP, milliseconds(0), 0},
        SignalPair{"HupAndTermAtOnce", SIGHUP, SIGTERM, milliseconds(0), 0},
        SignalPair{"TerminalClosedHupFromTheKernelAndTheShell", SIGHUP, SIGHUP, milliseconds(5), 0},
        SignalPair{"CtrlCTwiceAtOnce", SIGINT, SIGINT, milliseconds(0), 0},
        SignalPair{"TermThenHup300msLater", SIGTERM, SIGHUP, milliseconds(300), 0},
        SignalPair{"TermThenTerm2sLater", SIGTERM, SIGTERM, milliseconds(2000), SIGTERM},
        SignalPair{"CtrlCThenCtrlC1500msLater", SIGINT, SIGINT, milliseconds(1500), SIGINT},
        SignalPair{"TermThenCtrlC2sLater", SIGTERM, SIGINT, milliseconds(2000), SIGINT},
        SignalPair{"TerminalClosedThenTerm2sLater", SIGHUP, SIGTERM, milliseconds(2000), SIGTERM}),
    [](const ::testing::TestParamInfo<SignalPair>& info) { return std::string(info.param.name); });

// While the end waits for the running jobs it keeps answering the desktop, but nothing on its way
// to the program reaches it any more, whether sent before the wait or during it; once the wait is
// over, the program's objects get their events again.
TEST(DesktopAnswers, NothingOfTheProgramRunsWhileTheEndAnswersTheDesktop) {
    application();
    struct Target : QObject {
        int ran = 0;
        bool event(QEvent* event) override {
            if (event->type() == QEvent::User) ++ran;
            return QObject::event(event);
        }
    };
    struct Case {
        const char* name;
        std::function<void(Target&)> send;
        bool queued = true;  // a signal is delivered as it is sent: only one sent during the wait counts
    };
    const Case cases[] = {
        {"a posted event",
         [](Target& target) { QCoreApplication::postEvent(&target, new QEvent(QEvent::User)); }},
        {"a queued call",
         [](Target& target) {
             QMetaObject::invokeMethod(
                 &target, [&target] { ++target.ran; }, Qt::QueuedConnection);
         }},
        {"a timer that falls due",
         [](Target& target) { QTimer::singleShot(1, &target, [&target] { ++target.ran; }); }},
        {"the application's signal",
         [](Target& target) {
             QObject::connect(QCoreApplication::instance(), &QCoreApplication::applicationNameChanged,
                              &target, [&target] { ++target.ran; });
             QCoreApplication::setApplicationName(QStringLiteral("renamed while ending"));
         },
         false},
    };
    const QString name = QCoreApplication::applicationName();
    for (const Case& test : cases) {
        for (const bool beforeTheWait : {true, false}) {
            if (beforeTheWait && !test.queued) continue;
            SCOPED_TRACE(std::string(test.name) +
                         (beforeTheWait ? ", sent before the wait" : ", sent during it"));
            Target target;
            {
                if (beforeTheWait) test.send(target);
                tervolo::app::DesktopAnswers desktop;
                if (!beforeTheWait) test.send(target);
                for (int turn = 0; turn < 20; ++turn) {
                    desktop.answer();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            EXPECT_EQ(target.ran, 0);
            QCoreApplication::setApplicationName(name);
            QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
            QCoreApplication::processEvents();
            EXPECT_GE(target.ran, 1) << "the program's events stay swallowed after the wait";
        }
    }
}

// A screen that goes while the end answers the desktop (a monitor unplugged, the desktop
// reconfigured) is deleted by Qt there and then: nothing the end holds of it may outlive it, and
// the objects it blocked still get their signals back. On an offscreen desktop of two screens, in
// a process of its own (this test's application has one).
TEST(DesktopAnswers, AScreenRemovedWhileTheEndAnswersTheDesktop) {
    application();
    if (std::getenv("TERVOLO_TWO_SCREENS_RUN") == nullptr) {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString screens = folder.filePath(QStringLiteral("two-screens.json"));
        QFile file(screens);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"screens":[{"name":"left","x":0,"y":0,"width":1280,"height":800,"logicalDpi":96},)"
                   R"({"name":"right","x":1280,"y":0,"width":1024,"height":768,"logicalDpi":96}]})");
        file.close();
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                           QStringLiteral("offscreen:configfile=") + screens);
        environment.insert(QStringLiteral("TERVOLO_TWO_SCREENS_RUN"), QStringLiteral("1"));
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=DesktopAnswers.AScreenRemovedWhileTheEndAnswersTheDesktop")});
        ASSERT_TRUE(run.waitForFinished(120000));
        const std::string output = run.readAll().toStdString();
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << "crashed: " << output;
        EXPECT_EQ(run.exitCode(), 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    QPointer<QScreen> removed = QGuiApplication::screens().at(1);
    QScreen* kept = QGuiApplication::screens().at(0);
    {
        tervolo::app::DesktopAnswers desktop;
        ASSERT_TRUE(removed->signalsBlocked());
        QWindowSystemInterface::handleScreenRemoved(removed->handle());
        desktop.answer();
        ASSERT_TRUE(removed.isNull()) << "the screen was not deleted";
    }
    EXPECT_EQ(QGuiApplication::screens(), QList<QScreen*>{kept});
    EXPECT_FALSE(kept->signalsBlocked());
    EXPECT_FALSE(QCoreApplication::instance()->signalsBlocked());
    EXPECT_FALSE(QGuiApplication::clipboard()->signalsBlocked());
}

}  // namespace
