#include <gtest/gtest.h>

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
        {"windows list", R"({"format": "TervoloNG restoration archive 1", "windows": [1]})",
         "window states are not a dictionary"},
        {"window number", R"({"format": "TervoloNG restoration archive 1", "windows": {"Map": 3}})",
         "state of window \"Map\" is not a dictionary"},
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

// A window's place is kept under its root's identifier beside the root's state, and handed back
// before the root's state; the gate that refuses the state refuses the place too.
TEST_F(RestorationArchiveTest, WindowsKeepTheirPlaceUnderTheGate) {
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
        const QRect first(10, 20, 300, 200);
        window.setGeometry(first);
        RestorationArchive restoring(folder.file("state.json"));
        auto gate = std::make_shared<FixedGate>(running);
        restoring.setDelegate(gate);
        const bool same = std::string(running) == "2.0.1";
        EXPECT_EQ(restoring.restoreWindows({&window}), same);
        EXPECT_EQ(window.geometry(), same ? left : first);
        EXPECT_EQ(root->decoded.has_value(), same);
    }
}

// Where a saved place is shown: the size fits a screen's free area, which holds the window's
// centre and the middle of its top edge (the title bar).
TEST(MainWindowPlace, IsShownWhereAScreenHoldsItsSizeCentreAndTitleBar) {
    const std::vector<QRect> two{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    const struct {
        const char* name;
        QRect frame;
        bool shown;
    } cases[] = {
        {"inside the first", QRect(100, 80, 700, 500), true},
        {"inside the second", QRect(2000, 100, 800, 600), true},
        {"partly past the right edge", QRect(1500, 100, 700, 500), true},
        {"over both, centre on the second", QRect(1700, 100, 800, 600), true},
        {"right of both", QRect(5000, 80, 700, 500), false},
        {"left of both", QRect(-900, 80, 700, 500), false},
        {"title bar above the top", QRect(100, -40, 700, 500), false},
        {"centre below the bottom", QRect(100, 900, 700, 500), false},
        {"too large for the second, centre on it", QRect(1950, 10, 1300, 900), false},
        {"too large for any", QRect(0, 0, 2000, 1200), false},
        {"empty", QRect(100, 100, 0, 0), false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(platform::MainWindow::isShownOn(test.frame, two), test.shown);
    }
    EXPECT_FALSE(platform::MainWindow::isShownOn(QRect(0, 0, 100, 100), {}));
}
