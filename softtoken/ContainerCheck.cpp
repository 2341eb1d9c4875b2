/*
 * Tests whether a container's certificates and key pairs are present and usable, by calling a
 * backend's SKF functions through m_functions. Both key pair tests begin with exportPublicKey and
 * go on to real cryptography only when full is set. They stop at the first failing step, while the
 * certificate test goes through both certificates. Failures are logged with their codes and add a
 * short text to the caller's verdict, so several tests can share one string.
 */
#include "ContainerCheck.h"

#include "ConsoleLog.h"

#include <cstring>
#include <vector>

namespace softtoken {

namespace {

constexpr ULONG kCertBufferBytes = 4096;
constexpr ULONG kRandomBytes = 32;
constexpr ULONG kSm4Ecb = 0x401;
// The whole blob buffer is larger than the cipher length announced in it, because the blob's fixed
// fields take up space as well.
constexpr ULONG kCipherBlobBytes = 296;
constexpr ULONG kCipherBlobCipherLen = 128;
constexpr ULONG kWrappedKeyBytes = 184;

constexpr BYTE kTestText[32] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                                0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA,
                                0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00};

// Prints "<test>,<step> fail, ret : 0x.." and leaves the verdict text; returns `rv`.
ULONG failed(const char *test, const char *step, ULONG rv, const char *text, std::string *verdict)
{
    logLine("%s,%s fail, ret : 0x%x", test, step, rv);
    // The verdict is optional; without it the failure is only logged and returned.
    if (verdict)
        verdict->append(text);
    return rv;
}

// The verdict of a failed export: "missing" for the codes that say the item is not there.
const char *missingOr(ULONG rv, std::initializer_list<ULONG> missingCodes, const char *missing, const char *other)
{
    // Only the listed codes mean that the item is absent. Any other failure gets the text for a
    // read error.
    for (ULONG code : missingCodes) {
        if (rv == code)
            return missing;
    }
    return other;
}

} // namespace

// Goes on to the encryption certificate even if the signing one fails, so the verdict can name
// both: "No Sign Cert! No Enc Cert! ". Any failure returns SAR_CERTNOTFOUNTERR, and the backend's
// own code appears only in the log.
ULONG ContainerCheck::testCert(std::string *verdict) const
{
    const char *name = "test_cert";
    logLine("%s IN", name);
    ULONG result = SAR_OK;
    struct Which {
        BOOL sign;
        const char *line;
        const char *missing;
        const char *other;
    };
    static const Which certificates[] = {
        {TRUE, "%s, Read sign cert fail, ret 0x%x", "No Sign Cert! ", "Read Sign Cert error! "},
        {FALSE, "%s, Read enc cert fail, ret 0x%x", "No Enc Cert! ", "Read Enc Cert error! "},
    };
    std::vector<BYTE> certificate(kCertBufferBytes);
    for (const Which &which : certificates) {
        // Set again for each certificate, because the export overwrites it with the length it
        // reports.
        ULONG length = kCertBufferBytes;
        const ULONG rv =
            callEntry(m_functions.SKF_ExportCertificate, m_container, which.sign, certificate.data(), &length);
        if (rv == SAR_OK) {
            // The length comes from the backend, so it is capped at the buffer size before the
            // dump reads that many bytes.
            dumpData(certificate.data(), std::min(length, kCertBufferBytes));
            continue;
        }
        logLine(which.line, name, rv);
        if (verdict)
            verdict->append(missingOr(rv, {SAR_CERTNOTFOUNTERR, SAR_FILE_NOT_EXIST}, which.missing, which.other));
        result = SAR_CERTNOTFOUNTERR;
    }
    logLine("%s out with 0x%x", name, result);
    return result;
}

// The sign flag chooses both the key to export and the test name and texts used for a failure, so
// the two key pair tests share this step.
ULONG ContainerCheck::exportPublicKey(bool sign, ECCPUBLICKEYBLOB *publicKey, std::string *verdict) const
{
    ULONG length = sizeof(*publicKey);
    const ULONG rv = callEntry(m_functions.SKF_ExportPublicKey, m_container, sign ? TRUE : FALSE,
                               reinterpret_cast<BYTE *>(publicKey), &length);
    if (rv == SAR_OK)
        return rv;
    if (sign)
        return failed("test_signkeypair", "export sign pubkey", rv,
                      missingOr(rv, {SAR_KEYNOTFOUNTERR}, "No Sign PublicKey! ", "Read Sign PublicKey error! "),
                      verdict);
    return failed("test_enckeypair", "export enc pubkey", rv,
                  missingOr(rv, {SAR_KEYNOTFOUNTERR}, "No Enc PublicKey! ", "Read Enc PublicKey error! "), verdict);
}

// Signs fresh random bytes with the container's private key and verifies the result with the
// exported public key, which succeeds only if the two belong together.
ULONG ContainerCheck::testSignKeyPair(bool full, std::string *verdict) const
{
    const char *name = "test_signkeypair";
    ECCPUBLICKEYBLOB publicKey{};
    ULONG rv = exportPublicKey(true, &publicKey, verdict);
    // Without full, a readable public key is enough and no private key is used.
    if (rv != SAR_OK || !full)
        return rv;
    BYTE random[kRandomBytes] = {};
    if ((rv = callEntry(m_functions.SKF_GenRandom, m_device, random, kRandomBytes)) != SAR_OK)
        return failed(name, "SKF_GenRandom", rv, "SKF_GenRandom Error! ", verdict);
    ECCSIGNATUREBLOB signature{};
    if ((rv = callEntry(m_functions.SKF_ECCSignData, m_container, random, kRandomBytes, &signature)) != SAR_OK)
        return failed(name, "SKF_ECCSignData", rv,
                      missingOr(rv, {SAR_KEYNOTFOUNTERR}, "No Sign PrivateKey! ", "Check PrivateKey Sign Fail! "),
                      verdict);
    // The device verifies with the public key passed in, not through the container. SAR_FAIL is
    // therefore reported as a mismatched pair and other codes as a functional failure.
    if ((rv = callEntry(m_functions.SKF_ECCVerify, m_device, &publicKey, random, kRandomBytes, &signature)) != SAR_OK)
        return failed(name, "SKF_ECCVerify", rv,
                      missingOr(rv, {SAR_FAIL}, "Signature KeyPair Mismatch! ",
                                "Check Signature KeyPair Functionality Fail! "),
                      verdict);
    return SAR_OK;
}

// Has a session key wrapped under the exported public key and imports it back through the
// container, which needs the matching private key. The imported key then encrypts and decrypts a
// fixed text to show that it works.
ULONG ContainerCheck::testEncKeyPair(bool full, std::string *verdict) const
{
    const char *name = "test_enckeypair";
    ECCPUBLICKEYBLOB publicKey{};
    ULONG rv = exportPublicKey(false, &publicKey, verdict);
    if (rv != SAR_OK || !full)
        return rv;

    // A zeroed cipher blob with room for 128 cipher bytes, filled by the export and read back
    // by the import.
    std::vector<BYTE> blobBytes(kCipherBlobBytes, 0);
    auto *blob = reinterpret_cast<ECCCIPHERBLOB *>(blobBytes.data());
    blob->CipherLen = kCipherBlobCipherLen;
    HANDLE exported = nullptr;
    if ((rv = callEntry(m_functions.SKF_ECCExportSessionKey, m_container, kSm4Ecb, &publicKey, blob, &exported)) !=
        SAR_OK)
        return failed(name, "SKF_ECCExportSessionKey", rv, "ExportSessionKey Error! ", verdict);
    // The exported handle is not needed any more, since the test goes on with the key recovered
    // from the blob. The result of this close is only logged.
    logLine("SKF_CloseHandle get 0x%x", callEntry(m_functions.SKF_CloseHandle, exported));

    HANDLE key = nullptr;
    if ((rv = callEntry(m_functions.SKF_ImportSessionKey, m_container, kSm4Ecb, blobBytes.data(), kWrappedKeyBytes,
                        &key)) != SAR_OK)
        return failed(name, "SKF_ImportSessionKey", rv, "Enc KeyPair check fail! ", verdict);
    // The text is 32 bytes, exactly two SM4 blocks of 16, so it needs no padding.
    const BLOCKCIPHERPARAM noPadding{};
    BYTE plain[sizeof(kTestText)];
    // The library gets a copy, so the comparison at the end still has an untouched original in
    // kTestText.
    std::memcpy(plain, kTestText, sizeof(plain));
    BYTE cipher[sizeof(kTestText)] = {};
    BYTE decrypted[sizeof(kTestText)] = {};
    ULONG cipherLength = sizeof(cipher);
    ULONG decryptedLength = sizeof(decrypted);
    if ((rv = callEntry(m_functions.SKF_EncryptInit, key, noPadding)) != SAR_OK)
        return failed(name, "SKF_EncryptInit", rv, "EncryptInit Error! ", verdict);
    if ((rv = callEntry(m_functions.SKF_Encrypt, key, plain, ULONG(sizeof(plain)), cipher, &cipherLength)) != SAR_OK)
        return failed(name, "SKF_Encrypt", rv, "Encrypt Error! ", verdict);
    // The same key handle is set up again for the opposite direction, so one imported key serves
    // both halves of the round trip.
    if ((rv = callEntry(m_functions.SKF_DecryptInit, key, noPadding)) != SAR_OK)
        return failed(name, "SKF_DecryptInit", rv, "DecryptInit Error! ", verdict);
    // The cipher length was reported by the backend, so it is capped at the buffer size before it
    // is used as an input length.
    if ((rv = callEntry(m_functions.SKF_Decrypt, key, cipher, std::min<ULONG>(cipherLength, sizeof(cipher)), decrypted,
                        &decryptedLength)) != SAR_OK)
        return failed(name, "SKF_Decrypt", rv, "Decrypt Error! ", verdict);
    // A cipher path that hands back other bytes than it was given is broken, whatever it says.
    if (decryptedLength != sizeof(kTestText) || std::memcmp(decrypted, kTestText, sizeof(kTestText)) != 0)
        return failed(name, "SKF_Decrypt compare", SAR_FAIL, "Decrypt Error! ", verdict);
    // Unlike the earlier close, this one counts as a step of the test, and its failure fails the
    // key pair.
    if ((rv = callEntry(m_functions.SKF_CloseHandle, key)) != SAR_OK)
        return failed(name, "SKF_CloseHandle", rv, "CloseHandle Error! ", verdict);
    return SAR_OK;
}

} // namespace softtoken
