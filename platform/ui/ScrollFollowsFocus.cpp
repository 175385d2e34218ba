#include "platform/ui/ScrollFollowsFocus.hpp"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>

namespace platform {

namespace {

QRect inViewport(const QScrollArea& area, const QWidget& widget) {
    return {widget.mapTo(area.viewport(), QPoint(0, 0)), widget.size()};
}

// The control with its caption, the label it is the buddy of (a grid's heading, a field's name): a
// control scrolled to without its caption reads as a nameless one.
QRect withCaption(const QScrollArea& area, QWidget& inside, QWidget& control) {
    QRect shown = inViewport(area, control);
    for (const QLabel* label : inside.findChildren<QLabel*>()) {
        if (label->buddy() == &control && label->isVisibleTo(&inside)) shown |= inViewport(area, *label);
    }
    return shown;
}

// Scrolls the least that shows `wanted` (the viewport's coordinates); its top and left win where it
// is larger than the visible part. A right-to-left area counts its horizontal scroll from the right.
void scrollToShow(QScrollArea& area, const QRect& wanted) {
    auto shift = [](int first, int last, int length) {
        int by = last >= length ? last - length + 1 : 0;
        if (first - by < 0) by = first;
        return by;
    };
    const QSize sight = area.viewport()->size();
    const int across = shift(wanted.left(), wanted.right(), sight.width());
    QScrollBar* horizontal = area.horizontalScrollBar();
    horizontal->setValue(horizontal->value() + (area.isRightToLeft() ? -across : across));
    QScrollBar* vertical = area.verticalScrollBar();
    vertical->setValue(vertical->value() + shift(wanted.top(), wanted.bottom(), sight.height()));
}

}  // namespace

void scrollFollowsFocus(QScrollArea& area, int xMargin, int yMargin) {
    area.setFocusPolicy(Qt::NoFocus);
    area.viewport()->setFocusPolicy(Qt::NoFocus);
    QObject::connect(
        qApp, &QApplication::focusChanged, &area, [&area, xMargin, yMargin](QWidget*, QWidget* now) {
            QWidget* inside = area.widget();
            if (now == nullptr || inside == nullptr || !inside->isAncestorOf(now)) return;
            // A control just shown may not have its place yet.
            if (inside->layout() != nullptr) inside->layout()->activate();
            const QRect control = inViewport(area, *now);
            const QRect captioned = withCaption(area, *inside, *now);
            const QSize room = area.viewport()->size() - QSize(2 * xMargin, 2 * yMargin);
            // The control itself comes first where both do not fit.
            const QRect shown = captioned.width() <= room.width() && captioned.height() <= room.height()
                                    ? captioned
                                    : control;
            scrollToShow(area, shown.adjusted(-xMargin, -yMargin, xMargin, yMargin));
        });
}

}  // namespace platform
