/*
 * Handles device authentication and application PINs on the records behind the SKF handles. For
 * the device, an 8-byte random request leaves a challenge in the record, M_SKF_DevAuth decrypts
 * the caller's answer and compares it, and a match sets state 2, which M_SKF_ChangeDevAuthKey
 * requires. The PIN checks test the lock first, then compare, then count the attempt in memory,
 * and last write the whole application value to the token. The login state sits beside that value
 * and is not serialized with it.
 */
#include "AuthWorkers.h"

#include "HandleCheck.h"
#include "SealkitLink.h"
#include "SkfErrors.h"
#include "SkfLog.h"
#include "SkfObjects.h"
#include "SkfSession.h"
#include "WorkerSupport.h"
#include "keywell_settings.h"

#include <cstring>
#include <string>
#include <vector>

namespace keywell {

namespace {

// Search and creation both use the length without the closing zero byte; if only one changed, the
// stored key would no longer be found.
constexpr char kDevAuthKeyLabel[] = "deviceAuthKey";
constexpr ULONG kAuthLength = 16;
constexpr ULONG kChallengeLength = 8;
constexpr size_t kMinPinLength = 6;
constexpr ULONG kAdminType = 0;
constexpr ULONG kUserType = 1;
constexpr ULONG kOpened = 1;
constexpr ULONG kAdminLoggedIn = 3;
constexpr ULONG kUserLoggedIn = 4;

// One PIN of an application: its two stored forms and its counters.
struct PinOf {
    // Pointers into the application record, not copies: a change through them is what writeBack
    // serializes, and they are valid only while that record lives.
    std::vector<BYTE> *initial;
    std::vector<BYTE> *current;
    SkfPinBlock *block;
};

// Anything but admin yields the user PIN, so a caller that must refuse unknown types has to test
// the type itself.
PinOf pinOf(SKFHandle_a &application, bool admin)
{
    SkfApplicationValue &v = application.value;
    return admin ? PinOf{&v.adminInitial, &v.adminCurrent, &v.fields.admin}
                 : PinOf{&v.userInitial, &v.userCurrent, &v.fields.user};
}

// A different length fails at once, which also keeps the loop inside stored. Equal lengths are
// compared to the end: difference collects the XOR of each pair and stays 0 only when all bytes
// match.
bool matches(const std::vector<BYTE> &stored, const char *given)
{
    const size_t length = std::strlen(given);
    if (length != stored.size())
        return false;
    BYTE difference = 0;
    for (size_t i = 0; i < length; ++i)
        difference |= static_cast<BYTE>(stored[i] ^ static_cast<BYTE>(given[i]));
    return difference == 0;
}

bool empty(const char *pin)
{
    return !pin || !*pin;
}

// The counters after a comparison: reset when correct; one less, or locked at 0, when wrong.
// SAR_OK, SAR_PIN_INCORRECT or SAR_PIN_LOCKED, with the count to report.
ULONG countAttempt(const char *worker, const PinOf &pin, bool correct, ULONG *retry)
{
    if (correct) {
        // A correct PIN gives back the full allowance: with maxRetry 10 and 3 left, the count
        // returns to 10.
        pin.block->remainRetry = pin.block->maxRetry;
        *retry = pin.block->remainRetry;
        return SAR_OK;
    }
    SKF_LOG(kSevWarning, worker, "%s pin incorrect exit 0x%x", worker, SAR_PIN_INCORRECT);
    // At 1 this wrong attempt was the last one, and testing <= 1 keeps the decrement below from
    // wrapping at 0. With 3 left, three wrong PINs report 2, 1 and then 0 with SAR_PIN_LOCKED.
    if (pin.block->remainRetry <= 1) {
        pin.block->remainRetry = 0;
        *retry = 0;
        SKF_LOG(kSevError, worker, "%s pin locked exit 0x%x", worker, SAR_PIN_LOCKED);
        return SAR_PIN_LOCKED;
    }
    --pin.block->remainRetry;
    *retry = pin.block->remainRetry;
    return SAR_PIN_INCORRECT;
}

// Writes the whole record back to the application object; the record in memory stays as it
// is whatever happens.
ULONG writeBack(const char *worker, SKFHandle_a &application, const char *failureText)
{
    std::vector<BYTE> value;
    SerializationSKFValueApplication(&application.value.fields, &value);
    SkfSession session;
    if (const ULONG rv = openAppSession(&application, session.out())) {
        SKF_LOG(kSevError, worker, "%s get session failed 0x%x and return 0x%x", worker, rv, SAR_FAIL);
        return SAR_FAIL;
    }
    // The whole value is written each time, so the next successful write also stores changes that
    // an earlier failed one missed.
    if (const ULONG rv = writeObjectValue(session.get(), application.objectHandle, value)) {
        const ULONG status = p11Error2SkfError(rv);
        SKF_LOG(kSevError, worker, failureText, worker, status);
        return status;
    }
    return SAR_OK;
}

// The attempt's result unless the write-back failed.
ULONG countAndWriteBack(const char *worker, SKFHandle_a &application, const PinOf &pin, bool correct, ULONG *retry,
                        const char *failureText = "%s update infor error exit 0x%x")
{
    // Counting comes before the write, so the stored record includes this very attempt. A failed
    // write hides the PIN result: the caller gets the write's error even for a correct PIN.
    const ULONG result = countAttempt(worker, pin, correct, retry);
    const ULONG written = writeBack(worker, application, failureText);
    return written != SAR_OK ? written : result;
}

// The checks every PIN function starts with: its arguments, then the application handle.
ULONG checkPinCall(const char *worker, HAPPLICATION application, const ULONG *retry, const char *argumentText)
{
    // retry is required because lockedPin stores the count through it without a test. argumentText
    // is a format that takes the worker name and then the status.
    if (!application || !retry) {
        SKF_LOG(kSevError, worker, argumentText, worker, SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    return checkApplicationHandle(worker, application);
}

// Ends the call before any comparison when no attempts are left, so even the right PIN does not
// open a locked one. *retry is set in both cases, so later argument errors still return a valid
// count.
ULONG lockedPin(const char *worker, const PinOf &pin, ULONG *retry, const char *text = "%s pin already locked exit 0x%x")
{
    *retry = pin.block->remainRetry;
    if (pin.block->remainRetry != 0)
        return SAR_OK;
    SKF_LOG(kSevError, worker, text, worker, SAR_PIN_LOCKED);
    return SAR_PIN_LOCKED;
}

// The device authentication key object, made with the configured key when the token has none.
ULONG findOrCreateAuthKey(const char *worker, ULONG session, CK_OBJECT_HANDLE *key)
{
    CK_BBOOL yes = CK_TRUE;
    // CKA_TOKEN limits the search to stored objects, so a session object with the same label is
    // not taken for the key.
    CK_ATTRIBUTE search[] = {{CKA_LABEL, const_cast<char *>(kDevAuthKeyLabel), sizeof(kDevAuthKeyLabel) - 1},
                             {CKA_TOKEN, &yes, sizeof(yes)}};
    std::vector<CK_OBJECT_HANDLE> found;
    if (const CK_RV rv = findObjects(session, search, 2, &found)) {
        SKF_LOG(kSevError, worker, "%s find obj get 0x%x return 0x%x", worker, static_cast<ULONG>(rv),
                SAR_DEVICE_REMOVED);
        return SAR_DEVICE_REMOVED;
    }
    SKF_LOG(kSevDebug, worker, "%s find obj get key %d with handle 0x%x", worker, static_cast<int>(found.size()),
            found.empty() ? 0u : static_cast<ULONG>(found[0]));
    if (!found.empty()) {
        *key = found[0];
        return SAR_OK;
    }
    CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
    CK_KEY_TYPE keyType = CKK_SM4;
    BYTE value[KEYWELL_DEV_AUTH_KEY_LEN];
    std::memcpy(value, keywell_get_settings()->dev_auth_key, sizeof(value));
    // CKA_TOKEN makes the new object outlast the session, so the next call finds it by its label
    // instead of creating another.
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &keyClass, sizeof(keyClass)},
                            {CKA_LABEL, const_cast<char *>(kDevAuthKeyLabel), sizeof(kDevAuthKeyLabel) - 1},
                            {CKA_ENCRYPT, &yes, sizeof(yes)},
                            {CKA_DECRYPT, &yes, sizeof(yes)},
                            {CKA_TOKEN, &yes, sizeof(yes)},
                            {CKA_VALUE, value, sizeof(value)},
                            {CKA_KEY_TYPE, &keyType, sizeof(keyType)}};
    const CK_RV rv = p11()->standard.C_CreateObject(session, templ, 7, key);
    std::memset(value, 0, sizeof(value));
    if (rv != CKR_OK) {
        SKF_LOG(kSevError, worker, "%s create obj get 0x%x return 0x%x", worker, static_cast<ULONG>(rv),
                SAR_DEVICE_REMOVED);
        return SAR_DEVICE_REMOVED;
    }
    SKF_LOG(kSevDebug, worker, "%s create obj get 0x%x", worker, static_cast<ULONG>(rv));
    return SAR_OK;
}

// The 16 bytes decrypted under the device authentication key.
ULONG decryptAuthData(const char *worker, ULONG session, CK_OBJECT_HANDLE key, BYTE *data, std::vector<BYTE> *plain)
{
    CK_MECHANISM mechanism = {CKM_SM4_ECB, nullptr, 0};
    if (const CK_RV rv = p11()->standard.C_DecryptInit(session, &mechanism, key)) {
        SKF_LOG(kSevError, worker, "%s auth init get 0x%x return 0x%x,errno: %d", worker, static_cast<ULONG>(rv),
                SAR_UNKNOWNERR, 0);
        return SAR_UNKNOWNERR;
    }
    CK_ULONG length = 0;
    // Without an output buffer the token only reports the size needed and leaves the operation
    // active, so the second call can do the decryption.
    CK_RV rv = p11()->standard.C_Decrypt(session, data, kAuthLength, nullptr, &length);
    if (rv == CKR_OK) {
        plain->assign(length, 0);
        rv = p11()->standard.C_Decrypt(session, data, kAuthLength, plain->data(), &length);
    }
    if (rv != CKR_OK) {
        SKF_LOG(kSevError, worker, "%s auth get 0x%x return 0x%x", worker, static_cast<ULONG>(rv), SAR_FAIL);
        return SAR_FAIL;
    }
    // M_SKF_DevAuth reads 16 bytes of the result, so a shorter one must stop here.
    if (length != kAuthLength) {
        SKF_LOG(kSevError, worker, "%s auth length error return 0x%x", worker, SAR_FAIL);
        return SAR_FAIL;
    }
    return SAR_OK;
}

} // namespace

// Fills the caller's buffer from the token's generator. A request of exactly 8 bytes also replaces
// the pending challenge, so only the latest one can be answered; other lengths leave it alone.
ULONG M_SKF_GenRandom(DEVHANDLE device, BYTE *random, ULONG length)
{
    const char *name = "M_SKF_GenRandom";
    if (!random || length == 0)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = checkDeviceHandle(name, device))
        return rv;
    auto *handle = static_cast<SKFHandle_od *>(device);
    SkfSession session;
    if (const ULONG rv = openDevSession(handle->device, session.out())) {
        SKF_LOG(kSevError, name, "get session failed return 0x%x", rv);
        return rv == SAR_INVALIDHANDLEERR ? rv : SAR_FAIL;
    }
    if (const CK_RV rv = p11()->standard.C_GenerateRandom(session.get(), random, length)) {
        SKF_LOG(kSevError, name, "%s read container failed 0x%x and return 0x%x", name, static_cast<ULONG>(rv),
                SAR_FAIL);
        return SAR_FAIL;
    }
    if (length == kChallengeLength) {
        // The whole challenge buffer is cleared first because M_SKF_DevAuth compares 16 bytes: the
        // 8 random ones and the zeros after them.
        std::memset(handle->challenge, 0, sizeof(handle->challenge));
        std::memcpy(handle->challenge, random, kChallengeLength);
        handle->challengePending = true;
    }
    return SAR_OK;
}

// Decrypts the 16 bytes with the device key and compares them with the pending challenge. For
// random bytes R the caller must therefore encrypt R followed by eight zero bytes under that key.
ULONG M_SKF_DevAuth(DEVHANDLE device, BYTE *data, ULONG length)
{
    const char *name = "M_SKF_DevAuth";
    if (!device || !data || length != kAuthLength) {
        SKF_LOG(kSevError, name, "%s return 0x%x", name, SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    if (const ULONG rv = checkDeviceHandle(name, device))
        return rv;
    auto *handle = static_cast<SKFHandle_od *>(device);
    // A new attempt drops an earlier authentication at once, so a failure further down leaves the
    // device unauthenticated.
    handle->state = 1;
    SkfSession session;
    if (const ULONG rv = openDevSession(handle->device, session.out())) {
        SKF_LOG(kSevError, name, "get session failed with return 0x%x return 0x%x", rv, SAR_DEVICE_REMOVED);
        return SAR_DEVICE_REMOVED;
    }
    CK_OBJECT_HANDLE key = 0;
    if (const ULONG rv = findOrCreateAuthKey(name, session.get(), &key))
        return rv;
    std::vector<BYTE> plain;
    const ULONG decrypted = decryptAuthData(name, session.get(), key, data, &plain);
    // Each attempt uses the challenge up, whatever its outcome.
    const bool pending = handle->challengePending;
    // pending keeps the old flag for the test below. Clearing it before the result is looked at
    // means that sending the same answer again needs a new random request first.
    handle->challengePending = false;
    if (decrypted != SAR_OK)
        return decrypted;
    BYTE difference = 0;
    for (ULONG i = 0; i < kAuthLength; ++i)
        difference |= static_cast<BYTE>(plain[i] ^ handle->challenge[i]);
    // The flag is needed besides the comparison: the challenge bytes stay in the record after use
    // and would still match.
    if (!pending || difference != 0) {
        SKF_LOG(kSevError, name, "%s auth error return 0x%x", name, SAR_FAIL);
        return SAR_FAIL;
    }
    handle->state = 2;
    return SAR_OK;
}

// Overwrites the value of the existing key object, so its label stays and later searches still
// find it. Needs a successful M_SKF_DevAuth on the same handle, whose state remains 2 afterwards.
ULONG M_SKF_ChangeDevAuthKey(DEVHANDLE device, BYTE *key, ULONG length)
{
    const char *name = "M_SKF_ChangeDevAuthKey";
    if (!device || !key || length != kAuthLength) {
        SKF_LOG(kSevError, name, "%s exit 0x%x", name, SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    if (const ULONG rv = checkDeviceHandle(name, device))
        return rv;
    auto *handle = static_cast<SKFHandle_od *>(device);
    if (handle->state != 2) {
        SKF_LOG(kSevError, name, "%s return 0x%x due device is not authorized", name, SAR_USER_NOT_LOGGED_IN);
        return SAR_USER_NOT_LOGGED_IN;
    }
    SkfSession session;
    if (const ULONG rv = openDevSession(handle->device, session.out())) {
        SKF_LOG(kSevError, name, "%s get session failed 0x%x and return 0x%x", name, rv, SAR_FAIL);
        return SAR_FAIL;
    }
    CK_ATTRIBUTE search[] = {{CKA_LABEL, const_cast<char *>(kDevAuthKeyLabel), sizeof(kDevAuthKeyLabel) - 1}};
    std::vector<CK_OBJECT_HANDLE> found;
    if (const CK_RV rv = findObjects(session.get(), search, 1, &found)) {
        SKF_LOG(kSevError, name, "%s find obj get 0x%x", name, static_cast<ULONG>(rv));
        return p11Error2SkfError(static_cast<ULONG>(rv));
    }
    if (found.empty()) {
        SKF_LOG(kSevError, name, "%s find obj get 0x%x", name, 0u);
        return SAR_FAIL;
    }
    CK_ATTRIBUTE value = {CKA_VALUE, key, kAuthLength};
    if (const CK_RV rv = p11()->standard.C_SetAttributeValue(session.get(), found[0], &value, 1)) {
        SKF_LOG(kSevError, name, "%s update obj get 0x%x", name, static_cast<ULONG>(rv));
        return SAR_WRITEFILEERR;
    }
    return SAR_OK;
}

// Compares the PIN with the current stored one and charges the attempt to the chosen PIN's
// counter. A locked PIN, an empty PIN or an unknown type returns before the comparison and costs
// no attempt.
ULONG M_SKF_VerifyPIN(HAPPLICATION application, ULONG type, LPSTR pin, ULONG *retry)
{
    const char *name = "M_SKF_VerifyPIN";
    if (const ULONG rv = checkPinCall(name, application, retry, "%s exit 0x%x, ulretrycount"))
        return rv;
    SKF_LOG(kSevVerbose, name, "type %d", static_cast<int>(type));
    SKFHandle_a &app = applicationOf(application);
    const PinOf chosen = pinOf(app, type == kAdminType);
    if (const ULONG rv = lockedPin(name, chosen, retry))
        return rv;
    if (empty(pin))
        return SAR_INVALIDPARAMERR;
    if (type != kAdminType && type != kUserType)
        return SAR_USER_TYPE_INVALID;
    const bool correct = matches(*chosen.current, pin);
    // One field holds the login state, so a wrong PIN of either type also ends an earlier login.
    app.loginState = correct ? (type == kAdminType ? kAdminLoggedIn : kUserLoggedIn) : kOpened;
    return countAndWriteBack(name, app, chosen, correct, retry);
}

// Sets a new PIN when the old one matches; a wrong old PIN uses up an attempt, as in
// M_SKF_VerifyPIN. The login state is not touched.
ULONG M_SKF_ChangePIN(HAPPLICATION application, ULONG type, LPSTR oldPin, LPSTR newPin, ULONG *retry)
{
    const char *name = "M_SKF_ChangePIN";
    if (const ULONG rv = checkPinCall(name, application, retry, "%s exit 0x%x"))
        return rv;
    SKFHandle_a &app = applicationOf(application);
    const PinOf chosen = pinOf(app, type == kAdminType);
    if (const ULONG rv = lockedPin(name, chosen, retry))
        return rv;
    if (empty(oldPin) || empty(newPin))
        return SAR_INVALIDPARAMERR;
    // Tested before the comparison, so a new PIN that is too short costs no attempt: five
    // characters are refused, six pass.
    if (std::strlen(newPin) < kMinPinLength) {
        SKF_LOG(kSevError, name, "%s pin length is too short!", name);
        return SAR_PIN_LEN_RANGE;
    }
    const bool correct = matches(*chosen.current, oldPin);
    // The new PIN goes into memory before countAndWriteBack, so it reaches the token in the same
    // write as the reset counter.
    if (correct)
        app.value.assignPin(chosen.current, reinterpret_cast<const BYTE *>(newPin), std::strlen(newPin));
    return countAndWriteBack(name, app, chosen, correct, retry, "%s update log in infor exit 0x%x");
}

// Answers from the record in memory and changes nothing. The default flag compares the initial PIN
// with the current one, so changing back to the initial PIN sets it again.
ULONG M_SKF_GetPINInfo(HAPPLICATION application, ULONG type, ULONG *maxRetry, ULONG *remainRetry, BOOL *defaultPin)
{
    const char *name = "M_SKF_GetPINInfo";
    if (!application || !maxRetry || !remainRetry || !defaultPin)
        return SAR_INVALIDPARAMERR;
    if (type != kAdminType && type != kUserType) {
        SKF_LOG(kSevError, name, "%s exit 0x%x", name, SAR_USER_TYPE_INVALID);
        return SAR_USER_TYPE_INVALID;
    }
    if (const ULONG rv = checkApplicationHandle(name, application))
        return rv;
    const PinOf chosen = pinOf(applicationOf(application), type == kAdminType);
    *maxRetry = chosen.block->maxRetry;
    *remainRetry = chosen.block->remainRetry;
    *defaultPin = *chosen.initial == *chosen.current ? TRUE : FALSE;
    return SAR_OK;
}

// Lets the admin PIN set a new user PIN and restore the user's retry count. The attempt is charged
// to the admin PIN, and *retry reports the admin's count, not the user's.
ULONG M_SKF_UnblockPIN(HAPPLICATION application, LPSTR adminPin, LPSTR newUserPin, ULONG *retry)
{
    const char *name = "M_SKF_UnblockPIN";
    if (const ULONG rv = checkPinCall(name, application, retry, "%s exit 0x%x"))
        return rv;
    SKFHandle_a &app = applicationOf(application);
    // An existing login ends here, even when the call fails further down.
    app.loginState = kOpened;
    const PinOf admin = pinOf(app, true);
    if (const ULONG rv = lockedPin(name, admin, retry, "%s admin pin already locked exit 0x%x"))
        return rv;
    if (empty(adminPin) || empty(newUserPin))
        return SAR_INVALIDPARAMERR;
    const bool correct = matches(*admin.current, adminPin);
    if (correct) {
        const PinOf user = pinOf(app, false);
        app.value.assignPin(user.current, reinterpret_cast<const BYTE *>(newUserPin), std::strlen(newUserPin));
        user.block->remainRetry = user.block->maxRetry;
    }
    return countAndWriteBack(name, app, admin, correct, retry);
}

// Logs the application out by resetting loginState in memory; the retry counters and the token
// stay as they are.
ULONG M_SKF_ClearSecureState(HAPPLICATION application)
{
    const char *name = "M_SKF_ClearSecureState";
    if (!application) {
        SKF_LOG(kSevError, name, "%s return 0x%x for app check failer", name, SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    if (HandleCheck().Check(application) != SAR_OK)
        return SAR_INVALIDHANDLEERR;
    applicationOf(application).loginState = kOpened;
    return SAR_OK;
}

} // namespace keywell
