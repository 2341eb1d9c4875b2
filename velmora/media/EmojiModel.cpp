/*
 * Shows one category of the emoji table at a time as a flat list. Nothing is cached: the row and
 * m_category together select what the table returns for each role, so switching category needs
 * only a new m_category inside a model reset.
 */
#include "EmojiModel.h"

#include "EmojiTable.h"

namespace velmora {

EmojiModel::EmojiModel(EmojiTable *table, QObject *parent)
    : QAbstractListModel(parent)
    , m_table(table)
{
}

int EmojiModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_table->categorySize(m_category);
}

QVariant EmojiModel::data(const QModelIndex &index, int role) const
{
    // Also rejects a row past the current category's size, such as an index kept from a longer
    // category.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int row = index.row();
    switch (role) {
    case UrlRole:
        return m_table->emojiUrl(row, m_category);
    case UnicodeRole:
        return m_table->emojiText(row, m_category);
    case TypeRole:
        return EmojiTable::categoryType(m_category);
    case SheetXRole:
        return m_table->sheetX(row, m_category);
    case SheetYRole:
        return m_table->sheetY(row, m_category);
    case FromRole:
        return m_table->categoryPage(m_category);
    case VisibleRole:
        return m_table->isVisible(row, m_category);
    default:
        return {};
    }
}

QHash<int, QByteArray> EmojiModel::roleNames() const
{
    return {{UrlRole, "url"},       {UnicodeRole, "imgunicode"}, {TypeRole, "type"},
            {SheetXRole, "sheetx"}, {SheetYRole, "sheety"},      {FromRole, "from"},
            {VisibleRole, "visible"}};
}

void EmojiModel::activateEmojiTabPage(int tabPage)
{
    // The category changes between the two calls because rowCount() and the roles depend on it.
    beginResetModel();
    m_category = tabPage;
    endResetModel();
}

void EmojiModel::refreshEmojiTabPage()
{
    // Nothing changes here; the reset makes views read every row again.
    beginResetModel();
    endResetModel();
}

void EmojiModel::setReferenceText(const QString &text)
{
    m_table->setReferenceText(text);
}

} // namespace velmora
