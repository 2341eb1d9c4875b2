// The vendor functions of sealkit (card production, the command channel to the card, the reset
// of every session's operation, the encryption step with its own IV, the not-supported stub) and
// the function list that C_GetFunctionList hands out.
#include "p11_token.h"

#include "export_guard.h"
#include "log_file.h"
#include "sealkit_vendor.h"
#include "vlt_card.h"

#include <cstddef>
#include <cstring>

namespace {

// Both bounds are inclusive: 5 bytes are refused, 6 and 30 pass, 31 are refused. The PIN check
// answers a bad length with CKR_PIN_LEN_RANGE, card production with CKR_ARGUMENTS_BAD.
constexpr uint32_t kPinMin = 6;
constexpr uint32_t kPinMax = 30;
constexpr CK_ULONG kSerialLen = 16;
constexpr CK_ULONG kExchangePubLen = 64;
constexpr CK_ULONG kExchangeSessLen = 128;
constexpr CK_ULONG kLastCommand = 32;
constexpr CK_ULONG kProhibitedCommand = 29;
// Stands for a stored status that reported_status does not list, and also for a status that could
// not be read from the card.
constexpr uint32_t kUnknownStatus = 0xFFFF;

const char kExtend[] = "slot_extend";

// Turns a status of the reader operations into a return value: 0 is success, and anything else
// goes through slot_map_rv first, so the log shows the mapped code and not the raw one. The text
// is a format string with one 0x%08x for that code.
CK_RV card_result(const char *text, uint32_t rc)
{
    if (rc == 0)
        return CKR_OK;
    return p11_fail(kExtend, text, slot_map_rv(rc));
}

// A u32 output of at least 4 bytes: 0x07 for a NULL pointer, 0x150 for a shorter one.
CK_RV u32_out(const CK_EXTEND_PARAM *out)
{
    if (!out->pParameter)
        return CKR_ARGUMENTS_BAD;
    return out->ulParameterLen < sizeof(uint32_t) ? CKR_BUFFER_TOO_SMALL : CKR_OK;
}

// The length is a minimum, so a larger buffer passes. Nothing is written back to ulParameterLen,
// so the caller has to know the size of each answer beforehand.
CK_RV bytes_out(const CK_EXTEND_PARAM *out, CK_ULONG need)
{
    if (!out->pParameter)
        return CKR_ARGUMENTS_BAD;
    return out->ulParameterLen < need ? CKR_BUFFER_TOO_SMALL : CKR_OK;
}

// Checks nothing itself: the caller must already have established a non-NULL pointer with room for
// 4 bytes. The copy goes through memcpy because the caller's buffer need not be aligned for a
// uint32_t.
void put_u32(const CK_EXTEND_PARAM *out, uint32_t value)
{
    std::memcpy(out->pParameter, &value, sizeof(value));
}

// Accepts every role that p11_logged_in accepts; user_only below narrows that to the user. The
// text can be replaced because some commands log their own wording.
CK_RV logged_in(const p11_session *s, const char *text = "User Not Login 0x%08x\n")
{
    return p11_logged_in(s) ? CKR_OK : p11_fail(kExtend, text, CKR_USER_NOT_LOGGED_IN);
}

// The commands reserved to the user.
CK_RV user_only(const p11_session *s, const char *text)
{
    // The login test comes first so that the two refusals stay distinct: nobody logged in gives
    // CKR_USER_NOT_LOGGED_IN, another role logged in gives CKR_ACTION_PROHIBITED.
    if (const CK_RV rv = logged_in(s))
        return rv;
    if (s->card.login_user != CKU_USER) {
        // The text has no code to fill in, so it is printed through "%s" and not used as the
        // format itself.
        LogFile(LOG_LEVEL_ERROR, "P11", kExtend, "%s", text);
        return CKR_ACTION_PROHIBITED;
    }
    return CKR_OK;
}

// The stored card status as callers see it.
uint32_t reported_status(uint32_t stored)
{
    // The translation must be applied exactly once, because its input and output ranges overlap: a
    // stored 776 is reported as 774, and passing that 774 through again would turn it into 772.
    switch (stored) {
    case 512:
    case 513:
    case 515:
        return stored;
    case 773:
        return 771;
    case 774:
        return 772;
    case 776:
        return 774;
    default:
        return kUnknownStatus;
    }
}

// Checks the user PIN and hands back the remaining tries. The order of the tests decides which
// code a caller with several mistakes sees: PIN pointer, PIN length, output, session state, then
// login.
CK_RV verify_user_pin(p11_session *s, uint32_t index, const CK_EXTEND_PARAM *in,
                      const CK_EXTEND_PARAM *out)
{
    if (!in->pParameter)
        return CKR_PIN_INVALID;
    if (in->ulParameterLen < kPinMin || in->ulParameterLen > kPinMax)
        return CKR_PIN_LEN_RANGE;
    // The output must be exactly 4 bytes here, where u32_out would also take a larger buffer.
    if (!out->pParameter || out->ulParameterLen != sizeof(uint32_t))
        return CKR_ARGUMENTS_BAD;
    const CK_STATE state = s->info.state;
    // Tested before the login, so a read-only session without a login gets CKR_SESSION_READ_ONLY
    // and not CKR_USER_NOT_LOGGED_IN.
    if (state == CKS_RO_PUBLIC_SESSION || state == CKS_RO_USER_FUNCTIONS || state == 5)
        return CKR_SESSION_READ_ONLY;
    if (const CK_RV rv = logged_in(s))
        return rv;
    // The PIN is always compared as the user's, whichever role is logged in on this session.
    const CK_RV rv = slot_VerifyPIN(index, CKU_USER, static_cast<const uint8_t *>(in->pParameter),
                                    in->ulParameterLen);
    // A locked PIN skips the counter query and leaves the 0 in place, which is then the number of
    // tries reported.
    int32_t tries = 0;
    if (rv != CKR_PIN_LOCKED)
        s->slot->reader->ops->get_pin_times(1, &tries);
    // Written for a wrong PIN as well as a right one, so the caller receives the remaining tries
    // together with the error code.
    put_u32(out, uint32_t(tries));
    return rv;
}

// Needs no login, so the counter can be read before a PIN is tried. The input holds the number of
// the PIN's owner, and both buffers must be exactly 4 bytes.
CK_RV pin_times(const p11_session *s, const CK_EXTEND_PARAM *in, const CK_EXTEND_PARAM *out)
{
    if (!in->pParameter || !out->pParameter) {
        LogFile(LOG_LEVEL_ERROR, "P11", kExtend,
                "pExtendIn->pParameter Or pExtendOut->pParameter Is NULL.\n");
        return CKR_ARGUMENTS_BAD;
    }
    if (in->ulParameterLen != sizeof(uint32_t) || out->ulParameterLen != sizeof(uint32_t)) {
        LogFile(LOG_LEVEL_ERROR, "P11", kExtend,
                "pExtendIn->ulParameterLen Or pExtendOut->ulParameterLen Is Invalid.\n");
        return CKR_ARGUMENTS_BAD;
    }
    uint32_t owner = 0;
    std::memcpy(&owner, in->pParameter, sizeof(owner));
    int32_t tries = 0;
    // A failed query returns here with the output untouched, unlike verify_user_pin, which writes
    // its count in either case.
    if (const CK_RV rv = card_result("get_pin_times Failed 0x%08x\n",
                                     s->slot->reader->ops->get_pin_times(owner, &tries)))
        return rv;
    put_u32(out, uint32_t(tries));
    return CKR_OK;
}

// Serves two commands with one card call that yields two values. With `cached` set the caller gets
// `now` as it is; without it the caller gets `stored` after translation by reported_status.
// Neither form asks for a login.
CK_RV device_status(const p11_session *s, const CK_EXTEND_PARAM *out, bool cached)
{
    // The two forms also differ in the length they take: 8 bytes of output pass with `cached` set
    // and are refused without it.
    if (cached) {
        if (const CK_RV rv = u32_out(out))
            return rv;
    } else if (!out->pParameter || out->ulParameterLen != sizeof(uint32_t)) {
        LogFile(LOG_LEVEL_ERROR, "P11", kExtend,
                "pExtendOut->pParameter Or pExtendOut->ulParameterLen Is Invalid.\n");
        return CKR_ARGUMENTS_BAD;
    }
    uint32_t stored = 0, now = 0;
    const CK_RV rv = card_result("get_device_status Failed 0x%08x\n",
                                 s->slot->reader->ops->get_device_status(&stored, &now));
    // This form leaves the output untouched on failure, while the other one below writes 0xFFFF
    // and returns the error as well.
    if (cached) {
        if (rv == CKR_OK)
            put_u32(out, now);
        return rv;
    }
    put_u32(out, rv == CKR_OK ? reported_status(stored) : kUnknownStatus);
    return rv;
}

// Answers 1 if the user is logged in on at least one open session, else 0. It scans the session
// table of the whole context, so sessions on other slots count too, while logins of other roles do
// not.
CK_RV any_user_session(const CK_EXTEND_PARAM *out)
{
    if (const CK_RV rv = u32_out(out))
        return rv;
    uint32_t busy = 0;
    // A zero handle marks an unused table entry, whose card data must not count. The && yields 0
    // or 1, so `busy` stays within those two values however many sessions match.
    for (const p11_session &o : p11_ctx->sessions)
        busy |= o.handle && o.card.login_user == CKU_USER;
    put_u32(out, busy);
    return CKR_OK;
}

// Any logged-in role may do this; the command is not reserved to the user.
CK_RV destroy_card(p11_session *s)
{
    if (const CK_RV rv = logged_in(s))
        return rv;
    if (const CK_RV rv = card_result("destory_card Failed 0x%08x\n",
                                     s->slot->reader->ops->destory_card(s->slot->reader)))
        return rv;
    LogFile(LOG_LEVEL_INFO, "P11", kExtend, "destory_card success.\n");
    // Frees the context that the session and its slot belong to, so `s` must not be used after
    // this call. For that reason the log entry is written before it, and the callers up to
    // C_CryptoExtend only pass the return value on.
    return pkcs11_ContextFree();
}

CK_RV run_command(p11_session *s, uint32_t index, const CK_EXTEND_PARAM *in,
                  const CK_EXTEND_PARAM *out)
{
    const sc_reader_ops *ops = s->slot->reader->ops;
    switch (in->ulCommand) {
    case CK_EXTEND_VERIFYPIN:
        return verify_user_pin(s, index, in, out);
    case CK_EXTEND_GETDEVINFO: {
        // The output buffer is judged before the login, so a short buffer is reported even when
        // nobody is logged in. The two exchange key commands keep the same order.
        if (const CK_RV rv = bytes_out(out, kSerialLen))
            return rv;
        if (const CK_RV rv = logged_in(s, " User Not Login 0x%08x\n"))
            return rv;
        // The card call fills two buffers, but only the 16 bytes in the caller's buffer are handed
        // out; this one is dropped on return.
        uint8_t maker[64] = {};
        return card_result("get_device_info Failed 0x%08x\n",
                           ops->get_device_info(static_cast<uint8_t *>(out->pParameter),
                                                kSerialLen, maker, sizeof(maker)));
    }
    case CK_EXTEND_GETPINTIMES:
        return pin_times(s, in, out);
    case CK_EXTEND_GETSTATUS:
        return device_status(s, out, false);
    case CK_EXTEND_GETEXCHANGEPUBKEY: {
        if (const CK_RV rv = bytes_out(out, kExchangePubLen))
            return rv;
        if (const CK_RV rv = logged_in(s))
            return rv;
        // Tells the card call how much room there is. The value it holds afterwards is not passed
        // on to the caller.
        uint32_t len = uint32_t(kExchangePubLen);
        return card_result("get_exchange_pubkey Failed 0x%08x\n",
                           ops->get_exchange_pubkey(&s->card,
                                                    static_cast<uint8_t *>(out->pParameter), &len));
    }
    case CK_EXTEND_GETEXCHANGESESSKEY: {
        if (!in->pParameter)
            return CKR_ARGUMENTS_BAD;
        if (in->ulParameterLen != 1)
            return CKR_BUFFER_TOO_SMALL;
        if (const CK_RV rv = bytes_out(out, kExchangeSessLen))
            return rv;
        if (const CK_RV rv = logged_in(s, "slot_extend: User Not Login 0x%08x\n"))
            return rv;
        // Read only now, after the pointer and the length of 1 have been checked.
        const uint8_t key = *static_cast<const uint8_t *>(in->pParameter);
        return card_result("get_exchange_sesskey Failed 0x%08x\n",
                           ops->get_exchange_sesskey(&s->card, key,
                                                     static_cast<uint8_t *>(out->pParameter)));
    }
    case CK_EXTEND_GETBUSY:
        return any_user_session(out);
    case CK_EXTEND_DESTROYCARD:
        return destroy_card(s);
    case CK_EXTEND_GETDEVSTATUS:
        return device_status(s, out, true);
    case CK_EXTEND_STARTALGTEST: {
        if (const CK_RV rv = u32_out(out))
            return rv;
        if (const CK_RV rv = logged_in(s))
            return rv;
        // A role other than the user may start the test only if it supplies a report function; the
        // user may leave it NULL.
        if (s->card.login_user != CKU_USER && !in->pParameter) {
            LogFile(LOG_LEVEL_ERROR, "P11", kExtend,
                    "case CK_EXTEND_STARTALGTEST session->login_user != CKU_USER.\n");
            return CKR_ACTION_PROHIBITED;
        }
        // Here pParameter is not the address of some data but the report function itself. The
        // bytes of the pointer are copied because a cast from an object pointer to a function
        // pointer is not guaranteed by the language. NULL yields a null `report`.
        alg_report_fn report = nullptr;
        std::memcpy(&report, &in->pParameter, sizeof(report));
        // The result of the start goes into the output and the command itself returns CKR_OK, so a
        // caller has to read the output to learn how the start went.
        put_u32(out, ops->start_alg_test(report));
        return CKR_OK;
    }
    case CK_EXTEND_STOPALGTEST:
        if (const CK_RV rv = user_only(s, "case CK_EXTEND_STOPALGTEST session->login_user != CKU_USER.\n"))
            return rv;
        return card_result("stop_alg_test Failed 0x%08x\n", ops->stop_alg_test());
    case CK_EXTEND_DO_ALG_CONDITION_TEST:
        if (const CK_RV rv = user_only(
                s, "case CK_EXTEND_DO_ALG_CONDITION_TEST session->login_user != CKU_USER\n"))
            return rv;
        return card_result("alg_condition_test Failed 0x%08x\n", ops->alg_condition_test());
    case CK_EXTEND_GETADUITLOG:
        if (!out->pParameter)
            return CKR_ARGUMENTS_BAD;
        if (const CK_RV rv = user_only(s, "case CK_EXTEND_GETADUITLOG session->login_user != CKU_USER.\n"))
            return rv;
        LogGet();
        return CKR_OK;
    default:
        break;
    }
    // Reached by numbers without a case above. 0, 29 and 33 give CKR_ACTION_PROHIBITED; the other
    // numbers from 1 to 32 give CKR_FUNCTION_NOT_SUPPORTED. A new command needs its case above
    // and, beyond 32, a higher kLastCommand.
    const CK_ULONG c = in->ulCommand;
    return c < 1 || c > kLastCommand || c == kProhibitedCommand ? CKR_ACTION_PROHIBITED
                                                                : CKR_FUNCTION_NOT_SUPPORTED;
}

// Ends every session's operation and drops its search state; logins and sessions stay.
void clean_session(p11_session &s, uint32_t index)
{
    // `index` must be the position of `s` in the session table, since the search is ended by index
    // and the operation by reference.
    if (s.op_active)
        p11_end_operation(&s);
    else
        slot_CleanOperation(&s);
    // The flag is saved and put back around the call, so C_FindObjectsInit sees the same
    // find_active after the cleanup as before it.
    const uint32_t find_active = s.find_active;
    object_FindObjectsFinal(index);
    s.find_active = find_active;
}

// Looks at no argument, session or lock, so its callers give the same answer in every state of the
// library.
CK_RV not_supported()
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}

} // namespace

extern "C" {

CK_RV C_DevProduce_Extend(const char *device, CK_UTF8CHAR_PTR so_pin, CK_ULONG so_pin_len,
                          CK_UTF8CHAR_PTR user_pin, CK_ULONG user_pin_len, CK_SLOT_ID_PTR slot)
{
    LogFile(LOG_LEVEL_INFO, "P11", "C_DevProduce_Extend", "begin.\n");
    // The lock is exclusive because the free slot and the missing card holder, once checked, must
    // still hold when the slot is added at the end.
    return p11_frame("C_DevProduce_Extend", p11_lock::exclusive, [=]() -> CK_RV {
        if (!device || !so_pin || !user_pin || !slot || so_pin_len < kPinMin
            || so_pin_len > kPinMax || user_pin_len < kPinMin || user_pin_len > kPinMax)
            return CKR_ARGUMENTS_BAD;
        // Tested before the card is written: a full table found only afterwards would leave a
        // produced card without a slot.
        if (p11_ctx->slot_count >= P11_MAX_SLOTS) {
            LogFile(LOG_LEVEL_ERROR, "P11", "C_DevProduce_Extend",
                    "Slot Count Out Of CK_MAX_SLOT_COUNT.\n");
            return CKR_VENDOR_SLOTS_FULL;
        }
        // Production works in the card layer's one card context: with another card loaded under
        // open sessions it would take that card's place. Refused before anything is written.
        if (const p11_slot *holder = slot_CardHolder()) {
            LogFile(LOG_LEVEL_ERROR, "P11", "C_DevProduce_Extend",
                    "Slot %u Holds The Card. Failed 0x%08x\n", holder->id,
                    unsigned(CKR_SESSION_EXISTS));
            return CKR_SESSION_EXISTS;
        }
        // Writes the card. The casts lose nothing, because both lengths were limited to 30 above.
        if (const uint32_t rc = vlt_dev_produce(nullptr, device, so_pin, uint32_t(so_pin_len),
                                                user_pin, uint32_t(user_pin_len)))
            return p11_fail("C_DevProduce_Extend", "vlt_dev_product Failed 0x%08x\n",
                            slot_map_rv(rc));
        // The new id is kept in a local until the slot exists, so the caller's *slot changes only
        // on success.
        CK_SLOT_ID id = 0;
        // Every failure of slot_AddSlot becomes CKR_DEVICE_ERROR. The card has been produced by
        // then, and nothing here undoes that.
        if (slot_AddSlot(device, &id, 0) != CKR_OK) {
            LogFile(LOG_LEVEL_ERROR, "P11", "C_DevProduce_Extend", "slot_AddSlot(%s) Failed 0X%08x\n",
                    device, unsigned(CKR_DEVICE_ERROR));
            return CKR_DEVICE_ERROR;
        }
        *slot = id;
        LogFile(LOG_LEVEL_INFO, "P11", "C_DevProduce_Extend", "success.\n");
        return CKR_OK;
    });
}

CK_RV C_CryptoExtend(CK_SESSION_HANDLE handle, CK_EXTEND_PARAM_PTR in, CK_EXTEND_PARAM_PTR out)
{
    // Destroying the card frees the whole context: that command holds the lock exclusively.
    const p11_lock mode = in && in->ulCommand == CK_EXTEND_DESTROYCARD ? p11_lock::exclusive
                                                                       : p11_lock::shared;
    // `in` had to be read above, before the frame, to pick the lock, which is why NULL is tested
    // there too. A NULL `in` takes the shared lock and is refused inside.
    return p11_frame("C_CryptoExtend", mode, [=]() -> CK_RV {
        if (!in || !out)
            return CKR_ARGUMENTS_BAD;
        p11_session *s = nullptr;
        uint32_t index = 0;
        // No command starts or steps an operation: each waits for a session in use.
        if (const CK_RV rv = p11_session_check("C_CryptoExtend", handle, false, &s, &index,
                                               p11_turn::wait))
            return rv;
        const CK_RV rv = run_command(s, index, in, out);
        // Logs the failure under the exported name, in addition to any entry the helper made. Only
        // `rv` is read here, as the session may be gone after CK_EXTEND_DESTROYCARD.
        return rv == CKR_OK ? rv : p11_fail("C_CryptoExtend", "slot_extend Failed 0x%08x\n", rv);
    });
}

CK_RV C_CleanFlags(CK_ULONG flag)
{
    // Exclusive, because it ends operations in sessions that belong to other callers.
    return p11_frame("C_CleanFlags", p11_lock::exclusive, [=]() -> CK_RV {
        // Only the low byte counts: 1 and 0x101 are accepted, 0 and 2 are refused.
        if ((flag & 0xFF) != 1)
            return CKR_ARGUMENTS_BAD;
        for (uint32_t i = 0; i < P11_MAX_SESSIONS; ++i)
            if (p11_ctx->sessions[i].handle)
                clean_session(p11_ctx->sessions[i], i);
        return CKR_OK;
    });
}

CK_RV C_EncryptUpdate_Extend(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG len,
                             CK_BYTE_PTR out, CK_ULONG_PTR out_len)
{
    return p11_frame("C_EncryptUpdate_Extend", p11_lock::shared, [=] {
        return p11_encrypt_update_with_iv(handle, data, len, out, out_len);
    });
}

CK_RV C_InitToken(CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR)
{
    return not_supported();
}

CK_RV C_DecryptUpdate_Extend()
{
    return not_supported();
}

CK_RV C_DeriveSessKey()
{
    return not_supported();
}

CK_RV C_GenerateExchangeKeyPair()
{
    return not_supported();
}

CK_RV C_GenerateLocalSessKey()
{
    return not_supported();
}

CK_RV C_PointMultiply()
{
    return not_supported();
}

CK_RV C_UnwrapRemoteSessKey()
{
    return not_supported();
}

CK_RV C_WrapLocalSessKey()
{
    return not_supported();
}

// Declared ahead because the table below needs this function's address, while its definition
// returns the address of the table.
CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR out);

} // extern "C"

namespace {

// The standard entries sit at their places of the standard list, the vendor entries after it.
static_assert(offsetof(CK_FUNCTION_LIST, C_WaitForSlotEvent)
                  == offsetof(CK_FUNCTION_LIST, C_Initialize) + 67 * sizeof(void *),
              "68 standard entries");
// Rules out padding or an extra member at the end, so that the first vendor entry can follow
// directly.
static_assert(sizeof(CK_FUNCTION_LIST) == offsetof(CK_FUNCTION_LIST, C_Initialize)
                                              + 68 * sizeof(void *),
              "nothing after the standard entries");
static_assert(offsetof(CK_FUNCTION_LIST_EXTEND, C_GenerateExchangeKeyPair)
                  == sizeof(CK_FUNCTION_LIST),
              "vendor entries follow the standard list");
// Counting from 0, the stubs take places 0 to 5 and C_CryptoExtend place 6. C_CleanFlags and the
// two update functions fill 7 to 9, which puts C_DevProduce_Extend at 10.
static_assert(offsetof(CK_FUNCTION_LIST_EXTEND, C_CryptoExtend)
                  == sizeof(CK_FUNCTION_LIST) + 6 * sizeof(void *),
              "six stubs before C_CryptoExtend");
static_assert(offsetof(CK_FUNCTION_LIST_EXTEND, C_DevProduce_Extend)
                  == sizeof(CK_FUNCTION_LIST) + 10 * sizeof(void *),
              "eleven vendor entries");

// Filled by position, so each name must stand in the order of the struct. The assertions above
// check the layout of the types, not this order: two functions with the same signature could
// change places here and still compile.
CK_FUNCTION_LIST_EXTEND g_functions = {
    {{2, 0x40},
     C_Initialize, C_Finalize, C_GetInfo, C_GetFunctionList, C_GetSlotList, C_GetSlotInfo,
     C_GetTokenInfo, C_GetMechanismList, C_GetMechanismInfo, C_InitToken, C_InitPIN, C_SetPIN,
     C_OpenSession, C_CloseSession, C_CloseAllSessions, C_GetSessionInfo, C_GetOperationState,
     C_SetOperationState, C_Login, C_Logout, C_CreateObject, C_CopyObject, C_DestroyObject,
     C_GetObjectSize, C_GetAttributeValue, C_SetAttributeValue, C_FindObjectsInit, C_FindObjects,
     C_FindObjectsFinal, C_EncryptInit, C_Encrypt, C_EncryptUpdate, C_EncryptFinal,
     C_DecryptInit, C_Decrypt, C_DecryptUpdate, C_DecryptFinal, C_DigestInit, C_Digest,
     C_DigestUpdate, C_DigestKey, C_DigestFinal, C_SignInit, C_Sign, C_SignUpdate, C_SignFinal,
     C_SignRecoverInit, C_SignRecover, C_VerifyInit, C_Verify, C_VerifyUpdate, C_VerifyFinal,
     C_VerifyRecoverInit, C_VerifyRecover, C_DigestEncryptUpdate, C_DecryptDigestUpdate,
     C_SignEncryptUpdate, C_DecryptVerifyUpdate, C_GenerateKey, C_GenerateKeyPair, C_WrapKey,
     C_UnwrapKey, C_DeriveKey, C_SeedRandom, C_GenerateRandom, C_GetFunctionStatus,
     C_CancelFunction, C_WaitForSlotEvent},
    C_GenerateExchangeKeyPair, C_GenerateLocalSessKey, C_WrapLocalSessKey, C_UnwrapRemoteSessKey,
    C_DeriveSessKey, C_PointMultiply, C_CryptoExtend, C_CleanFlags, C_EncryptUpdate_Extend,
    C_DecryptUpdate_Extend, C_DevProduce_Extend,
};

} // namespace

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR out)
{
    // Takes no lock and needs no context, since an application calls this to find C_Initialize in
    // the first place. The list is static and is not for the caller to free; the vendor entries
    // lie directly behind the standard part it points to.
    if (!out)
        return CKR_ARGUMENTS_BAD;
    *out = &g_functions.standard;
    return CKR_OK;
}
