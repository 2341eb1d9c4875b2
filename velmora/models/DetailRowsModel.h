#pragma once
// The base of the two detail panels: a list of (title, data) rows, roles "title" and
// "data", and the rows of a staff member's detail lines across its enterprises.
//
// Thread: the GUI thread only; the address book is read there. No failure path: lookups
// that find nothing give no rows.

#include "business/addressbook/StaffTable.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

namespace velmora {

struct DetailRow {
    QString title;
    QString data;
};

class DetailRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { TitleRole = Qt::UserRole + 1, DataRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    // Replaces the rows inside one model reset.
    void resetRows(const QList<DetailRow> &rows);
    int rowTotal() const { return m_rows.size(); }
    // One row per detail line of each of the account's staff entries, in the order of
    // keys, titled with the entry's enterprise name; skipUnnamed leaves out enterprises
    // without a name, else their rows have empty titles.
    static QList<DetailRow> staffRows(const QVector<EnterpriseStaffId> &keys, qint64 accountId, bool skipUnnamed);

private:
    QList<DetailRow> m_rows;
};

} // namespace velmora
