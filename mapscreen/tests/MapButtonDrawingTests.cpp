// The map buttons' kept drawings on the composed map screen: the map beneath repaints (once per
// position fix while it follows the user) without the buttons drawing their icons again, and every
// change of a button's look draws it afresh, showing what a fresh drawing shows.

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTest>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TrackingTestSupport.hpp"
#include "mapscreen/ButtonDrawingCache.hpp"
#include "mapscreen/StyleKitButton.hpp"
#include "testsupport/ui/ScreenshotSupport.hpp"

namespace tracking_test {
namespace {

using MapButton = MainViewController::MapButton;
using tervolo::mapscreen::ButtonDrawingCache;

// Counts the paint events a widget gets.
class ButtonPaintCounter : public QObject {
  public:
    explicit ButtonPaintCounter(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

ButtonDrawingCache* drawingCacheOf(QWidget* button) {
    if (auto* kit = qobject_cast<tervolo::mapscreen::StyleKitButton*>(button)) return &kit->drawingCache();
    if (auto* center = qobject_cast<tervolo::mapscreen::CenterButton*>(button))
        return &center->drawingCache();
    return nullptr;
}

class MapButtonDrawingTest : public TrackingTest {
  protected:
    void pump() {
        QApplication::sendPostedEvents();
        QApplication::processEvents();
        platform::RunLoop::runUntilIdle();
    }
    QWidget* button(MapButton which) const { return controller_->mapButton(which); }
    QWidget* window() const { return fixture_->window(); }
    // The column's eight buttons and the search button.
    std::vector<QWidget*> buttons() const {
        std::vector<QWidget*> all;
        for (MapButton which :
             {MapButton::zoomIn, MapButton::zoomOut, MapButton::points, MapButton::info, MapButton::mapStyle,
              MapButton::mapLayers, MapButton::myLocation, MapButton::add}) {
            all.push_back(button(which));
        }
        all.push_back(controller_->searchButton());
        return all;
    }

    std::map<QWidget*, int64_t> drawings() const {
        std::map<QWidget*, int64_t> counts;
        for (QWidget* widget : buttons()) counts[widget] = drawingCacheOf(widget)->drawings();
        return counts;
    }
    // Each button as the window shows it, over the map, at `ratio` device pixels per point.
    std::map<QWidget*, QImage> looks(double ratio) const {
        // The translucent faces show the map: its cells arrive from drawing threads, so two looks
        // compare alike only once every cell the map needs is drawn.
        EXPECT_TRUE(controller_->mapView()->waitForCells());
        const QImage whole = tervolo::testsupport::renderWidget(*window(), ratio, Qt::white);
        std::map<QWidget*, QImage> result;
        for (QWidget* widget : buttons()) {
            result[widget] =
                whole.copy(QRect(widget->mapTo(window(), QPoint(0, 0)) * ratio, widget->size() * ratio));
        }
        return result;
    }
    // The map beneath the buttons repaints `times` times, as it does at every fix it follows.
    void repaintMap(int times) {
        for (int i = 0; i < times; ++i) controller_->mapView()->repaint();
    }
    // A long press on the my-location button, which steps the tracking mode on.
    void longPressLocationButton() {
        QTest::mousePress(button(MapButton::myLocation), Qt::LeftButton);
        advance(0.75);
        QTest::mouseRelease(button(MapButton::myLocation), Qt::LeftButton);
        pump();
    }
};

TEST_F(MapButtonDrawingTest, MapRepaintsReuseTheDrawingAndEveryChangeOfLookDrawsAfresh) {
    const QPalette previousPalette = QApplication::palette();
    show();
    pump();
    std::map<QWidget*, ButtonPaintCounter*> counters;
    for (QWidget* widget : buttons()) {
        ASSERT_NE(drawingCacheOf(widget), nullptr);
        counters[widget] = new ButtonPaintCounter(widget);
    }

    // Fifty repaints of the map beneath repaint every button fifty times, and draw none of them again.
    const auto drawnBefore = drawings();
    repaintMap(50);
    const auto drawnAfterRepaints = drawings();
    for (QWidget* widget : buttons()) {
        SCOPED_TRACE(widget->metaObject()->className());
        EXPECT_GE(counters[widget]->paints, 50);
        EXPECT_EQ(drawnAfterRepaints.at(widget) - drawnBefore.at(widget), 0);
    }

    struct Case {
        const char* name;
        // Changes the screen as the user or the desktop would; returns the buttons whose look it
        // changes (none: every button).
        std::function<std::vector<QWidget*>()> change;
        // The window is looked at (and the change drawn) at this device pixel ratio.
        double ratio;
        // The changed buttons look different afterwards.
        bool looksDifferent;
    };
    QWidget* const zoomIn = button(MapButton::zoomIn);
    QWidget* const location = button(MapButton::myLocation);
    const Case cases[] = {
        {"hover",
         [&] {
             QTest::mouseMove(zoomIn, zoomIn->rect().center());
             return std::vector<QWidget*>{zoomIn};
         },
         1, false},
        {"press",
         [&] {
             QTest::mousePress(zoomIn, Qt::LeftButton);
             return std::vector<QWidget*>{zoomIn};
         },
         1, false},
        {"release",
         [&] {
             QTest::mouseRelease(zoomIn, Qt::LeftButton);
             return std::vector<QWidget*>{zoomIn};
         },
         1, false},
        {"focus ring",
         [&] {
             // Tab on until a button has the keys.
             for (int i = 0; i < 30 && drawingCacheOf(QApplication::focusWidget()) == nullptr; ++i) {
                 QWidget* holder = QApplication::focusWidget() ? QApplication::focusWidget() : window();
                 QTest::keyClick(holder, Qt::Key_Tab);
             }
             QWidget* focused = QApplication::focusWidget();
             EXPECT_NE(drawingCacheOf(focused), nullptr);
             return std::vector<QWidget*>{focused};
         },
         1, true},
        {"tracking mode 1",
         [&] {
             // The pointer leaves the zoom button for the location button.
             QTest::mouseMove(location, location->rect().center());
             longPressLocationButton();
             EXPECT_EQ(storedMode(), 1);
             return std::vector<QWidget*>{zoomIn, location};
         },
         1, true},
        {"tracking mode 2",
         [&] {
             longPressLocationButton();
             EXPECT_EQ(storedMode(), 2);
             return std::vector<QWidget*>{location};
         },
         1, true},
        {"dark palette",
         [&] {
             QApplication::setPalette(tervolo::testsupport::darkScreenshotPalette());
             return std::vector<QWidget*>{};
         },
         1, true},
        {"ratio 2", [&] { return std::vector<QWidget*>{}; }, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<QWidget*, QImage> before = looks(1);
        const auto drawnBeforeChange = drawings();

        std::vector<QWidget*> changed = c.change();
        pump();
        if (changed.empty()) changed = buttons();
        repaintMap(20);
        // The look at the case's ratio; the window's own paints were at 1.
        const std::map<QWidget*, QImage> shown = looks(c.ratio);

        // Each changed button drew once, whatever the repaints after; the others not at all.
        const auto drawnAfter = drawings();
        for (QWidget* widget : buttons()) {
            SCOPED_TRACE(widget->metaObject()->className());
            const bool isChanged = std::find(changed.begin(), changed.end(), widget) != changed.end();
            EXPECT_EQ(drawnAfter.at(widget) - drawnBeforeChange.at(widget), isChanged ? 1 : 0);
        }
        // What the kept drawings show is what fresh drawings show.
        for (QWidget* widget : buttons()) drawingCacheOf(widget)->discard();
        const std::map<QWidget*, QImage> fresh = looks(c.ratio);
        for (QWidget* widget : buttons()) {
            SCOPED_TRACE(widget->metaObject()->className());
            EXPECT_EQ(shown.at(widget), fresh.at(widget));
            const bool isChanged = std::find(changed.begin(), changed.end(), widget) != changed.end();
            if (c.looksDifferent && isChanged) {
                EXPECT_NE(shown.at(widget), before.at(widget));
            }
        }
        pump();
    }
    // The column after the desktop turned dark while it was shown, for a person to compare with the
    // screen opened dark: the faces follow the palette.
    for (const double ratio : {1.0, 2.0}) {
        widgetkit_test::saveScreenshot(widgetkit_test::render(*window(), ratio),
                                       ratio == 1 ? "map-buttons-turned-dark" : "map-buttons-turned-dark@2x");
    }
    QApplication::setPalette(previousPalette);
}

}  // namespace
}  // namespace tracking_test
