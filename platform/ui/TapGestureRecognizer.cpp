/*
 * Counts taps on a view as a series. The gesture fails if the touch moves further than the
 * tolerance from the series' first press. It also fails if a press is held as long as an enabled
 * long press on the view needs, leaving it to that recognizer. The release that reaches the
 * required count ends the gesture at that release's position.
 */
#include "platform/ui/TapGestureRecognizer.hpp"

#include <QLineF>

#include "platform/ui/LongPressGestureRecognizer.hpp"

namespace platform {

namespace {

double tapMovement(QPointF a, QPointF b) {
    return QLineF(a, b).length();
}

}  // namespace

void TapGestureRecognizer::pressed(QPointF position, double seconds) {
    // A press more than kMultiTapInterval after the last release starts a new series.
    if (taps_ > 0 && seconds - releasedAt_ > kMultiTapInterval) taps_ = 0;
    if (taps_ == 0) origin_ = position;
    pressedAt_ = seconds;
}

void TapGestureRecognizer::moved(QPointF position, double) {
    if (state() == State::Possible && tapMovement(position, origin_) > kMovementTolerance) {
        taps_ = 0;
        fail();
    }
}

void TapGestureRecognizer::released(QPointF position, double seconds) {
    if (state() != State::Possible || tapMovement(position, origin_) > kMovementTolerance) {
        taps_ = 0;
        fail();
        return;
    }
    const double held = seconds - pressedAt_;
    for (auto* other : gestureRecognizers(view())) {
        auto* longPress = qobject_cast<LongPressGestureRecognizer*>(other);
        if (longPress && longPress->isEnabled() && held >= longPress->minimumPressDuration()) {
            taps_ = 0;
            fail();
            return;
        }
    }
    releasedAt_ = seconds;
    if (++taps_ < tapsRequired_) return;
    taps_ = 0;
    setLocation(position);
    tryToRecognize(State::Ended);
}

}  // namespace platform
