// The point details screen worked with the keys alone, every key delivered to the window as a user
// types it: a title changed and saved by Return (and the file on disk holds it), Escape leaving the
// file as it was, a tag added by "+" and its name, chips removed with the keys going on to the next
// chip or "+", the radius sheet by Return; which stops of the Tab chain show their focus; and the
// wheel over the small map, which scrolls the sheet unless Ctrl is held or the map was clicked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <sstream>

#include "PointDetailsTestSupport.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/AlertController.hpp"
#include "platform/ui/NavigationItem.hpp"

using tervolo::points::QuovaMapPoint;
using tervolo::pointscreens::PointDetailsViewController;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class DetailsKeysTest : public pointscreens_test::PointDetailsTest {
  protected:
    void TearDown() override {
        QApplication::setPalette(QPalette());
        PointDetailsTest::TearDown();
    }

    // Presents the screen for `point` in an active window, the keys where the screen put them.
    std::shared_ptr<PointDetailsViewController> open(std::shared_ptr<QuovaMapPoint> point,
                                                     QSize size = QSize(700, 800)) {
        auto screen = present(std::move(point), size);
        window_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        settle();
        return screen;
    }

    // Types `script` into the window: key names separated by spaces ("Tab", "Shift+Tab", "Return",
    // "Enter" for the keypad's, "Escape", "Space"), a count after a name repeats it ("Tab*3"), and
    // text in quotes is typed a character at a time ('Picnic').
    void keys(const std::string& script) {
        QWindow* window = window_->windowHandle();
        std::istringstream words(script);
        std::string word;
        while (words >> word) {
            if (word.front() == '\'') {
                ASSERT_EQ(word.back(), '\'') << word;
                for (char c : word.substr(1, word.size() - 2)) QTest::keyClick(window, c);
                settle();
                continue;
            }
            int count = 1;
            if (const auto star = word.find('*'); star != std::string::npos) {
                count = std::stoi(word.substr(star + 1));
                word = word.substr(0, star);
            }
            Qt::KeyboardModifiers modifiers = Qt::NoModifier;
            if (word.rfind("Shift+", 0) == 0) {
                modifiers = Qt::ShiftModifier;
                word = word.substr(6);
            }
            static const std::map<std::string, Qt::Key> names = {
                {"Tab", Qt::Key_Tab},       {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter},
                {"Escape", Qt::Key_Escape}, {"Space", Qt::Key_Space},
            };
            const auto found = names.find(word);
            ASSERT_NE(found, names.end()) << word;
            Qt::Key key = found->second;
            if (key == Qt::Key_Enter) modifiers |= Qt::KeypadModifier;
            if (key == Qt::Key_Tab && (modifiers & Qt::ShiftModifier)) key = Qt::Key_Backtab;
            for (int i = 0; i < count; ++i) {
                QTest::keyClick(window, key, modifiers);
                settle();
            }
        }
    }

    bool screenIsShown() const { return host_->presentedViewController() != nullptr; }
    static std::vector<std::string> chipTitles(const PointDetailsViewController& screen) {
        std::vector<std::string> titles;
        for (const QString& title : screen.tagFlowView()->allTagTitles())
            titles.push_back(title.toStdString());
        return titles;
    }
    std::shared_ptr<QuovaMapPoint> reread(const QuovaMapPoint& point) const {
        return QuovaMapPoint::initWithFilePath(pointsFolder() + *point.uuid() + ".QuovaMapPoint");
    }
};

// From the screen's first focus: Tab reaches the title, then the subtitle.
TEST_F(DetailsKeysTest, ReturnInTheTitleOrSubtitleSavesAndEscapeCancels) {
    struct Case {
        const char* name;
        const char* script;
        bool saved;
        std::optional<std::string> title;
        std::optional<std::string> subtitle;
    };
    const Case cases[] = {
        {"title, Return", "Tab '!' Return", true, "Kauppatori!", "Harbour"},
        {"subtitle, keypad Enter", "Tab*2 '-east' Enter", true, "Kauppatori", "Harbour-east"},
        {"title, Escape", "Tab '!' Escape", false, "Kauppatori", "Harbour"},
        {"subtitle, Escape", "Tab*2 '-east' Escape", false, "Kauppatori", "Harbour"},
        {"unedited, Return is Done", "Tab Return", false, "Kauppatori", "Harbour"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.name) + ": " + test.script);
        auto point = savedPoint("Kauppatori", "Harbour");
        environment_.advance(60);
        const std::string before = fileText(*point);
        auto screen = open(point);
        keys(test.script);
        EXPECT_FALSE(screenIsShown());
        // What the file on disk holds now.
        auto stored = reread(*point);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->title(), test.title);
        EXPECT_EQ(stored->subtitle(), test.subtitle);
        if (!test.saved) {
            EXPECT_EQ(fileText(*point), before);
        }
        EXPECT_EQ(point->title(), test.title);
    }
}

TEST_F(DetailsKeysTest, PlusByTheKeysTakesATypedTagNameThatReturnAdds) {
    struct Case {
        const char* name;
        const char* open;  // to "+" and pressing it
    };
    const Case cases[] = {
        {"Return", "Tab*5 Return"},
        {"keypad Enter", "Tab*5 Enter"},
        {"Space", "Tab*5 Space"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.name) + ": " + test.open);
        auto point = savedPoint("Kauppatori");
        auto screen = open(point);
        keys(test.open);
        ASSERT_FALSE(screen->editTagStackView()->isHidden());
        EXPECT_TRUE(screen->editTagTextField()->hasFocus());
        keys("'Picnic'");
        EXPECT_EQ(screen->editTagTextField()->text(), "Picnic");
        EXPECT_THAT(screen->tagTableView()->isHidden(), false);
        keys("Return");
        EXPECT_THAT(chipTitles(*screen), ElementsAre("Picnic"));
        EXPECT_TRUE(screen->editTagStackView()->isHidden());
        EXPECT_TRUE(screen->addTagButton()->hasFocus()) << "the keys went nowhere";
        EXPECT_TRUE(screenIsShown()) << "the tag's Return saved the screen as well";
        // Back to the title (past the new chip and its remove button, the copy button, the
        // coordinate and the subtitle) and save.
        keys("Shift+Tab*6 Return");
        EXPECT_FALSE(screenIsShown());
        auto stored = reread(*point);
        ASSERT_NE(stored, nullptr);
        ASSERT_TRUE(stored->tags().has_value());
        ASSERT_EQ(stored->tags()->size(), 1u);
        EXPECT_EQ(tervolo::points::QuovaPointTagStore::shared().tagWithTitle("Picnic")->uuid(),
                  stored->tags()->front());
    }
}

TEST_F(DetailsKeysTest, ARemovedChipHandsTheKeysToTheNextChipOrToPlus) {
    storedTag("Work", "aaaa-1111");
    storedTag("Beach", "bbbb-2222");
    storedTag("Cinema", "cccc-3333");
    struct Step {
        const char* script;
        std::vector<std::string> chips;
        const char* focus;  // a chip's title (its remove button), or "+"
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        // Each chip is a stop of its own, its remove button the next.
        {"from the first chip",
         {{"Tab*6 Return", {"Beach", "Cinema"}, "Beach"},
          {"Space", {"Cinema"}, "Cinema"},
          {"Enter", {}, "+"}}},
        {"the last chip", {{"Tab*10 Return", {"Work", "Beach"}, "+"}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto point = savedPoint("Kauppatori");
        point->setTags(std::vector<std::string>{"aaaa-1111", "bbbb-2222", "cccc-3333"});
        auto screen = open(point);
        for (const Step& step : test.steps) {
            SCOPED_TRACE(step.script);
            keys(step.script);
            EXPECT_EQ(chipTitles(*screen), step.chips);
            QWidget* expected = screen->addTagButton();
            for (auto* chip : screen->tagFlowView()->allTags()) {
                if (chip->title().toStdString() == step.focus) expected = chip->removeButton();
            }
            EXPECT_EQ(QApplication::focusWidget(), expected);
        }
        EXPECT_TRUE(screen->pointHasBeenEdited());
    }
}

TEST_F(DetailsKeysTest, RadiusOpensByReturnFromTheBottomBar) {
    auto screen = open(savedPoint("Kauppatori"));
    // Title, subtitle, the coordinate, copy, "+", the small map, then the bar's first button.
    keys("Tab*7");
    ASSERT_EQ(QApplication::focusWidget(), screen->radiusButton()->view());
    keys("Return");
    auto sheet = std::dynamic_pointer_cast<platform::AlertController>(screen->presentedViewController());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->title(), "Circle Radius");
}

// The coordinate, which a click moves on to the next format, is worked by the keys as well: the stop
// after the subtitle, its ring round its text, and Return, keypad Enter or Space each move it on a
// format as a click does and store it, the keys staying on it. A format is no edit of the point: the
// sheet stays "Point Details" and Escape then closes it with the file as it was.
TEST_F(DetailsKeysTest, TheCoordinateChangesItsFormatByTheKeys) {
    struct Press {
        const char* key;
        int64_t format;
        const char* ends;  // how the label's text ends in that format (degrees in two of them)
    };
    const Press presses[] = {{"Return", 3, "E"}, {"Enter", 4, "(UTM)"}, {"Space", 5, "(MGRS)"},
                             {"Return", 1, ""}};
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? pointscreens_test::pointDetailsDarkPalette() : QPalette());
        platform::UserDefaults::standard().remove("coordinateFormat");
        auto point = savedPoint("Kauppatori", "Harbour");
        const std::string before = fileText(*point);
        auto screen = open(point);
        QLabel* label = screen->coordinateLabel();
        const QImage unfocused = label->grab().toImage();
        keys("Tab*3");
        ASSERT_EQ(QApplication::focusWidget(), label);
        // The ring: a band above and below the text at least, where the unfocused label is blank.
        const QImage focused = label->grab().toImage();
        ASSERT_EQ(focused.size(), unfocused.size());
        int changed = 0;
        for (int y = 0; y < focused.height(); ++y) {
            for (int x = 0; x < focused.width(); ++x) changed += focused.pixel(x, y) != unfocused.pixel(x, y);
        }
        EXPECT_GT(changed, 2 * focused.width() / focused.devicePixelRatio()) << "the coordinate shows no ring";
        pointscreens_test::saveScreenshot(pointscreens_test::grab(*window_, 2),
                                          QStringLiteral("pointdetails-keys-coordinate-focused-") +
                                              (dark ? QStringLiteral("dark") : QStringLiteral("light")));
        for (const Press& press : presses) {
            SCOPED_TRACE(press.key);
            keys(press.key);
            EXPECT_EQ(screen->coordinateFormat(), press.format);
            EXPECT_EQ(platform::UserDefaults::standard().integerValue("coordinateFormat"),
                      std::optional<int64_t>(press.format));
            EXPECT_TRUE(label->text().endsWith(QString::fromLatin1(press.ends))) << label->text().toStdString();
            EXPECT_EQ(QApplication::focusWidget(), label);
        }
        EXPECT_FALSE(screen->pointHasBeenEdited());
        keys("Escape");
        EXPECT_FALSE(screenIsShown());
        EXPECT_EQ(fileText(*point), before);
        window_.reset();
        host_.reset();
        settle();
    }
}

// The Tab chain of the screen with a chip: each stop shows where the keys are (the text views their
// caret, the coordinate, the flat copy button, the chip, its remove button and "+" a ring, the map
// its ring); the read-only status line, which shows no focus and does nothing by keys, is no stop.
TEST_F(DetailsKeysTest, EveryTabStopShowsItsFocus) {
    storedTag("Work", "aaaa-1111", "0,122,255");
    auto point = savedPoint("Kauppatori", "Harbour");
    point->setTags(std::vector<std::string>{"aaaa-1111"});
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? pointscreens_test::pointDetailsDarkPalette() : QPalette());
        auto screen = open(point, QSize(700, 720));
        ASSERT_TRUE(screen->map()->waitForCells());
        std::vector<QWidget*> stops;
        QImage focusedLook;
        for (int i = 0; i < 10; ++i) {
            keys("Tab");
            if (!stops.empty()) {
                // The stop just left looks different from when it had the keys.
                EXPECT_NE(stops.back()->grab().toImage(), focusedLook)
                    << stops.back()->objectName().toStdString();
            }
            stops.push_back(QApplication::focusWidget());
            focusedLook = stops.back()->grab().toImage();
        }
        EXPECT_EQ(stops[0], screen->titleView());
        EXPECT_EQ(stops[1], screen->subtitleView());
        EXPECT_EQ(stops[2], screen->coordinateLabel()) << "the coordinate, which changes its format, is no stop";
        EXPECT_EQ(stops[3], screen->copyCoordinatesButton());
        EXPECT_EQ(stops[4], screen->tagFlowView()->allTags().front());
        EXPECT_EQ(stops[5], screen->tagFlowView()->allTags().front()->removeButton());
        EXPECT_EQ(stops[6], screen->addTagButton());
        EXPECT_EQ(stops[7], screen->map());
        EXPECT_EQ(stops[8], screen->radiusButton()->view()) << "the stop after the small map";
        EXPECT_THAT(stops, Not(::testing::Contains(screen->pointInfoTextView())));

        // The copy button focused by the keys shows the ring; unfocused it does not.
        keys("Shift+Tab*6");
        ASSERT_TRUE(screen->copyCoordinatesButton()->hasFocus());
        QWidget* copy = screen->copyCoordinatesButton();
        const QColor behind = copy->parentWidget()->palette().color(QPalette::Window);
        const QImage focused = copy->grab().toImage();
        const QRectF band(0, 0, copy->width(), 2);
        EXPECT_GT(tervolo::testsupport::inkPixels(focused, band, behind), copy->width() / 2);
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        pointscreens_test::saveScreenshot(pointscreens_test::grab(*window_, 2),
                                          QStringLiteral("pointdetails-keys-copy-focused-") + mode);
        keys("Tab*4");
        ASSERT_TRUE(screen->map()->hasFocus());
        keys("Tab");
        QWidget* radius = screen->radiusButton()->view();
        ASSERT_TRUE(radius->hasFocus());
        const QColor barColour = radius->parentWidget()->palette().color(QPalette::Window);
        EXPECT_GT(tervolo::testsupport::inkPixels(radius->grab().toImage(), QRectF(0, 0, radius->width(), 2),
                                                  barColour),
                  radius->width() / 2);
        pointscreens_test::saveScreenshot(pointscreens_test::grab(*window_, 2),
                                          QStringLiteral("pointdetails-keys-after-map-focused-") + mode);
        window_.reset();
        host_.reset();
        settle();
    }
}

class DetailsWheelTest : public DetailsKeysTest {
  protected:
    // A notch of the wheel (down: negative) at `at` in the small map, as the window gets it.
    void wheel(QPoint at, int notches, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWindow* window = window_->windowHandle();
        const QPointF inWindow = screen_->map()->mapTo(window_.get(), QPointF(at));
        QWheelEvent event(inWindow, window->mapToGlobal(inWindow), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window, &event);
        environment_.advance(0.5);  // the wheel's burst ends
        settle();
    }
    // A spot of the small map that shows in the sheet, away from the point's pin.
    QPoint spotInMap() const {
        platform::MKMapView* map = screen_->map();
        QWidget* viewport = screen_->scrollArea()->viewport();
        const QRect shown = QRect(map->mapFromGlobal(viewport->mapToGlobal(QPoint(0, 0))), viewport->size())
                                .intersected(map->rect());
        return QPoint(shown.left() + shown.width() / 4, shown.top() + shown.height() / 2);
    }
    int scrolled() const { return screen_->scrollArea()->verticalScrollBar()->value(); }
    // The screen and its map go before the test's application does.
    void TearDown() override {
        screen_.reset();
        DetailsKeysTest::TearDown();
    }

    std::shared_ptr<PointDetailsViewController> screen_;
};

TEST_F(DetailsWheelTest, TheWheelScrollsTheSheetPastTheMapAndCtrlOrAClickMakesItZoom) {
    auto point = savedPoint("Kauppatori", "Harbour");
    point->setAlarmCircleDiameter(500.0);
    // A window low enough for the sheet to scroll.
    screen_ = open(point, QSize(520, 300));
    QScrollBar* bar = screen_->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the sheet does not scroll at this size";
    // Scrolled to where the map shows, and a little further to go.
    bar->setValue(std::min(bar->maximum() / 2,
                           screen_->map()->mapTo(screen_->scrollArea()->widget(), QPoint(0, 0)).y()));
    settle();
    const double zoom = screen_->map()->zoomScale();

    // The plain wheel over the map scrolls the sheet; the map keeps its zoom.
    int before = scrolled();
    wheel(spotInMap(), -1);
    EXPECT_GT(scrolled(), before);
    EXPECT_EQ(screen_->map()->zoomScale(), zoom);
    before = scrolled();
    wheel(spotInMap(), 1);
    EXPECT_LT(scrolled(), before);
    EXPECT_EQ(screen_->map()->zoomScale(), zoom);

    // Ctrl+wheel zooms the map and leaves the sheet where it is.
    before = scrolled();
    wheel(spotInMap(), 1, Qt::ControlModifier);
    EXPECT_EQ(scrolled(), before);
    EXPECT_GT(screen_->map()->zoomScale(), zoom);

    // After a click into the map the plain wheel zooms it, until the pointer leaves it.
    QWindow* window = window_->windowHandle();
    const QPoint spot = spotInMap();
    const QPoint inWindow = screen_->map()->mapTo(window_.get(), spot);
    QTest::mouseMove(window, inWindow);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, inWindow);
    environment_.advance(1);
    settle();
    const double clicked = screen_->map()->zoomScale();
    before = scrolled();
    wheel(spot, -1);
    EXPECT_EQ(scrolled(), before);
    EXPECT_LT(screen_->map()->zoomScale(), clicked);
    const double zoomedOut = screen_->map()->zoomScale();
    QTest::mouseMove(window, screen_->titleView()->mapTo(window_.get(), QPoint(4, 4)));
    QTest::mouseMove(window, inWindow);
    settle();
    wheel(spotInMap(), -1);
    EXPECT_GT(scrolled(), before);
    EXPECT_EQ(screen_->map()->zoomScale(), zoomedOut);
}

}  // namespace
