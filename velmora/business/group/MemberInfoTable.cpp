/*
 * Stores member cards keyed by group and account, and reads single name columns back. Storing runs
 * a batched insert whose values come from a CardMemo that lives for one store call, so texts and
 * pinyin keys worked out for one group are reused in the next. Remark names are updated through a
 * QSqlQuery run per member, with just the pinyin memo behind it. The column order of kInsert and
 * the positions used in bindCard have to change together.
 */
#include "business/group/MemberInfoTable.h"

#include "business/db/DBBase.h"
#include "business/group/GroupStatements.h"
#include "util/base/SensitiveCategory.h"
#include "util/pinyin/chinese2Pinyin.h"

#include <QDebug>
#include <QHash>
#include <QLoggingCategory>
#include <QVariant>

namespace velmora {

namespace {

// The unique index on (group_id, account_id) is what lets kInsert find and replace an existing
// card, and what limits cardText to one row.
const char *const kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS %1 (id INTEGER PRIMARY KEY, group_id INTEGER, account_id INTEGER, "
    "account_uuid TEXT, number TEXT, name TEXT, avatar_id INTEGER, real_name TEXT, remark_name TEXT, "
    "name_full TEXT, name_short TEXT, real_name_full TEXT, real_name_short TEXT, remark_name_full TEXT, "
    "remark_name_short TEXT, timestamp INTEGER)",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_group_id_account_id ON %1 (group_id, account_id)",
};

const QString kDeleteOfGroup = QStringLiteral("DELETE FROM member_info WHERE group_id=:group_id");
// The whole row is replaced, not merged: a contact that arrives with an empty remark name
// overwrites a stored remark with ''. The pinyin columns are listed full before short.
const QString kInsert = QStringLiteral(
    "INSERT OR REPLACE INTO member_info (group_id, account_id, number, name, avatar_id, real_name, remark_name, "
    "name_full, name_short, real_name_full, real_name_short, remark_name_full, remark_name_short, timestamp) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

QString utf8(const std::string &text)
{
    return QString::fromStdString(text);
}

// The pinyin keys of the names one store has met: a person in many groups has the same
// names in each, and their keys are worked out once.
using PinyinMemo = QHash<QString, QPair<QString, QString>>;

// The returned reference points into the memo, so use it before looking up another name: an insert
// may move the entries.
const QPair<QString, QString> &keysOf(PinyinMemo &memo, const QString &name)
{
    auto it = memo.find(name);
    if (it == memo.end())
        it = memo.insert(name, MemberInfoTable::pinyinKeys(name));
    return *it;
}

// Binds :<column>, :<column>_short and :<column>_full.
void bindNameWithPinyin(QSqlQuery &query, PinyinMemo &memo, const QString &column, const QString &name)
{
    const QPair<QString, QString> &keys = keysOf(memo, name);
    query.bindValue(QLatin1Char(':') + column, groupdb::textValue(name));
    query.bindValue(QLatin1Char(':') + column + QStringLiteral("_short"), groupdb::textValue(keys.first));
    query.bindValue(QLatin1Char(':') + column + QStringLiteral("_full"), groupdb::textValue(keys.second));
}

// The values of a card that come from the member alone, as stored: the texts in UTF-8.
struct Card {
    // The contact the texts below were worked out from; sameCard compares the next one against it.
    proto::Contact member;
    // Tells a filled card from one that m_cards has just created. Without it, a member whose
    // fields are all empty would equal the default Contact and be given texts that were never set.
    bool known = false;
    QByteArray number;
    // Each name, then its short and its full pinyin key.
    QByteArray names[3][3];
};

bool sameCard(const proto::Contact &a, const proto::Contact &b)
{
    // The account id is left out because it is the key the card was found under. A field whose
    // text gets cached in Card has to be compared here too, or a changed value would be answered
    // with the old text.
    return a.number() == b.number() && a.portrait_id() == b.portrait_id() && a.timestamp() == b.timestamp()
        && a.nick_name() == b.nick_name() && a.real_name() == b.real_name() && a.remark_name() == b.remark_name();
}

// The card values of the members one store has met, by account: a person in many groups
// mostly has the same card in each, whose texts and pinyin keys are worked out once.
class CardMemo {
public:
    const Card &of(const proto::Contact &member)
    {
        // Creates an empty card for an account met for the first time. There is one entry per
        // account, holding the latest variant: if account 42 has remark "A" in one group and "B"
        // in the next, the second call refills the card. The result is valid until the next call.
        Card &card = m_cards[qint64(member.account_id())];
        if (card.known && sameCard(card.member, member))
            return card;
        card.member = member;
        card.known = true;
        // Through QString, as every other write of these columns: text that is not UTF-8
        // is stored as Qt reads it.
        card.number = utf8(member.number()).toUtf8();
        setName(card.names[0], utf8(member.nick_name()));
        setName(card.names[1], utf8(member.real_name()));
        setName(card.names[2], utf8(member.remark_name()));
        return card;
    }

private:
    void setName(QByteArray *values, const QString &name)
    {
        // The pinyin memo is shared by the three kinds of name and by all accounts, so a nickname
        // equal to the real name is converted once, and a refilled card converts just the names
        // not met before.
        const QPair<QString, QString> &keys = keysOf(m_pinyin, name);
        values[0] = name.toUtf8();
        values[1] = keys.first.toUtf8();
        values[2] = keys.second.toUtf8();
    }

    QHash<qint64, Card> m_cards;
    PinyinMemo m_pinyin;
};

// Binds kInsert's values of one member of group; an empty text is stored as '', never NULL.
void bindCard(platform::SqlCipherBatch &insert, CardMemo &memo, const proto::GroupContext &group,
              const proto::Contact &member)
{
    // The card's bytes stay untouched in the memo until this row has run, because insertMembers
    // asks for the next card only after runBatch.
    const Card &card = memo.of(member);
    insert.bind(1, group.group_id());
    insert.bind(2, member.account_id());
    insert.bindText(3, card.number);
    insert.bindText(4, card.names[0][0]);
    insert.bind(5, int64_t(member.portrait_id()));
    insert.bindText(6, card.names[1][0]);
    insert.bindText(7, card.names[2][0]);
    // Here the column order and the order in Card differ: position 8 is name_full, which is
    // names[0][2], and position 9 is name_short, which is names[0][1]. The real name and the
    // remark name follow the same pattern.
    insert.bindText(8, card.names[0][2]);
    insert.bindText(9, card.names[0][1]);
    insert.bindText(10, card.names[1][2]);
    insert.bindText(11, card.names[1][1]);
    insert.bindText(12, card.names[2][2]);
    insert.bindText(13, card.names[2][1]);
    insert.bind(14, int64_t(member.timestamp()));
}

bool insertMembers(platform::SqlCipherBatch &insert, CardMemo &memo, const proto::GroupContext &group)
{
    for (const proto::Contact &member : group.members()) {
        // Binds all 14 positions again for each member, so no value of the previous row can carry
        // over.
        bindCard(insert, memo, group, member);
        if (!DBBase::runBatch(insert, __FILE__, __LINE__))
            return false;
    }
    return true;
}

} // namespace

MemberInfoTable::MemberInfoTable(DBBase &db)
    : TableBase(0x10000, QStringLiteral("member_info"), db)
{
}

bool MemberInfoTable::create()
{
    return createFromStatements("member_info", kCreateStatements, 2);
}

int32_t MemberInfoTable::upgrade(int32_t from)
{
    return defaultUpgrade(from);
}

QPair<QString, QString> MemberInfoTable::pinyinKeys(const QString &name)
{
    QPair<QString, QString> keys;
    // convert fills the two strings it is given: the first goes to the _short columns, the second
    // to the _full ones.
    chinese2Pinyin::instance()->convert(name, keys.first, keys.second);
    return keys;
}

bool MemberInfoTable::deleteGroupMembers(qint64 groupId)
{
    qCDebug(sensitiveCategory) << "delete group :" << groupId << "all members";
    return deleteWhereGroup({groupId});
}

bool MemberInfoTable::deleteMembersOfGroups(const proto::GroupList &list)
{
    return deleteWhereGroup(groupdb::groupIds(list));
}

bool MemberInfoTable::deleteWhereGroup(const QList<qint64> &groupIds)
{
    QSqlQuery query = groupdb::prepare(db(), kDeleteOfGroup);
    return groupdb::runPerGroup(query, groupIds);
}

QString MemberInfoTable::memberName(qint64 groupId, qint64 accountId)
{
    return cardText("name", groupId, accountId);
}

QString MemberInfoTable::memberRemarkName(qint64 groupId, qint64 accountId)
{
    return cardText("remark_name", groupId, accountId);
}

QString MemberInfoTable::cardText(const char *column, qint64 groupId, qint64 accountId)
{
    // column is one of this class's own column names, never outside text.
    QSqlQuery query = groupdb::prepare(
        db(), QStringLiteral("SELECT %1 FROM member_info WHERE group_id=:group_id AND account_id=:account_id")
                  .arg(QLatin1String(column)));
    query.bindValue(QStringLiteral(":group_id"), groupId);
    query.bindValue(QStringLiteral(":account_id"), accountId);
    // No card and a failed statement both end here and look the same to the caller.
    if (!groupdb::exec(query) || !query.next())
        return QString();
    return query.value(0).toString();
}

bool MemberInfoTable::storeMembers(const proto::GroupContext &group)
{
    qCDebug(sensitiveCategory) << "store members ,group id: " << group.group_id();
    platform::SqlCipherBatch insert = db().createBatch(kInsert, __FILE__, __LINE__);
    CardMemo memo;
    return insertMembers(insert, memo, group);
}

bool MemberInfoTable::storeMembersOfGroups(const proto::GroupList &list)
{
    platform::SqlCipherBatch insert = db().createBatch(kInsert, __FILE__, __LINE__);
    // Created outside the loop so that a person who is in several of the groups is converted once
    // for the whole list.
    CardMemo memo;
    for (const proto::GroupContext &group : list.groups()) {
        if (!insertMembers(insert, memo, group))
            return false;
    }
    return true;
}

bool MemberInfoTable::updateRemarkNames(const proto::GroupContext &group)
{
    QSqlQuery query = groupdb::prepare(
        db(), QStringLiteral("UPDATE member_info SET remark_name=:remark_name, remark_name_short=:remark_name_short, "
                             "remark_name_full=:remark_name_full WHERE group_id=:group_id AND account_id=:account_id"));
    PinyinMemo memo;
    // Capturing memo by reference works because runPerMember calls the binder only before it
    // returns. A member without a card matches no row, which still counts as success.
    return groupdb::runPerMember(query, group, [&memo](QSqlQuery &q, const proto::GroupContext &g,
                                                       const proto::Contact &member) {
        q.bindValue(QStringLiteral(":group_id"), qint64(g.group_id()));
        q.bindValue(QStringLiteral(":account_id"), qint64(member.account_id()));
        // The column name also forms the placeholders: "remark_name" gives :remark_name,
        // :remark_name_short and :remark_name_full, which must be spelled this way in the UPDATE
        // above.
        bindNameWithPinyin(q, memo, QStringLiteral("remark_name"), utf8(member.remark_name()));
    });
}

} // namespace velmora
