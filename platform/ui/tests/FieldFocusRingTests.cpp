// The focus ring of text inputs, in a shown window with the keys delivered to it: the ring shows
// round whichever input Tab puts the keys in (a field, a spin box, a text view that takes keys) and
// for nothing else, follows the field as its scroll area scrolls, is cut off with it, and goes when
// the keys leave.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>
#include <optional>

#include "platform/ui/FieldFocusRing.hpp"
#include "platform/ui/FocusRing.hpp"
#include "testsupport/ui/TestApplication.hpp"

namespace {

class FieldFocusRingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An application of the test's own: other tests of this binary make theirs, and the ring's
        // tracker goes with each.
        app_.emplace("tervolo_platform_ui_tests");
        platform::installFieldFocusRing();
        window_ = std::make_unique<QWidget>();
        window_->resize(300, 240);
        column_ = new QVBoxLayout(window_.get());
        column_->setContentsMargins(20, 20, 20, 20);
    }

    void TearDown() override {
        window_.reset();
        app_.reset();
    }

    void show() {
        window_->show();
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        QCoreApplication::processEvents();
    }
    void key(Qt::Key which) {
        QTest::keyClick(window_->windowHandle(), which);
        QCoreApplication::processEvents();
    }
    bool tabTo(QWidget* target) {
        for (int i = 0; i < 20 && QApplication::focusWidget() != target; ++i) key(Qt::Key_Tab);
        return QApplication::focusWidget() == target;
    }
    // The ring shown in the window, if any.
    QWidget* shownRing() const {
        for (auto* ring : window_->findChildren<QWidget*>(QStringLiteral("FieldFocusRing"))) {
            if (ring->isVisible()) return ring;
        }
        return nullptr;
    }
    // Where the ring of `input` goes, in its ring's parent: round its bounds, the ring's reach out.
    static QRect around(const QWidget& input, const QWidget& ring) {
        const int reach = platform::FocusRing::kAroundField;
        return QRect(input.mapTo(ring.parentWidget(), QPoint(0, 0)), input.size())
            .adjusted(-reach, -reach, reach, reach);
    }

    std::optional<tervolo::testsupport::ScopedTestApplication> app_;
    std::unique_ptr<QWidget> window_;
    QVBoxLayout* column_ = nullptr;
};

// Each input Tab reaches shows the ring round it, the spin box round its arrows too; a button and a
// text view that only shows its text show none, and the ring goes when the keys go there.
TEST_F(FieldFocusRingTest, TheRingGoesRoundEveryInputTheKeysAreIn) {
    auto* field = new QLineEdit(QStringLiteral("Harbour"));
    auto* spin = new QSpinBox();
    auto* editable = new QPlainTextEdit(QStringLiteral("Notes"));
    // Tab goes on from it, as from the details' title.
    editable->setTabChangesFocus(true);
    auto* readable = new QTextEdit(QStringLiteral("Selectable by keys"));
    readable->setReadOnly(true);
    readable->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* shown = new QPlainTextEdit(QStringLiteral("Shown only"));
    shown->setReadOnly(true);
    shown->setFocusPolicy(Qt::StrongFocus);
    auto* button = new QPushButton(QStringLiteral("Save"));
    for (QWidget* widget : std::initializer_list<QWidget*>{field, spin, editable, readable, shown, button})
        column_->addWidget(widget);
    window_->resize(300, 480);
    ASSERT_NO_FATAL_FAILURE(show());

    struct Case {
        const char* name;
        QWidget* focus;
        QWidget* ringed;
    };
    const Case cases[] = {
        {"field", field, field},
        {"spin box", spin, spin},
        {"editable text view", editable, editable},
        {"read-only text view selectable by keys", readable, readable},
        {"read-only text view", shown, nullptr},
        {"button", button, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(tabTo(c.focus));
        QWidget* ring = shownRing();
        if (c.ringed == nullptr) {
            EXPECT_EQ(ring, nullptr);
            continue;
        }
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(ring->geometry(), around(*c.ringed, *ring));
    }
}

// A field in a scroll area: its ring lies in the area's view, moves with the field as the wheel
// scrolls it, and is cut off where the field is.
TEST_F(FieldFocusRingTest, TheRingScrollsWithItsField) {
    auto* area = new QScrollArea();
    auto* content = new QWidget();
    auto* fields = new QVBoxLayout(content);
    fields->setContentsMargins(10, 10, 10, 10);
    fields->setSpacing(12);
    QLineEdit* last = nullptr;
    for (int i = 0; i < 12; ++i) {
        last = new QLineEdit(QStringLiteral("Field %1").arg(i));
        fields->addWidget(last);
    }
    area->setWidget(content);
    area->setWidgetResizable(true);
    column_->addWidget(area);
    ASSERT_NO_FATAL_FAILURE(show());
    ASSERT_GT(area->verticalScrollBar()->maximum(), 0);

    ASSERT_TRUE(tabTo(last));
    QWidget* ring = shownRing();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->parentWidget(), area->viewport());
    EXPECT_EQ(ring->geometry(), around(*last, *ring));
    const int before = ring->y();

    const QPoint at = area->viewport()->rect().center();
    QWheelEvent wheel(QPointF(at), QPointF(area->viewport()->mapToGlobal(at)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(area->viewport(), &wheel);
    QCoreApplication::processEvents();
    ASSERT_GT(last->mapTo(area->viewport(), QPoint(0, 0)).y(), before) << "the wheel scrolled nothing";
    EXPECT_EQ(ring->geometry(), around(*last, *ring)) << "the ring stayed behind";

    key(Qt::Key_Backtab);
    EXPECT_NE(QApplication::focusWidget(), last);
    QWidget* now = shownRing();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->geometry(), around(*QApplication::focusWidget(), *now));
}

}  // namespace
