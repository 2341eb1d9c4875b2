#pragma once
// "member_info": one member card per group and account: the account's number, its name,
// registered name and group remark name with the pinyin initials (_short) and full pinyin
// (_full) of each, the portrait id and a timestamp. A card stays when only the member's
// relation changes; "group_relation" says who is current.
//
// Writers run inside GroupDB's transactions and return false at the first statement that
// fails, so that the transaction is rolled back whole. Readers are called from any thread
// on its own connection and give an empty text when there is no card or a statement fails.

#include "business/db/TableBase.h"
#include "business/proto/MessageSignal.pb.h"

#include <QPair>
#include <QString>

namespace velmora {

class MemberInfoTable : public TableBase {
public:
    explicit MemberInfoTable(DBBase &db);

    bool create() override;
    int32_t upgrade(int32_t from) override;

    // (initials, full pinyin) of name; two empty texts for an empty name.
    static QPair<QString, QString> pinyinKeys(const QString &name);

    bool deleteGroupMembers(qint64 groupId);
    bool deleteMembersOfGroups(const proto::GroupList &list);
    QString memberName(qint64 groupId, qint64 accountId);
    QString memberRemarkName(qint64 groupId, qint64 accountId);
    // Inserts or replaces the card of each listed member.
    bool storeMembers(const proto::GroupContext &group);
    bool storeMembersOfGroups(const proto::GroupList &list);
    // Sets the remark name and its pinyin of each listed member's existing card; an empty
    // remark clears them. Creates no card.
    bool updateRemarkNames(const proto::GroupContext &group);

private:
    bool deleteWhereGroup(const QList<qint64> &groupIds);
    QString cardText(const char *column, qint64 groupId, qint64 accountId);
};

} // namespace velmora
