#pragma once
// Brings a top-level window of another program to the front under X11: the window whose
// title (_NET_WM_NAME) is the given text is found among the window manager's clients (or,
// without a window manager, among the root window's children) and the window manager is
// asked to activate it (_NET_ACTIVE_WINDOW, as a user's action). Without a display nothing
// happens.
//
// Thread: any; each call opens and closes its own connection to the display.

#include <QString>

namespace velmora {

class WindowActivator {
public:
    enum Outcome { Activated, NotFound, Failed, NoDisplay };

    static Outcome activate(const QString &title);
};

} // namespace velmora
