/*
 * Carries out the SM2 work of keywell: key pair generation and import, signing, verification,
 * encryption, decryption and session key export. Work with a container's keys or a caller's public
 * key opens a session and runs on the token, while a private key passed in a blob is used in
 * software after a check of the device handle. Arguments are checked first, and output blobs are
 * filled once the cryptographic step has succeeded. Guards own sessions and new token objects, so
 * an early return cleans up unless keep() or release() has been called.
 */
#include "EccWorkers.h"

#include "EccBlobs.h"
#include "HandleCheck.h"
#include "SealkitLink.h"
#include "SessionKeyWorkers.h"
#include "SkfCascade.h"
#include "SkfErrors.h"
#include "SkfLog.h"
#include "SkfObjects.h"
#include "SkfSession.h"
#include "SoftwareSm2.h"
#include "TemporaryPublicKey.h"
#include "WorkerSupport.h"
#include "wipe.h"

#include <cstring>
#include <memory>

namespace keywell {

namespace {

constexpr ULONG kPublicBlobBytes = sizeof(ECCPUBLICKEYBLOB);
constexpr ULONG kSessionKeyBytes = 16;
// 16 + 96 = 112 bytes: 64 of C1, 32 of C3 and a C2 as long as the key.
constexpr ULONG kWrappedKeyBytes = kSessionKeyBytes + kEccCipherOverhead;
constexpr ULONG kEnvelopeVersion = 1;
constexpr ULONG kEnvelopeAlgorithm = 0x401;   // SM4-ECB
// Four SM4 blocks; the 32-byte private key sits right-aligned in them, as values do in the blob
// fields.
constexpr ULONG kEnvelopedKeyBytes = 64;

// For mechanisms that go without a parameter: ECB has no IV, and the SM2 and key generation calls
// here pass none either.
CK_MECHANISM mechanism(CK_MECHANISM_TYPE type)
{
    return CK_MECHANISM{type, nullptr, 0};
}

const CK_FUNCTION_LIST &f()
{
    return p11()->standard;
}

// Handle check, the user login when `action` is given, and a session on the container's device.
ULONG openForContainer(const char *worker, HCONTAINER container, const char *action, SkfSession *session)
{
    // The handle check comes first because containerOf() follows the handle in the steps after it.
    if (const ULONG rv = checkContainerHandle(worker, container))
        return rv;
    // A null `action` skips the login. M_SKF_ECCExportSessionKey and M_SKF_ExportPublicKey pass
    // null; neither uses a private key of the container.
    if (action) {
        if (const ULONG rv = requireUserLogin(worker, *containerOf(container).application, action))
            return rv;
    }
    // The cause goes to the log alone; the caller gets SAR_FAIL whatever the session failure was.
    if (const ULONG rv = openContainerSession(&containerOf(container), session->out())) {
        SKF_LOG(kSevError, worker, "%s get session failed 0x%x and return 0x%x", worker, rv, SAR_FAIL);
        return SAR_FAIL;
    }
    return SAR_OK;
}

// The device counterpart of openForContainer, without a login step: the calls that come here bring
// their own public key and use no stored one.
ULONG openForDevice(const char *worker, DEVHANDLE device, SkfSession *session)
{
    if (const ULONG rv = checkDeviceHandle(worker, device))
        return rv;
    if (const ULONG rv = openDevSession(&deviceOf(device), session->out())) {
        SKF_LOG(kSevError, worker, "%s get session failed 0x%x and return 0x%x", worker, rv, SAR_FAIL);
        return SAR_FAIL;
    }
    return SAR_OK;
}

// x || y of a public key object; false unless it reads 64 bytes.
bool readPublicValue(ULONG session, ULONG object, BYTE xy[64])
{
    // C_GetAttributeValue takes ulValueLen as the room in `xy` and puts the real length there, so
    // a shorter value, which would leave part of `xy` unwritten, is refused as well.
    CK_ATTRIBUTE read = {CKA_VALUE, xy, kEccPublicBytes};
    return f().C_GetAttributeValue(session, object, &read, 1) == CKR_OK && read.ulValueLen == kEccPublicBytes;
}

// One SM2 encryption or decryption on the token: `out` is resized to what it produced.
CK_RV sm2Crypt(ULONG session, ULONG key, bool encrypt, const Bytes &in, Bytes *out)
{
    CK_MECHANISM sm2 = mechanism(CKM_SM2);
    // The size of `out` on entry is the room offered to the token, so callers size it first: plain
    // text plus 96 bytes for an encryption.
    CK_ULONG length = out->size();
    CK_BYTE_PTR input = const_cast<BYTE *>(in.data());
    CK_RV rv = encrypt ? f().C_EncryptInit(session, &sm2, key) : f().C_DecryptInit(session, &sm2, key);
    if (rv == CKR_OK) {
        rv = encrypt ? f().C_Encrypt(session, input, in.size(), out->data(), &length)
                     : f().C_Decrypt(session, input, in.size(), out->data(), &length);
    }
    // A failure leaves `out` empty, so that bytes the token did not write cannot pass for a
    // result.
    out->resize(rv == CKR_OK ? length : 0);
    return rv;
}

// A session on the device with the caller's public key as a temporary object on it, destroyed
// before the session closes.
struct PublicKeyCall {
    ULONG open(const char *worker, DEVHANDLE device, const ECCPUBLICKEYBLOB &blob)
    {
        if (const ULONG rv = openForDevice(worker, device, &session))
            return rv;
        // Made only now because it needs the handle of an open session, hence a pointer rather
        // than a plain member.
        key = std::make_unique<TemporaryPublicKey>(session.get());
        if (const ULONG rv = key->import(&deviceOf(device), blob)) {
            SKF_LOG(kSevError, worker, "%s Import_ECC_PublicKey return 0x%x", worker, rv);
            return SAR_FAIL;
        }
        return SAR_OK;
    }

    // Members are destroyed in reverse order, so `key` must stay declared after `session` for its
    // object to be removed while the session is still open.
    SkfSession session;
    std::unique_ptr<TemporaryPublicKey> key;
};

// SM4-ECB of whole blocks under a secret key object, without padding.
CK_RV sm4Ecb(ULONG session, ULONG key, bool encrypt, const BYTE *in, CK_ULONG length, BYTE *out)
{
    CK_MECHANISM ecb = mechanism(CKM_SM4_ECB);
    // `length` must be a multiple of the 16-byte block; the calls in this code pass 48 and 64.
    CK_ULONG produced = length;
    CK_RV rv = encrypt ? f().C_EncryptInit(session, &ecb, key) : f().C_DecryptInit(session, &ecb, key);
    if (rv == CKR_OK) {
        rv = encrypt ? f().C_Encrypt(session, const_cast<BYTE *>(in), length, out, &produced)
                     : f().C_Decrypt(session, const_cast<BYTE *>(in), length, out, &produced);
    }
    // ECB without padding yields as many bytes as it takes, so a different count is turned into an
    // error even when the token answered CKR_OK.
    return rv == CKR_OK && produced != length ? CKR_FUNCTION_FAILED : rv;
}

// Wipes a buffer of secret bytes on every way out.
struct SecretBytes {
    explicit SecretBytes(size_t length) : bytes(length, 0) {}
    ~SecretBytes() { sk_wipe(bytes.data(), bytes.size()); }
    // Keep the length fixed after construction: growing the vector would move the bytes and free
    // the old storage unwiped.
    Bytes bytes;
};

// The encryption pair of an envelope: the private key d (created, or unwrapped under the
// envelope key when sealkit refuses to create it) and the public key xy, both left to `privateKey` and
// `publicKey`, which destroy them unless the caller keeps them.
ULONG createEncryptionPair(const char *worker, ULONG session, const Bytes &id, const BYTE d[32],
                           ULONG envelopeKey, const Bytes &xy, ObjectGuard *privateKey,
                           ObjectGuard *publicKey)
{
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY, publicClass = CKO_PUBLIC_KEY;
    CK_KEY_TYPE sm2 = CKK_SM2;
    // CKA_VALUE must stay last: the unwrap below passes only the first 7 of these 8 attributes,
    // because there the value comes out of the wrapped bytes. CKA_SIGN here and CKA_VERIFY on the
    // public half are false, which keeps this pair to encryption.
    CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &yes, sizeof(yes)},
                                      {CKA_CLASS, &privateClass, sizeof(privateClass)},
                                      {CKA_ID, const_cast<BYTE *>(id.data()), id.size()},
                                      {CKA_DECRYPT, &yes, sizeof(yes)},
                                      {CKA_SIGN, &no, sizeof(no)},
                                      {CKA_UNWRAP, &yes, sizeof(yes)},
                                      {CKA_KEY_TYPE, &sm2, sizeof(sm2)},
                                      {CKA_VALUE, const_cast<BYTE *>(d), kEccValueBytes}};
    // A refusal here is not final: the same attributes are tried again through C_UnwrapKey, and
    // only a failure there ends the call.
    if (f().C_CreateObject(session, privateTemplate, 8, privateKey->out()) != CKR_OK) {
        // d followed by one block of padding, encrypted under the envelope key, unwraps to the key.
        SecretBytes padded(kEccValueBytes + 16);
        std::memcpy(padded.bytes.data(), d, kEccValueBytes);
        // This is PKCS#7 padding, which adds a full block of 0x10 when the data already ends on a
        // block boundary: 32 + 16 = 48 bytes, three SM4 blocks.
        std::memset(padded.bytes.data() + kEccValueBytes, 0x10, 16);
        Bytes wrapped(padded.bytes.size());
        CK_RV rv = sm4Ecb(session, envelopeKey, true, padded.bytes.data(), padded.bytes.size(), wrapped.data());
        CK_MECHANISM ecb = mechanism(CKM_SM4_ECB);
        if (rv == CKR_OK)
            rv = f().C_UnwrapKey(session, &ecb, envelopeKey, wrapped.data(), wrapped.size(), privateTemplate, 7,
                                 privateKey->out());
        if (rv != CKR_OK) {
            SKF_LOG(kSevError, worker, "unwrap prikey,Adapter_C_UnwrapKey return 0x%x", static_cast<ULONG>(rv));
            return SAR_FAIL;
        }
    }
    CK_ATTRIBUTE publicTemplate[] = {{CKA_CLASS, &publicClass, sizeof(publicClass)},
                                     {CKA_TOKEN, &yes, sizeof(yes)},
                                     {CKA_ENCRYPT, &yes, sizeof(yes)},
                                     {CKA_VERIFY, &no, sizeof(no)},
                                     {CKA_EXTRACTABLE, &yes, sizeof(yes)},
                                     {CKA_ID, const_cast<BYTE *>(id.data()), id.size()},
                                     {CKA_WRAP, &yes, sizeof(yes)},
                                     {CKA_KEY_TYPE, &sm2, sizeof(sm2)},
                                     {CKA_VALUE, const_cast<BYTE *>(xy.data()), xy.size()}};
    // CKR_OK is 0, so a nonzero code enters the branch. The private key made above is then left to
    // its guard in the caller, which destroys it.
    if (const CK_RV rv = f().C_CreateObject(session, publicTemplate, 9, publicKey->out())) {
        SKF_LOG(kSevError, worker, "%s Adapter_C_CreateObject failed 0x%x and return 0x%x", worker,
                static_cast<ULONG>(rv), SAR_FAIL);
        return SAR_FAIL;
    }
    return SAR_OK;
}

// The new pair must decrypt what its public half encrypts.
bool pairWorks(ULONG session, ULONG privateKey, ULONG publicKey)
{
    const Bytes probe = {0x01, 0x02, 0x03, 0x04};
    // Four probe bytes encrypt to 4 + 96 = 100. sm2Crypt cuts `plain` down to what was decrypted,
    // so the comparison covers the length as well as the content.
    Bytes cipher(100), plain(100);
    return sm2Crypt(session, publicKey, true, probe, &cipher) == CKR_OK &&
           sm2Crypt(session, privateKey, false, cipher, &plain) == CKR_OK && plain == probe;
}

// An envelope this system can open: version 1, SM4-ECB, a 256-bit key and a 16-byte key.
bool envelopeAcceptable(const ENVELOPEDKEYBLOB *envelope)
{
    // The null test must come first. Pinning CipherLen to 16 also bounds what tokenCiphertext
    // later reads from the caller's blob.
    return envelope && envelope->Version == kEnvelopeVersion && envelope->ulSymmAlgID == kEnvelopeAlgorithm &&
           envelope->PubKey.BitLen == kEccBits && envelope->ECCCipherBlob.CipherLen == kSessionKeyBytes &&
           publicKeyValid(envelope->PubKey);
}

} // namespace

// Replaces the container's signing pair: the old one is destroyed, a new one is generated on the
// token under the signing identifier, and its public half is returned. `blob` is written only on
// success.
ULONG M_SKF_GenECCKeyPair(HCONTAINER container, ULONG algId, ECCPUBLICKEYBLOB *blob)
{
    const char *worker = "M_SKF_GenECCKeyPair";
    SKF_LOG(kSevDebug, worker, "%s entry with %p, alg id 0x%x", worker, container, algId);
    if (!container || !blob)
        return invalidParameter(worker);
    SkfSession session;
    if (const ULONG rv = openForContainer(worker, container, "Gen keypair", &session))
        return rv;
    const SKFHandle_c &record = containerOf(container);
    // `true` selects the signing pair, here and in assembleKeyId. The old pair has to go first
    // because the token keeps one pair per identifier, and nothing after this point can bring it
    // back.
    if (const ULONG rv = destroyKeyPair(worker, session.get(), record, true)) {
        SKF_LOG(kSevError, worker, "%s destroyObjByTemplate return 0x%x", worker, rv);
        return rv;
    }
    // Both templates point into `id`, so it must stay alive and unchanged until the pair is
    // generated. The shared CKA_ID ties the two halves together.
    Bytes id = assembleKeyId(record, true);
    CK_BBOOL yes = CK_TRUE;
    CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY, privateClass = CKO_PRIVATE_KEY;
    CK_KEY_TYPE sm2 = CKK_SM2;
    CK_ATTRIBUTE publicTemplate[] = {{CKA_CLASS, &publicClass, sizeof(publicClass)},
                                     {CKA_TOKEN, &yes, sizeof(yes)},
                                     {CKA_ENCRYPT, &yes, sizeof(yes)},
                                     {CKA_EXTRACTABLE, &yes, sizeof(yes)},
                                     {CKA_VERIFY, &yes, sizeof(yes)},
                                     {CKA_ID, id.data(), id.size()},
                                     {CKA_WRAP, &yes, sizeof(yes)},
                                     {CKA_KEY_TYPE, &sm2, sizeof(sm2)}};
    // CKA_UNWRAP matters on a signing key too: M_SKF_ImportECCKeyPair opens its envelope with this
    // private key.
    CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &yes, sizeof(yes)},
                                      {CKA_CLASS, &privateClass, sizeof(privateClass)},
                                      {CKA_ID, id.data(), id.size()},
                                      {CKA_DECRYPT, &yes, sizeof(yes)},
                                      {CKA_SIGN, &yes, sizeof(yes)},
                                      {CKA_UNWRAP, &yes, sizeof(yes)},
                                      {CKA_KEY_TYPE, &sm2, sizeof(sm2)}};
    CK_MECHANISM generate = mechanism(CKM_SM2_KEY_PAIR_GEN);
    // Declared after `session`, so they are destroyed before it closes. Until keep() is called, an
    // early return removes both new token objects.
    ObjectGuard publicKey(session.get()), privateKey(session.get());
    if (const CK_RV rv = f().C_GenerateKeyPair(session.get(), &generate, publicTemplate, 8, privateTemplate, 7,
                                               publicKey.out(), privateKey.out())) {
        // The token's code is translated here, which lets the caller tell causes apart; failures
        // of the direct token calls in the other workers come back as SAR_FAIL.
        const ULONG status = p11Error2SkfError(static_cast<ULONG>(rv));
        SKF_LOG(kSevError, worker, "%s Adapter_C_GenerateKeyPair return 0x%x", worker, status);
        return status;
    }
    BYTE xy[kEccPublicBytes] = {};
    if (!readPublicValue(session.get(), publicKey.get(), xy)) {
        SKF_LOG(kSevError, worker, "%s get wrong pub key length return 0x%x", worker, SAR_FAIL);
        return SAR_FAIL;
    }
    // Kept only once the public value has been read, so that a failed call does not leave a pair
    // on the token whose public key the caller never received.
    publicKey.keep();
    privateKey.keep();
    fillPublicKeyBlob(xy, blob);
    SKF_LOG(kSevDebug, worker, "%s exit with %p", worker, container);
    return SAR_OK;
}

// Installs an encryption pair delivered in an envelope. The container's signing key unwraps an SM4
// key, that key decrypts the private key d, and d is matched against the envelope's public key in
// software. Only then is the old encryption pair replaced and the new one tried on the token.
ULONG M_SKF_ImportECCKeyPair(HCONTAINER container, ENVELOPEDKEYBLOB *envelope)
{
    const char *worker = "M_SKF_ImportECCKeyPair";
    if (!container || !envelopeAcceptable(envelope))
        return invalidParameter(worker);
    SkfSession session;
    if (const ULONG rv = openForContainer(worker, container, "import keypair", &session))
        return rv;
    const SKFHandle_c &record = containerOf(container);
    const bool standardOrder = record.application->device->standardSm2;
    ULONG signingKey = 0;
    // The envelope is opened with the container's signing private key, so the signing pair must
    // exist before an encryption pair can be imported.
    if (const ULONG rv = findContainerKey(worker, session.get(), record, true, CKO_PRIVATE_KEY, false, &signingKey))
        return rv;

    // The envelope's SM4 key, a session object that goes with this call.
    Bytes wrapped = tokenCiphertext(envelope->ECCCipherBlob, standardOrder);
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_KEY_TYPE sm4 = CKK_SM4;
    // The usage flags serve later steps: CKA_DECRYPT the enveloped private key, CKA_ENCRYPT and
    // CKA_UNWRAP the second attempt in createEncryptionPair.
    CK_ATTRIBUTE envelopeTemplate[] = {{CKA_CLASS, &secretClass, sizeof(secretClass)},
                                       {CKA_TOKEN, &no, sizeof(no)},
                                       {CKA_ENCRYPT, &yes, sizeof(yes)},
                                       {CKA_DECRYPT, &yes, sizeof(yes)},
                                       {CKA_WRAP, &yes, sizeof(yes)},
                                       {CKA_UNWRAP, &yes, sizeof(yes)},
                                       {CKA_KEY_TYPE, &sm4, sizeof(sm4)}};
    CK_MECHANISM sm2 = mechanism(CKM_SM2);
    ObjectGuard envelopeKey(session.get());
    if (const CK_RV rv = f().C_UnwrapKey(session.get(), &sm2, signingKey, wrapped.data(), wrapped.size(),
                                         envelopeTemplate, 7, envelopeKey.out())) {
        SKF_LOG(kSevError, worker, "%s return 0x%x for Adapter_C_UnwrapKey failure and return 0x%x", worker,
                static_cast<ULONG>(rv), SAR_FAIL);
        return SAR_FAIL;
    }

    Bytes id = assembleKeyId(record, false);
    logData(id.data(), id.size(), kSevVerbose, "encryptKeyID:");
    SecretBytes decrypted(kEnvelopedKeyBytes);
    if (sm4Ecb(session.get(), envelopeKey.get(), false, envelope->cbEncryptedPriKey, kEnvelopedKeyBytes,
               decrypted.bytes.data()) != CKR_OK) {
        SKF_LOG(kSevError, worker, "%s decrypt private key failed and return 0x%x", worker, SAR_FAIL);
        return SAR_FAIL;
    }
    // The key is the last 32 of the 64 decrypted bytes, at offset 32. `d` points into `decrypted`,
    // which must therefore outlive createEncryptionPair.
    const BYTE *d = decrypted.bytes.data() + kEnvelopedKeyBytes - kEccValueBytes;
    // ECB carries no integrity check, so a wrong SM4 key yields wrong bytes rather than an error.
    // This range check and the pair check below are what notice it.
    if (!privateKeyValid(d)) {
        SKF_LOG(kSevError, worker, "%s private key out of range, return 0x%x", worker, SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    // The token keeps one pair per identifier, so the new pair cannot be made beside the old
    // one: it proves itself in software first, and a bad envelope leaves the old pair alone.
    const Bytes xy = publicKeyValue(envelope->PubKey);
    if (!softwareSm2PairMatches(d, xy.data())) {
        SKF_LOG(kSevError, worker, "%s return 0x%x for SM2 keypair valid checking failure and return 0x%x", worker,
                SAR_FAIL, SAR_FAIL);
        return SAR_FAIL;
    }
    // `false` selects the encryption pair. Keep checks of the envelope's content above this line,
    // since the old pair cannot be restored after it.
    if (const ULONG rv = destroyKeyPair(worker, session.get(), record, false)) {
        SKF_LOG(kSevError, worker, "%s destroyObjByTemplate return 0x%x", worker, rv);
        return rv;
    }
    ObjectGuard privateKey(session.get()), publicKey(session.get());
    // createEncryptionPair answers nonzero on failure and `||` stops there, so pairWorks runs only
    // with both objects in place. On either failure the guards destroy what was created.
    if (createEncryptionPair(worker, session.get(), id, d, envelopeKey.get(), xy, &privateKey, &publicKey) ||
        !pairWorks(session.get(), privateKey.get(), publicKey.get())) {
        SKF_LOG(kSevError, worker, "%s return 0x%x for SM2 keypair valid checking failure and return 0x%x", worker,
                SAR_FAIL, SAR_FAIL);
        return SAR_FAIL;
    }
    privateKey.keep();
    publicKey.keep();
    SKF_LOG(kSevDebug, worker, "%s exit with %p", worker, container);
    return SAR_OK;
}

// Signs on the token with the container's signing key, after the user login check. The input is a
// 32-byte value, the size of the digest M_SKF_DigestFinal writes, not a message of free length.
ULONG M_SKF_ECCSignData(HCONTAINER container, BYTE *data, ULONG length, ECCSIGNATUREBLOB *signature)
{
    const char *worker = "M_SKF_ECCSignData";
    if (!container || !data || length != kEccValueBytes || !signature)
        return invalidParameter(worker);
    logData(data, length, kSevVerbose, "data to sign:");
    SkfSession session;
    if (const ULONG rv = openForContainer(worker, container, "sign data", &session))
        return rv;
    ULONG key = 0;
    if (const ULONG rv = findContainerKey(worker, session.get(), containerOf(container), true, CKO_PRIVATE_KEY,
                                          true, &key))
        return rv;
    CK_MECHANISM sm2 = mechanism(CKM_SM2);
    BYTE rs[64] = {};
    CK_ULONG rsLength = sizeof(rs);
    CK_RV rv = f().C_SignInit(session.get(), &sm2, key);
    if (rv == CKR_OK)
        rv = f().C_Sign(session.get(), data, length, rs, &rsLength);
    // CKR_OK with fewer than 64 bytes is refused too, since fillSignatureBlob reads a full r || s.
    if (rv != CKR_OK || rsLength != sizeof(rs)) {
        SKF_LOG(kSevError, worker, "%s Adapter_C_Sign return 0x%x", worker, static_cast<ULONG>(rv));
        return SAR_FAIL;
    }
    fillSignatureBlob(rs, signature);
    return SAR_OK;
}

// Verifies under the caller's public key, which is on the token only for the length of this call;
// no container or login is involved.
ULONG M_SKF_ECCVerify(DEVHANDLE device, ECCPUBLICKEYBLOB *key, BYTE *data, ULONG length, ECCSIGNATUREBLOB *signature)
{
    const char *worker = "M_SKF_ECCVerify";
    if (!device || !key || !data || !length || !signature || !publicKeyValid(*key))
        return invalidParameter(worker);
    logData(key, sizeof(*key), kSevVerbose, "input publice key:");
    logData(data, length, kSevVerbose, "input raw data:");
    logData(signature, sizeof(*signature), kSevVerbose, "input signature:");
    PublicKeyCall call;
    if (const ULONG rv = call.open(worker, device, *key))
        return rv;
    CK_MECHANISM sm2 = mechanism(CKM_SM2);
    Bytes rs = signatureValue(*signature);
    CK_RV rv = f().C_VerifyInit(call.session.get(), &sm2, call.key->object());
    if (rv == CKR_OK)
        rv = f().C_Verify(call.session.get(), data, length, rs.data(), rs.size());
    // A signature that does not verify and a token error both give SAR_FAIL; only the logged code
    // tells them apart.
    if (rv != CKR_OK) {
        SKF_LOG(kSevError, worker, "%s Adapter_C_Verify return 0x%x", worker, static_cast<ULONG>(rv));
        return SAR_FAIL;
    }
    return SAR_OK;
}

// Generates a session key on the token, wraps it under the recipient's public key into `cipher`,
// and returns a handle to the same key. Both sides can then use one key without its plain bytes
// passing through this function.
ULONG M_SKF_ECCExportSessionKey(HCONTAINER container, ULONG algId, ECCPUBLICKEYBLOB *key, ECCCIPHERBLOB *cipher,
                                HANDLE *sessionKey)
{
    const char *worker = "M_SKF_ECCExportSessionKey";
    if (!container || !key || !cipher || !sessionKey || !publicKeyValid(*key))
        return invalidParameter(worker);
    logData(key, sizeof(*key), kSevVerbose, "input public key:");
    CK_KEY_TYPE keyType = 0;
    if (!sessionKeyType(algId, &keyType)) {
        SKF_LOG(kSevError, worker, "%s input ulAlgID 0x%x return 0x%x", worker, algId, SAR_KEYUSAGEERR);
        return SAR_KEYUSAGEERR;
    }
    // CipherLen is the caller's room on entry and the needed size on refusal: 0 comes back as 16
    // with SAR_BUFFER_TOO_SMALL, before a key is generated.
    if (cipher->CipherLen < kSessionKeyBytes) {
        cipher->CipherLen = kSessionKeyBytes;
        return SAR_BUFFER_TOO_SMALL;
    }
    SkfSession session;
    if (const ULONG rv = openForContainer(worker, container, nullptr, &session))
        return rv;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    // CKA_EXTRACTABLE is needed by C_WrapKey below: PKCS#11 does not wrap a key that is marked as
    // not extractable.
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &secretClass, sizeof(secretClass)},
                            {CKA_TOKEN, &no, sizeof(no)},
                            {CKA_ENCRYPT, &yes, sizeof(yes)},
                            {CKA_DECRYPT, &yes, sizeof(yes)},
                            {CKA_WRAP, &yes, sizeof(yes)},
                            {CKA_UNWRAP, &yes, sizeof(yes)},
                            {CKA_EXTRACTABLE, &yes, sizeof(yes)},
                            {CKA_KEY_TYPE, &keyType, sizeof(keyType)}};
    // sealkit makes ZUC keys only with its ZUC generation mechanism.
    CK_MECHANISM generate = mechanism(keyType == CKK_ZUC ? CKM_ZUC_KEY_GEN : CKM_SM4_KEY_GEN);
    ObjectGuard newKey(session.get());
    if (const CK_RV rv = f().C_GenerateKey(session.get(), &generate, templ, 8, newKey.out())) {
        SKF_LOG(kSevError, worker, "%s Adapter_C_GenerateKey return 0x%x", worker, static_cast<ULONG>(rv));
        return SAR_FAIL;
    }
    const SKFHandle_c &record = containerOf(container);
    TemporaryPublicKey publicKey(session.get());
    if (publicKey.import(record.application->device, *key) != SAR_OK) {
        SKF_LOG(kSevError, worker, "%s Import_ECC_PublicKey return 0x%x", worker, SAR_FAIL);
        return SAR_FAIL;
    }
    CK_MECHANISM sm2 = mechanism(CKM_SM2);
    BYTE wrapped[kWrappedKeyBytes] = {};
    CK_ULONG wrappedLength = sizeof(wrapped);
    const CK_RV rv = f().C_WrapKey(session.get(), &sm2, publicKey.object(), newKey.get(), wrapped, &wrappedLength);
    // fillCipherBlob derives the length of C2 from this count, so a value other than 112 would
    // give the blob a wrong CipherLen and possibly more bytes than the caller has room for.
    if (rv != CKR_OK || wrappedLength != kWrappedKeyBytes) {
        SKF_LOG(kSevError, worker, "%s wrappedKeyLen %d error return 0x%x", worker, static_cast<int>(wrappedLength),
                SAR_FAIL);
        return SAR_FAIL;
    }
    fillCipherBlob(wrapped, wrappedLength, record.application->device->standardSm2, cipher);
    logData(cipher, kEccCipherBlobHeader + kSessionKeyBytes, kSevVerbose, "envelopped session key:");
    // The session key is tied to the container, application and device handles, not to the records
    // that containerOf() gives.
    SKFHandle_oc &handle = containerHandleOf(container);
    *sessionKey = newSessionKey(handle.applicationHandle->deviceHandle, handle.applicationHandle, &handle,
                                session.get(), newKey.keep(), algId);
    // The key is a session object and goes when its session closes. The session therefore passes
    // to the new handle as well; without release() it would close on return and the handle would
    // refer to no key.
    session.release();
    return SAR_OK;
}

// Encrypts on the token under the caller's public key. `cipher` must have room for 164 + `length`
// bytes, for example 264 for 100 bytes of plain text.
ULONG M_SKF_ExtECCEncrypt(DEVHANDLE device, ECCPUBLICKEYBLOB *key, BYTE *plain, ULONG length, ECCCIPHERBLOB *cipher)
{
    const char *worker = "M_SKF_ExtECCEncrypt";
    if (!device || !key || !plain || !length || !cipher || length > kEccMaxCipherLen || !publicKeyValid(*key))
        return invalidParameter(worker);
    logData(key, sizeof(*key), kSevVerbose, "input public key:");
    // As in M_SKF_ECCExportSessionKey, CipherLen is room on entry and need on refusal: 40 offered
    // for 100 bytes of plain text comes back as 100.
    if (cipher->CipherLen < length) {
        cipher->CipherLen = length;
        return SAR_BUFFER_TOO_SMALL;
    }
    PublicKeyCall call;
    if (const ULONG rv = call.open(worker, device, *key))
        return rv;
    Bytes out(length + kEccCipherOverhead);
    const CK_RV rv = sm2Crypt(call.session.get(), call.key->object(), true, Bytes(plain, plain + length), &out);
    // 100 bytes of plain text must give 196. With another count fillCipherBlob would set a
    // CipherLen that does not match the plain text.
    if (rv != CKR_OK || out.size() != length + kEccCipherOverhead) {
        SKF_LOG(kSevError, worker, "%s outputBufLen %d, ulPlainTextLen %d", worker, static_cast<int>(out.size()),
                static_cast<int>(length));
        return SAR_FAIL;
    }
    fillCipherBlob(out.data(), out.size(), deviceOf(device).standardSm2, cipher);
    SKF_LOG(kSevDebug, worker, "%s exit with return 0x%lx, Encrypt output length %ld", worker, 0UL,
            static_cast<long>(out.size()));
    return SAR_OK;
}

// Decrypts in software with the caller's own private key. The device handle is checked, but no
// session is opened and the key is not placed on the token.
ULONG M_SKF_ExtECCDecrypt(DEVHANDLE device, ECCPRIVATEKEYBLOB *key, ECCCIPHERBLOB *cipher, BYTE *plain, ULONG *length)
{
    const char *worker = "M_SKF_ExtECCDecrypt";
    // The order of the tests counts: the pointers are tested before their fields are read, and
    // CipherLen is bounded before tokenCiphertext copies that many bytes.
    if (!device || !key || !cipher || !length || cipher->CipherLen > kEccMaxCipherLen
        || !privateKeyValid(fieldValue(key->PrivateKey)))
        return invalidParameter(worker);
    ULONG status = SAR_OK;
    // SM2 plain text is as long as C2, so CipherLen is the size to ask for: 20 cipher bytes need
    // room for 20.
    if (!outputFits(worker, plain, length, cipher->CipherLen, &status))
        return status;
    *length = cipher->CipherLen;
    if (const ULONG rv = checkDeviceHandle(worker, device))
        return rv;
    // Software SM2 speaks C1 C3 C2 whatever the device's order.
    Bytes decrypted;
    if (!softwareSm2Decrypt(tokenCiphertext(*cipher, true), fieldValue(key->PrivateKey), &decrypted)) {
        SKF_LOG(kSevError, worker, "%s decryption failed and return 0x%x", worker, SAR_FAIL);
        return SAR_FAIL;
    }
    std::memcpy(plain, decrypted.data(), decrypted.size());
    // The vector would otherwise free its storage with the plain text still in it.
    sk_wipe(decrypted.data(), decrypted.size());
    return SAR_OK;
}

// The software counterpart of M_SKF_ECCSignData for a private key the caller holds: the same
// 32-byte input and the same signature blob, with no container, login or session.
ULONG M_SKF_ExtECCSign(DEVHANDLE device, ECCPRIVATEKEYBLOB *key, BYTE *data, ULONG length, ECCSIGNATUREBLOB *signature)
{
    const char *worker = "M_SKF_ExtECCSign";
    if (!device || !key || !data || length != kEccValueBytes || !signature
        || !privateKeyValid(fieldValue(key->PrivateKey)))
        return invalidParameter(worker);
    if (const ULONG rv = checkDeviceHandle(worker, device))
        return rv;
    BYTE rs[64] = {};
    // softwareSm2Sign writes to a local, so a failure leaves the caller's signature blob
    // untouched.
    if (!softwareSm2Sign(data, fieldValue(key->PrivateKey), rs)) {
        SKF_LOG(kSevError, worker, "%s sign failed and return 0x%x", worker, SAR_FAIL);
        return SAR_FAIL;
    }
    fillSignatureBlob(rs, signature);
    return SAR_OK;
}

// Reads one of the container's public keys from the token without a login: the signing pair's when
// `sign` is nonzero, the encryption pair's when it is 0.
ULONG M_SKF_ExportPublicKey(HCONTAINER container, BOOL sign, BYTE *blob, ULONG *length)
{
    const char *worker = "M_SKF_ExportPublicKey";
    if (!container || !length)
        return invalidParameter(worker);
    ULONG status = SAR_OK;
    // The blob's size is a constant, so a size query is answered here without opening a session.
    if (!outputFits(worker, blob, length, kPublicBlobBytes, &status))
        return status;
    SkfSession session;
    if (const ULONG rv = openForContainer(worker, container, nullptr, &session))
        return rv;
    ULONG key = 0;
    if (const ULONG rv = findContainerKey(worker, session.get(), containerOf(container), sign != 0, CKO_PUBLIC_KEY,
                                          false, &key))
        return rv;
    BYTE xy[kEccPublicBytes] = {};
    if (!readPublicValue(session.get(), key, xy)) {
        SKF_LOG(kSevError, worker, "%s Adapter_C_GetAttributeValue get length %d", worker, 0);
        return SAR_FAIL;
    }
    // `blob` is a byte pointer that promises no alignment, so the structure is built in a local
    // and copied over.
    ECCPUBLICKEYBLOB out;
    fillPublicKeyBlob(xy, &out);
    std::memcpy(blob, &out, kPublicBlobBytes);
    *length = kPublicBlobBytes;
    logData(blob, kPublicBlobBytes, kSevVerbose, "public key:");
    return SAR_OK;
}

} // namespace keywell
