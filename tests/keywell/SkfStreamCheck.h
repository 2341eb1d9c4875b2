// SM4-OFB fed through an SKF library's cipher functions in pieces of any length, for keywell's
// and softtoken's tests alike: a key from SKF_SetSymmKey (0x408), no padding, every cut of
// StreamPieces' table in both directions, each compared with OpenSSL's SM4-OFB. Failures are
// gtest expectations in the caller's test.
#pragma once

#include "Hex.h"
#include "skf.h"

namespace keywell_test {

// The library's functions the check calls, as the library under test serves them.
struct SkfCipherCalls {
    decltype(&SKF_SetSymmKey) setSymmKey;
    decltype(&SKF_EncryptInit) encryptInit;
    decltype(&SKF_EncryptUpdate) encryptUpdate;
    decltype(&SKF_EncryptFinal) encryptFinal;
    decltype(&SKF_DecryptInit) decryptInit;
    decltype(&SKF_DecryptUpdate) decryptUpdate;
    decltype(&SKF_DecryptFinal) decryptFinal;
    decltype(&SKF_CloseHandle) closeHandle;
};

void expectOfbPiecesMatchOpenSsl(const SkfCipherCalls &calls, DEVHANDLE device);

} // namespace keywell_test
