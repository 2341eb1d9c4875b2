/*
 * Keeps one group_info row per group and answers questions about it by id. Full records go through
 * kInsert and bindGroup, while the setters update single columns, so a change to how a name is
 * stored has to be made in both bindGroup and renameGroup. Most getters read through column() and
 * turn its invalid result into zero, false or an empty text. The set of active ids comes from
 * selectActiveIds, which both activeGroupIds and deactivateGroupsNotIn use.
 */
#include "business/group/GroupInfoTable.h"

#include "business/db/DBBase.h"
#include "business/group/GroupStatements.h"
#include "business/group/MemberInfoTable.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>

namespace velmora {

namespace {

// The column order is the one the rows have always had; the insert names every column.
const char *const kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS %1 (id INTEGER PRIMARY KEY, name TEXT, name_short TEXT, name_full TEXT, "
    "manage INTEGER, avatar_id INTEGER, member_count INTEGER DEFAULT 0, secure_version INTEGER DEFAULT 0, "
    "topic TEXT, timestamp INTEGER, extension BINARY, group_type INTEGER NOT NULL, enterprise_id INTEGER, "
    "section_id INTEGER, othergroup_type INTEGER, temporary_id INTEGER, group_configuration INTEGER, "
    "member_configuration INTEGER, status INTEGER DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS idx_group_info_status ON %1 (status)",
};

// Status is the literal 0, so storing a group again reactivates it. REPLACE removes the old row
// entirely, so a column left out of this list would fall back to its default instead of keeping
// its value.
const QString kInsert = QStringLiteral(
    "INSERT OR REPLACE INTO group_info (id, name, name_short, name_full, manage, avatar_id, member_count, "
    "secure_version, topic, timestamp, extension, group_type, enterprise_id, section_id, othergroup_type, "
    "temporary_id, group_configuration, member_configuration, status) VALUES (:group_id, :name, :name_short, "
    ":name_full, :manage, :avatar_id, :member_count, :secure_version, :topic, :timestamp, :extension, :group_type, "
    ":enterprise_id, :section_id, :othergroup_type, :temporary_id, :group_configuration, :member_configuration, 0)");

// The extension as the rows keep it: the bytes before the first zero byte, as UTF-8.
QString extensionText(const std::string &bytes)
{
    return QString::fromUtf8(bytes.c_str());
}

// Fills every placeholder of kInsert, which lets storeGroups reuse one prepared query without a
// value of the previous group staying bound. Unsigned protobuf fields are cast to qint64 because
// SQLite integers are signed; readers cast back and get the same bits.
void bindGroup(QSqlQuery &query, const proto::GroupContext &group)
{
    const QString name = QString::fromStdString(group.name());
    const QPair<QString, QString> keys = GroupInfoTable::pinyinKeys(name);
    query.bindValue(QStringLiteral(":group_id"), qint64(group.group_id()));
    query.bindValue(QStringLiteral(":name"), groupdb::textValue(name));
    query.bindValue(QStringLiteral(":name_short"), groupdb::textValue(keys.first));
    query.bindValue(QStringLiteral(":name_full"), groupdb::textValue(keys.second));
    query.bindValue(QStringLiteral(":manage"), qint64(group.owner_id()));
    query.bindValue(QStringLiteral(":avatar_id"), qint64(group.avatar_id()));
    // The count is the number of members listed in this record, so a record that carries no
    // members stores 0.
    query.bindValue(QStringLiteral(":member_count"), group.members_size());
    query.bindValue(QStringLiteral(":secure_version"), qint64(group.secure_version()));
    query.bindValue(QStringLiteral(":topic"), groupdb::textValue(QString::fromStdString(group.topic())));
    query.bindValue(QStringLiteral(":timestamp"), qint64(group.timestamp()));
    query.bindValue(QStringLiteral(":extension"), groupdb::textValue(extensionText(group.extension())));
    query.bindValue(QStringLiteral(":group_type"), qint64(group.group_type()));
    query.bindValue(QStringLiteral(":enterprise_id"), qint64(group.enterprise_id()));
    query.bindValue(QStringLiteral(":section_id"), qint64(group.section_id()));
    query.bindValue(QStringLiteral(":othergroup_type"), qint64(group.othergroup_type()));
    query.bindValue(QStringLiteral(":temporary_id"), qint64(group.temporary_id()));
    query.bindValue(QStringLiteral(":group_configuration"), qint64(group.group_configuration()));
    query.bindValue(QStringLiteral(":member_configuration"), qint64(group.member_configuration()));
}

} // namespace

GroupInfoTable::GroupInfoTable(DBBase &db)
    : TableBase(0x10000, QStringLiteral("group_info"), db)
{
}

bool GroupInfoTable::create()
{
    return createFromStatements("group_info", kCreateStatements, 2);
}

int32_t GroupInfoTable::upgrade(int32_t from)
{
    qCDebug(sensitiveCategory) << "Upgrade from" << from << "to" << 0x10000;
    return from;
}

// Uses the member cards' conversion, so group and member names get their keys by the same rule.
// Storing and renaming both come through here.
QPair<QString, QString> GroupInfoTable::pinyinKeys(const QString &name)
{
    qCDebug(sensitiveCategory) << "group name chinse change to pinyin " << name;
    return MemberInfoTable::pinyinKeys(name);
}

// The order of the tests decides when both bits are set: 0x300 gives 1, 0x100 gives 0, and 0x10 or
// 0 gives 2.
int GroupInfoTable::inviteModeOf(quint64 configuration)
{
    if (configuration & kInviteModeOne)
        return 1;
    if (configuration & kInviteModeZero)
        return 0;
    return 2;
}

bool GroupInfoTable::deleteGroup(qint64 id)
{
    qCDebug(sensitiveCategory) << "Delete group:" << id;
    return deleteWhereId({id});
}

bool GroupInfoTable::deleteGroups(const proto::GroupList &list)
{
    return deleteWhereId(groupdb::groupIds(list));
}

// Prepares the statement once and runs it for each id, so the number of ids is not bound by the
// limit on values per statement. The placeholder is :group_id, as in the other statement given to
// runPerGroup, which receives no placeholder name.
bool GroupInfoTable::deleteWhereId(const QList<qint64> &ids)
{
    QSqlQuery query = groupdb::prepare(db(), QStringLiteral("DELETE FROM group_info WHERE id=:group_id"));
    return groupdb::runPerGroup(query, ids);
}

bool GroupInfoTable::storeGroup(const proto::GroupContext &group)
{
    qCDebug(sensitiveCategory) << "Store group:" << QString::fromStdString(group.name());
    QSqlQuery query = groupdb::prepare(db(), kInsert);
    bindGroup(query, group);
    return groupdb::exec(query);
}

// Stops at the first failing group and leaves the earlier ones written, so the caller's
// transaction has to undo them. An empty list succeeds.
bool GroupInfoTable::storeGroups(const proto::GroupList &list)
{
    QSqlQuery query = groupdb::prepare(db(), kInsert);
    for (const proto::GroupContext &group : list.groups()) {
        bindGroup(query, group);
        if (!groupdb::exec(query))
            return false;
    }
    return true;
}

// An UPDATE that matches no row still succeeds, so true does not prove that the group exists. The
// same holds for the other single-row setters below.
bool GroupInfoTable::setGroupStatus(qint64 id, int status)
{
    qCDebug(sensitiveCategory) << "set Group id: " << id << "status:" << status;
    QSqlQuery query = groupdb::prepare(db(), QStringLiteral("UPDATE group_info SET status=:status WHERE id=:id"));
    query.bindValue(QStringLiteral(":status"), status);
    query.bindValue(QStringLiteral(":id"), id);
    return groupdb::exec(query);
}

bool GroupInfoTable::setGroupConfiguration(qint64 id, qint64 configuration)
{
    qCDebug(sensitiveCategory) << "Update Group :" << id << "configure:" << configuration;
    QSqlQuery query = groupdb::prepare(
        db(), QStringLiteral("UPDATE group_info SET group_configuration=:configuration WHERE id=:id"));
    query.bindValue(QStringLiteral(":configuration"), configuration);
    query.bindValue(QStringLiteral(":id"), id);
    return groupdb::exec(query);
}

bool GroupInfoTable::renameGroup(qint64 id, const QString &name)
{
    qDebug() << "Update Group Name:";
    const QPair<QString, QString> keys = pinyinKeys(name);
    // The name and both its keys change in one statement, so the pinyin columns can't lag behind
    // the name.
    QSqlQuery query = groupdb::prepare(
        db(), QStringLiteral("UPDATE group_info SET name=:name, name_short=:name_short, name_full=:name_full "
                             "WHERE id=:id"));
    query.bindValue(QStringLiteral(":name"), groupdb::textValue(name));
    query.bindValue(QStringLiteral(":name_short"), groupdb::textValue(keys.first));
    query.bindValue(QStringLiteral(":name_full"), groupdb::textValue(keys.second));
    query.bindValue(QStringLiteral(":id"), id);
    return groupdb::exec(query);
}

bool GroupInfoTable::setGroupOwner(qint64 id, qint64 ownerId)
{
    qDebug() << "Update Group Owner:";
    QSqlQuery query = groupdb::prepare(db(), QStringLiteral("UPDATE group_info SET manage=:manage WHERE id=:id"));
    query.bindValue(QStringLiteral(":manage"), ownerId);
    query.bindValue(QStringLiteral(":id"), id);
    return groupdb::exec(query);
}

// Takes the active ids, removes those to keep and deactivates the rest. With 1, 2 and 3 active and
// keep holding 2, 3 and 9, only 1 gets status 1; 9 is not in the set, so removing it does nothing.
bool GroupInfoTable::deactivateGroupsNotIn(const QList<qint64> &keep)
{
    // Without this test an empty list would deactivate every group.
    if (keep.isEmpty())
        return true;
    // The difference is taken here rather than in one statement: a statement binds at
    // most kMaxBoundValues values, and a list may hold more groups.
    QSet<qint64> dropped;
    // Called directly rather than through activeGroupIds, which can't tell a failed read from
    // having no active groups.
    if (!selectActiveIds(&dropped))
        return false;
    for (const qint64 id : keep)
        dropped.remove(id);
    QSqlQuery query = groupdb::prepare(
        db(), QStringLiteral("UPDATE group_info SET status=1 WHERE id=:group_id AND status=0"));
    return groupdb::runPerGroup(query, dropped.values());
}

// A column name can't be bound as a value, so it is put into the SQL text. A missing row and a
// failed statement both give an invalid QVariant, which converts to an empty string or 0.
QVariant GroupInfoTable::column(const char *name, qint64 id)
{
    // name is one of this table's own column names, never outside text.
    QSqlQuery query = groupdb::prepare(
        db(), QStringLiteral("SELECT %1 FROM group_info WHERE id=:id").arg(QLatin1String(name)));
    query.bindValue(QStringLiteral(":id"), id);
    if (!groupdb::exec(query) || !query.next())
        return QVariant();
    return query.value(0);
}

QString GroupInfoTable::groupName(qint64 id)
{
    return column("name", id).toString();
}

bool GroupInfoTable::memberConfiguration(qint64 id)
{
    return column("member_configuration", id).toLongLong() != 0;
}

bool GroupInfoTable::isGroupActive(qint64 id)
{
    QSqlQuery query = groupdb::prepare(db(), QStringLiteral("SELECT id FROM group_info WHERE id=:id AND status=0"));
    query.bindValue(QStringLiteral(":id"), id);
    return groupdb::exec(query) && query.next();
}

// The tested bit lies in the low 32 bits, so the narrowing cast can't lose it: 0x110 gives true,
// 0x100 false. A missing row reads as 0 and gives false.
bool GroupInfoTable::isOwnerOnlyRename(qint64 id)
{
    return (quint32(column("group_configuration", id).toLongLong()) & kOwnerOnlyRename) != 0;
}

// A missing row is logged and then returned as 0, the same value as a group with no bits set.
quint64 GroupInfoTable::groupConfiguration(qint64 id)
{
    const QVariant value = column("group_configuration", id);
    if (!value.isValid())
        qWarning() << "No group " << id << "found for group configuration";
    return quint64(value.toLongLong());
}

// Reads both columns in one statement, so they belong to the same state of the row. Without a row
// both are 0.
GroupTypeAndEnterprise GroupInfoTable::groupTypeAndEnterprise(qint64 id)
{
    QSqlQuery query =
        groupdb::prepare(db(), QStringLiteral("SELECT group_type, enterprise_id FROM group_info WHERE id=:id"));
    query.bindValue(QStringLiteral(":id"), id);
    if (!groupdb::exec(query) || !query.next())
        return GroupTypeAndEnterprise();
    return GroupTypeAndEnterprise{query.value(0).toInt(), query.value(1).toLongLong()};
}

// A missing row reads as configuration 0 and therefore gives mode 2, not 0.
int GroupInfoTable::inviteMode(qint64 id)
{
    return inviteModeOf(quint64(column("group_configuration", id).toLongLong()));
}

int GroupInfoTable::groupType(qint64 id)
{
    return column("group_type", id).toInt();
}

// The result of the read is dropped, so an empty set can also mean that the statement failed.
QSet<qint64> GroupInfoTable::activeGroupIds()
{
    QSet<qint64> ids;
    selectActiveIds(&ids);
    return ids;
}

// Adds to the given set without clearing it first. When the statement fails, the set is left as it
// was.
bool GroupInfoTable::selectActiveIds(QSet<qint64> *ids)
{
    QSqlQuery query = groupdb::prepare(db(), QStringLiteral("SELECT id FROM group_info WHERE status=0"));
    if (!groupdb::exec(query))
        return false;
    while (query.next())
        ids->insert(query.value(0).toLongLong());
    return true;
}

QHash<qint64, StoredGroupStamp> GroupInfoTable::storedStamps()
{
    QHash<qint64, StoredGroupStamp> stamps;
    QSqlQuery query = groupdb::prepare(db(), QStringLiteral("SELECT id, timestamp, status FROM group_info"));
    // Has to be set before the query runs. The rows are read once from first to last, so Qt need
    // not cache them for moving back.
    query.setForwardOnly(true);
    if (!groupdb::exec(query))
        return stamps;
    while (query.next()) {
        // Every entry has stored set to true; looking up an unknown id with QHash::value gives a
        // default stamp, where it is false.
        stamps.insert(query.value(0).toLongLong(),
                      StoredGroupStamp{true, quint64(query.value(1).toLongLong()), query.value(2).toInt() == 0});
    }
    return stamps;
}

} // namespace velmora
