#pragma once
// The base of the address-book tables, whose rows each belong to one enterprise (column
// enterprise_id): removing one enterprise's rows, keeping only the user's enterprises,
// and the statement helpers the tables share. Like every table it holds no state: each
// call runs on the calling thread's connection of the owning database, inside the
// caller's transaction. Writers return false on the first failed statement, which
// DBBase::execQuery has logged.

#include "business/db/DBBase.h"
#include "business/db/TableBase.h"
#include "business/proto/address_book.pb.h"

#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <optional>

namespace velmora {

class EnterpriseRowsTable : public TableBase {
public:
    using TableBase::TableBase;

    bool deleteEnterprise(qint64 enterpriseId);
    // Deletes the rows of every enterprise not in keep; an empty list deletes every row.
    bool syncEnterprises(const QList<qint64> &keep);

protected:
    // A query on the calling thread's connection, prepared with %1 replaced by the table
    // name.
    QSqlQuery prepare(const QString &statement) const;

    // Runs statement, which names :enterprise_id and :id, once per id; stops at the first
    // failure.
    bool deleteEach(const QString &statement, qint64 enterpriseId, const QVector<qint64> &ids) const;

    // Binds each item into query with bind(query, item) and runs it; stops at the first
    // failure.
    template <typename Items, typename Bind>
    static bool runEach(QSqlQuery &query, const Items &items, Bind bind)
    {
        for (const auto &item : items) {
            bind(query, item);
            if (!DBBase::execQuery(query, __FILE__, __LINE__))
                return false;
        }
        return true;
    }

    // Ids as deleteEach takes them: of sectors, of staff members, or listed.
    static QVector<qint64> idsOf(const google::protobuf::RepeatedPtrField<proto::Sector> &sectors);
    static QVector<qint64> idsOf(const google::protobuf::RepeatedPtrField<proto::Staff> &staff);
    static QVector<qint64> idsOf(const google::protobuf::RepeatedField<int64_t> &ids);

private:
    // The stored enterprise ids not in keep; nothing when the query fails.
    std::optional<QList<qint64>> storedEnterprisesExcept(const QList<qint64> &keep) const;
};

} // namespace velmora
