#pragma once
// The summary of one chat group that the group service hands to models and other
// services, by value. A group that is not stored is answered with groupType -1.

#include <QString>
#include <QtGlobal>

namespace velmora {

struct VmGroupInfo {
    int groupType = -1;          // 0 ordinary, other values an enterprise group; -1 not stored
    qint64 id = 0;
    qint64 owner = 0;            // account id of the owner
    qint64 enterpriseId = 0;
    qint64 sectionId = 0;
    QString name;                // the default name when the stored one is empty
    quint64 groupConfiguration = 0;
    quint32 memberConfiguration = 0;
};

} // namespace velmora
