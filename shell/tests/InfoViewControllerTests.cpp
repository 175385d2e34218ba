/*
 * Tests for the About screen, each starting from the fixture's presentAbout(). A test drives the
 * screen by direct calls, mouse clicks, simulated gestures, context menus or key presses. It then
 * checks the console lines the screen writes, the URLs and alerts caught by recorders, the
 * navigation stack and the stored user defaults. Most tests clear console_ just before the action
 * under test, so only that action's lines are compared. The two helpers find menu actions by their
 * shown text and decode a mailto URL into its query fields.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QContextMenuEvent>
#include <QPointer>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <QWindow>

#include <set>
#include <string>
#include <vector>

#include "AboutScreenTestSupport.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/text/UUID.hpp"
#include "platform/ui/AlertController.hpp"
#include "platform/ui/GestureRecognizer.hpp"
#include "platform/ui/NavigationItem.hpp"
#include "platform/ui/OpenURL.hpp"
#include "platform/ui/PresentationRecorder.hpp"
#include "shell/CreditsViewController.hpp"
#include "shell/FeedbackMail.hpp"

namespace tervolo::shell {
namespace {

using Idiom = appinfo::UIDevice_QuovaAdditions::Idiom;
using shell_test::AboutScreenTest;

// Returns the first action whose text equals the title exactly, or nullptr when no action matches.
QAction* actionTitled(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions()) {
        if (action->text() == title) return action;
    }
    return nullptr;
}

// Keeps menu order, so comparing with a QStringList checks both the titles and their order.
QStringList titles(QMenu& menu) {
    QStringList out;
    for (QAction* action : menu.actions()) out << action->text();
    return out;
}

// The three fields of a feedback "mailto:" URL, decoded.
struct MailtoFields {
    // path is what lies between "mailto:" and "?", so it is empty when the recipient travels as a
    // "to" field.
    std::string path, to, subject, body;
    // Counts every query item, so an extra cc or bcc field smuggled into the URL would push it
    // above 3.
    int fieldCount = 0;
};
// Uses EXPECT rather than ASSERT on the scheme, so a wrong scheme is reported but the fields are
// still decoded. A missing key yields an empty string, and FullyDecoded undoes all
// percent-escapes.
MailtoFields parseMailto(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url));
    EXPECT_EQ(parsed.scheme(), "mailto");
    const QUrlQuery query(parsed);
    MailtoFields fields;
    fields.path = parsed.path().toStdString();
    fields.fieldCount = static_cast<int>(query.queryItems().size());
    fields.to = query.queryItemValue("to", QUrl::FullyDecoded).toStdString();
    fields.subject = query.queryItemValue("subject", QUrl::FullyDecoded).toStdString();
    fields.body = query.queryItemValue("body", QUrl::FullyDecoded).toStdString();
    return fields;
}

// Each case pairs an idiom with the device type it must produce, the name shown and the font
// factor. Pad and desktop both read "for Linux" and scale every label by 1.5, while tv drops the
// suffix.
TEST_F(AboutScreenTest, NameFontsAndTextsByDeviceType) {
    struct Case {
        Idiom idiom;
        int32_t deviceType;
        const char* name;
        double factor;
    } cases[] = {
        {Idiom::phone, 0, "TervoloNG for iOS", 1.0},
        {Idiom::pad, 2, "TervoloNG for Linux", 1.5},
        {Idiom::mac, 3, "TervoloNG for Linux", 1.5},
        {Idiom::tv, 4, "TervoloNG", 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell_test::IdiomScope idiom(c.idiom);
        // Confirms the IdiomScope took effect before the screen is built, so later mismatches
        // point at the screen itself.
        ASSERT_EQ(appinfo::UIDevice_QuovaAdditions::quovaDeviceType(), c.deviceType);
        auto about = presentAbout();
        EXPECT_EQ(about->title(), "About");
        EXPECT_EQ(about->appNameLabel()->text().toStdString(), c.name);
        EXPECT_EQ(about->versionLabel()->text(), "version 2.10. (7)");
        EXPECT_EQ(about->imprintLabel()->text(), "Imprint");
        // The imprint reads as a link.
        EXPECT_EQ(about->imprintLabel()->foregroundRole(), QPalette::WindowText);
        EXPECT_EQ(about->imprintLabel()->palette().color(QPalette::WindowText),
                  QApplication::palette().color(QPalette::Link));
        EXPECT_EQ(about->appCopyLabel()->text(),
                  QString::fromUtf8("Copyright \xC2\xA9 2026 The TervoloNG authors"));
        // In Qt button text, "&&" shows one ampersand, while a single "&" would mark the next
        // letter as a keyboard mnemonic.
        EXPECT_EQ(about->feedbackButton()->text(), "Feedback && Contact") << "an ampersand, not a mnemonic";
        EXPECT_EQ(about->creditsButton()->text(), "Credits");
        // Each label is expected at base × its scale constant × the case factor, e.g. base ×
        // kAppNameFontScale × 1.5 on the desktop.
        const double base = QApplication::font().pointSizeF();
        EXPECT_DOUBLE_EQ(about->appNameLabel()->font().pointSizeF(),
                         base * InfoViewController::kAppNameFontScale * c.factor);
        EXPECT_DOUBLE_EQ(about->versionLabel()->font().pointSizeF(),
                         base * InfoViewController::kVersionFontScale * c.factor);
        EXPECT_DOUBLE_EQ(about->imprintLabel()->font().pointSizeF(),
                         base * InfoViewController::kImprintFontScale * c.factor);
        EXPECT_DOUBLE_EQ(about->appCopyLabel()->font().pointSizeF(),
                         base * InfoViewController::kCopyrightFontScale * c.factor);
        // The Done item quits, and says so to assistive technologies.
        auto done = about->navigationItem().rightBarButtonItem();
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->title(), "Done");
        EXPECT_EQ(done->style(), platform::BarButtonItem::Style::done);
        EXPECT_EQ(done->accessibilityLabel(), "Quit");
        ASSERT_NE(done->view(), nullptr);
        EXPECT_EQ(done->view()->accessibleName(), "Quit");
        console_.clear();
        done->trigger();
        // Triggering Done leaves nothing presented on screen_ and logs exactly one line.
        EXPECT_EQ(screen_->presentedViewController(), nullptr);
        EXPECT_EQ(console_.lines(), std::vector<std::string>{"quit view tapped"});
    }
}

TEST_F(AboutScreenTest, MissingBuildNumberReadsAsTheMissingObject) {
    platform::Bundle::main().setInfoDictionaryForTesting(
        platform::PropertyValue::Dictionary{{"CFBundleName", "TervoloNG"}, {"CFBundleVersion", "3"}});
    auto about = presentAbout();
    EXPECT_EQ(about->versionLabel()->text(), "version 3.. ((null))");
    EXPECT_EQ(about->appCopyLabel()->text(), "");
}

TEST_F(AboutScreenTest, WithoutAMailProgramNoTellAFriendAndFeedbackShowsTheNotice) {
    // Both recorders exist before the click, so any opened URL or presented alert is captured.
    platform::OpenURLRecorder opened;
    platform::PresentationRecorder presentations;
    auto about = presentAbout();
    // A null pointer shows the button was never created, rather than created and hidden.
    EXPECT_EQ(about->tellFriendButton(), nullptr) << "removed, not just hidden";
    console_.clear();
    // A real mouse click goes through the button's signal, unlike the direct feedbackButtonTapped
    // call in the next test.
    QTest::mouseClick(about->feedbackButton(), Qt::LeftButton);
    EXPECT_EQ(console_.lines(),
              (std::vector<std::string>{"feedback button tapped", "device can't send mail"}));
    auto alert = presentations.topAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), "Notice");
    EXPECT_EQ(alert->message(),
              "Your device can't send email at this point. You may configure email in the Setting app.");
    EXPECT_EQ(alert->preferredStyle(), platform::AlertController::Style::alert);
    EXPECT_EQ(presentations.actionTitles(), std::vector<std::string>{"OK"});
    EXPECT_EQ(alert->actions()[0]->style(), platform::AlertAction::Style::defaultValue);
    // The last recorded presentation is the alert's, and it was animated.
    EXPECT_TRUE(presentations.entries().back().animated);
    // Choosing OK dismisses the alert, so no alert remains on top afterwards.
    EXPECT_TRUE(presentations.chooseAction("OK"));
    EXPECT_EQ(presentations.topAlert(), nullptr);
    EXPECT_TRUE(opened.urls().empty());
}

TEST_F(AboutScreenTest, WithAMailProgramFeedbackOpensTheMail) {
    // The fake model "Desk 9000" becomes the start of the technical line in the mail body.
    installMailProgram();
    platform::Sysctl::setFakeForTesting("hw.model", std::string("Desk 9000"));
    shell_test::IdiomScope idiom(Idiom::mac);
    const auto vendor = platform::UUID::fromString("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
    struct Case {
        const char* name;
        std::optional<platform::UUID> vendorID;
        std::optional<std::string> systemVersion;
        std::string to;
        std::string technicalLine;
    } cases[] = {
        {"vendor identifier", vendor, std::string("12"),
         "\"QuovaApps Support\"<0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9@support.tervolo.invalid>",
         "Desk 9000/TervoloNG 2.10 on Linux 12"},
        {"no vendor identifier, no system version", std::nullopt, std::nullopt,
         "\"QuovaApps Support\"<support@tervolo.invalid>", "Desk 9000/TervoloNG 2.10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The per-case lambdas decide the recipient. With a vendor UUID it becomes the address's
        // local part. Without one the fixed support address is used, and a missing system version
        // drops " on Linux 12" from the technical line.
        idiom.sources().identifierForVendor = [v = c.vendorID] { return v; };
        idiom.sources().systemVersion = [v = c.systemVersion] { return v; };
        platform::OpenURLRecorder opened;
        auto about = presentAbout();
        platform::PresentationRecorder presentations;
        ASSERT_NE(about->tellFriendButton(), nullptr);
        EXPECT_EQ(about->tellFriendButton()->text(), "Tell a friend");
        console_.clear();
        about->feedbackButtonTapped();
        EXPECT_EQ(console_.lines(), std::vector<std::string>{"feedback button tapped"});
        EXPECT_TRUE(presentations.entries().empty()) << "no notice";
        // Exactly one URL is opened per tap.
        ASSERT_EQ(opened.urls().size(), 1u);
        const MailtoFields mail = parseMailto(opened.urls()[0]);
        EXPECT_EQ(mail.path, "");
        EXPECT_EQ(mail.fieldCount, 3);
        EXPECT_EQ(mail.to, c.to);
        EXPECT_EQ(mail.subject, "TervoloNG Feedback");
        // The expected body is the prompt, a blank line, twelve more CRLFs, then the marker, a
        // blank line and the technical line. That makes fourteen line breaks before the marker,
        // all CRLF.
        std::string expected = "(please type your message here)\r\n\r\n";
        for (int i = 0; i < 12; ++i) expected += "\r\n";
        expected += "*** Don't edit technical info below ***\r\n\r\n" + c.technicalLine;
        EXPECT_EQ(mail.body, expected);
    }
}

// A machine model or name with markup, "&", "?" or line breaks stays text:
// it adds no header field, recipient or markup to the mail.
TEST_F(AboutScreenTest, DeviceTextsCannotInjectIntoTheMail) {
    // Packs tags, "&", "?", would-be cc/bcc fields, a "#" fragment, a real newline and a literal
    // "%0A" into one model string.
    const std::string hostile = "Desk <b>9000</b> & Co?cc=spy@example.invalid&bcc=x#frag\n%0Aend";
    // The fields fill the technical line in order: model, app name, version, system name and
    // system version, joined as "model/name version on system version".
    FeedbackTechnicalInfo info{hostile, "Tervolo \"NG\"", "1.0 'beta'", std::string("Linux"),
                               std::string("12")};
    const std::string html = feedbackHTMLBody(info);
    // In the HTML body, <, >, &, " and ' become entities, so no raw "<b>" survives.
    EXPECT_NE(html.find("Desk &lt;b&gt;9000&lt;/b&gt; &amp; Co?cc=spy@example.invalid&amp;bcc=x#frag"),
              std::string::npos);
    EXPECT_NE(html.find("/Tervolo &quot;NG&quot; 1.0 &#39;beta&#39; on Linux 12"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);

    FeedbackMail mail{feedbackRecipient("", "support.tervolo.invalid", "support@tervolo.invalid"),
                      "Subject & more", html};
    const std::string plain = mail.plainTextBody();
    // The plain body turns the entities back into text: everything after the last "Desk" equals
    // the raw model plus the rest of the technical line.
    EXPECT_EQ(plain.substr(plain.rfind("Desk")), hostile + "/Tervolo \"NG\" 1.0 'beta' on Linux 12");
    const std::string url = mail.mailtoURL();
    EXPECT_EQ(url.rfind("mailto:?to=", 0), 0u);
    // Skips "mailto:" and allows only unreserved characters plus %?=&. Everything else, including
    // '@', '#', spaces, quotes and line breaks, must be percent-encoded.
    for (char c : url.substr(7)) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) ||
                    std::string("-._~%?=&").find(c) != std::string::npos)
            << "unencoded '" << c << "'";
    }
    const MailtoFields fields = parseMailto(url);
    // Still three fields: the cc= and bcc= inside the model stayed encoded text within the body.
    EXPECT_EQ(fields.fieldCount, 3);
    EXPECT_EQ(fields.subject, "Subject & more");
    EXPECT_EQ(fields.to, "\"QuovaApps Support\"<support@tervolo.invalid>");
    // In the decoded body, the model's real newline has become CRLF, while the literal "%0A"
    // survives as text.
    EXPECT_NE(fields.body.find("Desk <b>9000</b> & Co?cc=spy@example.invalid&bcc=x#frag\r\n%0Aend"),
              std::string::npos);
}

TEST_F(AboutScreenTest, WebPageTapsOpenTheMakersPage) {
    platform::OpenURLRecorder opened;
    auto about = presentAbout();
    console_.clear();
    for (QLabel* label : {about->appCopyLabel(), about->imprintLabel()}) {
        // Each of the two labels carries exactly one recognizer, and setting it to Ended acts as a
        // completed tap.
        const auto recognizers = platform::gestureRecognizers(label);
        ASSERT_EQ(recognizers.size(), 1u);
        recognizers[0]->simulateState(platform::GestureRecognizer::State::Ended);
    }
    // These five entry points log five lines in call order, and together they open the maker's
    // page three times.
    about->viewHomePageButtonTapped();
    about->showSettingsView();
    about->reallyRateApp();
    EXPECT_EQ(console_.lines(), (std::vector<std::string>{"tap onto copyright notice", "tap onto imprint",
                                                          "viewHomePageButtonTapped",
                                                          "show settings view tapped", "reallyRateApp"}));
    EXPECT_EQ(opened.urls(), std::vector<std::string>(3, "https://www.tervolo.invalid/"));
}

TEST_F(AboutScreenTest, DebugMenuTwiceTogglesTheTileDebugDefault) {
    auto about = presentAbout();
    auto& defaults = platform::UserDefaults::standard();
    // With the key absent at the start, the debug default reads false.
    EXPECT_FALSE(InfoViewController::showsTileDebugInfo());

    console_.clear();
    auto first = about->contextMenuInteraction(QPointF(10, 10));
    EXPECT_EQ(console_.lines(),
              std::vector<std::string>{"InfoViewController: context menu configuration requested"});
    EXPECT_EQ(first->title(), "Debug Options");
    EXPECT_EQ(titles(*first), (QStringList{"Crash", "Clear Map Cache", "Show Tile Debug Info"}));
    // Gathers the menu's and its actions' object names. Each menu gives four, so eight means no
    // identifier repeats between the two menus.
    std::set<QString> identifiers{first->objectName()};
    for (QAction* action : first->actions()) {
        EXPECT_TRUE(action->icon().isNull());
        identifiers.insert(action->objectName());
    }
    console_.clear();
    // Triggering "Show" logs one line and stores true.
    actionTitled(*first, "Show Tile Debug Info")->trigger();
    EXPECT_EQ(console_.lines(), std::vector<std::string>{"tileDebugAction"});
    EXPECT_EQ(defaults.boolValue("shouldShowTileDebugInfo"), std::optional<bool>(true));

    // The second menu is built from the new value, so it offers "Hide".
    auto second = about->contextMenuInteraction(QPointF(10, 10));
    EXPECT_EQ(titles(*second), (QStringList{"Crash", "Clear Map Cache", "Hide Tile Debug Info"}));
    identifiers.insert(second->objectName());
    for (QAction* action : second->actions()) identifiers.insert(action->objectName());
    EXPECT_EQ(identifiers.size(), 8u) << "fresh identifiers each time";
    for (const QString& identifier : identifiers) {
        EXPECT_TRUE(platform::UUID::fromString(identifier.toStdString()).has_value())
            << identifier.toStdString();
    }
    // The first menu still holds the choice it was built with.
    actionTitled(*first, "Show Tile Debug Info")->trigger();
    EXPECT_EQ(defaults.boolValue("shouldShowTileDebugInfo"), std::optional<bool>(true));
    actionTitled(*second, "Hide Tile Debug Info")->trigger();
    EXPECT_EQ(defaults.boolValue("shouldShowTileDebugInfo"), std::optional<bool>(false));

    // The stored value read as the platform reads an integer.
    struct Stored {
        std::optional<platform::PropertyValue> value;
        bool shows;
    } stored[] = {{std::nullopt, false},
                  {platform::PropertyValue(int64_t(2)), true},
                  {platform::PropertyValue(int64_t(0)), false},
                  {platform::PropertyValue(0.5), false},
                  {platform::PropertyValue("1"), true},
                  {platform::PropertyValue("no"), false}};
    for (const auto& s : stored) {
        if (s.value) {
            defaults.set("shouldShowTileDebugInfo", *s.value);
        } else {
            defaults.remove("shouldShowTileDebugInfo");
        }
        EXPECT_EQ(InfoViewController::showsTileDebugInfo(), s.shows);
    }
}

TEST_F(AboutScreenTest, RightClickOnTheLogoPopsUpTheDebugMenu) {
    auto about = presentAbout();
    console_.clear();
    // The local point (5, 5) and its global position describe the same spot, as a real right-click
    // would.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            about->logoImageView()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(about->logoImageView(), &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(titles(*menu), (QStringList{"Crash", "Clear Map Cache", "Show Tile Debug Info"}));
    EXPECT_EQ(console_.lines(),
              std::vector<std::string>{"InfoViewController: context menu configuration requested"});
    // The QPointer nulls itself when the menu is destroyed.
    QPointer<QMenu> closed(menu);
    menu->close();
    // Runs the pending deferred deletions so that a menu deleted on close is actually gone before
    // the check.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull()) << "the menu goes when it closes";
}

TEST_F(AboutScreenTest, ClearMapCacheReachesTheMapScreenOnlyWhenItIsTheRoot) {
    auto about = presentAbout();
    console_.clear();
    // With the map screen as root, the cache clear reaches it once and logs its line.
    actionTitled(*about->contextMenuInteraction({}), "Clear Map Cache")->trigger();
    EXPECT_EQ(screen_->cacheClears, 1);
    EXPECT_EQ(console_.lines().back(), "clearCacheAction");

    // Another root: only the line.
    auto other = std::make_shared<shell_test::OtherScreen>();
    window_->setRootViewController(other);
    actionTitled(*about->contextMenuInteraction({}), "Clear Map Cache")->trigger();
    // The count stays at 1 after the root changes, so screen_ was not called the second time.
    EXPECT_EQ(screen_->cacheClears, 1);
}

// "Crash" ends the process abnormally, one turn of the main queue after the
// choice. The child is bounded by an alarm and writes no core file.
TEST_F(AboutScreenTest, CrashAbortsOneMainQueueTurnLater) {
    // The "threadsafe" style re-runs the test binary for the child, which suits a process where Qt
    // may already have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto crashThroughTheMenu = [this] {
        // In the child, a 30-second alarm at its default action kills a hung run. A zero core
        // limit and a non-dumpable process keep the abort from writing a core file.
        signal(SIGALRM, SIG_DFL);
        alarm(30);
        const struct rlimit none { 0, 0 };
        setrlimit(RLIMIT_CORE, &none);
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        // Whatever a crash reporter installed, the abort must end the process.
        signal(SIGABRT, SIG_DFL);
        platform::LineWriter::standardError().setSink({});
        auto about = presentAbout();
        actionTitled(*about->contextMenuInteraction({}), "Crash")->trigger();
        // Logged after the trigger, this line proves the abort did not happen inside the trigger
        // itself.
        platform::LineWriter::standardError().writeLine("still running");
        // Running the main queue until idle is where the abort is expected, right after "crashing
        // app!".
        platform::RunLoop::runUntilIdle();
        platform::LineWriter::standardError().writeLine("not reached");
        // Reaching this exits with status 0, which does not match KilledBySignal(SIGABRT), so the
        // death test fails.
        _exit(0);
    };
    // The regex must match the child's whole stderr tail, and "$" forbids anything after "crashing
    // app!".
    EXPECT_EXIT(crashThroughTheMenu(), ::testing::KilledBySignal(SIGABRT),
                "crashAction\nstill running\ncrashing app!\n$");
}

TEST_F(AboutScreenTest, CreditsButtonPushesCreditsAndFocusStartsOnIt) {
    auto about = presentAbout();
    // Focus only counts once the window is really active, so the test waits for that first.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    EXPECT_TRUE(about->creditsButton()->hasFocus());
    console_.clear();
    QTest::mouseClick(about->creditsButton(), Qt::LeftButton);
    EXPECT_EQ(console_.lines(), std::vector<std::string>{"tap show credits view"});
    // The stack holds About and, above it, the pushed Credits screen.
    ASSERT_EQ(navigation_->viewControllers().size(), 2u);
    auto credits = std::dynamic_pointer_cast<CreditsViewController>(navigation_->topViewController());
    ASSERT_NE(credits, nullptr);
    EXPECT_EQ(credits->title(), "Credits");
}

}  // namespace
}  // namespace tervolo::shell

namespace tervolo::shell {
namespace {

// About's buttons by the keys, sent to the window: Return on Credits (where the keys start) opens
// Credits; keypad Enter and Space on "Feedback & Contact" write the mail.
TEST_F(AboutScreenTest, CreditsAndFeedbackOpenByReturnEnterAndSpace) {
    // Needed so the feedback button opens a mailto URL instead of showing the notice.
    installMailProgram();
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
        {"Space", Qt::Key_Space, Qt::NoModifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh About screen per case puts focus back on Credits.
        auto about = presentAbout();
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        QWindow* window = window_->windowHandle();
        ASSERT_TRUE(about->creditsButton()->hasFocus());
        // The key goes to the QWindow, so Qt routes it to whichever widget has focus.
        QTest::keyClick(window, c.key, c.modifiers);
        shell_test::settle();
        ASSERT_EQ(navigation_->viewControllers().size(), 2u);
        EXPECT_NE(std::dynamic_pointer_cast<CreditsViewController>(navigation_->topViewController()),
                  nullptr);

        about = presentAbout();
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        window = window_->windowHandle();
        // Backtab moves focus backwards. The bound of six presses keeps the loop finite, and the
        // ASSERT below reports it if the feedback button never gains focus.
        for (int i = 0; i < 6 && !about->feedbackButton()->hasFocus(); ++i)
            QTest::keyClick(window, Qt::Key_Backtab);
        ASSERT_TRUE(about->feedbackButton()->hasFocus());
        platform::OpenURLRecorder opened;
        QTest::keyClick(window, c.key, c.modifiers);
        shell_test::settle();
        ASSERT_EQ(opened.urls().size(), 1u);
        // rfind with position 0 only matches at the start, so this checks that the URL begins with
        // "mailto:".
        EXPECT_EQ(opened.urls()[0].rfind("mailto:", 0), 0u);
    }
}

}  // namespace
}  // namespace tervolo::shell
