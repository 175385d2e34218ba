/*
 * Shows a focus ring over a parent whose content would hide a ring painted by the parent itself.
 * The child widget lets mouse events through, takes no focus and has no system background, and it
 * paints only the ring.
 */
#include "platform/ui/FocusRingOverlay.hpp"

#include <QPainter>

#include "platform/ui/FocusRing.hpp"

namespace platform {

FocusRingOverlay::FocusRingOverlay(QWidget* parent, const QString& name, std::optional<QColor> backdrop)
    : QWidget(parent), backdrop_(backdrop) {
    setObjectName(name);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void FocusRingOverlay::showAlongParent(bool shown) {
    if (shown) {
        // The parent's current rect is taken each time the overlay is shown, so a parent resized
        // while the ring was hidden still gets a ring along its edges.
        setGeometry(parentWidget()->rect());
        raise();
    }
    setVisible(shown);
}

void FocusRingOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The ring colour is worked out against the backdrop under the band, or against the palette's
    // base colour when none was given.
    FocusRing::paint(painter, QRectF(rect()), 0,
                     FocusRing::color(palette(), backdrop_.value_or(palette().color(QPalette::Base))));
}

}  // namespace platform
