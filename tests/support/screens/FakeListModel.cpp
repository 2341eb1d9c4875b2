/*
 * Serves rows that are maps: data() turns a role number back into its name through roleNames() and
 * looks that name up in the row.
 */
#include "FakeListModel.h"

namespace velmora::test {

bool FakeListModel::setRows(const QVariantList &rows)
{
    beginResetModel();
    m_rows = rows;
    endResetModel();
    return true;
}

int FakeListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant FakeListModel::data(const QModelIndex &index, int role) const
{
    const QByteArray name = roleNames().value(role);
    if (!index.isValid() || index.row() >= m_rows.size() || name.isEmpty())
        return {};
    // A role the row's map lacks gives an invalid QVariant.
    return m_rows.at(index.row()).toMap().value(QString::fromLatin1(name));
}

QHash<int, QByteArray> FakeListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    // Numbers follow the order of the table.
    int role = Qt::UserRole + 1;
    for (const char *name : fakeClass().roles)
        names.insert(role++, name);
    return names;
}

} // namespace velmora::test
