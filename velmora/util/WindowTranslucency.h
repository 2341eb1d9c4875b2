#pragma once
// Whether top-level windows may be translucent: only while a compositing manager runs on
// the X11 display (it owns the selection "_NET_WM_CM_S0"). Without one, the X server shows
// a translucent window's transparent pixels black, so a window that draws its own shadow
// in a transparent margin must then stay opaque. velmora's screens and the workbench's
// windows ask here alike.
//
// Thread: GUI thread, after the application object exists. Without an X11 display the
// answer is false; nothing else can fail.

namespace velmora {

class WindowTranslucency {
public:
    static bool available();
};

} // namespace velmora
