/*
 * Turns the service's signals into text lines that a test can compare. Each connection made at
 * construction ends in record, which adds a line under the mutex, since signals may come from any
 * thread. take and lines read the same list under that lock.
 */
#include "GroupEventLog.h"

#include <QMutexLocker>

#include <utility>

namespace velmora::test {

GroupEventLog::GroupEventLog(ChatGroupService *service)
{
    using S = ChatGroupService;
    watch(service, &S::joinGroup, "joinGroup");
    watch(service, &S::leftGroup, "leftGroup");
    watch(service, &S::quitGroup, "quitGroup");
    watch(service, &S::groupUpdated, "groupUpdated");
    watch(service, &S::groupNameUpdated, "groupNameUpdated");
    watch(service, &S::groupManageUpdated, "groupManageUpdated");
    watch(service, &S::groupMemberUpdated, "groupMemberUpdated");
    watch(service, &S::createGroupJumped, "createGroupJumped");
}

GroupEventLog::~GroupEventLog()
{
    // The service is the context object and can outlive the log, so without this its next signal
    // would call a lambda holding a dangling pointer.
    for (const QMetaObject::Connection &connection : qAsConst(m_connections))
        QObject::disconnect(connection);
}

void GroupEventLog::watch(ChatGroupService *service, void (ChatGroupService::*signal)(int64_t), const char *name)
{
    // Direct: the line is written in the emitting thread, in emission order.
    m_connections.append(QObject::connect(
        service, signal, service,
        [this, name](int64_t id) { record(QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(id)); },
        Qt::DirectConnection));
}

void GroupEventLog::record(const QString &line)
{
    QMutexLocker lock(&m_lock);
    m_lines.append(line);
}

QStringList GroupEventLog::take()
{
    QMutexLocker lock(&m_lock);
    // Reading and emptying under one lock loses no line recorded in between.
    return std::exchange(m_lines, {});
}

QStringList GroupEventLog::lines() const
{
    QMutexLocker lock(&m_lock);
    return m_lines;
}

} // namespace velmora::test
