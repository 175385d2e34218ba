#include "platform/ui/FieldFocusRing.hpp"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegion>
#include <QTextEdit>
#include <QToolBar>
#include <QWidget>

#include <cmath>
#include <vector>

#include "platform/ui/FocusRing.hpp"
#include "platform/ui/ViewControllerMainThread.hpp"

namespace platform {

namespace {

// How far the ring reaches out from the field's bounds: its edge line and band, then the gap that
// sets it off from the field's own frame (a point: the room around fields is seldom more than the
// ring's).
constexpr int kReach = FocusRing::kAroundField;
// The ring's own width; the rest of kReach lets the field's surroundings show.
const int kRing = static_cast<int>(std::ceil(FocusRing::kEdge + FocusRing::kWidth));
static_assert(FocusRing::kAroundField >= FocusRing::kEdge + FocusRing::kWidth + 1);
// About the corners of a field's frame as the style draws them.
constexpr double kFieldRadius = 2.0;

bool takesKeys(const QTextEdit& view) {
    return !view.isReadOnly() || (view.textInteractionFlags() & Qt::TextSelectableByKeyboard) != 0;
}

bool takesKeys(const QPlainTextEdit& view) {
    return !view.isReadOnly() || (view.textInteractionFlags() & Qt::TextSelectableByKeyboard) != 0;
}

// The ring itself: a widget over the field and a border of kReach round it, showing only its outer
// kRing (its mask), so clicks, the caret's blinking and the field's own painting never reach it.
class FieldRing final : public QWidget {
  public:
    explicit FieldRing(QWidget* host) : QWidget(host) {
        setObjectName(QStringLiteral("FieldFocusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    void setField(QWidget* field) { field_ = field; }

  protected:
    void resizeEvent(QResizeEvent*) override {
        setMask(QRegion(rect()).subtracted(QRegion(rect().adjusted(kRing, kRing, -kRing, -kRing))));
    }

    void paintEvent(QPaintEvent*) override {
        if (!field_) return;
        // The band lies on what surrounds the field, outside it and in the gap: what the field has
        // been told lies there, else the nearest background painted under it and the two a sheet
        // or a popup under it may paint itself, the window's and the base's. A point inside it
        // lies the field's frame, as the style draws it (the window colour 40 % darker).
        const QPalette& palette = field_->palette();
        std::vector<QColor> around = FocusRing::backdropsOf(*field_);
        if (!FocusRing::hasBackdrops(*field_)) {
            around.push_back(palette.color(QPalette::Window));
            around.push_back(palette.color(QPalette::Base));
        }
        around.push_back(palette.color(QPalette::Window).darker(140));
        QPainter painter(this);
        FocusRing::paint(painter, QRectF(rect()), kFieldRadius + kReach, FocusRing::color(palette, around));
    }

  private:
    QPointer<QWidget> field_;
};

// Follows the focus over the application: shows the ring round the focused text input, moves it
// with the field and its parents, and takes it away when the focus goes.
class FieldRingTracker final : public QObject {
  public:
    explicit FieldRingTracker(QApplication* application) : QObject(application) {
        setObjectName(QStringLiteral("platform.fieldFocusRing"));
        connect(application, &QApplication::focusChanged, this,
                [this](QWidget*, QWidget* now) { follow(textInputShowingFocus(now)); });
        follow(textInputShowingFocus(QApplication::focusWidget()));
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        (void)watched;
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
                place();
                break;
            case QEvent::ParentChange:
                // Another host, another chain of parents to follow.
                follow(field_);
                break;
            default:
                break;
        }
        return false;
    }

  private:
    // The ring lies in the nearest parent that bounds the field: the viewport of the scroll area the
    // field lies in (the ring scrolls and is cut off with it), a tool bar (a field filling its
    // height spills no ring onto what lies below the bar), or its window.
    static QWidget* hostOf(QWidget& field) {
        for (QWidget* up = field.parentWidget(); up != nullptr; up = up->parentWidget()) {
            if (up->isWindow() || qobject_cast<QToolBar*>(up) != nullptr) return up;
            auto* area = qobject_cast<QAbstractScrollArea*>(up->parentWidget());
            if (area != nullptr && area->viewport() == up) return up;
        }
        return nullptr;
    }

    void follow(QWidget* field) {
        for (const QPointer<QWidget>& watched : watched_) {
            if (watched) watched->removeEventFilter(this);
        }
        watched_.clear();
        field_ = field;
        QWidget* host = field != nullptr ? hostOf(*field) : nullptr;
        if (host == nullptr) {
            if (ring_) ring_->hide();
            return;
        }
        for (QWidget* up = field; up != host; up = up->parentWidget()) {
            up->installEventFilter(this);
            watched_.emplace_back(up);
        }
        if (ring_ && ring_->parentWidget() != host) {
            ring_->hide();
            ring_->deleteLater();
            ring_ = nullptr;
        }
        if (!ring_) ring_ = new FieldRing(host);
        ring_->setField(field);
        place();
    }

    void place() {
        if (!ring_) return;
        QWidget* host = ring_->parentWidget();
        if (!field_ || !field_->isVisible() || !field_->hasFocus() || host == nullptr) {
            ring_->hide();
            return;
        }
        const QRect bounds(field_->mapTo(host, QPoint(0, 0)), field_->size());
        QRect ring = bounds.adjusted(-kReach, -kReach, kReach, kReach);
        // A field whole in its host keeps its whole ring, drawn nearer to it (over its frame, where
        // its text never goes) where the host leaves less room than the ring's reach: a field as high
        // as its tool bar, where the ring keeps off the bar's edge lines by a point of the bar's own
        // background. One scrolled partly out of sight is cut off with its ring.
        QRect room = host->rect();
        if (qobject_cast<QToolBar*>(host) != nullptr) room.adjust(2, 2, -2, -2);
        if (room.contains(bounds)) ring = ring.intersected(room);
        ring_->setGeometry(ring);
        ring_->raise();
        ring_->show();
        ring_->update();
    }

    QPointer<QWidget> field_;
    QPointer<FieldRing> ring_;
    std::vector<QPointer<QWidget>> watched_;
};

}  // namespace

QWidget* textInputShowingFocus(QWidget* focused) {
    if (focused == nullptr) return nullptr;
    QWidget* input = nullptr;
    if (auto* field = qobject_cast<QLineEdit*>(focused)) {
        // A spin box's field is marked round the spin box, its arrows and all.
        auto* spin = qobject_cast<QAbstractSpinBox*>(field->parentWidget());
        input = spin != nullptr ? static_cast<QWidget*>(spin) : field;
    } else if (qobject_cast<QAbstractSpinBox*>(focused) != nullptr) {
        input = focused;
    } else if (const auto* view = qobject_cast<QPlainTextEdit*>(focused);
               view != nullptr && takesKeys(*view)) {
        input = focused;
    } else if (const auto* rich = qobject_cast<QTextEdit*>(focused); rich != nullptr && takesKeys(*rich)) {
        input = focused;
    }
    if (input == nullptr || drawsOwnFocusRing(*input)) return nullptr;
    return input;
}

void installFieldFocusRing() {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr) return;
    // One tracker for the application object's life: it goes with the application.
    static QPointer<FieldRingTracker> installed;
    if (installed && installed->parent() == application) return;
    installed = new FieldRingTracker(application);
}

}  // namespace platform
