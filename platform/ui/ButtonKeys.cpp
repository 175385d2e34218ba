#include "platform/ui/ButtonKeys.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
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
        if (type == QEvent::Paint) return paintRing(*button, *event);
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

    // The one ring over what the focused button painted, along its edge, where its text never
    // goes. A framed button had the style's own mark (a border a shade darker, too faint to find
    // on a dark theme) whenever it had the focus: the ring lies over that border and shows
    // whenever the mark did, standing out from the button's face and from what is around it. A
    // flat push button or a toolbar's button (a text or an icon standing on the screen's own
    // background) has no frame to mark: it gets the ring while the keys put the focus there.
    static bool paintRing(QAbstractButton& button, QEvent& event) {
        if (drawsOwnFocusRing(button)) return false;
        auto* push = qobject_cast<QPushButton*>(&button);
        auto* tool = qobject_cast<QToolButton*>(&button);
        const bool flat = (push != nullptr && push->isFlat()) || (tool != nullptr && tool->autoRaise());
        const QRectF bounds(button.rect());
        const QColor around = FocusRing::backdropOf(button);
        if (!flat) {
            // The style shades the face from the palette's button colour, in a gradient that on a
            // dark theme runs up to half again as light (a fifth for the theme, a quarter for the
            // gradient): the band stands out from all of it.
            const QColor face = button.palette().color(QPalette::Button);
            FocusRing::paintOver(button, event, bounds, kFramedRadius,
                                 {face.darker(110), face, face.lighter(150), around});
            return true;
        }
        if (button.property(kClickFocus).toBool()) return false;
        FocusRing::paintOver(button, event, bounds, std::min(bounds.width(), bounds.height()) / 4, {around});
        return true;
    }

    // About the corners of a framed button as the style draws them, a little rounder.
    static constexpr double kFramedRadius = 4.0;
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
