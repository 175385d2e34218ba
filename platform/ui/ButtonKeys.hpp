#pragma once

namespace platform {

// Return and keypad Enter press the focused push button (a QPushButton or QToolButton) in every
// window of the application, as Space already does: Qt presses a button by Return only inside a
// QDialog, and the screens here are none, so a keyboard user could press them only with Space. The
// same filter draws the one focus ring (FocusRing) on them: along the edge of a framed button
// whenever it has the focus, in place of the style's faint mark; on a flat push button or a
// toolbar's (auto-raised) button, which the style marks with no frame or a faint shade, while the
// keys put the focus there (not after a click). Installed once per application object; the first
// screen's view does it (ViewController::setView), so every screen has it. Main thread only.
void installButtonKeys();

}  // namespace platform
