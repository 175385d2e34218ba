// The point details screen: loading, the coordinate label, editing by
// keyboard, saving and cancelling (also after the window's save, which leaves
// it open), a save that writes nothing, and its layout on resize.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>

#include <filesystem>
#include <limits>

#include "PointDetailsTestSupport.hpp"
#include "platform/mapkit/MKOverlay.hpp"
#include "platform/mapkit/MKOverlayRenderer.hpp"
#include "platform/ui/AlertController.hpp"
#include "platform/ui/NavigationItem.hpp"
#include "pointscreens/PointDetailsContent.hpp"

using tervolo::points::QuovaMapPoint;
using tervolo::points::QuovaPointTagStore;
using tervolo::pointscreens::PointDetailsViewController;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// The room a text row's clear button takes beside the title or subtitle: its 20 points and the 5
// before it, which the focus ring round the edited text reaches into.
constexpr double kClearButtonRoom = 20.0 + 5.0;

// Fixture for the screen's own tests. It adds helpers that read the chip titles and the navigation
// bar's button titles, press a bar button, and ask whether the host still presents anything. The
// screen itself comes from present() or presentForPoint, and the point from savedPoint.
class DetailsScreenTest : public pointscreens_test::PointDetailsTest {
  protected:
    // Copies the flow view's QString titles into std::string, in the flow view's order, so
    // ElementsAre and vector comparisons can be written with plain string literals.
    static std::vector<std::string> chipTitles(const PointDetailsViewController& screen) {
        std::vector<std::string> titles;
        for (const QString& title : screen.tagFlowView()->allTagTitles())
            titles.push_back(title.toStdString());
        return titles;
    }
    // Returns "" when there is no right button. A comparison with "Done" or "Save" then fails with
    // a readable mismatch instead of dereferencing a null item.
    static std::string rightTitle(PointDetailsViewController& screen) {
        auto item = screen.navigationItem().rightBarButtonItem();
        return item ? item->title() : "";
    }
    // Works like rightTitle. In the viewing state there is no left button, so this gives "". Once
    // the point is edited, the left button is "Cancel".
    static std::string leftTitle(PointDetailsViewController& screen) {
        auto item = screen.navigationItem().leftBarButtonItem();
        return item ? item->title() : "";
    }
    // Presses the navigation bar's right or left button.
    static void press(const std::shared_ptr<platform::BarButtonItem>& item) {
        // An ASSERT inside a void helper returns only from the helper. The failure is still
        // recorded, but the calling test goes on past a missing button.
        ASSERT_NE(item, nullptr);
        // As after every other step in these tests, settle() follows the trigger before anything
        // is checked, so the save or dismissal the press starts is what the test then reads.
        item->trigger();
        settle();
    }
    // True while the host presents a controller. Save, Done, Cancel and Escape are all expected to
    // make this false, while a save that writes nothing keeps it true.
    bool screenIsShown() const { return host_->presentedViewController() != nullptr; }
};

// Checks the viewing state of a fully loaded point: texts, bar buttons, chips, the circle on the
// small map and the source row.
TEST_F(DetailsScreenTest, LoadingFillsTheViewsInTheViewingState) {
    auto work = storedTag("Work", "aaaa-1111", "0,128,255");
    storedTag("Beach", "bbbb-2222", "FF8800");
    auto point = savedPoint("Kauppatori", "Market square by the harbour");
    // The identifiers are matched without letter case. "BBBB-2222" finds the tag stored as
    // "bbbb-2222", and "gone-9" has no stored tag, so it gets no chip. The list's order decides
    // the chip order: Beach, then Work.
    point->setTags(std::vector<std::string>{"BBBB-2222", "gone-9", "aaaa-1111"});
    // The value set as the alarm circle diameter, 250, is checked below as the halo's radius and
    // as newRadius, without being halved.
    point->setAlarmCircleDiameter(250.0);
    point->setDataSourceName("Yelp");
    point->setDataSourceURL("https://www.yelp.com/biz/kauppatori");
    auto screen = present(point);

    EXPECT_EQ(screen->titleView()->text(), "Kauppatori");
    EXPECT_EQ(screen->subtitleView()->text(), "Market square by the harbour");
    // The title field's return key is Done, matching Return ending the edit in the typing test
    // below.
    EXPECT_EQ(screen->titleView()->returnKeyType(), platform::ReturnKeyType::Done);
    EXPECT_EQ(screen->title(), "Point Details");
    EXPECT_EQ(rightTitle(*screen), "Done");
    // Viewing state: the right button is Done and there is no left button. Cancel and Save appear
    // only once pointHasBeenEdited turns true.
    EXPECT_EQ(screen->navigationItem().leftBarButtonItem(), nullptr);
    EXPECT_FALSE(screen->pointHasBeenEdited());
    EXPECT_EQ(screen->radiusButton()->title(), "Radius");
    EXPECT_EQ(screen->directionsButton()->title(), "Directions");
    EXPECT_EQ(screen->copyCoordinatesButton()->text(), "Copy ...");
    // Only a substring is checked, so this expectation holds in any format that prints the
    // latitude in decimal degrees.
    EXPECT_THAT(screen->coordinateLabel()->text().toStdString(), HasSubstr("60.1675"));

    // Chips found without letter case, in the point's order, each with its identifier.
    EXPECT_THAT(chipTitles(*screen), ElementsAre("Beach", "Work"));
    // The chip identifiers carry the store's spelling, lower case, not the upper-case form in the
    // point's list.
    EXPECT_EQ(screen->chipIdentifiers(), (std::vector<std::string>{"bbbb-2222", "aaaa-1111"}));
    // Identifiers without a stored tag are kept apart, so a later save can still write them back
    // after the chips (see the "gone-9" cases in the save test).
    EXPECT_THAT(screen->unresolvedTagIdentifiers(), ElementsAre("gone-9"));
    EXPECT_FALSE(screen->tagFlowView()->isHidden());
    EXPECT_TRUE(screen->addTagInfoLabel()->isHidden());
    // With chips present, the height constraint that collapses the tag area is inactive. The next
    // test shows it active with constant 0 when there are no chips.
    EXPECT_FALSE(screen->tagListContainerHeight()->isActive());
    EXPECT_TRUE(screen->editTagStackView()->isHidden());

    // The circle on the small map, drawn red at a quarter opacity; the point
    // itself is unedited by loading its own radius.
    ASSERT_NE(screen->halo(), nullptr);
    // A diameter of 250 gives a halo of radius 250 on the small map.
    EXPECT_EQ(screen->halo()->radius(), 250.0);
    EXPECT_EQ(screen->newRadius(), 250.0);
    EXPECT_THAT(screen->map()->overlays(), ElementsAre(screen->halo()));
    // One annotation: the point's own pin beside the halo overlay.
    EXPECT_EQ(screen->map()->annotationCount(), 1u);
    // The halo is passed as its MKOverlay base. dynamic_pointer_cast yields null if any other
    // renderer class comes back, and the ASSERT below catches that.
    auto renderer = std::dynamic_pointer_cast<platform::MKCircleRenderer>(
        screen->map()->rendererForOverlay(std::static_pointer_cast<platform::MKOverlay>(screen->halo())));
    ASSERT_NE(renderer, nullptr);
    ASSERT_TRUE(renderer->fillColor());
    // Red at alpha 0.25 fill and no stroke colour.
    EXPECT_DOUBLE_EQ(renderer->fillColor()->components().alpha, 0.25);
    EXPECT_DOUBLE_EQ(renderer->fillColor()->components().red, 1.0);
    EXPECT_FALSE(renderer->strokeColor());

    // The source row with its logo and page.
    EXPECT_FALSE(screen->sourceInfoView()->isHidden());
    EXPECT_EQ(screen->linkLabel()->text(), "Found on");
    EXPECT_EQ(screen->seePageButton()->text(), "Yelp ...");
    // The page button opens the point's data source URL, and its text is the source name with "
    // ...".
    EXPECT_EQ(screen->seePageButton()->urlToOpen(), "https://www.yelp.com/biz/kauppatori");
    EXPECT_FALSE(screen->logoView()->image().isNull());
    // Only the prefix is checked; the saved-at time that follows it depends on when the point was
    // saved.
    EXPECT_THAT(screen->pointInfoTextView()->text().toStdString(), HasSubstr("Location first saved at "));
    (void)work;
}

// Covers points whose tags or radius give the screen nothing to show.
TEST_F(DetailsScreenTest, PointsWithoutTagsOrCircleCollapseTheChipsAndDrawNothing) {
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> tags;
        std::optional<double> radius;
    };
    // Three cases: no list and no radius; an empty list and radius 0; one unknown identifier and
    // an infinite radius. Radius 0 and infinity both count as no circle: none of them gets a halo
    // or an overlay.
    const Case cases[] = {
        {"no list, no radius", std::nullopt, std::nullopt},
        {"empty list, radius 0", std::vector<std::string>{}, 0.0},
        {"an identifier without tag, infinite radius", std::vector<std::string>{"gone-9"},
         std::numeric_limits<double>::infinity()},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case gets a fresh saved point, so state from one case cannot leak into the next.
        auto point = savedPoint("Plain");
        point->setTags(test.tags);
        point->setAlarmCircleDiameter(test.radius);
        auto screen = present(point);
        EXPECT_EQ(screen->halo(), nullptr);
        EXPECT_TRUE(screen->map()->overlays().empty());
        EXPECT_FALSE(screen->pointHasBeenEdited());
        EXPECT_EQ(screen->title(), "Point Details");
        EXPECT_TRUE(screen->sourceInfoView()->isHidden());
        // The collapsed tag area and the hint are expected only when the list is absent or empty.
        // The "gone-9" case has a list, so only the no-chips check after this block applies to it.
        if (!test.tags || test.tags->empty()) {
            EXPECT_TRUE(screen->tagFlowView()->isHidden());
            EXPECT_FALSE(screen->addTagInfoLabel()->isHidden());
            EXPECT_EQ(screen->addTagInfoLabel()->text(), "Add tags to change pin color & group pins");
            // The tag list's height constraint, active at constant 0, collapses the chip area to
            // nothing.
            EXPECT_TRUE(screen->tagListContainerHeight()->isActive());
            EXPECT_EQ(screen->tagListContainerHeight()->constant(), 0.0);
        }
        EXPECT_TRUE(screen->tagFlowView()->allTags().empty());
    }
}

// The chosen format is stored in UserDefaults and advanced by clicks.
TEST_F(DetailsScreenTest, ClicksOnTheCoordinateCycleItsFormatAndStoreIt) {
    // The stored value is the string "x", not an integer. The screen then opens in format 2, as
    // the next expectation shows.
    platform::UserDefaults::standard().set("coordinateFormat", platform::PropertyValue(std::string("x")));
    auto screen = present(savedPoint("Kauppatori"));
    EXPECT_EQ(screen->coordinateFormat(), 2);
    // Each click moves the format on by one and wraps from 5 back to 1. From 2 the five clicks
    // give 3, 4, 5, 1, 2.
    const int64_t expected[] = {3, 4, 5, 1, 2};
    int click = 0;
    for (int64_t format : expected) {
        SCOPED_TRACE(++click);
        QTest::mouseClick(screen->coordinateLabel(), Qt::LeftButton);
        settle();
        EXPECT_EQ(screen->coordinateFormat(), format);
        // Each click writes the new format back as an integer, replacing the unreadable string
        // value.
        EXPECT_EQ(platform::UserDefaults::standard().integerValue("coordinateFormat"), format);
        const std::string text = screen->coordinateLabel()->text().toStdString();
        // click is incremented before these checks. Click 2 gives format 4, whose text ends "
        // (UTM)", and click 3 gives format 5, which ends " (MGRS)"; no other click has either
        // ending.
        EXPECT_EQ(text.ends_with(" (UTM)"), click == 2);
        EXPECT_EQ(text.ends_with(" (MGRS)"), click == 3);
    }
}

// Return typed into the title ends editing and saves. A line feed that arrives by paste into the
// subtitle stays in the text.
TEST_F(DetailsScreenTest, TypingReturnEndsEditingAndSavesAndAPastedLineFeedStays) {
    auto screen = present(savedPoint("Kauppatori"));
    platform::TextView* title = screen->titleView();
    // A single typed character puts the screen into the editing state: the clear button shows, the
    // title becomes "Edit Point Details", and the bar shows Save and Cancel.
    type(title, QStringLiteral("!"));
    settle();
    EXPECT_TRUE(title->isEditing());
    EXPECT_FALSE(screen->clearTitleButton()->isHidden());
    EXPECT_TRUE(screen->pointHasBeenEdited());
    EXPECT_EQ(screen->title(), "Edit Point Details");
    EXPECT_EQ(rightTitle(*screen), "Save");
    EXPECT_EQ(leftTitle(*screen), "Cancel");

    // Return does not enter the title's text, which stays the single line "Kauppatori!". Editing
    // ends, and the key goes on to the sheet's default button, which after an edit is Save. So the
    // screen closes and the file holds the new title.
    QTest::keyClick(title, Qt::Key_Return);
    settle();
    EXPECT_EQ(title->text(), "Kauppatori!");
    EXPECT_FALSE(title->isEditing());
    EXPECT_TRUE(screen->clearTitleButton()->isHidden());
    // The line break went on to the sheet's default button.
    EXPECT_FALSE(screenIsShown());
    EXPECT_THAT(fileText(*screen->point()), HasSubstr("Kauppatori!"));

    // A second, fresh screen for the paste part, since the first one has closed.
    screen = present(savedPoint("Kauppatori"));
    // Ctrl+V pastes "Pier 3\nGate B". The line feed is kept, so the subtitle has two lines.
    QApplication::clipboard()->setText(QStringLiteral("Pier 3\nGate B"));
    screen->subtitleView()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(screen->subtitleView(), Qt::Key_V, Qt::ControlModifier);
    settle();
    EXPECT_EQ(screen->subtitleView()->text(), "Pier 3\nGate B");
    // The subtitle row is sized to the height its text needs at the measure width. That width is
    // the view's width in the stacked layout (false), less kClearButtonRoom. So the pasted second
    // line makes the row taller.
    EXPECT_EQ(screen->subtitleHeight()->constant(),
              screen->subtitleView()->heightThatFits(
                  tervolo::pointscreens::textMeasureWidth(screen->view()->width(), false, kClearButtonRoom)));
    // The clear button, 20 high, is centred on the title row. For example, a 40-high row puts its
    // top at (40 - 20) / 2 = 10.
    EXPECT_EQ(screen->clearTitleButtonTopDistance()->constant(),
              (screen->titleHeight()->constant() - 20) * 0.5);
}

// A title of many kilobytes (with a pasted line feed in it) is kept whole: its view is held to a
// third of the screen and scrolls, the rows below stay on screen, it opens at the title's start, the
// user reaches its end and types there, and the save writes the whole text with the edit, to the
// point and its file.
TEST_F(DetailsScreenTest, AVeryLongTitleScrollsInItsRowAndIsSavedWhole) {
    // Builds a title of at least 40 KiB. Index (i*3)%7 runs through all seven words in the order
    // 0, 3, 6, 2, 5, 1, 4 before repeating, because 3 and 7 share no factor.
    std::string longTitle;
    const char* const words[] = {"Harbour ", "market ", "square ", "by the ", "old ", "ferry ", "gate "};
    for (size_t i = 0; longTitle.size() < 40 * 1024; ++i) longTitle += words[(i * 3) % 7];
    // A line feed is inserted at the 20 KiB mark after the loop, in the middle of the text, the
    // way a pasted one would land.
    longTitle.insert(20 * 1024, "\n");
    auto point = savedPoint(longTitle, std::string("Harbour"));
    auto screen = present(point);
    platform::TextView* title = screen->titleView();
    ASSERT_EQ(title->text().toStdString(), longTitle);
    const auto measuredWidth = [&] {
        return tervolo::pointscreens::textMeasureWidth(screen->view()->width(), false, kClearButtonRoom);
    };
    // The cap on a text row's height comes from the view's height alone, so every measurement
    // below is compared against it.
    const double limit = tervolo::pointscreens::textRowHeightLimit(screen->view()->height());
    // Held to the lines that fit in the limit, far below what the whole text needs, with a bar to
    // scroll the rest by.
    ASSERT_EQ(title->width(), static_cast<int>(measuredWidth()));
    // The whole text would need more than ten times the cap, so the row can only ever show a small
    // part of it.
    EXPECT_GT(title->heightThatFits(measuredWidth()), 10 * limit);
    // held is the height of the whole lines that fit under the cap. It is at most the cap and, by
    // the next check, less than two line spacings below it, so no more than a line's room is left
    // unused.
    const double held = screen->titleHeight()->constant();
    EXPECT_EQ(held, title->heightFitting(measuredWidth(), limit).height);
    EXPECT_LE(held, limit);
    EXPECT_GT(held, limit - 2 * QFontMetricsF(title->font()).lineSpacing());
    // The widget's height is the constant rounded up. A constant of 187.4, for example, gives a
    // 188-pixel view.
    EXPECT_EQ(title->height(), static_cast<int>(std::ceil(held)));
    EXPECT_TRUE(title->verticalScrollBar()->isVisible());
    EXPECT_GT(title->verticalScrollBar()->maximum(), 0);
    // The clear button stays centred on the capped row, not on the full text's height.
    EXPECT_EQ(screen->clearTitleButtonTopDistance()->constant(), (held - 20) * 0.5);
    // The view opens ending at a line's end, and scrolled to the end it shows the last line whole
    // (between, it scrolls by lines from a top without the text's margin, as scrolled text does).
    const auto lastLineShowsWhole = [&] {
        const QRect viewport = title->viewport()->rect();
        const QRect last = title->cursorRect(title->cursorForPosition(QPoint(4, viewport.height() - 2)));
        return last.bottom() <= viewport.bottom();
    };
    EXPECT_TRUE(lastLineShowsWhole());
    // The title's start shows, and the rows below it are on screen.
    EXPECT_EQ(title->verticalScrollBar()->value(), 0);
    // Position 0 under the top-left corner means the view opens at the title's start, with the
    // scroll bar at 0.
    EXPECT_EQ(title->cursorForPosition(QPoint(4, 4)).position(), 0);
    // Each row below is mapped into the screen view's coordinates and must lie fully inside it.
    // The capped title must not push them off the screen.
    for (QWidget* below : std::initializer_list<QWidget*>{screen->subtitleView(), screen->coordinateLabel(),
                                                          screen->map(), screen->pointInfoTextView()}) {
        const QRect inView(below->mapTo(screen->view(), QPoint(0, 0)), below->size());
        EXPECT_TRUE(screen->view()->rect().contains(inView)) << below->objectName().toStdString();
    }

    // Clicked into and sent to its end with the keyboard: the last line shows, and typing goes there.
    QTest::mousePress(title->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
    QTest::mouseRelease(title->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
    settle();
    ASSERT_TRUE(title->hasFocus());
    // Ctrl+End sends the caret to the end of the document. The view scrolls (value > 0), and the
    // caret and the last line are fully visible.
    QTest::keyClick(title, Qt::Key_End, Qt::ControlModifier);
    settle();
    EXPECT_GT(title->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(title->viewport()->rect().contains(title->cursorRect()));
    EXPECT_TRUE(lastLineShowsWhole());
    QTest::keyClicks(title, QStringLiteral(" and the island ferry pier"));
    settle();
    const std::string edited = longTitle + " and the island ferry pier";
    ASSERT_EQ(title->text().toStdString(), edited);
    // The row is already at its cap, so more text leaves its height unchanged and only adds to the
    // scrolling.
    EXPECT_EQ(screen->titleHeight()->constant(), held);
    EXPECT_TRUE(title->viewport()->rect().contains(title->cursorRect()));
    const QPoint lastLine(4, title->cursorRect().center().y());
    // The line under the caret must start within the last 120 characters. This proves the caret is
    // on the last line. The text is all ASCII, so edited.size() in bytes equals the character
    // count.
    EXPECT_GT(title->cursorForPosition(lastLine).position(), static_cast<int>(edited.size()) - 120);

    // Save must write all of the long text, the typed end included, to both the shared point and
    // the file reread below.
    press(screen->navigationItem().rightBarButtonItem());
    EXPECT_EQ(point->title(), edited);
    EXPECT_EQ(point->subtitle(), "Harbour");
    // The point's file is read back from pointsFolder() + uuid + ".QuovaMapPoint", so this checks
    // what is on disk, not the shared object.
    auto reread = QuovaMapPoint::initWithFilePath(pointsFolder() + *point->uuid() + ".QuovaMapPoint");
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->title(), edited);
}

// A typed tag name matches a stored tag in another letter case, and the shared point stays
// unchanged until Save.
TEST_F(DetailsScreenTest, TypedTagNameReusesAStoredTagInAnotherCaseAndTouchesNoPointBeforeSave) {
    auto beach = storedTag("beach", "bbbb-2222");
    auto point = savedPoint("Hietaniemi");
    // The store's tag count before the screen opens, used later to prove that typing "Beach" made
    // no second tag.
    const size_t storedTags = QuovaPointTagStore::shared().tags()->size();
    auto screen = present(point);
    // Clicking "+" opens the entry and hides "+". The entry's save button stays disabled while the
    // field is empty and is enabled once text is typed.
    QTest::mouseClick(screen->addTagButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(screen->editTagStackView()->isHidden());
    EXPECT_TRUE(screen->addTagButton()->isHidden());
    EXPECT_FALSE(screen->saveNewTagButton()->isEnabled());

    type(screen->editTagTextField(), QStringLiteral("Beach"));
    EXPECT_TRUE(screen->saveNewTagButton()->isEnabled());
    QTest::keyClick(screen->editTagTextField(), Qt::Key_Return);
    settle();

    // The chip takes the stored spelling "beach", although "Beach" was typed, and reuses the
    // stored identifier bbbb-2222.
    EXPECT_THAT(chipTitles(*screen), ElementsAre("beach"));
    EXPECT_EQ(screen->chipIdentifiers(), (std::vector<std::string>{"bbbb-2222"}));
    EXPECT_EQ(QuovaPointTagStore::shared().tags()->size(), storedTags);  // no second tag
    // After a successful add, the field is cleared and the entry closes.
    EXPECT_EQ(screen->editTagTextField()->text(), "");
    EXPECT_TRUE(screen->editTagStackView()->isHidden());
    EXPECT_TRUE(screen->pointHasBeenEdited());
    // The shared point's tag list is still empty: chips are written to it only by Save.
    EXPECT_EQ(point->tags(), std::vector<std::string>{});  // the shared point waits for "Save"
    EXPECT_THAT(log_->texts(), Contains("tag Beach exists already, tag UUID: bbbb-2222"));

    // The same name again changes nothing.
    log_->clear();
    // submitNewTag is called directly. A name already shown in any case adds no chip and only
    // logs; an empty name logs "length zero" and adds nothing.
    screen->submitNewTag("beach");
    EXPECT_THAT(log_->texts(), Contains("Tag already in tagView, nothing to do."));
    EXPECT_EQ(screen->tagFlowView()->allTags().size(), 1u);
    screen->submitNewTag("");
    EXPECT_THAT(log_->texts(), Contains("not adding tag with length zero"));

    // Save now writes the chip's identifier to the point.
    press(screen->navigationItem().rightBarButtonItem());
    EXPECT_EQ(point->tags(), std::vector<std::string>{"bbbb-2222"});
    (void)beach;
}

// Each case edits differently, saves, and checks the point, its file, the main map and the log.
TEST_F(DetailsScreenTest, SavingWritesTheEditsPutsThePointBackAndSelectsIt) {
    storedTag("work", "aaaa-1111");
    storedTag("Beach", "bbbb-2222");
    struct Case {
        const char* name;
        std::function<void(PointDetailsViewController&)> edit;
        std::optional<std::string> title;
        std::optional<std::string> subtitle;
        // The expected handcrafted-title flag. Only a saved title that differs from the one the
        // point had sets it.
        bool handcrafted;
        std::vector<std::string> tags;
        std::optional<double> radius;
    };
    // In every case pointHasBeenEdited must be true before Save, so even the edits that end up
    // changing nothing count as edits.
    const Case cases[] = {
        {"subtitle only keeps the flag",
         [](PointDetailsViewController& s) { type(s.subtitleView(), QStringLiteral(" east")); },
         "Kauppatori",
         "Harbour east",
         false,
         {"gone-9"},
         std::nullopt},
        {"a new title sets the flag",
         [](PointDetailsViewController& s) { type(s.titleView(), QStringLiteral("!")); },
         "Kauppatori!",
         "Harbour",
         true,
         {"gone-9"},
         std::nullopt},
        {"the same title retyped does not",
         [](PointDetailsViewController& s) {
             // "x" then Backspace brings the title back to the original. The screen still counts
             // as edited, but the save leaves the flag unset.
             type(s.titleView(), QStringLiteral("x"));
             QTest::keyClick(s.titleView(), Qt::Key_Backspace);
         },
         "Kauppatori",
         "Harbour",
         false,
         {"gone-9"},
         std::nullopt},
        {"chips Work and beach save both tags in chip order",
         [](PointDetailsViewController& s) {
             // Chips made without an identifier go by their title.
             s.tagFlowView()->addTag(QStringLiteral("Work"));
             // The titles are given in the opposite case to the stored "work" and "Beach", yet
             // they resolve to aaaa-1111 and bbbb-2222. The saved list puts the chips first and
             // the unresolved "gone-9" last.
             s.tagFlowView()->addTag(QStringLiteral("beach"));
             type(s.subtitleView(), QStringLiteral("."));
         },
         "Kauppatori",
         "Harbour.",
         false,
         {"aaaa-1111", "bbbb-2222", "gone-9"},
         std::nullopt},
        {"a title left empty keeps the one the point has",
         [](PointDetailsViewController& s) {
             // The title is emptied through its clear button while the subtitle gets "!". The
             // empty title is not saved, and the point keeps "Kauppatori".
             s.titleView()->setFocus();
             QTest::mouseClick(s.clearTitleButton(), Qt::LeftButton);
             type(s.subtitleView(), QStringLiteral("!"));
         },
         "Kauppatori",
         "Harbour!",
         false,
         {"gone-9"},
         std::nullopt},
        {"a blank title too",
         [](PointDetailsViewController& s) {
             s.titleView()->setFocus();
             QTest::mouseClick(s.clearTitleButton(), Qt::LeftButton);
             // A title of only spaces is treated like an empty one: the title and subtitle stay as
             // they were.
             type(s.titleView(), QStringLiteral("   "));
         },
         "Kauppatori",
         "Harbour",
         false,
         {"gone-9"},
         std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto point = savedPoint("Kauppatori", "Harbour");
        // Each case starts with the unresolved identifier "gone-9", which must survive every save
        // behind any chips.
        point->setTags(std::vector<std::string>{"gone-9"});
        // Only this case's save should appear in the recorded additions, so the list is cleared
        // first.
        mainMap_->added.clear();
        auto screen = present(point);
        test.edit(*screen);
        settle();
        ASSERT_TRUE(screen->pointHasBeenEdited());
        // The log is cleared so that the "dismissed" record checked below comes from this save.
        log_->clear();
        press(screen->navigationItem().rightBarButtonItem());

        EXPECT_EQ(point->title(), test.title);
        EXPECT_EQ(point->subtitle(), test.subtitle);
        EXPECT_EQ(point->hasHandcraftedTitle(), test.handcrafted);
        EXPECT_EQ(point->tags(), test.tags);
        // The radius was never set and is not touched, so it stays absent: nullopt, not 0. The
        // reread file has no diameter either.
        EXPECT_EQ(point->alarmCircleDiameter(), test.radius);  // an untouched absent radius stays absent
        auto reread = QuovaMapPoint::initWithFilePath(pointsFolder() + *point->uuid() + ".QuovaMapPoint");
        ASSERT_NE(reread, nullptr);
        EXPECT_EQ(reread->title(), test.title);
        EXPECT_EQ(reread->tags(), test.tags);
        EXPECT_FALSE(reread->alarmCircleDiameter().has_value());
        // Save puts the point back on the main map exactly once and selects it.
        EXPECT_THAT(mainMap_->added, ElementsAre(point));
        EXPECT_TRUE(mainMap_->selected(point));
        EXPECT_FALSE(screenIsShown());
        EXPECT_THAT(log_->texts(), Contains("QuovaMapPointDetailsVC dismissed"));
    }
}

// A new radius from the screen replaces the main map's existing halo for the point.
TEST_F(DetailsScreenTest, SavingReplacesTheMainMapsHaloWithTheNewRadius) {
    auto point = savedPoint("Kauppatori");
    point->setAlarmCircleDiameter(250.0);
    // The point goes onto the main map first, so a halo for its 250 diameter exists before the
    // screen opens.
    mainMap_->addAnnotation(point);
    auto oldHalo = mainMap_->haloForPoint(point);
    ASSERT_NE(oldHalo, nullptr);
    auto screen = present(point);
    // updateRadius marks the screen edited and resizes its own halo to 500. The small map still
    // holds one overlay, so the halo was replaced, not added.
    screen->updateRadius(500.0);
    EXPECT_TRUE(screen->pointHasBeenEdited());
    EXPECT_EQ(screen->halo()->radius(), 500.0);
    EXPECT_EQ(screen->map()->overlays().size(), 1u);
    press(screen->navigationItem().rightBarButtonItem());
    EXPECT_EQ(point->alarmCircleDiameter(), 500.0);
    // After Save, the old halo is gone from the main map and a new one exists. The single overlay
    // and annotation show that it was replaced, not duplicated.
    EXPECT_FALSE(mainMap_->map().containsOverlay(oldHalo.get()));
    ASSERT_NE(mainMap_->haloForPoint(point), nullptr);
    EXPECT_EQ(mainMap_->map().overlays().size(), 1u);
    EXPECT_EQ(mainMap_->map().annotationCount(), 1u);
}

// Done without edits, and Cancel after edits, leave the point's file and stamp exactly as they
// were.
TEST_F(DetailsScreenTest, DoneWithoutEditsAndCancelAfterEditsWriteNothing) {
    storedTag("Beach", "bbbb-2222");
    struct Case {
        const char* name;
        std::function<void(PointDetailsViewController&)> edit;
        // true presses the left button, Cancel; false presses the right one, which these cases
        // expect to read Done.
        bool left;  // Cancel; else Done
        const char* record;
    };
    const Case cases[] = {
        {"unedited Done", [](PointDetailsViewController&) {}, false, "QuovaMapPointDetailsVC dismissed"},
        {"Done after only clearing the title",
         [](PointDetailsViewController& s) {
             // The title is focused first, so its clear button can be used. Emptying the title
             // alone is no edit: the screen stays unedited and the right button stays Done.
             s.titleView()->setFocus();
             settle();
             QTest::mouseClick(s.clearTitleButton(), Qt::LeftButton);
             settle();
             EXPECT_TRUE(s.titleView()->text().isEmpty());
             EXPECT_FALSE(s.pointHasBeenEdited());
             EXPECT_EQ(rightTitle(s), "Done");
         },
         false, "QuovaMapPointDetailsVC dismissed"},
        {"Cancel after adding a tag and typing",
         [](PointDetailsViewController& s) {
             // A stored tag, a new tag, a typed title and a 1000 radius are all discarded by
             // Cancel.
             s.submitNewTag("Beach");
             s.submitNewTag("Brand new");
             type(s.titleView(), QStringLiteral("!"));
             s.updateRadius(1000.0);
         },
         true, "QuovaMapPointDetailsVC canceled, changes discarded"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto point = savedPoint("Kauppatori");
        // The advance happens before before and savedAt are read and the screen opens. A write
        // made by the screen would then carry a stamp that differs from savedAt.
        environment_.advance(60);
        const std::string before = fileText(*point);
        const auto savedAt = point->lastSavedAt();
        mainMap_->added.clear();
        auto screen = present(point);
        test.edit(*screen);
        settle();
        log_->clear();
        press(test.left ? screen->navigationItem().leftBarButtonItem()
                        : screen->navigationItem().rightBarButtonItem());
        EXPECT_FALSE(screenIsShown());
        // The file is byte-equal and the stamp equal, the point's tags, title and radius are as
        // they were, and nothing was added to the main map.
        EXPECT_EQ(fileText(*point), before);
        EXPECT_EQ(point->lastSavedAt(), savedAt);
        EXPECT_EQ(point->tags(), std::vector<std::string>{});
        EXPECT_EQ(point->title(), "Kauppatori");
        EXPECT_FALSE(point->alarmCircleDiameter().has_value());
        EXPECT_THAT(mainMap_->added, IsEmpty());
        EXPECT_THAT(log_->texts(), Contains(test.record));
    }
}

// A save that writes nothing keeps the screen open, names the reason and
// leaves the shared point as its file is.
TEST_F(DetailsScreenTest, SaveThatWritesNothingKeepsTheEditOnScreen) {
    // Two saves that write nothing: a subtitle too large to store, and a points folder that cannot
    // be written.
    struct Case {
        const char* name;
        std::function<void(PointDetailsViewController&)> edit;
        const char* reason;
    };
    const Case cases[] = {
        {"a 1.1 MB note",
         [](PointDetailsViewController& s) {
             // 1.1 MB of short lines, as a long pasted note has.
             s.subtitleView()->setText(
                 QString(QString(99, QLatin1Char('n')) + QLatin1Char('\n')).repeated(11000));
             // setText puts in 100-character lines (99 'n' and a line feed) 11000 times: 1,100,000
             // characters. The typed "!" then marks the screen edited.
             type(s.subtitleView(), QStringLiteral("!"));
         },
         "too large to be stored"},
        {"a points folder that cannot be written",
         [this](PointDetailsViewController& s) {
             // Tests run as root, whom permissions do not stop: a plain file
             // where the folder should be fails every write for anyone.
             std::filesystem::remove_all(documents() + "/points");
             // A plain file at the folder's path makes every point write fail for any user.
             std::ofstream(documents() + "/points") << "";
             type(s.titleView(), QStringLiteral("!"));
         },
         "cannot be written to"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The recorder captures the presented alert so the test can read it and choose its action.
        platform::PresentationRecorder recorder;
        auto point = savedPoint("Kauppatori", "Harbour");
        const std::string before = fileText(*point);
        const auto savedAt = point->lastSavedAt();
        mainMap_->added.clear();
        auto screen = present(point);
        test.edit(*screen);
        settle();
        // What the fields show before Save, compared after the alert to prove the edits are still
        // on screen.
        const QString shownTitle = screen->titleView()->text();
        const QString shownSubtitle = screen->subtitleView()->text();
        press(screen->navigationItem().rightBarButtonItem());

        auto alert = recorder.topAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->title(), "Location Not Saved");
        EXPECT_THAT(alert->message(), HasSubstr(test.reason));
        // The screen stays open, and the shared point keeps its old title, subtitle and save
        // stamp. Nothing is added to the main map.
        EXPECT_TRUE(screenIsShown());
        EXPECT_EQ(point->title(), "Kauppatori");
        EXPECT_EQ(point->subtitle(), "Harbour");
        EXPECT_EQ(point->lastSavedAt(), savedAt);
        EXPECT_THAT(mainMap_->added, IsEmpty());
        // After OK the screen is still open, with the same texts and with Save still on the right.
        EXPECT_TRUE(recorder.chooseAction("OK"));
        settle();
        EXPECT_TRUE(screenIsShown());
        EXPECT_EQ(screen->titleView()->text(), shownTitle);
        EXPECT_EQ(screen->subtitleView()->text(), shownSubtitle);
        EXPECT_EQ(rightTitle(*screen), "Save");
        // The file is compared only while the folder exists. In the unwritable case the folder's
        // path holds a plain file and there is no point file to read.
        if (std::filesystem::is_directory(pointsFolder())) {
            EXPECT_EQ(fileText(*point), before);
        }
        // The plain file is removed so that later tests find no file at the folder's path.
        if (std::filesystem::is_regular_file(documents() + "/points"))
            std::filesystem::remove(documents() + "/points");
    }
}

// The window's save (windowShouldClose), which the session manager asks for while nothing closes,
// leaves the screen open when the logout is then refused or was only a checkpoint: Cancel, and
// Escape as its key, then write the point back as the screen opened, byte for byte with its save
// stamps, and put it back on the main map with its own circle, selected.
TEST_F(DetailsScreenTest, CancelAfterTheWindowsSaveWritesThePointBackAsItOpened) {
    // Cancel, or Escape, after the window's save restores the point and its file exactly as they
    // were when the screen opened.
    storedTag("Beach", "bbbb-2222");
    // The same scenario is run once pressing Cancel and once typing Escape.
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        auto point = savedPoint("Kauppatori", "Harbour");
        point->setAlarmCircleDiameter(250.0);
        // Saved with the 250 diameter, so the "before" file already holds the radius that Cancel
        // must restore.
        ASSERT_TRUE(point->save(tervolo::points::QuovaMapPointStore::shared()).ok());
        // A fresh main map for each round, holding only this point, so the overlay and addition
        // counts below start clean.
        mainMap_ = std::make_shared<pointscreens_test::RecordingMainMap>();
        mainMap_->addAnnotation(point);
        const std::string before = fileText(*point);
        const auto savedAt = point->lastSavedAt();
        // The advance comes after before and savedAt are read, so the window's save stamps a
        // different time. Cancel must bring the original stamp back.
        environment_.advance(60);
        auto screen = present(point);
        type(screen->titleView(), QStringLiteral("!"));
        screen->updateRadius(1000.0);
        screen->submitNewTag("Beach");
        settle();

        // windowShouldClose returns true, yet the screen stays presented. It has written the
        // edits, the title "Kauppatori!" and the 1000 radius, to the point and its file.
        ASSERT_TRUE(screen->windowShouldClose());
        settle();
        EXPECT_EQ(point->title(), "Kauppatori!");
        EXPECT_EQ(point->alarmCircleDiameter(), 1000.0);
        EXPECT_NE(fileText(*point), before);
        EXPECT_TRUE(screenIsShown());
        // The screen stays in its editing state, with Cancel and Save, after the window's save.
        EXPECT_EQ(leftTitle(*screen), "Cancel");
        EXPECT_EQ(rightTitle(*screen), "Save");

        log_->clear();
        mainMap_->added.clear();
        if (escape) {
            // Escape in the title works as Cancel.
            QTest::keyClick(screen->titleView(), Qt::Key_Escape);
            settle();
        } else {
            press(screen->navigationItem().leftBarButtonItem());
        }
        EXPECT_FALSE(screenIsShown());
        // The file is byte-equal to the opening one, stamp included. The Beach tag added in the
        // session is gone from the point.
        EXPECT_EQ(fileText(*point), before);
        EXPECT_EQ(point->title(), "Kauppatori");
        EXPECT_EQ(point->subtitle(), "Harbour");
        EXPECT_FALSE(point->hasHandcraftedTitle());
        EXPECT_EQ(point->alarmCircleDiameter(), 250.0);
        EXPECT_EQ(point->tags(), std::vector<std::string>{});
        EXPECT_EQ(point->lastSavedAt(), savedAt);
        // The point is re-added and selected, with a single halo of the restored radius 250.
        EXPECT_THAT(mainMap_->added, ElementsAre(point));
        EXPECT_TRUE(mainMap_->selected(point));
        const auto halo = std::dynamic_pointer_cast<platform::MKCircle>(mainMap_->haloForPoint(point));
        ASSERT_NE(halo, nullptr);
        EXPECT_EQ(halo->radius(), 250.0);
        EXPECT_EQ(mainMap_->map().overlays().size(), 1u);
        EXPECT_THAT(log_->texts(), Contains("QuovaMapPointDetailsVC canceled, changes discarded"));
    }
}

// After the window's save, Save writes what it writes without that save: a title typed back to the
// one the point had is no typed title.
TEST_F(DetailsScreenTest, SaveAfterTheWindowsSaveWritesWhatItWouldWithoutIt) {
    // After the window's save, Save judges the title against the one the point had at opening, not
    // against what the window's save wrote.
    auto point = savedPoint("Kauppatori", "Harbour");
    auto screen = present(point);
    type(screen->titleView(), QStringLiteral("x"));
    settle();
    // The window's save wrote "Kauppatorix" and set the handcrafted flag on the point.
    ASSERT_TRUE(screen->windowShouldClose());
    EXPECT_TRUE(point->hasHandcraftedTitle());
    // Backspace brings the title back to "Kauppatori". Save must then clear the flag on the point
    // and in its file, as a save without the window's save would have done.
    QTest::keyClick(screen->titleView(), Qt::Key_Backspace);
    type(screen->subtitleView(), QStringLiteral(" east"));
    settle();
    mainMap_->added.clear();
    press(screen->navigationItem().rightBarButtonItem());

    EXPECT_FALSE(screenIsShown());
    EXPECT_EQ(point->title(), "Kauppatori");
    EXPECT_EQ(point->subtitle(), "Harbour east");
    EXPECT_FALSE(point->hasHandcraftedTitle());
    const auto reread = QuovaMapPoint::initWithFilePath(pointsFolder() + *point->uuid() + ".QuovaMapPoint");
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->subtitle(), "Harbour east");
    EXPECT_FALSE(reread->hasHandcraftedTitle());
    // Save puts the point back on the main map and selects it.
    EXPECT_THAT(mainMap_->added, ElementsAre(point));
    EXPECT_TRUE(mainMap_->selected(point));
}

// A tag deleted everywhere after the window's save is no edit of the screen's: Cancel writes the
// point back without it, stamped as the deletion stamped it.
TEST_F(DetailsScreenTest, ATagDeletedAfterTheWindowsSaveStaysDeletedWhenCancelled) {
    // A tag deleted everywhere after the window's save stays deleted when the screen is cancelled.
    const auto beach = storedTag("Beach", "bbbb-2222");
    auto point = savedPoint("Kauppatori", "Harbour");
    point->setTags(std::vector<std::string>{"bbbb-2222"});
    // Among the store's points, which the deletion goes through.
    ASSERT_FALSE(tervolo::points::QuovaMapPointStore::shared().addPoint(point).has_value());
    auto screen = present(point);
    type(screen->titleView(), QStringLiteral("!"));
    settle();
    // The window's save writes "Kauppatori!" with the Beach tag.
    ASSERT_TRUE(screen->windowShouldClose());
    // The advance makes the deletion's stamp differ from the window's save.
    environment_.advance(60);
    // The deletion takes bbbb-2222 off the point and stamps it; deletedAt records that stamp.
    screen->deleteTagEverywhere(beach);
    settle();
    const auto deletedAt = point->lastSavedAt();
    // Cancel restores the opening title but keeps the deletion: the tags stay empty and the stamp
    // is the deletion's, not the opening one.
    press(screen->navigationItem().leftBarButtonItem());

    EXPECT_FALSE(screenIsShown());
    EXPECT_EQ(point->title(), "Kauppatori");
    EXPECT_EQ(point->tags(), std::vector<std::string>{});
    EXPECT_EQ(point->lastSavedAt(), deletedAt);
    const auto reread = QuovaMapPoint::initWithFilePath(pointsFolder() + *point->uuid() + ".QuovaMapPoint");
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->title(), "Kauppatori");
    EXPECT_EQ(reread->tags(), std::vector<std::string>{});
}

// The trash after the window's save deletes the point as it stands; nothing is written back.
TEST_F(DetailsScreenTest, TrashAfterTheWindowsSaveDeletesThePointAsItStands) {
    // The trash after the window's save deletes the point with the title that save wrote, and
    // writes nothing back.
    auto point = savedPoint("Kauppatori", "Harbour");
    auto screen = present(point);
    type(screen->titleView(), QStringLiteral("!"));
    settle();
    ASSERT_TRUE(screen->windowShouldClose());
    mainMap_->added.clear();
    // The trash handler is called with the screen's own trash item, as a press of it would do.
    screen->trashButton(screen->trashButtonItem());
    settle();

    // The file is marked deleted and keeps "Kauppatori!" from the window's save, with nothing
    // restored. The point is not put back on the main map.
    EXPECT_FALSE(screenIsShown());
    EXPECT_TRUE(point->deletedAt().has_value());
    const auto reread = QuovaMapPoint::initWithFilePath(pointsFolder() + *point->uuid() + ".QuovaMapPoint");
    ASSERT_NE(reread, nullptr);
    EXPECT_TRUE(reread->deletedAt().has_value());
    EXPECT_EQ(reread->title(), "Kauppatori!");
    EXPECT_THAT(mainMap_->added, IsEmpty());
}

// Cancel, and Escape as its key, take back the tag that the window's save made for a name still
// being typed, its file too; the tags the user made by Return (one kept on the point, one taken off
// again, one another point has come to use) joined the collection at once and stay, as does a stored
// tag picked here. Cancel left the session's tag in the store.
TEST_F(DetailsScreenTest, CancelTakesBackTheTagASessionsSaveMadeAndKeepsTheTagsTheUserMade) {
    // Cancel removes only the tag the window's save made for a name still being typed; tags made
    // by Return stay.
    storedTag("Beach", "bbbb-2222");
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        // The tags persist in the store between rounds, so a per-round suffix keeps "Picnic1" and
        // "Picnic2" apart.
        const std::string round = escape ? "2" : "1";
        auto other = savedPoint("Esplanadi");
        // A second point in the store, which takes Ferry while the screen is open.
        ASSERT_FALSE(tervolo::points::QuovaMapPointStore::shared().addPoint(other).has_value());
        auto point = savedPoint("Kauppatori");
        const std::string before = fileText(*point);
        auto screen = present(point);
        // Beach is a stored tag. Picnic, Dropped and Ferry are made by submitNewTag, which stands
        // for Return, and Dropped's chip is removed again. Market is only typed into the open
        // entry.
        screen->submitNewTag("Beach");
        screen->submitNewTag("Picnic" + round);
        screen->submitNewTag("Dropped" + round);
        screen->tagRemoveButtonPressed(QString::fromStdString("Dropped" + round), nullptr,
                                       screen->tagFlowView());
        screen->submitNewTag("Ferry" + round);
        QTest::mouseClick(screen->addTagButton(), Qt::LeftButton);
        type(screen->editTagTextField(), QString::fromStdString("Market" + round));
        settle();
        // The window's save also makes a tag for the typed "Market". All four made tags have files
        // under documents/tags/<uuid>.QuovaPointTag.
        ASSERT_TRUE(screen->windowShouldClose());
        auto& tags = QuovaPointTagStore::shared();
        std::vector<std::string> madeFiles;
        for (const char* name : {"Picnic", "Dropped", "Ferry", "Market"}) {
            const auto made = tags.tagWithTitle(name + round);
            ASSERT_NE(made, nullptr) << name;
            madeFiles.push_back(documents() + "/tags/" + made->uuid() + ".QuovaPointTag");
            ASSERT_TRUE(std::filesystem::exists(madeFiles.back())) << name;
        }
        // Another point comes to use Ferry while the screen is open.
        other->setTags(std::vector<std::string>{tags.tagWithTitle("Ferry" + round)->uuid()});
        ASSERT_TRUE(other->save(tervolo::points::QuovaMapPointStore::shared()).ok());

        if (escape) {
            QTest::keyClick(screen->titleView(), Qt::Key_Escape);
            settle();
        } else {
            press(screen->navigationItem().leftBarButtonItem());
        }
        EXPECT_FALSE(screenIsShown());
        // The point's file is as it was at opening.
        EXPECT_EQ(fileText(*point), before);
        // Tags made by Return joined the collection at once; only the session's tag for the
        // name still being typed goes.
        EXPECT_TRUE(tags.tagWithTitle("Beach"));
        for (const char* name : {"Picnic", "Dropped", "Ferry"}) {
            EXPECT_TRUE(tags.tagWithTitle(name + round)) << name;
        }
        // madeFiles follows the loop's order, so indices 0–2 are Picnic, Dropped and Ferry, whose
        // files stay. Index 3 is Market, whose file goes.
        for (const size_t kept : {0u, 1u, 2u}) {
            EXPECT_TRUE(std::filesystem::exists(madeFiles[kept])) << madeFiles[kept];
        }
        EXPECT_FALSE(std::filesystem::exists(madeFiles[3])) << madeFiles[3];
        EXPECT_FALSE(tags.tagWithTitle("Market" + round)) << "Market is still stored";
    }
}

// The window's save with a tag name being typed leaves the entry as it is, the name and the keys in
// its field, and writes the point with the name's tag after the chips, as Save would; the screen,
// edited in nothing else, counts as edited from then on. The name then changed and Save made a tag of the new
// one: the tag the window's save made, which no point uses now, is taken back.
TEST_F(DetailsScreenTest, TheWindowsSaveLeavesATypedNameInItsEntryAndSaveDropsItsTagWhenTheNameChanged) {
    // A name still typed in the entry when the window's save runs stays in the entry and is
    // written as a tag; if the name later changes, that tag goes.
    storedTag("Beach", "bbbb-2222");
    auto point = savedPoint("Kauppatori");
    point->setTags(std::vector<std::string>{"bbbb-2222"});
    ASSERT_TRUE(point->save(tervolo::points::QuovaMapPointStore::shared()).ok());
    auto screen = present(point);
    QTest::mouseClick(screen->addTagButton(), Qt::LeftButton);
    // "Res" is typed but not submitted, so the screen is not yet edited.
    type(screen->editTagTextField(), QStringLiteral("Res"));
    settle();
    ASSERT_FALSE(screen->pointHasBeenEdited());

    // After the window's save, the entry is still open with "Res" and the focus, and the chips
    // still show only Beach. The store has a "Res" tag, and the file lists Beach then Res.
    ASSERT_TRUE(screen->windowShouldClose());
    settle();
    EXPECT_FALSE(screen->editTagStackView()->isHidden());
    EXPECT_EQ(screen->editTagTextField()->text(), QStringLiteral("Res"));
    EXPECT_TRUE(screen->editTagTextField()->hasFocus());
    EXPECT_EQ(chipTitles(*screen), (std::vector<std::string>{"Beach"}));
    const auto res = QuovaPointTagStore::shared().tagWithTitle("Res");
    ASSERT_NE(res, nullptr);
    auto reread = QuovaMapPoint::initWithFilePath(pointsFolder() + *point->uuid() + ".QuovaMapPoint");
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->tags(), (std::vector<std::string>{"bbbb-2222", res->uuid()}));
    // The screen now counts as edited, so the right button reads Save.
    EXPECT_EQ(rightTitle(*screen), "Save");

    // "t" makes the name "Rest". Save makes a Rest tag and removes the Res tag and its file, since
    // no point uses it.
    type(screen->editTagTextField(), QStringLiteral("t"));
    settle();
    press(screen->navigationItem().rightBarButtonItem());
    EXPECT_FALSE(screenIsShown());
    const auto rest = QuovaPointTagStore::shared().tagWithTitle("Rest");
    ASSERT_NE(rest, nullptr);
    EXPECT_FALSE(QuovaPointTagStore::shared().tagWithTitle("Res")) << "the unused tag is still stored";
    EXPECT_FALSE(std::filesystem::exists(documents() + "/tags/" + res->uuid() + ".QuovaPointTag"));
    reread = QuovaMapPoint::initWithFilePath(pointsFolder() + *point->uuid() + ".QuovaMapPoint");
    ASSERT_NE(reread, nullptr);
    // The file lists Beach, then Rest.
    EXPECT_EQ(reread->tags(), (std::vector<std::string>{"bbbb-2222", rest->uuid()}));
}

// Reports five rows in the tag table, whatever tags exist, so the resize test controls the row
// count.
class FiveRowTagTable : public PointDetailsViewController {
  public:
    using PointDetailsViewController::PointDetailsViewController;
    // Overrides the screen's own row count with a fixed 5.
    int tagTableRowCount() const override { return 5; }
};

// The layout follows the window's aspect, and the text rows are measured again on resize.
TEST_F(DetailsScreenTest, ResizingFollowsTheWindowsAspectAndMeasuresAgain) {
    auto point =
        savedPoint("Kauppatori",
                   "A long note about the market square: open every day from seven, the ferries leave "
                   "from the south side and the old market hall stands beside it");
    // The window, host and navigation controller are built by hand, so that the FiveRowTagTable
    // subclass is what gets presented.
    window_ = std::make_unique<platform::MainWindow>();
    window_->resize(1000, 560);
    host_ = std::make_shared<pointscreens_test::DetailsHost>();
    window_->setRootViewController(host_);
    window_->show();
    auto screen = std::make_shared<FiveRowTagTable>();
    screen->setPoint(point);
    host_->present(std::make_shared<platform::NavigationController>(screen), false);
    settle();

    QWidget* view = screen->view();
    ASSERT_GT(view->width(), view->height());
    // Wider than tall: the bottom stack runs left to right.
    EXPECT_EQ(screen->bottomStackView()->direction(), QBoxLayout::LeftToRight);
    // Side by side, the text is measured at half of the width less 10: a 1000-wide view gives
    // (1000 - 10) / 2 = 495. nullopt reserves no room for a clear button.
    const double beside = tervolo::pointscreens::textMeasureWidth(view->width(), true, std::nullopt);
    EXPECT_EQ(beside, (view->width() - 10) / 2.0);
    EXPECT_EQ(screen->pointInfoTextViewHeight()->constant(),
              screen->pointInfoTextView()->heightThatFits(beside));

    // The tag table's height follows 0.1 s later (the table's own loads set
    // it too: start from 0 to see the timer's).
    screen->tagTableViewHeight()->setConstant(0.0);
    environment_.advance(0.1);
    settle();
    const double mapHeight = screen->map()->height();
    // The table is 90% of the map's height when the map is under 200 high, else a fixed 200. A
    // 150-high map gives 135; a 300-high one gives 200.
    EXPECT_EQ(screen->tagTableViewHeight()->constant(), mapHeight < 200 ? mapHeight * 0.9 : 200.0);

    // Taller than wide: the stack turns top to bottom.
    window_->resize(520, 900);
    settle();
    ASSERT_LT(view->width(), view->height());
    EXPECT_EQ(screen->bottomStackView()->direction(), QBoxLayout::TopToBottom);
    EXPECT_EQ(screen->pointInfoTextViewHeight()->constant(),
              screen->pointInfoTextView()->heightThatFits(view->width() - 10));
    // In the stacked layout the info text is measured at the view's width less 10, and the title
    // at that less another 20. A 500-wide view gives 470 for the title.
    EXPECT_EQ(screen->titleHeight()->constant(),
              screen->titleView()->heightThatFits(view->width() - 10 - 20));

    // A screen gone before its timer fires is not called.
    window_.reset();
    host_.reset();
    screen.reset();
    environment_.advance(0.2);
    settle();
}

// presentForPoint opens the screen as a form sheet sized from the host's view.
TEST_F(DetailsScreenTest, TheMapScreenOpensItAsAFormSheetOfHalfItsWidthAndTwoThirdsOfItsHeight) {
    window_ = std::make_unique<platform::MainWindow>();
    window_->resize(1200, 900);
    host_ = std::make_shared<pointscreens_test::DetailsHost>();
    window_->setRootViewController(host_);
    window_->show();
    settle();
    auto point = savedPoint("Kauppatori");
    // presentForPoint makes the screen for the point and the main map and presents it from the
    // host.
    auto screen = PointDetailsViewController::presentForPoint(*host_, point, mainMap_);
    settle();
    const QSize hostSize = host_->view()->size();
    EXPECT_EQ(screen->point(), point);
    EXPECT_EQ(screen->mainVC(), mainMap_);
    // The preferred size is half the host view's width by two thirds of its height. A 1200×900
    // view, for example, gives 600×600.
    EXPECT_EQ(screen->preferredContentSize(), QSizeF(hostSize.width() / 2.0, hostSize.height() * 2.0 / 3.0));
    ASSERT_NE(screen->navigationController(), nullptr);
    // The host presents the navigation controller that wraps the screen, in the form sheet style.
    EXPECT_EQ(host_->presentedViewController().get(), screen->navigationController());
    EXPECT_EQ(screen->navigationController()->modalPresentationStyle(),
              platform::ModalPresentationStyle::formSheet);
    EXPECT_EQ(screen->title(), "Point Details");
}

// Overlays other than the halo get a renderer that is not a circle renderer, and a log record.
TEST_F(DetailsScreenTest, OtherOverlaysGetAPlainRendererAndARecord) {
    auto screen = present(savedPoint("Kauppatori"));
    // An overlay of another class than MKCircle, with a fixed 10 by 10 bounding rectangle.
    class Square : public platform::MKOverlay {
      public:
        platform::MKMapRect boundingMapRect() const override { return {{0, 0}, {10, 10}}; }
    };
    log_->clear();
    // The delegate still returns a renderer for an unknown overlay, so the map always gets one. It
    // is not a circle renderer, and the record names the overlay's kind as unknown.
    auto renderer = screen->rendererForOverlay(*screen->map(), std::make_shared<Square>());
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<platform::MKCircleRenderer>(renderer), nullptr);
    EXPECT_THAT(log_->texts(), Contains("unknown kind of overlay - nothing to do"));
}

}  // namespace
