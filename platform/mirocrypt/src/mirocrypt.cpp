// The exported plain functions: argument checks, the two-call length protocol and the
// formats; the user's keys live in Library.

#include "mirocrypt/mirocrypt.h"

#include "Base64.h"
#include "FileCipher.h"
#include "Library.h"
#include "Primitives.h"
#include "Sealed.h"
#include "Utf16Path.h"

#include <climits>
#include <cstring>
#include <exception>

using namespace mirocrypt;

namespace {

// Text may be empty here but not null; validId() also refuses the empty string.
bool validText(const char *text) { return text && std::strlen(text) <= MC_MAX_ID_LENGTH; }
bool validId(const char *id) { return validText(id) && *id; }
// A null pointer is accepted only with size 0. Negative sizes must stop here, because the callers
// cast the size to size_t, where -1 would become a huge length.
bool validInput(const char *data, int size) { return size >= 0 && (data || size == 0); }

const uint8_t *bytesOf(const char *data) { return reinterpret_cast<const uint8_t *>(data); }

// Step 1 of the protocol when out is null; otherwise checks the capacity before any work
// is done. MC_OK with done == false means "go on and produce the result".
int needLength(char *out, int *outLen, size_t needed, bool &done)
{
    // Set first, so that each early return below tells the caller to stop, whether it carries an
    // error or the answer to a length query.
    done = true;
    if (!outLen || (out && *outLen < 0))
        return MC_ERR_INVALID_ARGUMENT;
    // Lengths are reported through an int, so this comes before the narrowing casts below.
    if (needed > size_t(INT_MAX))
        return MC_ERR_TOO_LARGE;
    if (!out) {
        *outLen = int(needed);
        return MC_OK;
    }
    // With needed 72 and a capacity of 50, *outLen becomes 72 and the caller can retry with a
    // buffer of that size.
    if (size_t(*outLen) < needed) {
        *outLen = int(needed);
        return MC_ERR_BUFFER_TOO_SMALL;
    }
    done = false;
    return MC_OK;
}

// The same where needed is only an upper bound: the capacity is checked against the
// result itself, by deliver().
int boundLength(char *out, int *outLen, size_t bound, bool &done)
{
    // A usable buffer goes on whatever its size: with a bound of 72, a 70-byte buffer is still
    // enough for a 70-byte result. Length queries and bad arguments are left to needLength(),
    // which then reports the bound or the error.
    if (out && outLen && *outLen >= 0) {
        done = false;
        return MC_OK;
    }
    return needLength(out, outLen, bound, done);
}

// Relies on needLength() or boundLength() having set done to false, which proves that out and
// outLen are not null and that *outLen is not negative. On success *outLen becomes the exact size,
// which may be 0.
int deliver(const Bytes &result, char *out, int *outLen)
{
    if (size_t(*outLen) < result.size()) {
        *outLen = int(result.size());
        return MC_ERR_BUFFER_TOO_SMALL;
    }
    if (!result.empty())
        std::memcpy(out, result.data(), result.size());
    *outLen = int(result.size());
    return MC_OK;
}

int sealFor(const Magic &magic, const char *id, const uint8_t *plain, size_t size, Bytes &sealed)
{
    // Version 0 asks for the newest key. seal() writes ref into the header as it stands after
    // groupKey(), and openSealed() refuses version 0, so the box can be opened only if groupKey()
    // has put the real version in ref.
    KeyRef ref{id, 0};
    SecretBytes key;
    const int rc = Library::instance().groupKey(ref, key);
    if (rc != MC_OK)
        return rc;
    sealed = seal(magic, ref, key, plain, size);
    return sealed.empty() ? MC_ERR_CRYPTO : MC_OK;
}

int openSealed(const Magic &magic, const uint8_t *data, size_t size, SecretBytes &plain)
{
    KeyRef ref;
    // Version 0 would ask groupKey() for the newest key instead of a named one, and a version
    // above 0x7FFFFFFF does not fit the int32 of the pull request. The header is not authenticated
    // yet at this point; open() checks its tag below, with the key that the header itself selects.
    if (!readKeyRef(magic, data, size, ref) || ref.groupId.empty() || ref.version == 0
        || ref.version > kMaxKeyVersion)
        return MC_ERR_BAD_FORMAT;
    SecretBytes key;
    const int rc = Library::instance().groupKey(ref, key);
    return rc != MC_OK ? rc : open(magic, data, size, key, plain);
}

// Unwraps the 48-byte key of an attachment. The tag proves only that the content is unchanged, not
// that it has the size of a key, so the size is checked separately before the result is used with
// a file.
int openAttachmentKey(const char *key, int keyLen, SecretBytes &fileKey)
{
    if (!validInput(key, keyLen) || keyLen == 0)
        return MC_ERR_INVALID_ARGUMENT;
    const int rc = openSealed(kAttachmentKeyMagic, bytesOf(key), size_t(keyLen), fileKey);
    if (rc == MC_OK && fileKey.size() != kSymmetricKeySize)
        return MC_ERR_BAD_FORMAT;
    return rc;
}

// Exceptions must not leave the extern "C" functions, whose callers may be C code. Anything
// derived from std::exception, a failed allocation included, becomes MC_ERR_CRYPTO.
template <typename F> int guarded(F &&f)
{
    try {
        return f();
    } catch (const std::exception &) {
        return MC_ERR_CRYPTO;
    }
}

} // namespace

extern "C" {

int init(const char *appId, const char *userId, const char *workDir, const char *workDirUtf8, const char *logDir)
{
    // appId may be empty, userId may not. workDir and logDir are only tested for null here; the
    // directory handed to Library is workDirUtf8, which falls under the same length limit as the
    // ids.
    if (!validText(appId) || !validId(userId) || !workDir || !validId(workDirUtf8) || !logDir)
        return MC_ERR_INVALID_ARGUMENT;
    return guarded([&]() -> int { return Library::instance().init(appId, userId, workDirUtf8); });
}

int uninit(void)
{
    return Library::instance().uninit();
}

int encryptMessage(const char *id, const char *plain, int plainLen, char *out, int *outLen)
{
    if (!validId(id) || !validInput(plain, plainLen))
        return MC_ERR_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        if (!Library::instance().initialised())
            return MC_ERR_NOT_INITIALISED;
        bool done = false;
        // The size is exact, as SM4-CTR does not pad: a 4-byte id and 10 bytes of text need 62 +
        // 10 = 72. A length query therefore returns before a group key is asked for.
        const int rc = needLength(out, outLen, sealedOverhead(std::strlen(id)) + size_t(plainLen), done);
        if (done)
            return rc;
        Bytes sealed;
        const int sealedRc = sealFor(kMessageMagic, id, bytesOf(plain), size_t(plainLen), sealed);
        return sealedRc != MC_OK ? sealedRc : deliver(sealed, out, outLen);
    });
}

int decryptMessage(const char *cipher, int cipherLen, char *out, int *outLen)
{
    if (!validInput(cipher, cipherLen))
        return MC_ERR_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        if (!Library::instance().initialised())
            return MC_ERR_NOT_INITIALISED;
        KeyRef ref;
        if (!readKeyRef(kMessageMagic, bytesOf(cipher), size_t(cipherLen), ref))
            return MC_ERR_BAD_FORMAT;
        bool done = false;
        // readKeyRef() has confirmed that the box holds its header, IV and tag, so this
        // subtraction cannot wrap. The length comes from the header alone; the tag is checked only
        // when openSealed() runs.
        const int rc = needLength(out, outLen, size_t(cipherLen) - sealedOverhead(ref.groupId.size()), done);
        if (done)
            return rc;
        SecretBytes plain;
        const int openRc = openSealed(kMessageMagic, bytesOf(cipher), size_t(cipherLen), plain);
        return openRc != MC_OK ? openRc : deliver(plain.get(), out, outLen);
    });
}

int encryptAttachment(const char *id, const char16_t *sourcePath, const char16_t *targetPath, char *out,
                      int *outLen)
{
    std::string source;
    std::string target;
    if (!validId(id) || !utf16PathToUtf8(sourcePath, source) || !utf16PathToUtf8(targetPath, target))
        return MC_ERR_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        if (!Library::instance().initialised())
            return MC_ERR_NOT_INITIALISED;
        bool done = false;
        const int rc = needLength(out, outLen, sealedOverhead(std::strlen(id)) + kSymmetricKeySize, done);
        if (done)
            return rc;
        // Each attachment gets its own random key, and only this key is sealed under the group's
        // key. randomBytes() returns an empty result on failure, which the size test catches.
        const SecretBytes fileKey(randomBytes(kSymmetricKeySize));
        if (fileKey.size() != kSymmetricKeySize)
            return MC_ERR_CRYPTO;
        Bytes wrapped;
        // The file key is wrapped before the file is encrypted, so if no group key can be had,
        // encryptFile() is not called at all.
        int stepRc = sealFor(kAttachmentKeyMagic, id, fileKey.data(), fileKey.size(), wrapped);
        if (stepRc == MC_OK)
            stepRc = encryptFile(fileKey, source, target);
        return stepRc != MC_OK ? stepRc : deliver(wrapped, out, outLen);
    });
}

int decryptAttachment(const char *key, int keyLen, const char16_t *sourcePath, const char16_t *targetPath)
{
    std::string source;
    std::string target;
    if (!utf16PathToUtf8(sourcePath, source) || !utf16PathToUtf8(targetPath, target))
        return MC_ERR_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        if (!Library::instance().initialised())
            return MC_ERR_NOT_INITIALISED;
        // The wrapped key names its own group and version, so no id is needed from the caller.
        SecretBytes fileKey;
        const int rc = openAttachmentKey(key, keyLen, fileKey);
        return rc != MC_OK ? rc : decryptFile(fileKey, source, target);
    });
}

int forwardAttachment(const char *key, int keyLen, const char *id, char *out, int *outLen)
{
    if (!validId(id) || !validInput(key, keyLen))
        return MC_ERR_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        if (!Library::instance().initialised())
            return MC_ERR_NOT_INITIALISED;
        bool done = false;
        // The result depends on the length of the new id and not on the box passed in, so a length
        // query is answered without opening key. For a 4-byte id it is 62 + 48 = 110.
        const int rc = needLength(out, outLen, sealedOverhead(std::strlen(id)) + kSymmetricKeySize, done);
        if (done)
            return rc;
        SecretBytes fileKey;
        Bytes wrapped;
        // Only the wrapping changes: the same file key is taken out of its box and sealed again
        // under the key for id, so the encrypted file stays as it is and needs no path here.
        int stepRc = openAttachmentKey(key, keyLen, fileKey);
        if (stepRc == MC_OK)
            stepRc = sealFor(kAttachmentKeyMagic, id, fileKey.data(), fileKey.size(), wrapped);
        return stepRc != MC_OK ? stepRc : deliver(wrapped, out, outLen);
    });
}

int decryptMqttPwd(const char *cipher, int cipherLen, char *out, int *outLen)
{
    if (!validInput(cipher, cipherLen))
        return MC_ERR_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        if (!Library::instance().initialised())
            return MC_ERR_NOT_INITIALISED;
        bool done = false;
        // The Base64 text is longer than the password it holds.
        const int rc = boundLength(out, outLen, size_t(cipherLen), done);
        if (done)
            return rc;
        Bytes sealed;
        if (!base64Decode(cipher, size_t(cipherLen), sealed))
            return MC_ERR_BAD_FORMAT;
        SecretBytes kdk;
        SecretBytes plain;
        // This box is opened with the key decryption key instead of a group key, so open() is
        // called directly; the group id in its header only serves to locate the IV.
        int stepRc = Library::instance().keyDecryptionKey(kdk);
        if (stepRc == MC_OK)
            stepRc = open(kPasswordMagic, sealed.data(), sealed.size(), kdk, plain);
        return stepRc != MC_OK ? stepRc : deliver(plain.get(), out, outLen);
    });
}

int importBaseKey(const char *cPuk, int cPukLen, const char *ecPrk, int ecPrkLen, const char *eKdk, int eKdkLen,
                  const char *espk, int espkLen)
{
    if (!validInput(cPuk, cPukLen) || !validInput(ecPrk, ecPrkLen) || !validInput(eKdk, eKdkLen)
        || !validInput(espk, espkLen))
        return MC_ERR_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        // All four parts are decoded before Library sees one of them, so a malformed part cannot
        // lead to a partial import.
        Bytes parts[4];
        if (!base64Decode(cPuk, size_t(cPukLen), parts[0]) || !base64Decode(ecPrk, size_t(ecPrkLen), parts[1])
            || !base64Decode(eKdk, size_t(eKdkLen), parts[2]) || !base64Decode(espk, size_t(espkLen), parts[3]))
            return MC_ERR_BAD_FORMAT;
        return Library::instance().importBaseKey(parts[0], parts[1], parts[2], parts[3]);
    });
}

int importPushGK(const char *groupKey, int groupKeyLen)
{
    if (!validInput(groupKey, groupKeyLen))
        return MC_ERR_INVALID_ARGUMENT;
    // The bytes go to Library as they are, without the Base64 step of importBaseKey(), and its
    // result code is returned unchanged.
    return guarded([&]() -> int { return Library::instance().importGroupKey(bytesOf(groupKey), size_t(groupKeyLen)); });
}

int setGKSyncCallback(MiroGKSyncCallback callback)
{
    Library::instance().setCallback(callback);
    return MC_OK;
}

int sm2Signature(const char *data, int dataLen, char *out, int *outLen)
{
    if (!validInput(data, dataLen))
        return MC_ERR_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        if (!Library::instance().initialised())
            return MC_ERR_NOT_INITIALISED;
        bool done = false;
        // The DER length varies with the two integers, so a length query gives the maximum of 72.
        // SM2 signatures use a fresh random number each time, so a retry after
        // MC_ERR_BUFFER_TOO_SMALL may produce another length than the one reported; a 72-byte
        // buffer avoids that.
        const int rc = boundLength(out, outLen, kSm2MaxSignatureSize, done);
        if (done)
            return rc;
        Bytes signature;
        const int signRc = Library::instance().sign(toBytes(data, size_t(dataLen)), signature);
        return signRc != MC_OK ? signRc : deliver(signature, out, outLen);
    });
}

int sm3Digest(const char *data, int dataLen, char *out, int *outLen)
{
    if (!validInput(data, dataLen))
        return MC_ERR_INVALID_ARGUMENT;
    // Hashing needs no keys, so unlike the signing call this one does not ask for initialisation
    // first. Empty input is valid and still gives 32 bytes.
    return guarded([&]() -> int {
        bool done = false;
        const int rc = needLength(out, outLen, 32, done);
        if (done)
            return rc;
        const Bytes digest = sm3(bytesOf(data), size_t(dataLen));
        return digest.empty() ? MC_ERR_CRYPTO : deliver(digest, out, outLen);
    });
}

int getSPUK(char *out, int *outLen)
{
    return guarded([&]() -> int {
        if (!Library::instance().initialised())
            return MC_ERR_NOT_INITIALISED;
        bool done = false;
        // The public point has a fixed size of 65 bytes, so the query is exact and is answered
        // before the key is fetched.
        const int rc = needLength(out, outLen, kSm2PublicKeySize, done);
        if (done)
            return rc;
        Bytes key;
        const int keyRc = Library::instance().signingPublicKey(key);
        return keyRc != MC_OK ? keyRc : deliver(key, out, outLen);
    });
}

} // extern "C"
