/*
 * Turns a caller's SM2 public key into an object on the token. The session opened here serves only
 * to create it and ends on return, while the object stays and is later used and destroyed through
 * the caller's session.
 */
#include "TemporaryPublicKey.h"

#include "EccBlobs.h"
#include "SealkitLink.h"
#include "SkfLog.h"
#include "SkfSession.h"

namespace keywell {

namespace {

// The terminating zero is not part of the identifier, hence the sizeof minus 1 in the template.
constexpr char kTemporaryKeyId[] = "SM2_EXTERNAL_TEMP_SKF";

} // namespace

ULONG Import_ECC_PublicKey(const SKFHandle_d *device, const ECCPUBLICKEYBLOB &blob, ULONG *object)
{
    const char *name = "Import_ECC_PublicKey";
    SkfSession session;
    if (const ULONG rv = openDevSession(device, session.out())) {
        SKF_LOG(kSevError, name, "%s get session failed 0x%x and return 0x%x", name, rv, SAR_FAIL);
        return SAR_FAIL;
    }
    // The template only points at these bytes, so they must outlive C_CreateObject.
    Bytes value = publicKeyValue(blob);
    CK_OBJECT_CLASS publicKey = CKO_PUBLIC_KEY;
    CK_KEY_TYPE sm2 = CKK_SM2;
    // CKA_TOKEN must be true: a session object would vanish with the local session before the
    // caller could use it.
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &publicKey, sizeof(publicKey)},
                            {CKA_TOKEN, &yes, sizeof(yes)},
                            {CKA_ENCRYPT, &yes, sizeof(yes)},
                            {CKA_VERIFY, &yes, sizeof(yes)},
                            {CKA_ID, const_cast<char *>(kTemporaryKeyId), sizeof(kTemporaryKeyId) - 1},
                            {CKA_WRAP, &yes, sizeof(yes)},
                            {CKA_KEY_TYPE, &sm2, sizeof(sm2)},
                            {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE created = 0;
    if (const CK_RV rv = p11()->standard.C_CreateObject(session.get(), templ, 8, &created)) {
        SKF_LOG(kSevError, name, "%s Adapter_C_CreateObject failed 0x%x and return 0x%x", name,
                static_cast<ULONG>(rv), SAR_FAIL);
        return SAR_FAIL;
    }
    *object = static_cast<ULONG>(created);
    return SAR_OK;
}

} // namespace keywell
