#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <fstream>

#include "WidgetKitTestSupport.hpp"
#include "platform/foundation/FileManager.hpp"
#include "platform/foundation/OSLog.hpp"
#include "platform/ui/MainWindow.hpp"
#include "platform/ui/RestorationArchive.hpp"
#include "platform/ui/ViewController.hpp"
#include "testsupport/TemporaryFolder.hpp"

using platform::AppVersionRestorationGate;
using platform::Date;
using platform::PropertyValue;
using platform::RestorationArchive;
using platform::RestorationCoder;
using platform::ViewController;

namespace {

class RestorationArchiveTest : public widgetkit_test::WidgetTest {};

// Keeps what it is given and hands it back; records whether its view was
// loaded when the state arrived.
class RestorableController : public ViewController {
  public:
    explicit RestorableController(std::string identifier) { setRestorationIdentifier(std::move(identifier)); }
    void encodeRestorableState(RestorationCoder& coder) override {
        for (const auto& [key, value] : state) coder.encode(key, value);
    }
    void decodeRestorableState(const RestorationCoder& coder) override {
        decoded = coder;
        viewLoadedAtDecode = isViewLoaded();
    }
    PropertyValue::Dictionary state;
    std::optional<RestorationCoder> decoded;
    bool viewLoadedAtDecode = false;
};

class FixedGate : public AppVersionRestorationGate {
  public:
    explicit FixedGate(std::optional<std::string> version)
        : AppVersionRestorationGate([version] { return version; }) {}
};

void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A place as a failure shows it: "x, y, width x height", or "none".
std::string placeText(const std::optional<QRect>& place) {
    if (!place) return "none";
    return std::to_string(place->x()) + ", " + std::to_string(place->y()) + ", " +
           std::to_string(place->width()) + "x" + std::to_string(place->height());
}

}  // namespace

TEST_F(RestorationArchiveTest, CoderKeepsEveryValueTypeAndReadsWrongTypesAsNone) {
    tervolo::testsupport::TemporaryFolder folder;
    auto gate = std::make_shared<FixedGate>("2.0.1");
    const PropertyValue::Dictionary mapRect{{"x", 1.5}, {"y", 2.0}, {"width", 300.25}, {"height", 1e-05}};
    auto map = std::make_shared<RestorableController>("Map");
    map->state = {{"flag", true},
                  {"count", 42},
                  {"big", static_cast<long long>(9007199254740993LL)},
                  {"ratio", 0.1},
                  {"mapStyle", "OpenCycleMap Retina"},
                  {"searchString", "caf\u00e9"},
                  {"when", Date{12345.5}},
                  {"list", PropertyValue::List{1, "two", 3.0}},
                  {"mapRect", mapRect}};
    {
        RestorationArchive archive(folder.file("state.json"));
        archive.setDelegate(gate);
        ASSERT_TRUE(archive.save({map}));
    }
    auto restored = std::make_shared<RestorableController>("Map");
    RestorationArchive archive(folder.file("state.json"));
    archive.setDelegate(gate);
    ASSERT_TRUE(archive.restore({restored}));
    ASSERT_TRUE(restored->decoded);
    const RestorationCoder& coder = *restored->decoded;
    EXPECT_EQ(coder.values(), map->state);
    EXPECT_EQ(coder.decode<bool>("flag"), true);
    EXPECT_EQ(coder.decode<int64_t>("count"), 42);
    EXPECT_EQ(coder.decode<int64_t>("big"), 9007199254740993LL);
    EXPECT_EQ(coder.decode<double>("ratio"), 0.1);
    EXPECT_EQ(coder.decode<std::string>("searchString"), "caf\u00e9");
    EXPECT_EQ(coder.decode<Date>("when"), Date{12345.5});
    EXPECT_EQ(coder.decode<PropertyValue::Dictionary>("mapRect"), mapRect);
    EXPECT_EQ(coder.decode<PropertyValue::List>("list")->size(), 3u);
    // Wrong types and absent keys.
    EXPECT_EQ(coder.decode<std::string>("count"), std::nullopt);
    EXPECT_EQ(coder.decode<int64_t>("ratio"), std::nullopt);
    EXPECT_EQ(coder.decode<bool>("count"), std::nullopt);
    EXPECT_EQ(coder.decode<double>("flag"), std::nullopt);
    EXPECT_EQ(coder.decode<PropertyValue::Dictionary>("list"), std::nullopt);
    EXPECT_EQ(coder.decode<std::string>("missing"), std::nullopt);
    EXPECT_EQ(coder.decode<double>("count"), 42.0);  // an integer a double holds exactly
    // Decoding does not load the view: screens cope with state before viewDidLoad.
    EXPECT_FALSE(restored->viewLoadedAtDecode);
    // The file is read once.
    restored->decoded.reset();
    EXPECT_FALSE(archive.restore({restored}));
    EXPECT_FALSE(restored->decoded);
}

TEST_F(RestorationArchiveTest, VersionGateRestoresOnlyTheSameVersion) {
    struct Case {
        std::optional<std::string> saved;
        std::optional<std::string> running;
        bool restores;
    };
    const Case cases[] = {
        {"2.0.1", "2.0.1", true},       {"2.0.1", "2.0.2", false},      {"2.0.1 ", "2.0.1", false},
        {std::nullopt, "2.0.1", false}, {"2.0.1", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved.value_or("(none)") + " / " + c.running.value_or("(none)"));
        tervolo::testsupport::TemporaryFolder folder;
        auto map = std::make_shared<RestorableController>("Map");
        map->state = {{"mapStyle", "OpenStreetMap"}};
        RestorationArchive saving(folder.file("state.json"));
        auto savingGate = std::make_shared<FixedGate>(c.saved);
        saving.setDelegate(savingGate);
        ASSERT_TRUE(saving.save({map}));
        auto restored = std::make_shared<RestorableController>("Map");
        RestorationArchive restoring(folder.file("state.json"));
        auto restoringGate = std::make_shared<FixedGate>(c.running);
        restoring.setDelegate(restoringGate);
        EXPECT_EQ(restoring.restore({restored}), c.restores);
        EXPECT_EQ(restored->decoded.has_value(), c.restores);
    }
    // A stamp that is not a string refuses too.
    EXPECT_FALSE(FixedGate("2.0.1").shouldRestoreApplicationState(RestorationCoder({{"appVersion", 201}})));
}

TEST_F(RestorationArchiveTest, ControllersAreKeyedByTheirIdentifierPath) {
    tervolo::testsupport::TemporaryFolder folder;
    auto gate = std::make_shared<FixedGate>("1");
    auto build = [](auto& root, auto& child, auto& anonymous, auto& hidden) {
        root = std::make_shared<RestorableController>("Main");
        child = std::make_shared<RestorableController>("Map");
        anonymous = std::make_shared<RestorableController>("");
        hidden = std::make_shared<RestorableController>("Map");  // under a controller without identifier
        root->addChild(child);
        root->addChild(anonymous);
        anonymous->addChild(hidden);
    };
    std::shared_ptr<RestorableController> root, child, anonymous, hidden;
    build(root, child, anonymous, hidden);
    root->state = {{"k", "root"}};
    child->state = {{"k", "child"}};
    hidden->state = {{"k", "hidden"}};
    RestorationArchive saving(folder.file("state.json"));
    saving.setDelegate(gate);
    ASSERT_TRUE(saving.save({root}));

    build(root, child, anonymous, hidden);
    RestorationArchive restoring(folder.file("state.json"));
    restoring.setDelegate(gate);
    ASSERT_TRUE(restoring.restore({root}));
    EXPECT_EQ(root->decoded->decode<std::string>("k"), "root");
    EXPECT_EQ(child->decoded->decode<std::string>("k"), "child");
    EXPECT_FALSE(hidden->decoded);
}

// Torn, hostile or foreign files are refused with a log line; the launch goes on.
TEST_F(RestorationArchiveTest, BadArchiveFilesAreRefusedWithALogLine) {
    auto capture = platform::OSLogCapture::install();
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const Case cases[] = {
        {"torn", R"({"format": "TervoloNG restoration archive 1", "application": {"appVer)", "not JSON"},
        {"empty", "", "not JSON"},
        {"binary", std::string("\x00\xff\xfe{", 4), "not JSON"},
        {"array", "[1, 2]", "not a restoration archive"},
        {"foreign", R"({"appVersion": "1"})", "not a restoration archive"},
        {"deep", R"({"format": "TervoloNG restoration archive 1", "application": {"a": )" + deep + "}}",
         "nested too deeply"},
        {"application list", R"({"format": "TervoloNG restoration archive 1", "application": [1]})",
         "application state is not a dictionary"},
        {"controllers list", R"({"format": "TervoloNG restoration archive 1", "controllers": [1]})",
         "controller states are not a dictionary"},
        {"controller string", R"({"format": "TervoloNG restoration archive 1", "controllers": {"Map": "x"}})",
         "state of \"Map\" is not a dictionary"},
    };
    auto gate = std::make_shared<FixedGate>("1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tervolo::testsupport::TemporaryFolder folder;
        write(folder.file("state.json"), c.bytes);
        capture->clear();
        auto map = std::make_shared<RestorableController>("Map");
        RestorationArchive archive(folder.file("state.json"));
        archive.setDelegate(gate);
        EXPECT_FALSE(archive.restore({map}));
        EXPECT_FALSE(map->decoded);
        ASSERT_EQ(capture->texts().size(), 1u);
        EXPECT_EQ(capture->texts()[0],
                  "ignoring restoration state " + folder.file("state.json") + ": " + c.reason);
    }
    // A folder in place of the file, and a missing file (first launch: no line).
    tervolo::testsupport::TemporaryFolder folder;
    platform::FileManager::defaultManager().createDirectory(folder.file("state.json"), true);
    capture->clear();
    EXPECT_FALSE(RestorationArchive(folder.file("state.json")).restore({}));
    EXPECT_EQ(capture->texts().size(), 1u);
    capture->clear();
    EXPECT_FALSE(RestorationArchive(folder.file("absent.json")).restore({}));
    EXPECT_TRUE(capture->texts().empty());
    capture->uninstall();
}

TEST_F(RestorationArchiveTest, DefaultFileLivesInThePreferencesFolder) {
    tervolo::testsupport::TemporaryFolder folder;
    EXPECT_EQ(RestorationArchive::defaultFilePath(),
              folder.configHome() + "/TervoloNG/RestorationState.json");
}

// A window section, or a window's entry in it, that is not in the file's form costs that place
// alone, with a log line for each part left out: the controllers' state is restored, and so is
// every other window's place. (Such a file was refused whole before, its screens' state with it.)
TEST_F(RestorationArchiveTest, DamagedWindowSectionsCostOnlyThosePlaces) {
    auto capture = platform::OSLogCapture::install();
    const std::string head =
        R"({"format": "TervoloNG restoration archive 1", "application": {"appVersion": "1"},)"
        R"( "controllers": {"Map": {"mapStyle": "osm"}}, "windows": )";
    const QRect first(10, 20, 300, 200);
    const QRect left(40, 50, 420, 310);
    const std::string leftText = R"({"frame": {"x": 40, "y": 50, "width": 420, "height": 310}})";
    const struct {
        const char* name;
        std::string windows;
        std::vector<std::string> reasons;
        QRect place;
    } cases[] = {
        {"empty list", "[]", {"window states are not a dictionary"}, first},
        {"list", "[1]", {"window states are not a dictionary"}, first},
        {"text", R"("Map")", {"window states are not a dictionary"}, first},
        {"null", "null", {"window states are not a dictionary"}, first},
        {"number entry", R"({"Map": 3})", {"state of window \"Map\" is not a dictionary"}, first},
        {"null entry", R"({"Map": null})", {"state of window \"Map\" is not a dictionary"}, first},
        {"list entry", R"({"Map": [1, 2]})", {"state of window \"Map\" is not a dictionary"}, first},
        {"a bad entry beside this window's",
         R"({"Other": "x", "Map": )" + leftText + "}",
         {"state of window \"Other\" is not a dictionary"},
         left},
    };
    auto gate = std::make_shared<FixedGate>("1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tervolo::testsupport::TemporaryFolder folder;
        const std::string text = head + c.windows + "}";
        write(folder.file("state.json"), text);

        std::string reason;
        std::vector<std::string> skipped;
        const auto contents = RestorationArchive::decodeFile(
            std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), reason, &skipped);
        ASSERT_TRUE(contents);
        EXPECT_EQ(skipped, c.reasons);
        EXPECT_EQ(contents->controllers.at("Map").at("mapStyle"), PropertyValue("osm"));

        capture->clear();
        platform::MainWindow window;
        auto map = std::make_shared<RestorableController>("Map");
        window.setRootViewController(map);
        window.setGeometry(first);
        RestorationArchive archive(folder.file("state.json"));
        archive.setDelegate(gate);
        EXPECT_TRUE(archive.restoreWindows({&window}));
        ASSERT_TRUE(map->decoded);
        EXPECT_EQ(map->decoded->decode<std::string>("mapStyle"), "osm");
        EXPECT_EQ(window.geometry(), c.place);
        std::vector<std::string> lines;
        for (const auto& part : c.reasons)
            lines.push_back("ignoring part of restoration state " + folder.file("state.json") + ": " + part);
        EXPECT_EQ(capture->texts(), lines);
    }
    capture->uninstall();
}

// A window's place is kept under its root's identifier beside the root's state, and handed back
// before the root's state. The gate is the root's: the place comes back from another version too
// (a window checks it against today's screens), where the root's state does not.
TEST_F(RestorationArchiveTest, WindowsKeepTheirPlaceWhicheverVersionSavedIt) {
    tervolo::testsupport::TemporaryFolder folder;
    const QRect left(40, 50, 420, 310);
    {
        platform::MainWindow window;
        auto root = std::make_shared<RestorableController>("Map");
        root->state = {{"mapStyle", "osm"}};
        window.setRootViewController(root);
        window.setGeometry(left);
        RestorationArchive saving(folder.file("state.json"));
        auto gate = std::make_shared<FixedGate>("2.0.1");
        saving.setDelegate(gate);
        ASSERT_TRUE(saving.saveWindows({&window}));
    }
    for (const char* running : {"2.0.1", "2.0.2"}) {
        SCOPED_TRACE(running);
        platform::MainWindow window;
        auto root = std::make_shared<RestorableController>("Map");
        window.setRootViewController(root);
        window.setGeometry(QRect(10, 20, 300, 200));
        RestorationArchive restoring(folder.file("state.json"));
        auto gate = std::make_shared<FixedGate>(running);
        restoring.setDelegate(gate);
        const bool same = std::string(running) == "2.0.1";
        EXPECT_TRUE(restoring.restoreWindows({&window}));
        EXPECT_EQ(window.geometry(), left);
        EXPECT_EQ(root->decoded.has_value(), same);
    }
}

// A window larger than the screen is fitted with the frame the window system drew around it when it
// was saved; margins of a damaged file count as none saved, where a title bar is reckoned above it.
TEST_F(RestorationArchiveTest, ALargeWindowIsFittedWithTheFrameItWasSavedWith) {
    using Dictionary = PropertyValue::Dictionary;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const auto placeFor = [&](std::optional<PropertyValue> margins) {
        Dictionary state{{"frame", Dictionary{{"x", screen.x()},
                                              {"y", screen.y()},
                                              {"width", screen.width() + 200},
                                              {"height", screen.height() + 150}}}};
        if (margins) state["frameMargins"] = *margins;
        platform::MainWindow window;
        window.setGeometry(screen.x() + 10, screen.y() + 10, 300, 200);
        window.decodeRestorableState(RestorationCoder(state));
        return window.geometry();
    };
    EXPECT_EQ(placeText(placeFor(Dictionary{{"left", 3}, {"top", 24}, {"right", 4}, {"bottom", 5}})),
              placeText(screen.adjusted(3, 24, -4, -5)));
    const QRect unsaved = placeFor(std::nullopt);
    EXPECT_TRUE(screen.contains(unsaved)) << placeText(unsaved);
    EXPECT_GT(unsaved.top(), screen.top());
    EXPECT_EQ(unsaved.bottom(), screen.bottom());
    const struct {
        const char* name;
        PropertyValue margins;
    } damaged[] = {
        {"a text", "3,24,3,3"},
        {"a negative side", Dictionary{{"left", 3}, {"top", -24}, {"right", 3}, {"bottom", 3}}},
        {"a side wider than any frame",
         Dictionary{{"left", 3}, {"top", 24}, {"right", 3}, {"bottom", 100000}}},
        {"a side missing", Dictionary{{"left", 3}, {"top", 24}, {"right", 3}}},
        {"a side a text", Dictionary{{"left", 3}, {"top", "24"}, {"right", 3}, {"bottom", 3}}},
    };
    for (const auto& test : damaged) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(placeText(placeFor(test.margins)), placeText(unsaved));
    }
}

// The frame around the normal geometry is kept apart from the frame as the window was saved, which
// for a maximized window is the maximized one (a title bar alone under some window managers): the
// normal place is fitted with the normal frame, and a window that stays maximized through a whole
// run saves the normal frame it was given. A file without one (an older version's) or with a
// damaged one is fitted with the frame as saved.
TEST_F(RestorationArchiveTest, TheNormalPlaceIsFittedWithTheNormalFramesMargins) {
    using Dictionary = PropertyValue::Dictionary;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const Dictionary maximizedFrame{{"left", 0}, {"top", 19}, {"right", 0}, {"bottom", 0}};
    const Dictionary normalFrame{{"left", 1}, {"top", 20}, {"right", 1}, {"bottom", 5}};
    const struct {
        const char* name;
        std::optional<PropertyValue> normal;
        QRect expected;
        bool savedAgain;
    } cases[] = {
        {"the normal frame saved", normalFrame, screen.adjusted(1, 20, -1, -5), true},
        {"an older version's file", std::nullopt, screen.adjusted(0, 19, 0, 0), false},
        {"the normal frame damaged", Dictionary{{"left", 1}, {"top", 20}, {"right", 1}},
         screen.adjusted(0, 19, 0, 0), false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Dictionary state{{"frame", Dictionary{{"x", screen.x()},
                                              {"y", screen.y()},
                                              {"width", screen.width() + 200},
                                              {"height", screen.height() + 150}}},
                         {"maximized", true},
                         {"frameMargins", maximizedFrame}};
        if (test.normal) state["normalFrameMargins"] = *test.normal;
        platform::MainWindow window;
        window.setGeometry(screen.x() + 10, screen.y() + 10, 300, 200);
        window.decodeRestorableState(RestorationCoder(state));
        EXPECT_EQ(placeText(window.normalGeometry()), placeText(test.expected));
        // Saved again without having been shown: the normal frame it was given, or none.
        RestorationCoder saved;
        window.encodeRestorableState(saved);
        const auto normal = saved.decode<Dictionary>("normalFrameMargins");
        EXPECT_EQ(normal.has_value(), test.savedAgain);
        if (normal) {
            EXPECT_EQ(*normal, normalFrame);
        }
    }
}

// A window saved maximized or full screen comes back so when its frame is missing or damaged,
// keeping the geometry it had as its normal one.
TEST_F(RestorationArchiveTest, WindowsKeepTheirStateWhenTheFrameIsDamaged) {
    const QRect first(10, 20, 300, 200);
    const struct {
        const char* name;
        PropertyValue::Dictionary state;
        Qt::WindowStates expected;
    } cases[] = {
        {"no frame", {{"maximized", true}}, Qt::WindowMaximized},
        {"frame a text", {{"frame", "broken"}, {"maximized", true}}, Qt::WindowMaximized},
        {"frame without a width",
         {{"frame", PropertyValue::Dictionary{{"x", 1}, {"y", 2}, {"height", 300}}}, {"maximized", true}},
         Qt::WindowMaximized},
        {"frame of a negative size",
         {{"frame", PropertyValue::Dictionary{{"x", 1}, {"y", 2}, {"width", -700}, {"height", 300}}},
          {"fullScreen", true}},
         Qt::WindowFullScreen},
        {"frame of a text coordinate",
         {{"frame", PropertyValue::Dictionary{{"x", "1"}, {"y", 2}, {"width", 700}, {"height", 300}}},
          {"maximized", true}},
         Qt::WindowMaximized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::MainWindow window;
        window.setGeometry(first);
        window.decodeRestorableState(RestorationCoder(c.state));
        EXPECT_EQ(window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen), c.expected);
        EXPECT_EQ(window.normalGeometry(), first);
    }
}

// Where a saved place is shown: the screens' free areas together, as one desktop, show at least
// half of the window and a stretch of its top edge (where the title bar is grabbed).
TEST(MainWindowPlace, IsShownWhereTheScreensTogetherShowMostOfItAndItsTitleBar) {
    const std::vector<QRect> two{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    // The second lower than the first: a gap above it.
    const std::vector<QRect> staggered{QRect(0, 0, 1920, 1080), QRect(1920, 300, 1280, 1024)};
    const struct {
        const char* name;
        std::vector<QRect> screens;
        QRect frame;
        bool shown;
    } cases[] = {
        {"inside the first", two, QRect(100, 80, 700, 500), true},
        {"inside the second", two, QRect(2000, 100, 800, 600), true},
        {"partly past the right edge", two, QRect(1500, 100, 700, 500), true},
        {"over both, centre on the second", two, QRect(1700, 100, 800, 600), true},
        {"over both, wider than either", two, QRect(1000, 100, 2000, 800), true},
        {"over both, wider and taller than the second", two, QRect(1300, 0, 1880, 1060), true},
        {"slightly larger than the second, on it", two, QRect(1950, 10, 1300, 900), true},
        {"half past the right edge of the second", two, QRect(2850, 100, 700, 500), true},
        {"over both, staggered", staggered, QRect(1500, 320, 1000, 600), true},
        {"right of both", two, QRect(5000, 80, 700, 500), false},
        {"left of both", two, QRect(-900, 80, 700, 500), false},
        {"mostly past the right edge of the second", two, QRect(2900, 100, 700, 500), false},
        {"mostly below the bottom", two, QRect(100, 900, 700, 500), false},
        {"title bar above the top", two, QRect(100, -40, 700, 500), false},
        {"title bar in the gap above the lower second", staggered, QRect(1880, 200, 900, 700), false},
        {"larger than both together", two, QRect(0, 0, 4000, 2500), false},
        {"empty", two, QRect(100, 100, 0, 0), false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(platform::MainWindow::isShownOn(test.frame, test.screens), test.shown);
    }
    EXPECT_FALSE(platform::MainWindow::isShownOn(QRect(0, 0, 100, 100), {}));
    // A narrow window needs its whole top edge, no more, on a screen.
    EXPECT_TRUE(platform::MainWindow::isShownOn(QRect(1880, 100, 80, 300), two));
    EXPECT_FALSE(platform::MainWindow::isShownOn(QRect(0, -1, 80, 300), two));
}

// A window larger than the screens that show it now (a monitor gone, a smaller screen) opens fitted
// into them, never below its minimum size: its title bar and resize corner are on a screen. One that
// fits keeps its place, also one spread over two monitors that are both there.
TEST(MainWindowPlace, AWindowLargerThanItsScreensIsFittedIntoThem) {
    const QSize minimum(576, 432);
    // A panel along the top takes 30 points.
    const std::vector<QRect> laptop{QRect(0, 30, 1920, 1050)};
    const std::vector<QRect> small{QRect(0, 0, 1024, 768)};
    const std::vector<QRect> shallow{QRect(0, 0, 1024, 400)};
    const std::vector<QRect> pair{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)};
    // The second shorter: a gap below it.
    const std::vector<QRect> unequal{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    const struct {
        const char* name;
        std::vector<QRect> screens;
        QRect saved;
        std::optional<QRect> place;
        // The frame the window system draws around it.
        QMargins margins = {};
    } cases[] = {
        {"2400x1300 on 1920x1050", laptop, QRect(100, 60, 2400, 1300), QRect(0, 30, 1920, 1050)},
        {"2400x1300 on 1920x1050, its frame too", laptop, QRect(100, 60, 2400, 1300),
         QRect(1, 50, 1918, 1029), QMargins(1, 20, 1, 1)},
        {"1280x900 on 1024x768", small, QRect(100, 80, 1280, 900), QRect(0, 0, 1024, 768)},
        {"wider only, partly below: moved up", laptop, QRect(-200, 700, 2400, 500), QRect(0, 580, 1920, 500)},
        {"taller than the screen, its minimum taller still", shallow, QRect(40, 20, 700, 450),
         QRect(40, 0, 700, 432)},
        {"spread over two screens that are there", pair, QRect(600, 100, 1500, 700),
         QRect(600, 100, 1500, 700)},
        {"over both, wider and taller than the second", unequal, QRect(1300, 0, 1880, 1060),
         QRect(1300, 0, 1880, 1060)},
        {"taller than the pair: still over both", pair, QRect(500, 0, 2400, 1300), QRect(500, 0, 2400, 1080)},
        {"taller than the pair, its corner in the gap below the second: on the first", unequal,
         QRect(500, 0, 2400, 1300), QRect(0, 0, 1920, 1080)},
        {"fits, partly past the right edge", laptop, QRect(1500, 100, 700, 500), QRect(1500, 100, 700, 500)},
        {"mostly off the smaller screen", small, QRect(300, 200, 1280, 900), std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(
            placeText(platform::MainWindow::restoredPlace(test.saved, test.screens, minimum, test.margins)),
            placeText(test.place));
    }
}
