// PKCS#11 sessions for keywell's records: a read-write session on the slot of a record's
// device (container -> application -> device), and SkfSession, which closes the session it
// holds when it goes out of scope, so every path of a worker closes what it opened.
// Threads: callers hold the API lock. Failure: the open functions return SAR_INVALIDPARAMERR
// for a NULL record, SAR_INVALIDHANDLEERR for a record not in its registry, else
// C_OpenSession's PKCS#11 value (0 with an open session).
#pragma once

#include "SkfRecords.h"

namespace keywell {

ULONG openDevSession(const SKFHandle_d *device, ULONG *session);
ULONG openAppSession(const SKFHandle_a *application, ULONG *session);
ULONG openContainerSession(const SKFHandle_c *container, ULONG *session);
// C_CloseSession's PKCS#11 value.
ULONG closeSession(ULONG session);
// Ends the encryption (or decryption) left running on the session, if any: an update never
// finished, or a final that failed half way. Its key can then be destroyed and started again.
// The pending output is read into a scratch buffer and wiped.
void endCipherOperation(ULONG session, bool encrypt);

class SkfSession {
public:
    SkfSession() = default;
    ~SkfSession();
    SkfSession(const SkfSession &) = delete;
    SkfSession &operator=(const SkfSession &) = delete;

    // Where the open functions write the session; 0 while none is held.
    ULONG *out() { return &m_session; }
    ULONG get() const { return m_session; }
    // Hands the session to a record that keeps it open; nothing is closed here afterwards.
    ULONG release()
    {
        const ULONG session = m_session;
        m_session = 0;
        return session;
    }

private:
    ULONG m_session = 0;
};

} // namespace keywell
