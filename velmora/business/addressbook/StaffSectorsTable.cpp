/*
 * Stores which sectors each staff member belongs to, one row per membership, and answers which
 * sectors a member has and how many people a set of sectors holds. A full store only inserts,
 * while a change first deletes the listed members' rows and then inserts their new lists. No
 * method here opens a transaction, so a write that returns false can leave part of its rows in
 * place until the caller rolls back.
 */
#include "business/addressbook/StaffSectorsTable.h"

#include "business/db/SqlText.h"

#include <QDebug>
#include <QSet>
#include <QStringList>
#include <QVariant>

namespace velmora {

namespace {

// The enterprise condition spares the rows that the same staff id has in other enterprises.
const QString kDeleteMember = QStringLiteral("DELETE FROM %1 WHERE staff_id=:id AND enterprise_id =:enterprise_id");

void bindIds(QSqlQuery &query, const QVector<qint64> &ids)
{
    // QSqlQuery counts positional values from 0, whereas the batch in insertMemberships is bound
    // from 1. The statement needs exactly one placeholder per id.
    for (int i = 0; i < ids.size(); ++i)
        query.bindValue(i, ids.at(i));
}

} // namespace

StaffSectorsTable::StaffSectorsTable(DBBase &db)
    : EnterpriseRowsTable(kVersion, QStringLiteral("staff_sectors"), db)
{
}

bool StaffSectorsTable::create()
{
    static const char *const statements[] = {
        "CREATE TABLE '%1' (\n"
        "\"id\" INTEGER PRIMARY KEY,\n"
        "\"enterprise_id\" INTEGER,\n"
        "\"staff_id\" INTEGER,\n"
        "\"sector_id\" INTEGER,\n"
        "\"show_order\" INTEGER,\n"
        "\"title\" TEXT,\n"
        "\"manager\" INTEGER\n"
        ")",
        "CREATE INDEX \"staff_sectors_staff_id\" ON '%1' (\"staff_id\")",
        "CREATE INDEX \"staff_sectors_sector_id\" ON '%1' (\"sector_id\")",
    };
    return createFromStatements("staff_sectors", statements, 3);
}

bool StaffSectorsTable::insertMemberships(const google::protobuf::RepeatedPtrField<proto::Staff> &staff)
{
    platform::SqlCipherBatch insert = prepareBatch(QStringLiteral(
        "INSERT INTO %1 (enterprise_id,staff_id,sector_id,show_order,title,manager) VALUES (?,?,?,?,?,?)"));
    for (const proto::Staff &member : staff) {
        insert.bind(1, member.enterprise_id());
        insert.bind(2, member.staff_id());
        // Slots 1 and 2 are bound once per member and must last through every run, since only
        // slots 3 to 6 change between memberships. A member with three sectors gives three rows,
        // one with none gives no row.
        for (const proto::SectorStaff &membership : member.sectors()) {
            insert.bind(3, membership.sector_id());
            insert.bind(4, membership.show_order());
            // Through QString, as every other write of the column: text that is not UTF-8 is
            // stored as Qt reads it.
            insert.bindText(5, QString::fromStdString(membership.title()));
            insert.bind(6, membership.manager());
            if (!DBBase::runBatch(insert, __FILE__, __LINE__))
                return false;
        }
    }
    return true;
}

bool StaffSectorsTable::storeStaffSectors(const proto::EnterpriseStruct &book)
{
    return insertMemberships(book.staffs());
}

bool StaffSectorsTable::applyChange(const proto::EnterpriseChange &change)
{
    // A failed delete skips the insert, which would otherwise put new memberships beside the old
    // ones. A member sent without sectors ends up with no rows.
    return deleteEach(kDeleteMember, change.enterprise_id(), idsOf(change.staffs())) && insertMemberships(change.staffs());
}

bool StaffSectorsTable::deleteStaffSectors(const proto::EnterpriseChange &change)
{
    return deleteEach(kDeleteMember, change.enterprise_id(), idsOf(change.deleted_staff_ids()));
}

QList<qint64> StaffSectorsTable::sectorsOfStaff(qint64 staffId)
{
    QList<qint64> sectors;
    QSqlQuery query = prepare(QStringLiteral("SELECT sector_id FROM %1 WHERE staff_id=:staff_id"));
    query.bindValue(QStringLiteral(":staff_id"), staffId);
    // After a failure next() yields nothing, so the list is empty. The query has no ORDER BY, so
    // the sectors come in no promised order.
    DBBase::execQuery(query, __FILE__, __LINE__);
    while (query.next())
        sectors.append(query.value(0).toLongLong());
    return sectors;
}

int StaffSectorsTable::staffCount(qint64 sectorId)
{
    return staffCount(QVector<qint64>{sectorId});
}

int StaffSectorsTable::staffCount(const QVector<qint64> &sectorIds)
{
    // Empty means failure, which keeps a failed statement apart from a true count of 0; only the
    // failure reaches the warning below.
    std::optional<int> count;
    if (sectorIds.size() > kMaxBoundValues) {
        count = countAcrossStatements(sectorIds);
    } else {
        QSqlQuery query = prepare(QStringLiteral("SELECT COUNT(DISTINCT staff_id) FROM %1 WHERE sector_id IN (")
                                  + placeholderList(sectorIds.size()) + QLatin1Char(')'));
        bindIds(query, sectorIds);
        if (DBBase::execQuery(query, __FILE__, __LINE__) && query.next())
            count = query.value(0).toInt();
    }
    if (count)
        return *count;
    QStringList ids;
    for (const qint64 id : sectorIds)
        ids.append(QString::number(id));
    qWarning().noquote() << "Fail to query staff count for sectors(" + ids.join(QLatin1Char(',')) + QLatin1Char(')');
    return 0;
}

std::optional<int> StaffSectorsTable::countAcrossStatements(const QVector<qint64> &sectorIds)
{
    // A member of sectors in two statements counts once.
    QSet<qint64> members;
    for (int first = 0; first < sectorIds.size(); first += kMaxBoundValues) {
        // mid() stops at the end of the list, so the last chunk may be shorter: with a limit of 3,
        // seven ids would go out as 3, 3 and 1.
        const QVector<qint64> chunk = sectorIds.mid(first, kMaxBoundValues);
        QSqlQuery query = prepare(QStringLiteral("SELECT DISTINCT staff_id FROM %1 WHERE sector_id IN (")
                                  + placeholderList(chunk.size()) + QLatin1Char(')'));
        bindIds(query, chunk);
        // The members gathered so far would give too low a count, so one failed chunk discards the
        // whole result.
        if (!DBBase::execQuery(query, __FILE__, __LINE__))
            return std::nullopt;
        while (query.next())
            members.insert(query.value(0).toLongLong());
    }
    return members.size();
}

} // namespace velmora
