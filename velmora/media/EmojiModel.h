#pragma once
// The emoji picker (context property "emojiModel"): one row per emoji of the active
// category, with the cell's URL, text, sheet position and visibility as roles. Lives on
// the GUI thread; reads the emoji table, which gives no rows until its index is built.
// No failures: an unknown category simply has no rows.

#include <QAbstractListModel>

namespace velmora {

class EmojiTable;

class EmojiModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        UrlRole = Qt::UserRole + 1,
        UnicodeRole,
        TypeRole,
        SheetXRole,
        SheetYRole,
        FromRole,
        VisibleRole,
    };

    EmojiModel(EmojiTable *table, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

public slots:
    // Shows the given category (1..5; anything else shows nothing).
    void activateEmojiTabPage(int tabPage);
    void refreshEmojiTabPage();
    void setReferenceText(const QString &text);

private:
    EmojiTable *m_table;
    int m_category = 1;
};

} // namespace velmora
