/*
 * Recognises a long press. A press records its origin and schedules a check on the main queue
 * after minimumPressDuration_. A generation counter makes stale checks do nothing once the press
 * was released or replaced. Moving past allowableMovement_ before the gesture begins fails it.
 * Once it has begun, moves report Changed and the release reports Ended.
 */
#include "platform/ui/LongPressGestureRecognizer.hpp"

#include <QLineF>
#include <QPointer>

#include "platform/dispatch/DispatchQueue.hpp"

namespace platform {

namespace {

double pressMovement(QPointF a, QPointF b) {
    return QLineF(a, b).length();
}

}  // namespace

void LongPressGestureRecognizer::pressed(QPointF position, double) {
    origin_ = position;
    const uint64_t generation = ++pressGeneration_;
    QPointer<LongPressGestureRecognizer> self(this);
    DispatchQueue::main()->asyncAfter(minimumPressDuration_, [self, generation] {
        // A deleted recognizer nulls the QPointer. A generation mismatch means a release or a new
        // press came after this check was scheduled.
        if (!self || self->pressGeneration_ != generation || !self->isPressed()) return;
        self->tryToRecognize(State::Began);
    });
}

void LongPressGestureRecognizer::moved(QPointF position, double) {
    if (state() == State::Possible) {
        if (pressMovement(position, origin_) > allowableMovement_)
            fail();
        else
            setLocation(position);
        return;
    }
    if (state() == State::Began || state() == State::Changed) {
        setLocation(position);
        report(State::Changed);
    }
}

void LongPressGestureRecognizer::released(QPointF position, double) {
    // Bumping the generation turns a still-pending check into a no-op.
    ++pressGeneration_;
    if (state() == State::Began || state() == State::Changed) {
        setLocation(position);
        report(State::Ended);
    } else {
        fail();
    }
}

}  // namespace platform
