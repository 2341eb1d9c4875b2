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

// The opening checks of a call that feeds or finishes a digest: its arguments, the registry,
// then a digest still running behind the handle. A session key shares the registry and a
// written digest leaves a wiped context; hashing on from either would answer SAR_OK with the
// digest of no one's data.
ULONG checkRunningDigest(const char *worker, HANDLE hash, bool present)
{
    if (const ULONG rv = checkSymCall(worker, hash, present))
        return rv;
    if (static_cast<SKFHandle_sym *>(hash)->digestRunning)
        return SAR_OK;
    return handleCheckFailed(worker);
}

// Writes the digest when the output has room for it (the context is then wiped and the handle
// done); otherwise the size answer, with the context left as it was.
ULONG finish(const char *worker, HANDLE hash, BYTE *digest, ULONG *digestLength)
{
    ULONG status = SAR_OK;
    if (!outputFits(worker, digest, digestLength, kDigestBytes, &status))
        return status;
    sm3_context_final(&contextOf(hash), digest);
    static_cast<SKFHandle_sym *>(hash)->digestRunning = false;
    *digestLength = kDigestBytes;
    return SAR_OK;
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
    // Kept as given, unchecked: it may be disconnected or not keywell's at all, so it is only
    // ever compared (by SKF_DisConnectDev), never followed.
    record->deviceHandle = static_cast<SKFHandle_od *>(device);
    record->algId = kSm3;
    sm3_context_init(&record->digest);
    record->digestRunning = true;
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
    if (const ULONG rv = checkRunningDigest(worker, hash, data && length && digestLength))
        return rv;
    if (digest && *digestLength >= kDigestBytes)
        sm3_context_update(&contextOf(hash), data, length);
    const ULONG rv = finish(worker, hash, digest, digestLength);
    if (rv == SAR_OK && digest)
        SKF_LOG(kSevDebug, worker, "%s exit success", worker);
    return rv;
}

ULONG M_SKF_DigestUpdate(HANDLE hash, BYTE *data, ULONG length)
{
    const char *worker = "M_SKF_DigestUpdate";
    if (const ULONG rv = checkRunningDigest(worker, hash, data && length))
        return rv;
    sm3_context_update(&contextOf(hash), data, length);
    return SAR_OK;
}

ULONG M_SKF_DigestFinal(HANDLE hash, BYTE *digest, ULONG *digestLength)
{
    const char *worker = "M_SKF_DigestFinal";
    if (const ULONG rv = checkRunningDigest(worker, hash, digestLength))
        return rv;
    const ULONG rv = finish(worker, hash, digest, digestLength);
    if (rv == SAR_OK && digest)
        logData(digest, kDigestBytes, kSevVerbose, "hash:");
    return rv;
}

} // namespace keywell
