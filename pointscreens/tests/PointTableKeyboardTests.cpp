// The point list with the keyboard alone: the highlight stays on its point
// through the re-sorts of position fixes and filtering, Tab and Shift+Tab go
// through the screen's controls in reading order, and keys press what has the
// focus.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/ui/SegmentedControl.hpp"
#include "pointscreens/QuovaMapPointCell.hpp"
#include "pointscreens/tests/PointTableTestSupport.hpp"
#include "testsupport/ui/FocusRingProbe.hpp"
#include "testsupport/ui/ScreenshotSupport.hpp"

namespace tervolo::pointscreens {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using Rows = std::vector<std::vector<std::string>>;

QPalette darkListPalette() {
    QPalette dark = tervolo::testsupport::darkScreenshotPalette();
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0x8b, 0xfd));
    dark.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
    return dark;
}

class PointTableKeyboard : public pointscreens_test::PointTableScreenTest {
  protected:
    void TearDown() override {
        QApplication::setPalette(QPalette());
        PointTableScreenTest::TearDown();
    }

    // Three points north to south, listed by distance.
    void openByDistance() {
        addPoint("North", 61.0, 25.0);
        addPoint("Middle", 60.5, 25.0);
        addPoint("South", 60.0, 25.0);
        platform::UserDefaults::standard().set(PointTableViewController::kLastSortOrderKey, "byDistance");
        platform::UserDefaults::standard().set(PointTableViewController::kLastFilterKey, "");
        open();
        window_->activateWindow();
        settle();
    }

    void key(int keyCode, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, static_cast<Qt::Key>(keyCode), modifiers);
        settle();
    }

    // The title of the highlighted row's point as its cell shows it, or "(none)".
    std::string highlighted() {
        auto* table = list_->tableView();
        const auto path = table->indexPathForSelectedRow();
        if (!path) return "(none)";
        table->scrollToRow(*path, platform::TableView::ScrollPosition::None);
        auto* cell = static_cast<QuovaMapPointCell*>(table->cellForRow(*path));
        if (!cell || !cell->isSelected() || !cell->quovaPoint()) return "(no highlighted cell)";
        return cell->quovaPoint()->title().value_or("");
    }

    // Who holds the focus, by the name a reader of the screen would give it.
    std::string focusName() const {
        const QWidget* focus = QApplication::focusWidget();
        if (!focus) return "(nothing)";
        if (list_->searchController() && focus == list_->searchController()->searchBar())
            return "filter field";
        if (focus == list_->tableView()) return "table";
        if (focus == list_->sortOrderControl()) return "sort order";
        if (focus == list_->printButton()) return "Print";
        if (const auto* button = qobject_cast<const QAbstractButton*>(focus))
            return button->text().toStdString() + " (" + focus->objectName().toStdString() + ")";
        return focus->metaObject()->className() + std::string(" ") + focus->objectName().toStdString();
    }
};

TEST_F(PointTableKeyboard, TheHighlightStaysOnItsPointThroughResortsAndFiltering) {
    openByDistance();
    postFix(61.1, 25.0);
    ASSERT_EQ(contentRows(), (Rows{{"North", "Middle", "South"}}));
    auto* table = list_->tableView();
    // On appearing the filter has the keyboard; Down takes it on to the rows.
    ASSERT_EQ(QApplication::focusWidget(), list_->searchController()->searchBar());
    key(Qt::Key_Down);
    ASSERT_EQ(QApplication::focusWidget(), table);
    EXPECT_EQ(highlighted(), "North");

    // Each fix re-sorts; the highlight goes with its point, the focus stays in the table.
    postFix(59.9, 25.0);
    EXPECT_EQ(contentRows(), (Rows{{"South", "Middle", "North"}}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (platform::IndexPath{0, 2}));
    EXPECT_EQ(highlighted(), "North");
    EXPECT_EQ(QApplication::focusWidget(), table);
    // Only one row looks highlighted.
    for (const auto& path : table->indexPathsForVisibleRows())
        EXPECT_EQ(table->cellForRow(path)->isSelected(), (path == platform::IndexPath{0, 2})) << path.row;
    // The arrows go on from the point, not from its old place.
    key(Qt::Key_Up);
    EXPECT_EQ(highlighted(), "Middle");
    postFix(60.45, 25.0);
    EXPECT_EQ(contentRows(), (Rows{{"Middle", "South", "North"}}));
    EXPECT_EQ(highlighted(), "Middle");
    key(Qt::Key_Down);
    postFix(61.1, 25.0);
    EXPECT_EQ(highlighted(), "South");
    EXPECT_EQ(QApplication::focusWidget(), table);

    // Filtering away the highlighted point takes the highlight off: no other point inherits it.
    list_->searchController()->searchBar()->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(list_->searchController()->searchBar(), "North");
    settle();
    EXPECT_EQ(contentRows(), (Rows{{"North"}}));
    EXPECT_EQ(highlighted(), "(none)");
    // Down in the field takes the keyboard to the rows; clearing the filter keeps the point.
    key(Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), table);
    EXPECT_EQ(highlighted(), "North");
    list_->searchController()->searchBar()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list_->searchController()->searchBar(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(list_->searchController()->searchBar(), Qt::Key_Backspace);
    settle();
    EXPECT_EQ(contentRows(), (Rows{{"North", "Middle", "South"}}));
    EXPECT_EQ(highlighted(), "North");

    // Return after a re-sort chooses the highlighted point, as a click on it does.
    table->setFocus(Qt::TabFocusReason);
    postFix(59.9, 25.0);
    key(Qt::Key_Return);
    EXPECT_THAT(map_->calls, ElementsAre("zoomInOnPoint North"));
    EXPECT_EQ(presenter_->presentedViewController(), nullptr);
}

TEST_F(PointTableKeyboard, TabAndShiftTabGoThroughTheScreenInReadingOrder) {
    openByDistance();
    // The list opens with the keys in its filter.
    ASSERT_EQ(focusName(), "filter field");
    std::vector<std::string> forward{focusName()};
    for (int step = 0; step < 8; ++step) {
        key(Qt::Key_Tab);
        forward.push_back(focusName());
        if (focusName() == "filter field") break;
    }
    std::vector<std::string> backward{focusName()};
    for (int step = 0; step < 8; ++step) {
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        backward.push_back(focusName());
        if (focusName() == "filter field") break;
    }
    std::string walk;
    for (const auto& name : forward) walk += (walk.empty() ? "" : " -> ") + name;
    std::cout << "Tab: " << walk << "\n";
    walk.clear();
    for (const auto& name : backward) walk += (walk.empty() ? "" : " -> ") + name;
    std::cout << "Shift+Tab: " << walk << "\n";
    // Top to bottom, left to right: the bar's Done, the filter under it, the sort order and Print
    // beside it, the rows.
    EXPECT_THAT(forward, ElementsAre("filter field", "sort order", "Print", "table", "Done (rightBarButton0)",
                                     "filter field"));
    EXPECT_THAT(backward, ElementsAre("filter field", "Done (rightBarButton0)", "table", "Print",
                                      "sort order", "filter field"));
}

TEST_F(PointTableKeyboard, KeysPressWhatHasTheFocus) {
    openByDistance();
    // The sort order: arrows choose the segment.
    list_->sortOrderControl()->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Left);
    EXPECT_EQ(list_->sortOrderControl()->selectedSegmentIndex(), 0);
    EXPECT_EQ(platform::UserDefaults::standard().stringValue(PointTableViewController::kLastSortOrderKey),
              "alphabetically");
    key(Qt::Key_Right);
    EXPECT_EQ(list_->sortOrderControl()->selectedSegmentIndex(), 1);

    // Print with Space and with Return: the preview comes.
    for (const int pressKey : {int(Qt::Key_Space), int(Qt::Key_Return)}) {
        SCOPED_TRACE(pressKey);
        list_->printButton()->setFocus(Qt::TabFocusReason);
        key(pressKey);
        ASSERT_NE(list_->presentedViewController(), nullptr);
        list_->presentedViewController()->dismiss(false);
        settle();
        EXPECT_EQ(list_->presentedViewController(), nullptr);
    }

    // Done with Return and with Space: the list goes.
    for (const int pressKey : {int(Qt::Key_Return), int(Qt::Key_Space)}) {
        SCOPED_TRACE(pressKey);
        if (!presenter_->presentedViewController()) open();
        auto* done = navigation_->navigationBar().findChild<QAbstractButton*>("rightBarButton0");
        ASSERT_NE(done, nullptr);
        done->setFocus(Qt::TabFocusReason);
        key(pressKey);
        EXPECT_EQ(presenter_->presentedViewController(), nullptr);
    }
}

// A key typed while the list is still opening (a busy machine, a quick typist) is where the keys
// stay: the filter that takes them as the list appears does not take them back afterwards.
TEST_F(PointTableKeyboard, AKeyTypedAsTheListOpensKeepsWhereItSentTheKeys) {
    openByDistance();
    presenter_->dismiss(false);
    settle();
    ASSERT_EQ(presenter_->presentedViewController(), nullptr);
    presenter_->present(navigation_, false);
    QLineEdit* filter = list_->searchController()->searchBar();
    ASSERT_EQ(QApplication::focusWidget(), filter) << "the list appeared without the keys in its filter";
    // Return before the program has had a turn of its event loop.
    QTest::keyClick(filter, Qt::Key_Return);
    ASSERT_EQ(QApplication::focusWidget(), list_->tableView());
    settle();
    EXPECT_EQ(focusName(), "table");
}

TEST_F(PointTableKeyboard, ScreenshotOfTheHighlightAfterAResort) {
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? darkListPalette() : QPalette());
        std::filesystem::remove_all(points::QuovaMapPoint::documentDirectory());
        points::QuovaMapPointStore::resetSharedForTesting();
        openByDistance();
        postFix(61.1, 25.0);
        key(Qt::Key_Down);
        postFix(59.9, 25.0);
        ASSERT_EQ(highlighted(), "North");
        pointscreens_test::saveScreenshot(tervolo::testsupport::renderOnWindowColour(*window_, 2.0),
                                          QStringLiteral("pointtable-keyboard-resorted-%1")
                                              .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
        presenter_->dismiss(false);
        settle();
    }
}

// The focus ring on each of the list's controls as Tab reaches them at the smallest window, light
// and dark: round the control and never over its text or symbols, 3:1 from its face and from what
// is around it. The sort order had a 1-px dotted outline and Print only a border a shade darker.
TEST_F(PointTableKeyboard, TheRingOfEachControlGoesRoundItsTextAndStandsOut) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? darkListPalette() : QPalette());
        if (!dark) addPoint("North", 61.0, 25.0);
        open(QSize(576, 432));
        window_->activateWindow();
        settle();
        std::vector<std::string> probed;
        for (int step = 0; step < 6; ++step) {
            key(Qt::Key_Tab);
            const std::string name = focusName();
            if (name == "table" || name == "filter field") continue;
            if (std::find(probed.begin(), probed.end(), name) != probed.end()) break;
            SCOPED_TRACE(name);
            probed.push_back(name);
            QWidget& control = *QApplication::focusWidget();
            platform::SegmentedControl* segments = list_->sortOrderControl();
            std::vector<platform::NamedImage> images;
            const auto probe =
                &control == segments
                    ? tervolo::testsupport::probeFocusRing(
                          *window_, control, 1,
                          [&] {
                              segments->setTitleForSegment(0, QString());
                              for (int i = 0; i < segments->numberOfSegments(); ++i) {
                                  images.push_back(segments->imageForSegment(i));
                                  segments->setImageForSegment(i, platform::NamedImage());
                              }
                          },
                          [&] {
                              segments->setTitleForSegment(0, QStringLiteral("A-Z"));
                              for (int i = 0; i < segments->numberOfSegments(); ++i)
                                  segments->setImageForSegment(i, images[static_cast<size_t>(i)]);
                          })
                    : tervolo::testsupport::probeFocusRing(*window_, control, 1);
            pointscreens_test::saveScreenshot(
                probe.focused, QStringLiteral("pointtable-ring-%1-%2")
                                   .arg(QString::fromStdString(name).section(' ', 0, 0).toLower(),
                                        dark ? QStringLiteral("dark") : QStringLiteral("light")));
            EXPECT_GT(probe.textPixels, 0) << probe.describe();
            EXPECT_EQ(probe.textUnderRing, 0) << probe.describe();
            EXPECT_TRUE(probe.ringSurroundsText) << probe.describe();
            EXPECT_GE(probe.contrastInside, 3.0) << probe.describe();
            EXPECT_GE(probe.contrastOutside, 3.0) << probe.describe();
        }
        // Where Tab starts depends on where the list opens the keys (its filter); each control once.
        EXPECT_THAT(probed, UnorderedElementsAre("Done (rightBarButton0)", "sort order", "Print"));
        presenter_->dismiss(false);
        settle();
    }
}

// The point list after a change of order by the keys: "#Bar" typed in the filter, Tab to the sort
// order, Right for "by distance". The rows' cells are handed out again to other rows, and every row
// must take the height of what it shows now at once: the long title's row tall enough for its
// lines, a short one without the gap a long text left. The heights lagged behind the texts: a cell's
// inner column of labels kept the height it had worked out for the cell's last row until the window
// next laid the cell out, so for a while the long title's row was short, its subtitle cut and drawn
// over, and another row tall with a gap.
class PointTableRowHeights : public PointTableKeyboard {
  protected:
    static constexpr const char* kLongTitle =
        "A market hall by the south harbour, with the ferry terminal and the fish stalls beside it";

    // Tagged "Bar": the long title first from A to Z and by distance alike, short ones after it, and
    // more bars than the list shows at once, some with a second long title or a two-line address,
    // so that the cells move between rows of other heights. One point without the tag, which the
    // filter hides.
    void openWithBars() {
        auto bar = points::QuovaPointTag::make("Bar");
        points::QuovaPointTagStore::shared().replaceTagsForTesting(std::vector{bar});
        const std::vector<std::string> tagged{bar->uuid()};
        addPoint(kLongTitle, 60.171, 24.951)->setTags(tagged);
        addPoint("Boathouse", 60.30, 24.95)->setTags(tagged);
        addPoint("Cellar", 60.40, 24.95)->setTags(tagged);
        addPoint("Dune", 60.50, 24.95)->setTags(tagged);
        addPoint("Ferry", 60.20, 24.95);
        for (int i = 0; i < 24; ++i) {
            auto more = addPoint(std::string(1, static_cast<char>('E' + i % 20)) + "bar " + std::to_string(i),
                                 60.6 + i * 0.05, 24.95 + (i % 5) * 0.01);
            more->setTags(tagged);
            if (i % 3 == 1)
                more->setSubtitle("Pohjoisesplanadi 11-13, 00170 Helsinki, a long address that wraps");
            if (i % 7 == 2) more->setTitle(std::string("Old ") + kLongTitle);
        }
        location_ = platform::CLLocation(60.17, 24.95);
        platform::UserDefaults::standard().set(PointTableViewController::kLastSortOrderKey, "alphabetically");
        platform::UserDefaults::standard().set(PointTableViewController::kLastFilterKey, "");
        open();
        window_->activateWindow();
        settle();
    }

    // The height a cell made afresh for the row's point takes at the table's width: what the row
    // needs to show its title and subtitle whole.
    int wantedHeight(const QuovaMapPointCell& shown) {
        auto* table = list_->tableView();
        QuovaMapPointCell fresh(platform::TableViewCell::Style::Subtitle,
                                QString::fromLatin1(QuovaMapPointCell::kReuseIdentifier), table->viewport());
        fresh.setQuovaPoint(shown.quovaPoint());
        fresh.setImage(QuovaMapPointCell::rowImage());
        fresh.setDimmed(shown.quovaPoint() && shown.quovaPoint()->deletedAt().has_value());
        return fresh.heightForWidth(table->viewport()->width());
    }

    // Each row in view against what it shows: its height and its cell's.
    struct Row {
        std::string title;
        int height = 0;
        int cellHeight = 0;
        int wanted = 0;
    };
    std::vector<Row> rowsInView() {
        std::vector<Row> rows;
        auto* table = list_->tableView();
        for (const auto& path : table->indexPathsForVisibleRows()) {
            auto* cell = static_cast<QuovaMapPointCell*>(table->cellForRow(path));
            if (cell == nullptr || !cell->quovaPoint()) continue;
            rows.push_back({cell->quovaPoint()->title().value_or(""),
                            static_cast<int>(std::lround(table->rectForRow(path).height())), cell->height(),
                            wantedHeight(*cell)});
        }
        return rows;
    }
    static std::string describe(const std::vector<Row>& rows) {
        std::string out;
        for (const auto& row : rows)
            out += "\n  " + row.title.substr(0, 24) + ": row " + std::to_string(row.height) + ", cell " +
                   std::to_string(row.cellHeight) + ", wants " + std::to_string(row.wanted);
        return out;
    }
    void expectRowsFitTheirTexts(const char* when) {
        SCOPED_TRACE(when);
        const auto rows = rowsInView();
        ASSERT_GE(rows.size(), 4u) << describe(rows);
        for (const auto& row : rows) {
            EXPECT_NEAR(row.height, row.wanted, 1) << row.title << describe(rows);
            EXPECT_NEAR(row.cellHeight, row.wanted, 1) << row.title << describe(rows);
        }
    }
};

TEST_F(PointTableRowHeights, RowsTakeTheirHeightsAtOnceWhenTheKeysChangeTheOrder) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? darkListPalette() : QPalette());
        if (dark) {
            presenter_->dismiss(false);
            settle();
            std::filesystem::remove_all(points::QuovaMapPoint::documentDirectory());
            points::QuovaMapPointStore::resetSharedForTesting();
        }
        openWithBars();
        ASSERT_EQ(focusName(), "filter field");
        QTest::keyClicks(QApplication::focusWidget(), "#Bar");
        settle();
        ASSERT_FALSE(contentRows().empty()) << "the filter kept no bar";
        expectRowsFitTheirTexts("filtered, A to Z");
        key(Qt::Key_Tab);
        ASSERT_EQ(focusName(), "sort order");

        // Right: by distance. Nothing more than the key itself has run.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        ASSERT_EQ(list_->sortOrderControl()->selectedSegmentIndex(), 1);
        ASSERT_FALSE(rowsInView().empty());
        EXPECT_EQ(rowsInView().front().title, kLongTitle) << "the nearest is not first";
        expectRowsFitTheirTexts("right after the key");
        // What the window shows then: one repaint, no more turns of the event loop.
        const QString palette = dark ? QStringLiteral("dark") : QStringLiteral("light");
        pointscreens_test::saveScreenshot(tervolo::testsupport::renderOnWindowColour(*window_, 2.0),
                                          QStringLiteral("pointtable-resorted-by-keys-%1").arg(palette));
        expectRowsFitTheirTexts("after the repaint");

        // And back from A to Z by Left.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
        ASSERT_EQ(list_->sortOrderControl()->selectedSegmentIndex(), 0);
        expectRowsFitTheirTexts("back to A to Z");
        pointscreens_test::saveScreenshot(tervolo::testsupport::renderOnWindowColour(*window_, 2.0),
                                          QStringLiteral("pointtable-resorted-back-by-keys-%1").arg(palette));
        settle();
        expectRowsFitTheirTexts("settled");
    }
}

}  // namespace
}  // namespace tervolo::pointscreens
