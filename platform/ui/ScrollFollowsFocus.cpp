#include "platform/ui/ScrollFollowsFocus.hpp"

#include <QApplication>
#include <QLayout>
#include <QScrollArea>

namespace platform {

void scrollFollowsFocus(QScrollArea& area, int xMargin, int yMargin) {
    area.setFocusPolicy(Qt::NoFocus);
    area.viewport()->setFocusPolicy(Qt::NoFocus);
    QObject::connect(qApp, &QApplication::focusChanged, &area,
                     [&area, xMargin, yMargin](QWidget*, QWidget* now) {
                         QWidget* inside = area.widget();
                         if (now == nullptr || inside == nullptr || !inside->isAncestorOf(now)) return;
                         // A control just shown may not have its place yet.
                         if (inside->layout() != nullptr) inside->layout()->activate();
                         area.ensureWidgetVisible(now, xMargin, yMargin);
                     });
}

}  // namespace platform
