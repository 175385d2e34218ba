#pragma once

// For tests that run the composed program in a process of their own (the application main makes the
// one QApplication of its process): private folders with one stored point, and a person at the
// keyboard of the program's window, who opens that point's details and edits them. Main thread
// only.

#include <QApplication>
#include <QKeySequence>
#include <QTest>
#include <QWindow>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/tests/ProgramScript.hpp"
#include "mapscreen/MainViewController.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/RestorationArchive.hpp"
#include "platform/ui/TableView.hpp"
#include "platform/ui/TextView.hpp"
#include "pointscreens/PointDetailsViewController.hpp"
#include "pointscreens/PointTableViewController.hpp"
#include "testsupport/ScopedEnvironment.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace tervolo::app::tests {

// Private folders for the child's program, one stored point in them: "Harbour", "Pier 3", at
// 60.16 N 24.955 E, last saved at 700000000, with an alarm circle of `radius` metres when given.
struct ProgramHome {
    static constexpr const char* kPointID = "5E1F0C2A-7B3D-4C8E-9A41-2D6B8F0E3C17";

    testsupport::TemporaryFolder home;
    testsupport::ScopedEnvironment variables;

    explicit ProgramHome(std::optional<double> radius = std::nullopt) {
        // The program's own variables through the overrides it reads; Qt's in the real
        // environment, set before the program starts a thread.
        variables.set("XDG_DATA_HOME", home.dataHome());
        variables.set("XDG_CACHE_HOME", home.cacheHome());
        variables.set("XDG_CONFIG_HOME", home.configHome());
        variables.set("XDG_STATE_HOME", home.stateHome());
        variables.set("XDG_RUNTIME_DIR", home.path());
        variables.set("TERVOLO_QUIT_AFTER_FIRST_FRAME", std::nullopt);
        setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        unsetenv("QT_SCALE_FACTOR");
        std::filesystem::create_directories(pointsFolder());
        std::ofstream file(pointFile());
        file << R"({"title":"Harbour","subtitle":"Pier 3","coordinate":[24.955,60.16],)"
             << R"("uuid":")" << kPointID << R"(","hasHandcraftedTitle":false,)";
        if (radius) file << R"("alarmCircleDiameter":)" << *radius << ",";
        file << R"("createdAt":700000000,"lastSavedAt":700000000})";
    }
    std::string pointsFolder() const { return home.dataHome() + "/TervoloNG/points"; }
    std::string pointFile() const { return pointsFolder() + "/" + kPointID + ".QuovaMapPoint"; }
    std::string tagsFolder() const { return home.dataHome() + "/TervoloNG/tags"; }
    std::string stateFolder() const { return home.configHome() + "/TervoloNG"; }
    std::string stateFile() const { return stateFolder() + "/" + platform::RestorationArchive::kFileName; }
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// A person at the keyboard of the program's window: steps run one after the other on the event
// loop, each when the step before has had its effect; the keys are kept for the task's line.
class KeyboardScript : public ProgramScript {
  public:
    // Starts on the running loop; a script that stops says so with its keys and the focus (and
    // what `more` says), and ends the process with 4.
    void start(int patience = 600, std::function<std::string()> more = {}) {
        ProgramScript::start(patience, [this, more = std::move(more)] {
            return "keys: " + keys() + "; focus: " + focusName() + (more ? "; " + more() : std::string());
        });
    }

    // The screen on top of what the map screen presents, when it is a `Screen`.
    template <typename Screen>
    static std::shared_ptr<Screen> presentedTop() {
        mapscreen::MainViewController* map = screen();
        const auto navigation =
            map ? std::dynamic_pointer_cast<platform::NavigationController>(map->presentedViewController())
                : nullptr;
        return navigation ? std::dynamic_pointer_cast<Screen>(navigation->topViewController()) : nullptr;
    }
    static std::shared_ptr<pointscreens::PointDetailsViewController> details() {
        return presentedTop<pointscreens::PointDetailsViewController>();
    }
    // The map screen is up with the keys on its map.
    static bool screenReady() {
        mapscreen::MainViewController* map = screen();
        return map != nullptr && map->mapView() != nullptr && QApplication::focusWidget() == map->mapView();
    }

    void key(Qt::Key which, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window()->windowHandle(), which, modifiers);
        std::string name = QKeySequence(static_cast<int>(modifiers) | which).toString().toStdString();
        if (!keys_.empty() && keys_.back().first == name) {
            ++keys_.back().second;
        } else {
            keys_.emplace_back(name, 1);
        }
    }
    void type(const std::string& text) {
        for (const char c : text) QTest::keyClick(window()->windowHandle(), c);
        keys_.emplace_back("\"" + text + "\"", 1);
    }
    // One Tab a step until `target` has the keys.
    Step tabTo(std::function<QWidget*()> target) {
        return [this, target] {
            QWidget* wanted = target();
            if (wanted != nullptr && QApplication::focusWidget() == wanted) return true;
            if (tabs_++ > 40) return false;
            key(Qt::Key_Tab);
            return false;
        };
    }
    std::string keys() const {
        std::string line;
        for (const auto& [name, count] : keys_) {
            if (!line.empty()) line += ", ";
            line += name + (count > 1 ? " ×" + std::to_string(count) : "");
        }
        return line;
    }
    // The widget with the keys, by its object name or class.
    static std::string focusName() {
        const QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr) return "nothing";
        const QString name = focus->objectName();
        return (name.isEmpty() ? QString::fromLatin1(focus->metaObject()->className()) : name).toStdString();
    }

    // From the map screen, ready: Tab to the map's `button`, Return, until what it opens is up.
    void addOpenFromTheMap(mapscreen::MainViewController::MapButton button) {
        add([] { return screenReady(); });
        add(tabTo([button] { return screen()->mapButton(button); }));
        add([this] {
            key(Qt::Key_Return);
            return true;
        });
        add([] { return screen()->presentedViewController() != nullptr; });
    }
    // From the map screen, ready: the point list opened, its one point chosen, then its details
    // opened from the map, and their title retyped as `title`.
    void addEditTheTitle(std::string title) {
        addOpenFromTheMap(mapscreen::MainViewController::MapButton::points);
        add([this] {
            const auto list = presentedTop<pointscreens::PointTableViewController>();
            platform::TableView* table = list ? list->tableView() : nullptr;
            if (table == nullptr || table->numberOfSections() == 0 || table->numberOfRows(0) == 0)
                return false;
            // The list opens with the keys in its filter: Down hands them to the rows.
            key(Qt::Key_Down);
            key(Qt::Key_End);
            return true;
        });
        add([this] {
            const auto list = presentedTop<pointscreens::PointTableViewController>();
            if (!list || !list->tableView()->indexPathForSelectedRow()) return false;
            key(Qt::Key_Return);
            return true;
        });
        add([this] {
            if (screen()->presentedViewController() != nullptr || !screenReady()) return false;
            key(Qt::Key_Return);
            return true;
        });
        add([] { return details() != nullptr; });
        add(tabTo([] { return details()->titleView(); }));
        add([this, title = std::move(title)] {
            key(Qt::Key_A, Qt::ControlModifier);
            type(title);
            return details()->pointHasBeenEdited();
        });
    }

  private:
    int tabs_ = 0;
    std::vector<std::pair<std::string, int>> keys_;
};

}  // namespace tervolo::app::tests
