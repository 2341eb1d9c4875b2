#pragma once
// One member of a chat group as the group service hands it out, by value. Lists of it
// travel in queued signals, registered as "QList<VmGroupMemberInfo>".

#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace velmora {

struct VmGroupMemberInfo {
    qint64 accountId = 0;
    QString name;        // the stored name, or the display name in a sorted list
    QString realName;
    QString remarkName;  // the remark name the group gives the member
    QString avatarId;    // portrait id as decimal text
    QString sortKey;     // in a sorted list: "owner", one upper-case letter or "#"
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::VmGroupMemberInfo)
Q_DECLARE_METATYPE(QList<velmora::VmGroupMemberInfo>)
