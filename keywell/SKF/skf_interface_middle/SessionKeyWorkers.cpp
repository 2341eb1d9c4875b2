/*
 * Makes, wraps and closes SM4 and ZUC session keys. Import and set both map the algorithm to a key
 * type, open a PKCS#11 session, make the key object on it and give the two to newSessionKey, whose
 * record address becomes the caller's handle. Until that hand-over SkfSession and ObjectGuard hold
 * the session and the object, so an early return needs no clean-up code; keep() and release() then
 * pass them to the record. Wrapping and closing start from the record and work with the session it
 * holds.
 */
#include "SessionKeyWorkers.h"

#include "EccBlobs.h"
#include "HandleCheck.h"
#include "SealkitLink.h"
#include "SkfCascade.h"
#include "SkfLog.h"
#include "SkfObjects.h"
#include "SkfRegistry.h"
#include "SkfSession.h"
#include "TemporaryPublicKey.h"
#include "WorkerSupport.h"

namespace keywell {

namespace {

constexpr ULONG kSessionKeyBytes = 16;
// An SM2 ciphertext is its plain text plus a fixed overhead, so a wrapped 16-byte key has one
// valid length. M_SKF_ECCWrapSessionKeyEx sizes its buffer by this and refuses any other result.
constexpr ULONG kWrappedKeyBytes = kSessionKeyBytes + kEccCipherOverhead;
// SKF_SetSymmKey also takes the identifier in the upper half of the argument, marked by this bit.
constexpr ULONG kHighHalfMark = 0x04000000;

const CK_FUNCTION_LIST &f()
{
    return p11()->standard;
}

// Class, token, the usage flags and the key type of a session key; the value of `value` last
// when given.
struct SecretKeyTemplate {
    // The list stores addresses, not values, so this object, and the 16 bytes at `value` when
    // given, must stay alive until the PKCS#11 call that reads the list has returned.
    SecretKeyTemplate(CK_KEY_TYPE type, bool extractable, const BYTE *value)
        : keyType(type)
    {
        attributes = {{CKA_CLASS, &secretClass, sizeof(secretClass)}, {CKA_TOKEN, &no, sizeof(no)},
                      {CKA_ENCRYPT, &yes, sizeof(yes)},              {CKA_DECRYPT, &yes, sizeof(yes)},
                      {CKA_WRAP, &yes, sizeof(yes)},                 {CKA_UNWRAP, &yes, sizeof(yes)}};
        // When false the attribute is left out, not set to CK_FALSE, so the token's default
        // decides.
        if (extractable)
            attributes.push_back({CKA_EXTRACTABLE, &yes, sizeof(yes)});
        if (value)
            attributes.push_back({CKA_VALUE, const_cast<BYTE *>(value), kSessionKeyBytes});
        attributes.push_back({CKA_KEY_TYPE, &keyType, sizeof(keyType)});
    }
    // A copied attribute list would still point at the members of the object it was copied from,
    // which may be gone by then.
    SecretKeyTemplate(const SecretKeyTemplate &) = delete;

    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_KEY_TYPE keyType;
    std::vector<CK_ATTRIBUTE> attributes;
};

} // namespace

// Three identifiers fold into CKK_SM4, so the key type alone cannot give the identifier back; that
// is why the record keeps algId too. On false *keyType is left untouched.
bool sessionKeyType(ULONG algId, CK_KEY_TYPE *keyType)
{
    switch (algId) {
    case 0x401:
    case 0x402:
    case 0x408:
        *keyType = CKK_SM4;
        return true;
    case 0x801:
        *keyType = CKK_ZUC;
        return true;
    default:
        return false;
    }
}

// Session and key object belong to the record from here on, and M_SKF_CloseHandle ends both. The
// caller must therefore disarm its own guards. Application and container are null for a key made
// from plain bytes, which belongs to the device alone.
SKFHandle_sym *newSessionKey(SKFHandle_od *device, SKFHandle_oa *application, SKFHandle_oc *container,
                             ULONG session, ULONG key, ULONG algId)
{
    auto *record = new SKFHandle_sym;
    record->deviceHandle = device;
    record->applicationHandle = application;
    record->containerHandle = container;
    record->session = session;
    record->keyObject = key;
    record->algId = algId;
    SkfRegistry::instance().symmetric.insert(record);
    return record;
}

ULONG M_SKF_ImportSessionKey(HCONTAINER container, ULONG algId, BYTE *wrapped, ULONG wrappedLength, HANDLE *key)
{
    const char *worker = "M_SKF_ImportSessionKey";
    if (!container || !wrapped || !wrappedLength || !key)
        return invalidParameter(worker);
    CK_KEY_TYPE keyType = 0;
    if (!sessionKeyType(algId, &keyType)) {
        SKF_LOG(kSevError, worker, "%s input ulAlgID 0x%x return 0x%x", worker, algId, SAR_KEYUSAGEERR);
        return SAR_KEYUSAGEERR;
    }
    // The caller's length must cover the whole blob, its 16 cipher bytes included, before any
    // field of it is read.
    const auto *blob = reinterpret_cast<const ECCCIPHERBLOB *>(wrapped);
    if (wrappedLength < kEccCipherBlobHeader + kSessionKeyBytes || blob->CipherLen != kSessionKeyBytes)
        return invalidParameter(worker);
    if (const ULONG rv = checkContainerHandle(worker, container))
        return rv;
    const SKFHandle_c &record = containerOf(container);
    // Unwrapping uses the container's private key, so the user must be logged in to its
    // application; M_SKF_SetSymmKey touches no private key and has no such check.
    if (const ULONG rv = requireUserLogin(worker, *record.application, "import session key"))
        return rv;
    SkfSession session;
    if (const ULONG rv = openContainerSession(&record, session.out())) {
        SKF_LOG(kSevError, worker, "%s get session failed 0x%x and return 0x%x", worker, rv, SAR_FAIL);
        return SAR_FAIL;
    }
    ULONG privateKey = 0;
    if (const ULONG rv = findContainerKey(worker, session.get(), record, false, CKO_PRIVATE_KEY, false, &privateKey))
        return rv;
    // The same standardSm2 setting goes to fillCipherBlob when a key is wrapped, so both
    // directions follow one ciphertext form per device.
    Bytes cipher = tokenCiphertext(*blob, record.application->device->standardSm2);
    SecretKeyTemplate templ(keyType, true, nullptr);
    CK_MECHANISM sm2Mechanism = {CKM_SM2, nullptr, 0};
    // Declared after `session`, so it is destroyed first: on a failed return the key object is
    // dealt with while its session still exists.
    ObjectGuard newKey(session.get());
    if (const CK_RV rv = f().C_UnwrapKey(session.get(), &sm2Mechanism, privateKey, cipher.data(), cipher.size(),
                                         templ.attributes.data(), templ.attributes.size(), newKey.out())) {
        SKF_LOG(kSevError, worker, "%s return 0x%x for Adapter_C_UnwrapKey failure and return 0x%x", worker,
                static_cast<ULONG>(rv), SAR_FAIL);
        return SAR_FAIL;
    }
    SKFHandle_oc &handle = containerHandleOf(container);
    *key = newSessionKey(handle.applicationHandle->deviceHandle, handle.applicationHandle, &handle,
                         session.get(), newKey.keep(), algId);
    // Only now does the local holder let go of the session. Without this the session would close
    // on return, and PKCS#11 destroys a session's objects with it, leaving the caller a handle to
    // a dead key.
    session.release();
    SKF_LOG(kSevDebug, worker, "%s exit 0x%lx with output phKey %p", worker, 0UL, *key);
    return SAR_OK;
}

ULONG M_SKF_SetSymmKey(DEVHANDLE device, BYTE *keyBytes, ULONG algId, HANDLE *key)
{
    const char *worker = "M_SKF_SetSymmKey";
    if (!device || !keyBytes || !key)
        return invalidParameter(worker);
    // With the mark set the identifier is the upper 16 bits: 0x04010000 gives 0x401, an SM4 key.
    // Without it the argument is taken as it is, so 0x401 also gives 0x401.
    const ULONG algorithm = (algId & kHighHalfMark) ? algId >> 16 : algId;
    CK_KEY_TYPE keyType = 0;
    if (!sessionKeyType(algorithm, &keyType)) {
        SKF_LOG(kSevError, worker, "%s input ulAlgID 0x%x return 0x%x", worker, algId, SAR_KEYUSAGEERR);
        return SAR_KEYUSAGEERR;
    }
    if (const ULONG rv = checkDeviceHandle(worker, device))
        return rv;
    SkfSession session;
    if (const ULONG rv = openDevSession(&deviceOf(device), session.out())) {
        SKF_LOG(kSevError, worker, "%s get session failed 0x%x and return 0x%x", worker, rv, SAR_FAIL);
        return SAR_FAIL;
    }
    // There is no length argument: exactly 16 bytes are read from keyBytes, whatever the
    // algorithm.
    SecretKeyTemplate templ(keyType, false, keyBytes);
    ObjectGuard newKey(session.get());
    if (const CK_RV rv = f().C_CreateObject(session.get(), templ.attributes.data(), templ.attributes.size(),
                                            newKey.out())) {
        SKF_LOG(kSevError, worker, "%s Adapter_C_CreateObject failed 0x%x and return 0x%x", worker,
                static_cast<ULONG>(rv), SAR_FAIL);
        return SAR_FAIL;
    }
    *key = newSessionKey(static_cast<SKFHandle_od *>(device), nullptr, nullptr, session.get(), newKey.keep(),
                         algorithm);
    session.release();
    return SAR_OK;
}

// The temporary public key, the wrapping and the key being wrapped all use the record's session.
// The temporary object is destroyed when the function returns, on failure too, and the caller's
// blob is filled only after the wrapped length has been checked.
ULONG M_SKF_ECCWrapSessionKeyEx(HANDLE key, ECCPUBLICKEYBLOB *publicKey, ECCCIPHERBLOB *cipher)
{
    const char *worker = "M_SKF_ECCWrapSessionKeyEx";
    if (const ULONG rv = checkKeyCall(worker, key, publicKey && cipher && publicKeyValid(*publicKey)))
        return rv;
    // On input CipherLen is the room the caller has for cipher bytes. A call with 0 gets 16 back
    // with SAR_BUFFER_TOO_SMALL and can be repeated with a large enough blob; the token is not
    // used for this answer.
    if (cipher->CipherLen < kSessionKeyBytes) {
        cipher->CipherLen = kSessionKeyBytes;
        return SAR_BUFFER_TOO_SMALL;
    }
    const auto &record = *static_cast<SKFHandle_sym *>(key);
    const SKFHandle_d *device = record.deviceHandle->device;
    TemporaryPublicKey temporary(record.session);
    if (temporary.import(device, *publicKey) != SAR_OK) {
        SKF_LOG(kSevError, worker, "%s Import_ECC_PublicKey return 0x%x", worker, SAR_FAIL);
        return SAR_FAIL;
    }
    CK_MECHANISM sm2 = {CKM_SM2, nullptr, 0};
    BYTE wrapped[kWrappedKeyBytes] = {};
    CK_ULONG wrappedLength = sizeof(wrapped);
    const CK_RV rv = f().C_WrapKey(record.session, &sm2, temporary.object(), record.keyObject, wrapped, &wrappedLength);
    if (rv != CKR_OK) {
        SKF_LOG(kSevError, worker, "%s Adapter_C_WrapKey return 0x%x", worker, static_cast<ULONG>(rv));
        return SAR_FAIL;
    }
    if (wrappedLength != kWrappedKeyBytes) {
        SKF_LOG(kSevError, worker, "%s wrappedKeyLen %d error return 0x%x", worker, static_cast<int>(wrappedLength),
                SAR_FAIL);
        return SAR_FAIL;
    }
    fillCipherBlob(wrapped, wrappedLength, device->standardSm2, cipher);
    return SAR_OK;
}

ULONG M_SKF_CloseHandle(HANDLE handle)
{
    const char *worker = "M_SKF_CloseHandle";
    if (const ULONG rv = checkSymCall(worker, handle, true))
        return rv;
    auto *record = static_cast<SKFHandle_sym *>(handle);
    // The record is kept when this fails, so the handle stays registered and the caller can try to
    // close it again.
    if (endSessionKey(worker, *record) != SAR_OK)
        return SAR_FAIL;
    // Erased before the delete, so that the registry never holds a pointer to freed memory.
    SkfRegistry::instance().symmetric.erase(record);
    delete record;
    SKF_LOG(kSevDebug, worker, "%s exit with SAR_OK", worker);
    return SAR_OK;
}

} // namespace keywell
