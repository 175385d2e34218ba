#include "platform/ui/ButtonKeys.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

#include "platform/ui/FocusRing.hpp"
#include "platform/ui/ReturnKey.hpp"
#include "platform/ui/ViewControllerMainThread.hpp"

namespace platform {

namespace {

constexpr const char* kClickFocus = "platform.buttonKeys.clickFocus";

class ButtonKeyFilter : public QObject {
  public:
    explicit ButtonKeyFilter(QObject* application) : QObject(application) {
        setObjectName(QStringLiteral("platform.buttonKeys"));
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::Paint &&
            type != QEvent::FocusIn)
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (button == nullptr || !isPushButton(*button)) return false;
        if (type == QEvent::FocusIn) {
            // A click gives a button the focus as well; the ring marks only the focus the keys
            // (or the screen, after a key) put there.
            const auto reason = static_cast<const QFocusEvent&>(*event).reason();
            button->setProperty(kClickFocus, reason == Qt::MouseFocusReason);
            return false;
        }
        if (!button->hasFocus()) return false;
        if (type == QEvent::Paint) return paintFlatButton(*button, event);
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (!isReturnKey(key)) return false;
        // The focused button keeps the key from a shortcut of the window (a default button's),
        // as it keeps Space.
        if (type == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        // Held down, the key presses once, as a click does.
        if (!key.isAutoRepeat()) button->click();
        event->accept();
        return true;
    }

  private:
    static bool isPushButton(const QAbstractButton& button) {
        return qobject_cast<const QPushButton*>(&button) != nullptr ||
               qobject_cast<const QToolButton*>(&button) != nullptr;
    }

    // A flat push button or a toolbar's button (a text or an icon standing on the screen's own
    // background) has no frame for the style to mark, or only a faint shade that a dark theme
    // loses: the ring is drawn over what the button painted. The filter has no hook
    // after the button's own paint, so it hands the event to the button itself and ends the
    // delivery.
    static bool paintFlatButton(QAbstractButton& button, QEvent* event) {
        auto* push = qobject_cast<QPushButton*>(&button);
        auto* tool = qobject_cast<QToolButton*>(&button);
        const bool flat = (push != nullptr && push->isFlat()) || (tool != nullptr && tool->autoRaise());
        if (!flat || button.property(kClickFocus).toBool() || drawsOwnFocusRing(button)) return false;
        static_cast<QObject&>(button).event(event);
        QPainter painter(&button);
        const QWidget* under = button.parentWidget();
        const QColor backdrop = (under != nullptr ? under : &button)->palette().color(QPalette::Window);
        const QRectF bounds(button.rect());
        FocusRing::paint(painter, bounds, std::min(bounds.width(), bounds.height()) / 4,
                         FocusRing::color(button.palette(), backdrop));
        return true;
    }
};

}  // namespace

void installButtonKeys() {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    // One filter for the application object's life: it goes with the application.
    static QPointer<ButtonKeyFilter> installed;
    if (installed && installed->parent() == application) return;
    installed = new ButtonKeyFilter(application);
    application->installEventFilter(installed);
}

}  // namespace platform
