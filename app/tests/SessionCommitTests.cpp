// A desktop session's save request (X11's, Qt's commitDataRequest) with an edited point open in its
// details, each case run in a process of its own (the application main makes the one QApplication
// of its process), composed as the program composes itself, over folders of its own: the logout
// that completes, the logout refused and then the sheet's Cancel or Save, checkpoints (a desktop's
// "save session"), a state file and an edit that cannot be written, and a tag name being typed.
//
// The request comes as Qt sends it, through the program's own connection with Qt's session manager
// (offscreen, that manager lets the program ask the person nothing), or through
// answerSessionSaveRequest from a request of the test's that grants the interaction and notes what
// the answer asks of it. After each step the test notes the sheet, the point's file, the shared
// point and the main map's pin and circle, and, at the end, the state saved for the next start.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QSessionManager>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/CommandLine.hpp"
#include "app/Program.hpp"
#include "app/SessionCommit.hpp"
#include "app/tests/KeyboardScript.hpp"
#include "mapscreen/MainViewController.hpp"
#include "mapscreen/QuovaMapPointAnnotation.hpp"
#include "platform/foundation/OSLog.hpp"
#include "platform/mapkit/MKOverlay.hpp"
#include "platform/ui/AlertController.hpp"
#include "platform/ui/Animator.hpp"
#include "platform/ui/BarButtonItem.hpp"
#include "platform/ui/NavigationBar.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/NavigationItem.hpp"
#include "platform/ui/RestorationArchive.hpp"
#include "points/QuovaMapPoint.hpp"
#include "points/QuovaMapPointStore.hpp"
#include "points/QuovaPointTag.hpp"
#include "points/QuovaPointTagStore.hpp"
#include "pointscreens/PointDetailsViewController.hpp"
#include "testsupport/DefaultEndSignals.hpp"
#include "testsupport/UnwritableFolder.hpp"

namespace {

using tervolo::app::tests::KeyboardScript;
using tervolo::app::tests::ProgramHome;
using tervolo::mapscreen::MainViewController;
using tervolo::points::QuovaMapPoint;
using tervolo::points::QuovaPointTag;

constexpr double kOpenedRadius = 250;
constexpr double kOpenedSavedAt = 700000000;

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string radiusText(const std::optional<double>& radius) {
    return radius ? number(*radius) : "none";
}

// Who asks for the program's data.
enum class Asker {
    // Qt's session manager, through the connection the program made.
    manager,
    // A request of the test's that grants the interaction, handed to answerSessionSaveRequest.
    grantingRequest,
};

// Notes what the answer asks of it, and lets the program speak.
class GrantingRequest : public tervolo::app::SessionSaveRequest {
  public:
    bool allowsErrorInteraction() override {
        calls.emplace_back("interaction");
        return true;
    }
    void cancel() override { calls.emplace_back("cancel"); }
    std::vector<std::string> calls;
};

// One run of the composed program: a script of steps, and notes of what was seen at some of them.
class SessionRun {
  public:
    ProgramHome home{kOpenedRadius};
    KeyboardScript script;

    explicit SessionRun(std::string expected) : expected_(std::move(expected)) {
        // Title and alarm circle edited.
        script.addEditTheTitle("Kiasma");
        radius(500);
    }

    // The session manager's save request. Nothing follows it from the manager when the logout is
    // refused, or when it was a checkpoint.
    void request(Asker asker) {
        script.add([this, asker] {
            switch (asker) {
                case Asker::manager: {
                    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
                    auto* manager =
                        application->findChild<QSessionManager*>(QString(), Qt::FindDirectChildrenOnly);
                    if (manager == nullptr) {
                        notes_.emplace_back("no session manager");
                        return true;
                    }
                    emit application->commitDataRequest(*manager);
                    break;
                }
                case Asker::grantingRequest: {
                    // An archive of the test's own over the program's file: the program's is its
                    // composition's.
                    platform::RestorationArchive archive;
                    GrantingRequest request;
                    tervolo::app::answerSessionSaveRequest(archive, request);
                    std::string asked;
                    for (const auto& call : request.calls) asked += (asked.empty() ? "" : " and ") + call;
                    notes_.emplace_back("asked " + (asked.empty() ? std::string("nothing") : asked));
                    break;
                }
            }
            return true;
        });
    }
    // The sheet's alarm circle set to `metres`, as its radius sheet sets it.
    void radius(double metres) {
        script.add([metres] {
            KeyboardScript::details()->updateRadius(metres);
            return KeyboardScript::details()->pointHasBeenEdited();
        });
    }
    // "+" reached by Tab and pressed by Return, and `name` typed in the tag entry it opens.
    void typeTagName(std::string name) {
        script.add(script.tabTo([] { return KeyboardScript::details()->addTagButton(); }));
        script.add([this] {
            script.key(Qt::Key_Return);
            return true;
        });
        script.add(
            [] { return QApplication::focusWidget() == KeyboardScript::details()->editTagTextField(); });
        script.add([this, name = std::move(name)] {
            script.type(name);
            return KeyboardScript::details()->editTagTextField()->text() == QString::fromStdString(name);
        });
    }
    // A click on the sheet's Cancel (left) or Save (right).
    void press(bool save) {
        script.add([save] {
            const auto details = KeyboardScript::details();
            const auto item = save ? details->navigationItem().rightBarButtonItem()
                                   : details->navigationItem().leftBarButtonItem();
            item->trigger();
            return true;
        });
    }
    // A click on the sheet's Cancel (left) or Save (right) where it shows in the bar, through the
    // window.
    void click(bool save) {
        script.add([save] {
            const auto details = KeyboardScript::details();
            auto* navigation = details ? details->navigationController() : nullptr;
            QWidget* button = navigation ? navigation->navigationBar().findChild<QWidget*>(
                                               save ? "rightBarButton0" : "leftBarButton0")
                                         : nullptr;
            if (button == nullptr || !button->isVisible()) return false;
            QWidget* window = button->window();
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                              button->mapTo(window, button->rect().center()));
            return true;
        });
    }
    void escape() {
        script.add([this] {
            script.key(Qt::Key_Escape);
            return true;
        });
    }
    // The sheet closed, its point put back on the map and selected there (on a turn after).
    void sheetClosed() {
        script.add([] { return KeyboardScript::screen()->presentedViewController() == nullptr; });
        script.add([] { return true; });
    }
    // An alert up on the sheet.
    void alertShown() {
        script.add([] { return alert() != nullptr; });
    }
    // The alert on the sheet answered with its OK.
    void okTheAlert() {
        alertShown();
        script.add([this] {
            script.key(Qt::Key_Return);
            return true;
        });
        script.add([] { return alert() == nullptr; });
    }
    void unwritable(const std::string& folder) {
        script.add([this, folder] {
            unwritable_.emplace_back(std::make_unique<tervolo::testsupport::UnwritableFolder>(folder));
            return true;
        });
    }
    void writableAgain() {
        script.add([this] {
            unwritable_.clear();
            return true;
        });
    }
    // Notes the sheet, the point's file, the shared point and, once the sheet has gone, the map
    // (while the sheet is open the map shows the point as when it opened, whatever its file holds).
    void note(std::string when) {
        script.add([this, when = std::move(when)] {
            notes_.push_back(when + ": " + sheetText() + ", " + fileText() + ", " + pointText() +
                             (KeyboardScript::details() ? "" : ", " + mapText()));
            return true;
        });
    }
    // Notes the sheet's tag entry and where the keys are, the tags the point's file names, and
    // whether the tag store has a tag titled `name`, in memory and in its folder.
    void noteTheTag(std::string when, std::string name) {
        script.add([this, when = std::move(when), name = std::move(name)] {
            notes_.push_back(when + ": " + entryText() + ", " + fileTagsText() + ", " + storedTagText(name));
            return true;
        });
    }
    // Notes the state file as it is now.
    void noteTheState() {
        script.add([this] {
            notes_.push_back(stateText());
            return true;
        });
    }
    // As the session manager's "die" ends the program: Qt's quit.
    void quit() {
        script.add([] {
            QEvent quitEvent(QEvent::Quit);
            QCoreApplication::sendEvent(QCoreApplication::instance(), &quitEvent);
            return true;
        });
    }

    // Runs the program to its end, then ends the process: 0 when what was noted, with the status,
    // the point's file and the state at the end (and the tag `tag` then, when given), is what was
    // expected.
    [[noreturn]] void run(std::optional<std::string> tag = std::nullopt) {
        const tervolo::testsupport::DefaultEndSignals defaults;
        const platform::ImmediateAnimationsScope immediate;
        const auto capture = platform::OSLogCapture::install();
        tervolo::app::startLogging();
        char name[] = "TervoloNG";
        char* argv[] = {name, nullptr};
        auto configuration = tervolo::app::programConfiguration(tervolo::app::CommandLine::parse(1, argv));
        const int status = KeyboardScript::runToTheEnd(std::move(configuration), argv, [&] {
            // A script that stops tells what it noted until then.
            script.start(600, [this] {
                std::string noted;
                for (const auto& note : notes_) noted += note + " | ";
                return "noted: " + noted;
            });
        });
        unwritable_.clear();

        std::string seen;
        for (const auto& note : notes_) seen += note + " | ";
        seen += "at the end: status " + std::to_string(status) + ", " + fileText() + ", " + stateText();
        const auto logged = [&capture](const char* words) {
            for (const auto& text : capture->texts())
                if (text.find(words) != std::string::npos) return true;
            return false;
        };
        if (logged("cannot save restoration state")) seen += ", the state's failure logged";
        if (logged("lets the program ask nothing")) seen += ", the manager let nothing be asked";
        if (tag) seen += " | at the end: " + fileTagsText() + ", " + storedTagText(*tag);
        std::fprintf(stderr, "expected: %s\n     got: %s\n", expected_.c_str(), seen.c_str());
        std::fprintf(stderr, "%s\n", seen == expected_ ? "as expected" : "not as expected");
        std::fflush(stderr);
        home.home.removeFiles();  // no destructor runs past _Exit
        std::_Exit(seen == expected_ ? 0 : 1);
    }

  private:
    static std::shared_ptr<platform::AlertController> alert() {
        const auto details = KeyboardScript::details();
        return details
                   ? std::dynamic_pointer_cast<platform::AlertController>(details->presentedViewController())
                   : nullptr;
    }
    static std::string sheetText() {
        const auto details = KeyboardScript::details();
        if (!details) return "sheet closed";
        std::string text = std::string("sheet open") + (details->pointHasBeenEdited() ? " edited" : "");
        if (const auto shown = alert()) text += " with the alert " + shown->title();
        return text;
    }
    std::string fileText() const {
        // While the folder cannot be written, its files are kept aside (UnwritableFolder).
        auto point = QuovaMapPoint::initWithFilePath(home.pointFile());
        if (!point && !unwritable_.empty())
            point = QuovaMapPoint::initWithFilePath(home.pointsFolder() + ".aside/" + ProgramHome::kPointID +
                                                    QuovaMapPoint::kFileExtension);
        if (!point) return "no file";
        return "file " + point->title().value_or("(none)") + " " + radiusText(point->alarmCircleDiameter()) +
               (point->lastSavedAt().secondsSince2001 == kOpenedSavedAt ? " saved as opened" : " saved anew");
    }
    static std::string entryText() {
        const auto details = KeyboardScript::details();
        if (!details) return "no sheet";
        const bool open = !details->editTagStackView()->isHidden();
        return (open ? "the entry holding \"" + details->editTagTextField()->text().toStdString() + "\""
                     : std::string("the entry closed")) +
               ", the keys on " + KeyboardScript::focusName();
    }
    // The tag files of the folder (kept aside while it cannot be written).
    std::vector<std::shared_ptr<QuovaPointTag>> tagFiles() const {
        std::vector<std::shared_ptr<QuovaPointTag>> tags;
        for (const std::string& folder : {home.tagsFolder(), home.tagsFolder() + ".aside"}) {
            std::error_code error;
            if (!std::filesystem::is_directory(folder, error)) continue;
            for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
                if (auto tag = QuovaPointTag::initWithFilePath(entry.path().string())) tags.push_back(tag);
            }
        }
        return tags;
    }
    std::string fileTagsText() const {
        auto point = QuovaMapPoint::initWithFilePath(home.pointFile());
        if (!point && !unwritable_.empty())
            point = QuovaMapPoint::initWithFilePath(home.pointsFolder() + ".aside/" + ProgramHome::kPointID +
                                                    QuovaMapPoint::kFileExtension);
        if (!point) return "no file";
        std::string titles;
        const auto files = tagFiles();
        for (const std::string& identifier : point->tags().value_or(std::vector<std::string>{})) {
            std::string title = "(no tag file)";
            for (const auto& tag : files)
                if (tag->uuid() == identifier) title = tag->title();
            titles += (titles.empty() ? "" : " and ") + title;
        }
        return "the file tagged " + (titles.empty() ? std::string("nothing") : titles);
    }
    std::string storedTagText(const std::string& name) const {
        const bool inMemory = tervolo::points::QuovaPointTagStore::shared().tagWithTitle(name) != nullptr;
        bool onDisk = false;
        for (const auto& tag : tagFiles())
            onDisk = onDisk || (tag->title() == name && !tag->deletedAt() && !tag->hiddenAt());
        if (inMemory && onDisk) return "the tag " + name + " stored";
        if (inMemory) return "the tag " + name + " in the store without a file";
        if (onDisk) return "the tag " + name + " in a file the store lacks";
        return "no tag " + name;
    }
    static std::shared_ptr<QuovaMapPoint> sharedPoint() {
        for (const auto& point : tervolo::points::QuovaMapPointStore::shared().allPoints())
            if (point && point->uuid() == ProgramHome::kPointID) return point;
        return nullptr;
    }
    static std::string pointText() {
        const auto point = sharedPoint();
        if (!point) return "no point";
        return "point " + point->title().value_or("(none)") + " " + radiusText(point->alarmCircleDiameter());
    }
    static std::string mapText() {
        MainViewController* screen = KeyboardScript::screen();
        const auto point = sharedPoint();
        platform::MKMapViewModel* map = screen ? screen->mainMapView() : nullptr;
        if (!map || !point) return "no map";
        const auto pin = tervolo::mapscreen::QuovaMapPointAnnotation::forPoint(point);
        const auto has = [&pin](const std::vector<std::shared_ptr<platform::MKAnnotation>>& annotations) {
            for (const auto& annotation : annotations)
                if (annotation == pin) return true;
            return false;
        };
        if (!has(map->annotations())) return "no pin";
        char at[64];
        std::snprintf(at, sizeof at, "%.3f %.3f", pin->coordinate().latitude, pin->coordinate().longitude);
        const auto circle = std::dynamic_pointer_cast<platform::MKCircle>(screen->haloForPoint(point));
        return "pin " + pin->title() + " at " + at + (has(map->selectedAnnotations()) ? " selected" : "") +
               " with the circle " + (circle ? number(circle->radius()) : "none");
    }
    std::string stateText() const {
        const std::string text = ProgramHome::read(home.stateFile());
        std::string reason;
        const auto state = platform::RestorationArchive::decodeFile(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), reason);
        if (!state) return "no state";
        const auto screen = state->controllers.find(MainViewController::kRestorationIdentifier);
        if (screen == state->controllers.end()) return "no map in the state";
        const auto selected = screen->second.find("selectedAnnotationID");
        const bool ours =
            selected != screen->second.end() && selected->second.asString() == ProgramHome::kPointID;
        return std::string("the map's state with ") + (ours ? "the point selected" : "no point selected");
    }

    std::string expected_;
    std::vector<std::string> notes_;
    std::vector<std::unique_ptr<tervolo::testsupport::UnwritableFolder>> unwritable_;
};

// What the sheet shows, the point's file and the shared point hold and the map shows, at the start
// of each line.
const std::string kEditedSaved = "sheet open edited, file Kiasma 500 saved anew, point Kiasma 500";
const std::string kAsOpened = "file Harbour 250 saved as opened, point Harbour 250";
const std::string kMapAsOpened = "pin Harbour at 60.160 24.955 selected with the circle 250";
const std::string kStateSaved = "the map's state with the point selected";

// The logout goes on: the edit was written while the sheet stayed open, and the quit that ends
// the program keeps it; the next start finds the map's place with the point selected.
[[noreturn]] void theLogoutThatCompletesKeepsTheEdit() {
    SessionRun run("after the request: " + kEditedSaved + " | " + kStateSaved +
                   " | at the end: status 0, file Kiasma 500 saved anew, " + kStateSaved);
    run.request(Asker::manager);
    run.note("after the request");
    run.noteTheState();
    run.quit();
    run.run();
}

// Another program refused the logout: the sheet is still open with the edit, and its Cancel means
// the point as it was when the sheet opened, in its file (its save stamp too), in the shared point
// and on the map.
[[noreturn]] void theLogoutRefusedThenCancelTakesTheEditBack() {
    SessionRun run("after the request: " + kEditedSaved + " | after Cancel: sheet closed, " + kAsOpened +
                   ", " + kMapAsOpened + " | at the end: status 0, file Harbour 250 saved as opened, " +
                   kStateSaved);
    run.request(Asker::manager);
    run.note("after the request");
    run.press(false);
    run.sheetClosed();
    run.note("after Cancel");
    run.quit();
    run.run();
}

// The logout refused, Save writes as usual and puts the point back on the map, edited.
[[noreturn]] void theLogoutRefusedThenSaveKeepsTheEdit() {
    SessionRun run("after the request: " + kEditedSaved +
                   " | after Save: sheet closed, file Kiasma 500 saved anew, point Kiasma 500, pin Kiasma "
                   "at 60.160 24.955 selected with the circle 500 | at the end: status 0, file Kiasma "
                   "500 saved anew, " +
                   kStateSaved);
    run.request(Asker::manager);
    run.note("after the request");
    run.press(true);
    run.sheetClosed();
    run.note("after Save");
    run.quit();
    run.run();
}

// Checkpoints (a desktop's "save session") end nothing: each writes the sheet's edits as they
// stand, and Escape, the sheet's Cancel from the keys, takes back all of them, to the point as the
// sheet opened rather than as the first checkpoint wrote it.
[[noreturn]] void checkpointsThenEscapeTakeEveryEditBack() {
    SessionRun run("after a checkpoint: " + kEditedSaved +
                   " | after a second: sheet open edited, file Kiasma 750 saved anew, point Kiasma 750"
                   " | after Escape: sheet closed, " +
                   kAsOpened + ", " + kMapAsOpened +
                   " | at the end: status 0, file Harbour 250 saved as opened, " + kStateSaved);
    run.request(Asker::manager);
    run.note("after a checkpoint");
    run.radius(750);
    run.request(Asker::manager);
    run.note("after a second");
    run.escape();
    run.sheetClosed();
    run.note("after Escape");
    run.quit();
    run.run();
}

// A state file that cannot be written (a read-only preferences folder) is logged and holds
// nothing: the answer asks the manager nothing, the sheet shows no alert, the edit is written and
// the logout completes.
[[noreturn]] void anUnwritableStateFileHoldsNoLogout() {
    SessionRun run("asked nothing | after the request: " + kEditedSaved +
                   " | no state | at the end: status 0, file Kiasma 500 saved anew, no state, the "
                   "state's failure logged");
    run.unwritable(run.home.stateFolder());
    run.request(Asker::grantingRequest);
    run.note("after the request");
    run.noteTheState();
    run.quit();
    run.run();
}

// An edit that cannot be written holds the logout: the answer asks for the interaction, then
// cancels, and only that; the reason is on the sheet, the file and the map as the sheet opened, the
// map's state written. Once the file can be written, Cancel closes the sheet over the point as it
// was.
[[noreturn]] void anUnwritableEditCancelsTheLogoutWithItsReasonOnTheSheet() {
    SessionRun run(
        "asked interaction and cancel | after the request: sheet open edited with the alert "
        "Location Not Saved, " +
        kAsOpened + " | " + kStateSaved + " | after Cancel: sheet closed, " + kAsOpened + ", " +
        kMapAsOpened + " | at the end: status 0, file Harbour 250 saved as opened, " + kStateSaved);
    run.unwritable(run.home.pointsFolder());
    run.request(Asker::grantingRequest);
    run.alertShown();
    run.note("after the request");
    run.noteTheState();
    run.okTheAlert();
    run.writableAgain();
    run.press(false);
    run.sheetClosed();
    run.note("after Cancel");
    run.quit();
    run.run();
}

// Qt's manager offscreen lets the program ask nothing: an edit that cannot be written is then not
// cancelled for, its reason still on the sheet; Save writes it once it can.
[[noreturn]] void anUnwritableEditUnderAManagerThatLetsNothingBeAskedStaysOnTheSheet() {
    SessionRun run("after the request: sheet open edited with the alert Location Not Saved, " + kAsOpened +
                   " | after Save: sheet closed, file Kiasma 500 saved anew, point Kiasma 500, pin "
                   "Kiasma at 60.160 24.955 selected with the circle 500 | at the end: status 0, file "
                   "Kiasma 500 saved anew, " +
                   kStateSaved + ", the manager let nothing be asked");
    run.unwritable(run.home.pointsFolder());
    run.request(Asker::manager);
    run.alertShown();
    run.note("after the request");
    run.okTheAlert();
    run.writableAgain();
    run.press(true);
    run.sheetClosed();
    run.note("after Save");
    run.quit();
    run.run();
}

// After a session's save, a Cancel whose point cannot be written back keeps the sheet, its edits
// and the file's as they are, with the reason; once it can, Cancel takes the edit back.
[[noreturn]] void aCancelThatCannotWriteThePointBackKeepsTheSheet() {
    SessionRun run("after the request: " + kEditedSaved +
                   " | after Cancel: sheet open edited with the "
                   "alert Changes Not Discarded, file Kiasma 500 saved anew, point Kiasma 500 | after "
                   "Cancel again: sheet closed, " +
                   kAsOpened + ", " + kMapAsOpened +
                   " | at the end: status 0, file Harbour 250 saved as opened, " + kStateSaved);
    run.request(Asker::manager);
    run.note("after the request");
    run.unwritable(run.home.pointsFolder());
    run.press(false);
    run.alertShown();
    run.note("after Cancel");
    run.okTheAlert();
    run.writableAgain();
    run.press(false);
    run.sheetClosed();
    run.note("after Cancel again");
    run.quit();
    run.run();
}

// A checkpoint with a tag name half typed ("Res", typed after "+" in the tag entry) leaves the
// entry as it was, its name and the keys in its field, and saves the name with the point as Save
// would, its tag made; the sheet's Cancel then takes back the point and the tag it made, which no
// point uses. The checkpoint made the half-typed name a chip and a tag, closing the entry, and
// Cancel left the tag in the store.
[[noreturn]] void aCheckpointLeavesATagNameBeingTypedAndCancelTakesItsTagBack() {
    SessionRun run("after the checkpoint: " + kEditedSaved +
                   " | after the checkpoint: the entry holding \"Res\", the keys on editTagTextField, the "
                   "file tagged Res, the tag Res stored | after Cancel: sheet closed, " +
                   kAsOpened + ", " + kMapAsOpened +
                   " | after Cancel: no sheet, the file tagged nothing, no tag Res | at the end: status 0, "
                   "file Harbour 250 saved as opened, " +
                   kStateSaved);
    run.typeTagName("Res");
    run.request(Asker::manager);
    run.note("after the checkpoint");
    run.noteTheTag("after the checkpoint", "Res");
    run.press(false);
    run.sheetClosed();
    run.note("after Cancel");
    run.noteTheTag("after Cancel", "Res");
    run.quit();
    run.run();
}

// A tag name typed and made a tag by Return in its field is the person's: the sheet's Cancel
// takes back the point's edits and keeps the tag in the store, as it keeps any tag made by Return,
// also when a checkpoint came while the name was being typed. Return then found the tag the
// checkpoint had made for the name, and Cancel took that tag back as the checkpoint's.
[[noreturn]] void aTagMadeByReturnStaysAfterCancel(bool checkpoint) {
    const std::string typed = "the entry holding \"Res\", the keys on editTagTextField, ";
    const std::string returned = "the entry closed, the keys on addTagButton, ";
    const std::string fileTagged = checkpoint ? "the file tagged Res" : "the file tagged nothing";
    std::string expected = "typed: " + typed + "the file tagged nothing, no tag Res | ";
    if (checkpoint) expected += "after the checkpoint: " + typed + fileTagged + ", the tag Res stored | ";
    expected +=
        "after Return: " + returned + fileTagged + ", the tag Res stored | after Cancel: sheet closed, " +
        kAsOpened + ", " + kMapAsOpened +
        " | after Cancel: no sheet, the file tagged nothing, the tag Res stored | at the end: status 0, "
        "file Harbour 250 saved as opened, " +
        kStateSaved + " | at the end: the file tagged nothing, the tag Res stored";
    SessionRun run(expected);
    run.typeTagName("Res");
    run.noteTheTag("typed", "Res");
    if (checkpoint) {
        run.request(Asker::manager);
        run.noteTheTag("after the checkpoint", "Res");
    }
    run.script.add([&run] {
        run.script.key(Qt::Key_Return);
        return true;
    });
    run.script.add([] { return KeyboardScript::details()->editTagStackView()->isHidden(); });
    run.noteTheTag("after Return", "Res");
    run.click(false);
    run.sheetClosed();
    run.note("after Cancel");
    run.noteTheTag("after Cancel", "Res");
    run.quit();
    run.run("Res");
}

// The logout that completes with a tag name typed keeps it as Save would: the point's file names
// the tag, and the tag is stored.
[[noreturn]] void theLogoutThatCompletesKeepsATypedTagName() {
    SessionRun run(
        "after the request: the entry holding \"Res\", the keys on editTagTextField, the file "
        "tagged Res, the tag Res stored | at the end: status 0, file Kiasma 500 saved anew, " +
        kStateSaved + " | at the end: the file tagged Res, the tag Res stored");
    run.typeTagName("Res");
    run.request(Asker::manager);
    run.noteTheTag("after the request", "Res");
    run.quit();
    run.run("Res");
}

// A tag name typed whose tag cannot be written (the tags folder unwritable) holds no logout when the
// point's own edit can be written: the answer asks the manager nothing, the point's file has its
// edit without the tag, no alert takes the keys from the name, which stays typed; once the folder
// can be written, Save makes the tag and the file names it. The failed tag held the logout, and
// the point's edit was not written at all.
[[noreturn]] void aTagNameThatCannotBeWrittenHoldsNoLogout() {
    SessionRun run("asked nothing | after the request: " + kEditedSaved +
                   " | after the request: the entry holding \"Res\", the keys on editTagTextField, the "
                   "file tagged nothing, no tag Res | after Save: sheet closed, file Kiasma 500 saved anew, "
                   "point Kiasma 500, pin Kiasma at 60.160 24.955 selected with the circle 500 | after "
                   "Save: no sheet, the file tagged Res, the tag Res stored | at the end: status 0, file "
                   "Kiasma 500 saved anew, " +
                   kStateSaved);
    run.typeTagName("Res");
    run.unwritable(run.home.tagsFolder());
    run.request(Asker::grantingRequest);
    run.note("after the request");
    run.noteTheTag("after the request", "Res");
    run.writableAgain();
    run.press(true);
    run.sheetClosed();
    run.note("after Save");
    run.noteTheTag("after Save", "Res");
    run.quit();
    run.run();
}

// Each case in a process of its own, its line of what was expected and what was seen on the
// child's error output.
class SessionCommit : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SessionCommit, TheLogoutThatCompletesKeepsTheEdit) {
    EXPECT_EXIT(theLogoutThatCompletesKeepsTheEdit(), ::testing::ExitedWithCode(0), "as expected");
}

TEST_F(SessionCommit, TheLogoutRefusedThenCancelTakesTheEditBack) {
    EXPECT_EXIT(theLogoutRefusedThenCancelTakesTheEditBack(), ::testing::ExitedWithCode(0), "as expected");
}

TEST_F(SessionCommit, TheLogoutRefusedThenSaveKeepsTheEdit) {
    EXPECT_EXIT(theLogoutRefusedThenSaveKeepsTheEdit(), ::testing::ExitedWithCode(0), "as expected");
}

TEST_F(SessionCommit, CheckpointsThenEscapeTakeEveryEditBack) {
    EXPECT_EXIT(checkpointsThenEscapeTakeEveryEditBack(), ::testing::ExitedWithCode(0), "as expected");
}

TEST_F(SessionCommit, AnUnwritableStateFileHoldsNoLogout) {
    EXPECT_EXIT(anUnwritableStateFileHoldsNoLogout(), ::testing::ExitedWithCode(0), "as expected");
}

TEST_F(SessionCommit, AnUnwritableEditCancelsTheLogoutWithItsReasonOnTheSheet) {
    EXPECT_EXIT(anUnwritableEditCancelsTheLogoutWithItsReasonOnTheSheet(), ::testing::ExitedWithCode(0),
                "as expected");
}

TEST_F(SessionCommit, AnUnwritableEditUnderAManagerThatLetsNothingBeAskedStaysOnTheSheet) {
    EXPECT_EXIT(anUnwritableEditUnderAManagerThatLetsNothingBeAskedStaysOnTheSheet(),
                ::testing::ExitedWithCode(0), "as expected");
}

TEST_F(SessionCommit, ACheckpointLeavesATagNameBeingTypedAndCancelTakesItsTagBack) {
    EXPECT_EXIT(aCheckpointLeavesATagNameBeingTypedAndCancelTakesItsTagBack(), ::testing::ExitedWithCode(0),
                "as expected");
}

TEST_F(SessionCommit, ATagMadeByReturnStaysAfterCancelWithOrWithoutACheckpoint) {
    for (const bool checkpoint : {false, true}) {
        SCOPED_TRACE(checkpoint ? "a checkpoint while the name was typed" : "no checkpoint");
        EXPECT_EXIT(aTagMadeByReturnStaysAfterCancel(checkpoint), ::testing::ExitedWithCode(0),
                    "as expected");
    }
}

TEST_F(SessionCommit, TheLogoutThatCompletesKeepsATypedTagName) {
    EXPECT_EXIT(theLogoutThatCompletesKeepsATypedTagName(), ::testing::ExitedWithCode(0), "as expected");
}

TEST_F(SessionCommit, ATagNameThatCannotBeWrittenHoldsNoLogout) {
    EXPECT_EXIT(aTagNameThatCannotBeWrittenHoldsNoLogout(), ::testing::ExitedWithCode(0), "as expected");
}

TEST_F(SessionCommit, ACancelThatCannotWriteThePointBackKeepsTheSheet) {
    EXPECT_EXIT(aCancelThatCannotWriteThePointBackKeepsTheSheet(), ::testing::ExitedWithCode(0),
                "as expected");
}

}  // namespace
