#pragma once
// The messaging calls: pull a page of waiting messages, send one message to a peer or a
// group, acknowledge messages (receipts and recalls), and fetch the virtual group that
// stands for a one-to-one conversation. Every request goes to the IM server; nothing is
// kept between calls and nothing is retried. Callable from any thread; callbacks run in
// the thread "HTTP Control Thread". A protobuf reply whose body does not parse is a failed
// call.

#include "business/proto/MessageSignal.pb.h"
#include "business/proto/MessageSignalList.pb.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace velmora {

// The server's answer to a sent message.
struct MessageSendResponse {
    qint32 result = 0;    // "result"
    QString message;      // "message"
    qint64 time = 0;      // "map"."time", truncated toward zero
    QString workId;       // "map"."workId"
};

using PullMessagesCallback = std::function<void(bool, proto::MessageSignalList)>;
using MessageSendCallback = std::function<void(bool, MessageSendResponse)>;
using AckMessagesCallback = std::function<void(bool)>;
using P2pGroupCallback = std::function<void(bool, proto::GKRes)>;

// POST of an empty body; the page holds up to count envelopes from readPointer on.
void pullMessages(qint64 readPointer, qint32 count, PullMessagesCallback callback);

// PUT of a serialised MessageSignal to apiId (ApiSendMessage or ApiSendGroupMessage) with
// the target's id in the path. The reply's "result" is handed over; it does not change ok.
void sendMessageRequest(qint32 apiId, qint64 targetId, const QByteArray &body, MessageSendCallback callback);
void sendMessageToPeer(qint64 peerId, const QByteArray &body, MessageSendCallback callback);
void sendMessageToGroup(qint64 groupId, const QByteArray &body, MessageSendCallback callback);

// POST of a serialised receipt or recall MessageSignal; the reply body is not read.
void ackMessages(const QByteArray &body, AckMessagesCallback callback);

// GET of the peer's virtual group; ok only when the reply's result code is 0.
void fetchP2pGroup(qint64 peerId, P2pGroupCallback callback);

// The send reply read from its JSON body: missing keys and an unreadable body give the
// defaults.
MessageSendResponse messageSendResponseFrom(const QByteArray &body);

} // namespace velmora

Q_DECLARE_METATYPE(velmora::MessageSendResponse)
