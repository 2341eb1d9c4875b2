/*
 * Stores the sectors received in protobuf messages and answers questions about their tree. A
 * subtree is found by matching the start of tree_code, an ancestor by walking parent_sector_id one
 * row at a time. Rows are written hidden, and showing them is a separate step: setAllVisible sets
 * a whole enterprise, while the subtree methods only switch rows on, so a narrower view needs
 * setAllVisible(false) first. Single-value lookups share firstValue, which gives the same empty
 * answer for a failed statement and a missing row.
 */
#include "business/addressbook/SectorTable.h"

#include "business/db/SqlText.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QSet>
#include <QVariant>

namespace velmora {

namespace {

// Removes one row, not its subtree: children of a deleted sector keep a parent_sector_id that no
// longer finds a row, and flaggedAncestor gives nothing once its walk gets there.
const QString kDeleteSector = QStringLiteral("DELETE FROM %1 WHERE enterprise_id=:enterprise_id AND sector_id=:id");

// The subtree of a tree code in one enterprise: codes that begin with it.
const QString kSubtreeCondition =
    QStringLiteral("enterprise_id=:ent_id AND tree_code LIKE :code") + QLatin1String(kLikeEscape);

// Binds every placeholder of the insert in insertSectors, so a column added to the table needs a
// value here and there. The enterprise comes from the sector itself, not from the message that
// carries it.
void bindSector(QSqlQuery &query, const proto::Sector &sector)
{
    const QString name = QString::fromStdString(sector.name());
    query.bindValue(QStringLiteral(":sector_id"), qint64(sector.sector_id()));
    query.bindValue(QStringLiteral(":enterprise_id"), qint64(sector.enterprise_id()));
    query.bindValue(QStringLiteral(":parent_sector_id"), qint64(sector.parent_sector_id()));
    query.bindValue(QStringLiteral(":name"), name);
    query.bindValue(QStringLiteral(":short_name"), name);
    query.bindValue(QStringLiteral(":show_order"), sector.show_order());
    query.bindValue(QStringLiteral(":name_first_letter"), QStringLiteral(""));
    query.bindValue(QStringLiteral(":tree_code"), QString::fromStdString(sector.tree_code()));
    query.bindValue(QStringLiteral(":version"), QStringLiteral("0"));
    query.bindValue(QStringLiteral(":sector_flag"), sector.sector_flag());
    // The insert gives a value for every column, so the column's default never applies and the
    // hidden state has to be bound here.
    query.bindValue(QStringLiteral(":visible"), 0);
}

} // namespace

SectorTable::SectorTable(DBBase &db)
    : EnterpriseRowsTable(kVersion, QStringLiteral("sector"), db)
{
}

bool SectorTable::create()
{
    // sector_id alone is the key, so an id can be stored once across all enterprises; that is the
    // conflict INSERT OR IGNORE passes over. The column order must stay as it is, because the
    // insert relies on it.
    static const char *const statements[] = {
        "CREATE TABLE '%1' (\n"
        "\"sector_id\" INTEGER PRIMARY KEY,\n"
        "\"enterprise_id\" INTEGER,\n"
        "\"parent_sector_id\" INTEGER,\n"
        "\"name\" TEXT,\n"
        "\"short_name\" TEXT,\n"
        "\"show_order\" INTEGER,\n"
        "\"name_first_letter\" TEXT,\n"
        "\"tree_code\" TEXT,\n"
        "\"version\" INTEGER,\n"
        "\"sector_flag\" INTEGER,\n"
        "\"visible\" INTEGER DEFAULT '0'\n"
        ")",
    };
    return createFromStatements("sector", statements, 1);
}

// Returns the version the table has afterwards: kVersion when both columns were added, otherwise
// the version it was given.
int32_t SectorTable::upgrade(int32_t from)
{
    if (from != 0x10000)
        return from;
    qDebug().noquote() << "Upgrade" << tableName() << "from" << from << "to" << kVersion;
    // SQLite appends new columns at the end, so sector_flag must come before visible to give the
    // order create() uses. Rows already stored get a NULL sector_flag, which flaggedAncestor reads
    // as 0, not flagged.
    for (const char *statement : {"ALTER TABLE %1 ADD COLUMN sector_flag INTEGER ",
                                  "ALTER TABLE %1 ADD COLUMN visible INTEGER DEFAULT '0' "}) {
        QSqlQuery query = prepare(QString::fromLatin1(statement));
        if (!DBBase::execQuery(query, __FILE__, __LINE__))
            return from;
    }
    return kVersion;
}

// An ignored duplicate is not an error, so success does not mean that each sector was written.
// When the list holds the same id twice, the first one stays.
bool SectorTable::insertSectors(const google::protobuf::RepeatedPtrField<proto::Sector> &sectors)
{
    // No column list: the values go by position, which a table upgraded from 1.0 shares.
    QSqlQuery query = prepare(QStringLiteral(
        "INSERT OR IGNORE INTO %1 VALUES (:sector_id,:enterprise_id,:parent_sector_id,:name,:short_name,"
        ":show_order,:name_first_letter,:tree_code,:version,:sector_flag,:visible)"));
    return runEach(query, sectors, [](QSqlQuery &q, const proto::Sector &sector) {
        qCDebug(sensitiveCategory) << "storeSector " << sector.sector_id();
        bindSector(q, sector);
    });
}

bool SectorTable::storeSectors(const proto::EnterpriseStruct &book)
{
    return insertSectors(book.sectors());
}

bool SectorTable::applyChange(const proto::EnterpriseChange &change)
{
    qCDebug(sensitiveCategory) << "Change enterprise:" << change.enterprise_id() << "sector table";
    // The delete has to come first: the insert ignores an id that is still stored, and the old row
    // would stay unchanged.
    return deleteEach(kDeleteSector, change.enterprise_id(), idsOf(change.sectors())) && insertSectors(change.sectors());
}

bool SectorTable::deleteSectors(const proto::EnterpriseChange &change)
{
    qCDebug(sensitiveCategory) << "delete enterprise:" << change.enterprise_id() << "sector table";
    return deleteEach(kDeleteSector, change.enterprise_id(), idsOf(change.deleted_sector_ids()));
}

bool SectorTable::setAllVisible(bool visible, qint64 enterpriseId)
{
    QSqlQuery query = prepare(visible ? QStringLiteral("UPDATE %1 SET visible = 1 WHERE enterprise_id=:ent_id ")
                                      : QStringLiteral("UPDATE %1 SET visible = 0 WHERE enterprise_id=:ent_id "));
    query.bindValue(QStringLiteral(":ent_id"), enterpriseId);
    return DBBase::execQuery(query, __FILE__, __LINE__);
}

bool SectorTable::showSectorTree(qint64 enterpriseId, const SectorTreeCode &anchor)
{
    // An empty code would be the pattern "%", every sector of the enterprise.
    if (anchor.treeCode.isEmpty()) {
        qCDebug(sensitiveCategory) << "Skip sector without tree code:" << anchor.sectorId;
        return true;
    }
    QSqlQuery query = prepare(QStringLiteral("UPDATE %1 SET visible = 1 WHERE ") + kSubtreeCondition);
    query.bindValue(QStringLiteral(":ent_id"), enterpriseId);
    // Only the code is escaped; the added % stays a wildcard. Code 0102 gives the pattern 0102%,
    // which matches the sector itself and 010203 but not 0103.
    query.bindValue(QStringLiteral(":code"), likeEscaped(anchor.treeCode) + QLatin1Char('%'));
    return DBBase::execQuery(query, __FILE__, __LINE__);
}

bool SectorTable::showCustomizedSectors(qint64 enterpriseId, const proto::AddressBookRule &rule)
{
    for (const qint64 id : rule.customized().sector_ids()) {
        const std::optional<QString> code = treeCode(enterpriseId, id);
        if (!code)
            continue;
        qCDebug(sensitiveCategory) << "set visible sector id:" << id;
        if (!showSectorTree(enterpriseId, {id, *code}))
            return false;
    }
    return true;
}

// A row whose column is NULL still gives a value, a null QVariant; only a missing row or a failed
// statement gives nothing. treeCode therefore returns an empty string for a stored sector without
// a code.
std::optional<QVariant> SectorTable::firstValue(const QString &statement, qint64 enterpriseId, qint64 sectorId)
{
    QSqlQuery query = prepare(statement);
    query.bindValue(QStringLiteral(":ent_id"), enterpriseId);
    query.bindValue(QStringLiteral(":sector_id"), sectorId);
    if (DBBase::execQuery(query, __FILE__, __LINE__) && query.next())
        return query.value(0);
    return std::nullopt;
}

std::optional<QString> SectorTable::treeCode(qint64 enterpriseId, qint64 sectorId)
{
    const std::optional<QVariant> code =
        firstValue(QStringLiteral("SELECT tree_code FROM %1 WHERE sector_id=:sector_id AND enterprise_id=:ent_id"),
                   enterpriseId, sectorId);
    if (!code)
        return std::nullopt;
    return code->toString();
}

// Example: sector 7 has flag 0 and parent 3. If 3 has flag 1, the result is 3 with its code; if 3
// has flag 0 and parent -1, the result is -1 with the code of 3.
std::optional<SectorTreeCode> SectorTable::flaggedAncestor(qint64 enterpriseId, qint64 sectorId)
{
    QSqlQuery query = prepare(QStringLiteral(
        "SELECT parent_sector_id,sector_flag,tree_code FROM %1 WHERE sector_id = :sector_id AND enterprise_id=:ent_id"));
    query.bindValue(QStringLiteral(":ent_id"), enterpriseId);
    // Sectors already visited. With parents 5 to 6 and 6 to 5, the walk comes back to 5 and ends
    // instead of running forever.
    QSet<qint64> passed;
    qint64 current = sectorId;
    while (!passed.contains(current)) {
        passed.insert(current);
        query.bindValue(QStringLiteral(":sector_id"), current);
        if (!DBBase::execQuery(query, __FILE__, __LINE__) || !query.next())
            return std::nullopt;
        const qint64 parent = query.value(0).toLongLong();
        const int flag = query.value(1).toInt();
        const QString code = query.value(2).toString();
        // The values are copied out above because finish() ends the result set; the statement
        // stays prepared, and the next round binds only a new sector id.
        query.finish();
        // Tested before the parent, so a flagged root is returned under its own id and not as -1.
        if (flag == 1)
            return SectorTreeCode{current, code};
        if (parent == -1)
            return SectorTreeCode{-1, code};
        current = parent;
    }
    qCDebug(sensitiveCategory) << "Sector" << sectorId << "has a parent chain that loops at" << current;
    return std::nullopt;
}

QVector<qint64> SectorTable::visibleSectorsUnder(qint64 enterpriseId, qint64 sectorId)
{
    QVector<qint64> ids;
    const std::optional<QString> code = treeCode(enterpriseId, sectorId);
    if (!code || code->isEmpty())
        return ids;
    QSqlQuery query = prepare(QStringLiteral("SELECT sector_id FROM %1 WHERE visible = 1 AND ") + kSubtreeCondition);
    query.bindValue(QStringLiteral(":ent_id"), enterpriseId);
    query.bindValue(QStringLiteral(":code"), likeEscaped(*code) + QLatin1Char('%'));
    // The result needs no check: after a failure next() returns false and the list stays empty.
    // The sector itself is listed too when it is visible, as its code matches its own pattern.
    DBBase::execQuery(query, __FILE__, __LINE__);
    while (query.next())
        ids.append(query.value(0).toLongLong());
    return ids;
}

QString SectorTable::sectorName(qint64 enterpriseId, qint64 sectorId)
{
    return firstValue(QStringLiteral("SELECT name FROM %1 WHERE enterprise_id=:ent_id AND sector_id =:sector_id"),
                      enterpriseId, sectorId)
        .value_or(QVariant())
        .toString();
}

// Here :sector_id is the parent to look under. Only the existence of a row counts, so a child
// whose name is NULL is still found.
bool SectorTable::hasChildSectors(qint64 enterpriseId, qint64 sectorId)
{
    return firstValue(QStringLiteral("SELECT name FROM %1 WHERE enterprise_id=:ent_id AND parent_sector_id =:sector_id"),
                      enterpriseId, sectorId)
        .has_value();
}

qint64 SectorTable::rootSectorId(qint64 enterpriseId)
{
    // A parent of -1 marks a root. The statement sets no order, so with several roots it does not
    // fix which one is returned.
    QSqlQuery query = prepare(QStringLiteral("SELECT sector_id FROM %1 WHERE enterprise_id=:ent_id AND parent_sector_id = -1"));
    query.bindValue(QStringLiteral(":ent_id"), enterpriseId);
    if (DBBase::execQuery(query, __FILE__, __LINE__) && query.next())
        return query.value(0).toLongLong();
    return 0;
}

} // namespace velmora
