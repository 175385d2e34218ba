/*
 * Follows one drag: the press sets the origin and clears the velocity, and moves stay Possible
 * until the pointer is kMinimumDistance from the origin, when the pan begins. Later moves report
 * Changed with a fresh velocity. Release ends a begun pan and fails one that never began.
 */
#include "platform/ui/PanGestureRecognizer.hpp"

#include <QLineF>
#include <QWidget>

namespace platform {

namespace {

double panMovement(QPointF a, QPointF b) {
    return QLineF(a, b).length();
}

}  // namespace

QPointF PanGestureRecognizer::translation(const QWidget* widget) const {
    if (!widget || !view() || widget == view()) return location() - origin_;
    // origin_ is in view()'s coordinates, so it goes through global coordinates into `widget`'s.
    return location(widget) - widget->mapFromGlobal(view()->mapToGlobal(origin_));
}

void PanGestureRecognizer::pressed(QPointF position, double seconds) {
    origin_ = position;
    velocity_ = {};
    lastMoveAt_ = seconds;
}

void PanGestureRecognizer::moved(QPointF position, double seconds) {
    const QPointF previous = location();
    const double elapsed = seconds - lastMoveAt_;
    lastMoveAt_ = seconds;
    if (state() == State::Possible) {
        // Straight-line distance: a move of (3, 4) from the origin counts 5.
        if (panMovement(position, origin_) < kMinimumDistance) return;
        setLocation(position);
        tryToRecognize(State::Began);
        return;
    }
    if (state() != State::Began && state() != State::Changed) return;
    // A zero interval keeps the last velocity instead of dividing by zero.
    if (elapsed > 0) velocity_ = (position - previous) / elapsed;
    setLocation(position);
    report(State::Changed);
}

void PanGestureRecognizer::released(QPointF position, double) {
    if (state() == State::Began || state() == State::Changed) {
        setLocation(position);
        report(State::Ended);
    } else {
        fail();
    }
}

}  // namespace platform
