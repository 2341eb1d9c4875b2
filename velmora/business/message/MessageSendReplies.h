#pragma once
// The answers that reach MessageSender from the HTTP and crypto threads, one record per
// answer. A callback on those threads only packs its answer into a record and emits it;
// the sender's slot takes it up on the message thread. Each record names the message it
// belongs to, the step that follows where there is one, and the sign-in generation of
// the request: an answer of an earlier sign-in touches no record and releases no queue.

#include "business/message/MessageEnums.h"
#include "network/restapi/AttachmentApi.h"
#include "secure/CipherTextVersion.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <functional>

namespace velmora {

class Message;

using PathStep = std::function<void(const QString &path)>;
using NextStep = std::function<void()>;
using FailStep = std::function<void(MessageReason reason)>;

// Message or attachment encryption. For an attachment, output is the UTF-8 path of the
// encrypted file and next takes it.
struct MessageEncryptionResponse {
    int code = -1;
    QByteArray output;
    CipherTextVersion version = CipherNone;
    QByteArray key;
    PathStep next;
    Message *record = nullptr;
    uint64_t signInGeneration = 0;
};

struct MessageSendApiResponse {
    bool ok = false;
    int result = 0;
    QString message;
    int64_t time = 0;
    QString workId;
    Message *record = nullptr;
    uint64_t signInGeneration = 0;
};

struct NewAttachmentApiResponse {
    bool ok = false;
    quint64 id = 0;
    QString location;
    PathStep onSuccess;  // takes the upload location
    FailStep onFailure;
    Message *record = nullptr;
    uint64_t signInGeneration = 0;
};

struct UploadAttachmentApiResponse {
    bool ok = false;
    UploadAttachmentResponse reply;
    QString path;        // the file that was uploaded
    NextStep next;
    Message *record = nullptr;
    uint64_t signInGeneration = 0;
};

struct UploadAttachmentApiProgress {
    int64_t sent = 0;
    int64_t total = 0;
    Message *record = nullptr;
    uint64_t signInGeneration = 0;
};

// The attachment key re-wrapped for another conversation.
struct ForwardAttachmentEncryptionResponse {
    int code = -1;
    QByteArray output;
    NextStep next;
    Message *record = nullptr;
    uint64_t signInGeneration = 0;
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::MessageEncryptionResponse)
Q_DECLARE_METATYPE(velmora::MessageSendApiResponse)
Q_DECLARE_METATYPE(velmora::NewAttachmentApiResponse)
Q_DECLARE_METATYPE(velmora::UploadAttachmentApiResponse)
Q_DECLARE_METATYPE(velmora::UploadAttachmentApiProgress)
Q_DECLARE_METATYPE(velmora::ForwardAttachmentEncryptionResponse)
