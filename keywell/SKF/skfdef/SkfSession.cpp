/*
 * Opens, closes and tidies the PKCS#11 sessions that work on a record runs in. Opening for a
 * container or application checks that record, then passes its parent down until the device's slot
 * is reached, so each level is verified before its pointer is followed.
 */
#include "SkfSession.h"

#include "HandleCheck.h"
#include "SealkitLink.h"
#include "wipe.h"

#include <vector>

namespace keywell {

ULONG openDevSession(const SKFHandle_d *device, ULONG *session)
{
    if (!device || !session)
        return SAR_INVALIDPARAMERR;
    if (HandleCheck().DevCheck(device) != SAR_OK)
        return SAR_INVALIDHANDLEERR;
    if (!p11())
        return CKR_DEVICE_ERROR;
    CK_SESSION_HANDLE opened = 0;
    // The local handle keeps *session unchanged when the open fails.
    const CK_RV rv = p11()->standard.C_OpenSession(device->slotId, CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                                   nullptr, nullptr, &opened);
    if (rv != CKR_OK)
        return static_cast<ULONG>(rv);
    *session = static_cast<ULONG>(opened);
    return SAR_OK;
}

ULONG openAppSession(const SKFHandle_a *application, ULONG *session)
{
    if (!application || !session)
        return SAR_INVALIDPARAMERR;
    if (HandleCheck().AppCheck(application) != SAR_OK)
        return SAR_INVALIDHANDLEERR;
    return openDevSession(application->device, session);
}

ULONG openContainerSession(const SKFHandle_c *container, ULONG *session)
{
    if (!container || !session)
        return SAR_INVALIDPARAMERR;
    if (HandleCheck().ContainerCheck(container) != SAR_OK)
        return SAR_INVALIDHANDLEERR;
    return openAppSession(container->application, session);
}

ULONG closeSession(ULONG session)
{
    return p11() ? static_cast<ULONG>(p11()->standard.C_CloseSession(session)) : CKR_DEVICE_ERROR;
}

void endCipherOperation(ULONG session, bool encrypt)
{
    if (!p11())
        return;
    // Both finals share one signature, so a single pointer type serves either direction.
    const CK_C_EncryptFinal finish = encrypt ? p11()->standard.C_EncryptFinal : p11()->standard.C_DecryptFinal;
    // A final that fails ends the operation; one that asks for the length keeps it, so the
    // second call takes all that is pending.
    CK_ULONG length = 0;
    if (finish(session, nullptr, &length) != CKR_OK)
        return;
    // The extra byte keeps the buffer pointer non-null when nothing is pending; a null pointer
    // would only ask for the length again. With 16 bytes pending the capacity is 17.
    std::vector<BYTE> scratch(length + 1);
    length = scratch.size();
    finish(session, scratch.data(), &length);
    sk_wipe(scratch.data(), scratch.size());
}

SkfSession::~SkfSession()
{
    // Zero means nothing was opened, or release() handed the session on.
    if (m_session)
        closeSession(m_session);
}

} // namespace keywell
