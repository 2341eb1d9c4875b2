#include "SkfErrors.h"

#include "SkfLog.h"

namespace keywell {

ULONG p11Error2SkfError(ULONG p11Error)
{
    if (p11Error == 0)
        return SAR_OK;
    SKF_LOG(kSevDebug, "p11Error2SkfError", "p11Error2SkfError input p11error=0x%08x", p11Error);
    switch (p11Error) {
    case 0x02: // CKR_HOST_MEMORY
        return SAR_MEMORYERR;
    case 0x03: // CKR_SLOT_ID_INVALID
    case 0x30: // CKR_DEVICE_ERROR
    case 0x32: // CKR_DEVICE_REMOVED
    case 0xE0: // CKR_TOKEN_NOT_PRESENT
    case 0xE1: // CKR_TOKEN_NOT_RECOGNIZED
    case 0xE2: // CKR_TOKEN_WRITE_PROTECTED
        return SAR_DEVICE_REMOVED;
    case 0x31: // CKR_DEVICE_MEMORY
        return SAR_NO_ROOM;
    case 0x54:  // CKR_FUNCTION_NOT_SUPPORTED
    case 0x200: // CKR_FUNCTION_REJECTED
    // sealkit serves one token's card at a time: while another token's card is loaded it
    // refuses a session on this one (CKR_SESSION_COUNT) and a production (CKR_SESSION_EXISTS).
    // The token is there and works again once the other is let go, so this is not
    // SAR_DEVICE_REMOVED; softtoken answers a second device with the same code.
    case 0xB1: // CKR_SESSION_COUNT
    case 0xB6: // CKR_SESSION_EXISTS
        return SAR_NOTSUPPORTYETERR;
    case 0x60: // CKR_KEY_HANDLE_INVALID
        return SAR_KEYNOTFOUNTERR;
    case 0x67: // CKR_KEY_INDIGESTIBLE
    case 0x68: // CKR_KEY_FUNCTION_NOT_PERMITTED
    case 0x69: // CKR_KEY_NOT_WRAPPABLE
    case 0x6A: // CKR_KEY_UNEXTRACTABLE
    case 0x70: // CKR_MECHANISM_INVALID
    case 0x71: // CKR_MECHANISM_PARAM_INVALID
        return SAR_KEYUSAGEERR;
    case 0x150: // CKR_BUFFER_TOO_SMALL
        return SAR_BUFFER_TOO_SMALL;
    default:
        return SAR_FAIL;
    }
}

ULONG sessionOpenFailure(ULONG failure)
{
    constexpr ULONG kSessionCount = 0xB1, kSessionExists = 0xB6;
    return failure == kSessionCount || failure == kSessionExists ? p11Error2SkfError(failure) : SAR_FAIL;
}

} // namespace keywell
