#pragma once
// "dialog": one row per conversation, keyed by its id (decimal text) and type. Used by
// the dialog service on its own thread's connection. Writes report nothing: a failing
// statement is logged by DBBase::execQuery and the row keeps its old values. Reads give
// nothing (no rows, 0) when their statement fails.

#include "business/db/TableBase.h"
#include "business/dialog/Dialog.h"

#include <QVector>

namespace velmora {

class DialogTable : public TableBase {
public:
    static constexpr int32_t kVersion = 0x10002;   // 1.2

    explicit DialogTable(DBBase &db);

    bool create() override;
    // 1.0 gains "draft", then 1.1 gains "first_unread_message". Gives the version reached
    // by the steps, whether or not their statements succeeded.
    int32_t upgrade(int32_t from) override;

    // Every row in the database's order. unreads below 0 load as 0, an id that is no
    // number as 0; last_message_id stays empty.
    QVector<Dialog> loadAll();
    // The stored unread count of dialog; 0 when it has no row.
    int unreads(const Dialog &dialog);
    // A new row with dialog's key and touch_timestamp only: not pinned, not silent, no
    // unread messages, no draft. A row of the same key stays as it is.
    void insert(const Dialog &dialog);
    void remove(const Dialog &dialog);

    // Each sets the named columns of dialog's row to dialog's values.
    void setTop(const Dialog &dialog);
    void setSilent(const Dialog &dialog);
    void setTouchTimestamp(const Dialog &dialog);
    void setUnreads(const Dialog &dialog);
    void setDraft(const Dialog &dialog);
    void clearDraft(const Dialog &dialog);   // draft = NULL
    void setUnreadsAndFirstUnread(const Dialog &dialog);
    // unreads, touch_timestamp and first_unread_message.
    void updateOnMessage(const Dialog &dialog);

private:
    // sql prepared with dialog's key bound to :id and :type.
    QSqlQuery prepareFor(const QString &sql, const Dialog &dialog) const;
    // Runs "UPDATE %1 SET <assignments> WHERE <key>" with the values bound by bind.
    template <typename Bind>
    void update(const Dialog &dialog, const char *assignments, Bind bind);
};

} // namespace velmora
