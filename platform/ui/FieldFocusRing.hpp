#pragma once

class QWidget;

namespace platform {

// The one focus ring (FocusRing) round the focused text input of every window of the application:
// a one-line field (QLineEdit, a spin box) and a text view that takes the keys (QPlainTextEdit,
// QTextEdit). The style marks their focus only by a frame in a shade of the selection colour, a
// pixel wide, which a dark theme all but hides, and a field's text comes within a few pixels of its
// frame, so a ring inside it would cross the text: the ring goes round the field's frame, outside
// its bounds, drawn by a widget laid over what surrounds the field, so nothing is laid out anew.
// It shows whenever the field has the keys (a click puts the caret there as well), follows the field
// as it moves or scrolls, and is clipped where the field is (by the scroll area it lies in, or its
// window). Installed once per application object; the first screen's view does it
// (ViewController::setView), so every screen has it. Main thread only.
void installFieldFocusRing();

// The text input whose ring shows for the focus on `focused`: the field itself, or the spin box
// whose field it is; null for anything else, and for a control that draws its own ring
// (drawsOwnFocusRing).
QWidget* textInputShowingFocus(QWidget* focused);

}  // namespace platform
