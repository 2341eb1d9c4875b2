#pragma once
// The chat-group service's signals, and whatever else a test records (the tips of its
// operations), as lines "name id" in the order they happened, from any thread.

#include "business/group/ChatGroupService.h"

#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace velmora::test {

class GroupEventLog {
public:
    explicit GroupEventLog(ChatGroupService *service);
    ~GroupEventLog();
    GroupEventLog(const GroupEventLog &) = delete;
    GroupEventLog &operator=(const GroupEventLog &) = delete;

    void record(const QString &line);
    // The lines so far; the log starts empty again.
    QStringList take();
    // The lines so far, kept.
    QStringList lines() const;

private:
    void watch(ChatGroupService *service, void (ChatGroupService::*signal)(int64_t), const char *name);

    mutable QMutex m_lock;
    QStringList m_lines;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace velmora::test
