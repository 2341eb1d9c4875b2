#include "PortraitService.h"

#include <QMetaType>

namespace velmora {

PortraitService::PortraitService()
{
    // Account ids cross threads in queued connections, which need the type by this name.
    qRegisterMetaType<int64_t>("int64_t");
}

PortraitService *PortraitService::instance()
{
    // Never freed: connections made to it from any thread stay valid until exit.
    static PortraitService *service = new PortraitService;
    return service;
}

QString PortraitService::personalPortrait(qint64 accountId)
{
    Q_UNUSED(accountId)
    return QString();
}

void PortraitService::refreshPersonalPortrait(qint64 accountId)
{
    Q_UNUSED(accountId)
}

} // namespace velmora
