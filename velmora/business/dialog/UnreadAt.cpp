/*
 * Builds the unread_at row for a message that mentions the user, taking time, author and message
 * id from the message and the key from the dialog.
 */
#include "business/dialog/UnreadAt.h"

#include "business/dialog/Dialog.h"
#include "business/message/Message.h"

namespace velmora {

UnreadAt UnreadAt::of(const Message &message, const Dialog &dialog)
{
    UnreadAt row;
    row.timestamp = message.timestamp();
    row.dialog_id = dialog.id;
    row.author_id = message.realSourceId;
    row.type = dialog.type;
    row.msg_id = message.messageId;
    return row;
}

} // namespace velmora
