#pragma once
// Chooses the Qt Quick Controls 2 style of the screens. It is set in code rather than
// through QT_QUICK_CONTROLS_STYLE, which Controls 1 reads as well and would then fail on.
// Call once on the GUI thread before the QML engine loads the first screen.

namespace velmora {

class ControlsStyle {
public:
    static void apply();
};

} // namespace velmora
