#pragma once
// A fake list model of the screens, built from its FakeClass table: its rows are maps from
// role name to value that the test sets. GUI thread only.

#include "FakeObject.h"

#include <QAbstractListModel>

namespace velmora::test {

class FakeListModel : public FakeObjectOf<QAbstractListModel> {
public:
    using FakeObjectOf::FakeObjectOf;

    bool setRows(const QVariantList &rows) override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QVariantList m_rows;
};

} // namespace velmora::test
