#pragma once

class QScrollArea;

namespace platform {

// Makes `area` scroll to follow the keys inside it: the control inside it that takes them shows
// whole, with `xMargin` and `yMargin` of room round it (for its focus ring), and its caption (the
// label whose buddy it is) with it where both fit, whatever moved them (Tab or Shift+Tab from outside
// the area, an arrow, a click, a screen giving them back). The area and its viewport are no stop of
// their own: a scroll area draws no focus ring, so its stop showed none while
// the arrows scrolled it unseen, and Qt scrolls to the control on Tab only when the Tab starts inside
// the area. Main thread only; the connection goes with the area.
void scrollFollowsFocus(QScrollArea& area, int xMargin, int yMargin);

}  // namespace platform
