#include "UserAgent.h"

#include "app/AppVersion.h"

#include <QDebug>
#include <QSysInfo>

namespace velmora {

QString buildUserAgent(const QString &clientId)
{
    const QString system = QSysInfo::productType() + QLatin1Char('/') + QSysInfo::productVersion();
    qDebug() << "SysInfo:" << system;
    const QString client = clientId.isEmpty() ? QStringLiteral("unknown") : clientId;
    // One pass, so a marker inside a filled-in part is never filled in turn.
    const QString agent = QStringLiteral("VMPC/%1 %2 %3 %4 %5")
                              .arg(QLatin1String(version::kVersion), system, QLatin1String(version::kBuild),
                                   client, system);
    qDebug() << "userAgent:" << agent;
    return agent;
}

} // namespace velmora
