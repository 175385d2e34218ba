#pragma once

#include <QEvent>
#include <QKeyEvent>

namespace platform {

// Return or keypad Enter, with no modifier but the keypad's own: the key that presses the focused
// button, ends a one-line field and opens what is selected, everywhere in the program. A Return
// held with Shift, Ctrl or Alt is none of these (it is left to shortcuts and editors). Whether a
// held key's repeats count is the caller's: a button presses once.
inline bool isReturnKey(const QKeyEvent& key) {
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
           (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// The same for an event of any kind: a key press of Return or keypad Enter.
inline bool isReturnKey(const QEvent& event) {
    return event.type() == QEvent::KeyPress && isReturnKey(static_cast<const QKeyEvent&>(event));
}

}  // namespace platform
