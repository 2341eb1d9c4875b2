/*
 * Serves a flat list of title and data pairs to a view, and gathers such pairs from the address
 * book in staffRows for a caller to pass to resetRows.
 */
#include "models/DetailRowsModel.h"

#include "business/addressbook/AddressBookService.h"

namespace velmora {

int DetailRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant DetailRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    if (role == TitleRole)
        return m_rows.at(index.row()).title;
    if (role == DataRole)
        return m_rows.at(index.row()).data;
    return {};
}

QHash<int, QByteArray> DetailRowsModel::roleNames() const
{
    return {{TitleRole, "title"}, {DataRole, "data"}};
}

void DetailRowsModel::resetRows(const QList<DetailRow> &rows)
{
    // The assignment has to stay between begin and end, so that views drop their old indexes
    // before the row count changes.
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

QList<DetailRow> DetailRowsModel::staffRows(const QVector<EnterpriseStaffId> &keys, qint64 accountId,
                                            bool skipUnnamed)
{
    AddressBookService *book = AddressBookService::instance();
    QList<DetailRow> rows;
    for (const EnterpriseStaffId &key : keys) {
        const QString title = book->enterpriseName(key.enterpriseId);
        if (title.isEmpty() && skipUnnamed)
            continue;
        const QStringList lines = book->staffDetailLines(key.enterpriseId, key.staffId, accountId);
        // The title repeats on each line: an enterprise with three detail lines gives three rows,
        // one without lines gives none.
        for (const QString &line : lines)
            rows.append({title, line});
    }
    return rows;
}

} // namespace velmora
