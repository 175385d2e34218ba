// The point list in the program's window, worked as a person works it: by keys (the Delete menu
// answered by Return), the wheel and the window's size. Delete and Return delete row after row,
// the row after the deleted one current each time; and every row the list places, on every path
// (End, Home, Page Down, the wheel, a resize, a delete), is as tall as its title and subtitle need
// at the list's width, long titles in Latin, Chinese and Hebrew script alike.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/ProgramWindowTest.hpp"
#include "platform/ui/NavigationItem.hpp"
#include "platform/ui/SearchController.hpp"
#include "platform/ui/TableView.hpp"
#include "pointscreens/PointTableViewController.hpp"
#include "pointscreens/QuovaMapPointCell.hpp"
#include "testsupport/ui/ScreenshotSupport.hpp"

namespace tervolo::app::listtests {

using mapscreen::MainViewController;
using points::QuovaMapPoint;
using points::QuovaMapPointStore;
using pointscreens::PointTableViewController;
using pointscreens::QuovaMapPointCell;

class PointListByKeys : public programtests::ProgramWindowTest {
  protected:
    void TearDown() override {
        ProgramWindowTest::TearDown();
        QApplication::setPalette(QPalette());
    }

    // A stored point, written as the program writes it, so deleting and hiding it write its file.
    std::shared_ptr<QuovaMapPoint> store(const std::string& title, const std::string& subtitle,
                                         double latitude, bool deleted = false) {
        auto point = QuovaMapPoint::make(title);
        point->setSubtitle(subtitle);
        point->setCoordinate({latitude, 24.95});
        point->save(QuovaMapPointStore::shared());
        QuovaMapPointStore::shared().addPoint(point);
        if (deleted) QuovaMapPointStore::shared().deletePoint(point);
        return point;
    }

    // One key to what has the keys: the window, or the popup menu over it.
    void key(Qt::Key which) {
        QWidget* popup = QApplication::activePopupWidget();
        QTest::keyClick(popup != nullptr ? popup->windowHandle() : window_->windowHandle(), which);
        settle();
    }
    void type(const std::string& text) {
        for (const char c : text) QTest::keyClick(window_->windowHandle(), c);
        settle();
    }

    // Tab to the map's points button and Return: the list opens with the keys in its filter.
    void openListByKeys() {
        QWidget* button = screen_->mapButton(MainViewController::MapButton::points);
        for (int i = 0; i < 30 && QApplication::focusWidget() != button; ++i) key(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), button) << "Tab never reached the points button";
        key(Qt::Key_Return);
        const auto navigation = presentedNavigation();
        list_ = navigation
                    ? std::dynamic_pointer_cast<PointTableViewController>(navigation->topViewController())
                    : nullptr;
        ASSERT_NE(list_, nullptr) << "Return on the points button opened no list";
        const auto search = list_->navigationItem().searchController();
        ASSERT_TRUE(search && QApplication::focusWidget() == search->searchBar())
            << "the list did not open with the keys in its filter";
    }
    platform::TableView& table() const { return *list_->tableView(); }

    // The current row's title, "(deleted)" after it for a deleted point; "(none)" without one.
    std::string current() const {
        const auto path = table().indexPathForSelectedRow();
        if (!path) return "(none)";
        const auto point = list_->content().pointAtIndexPath(*path);
        if (!point) return "(no point)";
        return point->title().value_or("") + (point->deletedAt() ? " (deleted)" : "");
    }

    std::shared_ptr<PointTableViewController> list_;
};

// Delete pops up the current row's menu and Return answers it. The row after the deleted one is
// current then (the one before, at the end of the valid rows or of the deleted ones), highlighted
// and in view with the keys in the list, so the next Delete and Return delete it. The current row was
// gone: a second Delete did nothing until Down was pressed. And the last valid row's delete made the
// first deleted point current, so the next Delete, Return hid it.
TEST_F(PointListByKeys, DeleteAndReturnDeleteRowAfterRow) {
    struct Case {
        const char* name;
        std::vector<const char*> valid;
        std::vector<const char*> deleted;
        std::string filter;  // typed into the filter the list opens with
        std::vector<Qt::Key> toRow;
        std::string first;               // the row deleted first
        std::vector<std::string> after;  // the current row after each Delete, Return
    };
    const std::vector<Case> cases{
        {"a middle row",
         {"Aalto", "Birch", "Cedar", "Dune"},
         {},
         "",
         {Qt::Key_Down, Qt::Key_Down},
         "Birch",
         {"Cedar", "Dune"}},
        // End reaches the deleted points; Delete hides them, the one before takes over.
        {"the last row",
         {"Aalto", "Birch"},
         {"Wreck 1", "Wreck 2"},
         "",
         {Qt::Key_Down, Qt::Key_End},
         "Wreck 2 (deleted)",
         {"Wreck 1 (deleted)", "Birch"}},
        // The only point goes to the deleted ones, where it is the only row left, and current.
        {"the only row", {"Aalto"}, {}, "", {Qt::Key_Down}, "Aalto", {"Aalto (deleted)", "(none)"}},
        // The valid rows (a section per initial) are one run and the deleted ones another: the last
        // valid row hands the keys back to the valid row before it, never to a deleted point, and
        // a deleted point takes them only once no valid row is left (the first deleted row as the
        // list stood before that delete).
        {"the last valid row above the deleted ones",
         {"Aalto", "Birch", "Cedar"},
         {"Wreck 1"},
         "",
         {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down},
         "Cedar",
         {"Birch", "Aalto", "Birch (deleted)"}},
        {"a filtered list",
         {"Birch", "Harbour", "Marina", "Parkside"},
         {},
         "ar",
         {Qt::Key_Down, Qt::Key_Down},
         "Marina",
         {"Parkside", "Harbour"}},
        // Hiding deleted points keeps to the deleted ones the same way.
        {"a row among the deleted ones",
         {"Aalto"},
         {"Wreck 1", "Wreck 2", "Wreck 3"},
         "",
         {Qt::Key_Down, Qt::Key_End, Qt::Key_Up},
         "Wreck 2 (deleted)",
         {"Wreck 3 (deleted)", "Wreck 1 (deleted)", "Aalto"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        double latitude = 60.1;
        for (const char* title : c.valid) store(title, std::string("Street ") + title, latitude += 0.01);
        for (const char* title : c.deleted) store(title, "Shore", latitude += 0.01, true);
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_NO_FATAL_FAILURE(openListByKeys());
        if (!c.filter.empty()) type(c.filter);
        for (const Qt::Key which : c.toRow) key(which);
        ASSERT_EQ(current(), c.first);
        for (const std::string& expected : c.after) {
            const std::string deleting = current();
            const auto path = table().indexPathForSelectedRow();
            ASSERT_TRUE(path) << "no row is current to delete";
            const auto point = list_->content().pointAtIndexPath(*path);
            ASSERT_NE(point, nullptr);
            const bool wasDeleted = point->deletedAt().has_value();
            key(Qt::Key_Delete);
            ASSERT_NE(qobject_cast<QMenu*>(QApplication::activePopupWidget()), nullptr)
                << "Delete on " << deleting << " showed no menu";
            key(Qt::Key_Return);
            ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
            // A valid point is deleted, a deleted one hidden.
            EXPECT_TRUE(wasDeleted ? point->hiddenAt().has_value() : point->deletedAt().has_value())
                << deleting;
            EXPECT_EQ(current(), expected) << "after deleting " << deleting;
            if (std::string(c.name) == "the last valid row above the deleted ones" && deleting == c.first)
                testsupport::saveScreenshot(
                    testsupport::renderWidget(*window_, 1.0), TERVOLO_KEYBOARD_SCREENSHOT_DIR,
                    QStringLiteral("point-list-last-valid-row-deleted-1280x800-light"));
            EXPECT_EQ(QApplication::focusWidget(), &table()) << "the keys left the rows";
            if (const auto now = table().indexPathForSelectedRow()) {
                table().layoutRows();
                platform::TableViewCell* cell = table().cellForRow(*now);
                ASSERT_NE(cell, nullptr) << "the current row is out of view";
                EXPECT_TRUE(cell->isSelected()) << "the current row is not highlighted";
                EXPECT_TRUE(table().viewport()->rect().contains(cell->geometry()));
            }
        }
        // With nothing current, Delete does nothing.
        if (current() == "(none)") {
            key(Qt::Key_Delete);
            EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        }
        key(Qt::Key_Escape);
        TearDown();
    }
}

// Rows of long titles and subtitles in the smallest window and a slightly larger one, reached by
// each way the list places rows. Every row in view is as tall as a cell made afresh for its point
// needs at the list's width; its title and subtitle lie one above the other, each tall enough for
// its lines; End shows the last row whole. The rows End, Home and Page Down measured before they
// scrolled into view took the heights of the rows their cells had shown before: one line of title
// with the subtitle squeezed under it, and the last row's lower part out of the view.
class PointListRowHeights : public PointListByKeys {
  protected:
    void fill() {
        double latitude = 60.1;
        const auto add = [&](const std::string& title, const std::string& subtitle, bool deleted = false) {
            store(title, subtitle, latitude += 0.002, deleted);
        };
        const std::string address =
            "Pohjoisesplanadi 11-13, 00170 Helsinki, by the market square and the ferries";
        add("Abandoned lighthouse keeper's cottage on the outermost skerry of the archipelago", address);
        add("Corner bar on Fredrikinkatu with the blue door, the long counter and the back yard terrace",
            "Fredrikinkatu 42, 00100 Helsinki, upstairs from the record shop on the corner");
        for (int i = 0; i < 20; ++i)
            add(std::string(1, static_cast<char>('D' + i % 16)) + "ock " + std::to_string(i),
                "Pier " + std::to_string(i));
        add("The long-named harbour-side fish restaurant with a terrace over the old ferry quay", address);
        add("מסעדת הנמל עם המרפסת הגדולה מעל המזח הישן ומבט אל האיים שמעבר למפרץ",
            "רחוב הנמל 12, ליד שוק הדגים והמעבורות לאיים");
        add("東京湾を望む長い名前の港のレストランと展望テラスと古い倉庫の小さな美術館",
            "東京都港区海岸一丁目二番三号、竹芝桟橋の近く、フェリー乗り場の向かい側");
        add("Wreck of the steamer by the breakwater, closed since the storm washed the jetty away", address,
            true);
        add("Zinc works", "Old shore", true);
    }

    // What a cell made afresh for the row's point needs at the list's width.
    int neededHeight(const std::shared_ptr<QuovaMapPoint>& point) {
        QuovaMapPointCell fresh(platform::TableViewCell::Style::Subtitle,
                                QString::fromLatin1(QuovaMapPointCell::kReuseIdentifier), table().viewport());
        fresh.setQuovaPoint(point);
        fresh.setImage(QuovaMapPointCell::rowImage());
        fresh.setDimmed(point->deletedAt().has_value());
        return fresh.heightForWidth(table().viewport()->width());
    }

    void expectRowsFitTheirTexts(const std::string& when) {
        SCOPED_TRACE(when);
        platform::TableView& rows = table();
        int checked = 0;
        for (const auto& path : rows.indexPathsForVisibleRows()) {
            auto* cell = dynamic_cast<QuovaMapPointCell*>(rows.cellForRow(path));
            ASSERT_NE(cell, nullptr);
            const auto point = cell->quovaPoint();
            ASSERT_NE(point, nullptr);
            SCOPED_TRACE(point->title().value_or("").substr(0, 30));
            const QRect inView = cell->geometry();
            if (inView.bottom() < 0 || inView.top() >= rows.viewport()->height()) continue;
            ++checked;
            EXPECT_NEAR(rows.rectForRow(path).height(), neededHeight(point), 1) << "the row's height";
            EXPECT_NEAR(cell->height(), rows.rectForRow(path).height(), 1) << "the cell's height";
            const QLabel* title = cell->textLabel();
            const QLabel* detail = cell->detailTextLabel();
            const QRect titleRect = title->geometry();
            const QRect detailRect = detail->geometry();
            EXPECT_GE(titleRect.height(), title->heightForWidth(titleRect.width())) << "the title is cut";
            EXPECT_GE(detailRect.height(), detail->heightForWidth(detailRect.width()))
                << "the subtitle is cut";
            EXPECT_LE(titleRect.bottom(), detailRect.top()) << "the subtitle overlaps the title";
            EXPECT_LE(detailRect.bottom(), cell->contentsRect().bottom())
                << "the subtitle runs out of its row";
        }
        EXPECT_GE(checked, 2);
    }

    void expectLastRowWhole() {
        platform::TableView& rows = table();
        const int last = rows.numberOfSections() - 1;
        const platform::IndexPath lastRow{last, rows.numberOfRows(last) - 1};
        platform::TableViewCell* cell = rows.cellForRow(lastRow);
        ASSERT_NE(cell, nullptr) << "the last row is not in view";
        EXPECT_TRUE(rows.viewport()->rect().contains(cell->geometry()))
            << "the last row spans " << cell->geometry().top() << "–" << cell->geometry().bottom()
            << " in a view " << rows.viewport()->height() << " high";
    }

    void wheel(int notches) {
        QWidget* viewport = table().viewport();
        QWindow* handle = window_->windowHandle();
        const QPointF inWindow = viewport->mapTo(window_.get(), QPointF(viewport->rect().center()));
        QWheelEvent event(inWindow, handle->mapToGlobal(inWindow), QPoint(), QPoint(0, -120 * notches),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(handle, &event);
        settle();
    }
};

TEST_F(PointListRowHeights, EveryWayOfPlacingRowsGivesThemTheHeightOfTheirTexts) {
    for (const QSize size : {QSize(576, 432), QSize(700, 500)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        SetUp();
        fill();
        ASSERT_NO_FATAL_FAILURE(open(size));
        ASSERT_NO_FATAL_FAILURE(openListByKeys());
        key(Qt::Key_Down);
        key(Qt::Key_End);
        expectRowsFitTheirTexts("End");
        expectLastRowWhole();
        key(Qt::Key_Home);
        expectRowsFitTheirTexts("Home");
        for (int i = 0; i < 3; ++i) {
            key(Qt::Key_PageDown);
            expectRowsFitTheirTexts("Page Down " + std::to_string(i + 1));
        }
        key(Qt::Key_Home);
        for (int i = 0; i < 4; ++i) {
            wheel(2);
            expectRowsFitTheirTexts("the wheel " + std::to_string(i + 1));
        }
        window_->resize(size + QSize(180, 60));
        settle();
        expectRowsFitTheirTexts("a wider window");
        window_->resize(size);
        settle();
        expectRowsFitTheirTexts("back to the first size");
        // The current row deleted into the deleted section, which End then shows.
        key(Qt::Key_Home);
        key(Qt::Key_Delete);
        key(Qt::Key_Return);
        key(Qt::Key_End);
        expectRowsFitTheirTexts("the deleted section after a delete");
        expectLastRowWhole();
        key(Qt::Key_Escape);
        TearDown();
    }
}

// The list after End at the smallest window, light and dark, as its user sees it.
TEST_F(PointListRowHeights, ScreenshotsOfTheListAfterEnd) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        SetUp();
        if (dark) QApplication::setPalette(testsupport::darkDesktopPalette());
        fill();
        ASSERT_NO_FATAL_FAILURE(open(QSize(576, 432)));
        ASSERT_NO_FATAL_FAILURE(openListByKeys());
        key(Qt::Key_Down);
        key(Qt::Key_End);
        testsupport::saveScreenshot(testsupport::renderWidget(*window_, 1.0), TERVOLO_KEYBOARD_SCREENSHOT_DIR,
                                    QStringLiteral("point-list-end-576x432-%1").arg(dark ? "dark" : "light"));
        expectRowsFitTheirTexts("End");
        expectLastRowWhole();
        key(Qt::Key_Escape);
        TearDown();
    }
}

}  // namespace tervolo::app::listtests
