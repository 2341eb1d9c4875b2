#pragma once
// The question "which virtual group encrypts the one-to-one conversation with this peer,
// and with which cipher version", and its answer, as they travel to and from the message
// thread (MessageService::requestVirtualGroup).

#include "secure/CipherTextVersion.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <functional>

namespace velmora {

// Called on the message thread with the group id and its version, or with an empty id.
using VirtualGroupCallback = std::function<void(const QString &virtualGroupId, CipherTextVersion version)>;

struct VirtualGroupReq {
    int64_t peerId = 0;
    VirtualGroupCallback callback;
};

struct VirtualGroupResp {
    bool ok = false;
    int64_t peerId = 0;
    QString virtualGroupId;
    CipherTextVersion version = CipherNone;
    VirtualGroupCallback callback;
    uint64_t signInGeneration = 0;  // of the sign-in that asked
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::VirtualGroupReq)
Q_DECLARE_METATYPE(velmora::VirtualGroupResp)
