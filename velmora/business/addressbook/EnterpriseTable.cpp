/*
 * Keeps one row per enterprise and reads it back a column at a time. The insert and the general
 * update share one binding helper, while the withheld staff fields travel separately as JSON. That
 * list is written by the first insert or by storeFieldConfig, and the general update leaves it
 * alone. Reading subtracts it from the fixed list of staff field names, so visible_fields holds
 * the hidden names, not the shown ones. Since the insert keeps an existing row, newer data reaches
 * a stored enterprise only through the updates.
 */
#include "business/addressbook/EnterpriseTable.h"

#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QVariant>

namespace velmora {

namespace {

// The withheld field names as compact JSON, bound as bytes.
QByteArray fieldListJson(const google::protobuf::RepeatedPtrField<std::string> &names)
{
    // No names give "[]", which shownFieldsOf reads as nothing withheld.
    QJsonArray array;
    for (const std::string &name : names)
        array.append(QString::fromStdString(name));
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Binds the placeholders that the insert and the update have in common, so both statements must
// name each of them. :visible_fields is left out because only the insert has it.
void bindEnterprise(QSqlQuery &query, const proto::Enterprise &e)
{
    // The casts give QVariant its own 64-bit type; where int64_t is long, the constructor call
    // would be ambiguous.
    query.bindValue(QStringLiteral(":enterprise_id"), qint64(e.enterprise_id()));
    query.bindValue(QStringLiteral(":name"), QString::fromStdString(e.name()));
    query.bindValue(QStringLiteral(":group_enterprise_id"), qint64(e.group_enterprise_id()));
    query.bindValue(QStringLiteral(":enterprise_type"), e.enterprise_type());
    query.bindValue(QStringLiteral(":logo_path"), QString::fromStdString(e.logo_path()));
    query.bindValue(QStringLiteral(":version"), qint64(e.version()));
    query.bindValue(QStringLiteral(":is_admin"), e.is_admin() ? 1 : 0);
}

} // namespace

EnterpriseTable::EnterpriseTable(DBBase &db)
    : EnterpriseRowsTable(kVersion, QStringLiteral("enterprise"), db)
{
}

bool EnterpriseTable::create()
{
    // The primary key on enterprise_id is what makes a second insert for the same enterprise a
    // conflict, which storeEnterprise relies on.
    static const char *const statements[] = {
        "CREATE TABLE '%1' (\n"
        "\"enterprise_id\" INTEGER PRIMARY KEY,\n"
        "\"name\" TEXT NOT NULL,\n"
        "\"full_name\" TEXT,\n"
        "\"group_enterprise_id\" INTEGER,\n"
        "\"enterprise_type\" INTEGER NOT NULL DEFAULT '0',\n"
        "\"visible_fields\" TEXT,\n"
        "\"logo_path\" TEXT,\n"
        "\"version\" INTEGER,\n"
        "\"is_admin\" INTEGER\n"
        ")",
    };
    return createFromStatements("enterprise", statements, 1);
}

const QStringList &EnterpriseTable::staffFieldNames()
{
    // Built once, on first use and safely from any thread, so the returned reference stays valid.
    // These names are compared exactly with the stored JSON, so a changed spelling here would show
    // a field that is withheld.
    static const QStringList names = {
        QStringLiteral("sex"),   QStringLiteral("mobile_number"), QStringLiteral("title"),
        QStringLiteral("job_number"), QStringLiteral("phone"), QStringLiteral("email"),
        QStringLiteral("office_address"),
    };
    return names;
}

bool EnterpriseTable::storeEnterprise(const proto::Enterprise &e, const proto::EnterpriseStruct &book)
{
    qCDebug(sensitiveCategory) << "Store enterprise(" << e.enterprise_id() << ")";
    // OR IGNORE turns the conflict with a stored row into a success that writes nothing, so true
    // does not mean that a row was added.
    QSqlQuery query = prepare(QStringLiteral(
        "INSERT OR IGNORE INTO %1 (enterprise_id,name, group_enterprise_id,enterprise_type,visible_fields,"
        "logo_path,version,is_admin) VALUES (:enterprise_id,:name,:group_enterprise_id,:enterprise_type,"
        ":visible_fields,:logo_path,:version,:is_admin)"));
    bindEnterprise(query, e);
    query.bindValue(QStringLiteral(":visible_fields"), fieldListJson(book.visible_fields()));
    return DBBase::execQuery(query, __FILE__, __LINE__);
}

bool EnterpriseTable::updateEnterprise(const proto::Enterprise &e)
{
    qCDebug(sensitiveCategory) << "Store enterprise(" << e.enterprise_id() << ")";
    // Without a row for the enterprise the statement changes nothing and still succeeds, so the
    // caller can't tell from the result.
    QSqlQuery query = prepare(QStringLiteral(
        "UPDATE %1 SET name =:name, group_enterprise_id =:group_enterprise_id, enterprise_type =:enterprise_type "
        ",version =:version, is_admin=:is_admin, logo_path=:logo_path WHERE enterprise_id = :enterprise_id"));
    bindEnterprise(query, e);
    return DBBase::execQuery(query, __FILE__, __LINE__);
}

bool EnterpriseTable::storeFieldConfig(const proto::StaffFieldConfig &config)
{
    qCDebug(sensitiveCategory) << "Store enterprise config (" << config.enterprise_id() << ")";
    // The new list replaces the stored one as a whole; names withheld before but absent from
    // config are shown again.
    QSqlQuery query = prepare(QStringLiteral("UPDATE %1 SET visible_fields=:visible_fields WHERE enterprise_id=:enterprise_id"));
    query.bindValue(QStringLiteral(":visible_fields"), fieldListJson(config.visible_fields()));
    query.bindValue(QStringLiteral(":enterprise_id"), qint64(config.enterprise_id()));
    return DBBase::execQuery(query, __FILE__, __LINE__);
}

// Returns the first column of the first row. A failed query, a missing row and a NULL column all
// come back as an empty string.
QString EnterpriseTable::selectText(const QString &statement, qint64 enterpriseId)
{
    QSqlQuery query = prepare(statement);
    query.bindValue(QStringLiteral(":enterprise_id"), enterpriseId);
    if (DBBase::execQuery(query, __FILE__, __LINE__) && query.next())
        return query.value(0).toString();
    return QString();
}

QString EnterpriseTable::logoPath(qint64 enterpriseId)
{
    return selectText(QStringLiteral("SELECT logo_path FROM %1 WHERE enterprise_id = :enterprise_id"), enterpriseId);
}

QString EnterpriseTable::enterpriseName(qint64 enterpriseId)
{
    return selectText(QStringLiteral("SELECT name FROM %1 WHERE enterprise_id = :enterprise_id"), enterpriseId);
}

QVector<QPair<qint64, QString>> EnterpriseTable::enterpriseList()
{
    QVector<QPair<qint64, QString>> list;
    QSqlQuery query = prepare(QStringLiteral("SELECT enterprise_id , name FROM %1 ORDER BY enterprise_id ASC "));
    DBBase::execQuery(query, __FILE__, __LINE__);
    // After a failed query next() returns false at once, so the list is simply empty.
    while (query.next())
        list.append({query.value(0).toLongLong(), query.value(1).toString()});
    return list;
}

QStringList EnterpriseTable::shownStaffFields(qint64 enterpriseId)
{
    qCDebug(sensitiveCategory) << "query visible fields info :" << enterpriseId;
    QSqlQuery query = prepare(QStringLiteral("SELECT visible_fields FROM %1 WHERE enterprise_id = :enterprise_id"));
    query.bindValue(QStringLiteral(":enterprise_id"), enterpriseId);
    // No row means no fields at all, unlike a row with an empty or NULL list, which shows every
    // one.
    if (!DBBase::execQuery(query, __FILE__, __LINE__) || !query.next())
        return QStringList();
    return shownFieldsOf(query.value(0).toByteArray());
}

// Walks the fixed names and drops the withheld ones, so the result keeps their order whatever the
// order in the JSON. With ["email","phone"] stored it gives sex, mobile_number, title, job_number
// and office_address. Unknown names in the JSON have no effect.
QStringList EnterpriseTable::shownFieldsOf(const QByteArray &visibleFields)
{
    // Empty or malformed bytes parse to a null document, whose array is empty, so nothing counts
    // as withheld.
    const QJsonArray withheld = QJsonDocument::fromJson(visibleFields).array();
    QStringList shown;
    for (const QString &name : staffFieldNames()) {
        if (!withheld.contains(name))
            shown.append(name);
    }
    return shown;
}

} // namespace velmora
