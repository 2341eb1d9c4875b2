#include "DigestWorkers.h"

#include "EccBlobs.h"
#include "HandleCheck.h"
#include "SkfLog.h"
#include "SkfRegistry.h"
#include "WorkerSupport.h"
#include "sm2.h"

namespace keywell {

namespace {

constexpr ULONG kSm3 = 1;
constexpr ULONG kDigestBytes = 32;
constexpr ULONG kMaxIdBytes = 8191;   // ENTL counts the identifier's bits in 16 bits

sm3_context &contextOf(HANDLE hash)
{
    return static_cast<SKFHandle_sym *>(hash)->digest;
}

// The size answer shared by SKF_Digest and SKF_DigestFinal: SAR_OK when the digest may be
// written, else the status to return with the length set to 32.
bool roomForDigest(const char *worker, const BYTE *digest, ULONG *digestLength, ULONG *status)
{
    if (digest && *digestLength >= kDigestBytes)
        return true;
    *status = SAR_OK;
    if (digest) {
        SKF_LOG(kSevError, worker, "%s exit error due input buffer len %d", worker, static_cast<int>(*digestLength));
        *status = SAR_BUFFER_TOO_SMALL;
    }
    *digestLength = kDigestBytes;
    return false;
}

} // namespace

ULONG M_SKF_DigestInit(DEVHANDLE device, ULONG algId, ECCPUBLICKEYBLOB *key, BYTE *id, ULONG idLength, HANDLE *hash)
{
    const char *worker = "M_SKF_DigestInit";
    if (!device || algId != kSm3 || !hash || idLength > kMaxIdBytes)
        return invalidParameter(worker);
    if (idLength && (!key || !id))
        return invalidParameter(worker);
    auto *record = new SKFHandle_sym;
    record->deviceHandle = static_cast<SKFHandle_od *>(device);
    record->algId = kSm3;
    sm3_context_init(&record->digest);
    if (idLength) {
        logData(id, idLength, kSevVerbose, "pucID:");
        const Bytes xy = publicKeyValue(*key);
        BYTE z[kDigestBytes];
        ECC_GetUserValueZ(nullptr, id, idLength, xy.data(), z);
        sm3_context_update(&record->digest, z, sizeof(z));
    }
    SkfRegistry::instance().symmetric.insert(record);
    *hash = record;
    SKF_LOG(kSevDebug, worker, "%s exit success with phHash %p", worker, *hash);
    return SAR_OK;
}

ULONG M_SKF_Digest(HANDLE hash, BYTE *data, ULONG length, BYTE *digest, ULONG *digestLength)
{
    const char *worker = "M_SKF_Digest";
    if (!hash || !data || !length || !digestLength)
        return invalidParameter(worker);
    if (const ULONG rv = checkSymHandle(worker, hash))
        return rv;
    ULONG status = SAR_OK;
    if (!roomForDigest(worker, digest, digestLength, &status))
        return status;
    sm3_context_update(&contextOf(hash), data, length);
    sm3_context_final(&contextOf(hash), digest);
    *digestLength = kDigestBytes;
    SKF_LOG(kSevDebug, worker, "%s exit success", worker);
    return SAR_OK;
}

ULONG M_SKF_DigestUpdate(HANDLE hash, BYTE *data, ULONG length)
{
    const char *worker = "M_SKF_DigestUpdate";
    if (!hash || !data || !length)
        return invalidParameter(worker);
    if (const ULONG rv = checkSymHandle(worker, hash))
        return rv;
    sm3_context_update(&contextOf(hash), data, length);
    return SAR_OK;
}

ULONG M_SKF_DigestFinal(HANDLE hash, BYTE *digest, ULONG *digestLength)
{
    const char *worker = "M_SKF_DigestFinal";
    if (!hash || !digestLength)
        return invalidParameter(worker);
    if (const ULONG rv = checkSymHandle(worker, hash))
        return rv;
    ULONG status = SAR_OK;
    if (!roomForDigest(worker, digest, digestLength, &status))
        return status;
    sm3_context_final(&contextOf(hash), digest);
    *digestLength = kDigestBytes;
    logData(digest, kDigestBytes, kSevVerbose, "hash:");
    return SAR_OK;
}

} // namespace keywell
