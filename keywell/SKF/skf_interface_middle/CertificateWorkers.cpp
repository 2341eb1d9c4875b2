/*
 * Stores and returns a container's certificates and decrypts SM2 ciphertexts with its private
 * keys. Import writes to the token first and then brings the record in SkfRegistry into line;
 * export answers from that record without opening a session. Container and sign flag together
 * identify a certificate. Decryption does not use the certificates: it finds the key on the token
 * and passes the result through a local buffer that is wiped before the return.
 */
#include "CertificateWorkers.h"

#include "EccBlobs.h"
#include "SealkitLink.h"
#include "SkfLog.h"
#include "SkfObjects.h"
#include "SkfRegistry.h"
#include "SkfSession.h"
#include "WorkerSupport.h"
#include "wipe.h"

#include <cstring>
#include <memory>
#include <string>

namespace keywell {

namespace {

// The returned record stays with the registry. nullptr is a normal answer: import then creates the
// object, and export reports that there is no certificate.
SKFHandle_ct *findCertificate(const SKFHandle_c *container, ULONG sign)
{
    for (SKFHandle_ct *certificate : SkfRegistry::instance().certificates) {
        if (certificate->container == container && certificate->signFlag == sign)
            return certificate;
    }
    return nullptr;
}

// Version 2: "1" and "1" or "0"; version 1: the words 1 and the sign flag, little-endian.
std::string certificateLabel(const SKFHandle_a &application, ULONG sign)
{
    if (application.version != 1)
        return std::string("1") + (sign ? '1' : '0');
    std::vector<BYTE> words;
    appendWord(&words, 1);
    appendWord(&words, sign);
    // Built from a range and not from a C string, so the zero bytes inside the words stay in the
    // label.
    return std::string(words.begin(), words.end());
}

} // namespace

// Replaces the certificate held for this container and flag, or creates one when there is none.
// The application must have a user login.
ULONG M_SKF_ImportCertificate(HCONTAINER container, BOOL sign, BYTE *cert, ULONG length)
{
    const char *worker = "M_SKF_ImportCertificate";
    if (!container || !cert || !length)
        return invalidParameter(worker);
    if (const ULONG rv = checkContainerHandle(worker, container))
        return rv;
    SKFHandle_c &record = containerOf(container);
    if (const ULONG rv = requireUserLogin(worker, *record.application, "import certificate"))
        return rv;
    SkfSession session;
    if (const ULONG rv = openContainerSession(&record, session.out())) {
        SKF_LOG(kSevError, worker, "%s get session failed 0x%x and return 0x%x", worker, rv, SAR_FAIL);
        return SAR_FAIL;
    }
    const auto flag = static_cast<ULONG>(sign);
    std::vector<BYTE> value(cert, cert + length);
    if (SKFHandle_ct *existing = findCertificate(&record, flag)) {
        if (const ULONG rv = writeObjectValue(session.get(), existing->objectHandle, value)) {
            SKF_LOG(kSevError, worker, "%s get 0x%x for Adapter_C_SetAttributeValue failure", worker, rv);
            return SAR_OBJERR;
        }
        // The cached copy changes only after the token write succeeded, so a failed write leaves
        // it as it was.
        existing->value.swap(value);
        return SAR_OK;
    }
    auto certificate = std::make_unique<SKFHandle_ct>();
    certificate->container = &record;
    certificate->signFlag = flag;
    if (const ULONG rv = createDataObject(session.get(), certOwnerName(record),
                                          certificateLabel(*record.application, flag), value,
                                          &certificate->objectHandle)) {
        SKF_LOG(kSevError, worker, "%s get 0x%x for Adapter_C_CreateObject failure", worker, rv);
        return SAR_OBJERR;
    }
    certificate->value.swap(value);
    // Until here the unique_ptr frees the record when creation fails; release then hands it to the
    // registry, which holds the plain pointer.
    SkfRegistry::instance().certificates.insert(certificate.release());
    return SAR_OK;
}

ULONG M_SKF_ExportCertificate(HCONTAINER container, BOOL sign, BYTE *cert, ULONG *length)
{
    const char *worker = "M_SKF_ExportCertificate";
    if (!container || !length)
        return invalidParameter(worker);
    if (const ULONG rv = checkContainerHandle(worker, container))
        return rv;
    const SKFHandle_ct *certificate = findCertificate(&containerOf(container), static_cast<ULONG>(sign));
    if (!certificate) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x", worker, SAR_CERTNOTFOUNTERR);
        return SAR_CERTNOTFOUNTERR;
    }
    const auto size = static_cast<ULONG>(certificate->value.size());
    ULONG status = SAR_OK;
    // When outputFits says no, status already holds the result for the caller and nothing is
    // copied.
    if (!outputFits(worker, cert, length, size, &status))
        return status;
    std::memcpy(cert, certificate->value.data(), size);
    *length = size;
    return SAR_OK;
}

// Decrypts with the container's signing key when sign is 1 and with its encryption key when sign
// is 0; other values are refused.
ULONG M_SKF_ECCPrvKeyDecryptEx(HCONTAINER container, ULONG sign, ECCCIPHERBLOB *cipher, BYTE *plain, ULONG *length)
{
    const char *worker = "M_SKF_ECCPrvKeyDecryptEx";
    if (!container || !cipher || !length || cipher->CipherLen > kEccMaxCipherLen)
        return invalidParameter(worker);
    if (sign > 1) {
        SKF_LOG(kSevError, worker, "%s exit bSignFlag 0x%x", worker, sign);
        return SAR_INVALIDPARAMERR;
    }
    ULONG status = SAR_OK;
    // An SM2 plaintext is as long as the cipher part of the blob, so the size is answered from
    // CipherLen before the token is used.
    if (!outputFits(worker, plain, length, cipher->CipherLen, &status))
        return status;
    *length = cipher->CipherLen;
    if (const ULONG rv = checkContainerHandle(worker, container))
        return rv;
    const SKFHandle_c &record = containerOf(container);
    SkfSession session;
    if (const ULONG rv = openContainerSession(&record, session.out())) {
        SKF_LOG(kSevError, worker, "%s get session failed 0x%x and return 0x%x", worker, rv, SAR_FAIL);
        return SAR_FAIL;
    }
    ULONG key = 0;
    if (const ULONG rv = findContainerKey(worker, session.get(), record, sign == 1, CKO_PRIVATE_KEY, false, &key))
        return rv;
    // The blob is turned into the ciphertext form for this device, chosen by its standardSm2
    // setting.
    Bytes in = tokenCiphertext(*cipher, record.application->device->standardSm2);
    Bytes out(in.size());
    CK_ULONG produced = out.size();
    CK_MECHANISM mechanism = {CKM_SM2, nullptr, 0};
    CK_RV rv = p11()->standard.C_DecryptInit(session.get(), &mechanism, key);
    if (rv == CKR_OK)
        rv = p11()->standard.C_Decrypt(session.get(), in.data(), in.size(), out.data(), &produced);
    // Room was checked for CipherLen bytes only, so any other length is refused before the copy
    // into the caller's buffer.
    if (rv != CKR_OK || produced != cipher->CipherLen) {
        SKF_LOG(kSevError, worker, "%s Adapter_C_Decrypt data len %d and expected len %d mismatch", worker,
                static_cast<int>(rv == CKR_OK ? produced : 0), static_cast<int>(cipher->CipherLen));
        status = SAR_FAIL;
    } else {
        std::memcpy(plain, out.data(), produced);
    }
    // Wiped on both paths, since the buffer may hold plaintext after a length mismatch too.
    sk_wipe(out.data(), out.size());
    return status;
}

} // namespace keywell
