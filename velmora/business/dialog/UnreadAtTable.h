#pragma once
// "unread_at": one row per unread message that @-mentions the user, selected by the
// dialog's id and type code. Same conventions as DialogTable: writes are logged on
// failure and report nothing; reads give nothing when their statement fails.

#include "business/db/TableBase.h"
#include "business/dialog/UnreadAt.h"

#include <QList>

namespace velmora {

struct Dialog;

class UnreadAtTable : public TableBase {
public:
    static constexpr int32_t kVersion = 0x10000;

    explicit UnreadAtTable(DBBase &db);

    bool create() override;
    int32_t upgrade(int32_t from) override;

    // A message that has a row already keeps it.
    void insert(const UnreadAt &row);
    bool hasRows(const Dialog &dialog);
    // dialog's rows, newest first; type is not read back.
    QList<UnreadAt> list(const Dialog &dialog);
    void removeAll(const Dialog &dialog);
    void removeByMessage(const QString &messageId);
    // Removes dialog's rows at or before timestamp (ms).
    void removeUpTo(const Dialog &dialog, qint64 timestamp);

private:
    // sql prepared with dialog's key bound to :dialog_id and :type.
    QSqlQuery prepareFor(const QString &sql, const Dialog &dialog) const;
};

} // namespace velmora
