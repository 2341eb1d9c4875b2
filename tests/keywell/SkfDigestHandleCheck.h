// The digest functions of an SKF library on every kind of handle, for keywell's and softtoken's
// tests alike: SKF_Digest, SKF_DigestUpdate and SKF_DigestFinal (each with an output and as a
// size request) on a session key, on digests already written by SKF_Digest and by
// SKF_DigestFinal, and on device, application and container handles are refused with
// SAR_INVALIDHANDLEERR and write nothing; a running digest that met refused calls still gives
// OpenSSL's SM3; SKF_CloseHandle frees keys and digests, running or written. Failures are
// gtest expectations in the caller's test.
#pragma once

#include "skf.h"

namespace keywell_test {

// The library's functions the check calls, as the library under test serves them.
struct SkfDigestCalls {
    decltype(&SKF_DigestInit) digestInit;
    decltype(&SKF_Digest) digest;
    decltype(&SKF_DigestUpdate) digestUpdate;
    decltype(&SKF_DigestFinal) digestFinal;
    decltype(&SKF_SetSymmKey) setSymmKey;
    decltype(&SKF_CloseHandle) closeHandle;
};

// `application` and `container` are open handles of the connected `device`.
void expectDigestsOnlyOnRunningDigests(const SkfDigestCalls &calls, DEVHANDLE device, HAPPLICATION application,
                                       HCONTAINER container);

} // namespace keywell_test
