#include "search/ui/SearchFocusWatch.hpp"

#include <QFocusEvent>

#include "search/ui/QuovaLocationSearchController.hpp"

namespace tervolo::search {

bool SearchFocusWatch::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::FocusOut) return false;
    // A menu over the field, or another window, takes the keys only for a while.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) return false;
    if (auto controller = controller_.lock()) controller->searchFocusLeft();
    return false;
}

}  // namespace tervolo::search
