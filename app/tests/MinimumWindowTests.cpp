// Every screen of the program in its smallest window, light and dark: opened as a person opens it
// (clicks and keys delivered to the shown window), photographed, and checked by geometry: no text
// cut, every button wholly in the window and reachable, the list showing at least five whole rows,
// the map's credit under a sheet's dimming.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QColorDialog>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Program.hpp"
#include "app/tests/MapScreenWindow.hpp"
#include "app/tests/ProgramWindowTest.hpp"
#include "app/tests/ScopedTranslation.hpp"
#include "location/QuovaLocationServices.hpp"
#include "location/ui/UserLocationSettingsViewController.hpp"
#include "mapscreen/MainViewController.hpp"
#include "mapscreen/QuovaMKMapView.hpp"
#include "platform/location/CLLocation.hpp"
#include "platform/mapkit/qt/MKCalloutView.hpp"
#include "platform/ui/AlertController.hpp"
#include "platform/ui/BarButtonItem.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/MainWindow.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/NavigationItem.hpp"
#include "platform/ui/TableView.hpp"
#include "pointscreens/PointDetailsViewController.hpp"
#include "pointscreens/PointTableViewController.hpp"
#include "shell/InfoViewController.hpp"
#include "testsupport/location/ScriptedPositionSource.hpp"
#include "testsupport/ui/FocusRingProbe.hpp"
#include "testsupport/ui/ScopedFontScale.hpp"
#include "testsupport/ui/ScreenshotSupport.hpp"
#include "widgets/hud/MultilineLabel.hpp"
#include "widgets/taglist/TagFlowView.hpp"
#include "widgets/taglist/TagView.hpp"

namespace tervolo::app::minimumtests {

using mapscreen::MainViewController;
using points::QuovaMapPoint;
using pointscreens::PointDetailsViewController;
using pointscreens::PointTableViewController;

namespace {

QRect minimumRectIn(const QWidget* widget, const QWidget* window) {
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// The scroll area whose viewport holds `widget`, if any: what lies in it may be scrolled into sight.
QAbstractScrollArea* minimumScrollerOf(const QWidget* widget) {
    for (QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(up->parentWidget());
            area != nullptr && area->viewport() == up)
            return area;
    }
    return nullptr;
}

// The part of `widget` that its ancestors up to the window let show.
QRect minimumVisibleRect(const QWidget* widget, const QWidget* window) {
    QRect visible = minimumRectIn(widget, window);
    for (const QWidget* up = widget->parentWidget(); up != nullptr && up != window; up = up->parentWidget())
        visible &= minimumRectIn(up, window);
    return visible;
}

// Whether `upper` is painted over `lower`: at the first ancestor they share, the child holding
// `upper` comes later in the stacking order than the one holding `lower`.
bool paintsAbove(const QWidget* upper, const QWidget* lower) {
    for (const QWidget* a = upper; a != nullptr; a = a->parentWidget()) {
        const QWidget* common = a->parentWidget();
        if (common == nullptr || !common->isAncestorOf(lower)) continue;
        const QWidget* b = lower;
        while (b->parentWidget() != common) b = b->parentWidget();
        const QObjectList& order = common->children();
        return order.indexOf(const_cast<QWidget*>(a)) > order.indexOf(const_cast<QWidget*>(b));
    }
    return false;
}

std::string minimumNameOf(const QWidget* widget) {
    std::string name = widget->metaObject()->className();
    if (!widget->objectName().isEmpty()) name += " " + widget->objectName().toStdString();
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        name += " \"" + label->text().toStdString() + "\"";
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        name += " \"" + button->text().toStdString() + "\"";
    return name;
}

}  // namespace

class MinimumWindow : public programtests::ProgramWindowTest {
  protected:
    void TearDown() override {
        ProgramWindowTest::TearDown();
        QApplication::setPalette(QPalette());
    }
    // As the program sets its window up, minimum size included.
    void setUpWindow(platform::MainWindow& window) override { configureMainWindow(window); }

    // The window asked for something smaller than the minimum: it stays at the minimum.
    // With `points`, the map starts with a list longer than a screenful (see fillPoints).
    void openSmallest(bool dark, bool points = false) {
        SetUp();
        if (dark) QApplication::setPalette(testsupport::darkDesktopPalette());
        if (points) harbour_ = fillPoints();
        open(QSize(320, 240));
        ASSERT_EQ(window_->size(), kMinimumWindowSize);
    }

    // What is on top: the last presentation's overlay, else the whole window.
    QWidget* topLayer() const {
        QWidget* top = window_.get();
        for (QWidget* overlay : window_->findChildren<QWidget*>("presentationOverlay")) {
            if (overlay->isVisible()) top = overlay;
        }
        return top;
    }

    QImage shownImage() const {
        if (window_->devicePixelRatio() != 1.0) return window_->grab().toImage();
        return window_->screen()
            ->grabWindow(window_->winId(), 0, 0, window_->width(), window_->height())
            .toImage();
    }
    void shoot(const QString& screen, bool dark) {
        testsupport::saveScreenshot(
            shownImage(), TERVOLO_MINIMUM_SCREENSHOT_DIR,
            screen + (dark ? "-dark" : "-light") + (window_->devicePixelRatio() > 1.0 ? "@2x" : ""));
    }

    // Every label under `layer` shows its whole text (or elides on purpose, saying it whole in a
    // tooltip), and every button lies wholly in the window where a click reaches it. What lies in a
    // scroll area needs only fit its width: it scrolls into sight.
    void expectWhole(QWidget* layer) {
        QWidget* window = window_.get();
        const QRect windowRect = window->rect();
        QList<QWidget*> widgets = layer->findChildren<QWidget*>();
        if (layer != window) widgets.push_back(layer);
        for (QWidget* widget : widgets) {
            if (!widget->isVisible() || widget->width() <= 0) continue;
            const QRect own = minimumRectIn(widget, window);
            const QRect visible = minimumVisibleRect(widget, window);
            const bool scrolls = minimumScrollerOf(widget) != nullptr;
            if (scrolls && visible.isEmpty()) continue;  // scrolled away for now
            const bool whole =
                scrolls ? (visible.left() == own.left() && visible.right() == own.right()) : visible == own;
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
                SCOPED_TRACE(minimumNameOf(label));
                EXPECT_TRUE(whole) << "cut by what holds it";
                if (auto* fitted = qobject_cast<platform::Label*>(label)) {
                    if (fitted->shownText() != fitted->text()) {
                        EXPECT_FALSE(fitted->toolTip().isEmpty()) << "elided without a tooltip";
                    }
                } else if (label->wordWrap()) {
                    EXPECT_LE(label->heightForWidth(label->contentsRect().width() +
                                                    label->contentsMargins().left() +
                                                    label->contentsMargins().right()),
                              label->height() + 1);
                } else if (label->textFormat() != Qt::RichText) {
                    // A mnemonic's "&" is not drawn.
                    QString shown = label->text();
                    shown.replace(QRegularExpression(QStringLiteral("&(.)")), QStringLiteral("\\1"));
                    const int needed = label->fontMetrics().horizontalAdvance(shown) +
                                       label->contentsMargins().left() + label->contentsMargins().right() +
                                       2 * label->margin();
                    EXPECT_LE(needed, label->width() + 1) << "at " << label->width();
                }
            } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                SCOPED_TRACE(minimumNameOf(button));
                EXPECT_TRUE(windowRect.contains(visible));
                EXPECT_TRUE(whole) << "cut by what holds it";
                // Its title fits beside its icon.
                if (!button->text().isEmpty()) {
                    const auto* tool = qobject_cast<QToolButton*>(button);
                    const bool beside =
                        tool == nullptr || tool->toolButtonStyle() == Qt::ToolButtonTextBesideIcon;
                    const int iconRoom =
                        button->icon().isNull() || !beside ? 0 : button->iconSize().width() + 4;
                    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + iconRoom,
                              button->width() - 4);
                }
                if (!scrolls || visible == own) {
                    for (const QPoint at :
                         {own.center(), own.topLeft() + QPoint(2, 2), own.bottomRight() - QPoint(2, 2)}) {
                        QWidget* hit = window->childAt(at);
                        EXPECT_TRUE(hit == button || button->isAncestorOf(hit))
                            << "covered at " << at.x() << "," << at.y() << " by "
                            << (hit ? minimumNameOf(hit) : std::string("nothing"));
                    }
                }
            }
        }
    }

    // A point with a tag, and a few more so the list has more than a screenful.
    std::shared_ptr<QuovaMapPoint> fillPoints() {
        const auto bar = addTag("Bar", "FF2D55FF");
        addTag("Cinema", "5856D6FF");
        double latitude = 60.1;
        for (const char* title :
             {"Airport", "Anchorage", "Aquarium", "Art museum", "Ascent", "Bakery", "Beach", "Bridge",
              "Castle", "Church", "Dock", "Embassy", "Ferry", "Garden", "Hotel"}) {
            addPoint(title, latitude, 24.9);
            latitude += 0.005;
        }
        addPoint("Old pier", 60.2, 24.8, true);
        return addPoint("Harbour", 60.16, 24.95, false, std::vector<std::string>{bar->uuid()});
    }

    // The button in the top layer whose text is `text`.
    QAbstractButton* buttonTitled(const QString& text) const {
        for (auto* button : topLayer()->findChildren<QAbstractButton*>()) {
            if (button->isVisible() && button->text() == text) return button;
        }
        return nullptr;
    }

    std::shared_ptr<QuovaMapPoint> harbour_;
};

// The program keeps its window at least at its minimum size, and opens it at least that large.
TEST_F(MinimumWindow, TheWindowNeverShrinksBelowItsMinimum) {
    open(QSize(1024, 700));
    EXPECT_EQ(window_->minimumSize(), kMinimumWindowSize);
    window_->resize(QSize(500, 360));
    settle();
    EXPECT_EQ(window_->size(), kMinimumWindowSize);
    EXPECT_GE(firstWindowGeometry(QRect(0, 0, 600, 400)).width(), kMinimumWindowSize.width());
    EXPECT_GE(firstWindowGeometry(QRect(0, 0, 600, 400)).height(), kMinimumWindowSize.height());
}

// The map, its buttons and its toolbar, whole.
TEST_F(MinimumWindow, TheMap) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_NO_FATAL_FAILURE(openSmallest(dark));
        shoot("map", dark);
        expectWhole(window_.get());
        TearDown();
    }
}

// The point list: whole title and bar, at least five whole rows below the sticky header, an index
// whose letters stand apart, and the map's credit under the sheet's dimming.
TEST_F(MinimumWindow, ThePointList) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_NO_FATAL_FAILURE(openSmallest(dark, true));
        const auto list = openList();
        ASSERT_NE(list, nullptr);
        settle();
        shoot("list", dark);
        expectWhole(topLayer());
        platform::TableView& table = *list->tableView();
        const QRectF shown(0, table.contentOffset() + table.sectionHeaderHeight(), table.viewport()->width(),
                           table.viewport()->height() - table.sectionHeaderHeight());
        int whole = 0;
        for (int row = 0; row < table.numberOfRows(0); ++row) {
            if (shown.contains(table.rectForRow({0, row}))) ++whole;
        }
        EXPECT_GE(whole, 5) << "in " << table.viewport()->height() << " points";
        // Room for five rows whatever sections they fall in.
        EXPECT_GE(table.viewport()->height() - table.sectionHeaderHeight(),
                  5 * table.rectForRow({0, 0}).height() - 1);

        // The map's credit lies under the panel.
        QWidget* credit = screen_->osmCreditLabel();
        ASSERT_NE(credit, nullptr);
        EXPECT_TRUE(paintsAbove(topLayer(), credit));
        TearDown();
    }
}

// The details sheet, and what opens from it: the radius sheet and its custom radius alert, the tag
// editor and the colour picker.
TEST_F(MinimumWindow, TheDetailsAndWhatOpensFromThem) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_NO_FATAL_FAILURE(openSmallest(dark, true));
        const auto details = openDetails(harbour_);
        ASSERT_NE(details, nullptr);
        settle();
        shoot("details", dark);
        {
            SCOPED_TRACE("details");
            expectWhole(topLayer());
        }
        // The map's credit, beside the sheet, lies under its dimming.
        QWidget* credit = screen_->osmCreditLabel();
        ASSERT_NE(credit, nullptr);
        EXPECT_TRUE(credit->isVisible());
        EXPECT_TRUE(paintsAbove(topLayer(), credit));

        click(details->radiusButton()->view());
        settle();
        shoot("radius-sheet", dark);
        {
            SCOPED_TRACE("radius sheet");
            expectWhole(topLayer());
        }
        QAbstractButton* custom = buttonTitled(QStringLiteral("Custom ..."));
        ASSERT_NE(custom, nullptr);
        // The sheet's list scrolls in a small window: Tab brings each action it reaches into sight,
        // and Space presses it.
        for (int i = 0; i < 12 && QApplication::focusWidget() != custom; ++i) {
            QTest::keyClick(window_->windowHandle(), Qt::Key_Tab);
            settle();
        }
        ASSERT_EQ(QApplication::focusWidget(), custom);
        EXPECT_EQ(minimumVisibleRect(custom, window_.get()), minimumRectIn(custom, window_.get()));
        QTest::keyClick(window_->windowHandle(), Qt::Key_Space);
        settle();
        auto* alertTitle = topLayer()->findChild<QLabel*>("alertTitle");
        ASSERT_NE(alertTitle, nullptr);
        ASSERT_EQ(alertTitle->text(), "Custom Radius");
        shoot("alert", dark);
        {
            SCOPED_TRACE("custom radius alert");
            expectWhole(topLayer());
        }
        QTest::keyClick(window_->windowHandle(), Qt::Key_Escape);
        settle();
        ASSERT_EQ(presentedNavigation()->presentedViewController(), nullptr);

        QScrollArea* scroll = details->scrollArea();
        ASSERT_NE(scroll, nullptr);
        scroll->ensureWidgetVisible(details->addTagButton());
        settle();
        click(details->addTagButton());
        ASSERT_TRUE(details->editTagTextField()->isVisible());
        settle();
        shoot("tag-editor", dark);
        {
            SCOPED_TRACE("tag editor");
            expectWhole(topLayer());
        }
        click(details->cancelEditTagButton());

        auto chips = details->tagFlowView()->allTags();
        ASSERT_EQ(chips.size(), 1u);
        scroll->ensureWidgetVisible(chips[0]);
        settle();
        click(chips[0], QPoint(10, chips[0]->height() / 2));
        ASSERT_NE(details->colorPickerPopupController(), nullptr);
        settle();
        shoot("colour-picker", dark);
        {
            SCOPED_TRACE("colour picker");
            expectWhole(topLayer());
        }
        // The window keeps its activation while the picker shows (the keys reach the picker).
        EXPECT_EQ(QApplication::activeWindow(), window_.get());
        details->colorPickerPopupController()->dismiss();
        settle();
        TearDown();
    }
}

// With larger fonts, an edit puts Cancel and Save beside the details' title; a title longer than
// the widest sheet the window holds then has less room than its text: it is cut short with an
// ellipsis, never clipped through its letters at both ends.
TEST_F(MinimumWindow, AnEditedDetailsTitleTooLongForItsBarEndsInAnEllipsis) {
    const tervolo::testsupport::ScopedFontScale larger(1.5);
    const std::string longTitle = "Muokkaa tallennetun paikan tietoja ja tunnisteita";
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_NO_FATAL_FAILURE(openSmallest(dark, true));
        const tests::ScopedTranslation translation(
            std::map<std::string, std::string>{{"Edit Point Details", longTitle}});
        const auto details = openDetails(harbour_);
        ASSERT_NE(details, nullptr);
        settle();
        click(details->titleView());
        QTest::keyClick(window_->windowHandle(), Qt::Key_End);
        for (const char letter : std::string(" Quay")) QTest::keyClick(window_->windowHandle(), letter);
        settle();
        ASSERT_TRUE(details->pointHasBeenEdited());
        platform::NavigationBar* bar = &presentedNavigation()->navigationBar();
        QLabel* title = bar->titleLabel();
        ASSERT_NE(title, nullptr);
        ASSERT_EQ(title->text().toStdString(), longTitle);
        ASSERT_LT(title->contentsRect().width(), title->fontMetrics().horizontalAdvance(title->text()))
            << "the whole title fits: nothing to show here";
        shoot("details-edited-larger-font", dark);
        const QImage shown = window_->grab().toImage();
        const QRectF place(QRect(title->mapTo(window_.get(), QPoint(0, 0)), title->size()));
        EXPECT_GE(testsupport::strongestContrast(shown, place, bar->paintedBackground()), 4.5)
            << "no title shows";
        for (const QRectF edge : {QRectF(place.left(), place.top(), 2, place.height()),
                                  QRectF(place.right() - 2, place.top(), 2, place.height())}) {
            EXPECT_LT(testsupport::strongestContrast(shown, edge, bar->paintedBackground()), 1.5)
                << "the title's letters are cut at " << edge.x();
        }
        TearDown();
    }
}

// My Location, from the gear of the "My Position" callout.
TEST_F(MinimumWindow, MyLocation) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        testsupport::ScriptedPositionSources sources;
        ASSERT_NO_FATAL_FAILURE(openSmallest(dark));
        location::QuovaLocationServices::shared().initLocationServices();
        ASSERT_FALSE(sources.made().empty());
        tests::allowAndDeliverPosition(sources, platform::CLLocation(60.185, 24.90), [this] { settle(); });
        // In the middle of the map: the status line at its top may be showing tile downloads and
        // would take the click.
        screen_->mapView()->setCenterCoordinate(platform::CLLocationCoordinate2D{60.185, 24.90}, false);
        settle();
        const auto mine = shown_.userLocationPoint();
        ASSERT_TRUE(mine);
        click(screen_->mapView(), *mine);
        QWidget* gear = shown_.calloutButton("userLocationSettingsButton");
        ASSERT_NE(gear, nullptr);
        click(gear);
        const auto navigation = presentedNavigation();
        ASSERT_NE(navigation, nullptr);
        ASSERT_NE(std::dynamic_pointer_cast<location::UserLocationSettingsViewController>(
                      navigation->topViewController()),
                  nullptr);
        settle();
        shoot("my-location", dark);
        expectWhole(topLayer());
        TearDown();
    }
}

// About, and Credits opened from it.
TEST_F(MinimumWindow, AboutAndCredits) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_NO_FATAL_FAILURE(openSmallest(dark));
        click(screen_->mapButton(MainViewController::MapButton::info));
        const auto navigation = presentedNavigation();
        ASSERT_NE(navigation, nullptr);
        const auto about =
            std::dynamic_pointer_cast<shell::InfoViewController>(navigation->topViewController());
        ASSERT_NE(about, nullptr);
        settle();
        shoot("about", dark);
        {
            SCOPED_TRACE("about");
            expectWhole(topLayer());
        }
        // About opens at its top though the panel cannot show all of it, and the control that has
        // the keys at opening shows whole: Credits where it shows there, else the bar's Done.
        if (auto* scroll = qobject_cast<QScrollArea*>(minimumScrollerOf(about->creditsButton()))) {
            EXPECT_EQ(scroll->verticalScrollBar()->value(), 0) << "About opened past its heading";
            QWidget* focus = window_->focusWidget();
            QWidget* done = about->navigationItem().rightBarButtonItem()->view();
            ASSERT_TRUE(focus == about->creditsButton() || focus == done)
                << "the keys are on " << (focus ? focus->objectName().toStdString() : "nothing");
            if (focus == about->creditsButton()) {
                const QRect shown(focus->mapTo(scroll->viewport(), QPoint(0, 0)), focus->size());
                EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
                    << "Credits at " << shown.y() << ".." << shown.bottom() << " of "
                    << scroll->viewport()->height();
            }
        }
        // The copyright line (wrapped in the narrow panel) and Imprint as the keys reach them: the
        // ring goes round their text, never through it.
        window_->activateWindow();
        for (QLabel* label : {about->appCopyLabel(), about->imprintLabel()}) {
            SCOPED_TRACE(label->objectName().toStdString());
            for (int tab = 0; tab < 10 && !label->hasFocus(); ++tab) {
                QTest::keyClick(window_->windowHandle(), Qt::Key_Tab);
                settle();
            }
            ASSERT_TRUE(label->hasFocus());
            const auto probe = testsupport::probeFocusRing(*window_, *label, window_->devicePixelRatio());
            testsupport::saveScreenshot(
                probe.focused, TERVOLO_MINIMUM_SCREENSHOT_DIR,
                QStringLiteral("about-ring-%1-%2")
                    .arg(label->objectName(), dark ? QStringLiteral("dark") : QStringLiteral("light")));
            EXPECT_GT(probe.textPixels, 0) << probe.describe();
            EXPECT_EQ(probe.textUnderRing, 0) << probe.describe();
            EXPECT_TRUE(probe.ringSurroundsText) << probe.describe();
            EXPECT_GE(probe.contrastInside, 3.0) << probe.describe();
            EXPECT_GE(probe.contrastOutside, 3.0) << probe.describe();
        }
        // Scrolled into sight as a person would, where the panel cannot show all of About.
        if (auto* scroll = qobject_cast<QScrollArea*>(minimumScrollerOf(about->creditsButton()))) {
            scroll->ensureWidgetVisible(about->creditsButton());
            settle();
        }
        click(about->creditsButton());
        settle();
        EXPECT_NE(navigation->topViewController(), about);
        shoot("credits", dark);
        {
            SCOPED_TRACE("credits");
            expectWhole(topLayer());
        }
        TearDown();
    }
}

}  // namespace tervolo::app::minimumtests
