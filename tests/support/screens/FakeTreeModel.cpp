/*
 * Keeps a tree of nodes under a hidden root and shows it as an item model with one column and one
 * role. setRows() fills the root from nested row maps; an expandable node starts with a
 * placeholder child and holds its real rows in source until it is expanded. Calls reach respond()
 * from FakeCore::invoke() with a model index first, and either change the tree or read a field of
 * the node. An index carries a plain pointer to its node, so it must not be used once that node is
 * removed.
 */
#include "FakeTreeModel.h"

namespace velmora::test {

// A node is owned by the children list of its parent; the pointer back is null for the root alone.
struct FakeTreeModel::Node {
    Node *parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    QVariantMap fields;
    QVariantList source; // what an expand loads
    bool expandable = false;
    bool expanded = false;

    QVariant get(const char *name, const QVariant &initial) const
    {
        return fields.value(QString::fromLatin1(name), initial);
    }
    qint64 account() const { return get("account", -1).toLongLong(); }
    int type() const { return get("type", -1).toInt(); }
    // A row that names no property counts as 4, so expand() loads its source.
    int property() const { return get("property", 4).toInt(); }
    int row() const
    {
        if (!parent)
            return 0;
        // The position is searched for on each call, so no stored number can go stale when
        // siblings change.
        for (size_t i = 0; i < parent->children.size(); ++i) {
            if (parent->children[i].get() == this)
                return int(i);
        }
        return -1;
    }
};

namespace {

constexpr int NodeNameRole = Qt::UserRole + 1;

// The property of -1 lies outside the range expand() acts on, so expanding a placeholder loads
// nothing.
QVariantMap placeholderFields()
{
    return {{QStringLiteral("name"), QStringLiteral("defalut")},
            {QStringLiteral("property"), -1},
            {QStringLiteral("type"), -1}};
}

} // namespace

FakeTreeModel::FakeTreeModel(const FakeClass &cls, QObject *parent)
    : FakeObjectOf(cls, parent)
    , m_root(std::make_unique<Node>())
{
    m_root->fields = {{QStringLiteral("name"), QStringLiteral("RootItem")},
                      {QStringLiteral("property"), -1}};
}

// Defined here because destroying the root needs the complete Node type.
FakeTreeModel::~FakeTreeModel() = default;

bool FakeTreeModel::setRows(const QVariantList &rows)
{
    // The reset covers the clearing alone; the new rows follow as an ordinary insertion, which
    // needs the model to be out of the reset.
    beginResetModel();
    m_root->children.clear();
    endResetModel();
    appendChildren(m_root.get(), rows);
    return true;
}

FakeTreeModel::Node *FakeTreeModel::nodeOf(const QModelIndex &index) const
{
    // The pointer inside an index of another model is not a Node, so such an index is refused
    // before the cast.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<Node *>(index.internalPointer());
}

QModelIndex FakeTreeModel::indexOf(Node *node) const
{
    // Qt names the root by an invalid index.
    if (!node || node == m_root.get())
        return {};
    return createIndex(node->row(), 0, node);
}

// Appends nodes made from row maps, announcing them; an expandable one gets a placeholder.
void FakeTreeModel::appendChildren(Node *node, const QVariantList &rows)
{
    // Without rows the last row would lie before the first, which beginInsertRows() does not
    // accept.
    if (rows.isEmpty())
        return;
    const int first = int(node->children.size());
    // New rows go after those present: with 2 children and 3 new rows, the range is 2 to 4.
    beginInsertRows(indexOf(node), first, first + rows.size() - 1);
    for (const QVariant &row : rows) {
        auto child = std::make_unique<Node>();
        child->parent = node;
        child->fields = row.toMap();
        const QVariant children = child->fields.take(QStringLiteral("children"));
        // An empty "children" list is still a valid value and makes the node expandable; leaving
        // the key out does not.
        child->expandable = children.isValid();
        child->source = children.toList();
        if (child->expandable) {
            // The placeholder goes in before its parent joins the tree, so the insertion of the
            // parent covers it.
            auto placeholder = std::make_unique<Node>();
            placeholder->parent = child.get();
            placeholder->fields = placeholderFields();
            child->children.push_back(std::move(placeholder));
        }
        node->children.push_back(std::move(child));
    }
    endInsertRows();
}

void FakeTreeModel::removeChildren(Node *node)
{
    if (node->children.empty())
        return;
    beginRemoveRows(indexOf(node), 0, int(node->children.size()) - 1);
    node->children.clear();
    endRemoveRows();
}

void FakeTreeModel::expand(Node *node)
{
    node->expanded = true;
    const int property = node->property();
    // Outside 0 to 5 just the flag changes and the children stay. At 0 they are removed and
    // nothing is loaded; 1 to 5 load source, which is kept for the next time.
    if (property < 0 || property > 5)
        return;
    removeChildren(node);
    if (property != 0)
        appendChildren(node, node->source);
}

// Destroys the loaded children with all below them, expanded flags included, and leaves one
// placeholder in their place.
void FakeTreeModel::collapse(Node *node)
{
    node->expanded = false;
    removeChildren(node);
    beginInsertRows(indexOf(node), 0, 0);
    auto placeholder = std::make_unique<Node>();
    placeholder->parent = node;
    placeholder->fields = placeholderFields();
    node->children.push_back(std::move(placeholder));
    endInsertRows();
}

bool FakeTreeModel::checkExpand(const Node &node) const
{
    switch (node.property()) {
    case 1:
    case 2:
    case 3:
    case 5:
        return !node.source.isEmpty();
    // Property 4 goes by the children present now, for which the placeholder is enough; the cases
    // above go by the rows an expand would load.
    case 4:
        return node.type() == 1 && !node.children.empty();
    default:
        return false;
    }
}

// The getter's value for a node, or for no node (an invalid index) the real model's value.
QVariant FakeTreeModel::field(const QByteArray &method, const Node *node) const
{
    if (method == "getUUId") {
        if (!node)
            return QString();
        // A row with just account 7 and type 1 gives "7-0-0-0-1-4".
        return QStringLiteral("%1-%2-%3-%4-%5-%6")
            .arg(node->account())
            .arg(node->get("staff", 0).toLongLong())
            .arg(node->get("sector", 0).toLongLong())
            .arg(node->get("enterprise", 0).toLongLong())
            .arg(node->type())
            .arg(node->property());
    }
    if (method == "getType")
        return node ? node->type() : -1;
    if (method == "getProperty")
        return node ? node->property() : -1;
    if (method == "getGroupType")
        return node ? node->get("groupType", -1).toInt() : -1;
    if (method == "getName")
        return node ? node->get("name", QString()).toString() : QString();
    if (method == "getProtimg")
        return node ? node->get("portrait", QString()).toString() : QString();
    if (method == "getEnterpriseId")
        return node ? node->get("enterprise", 0).toLongLong() : 0;
    if (method == "getStaffId")
        return node ? node->get("staff", 0).toLongLong() : 0;
    if (method == "getAccountId")
        return node ? node->account() : 0;
    if (method == "getSectorId")
        return node ? node->get("sector", 0).toLongLong() : 0;
    if (method == "getCount")
        return node ? node->get("count", 0).toInt() : 0;
    if (method == "isExpand")
        return node && node->expanded;
    if (method == "checkExpand")
        return node && checkExpand(*node);
    // The "active" field matters for type 0 alone, and counts as true when left out.
    if (method == "accountActive")
        return node && (node->type() != 0 || node->get("active", true).toBool());
    if (method == "getDialogType") {
        const int type = node ? node->type() : -1;
        return type == 0 || type == 3 || type == 4 ? 1 : type == 2 ? 2 : -1;
    }
    // An invalid QVariant means that the method is no getter known here. The getters give a valid
    // value even without a node, so respond() can tell the two apart.
    return {};
}

bool FakeTreeModel::respond(const QByteArray &method, const QVariantList &args, QVariant *result)
{
    const QVariant first = args.value(0);
    // Calls that do not start with a model index are left to the table.
    if (first.userType() != QMetaType::QModelIndex)
        return false;
    Node *node = nodeOf(first.toModelIndex());
    if (method == "expand" || method == "collapsed") {
        if (node && method == "expand")
            expand(node);
        else if (node)
            collapse(node);
        return true;
    }
    if (method == "isUnSelectable") {
        // Without the field, the test or the table decides.
        if (!node || !node->fields.contains(QStringLiteral("unselectable")))
            return false;
        *result = node->fields.value(QStringLiteral("unselectable")).toBool();
        return true;
    }
    *result = field(method, node);
    return result->isValid();
}

QModelIndex FakeTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    // hasIndex() goes by rowCount(), which is 0 for a parent of another model, so the node below
    // is not null.
    if (!hasIndex(row, column, parent))
        return {};
    const Node *node = parent.isValid() ? nodeOf(parent) : m_root.get();
    return createIndex(row, column, node->children[size_t(row)].get());
}

QModelIndex FakeTreeModel::parent(const QModelIndex &child) const
{
    const Node *node = nodeOf(child);
    // Top-level nodes have the hidden root as parent and report none.
    if (!node || !node->parent || node->parent == m_root.get())
        return {};
    return indexOf(node->parent);
}

int FakeTreeModel::rowCount(const QModelIndex &parent) const
{
    // Children hang below column 0 alone, as is usual for Qt models.
    if (parent.column() > 0)
        return 0;
    const Node *node = parent.isValid() ? nodeOf(parent) : m_root.get();
    return node ? int(node->children.size()) : 0;
}

int FakeTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant FakeTreeModel::data(const QModelIndex &index, int role) const
{
    const Node *node = nodeOf(index);
    if (!node || role != NodeNameRole)
        return {};
    return node->get("name", QString());
}

Qt::ItemFlags FakeTreeModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

QHash<int, QByteArray> FakeTreeModel::roleNames() const
{
    return {{NodeNameRole, "nodeName"}};
}

} // namespace velmora::test
