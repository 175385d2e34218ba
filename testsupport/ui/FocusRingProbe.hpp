#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <functional>
#include <string>

class QWidget;

namespace tervolo::testsupport {

// The focus ring of one control as it shows on screen, read off renderings of its window, and what
// lies under it. Main thread only; the window shown and active, the control holding the focus.
//
// The ring's band is the commonest colour among the pixels that differ between the window drawn
// with the control focused and drawn with the focus taken away, and the ring every such pixel of
// that colour (a control may change more under the focus, a shade behind its text); a text pixel
// within a point of the ring (its edge line) counts as under it. The text is every pixel within the
// control's bounds that differs between the window drawn unfocused with the control's text and drawn
// without it (`hideText` takes
// the text away, its titles and symbols, `showText` gives it back; the layout must not move in between). The
// focus goes back to the control at the end.
struct FocusRingProbe {
    // The focused window as drawn, for a person to look at.
    QImage focused;
    // Pixels of the ring, of the text, and of the text the ring covers (the fault: 0 expected).
    int ringPixels = 0;
    int textPixels = 0;
    int textUnderRing = 0;
    // The boxes of each, in device pixels of the images.
    QRect ringBox;
    QRect textBox;
    // Whether ring pixels lie on every side of the text: above, below, left and right of its box.
    bool ringSurroundsText = false;
    // The ring's band (its most common colour) against the control's face just inside the ring and
    // against what shows just outside it, where nothing is focused.
    QColor band;
    QColor inside;
    QColor outside;
    double contrastInside = 1;
    double contrastOutside = 1;

    // A line for a failed expectation.
    std::string describe() const;
};

FocusRingProbe probeFocusRing(QWidget& window, QWidget& control, double devicePixelRatio,
                              const std::function<void()>& hideText, const std::function<void()>& showText);
// The same for a label, a button or a text input (a field, a spin box, a text view), whose text,
// placeholder and icon the probe takes away itself.
FocusRingProbe probeFocusRing(QWidget& window, QWidget& control, double devicePixelRatio);

}  // namespace tervolo::testsupport
