/*
 * Stores the staff rows of the address book and ties them to accounts, by account id or by mobile
 * number. Protobuf staff lists pass through insertStaff, which flattens each member into 15
 * columns and packs the contact fields into one JSON value; a change deletes the listed members
 * first. The two account methods later read that JSON back, to put in a new number or to find the
 * rows whose number matches. The remaining readers look rows up by account id. No method opens a
 * transaction, so undoing a half-finished write is up to the caller.
 */
#include "business/addressbook/StaffTable.h"

#include "business/db/SqlText.h"
#include "util/CompactJsonObject.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMap>
#include <QVariant>

namespace velmora {

namespace {

const QString kDeleteMember = QStringLiteral("DELETE FROM %1 WHERE enterprise_id=:enterprise_id AND staff_id=:id");

// The contact fields that are set, as compact JSON with its keys in ascending order.
QByteArray contactJson(const proto::Staff &staff)
{
    CompactJsonObject contact;
    const auto put = [&contact](const char *key, const std::string &value) {
        // An unset field leaves its key out, and reading that key back gives an empty string, a
        // case linkAccountByMobile has to guard against.
        if (!value.empty())
            contact.put(key, QString::fromStdString(value));
    };
    put("mobile_number", staff.mobile_number());
    put("phone", staff.phone());
    put("email", staff.email());
    return contact.text();
}

// The columns of insertStaff's statement, in order; texts go through QString, as every other
// write of these columns (text that is not UTF-8 is stored as Qt reads it), and mobile_hide
// is stored as 0 or 1.
void bindStaff(platform::SqlCipherBatch &insert, const proto::Staff &staff, const QByteArray &contact)
{
    const auto text = [](const std::string &value) { return QString::fromStdString(value); };
    insert.bind(1, staff.staff_id());
    insert.bind(2, staff.enterprise_id());
    insert.bind(3, staff.group_enterprise_id());
    insert.bind(4, staff.account_id());
    insert.bindText(5, text(staff.real_name()));
    insert.bindText(6, text(staff.sex()));
    insert.bindText(7, text(staff.office_address()));
    insert.bindText(8, text(staff.job_number()));
    insert.bindText(9, text(staff.full_name()));
    insert.bindText(10, text(staff.short_name()));
    insert.bindText(11, text(staff.name_first()));
    // The column is declared TEXT, but SQLite's text affinity leaves a blob as it is; the readers
    // here take the value as bytes before parsing it.
    insert.bindBlob(12, contact);
    insert.bind(13, staff.mobile_hide() ? 1 : 0);
    insert.bind(14, staff.tag());
    insert.bind(15, staff.active_status());
}

} // namespace

StaffTable::StaffTable(DBBase &db)
    : EnterpriseRowsTable(kVersion, QStringLiteral("staff"), db)
{
}

bool StaffTable::create()
{
    // DBBase::upgradeTable calls create() only when it finds no stored version, so a column added
    // here also needs a higher kVersion and a step in upgrade() for existing tables, as
    // active_status has.
    static const char *const statements[] = {
        "CREATE TABLE '%1' (\n"
        "\"id\" INTEGER PRIMARY KEY,\n"
        "\"staff_id\" INTEGER,\n"
        "\"account_id\" INTEGER,\n"
        "\"account_uuid\" TEXT,\n"
        "\"enterprise_id\" INTEGER,\n"
        "\"group_enterprise_id\" INTEGER,\n"
        "\"real_name\" TEXT,\n"
        "\"sex\" TEXT,\n"
        "\"office_address\" TEXT,\n"
        "\"job_number\" TEXT,\n"
        "\"full_name\" TEXT,\n"
        "\"short_name\" TEXT,\n"
        "\"name_first\" TEXT,\n"
        "\"value\" TEXT,\n"
        "\"mobile_hide\" BOOL,\n"
        "\"tag\" INTEGER,\n"
        "\"active_status\" INTEGER\n"
        ")",
        "CREATE INDEX \"staff_id_index\" ON '%1' (\"staff_id\")",
        "CREATE INDEX \"account_id_index\" ON '%1' (\"account_id\")",
    };
    return createFromStatements("staff", statements, 3);
}

int32_t StaffTable::upgrade(int32_t from)
{
    // Any other version goes back unchanged, and DBBase::upgradeTable, seeing that it is not
    // kVersion, stops the program. The same happens when the ALTER below fails and 0x10000 is
    // returned instead of 0x10001.
    if (from != 0x10000)
        return from;
    qDebug().noquote() << "Upgrade" << tableName() << "from" << from << "to" << kVersion;
    // The column has no default, so existing rows hold NULL in it, which isAccountActive reads as
    // not active until the row is written again.
    QSqlQuery query = prepare(QStringLiteral("ALTER TABLE %1 ADD COLUMN active_status INTEGER "));
    return DBBase::execQuery(query, __FILE__, __LINE__) ? kVersion : from;
}

bool StaffTable::insertStaff(const google::protobuf::RepeatedPtrField<proto::Staff> &staff)
{
    // The only unique column is id, which SQLite assigns here, so OR IGNORE does not hold back a
    // member that is already stored. One row per member depends on deleting the old one first.
    platform::SqlCipherBatch insert = prepareBatch(QStringLiteral(
        "INSERT OR IGNORE INTO %1 (staff_id,enterprise_id,group_enterprise_id,account_id,real_name,sex,"
        "office_address,job_number,full_name,short_name,name_first,value,mobile_hide,tag,active_status) VALUES "
        "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    for (const proto::Staff &member : staff) {
        if (member.active_status() != 0)
            qCDebug(sensitiveCategory) << "accountID:" << member.account_id() << " active:" << member.active_status();
        const QByteArray contact = contactJson(member);
        bindStaff(insert, member, contact);
        if (!DBBase::runBatch(insert, __FILE__, __LINE__))
            return false;
    }
    return true;
}

bool StaffTable::storeStaff(const proto::EnterpriseStruct &book)
{
    return insertStaff(book.staffs());
}

bool StaffTable::applyChange(const proto::EnterpriseChange &change)
{
    // The insert must not run after a failed delete, or the listed members would have a second row
    // each.
    return deleteEach(kDeleteMember, change.enterprise_id(), idsOf(change.staffs())) && insertStaff(change.staffs());
}

bool StaffTable::deleteStaff(const proto::EnterpriseChange &change)
{
    return deleteEach(kDeleteMember, change.enterprise_id(), idsOf(change.deleted_staff_ids()));
}

void StaffTable::updateAccountMobile(const proto::PBAccount &account)
{
    const qint64 accountId = account.id();
    QSqlQuery select = prepare(QStringLiteral("SELECT staff_id ,value FROM %1 WHERE account_id = :account_id "));
    select.bindValue(QStringLiteral(":account_id"), accountId);
    DBBase::execQuery(select, __FILE__, __LINE__);
    // The rows are collected before the first UPDATE, so the scan does not run over rows this
    // method is changing. When the SELECT fails the map stays empty and nothing is written.
    QMap<qint64, QJsonObject> contacts;
    while (select.next()) {
        // The other fields are kept: {"phone":"12"} with the number 555 becomes
        // {"mobile_number":"555","phone":"12"}. A value that is not a JSON object parses to an
        // empty one and is replaced by the number alone.
        QJsonObject contact = QJsonDocument::fromJson(select.value(1).toByteArray()).object();
        contact.insert(QStringLiteral("mobile_number"), QString::fromStdString(account.number()));
        contacts.insert(select.value(0).toLongLong(), contact);
    }
    QSqlQuery update = prepare(QStringLiteral("UPDATE %1 SET value=:value WHERE account_id=:account_id AND staff_id=:staff_id"));
    // Bound once, because QSqlQuery keeps a bound value between runs; only the other two change
    // per staff id.
    update.bindValue(QStringLiteral(":account_id"), accountId);
    for (auto it = contacts.cbegin(); it != contacts.cend(); ++it) {
        update.bindValue(QStringLiteral(":value"), QJsonDocument(it.value()).toJson(QJsonDocument::Compact));
        update.bindValue(QStringLiteral(":staff_id"), it.key());
        DBBase::execQuery(update, __FILE__, __LINE__);
    }
}

void StaffTable::linkAccountByMobile(const proto::PBAccount &account)
{
    const QString number = QString::fromStdString(account.number());
    // Without this return an empty number would match every row that has a value, and a contact
    // lacking mobile_number would then compare equal to it, so the account would take over those
    // rows.
    if (number.isEmpty())
        return;
    // LIKE only narrows the rows down; the number must be the whole stored field.
    QSqlQuery select = prepare(QStringLiteral("SELECT staff_id, enterprise_id, value FROM %1 WHERE value LIKE "
                                              ":mobile_number")
                               + QLatin1String(kLikeEscape));
    select.bindValue(QStringLiteral(":mobile_number"), QLatin1Char('%') + likeEscaped(number) + QLatin1Char('%'));
    DBBase::execQuery(select, __FILE__, __LINE__);
    QVector<EnterpriseStaffId> rows;
    while (select.next()) {
        const QJsonObject contact = QJsonDocument::fromJson(select.value(2).toByteArray()).object();
        // For the number 555 the pattern also finds the mobile number 15550 or the phone 555, and
        // both are turned away here. The SELECT lists staff_id first while EnterpriseStaffId
        // begins with the enterprise, hence the swapped indexes.
        if (contact.value(QLatin1String("mobile_number")).toString() == number)
            rows.append({select.value(1).toLongLong(), select.value(0).toLongLong()});
    }
    // Both ids are needed: the same staff id in another enterprise may carry a different number
    // and must keep its account.
    QSqlQuery update = prepare(QStringLiteral(
        "UPDATE %1 SET account_id=:account_id WHERE staff_id=:staff_id AND enterprise_id =:enterprise_id"));
    update.bindValue(QStringLiteral(":account_id"), qint64(account.id()));
    for (const EnterpriseStaffId &row : rows) {
        update.bindValue(QStringLiteral(":staff_id"), row.staffId);
        update.bindValue(QStringLiteral(":enterprise_id"), row.enterpriseId);
        DBBase::execQuery(update, __FILE__, __LINE__);
    }
}

bool StaffTable::containsAccount(qint64 accountId)
{
    QSqlQuery query = prepare(QStringLiteral("SELECT * FROM %1 WHERE account_id=:account_id "));
    query.bindValue(QStringLiteral(":account_id"), accountId);
    // Finding a first row is enough, so no column is read. A failed query answers false, as if the
    // account had no row.
    return DBBase::execQuery(query, __FILE__, __LINE__) && query.next();
}

bool StaffTable::isAccountActive(qint64 accountId)
{
    QSqlQuery query = prepare(QStringLiteral("SELECT active_status FROM %1 WHERE account_id =:account_id "));
    query.bindValue(QStringLiteral(":account_id"), accountId);
    // A failed read also counts as active, so false is given only on the evidence of a stored row.
    if (!DBBase::execQuery(query, __FILE__, __LINE__) || !query.next())
        return true;
    // Only 1 means active; NULL and every other value do not. With several rows and no ORDER BY,
    // which row comes first is up to SQLite.
    return !query.value(0).isNull() && query.value(0).toInt() == 1;
}

QVector<EnterpriseStaffId> StaffTable::enterpriseStaffOfAccount(qint64 accountId)
{
    QVector<EnterpriseStaffId> ids;
    // DISTINCT folds a row stored twice into one identity, since the table itself does not prevent
    // duplicates.
    QSqlQuery query = prepare(QStringLiteral("SELECT DISTINCT enterprise_id , staff_id FROM %1 WHERE account_id = :account_id "));
    query.bindValue(QStringLiteral(":account_id"), accountId);
    DBBase::execQuery(query, __FILE__, __LINE__);
    while (query.next())
        ids.append({query.value(0).toLongLong(), query.value(1).toLongLong()});
    return ids;
}

QList<qint64> StaffTable::staffIdsInEnterprise(qint64 accountId, qint64 enterpriseId)
{
    QList<qint64> ids;
    // Unlike enterpriseStaffOfAccount this has no DISTINCT, so a member stored twice gives its
    // staff id twice.
    QSqlQuery query = prepare(QStringLiteral("SELECT staff_id FROM %1 WHERE account_id = :account_id AND enterprise_id=:entId"));
    query.bindValue(QStringLiteral(":account_id"), accountId);
    query.bindValue(QStringLiteral(":entId"), enterpriseId);
    DBBase::execQuery(query, __FILE__, __LINE__);
    while (query.next())
        ids.append(query.value(0).toLongLong());
    return ids;
}

} // namespace velmora
