// Screenshots of the "My Location" sheet: with a position and a 500 m
// circle, without a position, and with the radius sheet open; light and dark
// desktop palettes, device pixel ratios 1 and 2.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <set>

#include "location/ui/tests/UserLocationSettingsTestSupport.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/AlertController.hpp"
#include "platform/ui/PresentationRecorder.hpp"
#include "points/QuovaUserDefaults.hpp"
#include "testsupport/ui/FocusRingProbe.hpp"
#include "testsupport/ui/ScreenshotSupport.hpp"

namespace location_ui_test {
namespace {

// The shared dark screenshot palette with only its Mid role changed.
QPalette darkPalette() {
    QPalette dark = tervolo::testsupport::darkScreenshotPalette();
    dark.setColor(QPalette::Mid, QColor(0x60, 0x63, 0x66));
    return dark;
}

// Renders the widget over the window colour at the given device pixel ratio, so shots at 1 and 2
// come from the same widget state.
QImage grab(QWidget& widget, double ratio) {
    return tervolo::testsupport::renderOnWindowColour(widget, ratio);
}

class UserLocationSettingsScreenshotTest : public UserLocationSettingsTest {
  protected:
    // Restores the default application palette before the base fixture tears down, so a dark run
    // cannot leak into the next test.
    void TearDown() override {
        QApplication::setPalette(QPalette());
        UserLocationSettingsTest::TearDown();
    }

    // With a map, waits until its cells are in so the map is not blank; then settles events and
    // saves the same state twice, the second name with an "@2x" suffix.
    void shoot(const QString& name, platform::MKMapView* map) {
        if (map) {
            ASSERT_TRUE(map->waitForCells());
        }
        settle();
        saveScreenshot(grab(*window_, 1), name);
        saveScreenshot(grab(*window_, 2), name + QStringLiteral("@2x"));
    }
};

TEST_F(UserLocationSettingsScreenshotTest, WithAPositionWithoutOneAndWithTheRadiusSheet) {
    // Each of the light and dark palettes runs through four shots: position with circle, focused
    // coordinate, radius sheet, and no position.
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? darkPalette() : QPalette());
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");

        // Stored before opening because loading reads it; the halo check then proves the circle
        // was applied.
        tervolo::points::QuovaUserDefaults::shared().setUserLocationRadius(500);
        auto screen = open(helsinki());
        ASSERT_NE(screen->halo(), nullptr);
        shoot(QStringLiteral("settings-position-500m-") + theme, screen->map());
        // The whole coordinate text shows beside the copy button.
        EXPECT_EQ(screen->coordinateLabel()->shownText(), screen->coordinateLabel()->text());
        EXPECT_LE(screen->coordinateLabel()->geometry().right(),
                  screen->copyCoordinatesButton()->geometry().left());
        // With the keys on it, the coordinate shows its ring round the whole text.
        for (int tab = 0; tab < 12 && QApplication::focusWidget() != screen->coordinateLabel(); ++tab) {
            // Tab is pressed at most twelve times until the coordinate label has focus; the assert
            // below fails if it never gets there.
            QTest::keyClick(window_->windowHandle(), Qt::Key_Tab);
            settle();
        }
        ASSERT_EQ(QApplication::focusWidget(), screen->coordinateLabel());
        // Focus must not cut the coordinate text short.
        EXPECT_EQ(screen->coordinateLabel()->shownText(), screen->coordinateLabel()->text());
        shoot(QStringLiteral("settings-coordinate-focused-") + theme, screen->map());

        // Opens the radius sheet from its bar item; Cancel then closes it and the screen is
        // dismissed without animation before the next case.
        screen->radiusBarButton()->trigger();
        settle();
        ASSERT_EQ(topAlertTitle(), "Circle Radius");
        shoot(QStringLiteral("settings-radius-sheet-") + theme, screen->map());
        ASSERT_TRUE(recorder_->chooseAction("Cancel"));
        navigation_->dismiss(false);
        settle();

        // A stored format is set for the no-position case, where the label still shows
        // "(unknown)"; the key is removed at the end so the next palette starts clean.
        platform::UserDefaults::standard().set("coordinateFormat", platform::PropertyValue(5));
        auto unknown = open(std::nullopt);
        shoot(QStringLiteral("settings-no-position-") + theme, unknown->map());
        navigation_->dismiss(false);
        settle();
        platform::UserDefaults::standard().remove("coordinateFormat");
    }
}

// The focus ring on every button of the radius and bubble style sheets as Tab goes round them at
// the smallest window, light and dark: along the button's edge, never over its title, 3:1 from its
// face and from the card around it (the style marked a focused button with a 1-px border).
TEST_F(UserLocationSettingsScreenshotTest, TheRingOfEverySheetButtonGoesRoundItsTitleAndStandsOut) {
    // For both palettes and both the radius and bubble style sheets, every button Tab reaches is
    // probed once.
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? darkPalette() : QPalette());
        auto screen = open(helsinki());
        // The window is made small and activated, and the test waits for activation so Tab and
        // Escape reach it.
        window_->resize(576, 432);
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        settle();
        struct Sheet {
            const char* name;
            std::function<void()> open;
        };
        // Each entry names a sheet for the trace and opens it from its bar item.
        const Sheet sheets[] = {{"radius", [&] { screen->radiusBarButton()->trigger(); }},
                                {"style", [&] { screen->bubbleStyleButton()->trigger(); }}};
        for (const Sheet& sheet : sheets) {
            SCOPED_TRACE(sheet.name);
            sheet.open();
            settle();
            // Names already probed; Tab coming back to one means the ring has been round every
            // button, so the loop stops. Sixteen presses bound it otherwise.
            std::set<std::string> probed;
            for (int tab = 0; tab < 16; ++tab) {
                auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
                // Focus must stay on a push button of the sheet the whole way round.
                ASSERT_NE(button, nullptr) << "the keys are not on a button of the sheet";
                const std::string name = button->text().toStdString();
                if (probed.count(name) != 0) break;
                probed.insert(name);
                SCOPED_TRACE(name);
                // The probe's result holds the focused image, the pixel counts, the containment
                // and the contrasts checked below; describe() puts them into failure messages.
                const auto probe = tervolo::testsupport::probeFocusRing(*window_, *button, 1);
                // Where the keys start (Cancel) and the first option Tab reaches.
                if (tab <= 1) {
                    saveScreenshot(probe.focused,
                                   QStringLiteral("settings-%1-sheet-ring-%2-%3")
                                       .arg(QString::fromLatin1(sheet.name),
                                            tab == 0 ? QStringLiteral("start") : QStringLiteral("next"),
                                            dark ? QStringLiteral("dark") : QStringLiteral("light")));
                }
                EXPECT_GT(probe.textPixels, 0) << probe.describe();
                EXPECT_EQ(probe.textUnderRing, 0) << probe.describe();
                EXPECT_TRUE(probe.ringSurroundsText) << probe.describe();
                EXPECT_GE(probe.contrastInside, 3.0) << probe.describe();
                EXPECT_GE(probe.contrastOutside, 3.0) << probe.describe();
                QTest::keyClick(window_->windowHandle(), Qt::Key_Tab);
                settle();
            }
            // A sheet has at least three buttons, and Cancel is reached exactly once per round.
            EXPECT_GE(probed.size(), 3u);
            EXPECT_EQ(probed.count("Cancel"), 1u);
            // Escape must close the sheet, leaving no alert on top.
            QTest::keyClick(window_->windowHandle(), Qt::Key_Escape);
            settle();
            ASSERT_EQ(topAlertTitle(), "") << "Escape left the sheet open";
        }
        navigation_->dismiss(false);
        settle();
    }
}

// The custom radius entry of "My Location" in a small and a large window: its field, both buttons and
// every line of its message lie whole inside its card.
TEST_F(UserLocationSettingsScreenshotTest, CustomRadiusEntryFitsItsCard) {
    for (const bool dark : {false, true}) {
        // Uses the desktop dark palette, not the darkPalette helper above.
        QApplication::setPalette(dark ? tervolo::testsupport::darkDesktopPalette() : QPalette());
        for (const QSize size : {QSize(640, 480), QSize(1280, 800)}) {
            const QString name = QStringLiteral("settings-radius-entry-%1x%2-%3")
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"));
            SCOPED_TRACE(name.toStdString());
            // Each size opens a fresh screen; the window is resized before the radius sheet so the
            // entry card is laid out at that size.
            auto screen = open(helsinki());
            window_->resize(size);
            settle();
            screen->radiusBarButton()->trigger();
            settle();
            // "Custom ..." leads from the radius sheet to the Custom Radius entry.
            ASSERT_TRUE(recorder_->chooseAction("Custom ..."));
            settle();
            ASSERT_EQ(topAlertTitle(), "Custom Radius");
            QWidget* card = recorder_->topAlert()->view();
            // The card's rect in window coordinates; it must lie whole in the window.
            const QRect cardRect(card->mapTo(window_.get(), QPoint(0, 0)), card->size());
            EXPECT_TRUE(window_->rect().contains(cardRect));
            std::vector<QWidget*> parts;
            // Line edits and push buttons are gathered; a field and two buttons give at least
            // three.
            for (auto* field : card->findChildren<QLineEdit*>()) parts.push_back(field);
            for (auto* button : card->findChildren<QPushButton*>()) parts.push_back(button);
            ASSERT_GE(parts.size(), 3u);
            for (QWidget* part : parts) {
                // Parts hidden inside the card are skipped; each shown part must be inside the
                // card and no smaller than its minimum size hint.
                if (!part->isVisibleTo(card)) continue;
                const QRect at(part->mapTo(window_.get(), QPoint(0, 0)), part->size());
                EXPECT_TRUE(cardRect.contains(at)) << part->objectName().toStdString();
                EXPECT_GE(part->width(), part->minimumSizeHint().width()) << part->objectName().toStdString();
                EXPECT_GE(part->height(), part->minimumSizeHint().height())
                    << part->objectName().toStdString();
            }
            auto* message = card->findChild<QLabel*>(QStringLiteral("alertMessage"));
            ASSERT_NE(message, nullptr);
            // The message label must be at least as tall as its text needs at its width, so no
            // wrapped line is cut.
            EXPECT_GE(message->height(), message->heightForWidth(message->width()));
            // No map wait here: the shot is of the card.
            shoot(name, nullptr);
            ASSERT_TRUE(recorder_->chooseAction("Cancel"));
            navigation_->dismiss(false);
            settle();
        }
    }
}

TEST_F(UserLocationSettingsScreenshotTest, LongCoordinateTextInANarrowSheet) {
    // MGRS, the longest format, in degrees-minutes-seconds' place.
    platform::UserDefaults::standard().set("coordinateFormat", platform::PropertyValue(3));
    // Built by hand rather than with open, so the sheet can ask for a narrow 320×480 form sheet.
    auto screen = std::make_shared<location::UserLocationSettingsViewController>();
    screen->setUserLocation(
        platform::CLLocation({-33.856784, 151.215297}, 5, 8, 5, 0, 0, platform::Date::now()));
    screen->setMainVC(mapScreen_);
    navigation_ = std::make_shared<platform::NavigationController>(screen);
    navigation_->setModalPresentationStyle(platform::ModalPresentationStyle::formSheet);
    navigation_->setPreferredContentSize(QSizeF(320, 480));
    host_->present(navigation_, true);
    settle();
    shoot(QStringLiteral("settings-narrow-dms"), screen->map());
    const auto* label = screen->coordinateLabel();
    // In the narrow sheet too, the text shows whole and ends left of the copy button.
    EXPECT_EQ(label->shownText(), label->text());
    EXPECT_LE(label->geometry().right(), screen->copyCoordinatesButton()->geometry().left());
}

}  // namespace
}  // namespace location_ui_test
