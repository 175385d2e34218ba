#include "search/ui/SearchFieldKeys.hpp"

#include <QKeyEvent>

#include "search/ui/QuovaLocationSearchController.hpp"

namespace tervolo::search {

bool SearchFieldKeys::eventFilter(QObject*, QEvent* event) {
    const bool press = event->type() == QEvent::KeyPress;
    if (!press && event->type() != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    auto controller = controller_.lock();
    if (!controller) return false;
    if (!press) {
        // Escape is the search's while it has something to close, before
        // any shortcut of the window.
        if (key->key() != Qt::Key_Escape) return false;
        event->accept();
        return true;
    }
    return controller->searchKeyPressed(key->key());
}

}  // namespace tervolo::search
