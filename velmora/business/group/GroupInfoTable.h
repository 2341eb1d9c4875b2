#pragma once
// "group_info": one row per chat group the user is or was in, with the group's record as
// the server last sent it, the pinyin initials (name_short) and full pinyin (name_full) of
// its name, and a status: 0 while the user belongs to the group, 1 once the user no longer
// does. Storing a group again sets it back to 0.
//
// Writers run inside GroupDB's transactions (or alone, for single updates) and return
// false when a statement fails (logged by DBBase::execQuery). Readers are called from any
// thread on its own connection and give the value of a missing row when there is no row
// or a statement fails.

#include "business/db/TableBase.h"
#include "business/proto/MessageSignal.pb.h"

#include <QList>
#include <QPair>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVariant>

namespace velmora {

struct GroupTypeAndEnterprise {
    int groupType = 0;
    qint64 enterpriseId = 0;
};

// What the list sync needs to know of a stored group.
struct StoredGroupStamp {
    bool stored = false;
    quint64 timestamp = 0;  // the server's change time of the stored record
    bool active = false;    // status 0
};

class GroupInfoTable : public TableBase {
public:
    // Bits of group_configuration.
    static constexpr quint64 kOwnerOnlyRename = 0x10;
    static constexpr quint64 kInviteModeZero = 0x100;
    static constexpr quint64 kInviteModeOne = 0x200;

    explicit GroupInfoTable(DBBase &db);

    bool create() override;
    // No upgrade step exists: a stored version other than 1.0 stays and stops the database.
    int32_t upgrade(int32_t from) override;

    // (initials, full pinyin) of a group name; two empty texts for an empty name.
    static QPair<QString, QString> pinyinKeys(const QString &name);
    // 1 when 0x200 is set, else 0 when 0x100 is set, else 2.
    static int inviteModeOf(quint64 configuration);

    bool deleteGroup(qint64 id);
    bool deleteGroups(const proto::GroupList &list);
    // Inserts or replaces the group's row with status 0.
    bool storeGroup(const proto::GroupContext &group);
    bool storeGroups(const proto::GroupList &list);
    bool setGroupStatus(qint64 id, int status);
    bool setGroupConfiguration(qint64 id, qint64 configuration);
    bool renameGroup(qint64 id, const QString &name);
    bool setGroupOwner(qint64 id, qint64 ownerId);
    // Sets status 1 on every active group whose id is not in keep, for any number of ids;
    // nothing when keep is empty. Run it inside a transaction.
    bool deactivateGroupsNotIn(const QList<qint64> &keep);

    QString groupName(qint64 id);
    bool memberConfiguration(qint64 id);
    bool isGroupActive(qint64 id);
    bool isOwnerOnlyRename(qint64 id);
    quint64 groupConfiguration(qint64 id);
    GroupTypeAndEnterprise groupTypeAndEnterprise(qint64 id);
    int inviteMode(qint64 id);
    int groupType(qint64 id);
    QSet<qint64> activeGroupIds();
    // The stamp of every stored group, by id, read in one statement; empty when it fails.
    QHash<qint64, StoredGroupStamp> storedStamps();

private:
    bool deleteWhereId(const QList<qint64> &ids);
    // One column of the group's row; invalid without a row.
    QVariant column(const char *name, qint64 id);
    bool selectActiveIds(QSet<qint64> *ids);
};

} // namespace velmora
