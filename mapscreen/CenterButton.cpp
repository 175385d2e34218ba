#include "mapscreen/CenterButton.hpp"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPainter>

#include "mapscreen/TervoloButtonKit.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/ReturnKey.hpp"

namespace tervolo::mapscreen {

CenterButton::CenterButton(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::TabFocus);
}

namespace {

bool plainKey(const QKeyEvent& event) {
    return (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && !event.isAutoRepeat();
}

}  // namespace

void CenterButton::keyPressEvent(QKeyEvent* event) {
    // As a button: Return and Enter act when pressed, Space when released.
    if (platform::isReturnKey(*event)) {
        if (!event->isAutoRepeat()) emit activated();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Space) {
        event->accept();
        return;
    }
    // The menu key and Shift+F10 act here, on the key press, on every platform; the context-menu
    // event Qt's X11 code sends for the menu key as well is left alone in contextMenuEvent.
    const bool menuKey = event->key() == Qt::Key_Menu && plainKey(*event);
    const bool shiftF10 =
        event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier && !event->isAutoRepeat();
    if (menuKey || shiftF10) {
        emit alternateActivated();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CenterButton::contextMenuEvent(QContextMenuEvent* event) {
    // A right click. Qt's X11 code sends a context-menu event from the keyboard just before the
    // menu key's press, which keyPressEvent answers: acting on both stepped the tracking mode twice
    // a press. Either way the event goes no further (the map below would take it for a menu of
    // its own).
    if (event->reason() != QContextMenuEvent::Keyboard) emit alternateActivated();
    event->accept();
}

void CenterButton::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        if (plainKey(*event)) emit activated();
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void CenterButton::setTintColor(const QColor& color) {
    if (tintColor_ == color) return;
    tintColor_ = color;
    update();
}

void CenterButton::setLayer(const ButtonLayer& layer) {
    if (layer_ == layer) return;
    layer_ = layer;
    update();
}

void CenterButton::paintEvent(QPaintEvent*) {
    // Read at every paint: the screen changes the stored mode and asks for a repaint, nothing else.
    const int64_t stored = platform::UserDefaults::standard().integerValue(kTrackingModeKey).value_or(0);
    // Only three arrows exist: every other value draws the outlined one.
    const int64_t mode = stored == 1 || stored == 2 ? stored : 0;
    QPainter painter(this);
    paintMapButton(painter, *this, layer_, mode, drawingCache_,
                   [mode](platform::GraphicsContext& context, const QRectF& frame) {
                       constexpr auto fill = TervoloButtonKit::ResizingBehavior::proportionalFill;
                       if (mode == 2) {
                           TervoloButtonKit::drawLocationArrowBearing(context, frame, fill);
                       } else {
                           TervoloButtonKit::drawLocationArrow(context, frame, fill, mode == 1);
                       }
                   });
}

}  // namespace tervolo::mapscreen
