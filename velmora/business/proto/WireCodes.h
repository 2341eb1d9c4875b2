#pragma once
// Codes that the message envelope and body carry in a form other than the program's own.

#include <QtGlobal>

namespace velmora {

class WireCodes {
public:
    // CipherTextVersion of the message-crypto library, and the cipher_code that goes with it.
    static constexpr quint32 kLibraryCipherVersion = 6;
    static constexpr quint32 kLibraryCipherCode = 14;

    // cipher_code of an envelope whose content has the given cipher version.
    static quint32 cipherCode(quint32 cipherTextVersion);
    // The normal_content_type written for a NormalContentType code: 102 travels as 13,
    // every other code as itself. Nothing maps it back on receipt.
    static quint32 contentTypeOnWire(quint32 normalContentType);
};

} // namespace velmora
