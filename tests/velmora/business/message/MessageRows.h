#pragma once
// Stored messages described in one line each, made and stored through a cache.

#include "business/message/Message.h"
#include "business/message/MessageCache.h"
#include "business/message/MessageDB.h"
#include "business/message/MessageEnums.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace velmora::test {

// One stored row, by its global id (also its name in the test).
struct RowSpec {
    const char *id;
    qint32 direction;
    MessageType type;
    int64_t dialogId;
    NormalContentType contentType;
    MessageState state;
    AttachmentState attachmentState = AttachmentNone;
    bool unread = false;
    bool recalled = false;
    int64_t time = 0;   // what timestamp() gives
};

// Creates the record of spec in cache and stores it; fails the test when it cannot.
Message *addRow(MessageCache &cache, const RowSpec &spec);

// The state column of the stored row of a message, read on the calling thread's
// connection; none without a row.
std::optional<int> storedState(MessageDB &db, const QString &globalId);

} // namespace velmora::test
