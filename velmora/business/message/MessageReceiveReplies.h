#pragma once
// The answers that reach MessageReceiver from the HTTP and crypto threads, one record per
// answer. A callback on those threads only packs its answer into a record and emits it;
// the receiver's slot takes it up on the message thread. Each record carries the sign-in
// generation of its request: an answer of an earlier sign-in touches no record, table,
// read pointer or queue.

#include "business/proto/MessageSignalList.pb.h"

#include <QByteArray>
#include <QMetaType>

#include <cstdint>
#include <functional>

namespace velmora {

class Message;

// A page of the pull.
struct PullMessageApiResponse {
    bool success = false;
    proto::MessageSignalList list;
    uint64_t signInGeneration = 0;
};

// A message's decrypted content. continuation takes the reloaded flag and goes on with the
// message once its content is readable.
struct DecryptionResponse {
    int code = -1;
    QByteArray plain;
    std::function<void(bool reloaded)> continuation;
    Message *message = nullptr;
    bool reloaded = false;
    uint64_t signInGeneration = 0;
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::PullMessageApiResponse)
Q_DECLARE_METATYPE(velmora::DecryptionResponse)
