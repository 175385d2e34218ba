// The program's sheets in small windows, light and dark, opened as a person opens them: a sheet
// takes the width its bar and rows need, up to the window's room, so its title and its buttons
// show whole; a title is cut short with an ellipsis only when the window itself is too narrow.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPdfView>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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
#include "platform/ui/BarButtonItem.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/MainWindow.hpp"
#include "platform/ui/NavigationBar.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/TableView.hpp"
#include "platform/ui/TextView.hpp"
#include "pointscreens/PDFPreviewViewController.hpp"
#include "pointscreens/PointDetailsViewController.hpp"
#include "pointscreens/PointTableViewController.hpp"
#include "testsupport/location/ScriptedPositionSource.hpp"
#include "testsupport/ui/ScopedFontScale.hpp"
#include "testsupport/ui/ScreenshotSupport.hpp"

namespace tervolo::app::sheetwidthtests {

using mapscreen::MainViewController;
using points::QuovaMapPoint;
using pointscreens::PointDetailsViewController;
using pointscreens::PointTableViewController;

namespace {

constexpr int kWindowMargin = 20;  // kept free around a sheet's card

const QSize kSmallest(576, 432);
const QSize kSmall(700, 500);
// A desktop's text size (the 12 points a common desktop theme sets) beside the test's own, smaller.
constexpr double kDesktopPointSize = 12;

// Each run of a sheet: the window's size, its palette and its text size.
struct Look {
    QSize size;
    bool dark;
    bool desktopFont;
    std::string describe() const {
        return std::to_string(size.width()) + "x" + std::to_string(size.height()) + (dark ? "-dark" : "-light") +
               (desktopFont ? "-12pt" : "");
    }
};

std::vector<Look> looks() {
    std::vector<Look> all;
    for (const bool desktopFont : {false, true}) {
        for (const bool dark : {false, true}) {
            for (const QSize size : {kSmallest, kSmall}) all.push_back({size, dark, desktopFont});
        }
    }
    return all;
}

// The application's font at a desktop's text size for the scope, when asked.
class ScopedDesktopFont {
  public:
    explicit ScopedDesktopFont(bool desktop) {
        if (desktop) scale_.emplace(kDesktopPointSize / QApplication::font().pointSizeF());
    }

  private:
    std::optional<testsupport::ScopedFontScale> scale_;
};

QRect rectIn(const QWidget* widget, const QWidget* window) {
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// The part of `widget` that its ancestors up to the window let show.
QRect shownRectIn(const QWidget* widget, const QWidget* window) {
    QRect shown = rectIn(widget, window);
    for (const QWidget* up = widget->parentWidget(); up != nullptr && up != window; up = up->parentWidget())
        shown &= rectIn(up, window);
    return shown;
}

std::string nameOf(const QWidget* widget) {
    std::string name = widget->metaObject()->className();
    if (!widget->objectName().isEmpty()) name += " " + widget->objectName().toStdString();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        name += " \"" + button->text().toStdString() + "\"";
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        name += " \"" + label->text().toStdString() + "\"";
    return name;
}

int textWidth(const QLabel* label) {
    return label->fontMetrics().horizontalAdvance(label->text());
}

}  // namespace

class SheetWidth : public programtests::ProgramWindowTest {
  protected:
    void TearDown() override {
        ProgramWindowTest::TearDown();
        QApplication::setPalette(QPalette());
    }
    // As the program sets its window up, minimum size included.
    void setUpWindow(platform::MainWindow& window) override { configureMainWindow(window); }

    // With `withPoint`, the map has the point "Harbour" (harbour_).
    void openAt(const Look& look, bool withPoint = false) {
        SetUp();
        if (look.dark) QApplication::setPalette(testsupport::darkDesktopPalette());
        if (withPoint) harbour_ = addPoint("Harbour", 60.16, 24.95);
        open(look.size);
        ASSERT_EQ(window_->size(), look.size);
    }

    void shoot(const std::string& name, const Look& look) {
        const QImage shown =
            window_->devicePixelRatio() != 1.0
                ? window_->grab().toImage()
                : window_->screen()
                      ->grabWindow(window_->winId(), 0, 0, window_->width(), window_->height())
                      .toImage();
        testsupport::saveScreenshot(shown, TERVOLO_SHEET_WIDTH_SCREENSHOT_DIR,
                                    QString::fromStdString(name + "-" + look.describe()));
    }

    // The card of the form sheet shown now.
    QWidget* card() const {
        QWidget* shown = nullptr;
        for (QWidget* card : window_->findChildren<QWidget*>("presentationCard")) {
            if (card->isVisible()) shown = card;
        }
        return shown;
    }
    // The widest card the window has room for.
    int widestCard() const { return window_->contentView()->width() - 2 * kWindowMargin; }

    // The button shows its text whole: as wide as it asks to be, and nothing that holds it cuts it.
    void expectWhole(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        SCOPED_TRACE(nameOf(button));
        EXPECT_GE(button->width(), button->sizeHint().width());
        EXPECT_EQ(shownRectIn(button, window_.get()), rectIn(button, window_.get())) << "cut by what holds it";
    }

    // The bar's title is whole where the window has room for it (the card is narrower than the
    // widest the window allows); every button beside it is whole always.
    void expectBarWhole(platform::NavigationBar& bar, QWidget* sheet) {
        QLabel* title = bar.titleLabel();
        ASSERT_NE(title, nullptr);
        SCOPED_TRACE("title \"" + title->text().toStdString() + "\"");
        if (textWidth(title) > title->contentsRect().width()) {
            ASSERT_NE(sheet, nullptr);
            EXPECT_EQ(sheet->width(), widestCard()) << "the title is cut short in a sheet with room to grow";
        }
        for (QToolButton* button : bar.findChildren<QToolButton*>()) {
            if (button->isVisible()) expectWhole(button);
        }
        EXPECT_EQ(shownRectIn(title, window_.get()), rectIn(title, window_.get()));
    }

    // Every text under `layer` shows whole: a label's text fits it (or wraps within its height),
    // a button's title fits beside its icon.
    void expectTextsWhole(QWidget* layer) {
        for (QWidget* widget : layer->findChildren<QWidget*>()) {
            if (!widget->isVisible() || widget->width() <= 0) continue;
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
                SCOPED_TRACE(nameOf(label));
                if (auto* fitted = qobject_cast<platform::Label*>(label)) {
                    EXPECT_EQ(fitted->shownText(), fitted->text());
                } else if (label->wordWrap()) {
                    EXPECT_LE(label->heightForWidth(label->width()), label->height() + 1);
                } else {
                    EXPECT_LE(textWidth(label), label->contentsRect().width() + 1);
                }
            } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                if (button->text().isEmpty()) continue;
                SCOPED_TRACE(nameOf(button));
                const int iconRoom = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
                EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + iconRoom,
                          button->width() - 4);
            }
        }
    }

    void editTitle(const PointDetailsViewController& details) {
        click(details.titleView());
        QTest::keyClick(window_->windowHandle(), Qt::Key_End);
        for (const char letter : std::string(" Quay")) QTest::keyClick(window_->windowHandle(), letter);
        settle();
    }

    void checkDetails(PointDetailsViewController& details) {
        platform::NavigationBar& bar = presentedNavigation()->navigationBar();
        expectBarWhole(bar, card());
        expectWhole(details.copyCoordinatesButton());
        EXPECT_TRUE(window_->contentView()->rect().contains(rectIn(card(), window_->contentView())));
    }

    // From the gear of the "My Position" callout.
    std::shared_ptr<location::UserLocationSettingsViewController> openMyLocation(
        testsupport::ScriptedPositionSources& sources) {
        location::QuovaLocationServices::shared().initLocationServices();
        if (sources.made().empty()) return nullptr;
        tests::allowAndDeliverPosition(sources, platform::CLLocation(60.185, 24.90), [this] { settle(); });
        screen_->mapView()->setCenterCoordinate(platform::CLLocationCoordinate2D{60.185, 24.90}, false);
        settle();
        const auto mine = shown_.userLocationPoint();
        if (!mine) return nullptr;
        click(screen_->mapView(), *mine);
        QWidget* gear = shown_.calloutButton("userLocationSettingsButton");
        if (gear == nullptr) return nullptr;
        click(gear);
        settle();
        const auto navigation = presentedNavigation();
        return navigation ? std::dynamic_pointer_cast<location::UserLocationSettingsViewController>(
                                navigation->topViewController())
                          : nullptr;
    }

    // The popover shown now over the window.
    QWidget* popover() const {
        QWidget* shown = nullptr;
        for (QWidget* overlay : window_->findChildren<QWidget*>("presentationOverlay")) {
            if (overlay->isVisible() && overlay->findChild<QWidget*>("presentationCard") == nullptr)
                shown = overlay;
        }
        return shown;
    }

    std::shared_ptr<QuovaMapPoint> harbour_;
};

// The details, as opened and once edited (Cancel and Save beside "Edit Point Details"), and the
// radius sheet opened from them.
TEST_F(SheetWidth, TheDetailsShowTheirTitleAndButtonsWhole) {
    for (const Look& look : looks()) {
        {
            SCOPED_TRACE(look.describe());
            const ScopedDesktopFont font(look.desktopFont);
            ASSERT_NO_FATAL_FAILURE(openAt(look, true));
            const auto details = openDetails(harbour_);
            ASSERT_NE(details, nullptr);
            shoot("details", look);
            {
                SCOPED_TRACE("as opened");
                checkDetails(*details);
            }
            editTitle(*details);
            ASSERT_TRUE(details->pointHasBeenEdited());
            ASSERT_EQ(presentedNavigation()->navigationBar().titleLabel()->text(), "Edit Point Details");
            shoot("details-edited", look);
            {
                SCOPED_TRACE("edited");
                checkDetails(*details);
                // Room in the window: nothing of the bar is cut.
                QLabel* title = presentedNavigation()->navigationBar().titleLabel();
                EXPECT_LE(textWidth(title), title->contentsRect().width());
            }
            click(details->radiusButton()->view());
            QWidget* sheet = popover();
            ASSERT_NE(sheet, nullptr);
            shoot("details-radius", look);
            {
                SCOPED_TRACE("radius sheet");
                expectTextsWhole(sheet);
            }
            TearDown();
        }
    }
}

// My Location, and the two sheets its bar opens (bubble style and circle radius).
TEST_F(SheetWidth, MyLocationAndItsSheetsShowTheirTitlesAndButtonsWhole) {
    for (const Look& look : looks()) {
        {
            SCOPED_TRACE(look.describe());
            const ScopedDesktopFont font(look.desktopFont);
            testsupport::ScriptedPositionSources sources;
            ASSERT_NO_FATAL_FAILURE(openAt(look));
            const auto settings = openMyLocation(sources);
            ASSERT_NE(settings, nullptr);
            shoot("my-location", look);
            platform::NavigationBar& bar = presentedNavigation()->navigationBar();
            ASSERT_EQ(bar.titleLabel()->text(), "My Location");
            expectBarWhole(bar, card());
            QLabel* title = bar.titleLabel();
            EXPECT_LE(textWidth(title), title->contentsRect().width());
            expectWhole(settings->copyCoordinatesButton());
            for (const auto& item :
                 {settings->toolbarShareButton(), settings->bubbleStyleButton(), settings->radiusBarButton()}) {
                expectWhole(qobject_cast<QAbstractButton*>(item->view()));
            }
            for (const auto& [name, item] : {std::pair{"my-location-bubble", settings->bubbleStyleButton()},
                                             std::pair{"my-location-radius", settings->radiusBarButton()}}) {
                SCOPED_TRACE(name);
                click(item->view());
                QWidget* sheet = popover();
                ASSERT_NE(sheet, nullptr);
                shoot(name, look);
                expectTextsWhole(sheet);
                QTest::keyClick(window_->windowHandle(), Qt::Key_Escape);
                settle();
            }
            TearDown();
        }
    }
}

// The list's print preview covers the window: its bar's title and buttons show whole.
TEST_F(SheetWidth, ThePrintPreviewShowsItsBarWhole) {
    for (const Look& look : looks()) {
        if (look.size != kSmallest) continue;
        SCOPED_TRACE(look.describe());
        const ScopedDesktopFont font(look.desktopFont);
        ASSERT_NO_FATAL_FAILURE(openAt(look, true));
        const auto list = openList();
        ASSERT_NE(list, nullptr);
        settle();
        click(list->printButton());
        settle();
        const auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(
            presentedNavigation()->presentedViewController());
        ASSERT_NE(navigation, nullptr);
        ASSERT_NE(std::dynamic_pointer_cast<pointscreens::PDFPreviewViewController>(
                      navigation->topViewController()),
                  nullptr);
        shoot("print-preview", look);
        platform::NavigationBar& bar = navigation->navigationBar();
        expectBarWhole(bar, nullptr);
        TearDown();
    }
}

// A title in another language: whole wherever the window has room for it, cut short with an
// ellipsis only where the window itself is narrower than the bar needs, its buttons whole still.
TEST_F(SheetWidth, ATitleIsCutShortOnlyInAWindowTooNarrowForIt) {
    struct Case {
        const char* name;
        const char* title;
        bool fitsTheWindow;  // at 576 × 432 and at 700 × 500
    };
    const Case cases[] = {
        // Wider than half of either window, narrower than either.
        {"cjk", "\u957f\u671f\u4fdd\u5b58\u7684\u5730\u70b9\u7684\u5168\u90e8\u8be6\u7ec6\u4fe1\u606f", true},
        {"long", "Kaikki tallennetun paikan tiedot", true},
        // Wider than either window.
        {"cjk-too-long",
         "\u957f\u671f\u4fdd\u5b58\u7684\u5730\u70b9\u7684\u5168\u90e8\u8be6\u7ec6\u4fe1\u606f\u548c\u5b83"
         "\u7684\u6765\u6e90\u4ee5\u53ca\u5b83\u7684\u6807\u7b7e\u548c\u5706\u5708\u7684\u534a\u5f84\u548c"
         "\u5730\u56fe",
         false},
        {"long-too-long",
         "Kaikki tallennetun paikan tiedot, sen l\u00e4hde, tunnisteet, h\u00e4lytysympyr\u00e4n s\u00e4de ja "
         "pieni kartta",
         false},
    };
    for (const Case& c : cases) {
        for (const Look& look : looks()) {
            if (look.desktopFont) continue;  // the bar's title has a size of its own
            {
                SCOPED_TRACE(std::string(c.name) + " " + look.describe());
                ASSERT_NO_FATAL_FAILURE(openAt(look, true));
                const tests::ScopedTranslation translation(std::map<std::string, std::string>{{"Point Details", c.title}});
                const auto details = openDetails(harbour_);
                ASSERT_NE(details, nullptr);
                shoot(std::string("details-title-") + c.name, look);
                platform::NavigationBar& bar = presentedNavigation()->navigationBar();
                QLabel* title = bar.titleLabel();
                ASSERT_EQ(title->text().toStdString(), c.title);
                checkDetails(*details);
                const bool whole = textWidth(title) <= title->contentsRect().width();
                EXPECT_EQ(whole, c.fitsTheWindow)
                    << "needs " << textWidth(title) << ", has " << title->contentsRect().width();
                TearDown();
            }
        }
    }
}

}  // namespace tervolo::app::sheetwidthtests
