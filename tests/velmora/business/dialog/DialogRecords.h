#pragma once
// Dialog records for the dialog tests: a bare key, one with every field set, and the one a
// service lists.

#include "business/dialog/Dialog.h"
#include "business/dialog/DialogService.h"

#include <optional>

namespace velmora::test {

inline Dialog dialogOf(qint32 type, qint64 id, qint64 touch = 0)
{
    Dialog dialog;
    dialog.type = type;
    dialog.id = id;
    dialog.touch_timestamp = touch;
    return dialog;
}

// Pinned, silent, 4 unread, touched at 900, last message "m", draft "hello", first unread
// message "g1".
inline Dialog filledDialog(qint32 type, qint64 id)
{
    Dialog dialog = dialogOf(type, id, 900);
    dialog.top = true;
    dialog.silent = true;
    dialog.unreads = 4;
    dialog.last_message_id = QStringLiteral("m");
    dialog.draft = QStringLiteral("hello");
    dialog.first_unread_message = QStringLiteral("g1");
    return dialog;
}

// The dialog as the service holds it (group dialogs of active groups only).
inline std::optional<Dialog> listedDialog(DialogService *service, qint32 type, qint64 id)
{
    for (const Dialog &dialog : service->dialogs()) {
        if (dialog == dialogOf(type, id))
            return dialog;
    }
    return std::nullopt;
}

} // namespace velmora::test
