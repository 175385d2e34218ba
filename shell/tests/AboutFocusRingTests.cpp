// The focus ring on About, as the keys move it over every control at the smallest window, light and
// dark: each control that takes the keys shows the ring, the ring goes round the control's text and
// never over it (a wrapped copyright line included), and it stands out 3:1 from the control's face
// and from what is around it. The focused windows are written for a person to look at.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <optional>
#include <set>
#include <string>

#include "AboutScreenTestSupport.hpp"
#include "testsupport/ui/FocusRingProbe.hpp"

namespace tervolo::shell {
namespace {

std::string focusedControlName(const QWidget& control) {
    if (!control.objectName().isEmpty()) return control.objectName().toStdString();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&control))
        return button->text().toStdString();
    return control.metaObject()->className();
}

class AboutFocusRingTest : public shell_test::AboutScreenTest {};

TEST_F(AboutFocusRingTest, TheRingOfEveryControlGoesRoundItsTextAndStandsOut) {
    installMailProgram();
    // A copyright line long enough to wrap at the smallest window.
    platform::Bundle::main().setInfoDictionaryForTesting(platform::PropertyValue::Dictionary{
        {"CFBundleName", "TervoloNG"},
        {"CFBundleVersion", "2.10"},
        {"QXBuildNumber", "7"},
        {"QuovaCopyright",
         "Copyright \xC2\xA9 2026 The TervoloNG authors and the many friends who drew its maps "
         "and wrote its words"}});
    struct Look {
        const char* suffix;
        bool dark;
        double ratio;
    };
    const Look looks[] = {{"light", false, 1}, {"dark", true, 1}, {"light@2x", false, 2}};
    for (const Look& look : looks) {
        SCOPED_TRACE(look.suffix);
        std::optional<shell_test::DarkPaletteScope> dark;
        if (look.dark) dark.emplace();
        auto about = presentAbout(QSize(576, 432));
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        ASSERT_GT(about->appCopyLabel()->heightForWidth(about->appCopyLabel()->width()),
                  about->appCopyLabel()->heightForWidth(100000))
            << "the copyright line does not wrap";
        std::set<std::string> ringed;
        for (int tab = 0; tab < 12; ++tab) {
            QTest::keyClick(window_->windowHandle(), Qt::Key_Tab);
            shell_test::settle();
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            const std::string name = focusedControlName(*focus);
            if (ringed.count(name) != 0) continue;
            SCOPED_TRACE(name);
            ringed.insert(name);
            const auto probe = testsupport::probeFocusRing(*window_, *focus, look.ratio);
            shell_test::saveScreenshot(
                probe.focused, QStringLiteral("about-ring-%1-%2")
                                   .arg(QString::fromStdString(name), QString::fromLatin1(look.suffix)));
            EXPECT_GT(probe.ringPixels, 0) << probe.describe();
            EXPECT_GT(probe.textPixels, 0) << probe.describe();
            EXPECT_EQ(probe.textUnderRing, 0) << probe.describe();
            EXPECT_TRUE(probe.ringSurroundsText) << probe.describe();
            EXPECT_GE(probe.contrastInside, 3.0) << probe.describe();
            EXPECT_GE(probe.contrastOutside, 3.0) << probe.describe();
        }
        for (const char* control :
             {"appCopyLabel", "imprintLabel", "feedbackButton", "tellFriendButton", "creditsButton"})
            EXPECT_EQ(ringed.count(control), 1u) << control << " never took the keys";
    }
}

}  // namespace
}  // namespace tervolo::shell
