#pragma once
// One row of "unread_at": an unread message that @-mentions the user, kept until the
// dialog is read up to it.

#include <QString>
#include <QtGlobal>

namespace velmora {

struct Dialog;
class Message;

struct UnreadAt {
    qint64 timestamp = 0;   // Message::timestamp(), ms since the epoch
    qint64 dialog_id = 0;
    qint64 author_id = 0;   // the account that wrote the message
    qint32 type = 0;        // the dialog's type code, the code every query selects with
    QString msg_id;         // global id

    // The row of message, which mentions the user, in dialog. It carries the dialog's
    // type, not the message's: the two differ for the user's own dialog (0 against 1) and
    // the notification dialog (10 against 100), whose rows would otherwise never be
    // counted, listed or removed.
    static UnreadAt of(const Message &message, const Dialog &dialog);
};

} // namespace velmora
