#include "WorkBenchService.h"

#include <QMutexLocker>

namespace velmora {

WorkBenchService *WorkBenchService::instance()
{
    // Never freed: callers on any thread may still reach it while the process ends.
    static WorkBenchService *service = new WorkBenchService;
    return service;
}

void WorkBenchService::setAccessToken(const QString &token)
{
    QMutexLocker lock(&m_mutex);
    m_accessToken = token;
}

QString WorkBenchService::accessToken() const
{
    QMutexLocker lock(&m_mutex);
    return m_accessToken;
}

} // namespace velmora
