// A caller's SM2 public key as a temporary token object for one call (verification, external
// encryption, session-key wrapping): created on a session of its own, which is closed at once,
// and destroyed on the caller's session when the holder goes out of scope, on every path. All
// temporary keys share one identifier; the API lock keeps two from existing at once.
// Threads: callers hold the API lock. Failure: SAR_OK or SAR_FAIL.
#pragma once

#include "SkfObjects.h"
#include "SkfRecords.h"

namespace keywell {

// Creates the temporary public key object of `blob` on the device.
ULONG Import_ECC_PublicKey(const SKFHandle_d *device, const ECCPUBLICKEYBLOB &blob, ULONG *object);

class TemporaryPublicKey {
public:
    // `session` is the caller's open session, on which the key is destroyed.
    explicit TemporaryPublicKey(ULONG session) : m_guard(session) {}

    ULONG import(const SKFHandle_d *device, const ECCPUBLICKEYBLOB &blob)
    {
        ULONG object = 0;
        const ULONG rv = Import_ECC_PublicKey(device, blob, &object);
        *m_guard.out() = object;
        return rv;
    }
    ULONG object() const { return m_guard.get(); }

private:
    ObjectGuard m_guard;
};

} // namespace keywell
