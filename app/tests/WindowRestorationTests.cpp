// The window comes back as it was left: the program composed as runProgram composes it, started
// in a process of its own over folders that a test's runs share, on offscreen screens of the
// test's choosing. A run waits for the map screen, does what a person (or the window manager) does
// to the window, ends as the person ends it, and writes what the window and the map showed to a
// report the test reads; the next run over the same folders is the next start.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMargins>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.hpp"
#include "app/Program.hpp"
#include "app/tests/ProgramScript.hpp"
#include "logging/QLLog.hpp"
#include "mapscreen/MainViewController.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/mapkit/MKMapViewModel.hpp"
#include "platform/ui/Animator.hpp"
#include "platform/ui/ApplicationMain.hpp"
#include "platform/ui/MainWindow.hpp"
#include "platform/ui/RestorationArchive.hpp"
#include "testsupport/DefaultEndSignals.hpp"
#include "testsupport/ScopedEnvironment.hpp"

namespace tervolo::app::windowtests {

using mapscreen::MainViewController;

// One offscreen screen: its place and size in the desktop.
struct ScreenArea {
    int x, y, width, height;
};

// The folders a test's runs share. The test's death-test children run the test anew from its
// start, each in a process of its own that the test's process started, so both name the folder by
// the test process's id. The test's process makes it empty and removes it at the end.
class SharedHome {
  public:
    explicit SharedHome(const std::string& name) {
        const bool child = testing::internal::InDeathTestChild();
        path_ = (std::filesystem::temp_directory_path() /
                 ("tervolo-window-" + name + "-" + std::to_string(child ? getppid() : getpid())))
                    .string();
        owner_ = !child;
        if (owner_) {
            std::filesystem::remove_all(path_);
            std::filesystem::create_directories(path_);
        }
    }
    ~SharedHome() {
        if (owner_) std::filesystem::remove_all(path_);
    }
    SharedHome(const SharedHome&) = delete;
    SharedHome& operator=(const SharedHome&) = delete;

    const std::string& path() const { return path_; }
    std::string stateFile() const {
        return path_ + "/config/TervoloNG/" + platform::RestorationArchive::kFileName;
    }
    std::string report(int run) const { return path_ + "/report-" + std::to_string(run) + ".txt"; }

  private:
    std::string path_;
    bool owner_ = false;
};

enum class Ending { quitKey, windowClose, sigterm };

// What one run does: the screens it starts on, what is done to the window once the map screen is
// up (nothing when none), and how it ends.
struct ProgramRun {
    int number = 1;
    std::vector<ScreenArea> screens{ScreenArea{0, 0, 1920, 1080}};
    std::optional<QRect> resizeTo;
    Qt::WindowState stateAfterwards = Qt::WindowNoState;
    // A region put on the map after the window has its size, in map points.
    std::optional<platform::MKMapRect> region;
    // Made normal again before the end (the window manager's "restore" button).
    bool unmaximize = false;
    Ending ending = Ending::quitKey;
    // The file name of the window's picture as it first shows, in the screenshots folder; none
    // when empty.
    std::string picture;
};

// Values the run saw, by name: "start.window", "start.map", ... (see record()); a name the run
// did not write reads as no values.
struct Report {
    std::map<std::string, std::vector<double>> values;
    std::vector<double> at(const std::string& key) const {
        const auto found = values.find(key);
        return found != values.end() ? found->second : std::vector<double>{};
    }
};

Report readReport(const std::string& path) {
    Report report;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        double value = 0;
        while (words >> value) report.values[key].push_back(value);
    }
    return report;
}

std::vector<double> rectValues(const QRect& rect) {
    return {double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())};
}

using Script = tervolo::app::tests::ProgramScript;

platform::MainWindow* window() {
    return Script::window();
}

MainViewController* screen() {
    return Script::screen();
}

// The window's and the map's values under `prefix` in `out`.
void record(std::ostream& out, const std::string& prefix) {
    platform::MainWindow* shown = window();
    const platform::MKMapViewModel* map = screen()->mainMapView();
    const auto rect = map->visibleMapRect();
    // The content's geometry, as the window was placed (x() and y() are the frame's).
    const QRect geometry = shown->geometry();
    out << prefix << ".window " << geometry.x() << " " << geometry.y() << " " << geometry.width() << " "
        << geometry.height() << "\n";
    // With the window system's frame around it, where the offscreen screens draw one.
    const QRect outer = shown->frameGeometry();
    out << prefix << ".frame " << outer.x() << " " << outer.y() << " " << outer.width() << " "
        << outer.height() << "\n";
    const QRect normal = shown->normalGeometry();
    out << prefix << ".normal " << normal.x() << " " << normal.y() << " " << normal.width() << " "
        << normal.height() << "\n";
    out << prefix << ".state " << shown->isMaximized() << " " << shown->isFullScreen() << "\n";
    const QRect available = shown->screen()->availableGeometry();
    out << prefix << ".available " << available.x() << " " << available.y() << " " << available.width() << " "
        << available.height() << "\n";
    out << prefix << ".mapView " << map->boundsSize().width << " " << map->boundsSize().height << "\n";
    out.precision(17);
    out << prefix << ".map " << rect.origin.x << " " << rect.origin.y << " " << rect.size.width << " "
        << rect.size.height << "\n";
}

// The program, composed as runProgram composes it, through one run over `home`'s folders. Ends the
// process: 0 when the program ended with status 0.
[[noreturn]] void runProgramOnce(const SharedHome& home, const ProgramRun& run) {
    const testsupport::DefaultEndSignals defaults;
    testsupport::ScopedEnvironment variables;
    variables.set("XDG_DATA_HOME", home.path() + "/data");
    variables.set("XDG_CACHE_HOME", home.path() + "/cache");
    variables.set("XDG_CONFIG_HOME", home.path() + "/config");
    variables.set("XDG_STATE_HOME", home.path() + "/state");
    variables.set("XDG_RUNTIME_DIR", home.path());
    variables.set("TERVOLO_QUIT_AFTER_FIRST_FRAME", std::nullopt);
    // The screens, read by Qt itself before the program starts a thread.
    const std::string screens = home.path() + "/screens-" + std::to_string(run.number) + ".json";
    {
        std::ofstream out(screens);
        out << "{\"screens\":[";
        for (size_t index = 0; index < run.screens.size(); ++index) {
            const ScreenArea& s = run.screens[index];
            out << (index ? "," : "") << "{\"name\":\"screen" << index << "\",\"x\":" << s.x
                << ",\"y\":" << s.y << ",\"width\":" << s.width << ",\"height\":" << s.height
                << ",\"logicalDpi\":96}";
        }
        out << "]}\n";
    }
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).c_str(), 1);
    unsetenv("QT_SCALE_FACTOR");
    const platform::ImmediateAnimationsScope immediate;
    startLogging();
    char name[] = "TervoloNG";
    char* argv[] = {name, nullptr};
    auto configuration = programConfiguration(CommandLine::parse(1, argv));

    std::ofstream report(home.report(run.number));
    Script script;
    int waited = 0;
    // A few turns of the loop after each change, for the window and the map to take it.
    const auto pause = [&waited] { return ++waited % 4 == 0; };
    script.add([] {
        MainViewController* map = screen();
        return map != nullptr && map->mapView() != nullptr && window()->windowHandle()->isExposed() &&
               QApplication::focusWidget() == map->mapView();
    });
    script.add(pause);
    script.add([&] {
        record(report, "start");
        if (!run.picture.empty()) {
            QDir().mkpath(TERVOLO_SCREENSHOT_DIR);
            window()->grab().save(QStringLiteral(TERVOLO_SCREENSHOT_DIR "/") +
                                  QString::fromStdString(run.picture));
        }
        return true;
    });
    if (run.resizeTo) {
        // As the window manager places it: the window's own geometry, its state after.
        script.add([&] {
            window()->setGeometry(*run.resizeTo);
            return true;
        });
        script.add(pause);
    }
    if (run.region) {
        script.add([&] {
            screen()->mainMapView()->setVisibleMapRect(*run.region, false);
            return true;
        });
        script.add(pause);
    }
    if (run.stateAfterwards != Qt::WindowNoState) {
        script.add([&] {
            window()->setWindowState(run.stateAfterwards);
            return true;
        });
        script.add(pause);
    }
    if (run.unmaximize) {
        script.add([&] {
            window()->showNormal();
            return true;
        });
        script.add(pause);
    }
    script.add([&] {
        record(report, "end");
        report.flush();
        switch (run.ending) {
            case Ending::quitKey:
                QTest::keyClick(window()->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
                break;
            case Ending::windowClose:
                window()->windowHandle()->close();
                break;
            case Ending::sigterm:
                kill(getpid(), SIGTERM);
                break;
        }
        return true;
    });
    const int status = Script::runToTheEnd(std::move(configuration), argv, [&] { script.start(); });
    std::fprintf(stderr, "run %d ended with status %d\n", run.number, status);
    std::fflush(stderr);
    std::_Exit(status);
}

// A state file as the program writes it, with `window` as the window's values and a region on the
// map, stamped with `version` (the running one when none).
void writeState(const SharedHome& home, const platform::PropertyValue::Dictionary& window,
                std::optional<std::string> version = std::nullopt) {
    platform::RestorationArchive::Contents saved;
    saved.application = {
        {platform::AppVersionRestorationGate::kAppVersionKey,
         version.value_or(platform::Bundle::main().infoString("CFBundleVersion").value_or(""))}};
    saved.controllers[MainViewController::kRestorationIdentifier] = {
        {"mapStyle", "osm"},
        {"mapRect", platform::PropertyValue::Dictionary{
                        {"x", 153600000.0}, {"y", 77300000.0}, {"width", 60000.0}, {"height", 40000.0}}}};
    saved.windows[MainViewController::kRestorationIdentifier] = window;
    std::filesystem::create_directories(std::filesystem::path(home.stateFile()).parent_path());
    std::ofstream(home.stateFile()) << platform::RestorationArchive::encodeFile(saved);
}

// The same file with its window section's text replaced by `windows` (a section the program
// never writes: a damaged or hand-edited file).
void writeStateWithWindowSection(const SharedHome& home, const std::string& windows) {
    writeState(home, {});
    std::ifstream in(home.stateFile());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::string written = "\"windows\": {\n    \"MainViewController\": {}\n  }";
    const auto at = text.find(written);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, written.size(), "\"windows\": " + windows);
    std::ofstream(home.stateFile()) << text;
}

// The state file's text with its application version stamp replaced by `version`, as an older
// program left it.
void restampState(const SharedHome& home, const std::string& version) {
    std::ifstream in(home.stateFile());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::string running = platform::Bundle::main().infoString("CFBundleVersion").value_or("");
    const std::string stamp = "\"appVersion\": \"" + running + "\"";
    const auto at = text.find(stamp);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, stamp.size(), "\"appVersion\": \"" + version + "\"");
    std::ofstream(home.stateFile()) << text;
}

platform::PropertyValue::Dictionary frame(const QRect& rect, bool maximized = false,
                                          bool fullScreen = false) {
    return {{"frame",
             platform::PropertyValue::Dictionary{
                 {"x", rect.x()}, {"y", rect.y()}, {"width", rect.width()}, {"height", rect.height()}}},
            {"maximized", maximized},
            {"fullScreen", fullScreen}};
}

// Helsinki's harbour, about 3 km across.
const platform::MKMapRect kRegion{{153600000, 77300000}, {60000, 40000}};

// The map shows the same span: each edge within a millionth of the span's width.
void expectSameRegion(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), 4u);
    ASSERT_EQ(expected.size(), 4u);
    for (size_t index = 0; index < 4; ++index)
        EXPECT_NEAR(actual[index], expected[index], expected[2] * 1e-6) << "value " << index;
}

// The map shows the region writeState saved (kRegion, fitted to the map's shape): its centre, at
// about its scale.
void expectSavedRegion(const std::vector<double>& actual) {
    ASSERT_EQ(actual.size(), 4u);
    const double width = kRegion.size.width;
    EXPECT_NEAR(actual[0] + actual[2] / 2, kRegion.origin.x + width / 2, width * 0.01);
    EXPECT_NEAR(actual[1] + actual[3] / 2, kRegion.origin.y + kRegion.size.height / 2, width * 0.01);
    EXPECT_GE(actual[2], width * 0.99);
    EXPECT_LE(actual[2], width * 4);
}

// The map shows the world, as on a first start (at its farthest zoom, which may leave out a part of
// it), not the saved region.
void expectWholeWorld(const std::vector<double>& actual) {
    ASSERT_EQ(actual.size(), 4u);
    EXPECT_GE(std::max(actual[2], actual[3]), platform::MKMapRectWorld.size.width / 2);
}

#define EXPECT_RUN(home, run)                                            \
    EXPECT_EXIT(runProgramOnce(home, run), ::testing::ExitedWithCode(0), \
                "run " + std::to_string((run).number) + " ended with status 0")

// A window left at a size and place of its own, with a region on its map, comes back the next
// start at that size and place before it is first shown, and the map shows the same span at the
// same size: not zoomed in by a larger first window. Every ending writes the window as it stood
// at the end, after the changes made while the program ran.
TEST(WindowRestoration, SizeAndPlaceComeBackWithTheRegionFromEveryEnding) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        QRect left;
        Ending ending;
    } cases[] = {
        {"small, Ctrl+Q", QRect(100, 80, 700, 500), Ending::quitKey},
        {"large, window closed", QRect(640, 300, 1000, 650), Ending::windowClose},
        {"small, SIGTERM", QRect(1100, 500, 700, 500), Ending::sigterm},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SharedHome home(std::string("size-") + std::to_string(test.left.x()));
        ProgramRun first;
        first.resizeTo = test.left;
        first.region = kRegion;
        first.ending = test.ending;
        EXPECT_RUN(home, first);
        ProgramRun second;
        second.number = 2;
        second.picture = "window-restored-" + std::to_string(test.left.width()) + "x" +
                         std::to_string(test.left.height()) + "-at-" + std::to_string(test.left.x()) + ".png";
        EXPECT_RUN(home, second);

        const Report left = readReport(home.report(1));
        const Report back = readReport(home.report(2));
        EXPECT_EQ(left.at("end.window"), rectValues(test.left));
        EXPECT_EQ(back.at("start.window"), rectValues(test.left));
        EXPECT_EQ(back.at("start.state"), (std::vector<double>{0, 0}));
        EXPECT_EQ(back.at("start.mapView"), left.at("end.mapView"));
        expectSameRegion(back.at("start.map"), left.at("end.map"));
    }
}

// A maximized or full-screen window comes back so, its map showing what it showed, and returns
// to the normal geometry it had before when that ends.
TEST(WindowRestoration, MaximizedAndFullScreenComeBackAndReturnToTheirNormalGeometry) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QRect normal(200, 150, 900, 600);
    const struct {
        const char* name;
        Qt::WindowState state;
        std::vector<double> flags;
    } cases[] = {
        {"maximized", Qt::WindowMaximized, {1, 0}},
        {"full screen", Qt::WindowFullScreen, {0, 1}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SharedHome home(std::string("state-") + std::to_string(int(test.state)));
        ProgramRun first;
        first.resizeTo = normal;
        first.region = kRegion;
        first.stateAfterwards = test.state;
        EXPECT_RUN(home, first);
        ProgramRun second;
        second.number = 2;
        second.unmaximize = true;
        EXPECT_RUN(home, second);

        const Report left = readReport(home.report(1));
        const Report back = readReport(home.report(2));
        EXPECT_EQ(left.at("end.state"), test.flags);
        EXPECT_EQ(back.at("start.state"), test.flags);
        EXPECT_EQ(back.at("start.window"), left.at("end.window"));
        EXPECT_EQ(back.at("start.mapView"), left.at("end.mapView"));
        expectSameRegion(back.at("start.map"), left.at("end.map"));
        // The window manager's restore button.
        EXPECT_EQ(back.at("end.state"), (std::vector<double>{0, 0}));
        EXPECT_EQ(back.at("end.window"), rectValues(normal));
    }
}

// A saved place the screens do not show now falls back to the first start's geometry on the
// screen; a size below the window's minimum is raised to it; a place partly past an edge is the
// user's own and stays. (Another version's state is WindowRestoration.AnUpgrade...)
TEST(WindowRestoration, PlacesNoScreenShowsFallBackAndSmallSizesAreRaised) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ScreenArea wide{0, 0, 1920, 1080};
    const ScreenArea small{0, 0, 1024, 768};
    const QRect firstOnWide = firstWindowGeometry(QRect(0, 0, 1920, 1080));
    const QRect firstOnSmall = firstWindowGeometry(QRect(0, 0, 1024, 768));
    const struct {
        const char* name;
        ScreenArea screen;
        platform::PropertyValue::Dictionary saved;
        std::optional<std::string> version;
        QRect expected;
        bool maximized;
    } cases[] = {
        {"right of every screen", wide, frame(QRect(5000, 80, 700, 500)), {}, firstOnWide, false},
        {"above every screen", wide, frame(QRect(100, -2000, 700, 500)), {}, firstOnWide, false},
        {"on a second screen that is gone", wide, frame(QRect(2200, 100, 800, 600)), {}, firstOnWide, false},
        {"larger than the smaller screen", small, frame(QRect(40, 30, 1800, 1000)), {}, firstOnSmall, false},
        {"below the minimum size",
         wide,
         frame(QRect(100, 80, 300, 200)),
         {},
         QRect(QPoint(100, 80), kMinimumWindowSize),
         false},
        {"partly past the right edge",
         wide,
         frame(QRect(1500, 100, 700, 500)),
         {},
         QRect(1500, 100, 700, 500),
         false},
        {"maximized, its normal place gone",
         wide,
         frame(QRect(5000, 80, 700, 500), true),
         {},
         firstOnWide,
         true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SharedHome home("fallback");
        writeState(home, test.saved, test.version);
        ProgramRun run;
        run.screens = {test.screen};
        // A maximized window is made normal again: its normal geometry is what is checked.
        run.unmaximize = true;
        EXPECT_RUN(home, run);
        const Report report = readReport(home.report(1));
        EXPECT_EQ(report.at("start.state"), (std::vector<double>{double(test.maximized), 0}));
        if (!test.maximized) {
            EXPECT_EQ(report.at("start.window"), rectValues(test.expected));
        }
        EXPECT_EQ(report.at("end.window"), rectValues(test.expected));
        EXPECT_EQ(report.at("end.state"), (std::vector<double>{0, 0}));
    }
}

// The state file with the frame the window system drew around the window as it was saved
// replaced by `margins`: a window manager that draws a maximized window without its borders
// (openbox: a title bar alone), where the offscreen screens draw the same frame in every state.
void redrawSavedFrame(const SharedHome& home, const QMargins& margins) {
    std::ifstream in(home.stateFile());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::string reason;
    auto saved = platform::RestorationArchive::decodeFile(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), reason);
    ASSERT_TRUE(saved) << reason;
    auto& window = saved->windows[MainViewController::kRestorationIdentifier];
    ASSERT_TRUE(window.count("frameMargins")) << text;
    window["frameMargins"] = platform::PropertyValue::Dictionary{{"left", margins.left()},
                                                                 {"top", margins.top()},
                                                                 {"right", margins.right()},
                                                                 {"bottom", margins.bottom()}};
    std::ofstream(home.stateFile()) << platform::RestorationArchive::encodeFile(*saved);
}

// A window left larger than the screen of the next start (a large monitor gone, the laptop's own
// screen left) comes back fitted into that screen, frame and all, its bottom-right corner where the
// user can reach it to resize it; one left maximized returns to that fitted place when made normal,
// also where the window manager drew the maximized window's frame without borders: the place is
// fitted with the normal frame's. It was fitted with the maximized one's, and the window made
// normal reached past the screen's edges by its borders.
TEST(WindowRestoration, AWindowLargerThanTheScreenComesBackFittedIntoIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ScreenArea monitor{0, 0, 2560, 1440};
    const ScreenArea laptop{0, 0, 1920, 1050};
    const QRect left(80, 60, 2400, 1300);
    const struct {
        const char* name;
        ScreenArea before, after;
        QRect left;
        Qt::WindowState state;
        std::vector<double> flags;
        // The frame drawn around the window as it was saved maximized, where it differs.
        std::optional<QMargins> maximizedFrame;
    } cases[] = {
        {"normal", monitor, laptop, left, Qt::WindowNoState, {0, 0}, {}},
        {"maximized", monitor, laptop, left, Qt::WindowMaximized, {1, 0}, {}},
        {"maximized with a title bar alone",
         ScreenArea{0, 0, 1400, 900},
         ScreenArea{0, 0, 1024, 768},
         QRect(50, 25, 1300, 850),
         Qt::WindowMaximized,
         {1, 0},
         QMargins(0, 19, 0, 0)},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::string fileName = test.name;
        std::replace(fileName.begin(), fileName.end(), ' ', '-');
        SharedHome home("fitted-" + fileName);
        ProgramRun first;
        first.screens = {test.before};
        first.resizeTo = test.left;
        first.stateAfterwards = test.state;
        EXPECT_RUN(home, first);
        if (test.maximizedFrame) redrawSavedFrame(home, *test.maximizedFrame);
        ProgramRun second;
        second.number = 2;
        second.screens = {test.after};
        second.unmaximize = true;
        second.picture = "window-fitted-" + fileName + ".png";
        EXPECT_RUN(home, second);

        const Report before = readReport(home.report(1));
        const Report back = readReport(home.report(2));
        EXPECT_EQ(before.at("end.normal"), rectValues(test.left));
        EXPECT_EQ(back.at("start.state"), test.flags);
        // Not ASSERT: a death test's child runs this body anew, over reports already removed, and
        // must go on to its own run.
        const auto end = back.at("end.frame");
        EXPECT_EQ(end.size(), 4u);
        const QRect outer =
            end.size() == 4 ? QRect(int(end[0]), int(end[1]), int(end[2]), int(end[3])) : QRect();
        const QRect screen(test.after.x, test.after.y, test.after.width, test.after.height);
        EXPECT_TRUE(screen.contains(outer))
            << outer.x() << " " << outer.y() << " " << outer.width() << "x" << outer.height();
        EXPECT_TRUE(screen.contains(outer.bottomRight()));
        // Fitted, not dropped for the first start's smaller size.
        EXPECT_EQ((std::vector<int>{outer.width(), outer.height()}),
                  (std::vector<int>{screen.width(), screen.height()}));
        EXPECT_EQ(back.at("end.state"), (std::vector<double>{0, 0}));
    }
}

// A window section the program never writes (a list, an entry that is a number or null) costs the
// window's place alone: the window opens where a first start puts it, and the map shows the region
// it was left at. Such a file was refused whole before, the map opening on the whole world.
TEST(WindowRestoration, ADamagedWindowSectionCostsThePlaceAloneNotTheMapsRegion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QRect firstOnWide = firstWindowGeometry(QRect(0, 0, 1920, 1080));
    for (const char* windows : {"[]", "[1]", "null", R"({"MainViewController": 3})",
                                R"({"MainViewController": null})", R"({"MainViewController": "700x500"})"}) {
        SCOPED_TRACE(windows);
        SharedHome home("damaged-section");
        writeStateWithWindowSection(home, windows);
        ProgramRun run;
        EXPECT_RUN(home, run);
        const Report report = readReport(home.report(1));
        EXPECT_EQ(report.at("start.window"), rectValues(firstOnWide));
        EXPECT_EQ(report.at("start.state"), (std::vector<double>{0, 0}));
        expectSavedRegion(report.at("start.map"));
    }
}

// After an upgrade (the state stamped by an older version), the window comes back where and as
// large as it was left: the version gate is the map's, which opens on the whole world. The place
// is still checked against today's screens.
TEST(WindowRestoration, AnUpgradeKeepsTheWindowsPlaceAndStartsTheMapAfresh) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QRect left(100, 80, 700, 500);
    {
        SharedHome home("upgrade");
        ProgramRun first;
        first.resizeTo = left;
        first.region = kRegion;
        EXPECT_RUN(home, first);
        restampState(home, "0.0.1-older");
        ProgramRun second;
        second.number = 2;
        EXPECT_RUN(home, second);
        const Report before = readReport(home.report(1));
        const Report back = readReport(home.report(2));
        EXPECT_EQ(before.at("end.window"), rectValues(left));
        EXPECT_EQ(back.at("start.window"), rectValues(left));
        EXPECT_EQ(back.at("start.state"), (std::vector<double>{0, 0}));
        expectWholeWorld(back.at("start.map"));
    }
    {
        SCOPED_TRACE("maximized");
        SharedHome home("upgrade-maximized");
        writeState(home, frame(QRect(200, 150, 900, 600), true), "0.0.1-older");
        ProgramRun run;
        run.unmaximize = true;
        EXPECT_RUN(home, run);
        const Report report = readReport(home.report(1));
        EXPECT_EQ(report.at("start.state"), (std::vector<double>{1, 0}));
        expectWholeWorld(report.at("start.map"));
        EXPECT_EQ(report.at("end.window"), rectValues(QRect(200, 150, 900, 600)));
    }
    {
        SCOPED_TRACE("its place on a screen that is gone");
        SharedHome home("upgrade-gone");
        writeState(home, frame(QRect(2200, 100, 800, 600)), "0.0.1-older");
        ProgramRun run;
        EXPECT_RUN(home, run);
        const Report report = readReport(home.report(1));
        EXPECT_EQ(report.at("start.window"), rectValues(firstWindowGeometry(QRect(0, 0, 1920, 1080))));
        expectWholeWorld(report.at("start.map"));
    }
}

// A window saved maximized (or full screen) whose frame is damaged or missing comes back so, with
// the first start's geometry as the normal one it returns to; the map shows its region.
TEST(WindowRestoration, ADamagedFrameKeepsTheMaximizedStateWithTheFirstStartsGeometry) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QRect firstOnWide = firstWindowGeometry(QRect(0, 0, 1920, 1080));
    using Dictionary = platform::PropertyValue::Dictionary;
    const struct {
        const char* name;
        Dictionary saved;
        std::vector<double> flags;
    } cases[] = {
        {"frame a text", {{"frame", "broken"}, {"maximized", true}, {"fullScreen", false}}, {1, 0}},
        {"frame without a height",
         {{"frame", Dictionary{{"x", 100}, {"y", 80}, {"width", 700}}}, {"maximized", true}},
         {1, 0}},
        {"no frame", {{"maximized", true}}, {1, 0}},
        {"full screen, a frame of zero size",
         {{"frame", Dictionary{{"x", 100}, {"y", 80}, {"width", 0}, {"height", 500}}}, {"fullScreen", true}},
         {0, 1}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SharedHome home("damaged-frame");
        writeState(home, test.saved);
        ProgramRun run;
        run.unmaximize = true;
        EXPECT_RUN(home, run);
        const Report report = readReport(home.report(1));
        EXPECT_EQ(report.at("start.state"), test.flags);
        expectSavedRegion(report.at("start.map"));
        EXPECT_EQ(report.at("end.state"), (std::vector<double>{0, 0}));
        EXPECT_EQ(report.at("end.window"), rectValues(firstOnWide));
    }
}

// A window spread over two monitors, larger than either, comes back there with the map showing
// what it showed: the screens together show it. One left mostly off every screen of the next
// start falls back to the first start's geometry.
TEST(WindowRestoration, AWindowOverTwoScreensComesBackThere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<ScreenArea> two{ScreenArea{0, 0, 1280, 1024}, ScreenArea{1280, 0, 1280, 1024}};
    const QRect spread(600, 100, 1500, 700);
    {
        SharedHome home("two-screens");
        ProgramRun first;
        first.screens = two;
        first.resizeTo = spread;
        first.region = kRegion;
        EXPECT_RUN(home, first);
        ProgramRun second;
        second.number = 2;
        second.screens = two;
        second.picture = "window-restored-over-two-screens.png";
        EXPECT_RUN(home, second);
        const Report left = readReport(home.report(1));
        const Report back = readReport(home.report(2));
        EXPECT_EQ(left.at("end.window"), rectValues(spread));
        EXPECT_EQ(back.at("start.window"), rectValues(spread));
        EXPECT_EQ(back.at("start.state"), (std::vector<double>{0, 0}));
        EXPECT_EQ(back.at("start.mapView"), left.at("end.mapView"));
        expectSameRegion(back.at("start.map"), left.at("end.map"));
    }
    {
        SCOPED_TRACE("mostly past the second screen's right edge");
        SharedHome home("two-screens-off");
        writeState(home, frame(QRect(2000, 100, 1500, 700)));
        ProgramRun run;
        run.screens = two;
        EXPECT_RUN(home, run);
        const Report report = readReport(home.report(1));
        EXPECT_EQ(report.at("start.window"), rectValues(firstWindowGeometry(QRect(0, 0, 1280, 1024))));
        expectSavedRegion(report.at("start.map"));
    }
}

}  // namespace tervolo::app::windowtests
