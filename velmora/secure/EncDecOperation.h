#pragma once
// One queued job of the crypto worker: what to do, with which cipher version, on which
// bytes or files, and the callback that receives the outcome. The worker owns a job from
// the moment it is queued.

#include "secure/CipherTextVersion.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace velmora {

enum EncDecOpcode : qint32 {
    GroupTextEnc = 0,
    GroupTextDec = 1,
    GroupAttachmentEnc = 2,
    GroupAttachmentDec = 3,
    PersonalTextEnc = 4,
    PersonalTextDec = 5,
    PersonalAttachmentEnc = 6,
    PersonalAttachmentDec = 7,
    PersonalAttachmentForward = 8,
    GroupAttachmentForward = 9,
};

// code 0 on success, -1 on failure or refusal. For attachments result is the UTF-8 target
// path and key the attachment key.
using EncryptCallback =
    std::function<void(int code, const QByteArray &result, CipherTextVersion version, const QByteArray &key)>;
using DecryptCallback = std::function<void(int code, const QByteArray &result)>;

struct EncDecOperation {
    CipherTextVersion version = CipherNone;
    EncDecOpcode opcode = GroupTextEnc;
    QString id;
    QByteArray data;
    QByteArray key;
    QString sourcePath;
    QString targetPath;
    EncryptCallback encryptCallback;
    DecryptCallback decryptCallback;

    // The opcode's name as the worker's trace prints it; empty for an unknown opcode.
    static const char *opcodeName(qint32 opcode);
    static bool isKnownOpcode(qint32 opcode);
    static bool isDecryption(qint32 opcode);
};

} // namespace velmora
