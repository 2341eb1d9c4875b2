#pragma once
// Stored messages described in one line each, made and stored through a cache; read
// positions as stored and as sent between the devices.

#include "business/message/Message.h"
#include "business/message/MessageCache.h"
#include "business/message/MessageDB.h"
#include "business/message/MessageEnums.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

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
// The json column of the stored row, parsed; empty without a row.
QJsonObject storedJson(MessageDB &db, const QString &globalId);

// A read position as the devices exchange it: session type, session id, read time.
using ReadPosition = std::tuple<uint32_t, int64_t, int64_t>;
// A serialised MessageSync of the given type carrying the positions, as the phone sends it.
QByteArray readPositionPayload(const std::vector<ReadPosition> &positions, uint32_t type = 0);
// The rows of table message_sync as "session_type/session_id/read_ts/synced", ordered by
// session type and id, read on the calling thread's connection.
QStringList readPositionRows(MessageDB &db);

} // namespace velmora::test
