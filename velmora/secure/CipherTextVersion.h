#pragma once
// The cipher format of a message body or an attachment file, as messages carry it.

#include <QtGlobal>

namespace velmora {

enum CipherTextVersion : qint32 {
    CipherNone = 0,          // plain; an attachment of version 0 is not decrypted
    CipherV1Message = 1,     // the V1 message cipher
    CipherV1Attachment = 4,  // the V1 attachment cipher
    CipherForwardedKey = 5,  // an attachment key re-wrapped for forwarding; no operation takes it
    CipherLibrary = 6,       // the message-crypto library
};

} // namespace velmora
