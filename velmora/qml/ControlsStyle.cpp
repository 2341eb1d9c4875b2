/*
 * Fixes Qt Quick Controls 2 to Qt's built-in Default style.
 */
#include "ControlsStyle.h"

#include <QQuickStyle>

namespace velmora {

void ControlsStyle::apply()
{
    QQuickStyle::setStyle(QStringLiteral("Default"));
}

} // namespace velmora
