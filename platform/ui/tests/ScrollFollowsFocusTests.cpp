#include <gtest/gtest.h>

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>

#include "platform/ui/ScrollFollowsFocus.hpp"
#include "platform/ui/tests/WidgetKitTestSupport.hpp"

namespace {

// A shown, active window: a button, an area much shorter than its column of buttons, a button.
class ScrollFollowsFocusTest : public widgetkit_test::WidgetTest {
  protected:
    static constexpr int kMargin = 6;

    void SetUp() override {
        WidgetTest::SetUp();
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        before = new QPushButton(QStringLiteral("Before"), window.get());
        column->addWidget(before);
        area = new QScrollArea(window.get());
        area->setWidgetResizable(true);
        area->setFixedHeight(100);
        auto* content = new QWidget();
        auto* inside = new QVBoxLayout(content);
        for (int i = 0; i < 12; ++i) {
            auto* button = new QPushButton(QStringLiteral("Inside %1").arg(i), content);
            button->setFixedHeight(30);
            inside->addWidget(button);
            buttons.push_back(button);
        }
        area->setWidget(content);
        column->addWidget(area);
        after = new QPushButton(QStringLiteral("After"), window.get());
        column->addWidget(after);
        platform::scrollFollowsFocus(*area, 0, kMargin);
        window->resize(240, 240);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override {
        window.reset();
        WidgetTest::TearDown();
    }

    std::unique_ptr<QWidget> window;
    QPushButton* before = nullptr;
    QScrollArea* area = nullptr;
    std::vector<QPushButton*> buttons;
    QPushButton* after = nullptr;
};

// However the keys come to a control of the area that lies out of sight, they land on it, never on
// the area (which shows no ring), and the area scrolls to show it whole with the margin asked for.
// Qt's own scrolling follows only a Tab that starts inside the area.
TEST_F(ScrollFollowsFocusTest, TheControlThatTakesTheKeysShowsWhole) {
    struct Case {
        const char* name;
        bool startAtBottom;  // where the area is scrolled before
        QWidget* from;       // where the keys are before (null: none)
        Qt::Key key;         // Qt::Key_unknown: the program gives the keys
        QPushButton* expected;
    };
    const Case cases[] = {
        {"Tab from before the area", true, before, Qt::Key_Tab, buttons.front()},
        {"Shift+Tab from after the area", false, after, Qt::Key_Backtab, buttons.back()},
        {"the keys given back by the program", false, nullptr, Qt::Key_unknown, buttons[8]},
    };
    for (const Case& round : cases) {
        SCOPED_TRACE(round.name);
        QScrollBar* bar = area->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        if (round.from != nullptr) round.from->setFocus(Qt::OtherFocusReason);
        bar->setValue(round.startAtBottom ? bar->maximum() : 0);
        if (round.key != Qt::Key_unknown) {
            QTest::keyClick(window->windowHandle(), round.key);
        } else {
            round.expected->setFocus(Qt::OtherFocusReason);
        }
        QCoreApplication::processEvents();
        if (QWidget* now = QApplication::focusWidget(); now != round.expected) {
            ADD_FAILURE() << "the keys are on " << (now ? now->metaObject()->className() : "nothing");
            continue;
        }
        const QRect at(round.expected->mapTo(area->viewport(), QPoint(0, 0)), round.expected->size());
        EXPECT_TRUE(area->viewport()->rect().contains(at.adjusted(0, -kMargin, 0, kMargin)))
            << "at " << at.top() << ".." << at.bottom() << " of " << area->viewport()->height();
    }
}

}  // namespace
