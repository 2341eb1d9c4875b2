#pragma once
// A fake address-book tree (the model behind addressbookModel and the three selection
// models), built from its FakeClass table, that behaves as the real tree does towards a
// view: a node the user may expand holds one placeholder child named "defalut"; expand()
// replaces it with the node's children and collapsed() puts it back, announcing each change
// with row removals and insertions under the node. The node getters (getType, getUUId,
// checkExpand, ...) answer from the node an index points to, with the real model's values
// for an invalid index. A result the test set with setResult() still wins.
//
// setRows() takes the top-level nodes: maps with "name", "type", "property", "account",
// "staff", "sector", "enterprise", "groupType", "portrait", "active", "count",
// "unselectable" (missing fields take the real node's initial values: account -1, type -1,
// property 4, group type -1, active true) and, for a node that can be expanded, "children":
// the nodes an expand loads. GUI thread only.

#include "FakeObject.h"

#include <QAbstractItemModel>

#include <memory>
#include <vector>

namespace velmora::test {

class FakeTreeModel : public FakeObjectOf<QAbstractItemModel> {
public:
    explicit FakeTreeModel(const FakeClass &cls, QObject *parent = nullptr);
    ~FakeTreeModel() override;

    bool setRows(const QVariantList &rows) override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    bool respond(const QByteArray &method, const QVariantList &args, QVariant *result) override;

private:
    struct Node;

    Node *nodeOf(const QModelIndex &index) const;
    QModelIndex indexOf(Node *node) const;
    void appendChildren(Node *node, const QVariantList &rows);
    void removeChildren(Node *node);
    void expand(Node *node);
    void collapse(Node *node);
    bool checkExpand(const Node &node) const;
    QVariant field(const QByteArray &method, const Node *node) const;

    std::unique_ptr<Node> m_root;
};

} // namespace velmora::test
