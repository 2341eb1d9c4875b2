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

const char *const kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS %1 (id INTEGER PRIMARY KEY, group_id INTEGER, account_id INTEGER, "
    "account_uuid TEXT, number TEXT, name TEXT, avatar_id INTEGER, real_name TEXT, remark_name TEXT, "
    "name_full TEXT, name_short TEXT, real_name_full TEXT, real_name_short TEXT, remark_name_full TEXT, "
    "remark_name_short TEXT, timestamp INTEGER)",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_group_id_account_id ON %1 (group_id, account_id)",
};

const QString kDeleteOfGroup = QStringLiteral("DELETE FROM member_info WHERE group_id=:group_id");
const QString kInsert = QStringLiteral(
    "INSERT OR REPLACE INTO member_info (group_id, account_id, number, name, avatar_id, real_name, remark_name, "
    "name_full, name_short, real_name_full, real_name_short, remark_name_full, remark_name_short, timestamp) "
    "VALUES (:group_id, :account_id, :number, :name, :avatar_id, :real_name, :remark_name, :name_full, "
    ":name_short, :real_name_full, :real_name_short, :remark_name_full, :remark_name_short, :timestamp)");

QString utf8(const std::string &text)
{
    return QString::fromStdString(text);
}

// The pinyin keys of the names one store has met: a person in many groups has the same
// names in each, and their keys are worked out once.
using PinyinMemo = QHash<QString, QPair<QString, QString>>;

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

// The placeholders of a card that come from the member alone, and their values.
const QString kCardPlaceholders[] = {
    QStringLiteral(":number"),      QStringLiteral(":avatar_id"),       QStringLiteral(":timestamp"),
    QStringLiteral(":name"),        QStringLiteral(":name_short"),      QStringLiteral(":name_full"),
    QStringLiteral(":real_name"),   QStringLiteral(":real_name_short"), QStringLiteral(":real_name_full"),
    QStringLiteral(":remark_name"), QStringLiteral(":remark_name_short"), QStringLiteral(":remark_name_full"),
};
constexpr int kCardValues = int(sizeof(kCardPlaceholders) / sizeof(kCardPlaceholders[0]));
const QString kGroupIdPlaceholder = QStringLiteral(":group_id");
const QString kAccountIdPlaceholder = QStringLiteral(":account_id");

struct Card {
    proto::Contact member;
    QVariant values[kCardValues];
};

bool sameCard(const proto::Contact &a, const proto::Contact &b)
{
    return a.number() == b.number() && a.portrait_id() == b.portrait_id() && a.timestamp() == b.timestamp()
        && a.nick_name() == b.nick_name() && a.real_name() == b.real_name() && a.remark_name() == b.remark_name();
}

// The card values of the members one store has met, by account: a person in many groups
// mostly has the same card in each, whose texts and pinyin keys are worked out once.
class CardMemo {
public:
    const Card &of(const proto::Contact &member)
    {
        Card &card = m_cards[qint64(member.account_id())];
        if (card.values[0].isValid() && sameCard(card.member, member))
            return card;
        card.member = member;
        card.values[0] = groupdb::textValue(utf8(member.number()));
        card.values[1] = qint64(member.portrait_id());
        card.values[2] = qint64(member.timestamp());
        setName(card.values + 3, utf8(member.nick_name()));
        setName(card.values + 6, utf8(member.real_name()));
        setName(card.values + 9, utf8(member.remark_name()));
        return card;
    }

private:
    void setName(QVariant *values, const QString &name)
    {
        const QPair<QString, QString> &keys = keysOf(m_pinyin, name);
        values[0] = groupdb::textValue(name);
        values[1] = groupdb::textValue(keys.first);
        values[2] = groupdb::textValue(keys.second);
    }

    QHash<qint64, Card> m_cards;
    PinyinMemo m_pinyin;
};

void bindCard(QSqlQuery &query, CardMemo &memo, const proto::GroupContext &group, const proto::Contact &member)
{
    query.bindValue(kGroupIdPlaceholder, qint64(group.group_id()));
    query.bindValue(kAccountIdPlaceholder, qint64(member.account_id()));
    const Card &card = memo.of(member);
    for (int i = 0; i < kCardValues; ++i)
        query.bindValue(kCardPlaceholders[i], card.values[i]);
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
    if (!groupdb::exec(query) || !query.next())
        return QString();
    return query.value(0).toString();
}

bool MemberInfoTable::storeMembers(const proto::GroupContext &group)
{
    qCDebug(sensitiveCategory) << "store members ,group id: " << group.group_id();
    QSqlQuery query = groupdb::prepare(db(), kInsert);
    CardMemo memo;
    return groupdb::runPerMember(query, group, [&memo](QSqlQuery &q, const proto::GroupContext &g,
                                                       const proto::Contact &m) { bindCard(q, memo, g, m); });
}

bool MemberInfoTable::storeMembersOfGroups(const proto::GroupList &list)
{
    QSqlQuery query = groupdb::prepare(db(), kInsert);
    CardMemo memo;
    const groupdb::MemberBinder bind = [&memo](QSqlQuery &q, const proto::GroupContext &g, const proto::Contact &m) {
        bindCard(q, memo, g, m);
    };
    for (const proto::GroupContext &group : list.groups()) {
        if (!groupdb::runPerMember(query, group, bind))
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
    return groupdb::runPerMember(query, group, [&memo](QSqlQuery &q, const proto::GroupContext &g,
                                                       const proto::Contact &member) {
        q.bindValue(QStringLiteral(":group_id"), qint64(g.group_id()));
        q.bindValue(QStringLiteral(":account_id"), qint64(member.account_id()));
        bindNameWithPinyin(q, memo, QStringLiteral("remark_name"), utf8(member.remark_name()));
    });
}

} // namespace velmora
