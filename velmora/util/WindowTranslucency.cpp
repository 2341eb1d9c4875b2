/*
 * Asks about screen 0, and only after the platform test, since other platforms have no X11 display
 * to query.
 */
#include "WindowTranslucency.h"

#include <QX11Info>

namespace velmora {

bool WindowTranslucency::available()
{
    return QX11Info::isPlatformX11() && QX11Info::isCompositingManagerRunning(0);
}

} // namespace velmora
