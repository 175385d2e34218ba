// How the program ends, each run in a process of its own (the application main makes the one
// QApplication of its process), composed as the program composes itself, over folders of its own:
// the quit key from every screen, a window close or the session's end with an edited point open,
// and an end signal while the program starts. Keys go to the window as a person types them, no
// mouse event at all; each run prints its keys as "task | keys | focus at the quit".
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/CommandLine.hpp"
#include "app/Program.hpp"
#include "app/SessionCommit.hpp"
#include "app/tests/KeyboardScript.hpp"
#include "logging/QLLog.hpp"
#include "mapscreen/MainViewController.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/OSLog.hpp"
#include "platform/ui/AlertController.hpp"
#include "platform/ui/Animator.hpp"
#include "platform/ui/ApplicationMain.hpp"
#include "platform/ui/MainWindow.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/RestorationArchive.hpp"
#include "testsupport/DefaultEndSignals.hpp"
#include "testsupport/UnwritableFolder.hpp"

namespace {

using tervolo::mapscreen::MainViewController;

using QuitHome = tervolo::app::tests::ProgramHome;
using tervolo::app::tests::KeyboardScript;

// `editedDetailsUnderASheet`: the edited details with the alarm circle's sheet open over them.
enum class Screen { map, searchField, pointList, about, editedDetails, editedDetailsUnderASheet };
enum class Ending {
    quitKey,
    windowClose,
    // End signals, sent as they come together: a session's scope stopped (TERM, then at once HUP),
    // the same the other way round, Ctrl+C pressed twice in a row.
    sigterm,
    termAndHup,
    hupAndTerm,
    interruptTwice,
    // The desktop's session manager: it asks for the program's data (X11's save request), then
    // ends it with a quit (Qt's quit event, as its "die" message sends).
    sessionManager,
};

struct QuitCase {
    const char* task;
    Screen screen;
    Ending ending;
    bool failFirstWrite;  // the point's file cannot be written at the first try
};

// The program composed as runProgram composes it, driven by `test`'s keys to its screen and ended
// by its ending. Ends the process: 0 when the program ended with status 0, its state written and,
// with an edited point, the edit in the point's file.
[[noreturn]] void runToTheQuit(const QuitCase& test) {
    const tervolo::testsupport::DefaultEndSignals defaults;
    QuitHome home;
    const platform::ImmediateAnimationsScope immediate;
    const auto capture = platform::OSLogCapture::install();
    tervolo::app::startLogging();
    char name[] = "TervoloNG";
    char* argv[] = {name, nullptr};
    const tervolo::app::CommandLine line = tervolo::app::CommandLine::parse(1, argv);
    auto configuration = tervolo::app::programConfiguration(line);

    KeyboardScript script;
    std::string focusAtTheEnd;
    bool committedWhileOpen = false;
    bool alerted = false;
    bool stoodAfterTheFailure = false;
    std::optional<tervolo::testsupport::UnwritableFolder> unwritable;
    script.add([] { return KeyboardScript::screenReady(); });
    switch (test.screen) {
        case Screen::map:
            break;
        case Screen::searchField:
            script.add(script.tabTo([] { return KeyboardScript::screen()->searchButton(); }));
            script.add([&] {
                script.key(Qt::Key_Return);
                return true;
            });
            script.add([&] {
                if (QApplication::focusWidget() != KeyboardScript::screen()->searchBar()) return false;
                script.type("Harb");
                return true;
            });
            break;
        case Screen::pointList:
            script.addOpenFromTheMap(MainViewController::MapButton::points);
            break;
        case Screen::about:
            script.addOpenFromTheMap(MainViewController::MapButton::info);
            break;
        case Screen::editedDetails:
        case Screen::editedDetailsUnderASheet:
            script.addEditTheTitle("Kiasma");
            if (test.screen != Screen::editedDetailsUnderASheet) break;
            script.add(script.tabTo([] { return KeyboardScript::details()->radiusButton()->view(); }));
            script.add([&] {
                script.key(Qt::Key_Return);
                return true;
            });
            script.add([] { return KeyboardScript::details()->presentedViewController() != nullptr; });
            break;
    }
    const auto end = [&] {
        focusAtTheEnd = KeyboardScript::focusName();
        switch (test.ending) {
            case Ending::quitKey:
                script.key(Qt::Key_Q, Qt::ControlModifier);
                break;
            case Ending::windowClose:
                // As the window manager closes it.
                KeyboardScript::window()->windowHandle()->close();
                break;
            case Ending::sigterm:
                kill(getpid(), SIGTERM);
                break;
            case Ending::termAndHup:
                kill(getpid(), SIGTERM);
                kill(getpid(), SIGHUP);
                break;
            case Ending::hupAndTerm:
                kill(getpid(), SIGHUP);
                kill(getpid(), SIGTERM);
                break;
            case Ending::interruptTwice:
                kill(getpid(), SIGINT);
                kill(getpid(), SIGINT);
                break;
            case Ending::sessionManager: {
                // The data is written while everything stays open: the logout may yet be cancelled.
                // (An archive of the test's own over the program's file: the program's is its composition's.)
                platform::RestorationArchive archive;
                committedWhileOpen =
                    tervolo::app::commitSessionData(archive) && KeyboardScript::details() != nullptr &&
                    QuitHome::read(home.pointFile()).find("\"Kiasma\"") != std::string::npos &&
                    QuitHome::read(home.stateFile()).find(MainViewController::kRestorationIdentifier) !=
                        std::string::npos;
                QEvent quitEvent(QEvent::Quit);
                QCoreApplication::sendEvent(QCoreApplication::instance(), &quitEvent);
                break;
            }
        }
        return true;
    };
    if (test.failFirstWrite) {
        // The points' folder cannot be written: the window stays with the reason shown; once it
        // can, the same ending saves and quits.
        script.add([&] {
            unwritable.emplace(home.pointsFolder());
            return end();
        });
        script.add([&] {
            const auto details = KeyboardScript::details();
            alerted = details && std::dynamic_pointer_cast<platform::AlertController>(
                                     details->navigationController()->presentedViewController()) != nullptr;
            stoodAfterTheFailure =
                KeyboardScript::window() != nullptr && KeyboardScript::window()->isVisible();
            if (!alerted) return false;
            QDir().mkpath(TERVOLO_KEYBOARD_SCREENSHOT_DIR);
            KeyboardScript::window()->grab().save(
                QStringLiteral(TERVOLO_KEYBOARD_SCREENSHOT_DIR "/quit-%1.png")
                    .arg(test.ending == Ending::quitKey ? "key-not-saved" : "close-not-saved"));
            script.key(Qt::Key_Return);  // the alert's OK
            return true;
        });
        script.add([&] {
            if (KeyboardScript::details()->navigationController()->presentedViewController() != nullptr)
                return false;
            unwritable.reset();
            return end();
        });
    } else {
        script.add(end);
    }

    const int status = KeyboardScript::runToTheEnd(std::move(configuration), argv, [&] { script.start(); });

    const std::string state = QuitHome::read(home.stateFile());
    const bool stateWritten = state.find(MainViewController::kRestorationIdentifier) != std::string::npos;
    const bool editKept = QuitHome::read(home.pointFile()).find("\"Kiasma\"") != std::string::npos;
    bool failureLogged = false;
    for (const auto& text : capture->texts())
        failureLogged =
            failureLogged || text.find("could not be saved as the window closed") != std::string::npos;
    std::printf("%s | %s | %s\n", test.task, script.keys().c_str(), focusAtTheEnd.c_str());
    std::fflush(stdout);
    const bool edited = test.screen == Screen::editedDetails || test.screen == Screen::editedDetailsUnderASheet;
    std::fprintf(stderr, "status %d, state written %d, edit kept %d", status, stateWritten,
                 edited ? editKept : 1);
    if (test.ending == Ending::sessionManager)
        std::fprintf(stderr, ", committed while open %d", committedWhileOpen);
    if (test.failFirstWrite) {
        std::fprintf(stderr, ", failure logged %d, alerted %d, window stood %d", failureLogged, alerted,
                     stoodAfterTheFailure);
    }
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    home.home.removeFiles();  // no destructor runs past _Exit
    std::_Exit(status == 0 && stateWritten && (!edited || editKept) ? 0 : 1);
}

// Ctrl+Q from each screen ends the program as closing its window does; an edited point open in
// its details is saved by every ending, a window close, Ctrl+Q and the session's SIGTERM alike.
TEST(Quit, EveryEndingFromEveryScreenSavesTheStateAndTheEdit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QuitCase cases[] = {
        {"Ctrl+Q on the map", Screen::map, Ending::quitKey, false},
        {"Ctrl+Q in the map's search field", Screen::searchField, Ending::quitKey, false},
        {"Ctrl+Q in the open point list", Screen::pointList, Ending::quitKey, false},
        {"Ctrl+Q on About", Screen::about, Ending::quitKey, false},
        {"Ctrl+Q with an edited title open", Screen::editedDetails, Ending::quitKey, false},
        {"window closed with an edited title open", Screen::editedDetails, Ending::windowClose, false},
        {"SIGTERM with an edited title open", Screen::editedDetails, Ending::sigterm, false},
    };
    for (const QuitCase& test : cases) {
        SCOPED_TRACE(test.task);
        EXPECT_EXIT(runToTheQuit(test), ::testing::ExitedWithCode(0),
                    "status 0, state written 1, edit kept 1");
    }
}

// The ways a desktop ends a session, each with an edited title open: the end signals as they come
// together are one request, and the session manager's save request writes the edit and the map's
// place before its quit. (A second signal a second later, ending a stuck quit, is the signal
// watcher's own test.) The same endings with a sheet over the details are the next test: each case
// is a whole program's run, and one test for all of them came near its bound under the sanitizers.
TEST(Quit, TheSessionsEndSavesTheOpenEdit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QuitCase cases[] = {
        {"session's scope stopped: TERM and HUP at once", Screen::editedDetails, Ending::termAndHup, false},
        {"HUP and TERM at once", Screen::editedDetails, Ending::hupAndTerm, false},
        {"Ctrl+C twice", Screen::editedDetails, Ending::interruptTwice, false},
    };
    for (const QuitCase& test : cases) {
        SCOPED_TRACE(test.task);
        EXPECT_EXIT(runToTheQuit(test), ::testing::ExitedWithCode(0),
                    "status 0, state written 1, edit kept 1");
    }
    EXPECT_EXIT(runToTheQuit({"session manager: save request, then quit", Screen::editedDetails,
                              Ending::sessionManager, false}),
                ::testing::ExitedWithCode(0),
                "status 0, state written 1, edit kept 1, committed while open 1");
}

TEST(Quit, TheSessionsEndSavesTheEditUnderASheet) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QuitCase cases[] = {
        {"TERM and HUP with a sheet over the edited details", Screen::editedDetailsUnderASheet,
         Ending::termAndHup, false},
        {"window closed with a sheet over the edited details", Screen::editedDetailsUnderASheet,
         Ending::windowClose, false},
        {"Ctrl+Q with a sheet over the edited details", Screen::editedDetailsUnderASheet, Ending::quitKey,
         false},
    };
    for (const QuitCase& test : cases) {
        SCOPED_TRACE(test.task);
        EXPECT_EXIT(runToTheQuit(test), ::testing::ExitedWithCode(0),
                    "status 0, state written 1, edit kept 1");
    }
    EXPECT_EXIT(runToTheQuit({"session manager with a sheet over the edited details",
                              Screen::editedDetailsUnderASheet, Ending::sessionManager, false}),
                ::testing::ExitedWithCode(0),
                "status 0, state written 1, edit kept 1, committed while open 1");
}

// The edit that cannot be written keeps the window, with the reason shown and a line in the log;
// once it can be written, the next Ctrl+Q or close saves it and ends the program.
TEST(Quit, AnEditThatCannotBeWrittenKeepsTheWindow) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QuitCase cases[] = {
        {"Ctrl+Q, the point's file unwritable once", Screen::editedDetails, Ending::quitKey, true},
        {"window closed, the point's file unwritable once", Screen::editedDetails, Ending::windowClose, true},
    };
    for (const QuitCase& test : cases) {
        SCOPED_TRACE(test.task);
        EXPECT_EXIT(runToTheQuit(test), ::testing::ExitedWithCode(0),
                    "status 0, state written 1, edit kept 1, failure logged 1, alerted 1, window stood 1");
    }
}

// Notes a widget's first show.
class ShowWatch : public QObject {
  public:
    ShowWatch(bool* shown, QObject* parent) : QObject(parent), shown_(shown) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) *shown_ = true;
        return false;
    }

  private:
    bool* shown_;
};

// Where the start-up is when the signal comes.
enum class StartUpStep { applicationCreated, windowConfigured, beforeShowing };

// The program, started over a saved state, gets SIGTERM at `step` of its start-up. Ends the
// process: 0 when it ended with status 0 without ever showing its window, having logged the
// signal, with the saved region still in the state file.
[[noreturn]] void signalWhileStarting(StartUpStep step) {
    const tervolo::testsupport::DefaultEndSignals defaults;
    QuitHome home;
    // The region and style the user left last time: Helsinki, the OpenStreetMap style.
    const double x = 153600000, y = 77300000, width = 60000, height = 40000;
    platform::RestorationArchive::Contents saved;
    saved.application = {{platform::AppVersionRestorationGate::kAppVersionKey,
                          platform::Bundle::main().infoString("CFBundleVersion").value_or("")}};
    saved.controllers[MainViewController::kRestorationIdentifier] = {
        {"mapStyle", "osm"},
        {"mapRect",
         platform::PropertyValue::Dictionary{{"x", x}, {"y", y}, {"width", width}, {"height", height}}}};
    std::filesystem::create_directories(std::filesystem::path(home.stateFile()).parent_path());
    std::ofstream(home.stateFile()) << platform::RestorationArchive::encodeFile(saved);
    const auto capture = platform::OSLogCapture::install();
    tervolo::app::startLogging();

    char name[] = "TervoloNG";
    char* argv[] = {name, nullptr};
    auto configuration = tervolo::app::programConfiguration(tervolo::app::CommandLine::parse(1, argv));
    bool shown = false;
    const auto signalAt = [step](StartUpStep now) {
        if (now == step) kill(getpid(), SIGTERM);
    };
    const auto created = configuration.applicationCreated;
    configuration.applicationCreated = [&](QApplication& application) {
        created(application);
        signalAt(StartUpStep::applicationCreated);
    };
    const auto configure = configuration.configureWindow;
    configuration.configureWindow = [&](platform::MainWindow& window) {
        configure(window);
        // The window's first show, whenever it comes.
        window.installEventFilter(new ShowWatch(&shown, &window));
        signalAt(StartUpStep::windowConfigured);
    };
    const auto willShow = configuration.willShowWindow;
    configuration.willShowWindow = [&](platform::MainWindow& window) {
        willShow(window);
        signalAt(StartUpStep::beforeShowing);
    };
    int argc = 1;
    const int status = platform::applicationMain(argc, argv, std::move(configuration));
    tervolo::logging::QLLog::sharedInstance().flushLog();

    bool logged = false;
    for (const auto& text : capture->texts())
        logged = logged || text.find("received SIGTERM") != std::string::npos;
    const std::string text = QuitHome::read(home.stateFile());
    std::string reason;
    const auto state = platform::RestorationArchive::decodeFile(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), reason);
    const platform::PropertyValue::Dictionary* rect = nullptr;
    if (state) {
        const auto screen = state->controllers.find(MainViewController::kRestorationIdentifier);
        const auto found = screen != state->controllers.end()
                               ? screen->second.find("mapRect")
                               : platform::PropertyValue::Dictionary::const_iterator();
        if (screen != state->controllers.end() && found != screen->second.end())
            rect = found->second.asDictionary();
    }
    std::string described;
    const auto near = [&rect, &described](const char* key, double expected) {
        const auto at = rect ? rect->find(key) : platform::PropertyValue::Dictionary::const_iterator();
        const auto value = rect && at != rect->end() ? at->second.asDouble() : std::nullopt;
        described += std::string(described.empty() ? "" : " ") + key + " " +
                     (value ? std::to_string(static_cast<long long>(*value)) : std::string("none"));
        return value && std::abs(*value - expected) < 1;
    };
    const bool regionKept = near("x", x) && near("y", y) && near("width", width) && near("height", height);
    std::fprintf(stderr, "status %d, window shown %d, signal logged %d, region kept %d (%s)\n", status, shown,
                 logged, regionKept, described.c_str());
    std::fflush(stderr);
    home.home.removeFiles();  // no destructor runs past _Exit
    std::_Exit(status == 0 && !shown && logged && regionKept ? 0 : 1);
}

// A signal while the program starts ends it at once, as a quit: no window flashes up, the signal
// is logged, and the region the user left last time is still there for the next start.
TEST(Quit, ASignalWhileStartingEndsTheStartUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        StartUpStep step;
    } cases[] = {
        {"right after the application object", StartUpStep::applicationCreated},
        {"with the window made", StartUpStep::windowConfigured},
        {"with the state restored, before showing", StartUpStep::beforeShowing},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EXIT(signalWhileStarting(test.step), ::testing::ExitedWithCode(0),
                    "status 0, window shown 0, signal logged 1, region kept 1");
    }
}

}  // namespace
