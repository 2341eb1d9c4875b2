/*
 * Encrypts and decrypts with a symmetric key through sealkit, either in one call or as init,
 * updates and final. The key's record carries the state between calls: its session, the padding
 * type set at init and one carry for each direction. Without padding, data goes to sealkit as it
 * comes; with padding, updates send whole blocks and hold the rest in the carry, and the final
 * adds or strips the padding. An init must come before the data calls. A padded call refused by
 * outputFits leaves the carry as it was and can be repeated.
 */
#include "CipherWorkers.h"

#include "BlockPadding.h"
#include "SealkitLink.h"
#include "SkfErrors.h"
#include "SkfLog.h"
#include "SkfSession.h"
#include "WorkerSupport.h"
#include "wipe.h"

#include <cstring>
#include <vector>

namespace keywell {

namespace {

using Bytes = std::vector<BYTE>;

constexpr ULONG kBlock = 16;
constexpr ULONG kMaxInput = 30720;
// Leaves room for the padding of the largest input: 30720 bytes are padded to 30736, and
// M_SKF_Decrypt must accept that length back.
constexpr ULONG kMaxDecryptInput = kMaxInput + kBlock;
constexpr ULONG kMaxIvBytes = 32;
constexpr ULONG kBlockPadding = 1;

const CK_FUNCTION_LIST &f()
{
    return p11()->standard;
}

SKFHandle_sym &keyOf(HANDLE key)
{
    return *static_cast<SKFHandle_sym *>(key);
}

bool padded(const SKFHandle_sym &key)
{
    return key.paddingType == kBlockPadding;
}

// The mechanism of the key's algorithm: false for an unknown one, or an IV of 0 bytes for a
// mode that needs one.
bool mechanismFor(ULONG algId, ULONG ivLength, CK_MECHANISM_TYPE *type)
{
    switch (algId) {
    case 0x401:
        *type = CKM_SM4_ECB;
        return true;
    case 0x402:
        *type = CKM_SM4_CBC;
        break;
    case 0x408:
        *type = CKM_SM4_OFB;
        break;
    case 0x801:
        *type = CKM_ZUC_EEA3;
        break;
    default:
        return false;
    }
    return ivLength != 0;
}

// Turns a sealkit result into an SKF status and logs failures. Callers also pass CKR_OK through
// it, so that one return ends both outcomes.
ULONG translated(const char *worker, const char *call, CK_RV rv)
{
    if (rv != CKR_OK)
        SKF_LOG(kSevError, worker, "%s %s failed 0x%x", worker, call, static_cast<ULONG>(rv));
    return p11Error2SkfError(static_cast<ULONG>(rv));
}

// A step that sealkit writes straight into the caller's buffer (`step` takes the output and
// its length). The size answer comes first, from a call with a NULL output, which leaves the
// operation running; only a buffer that takes the whole output reaches the step itself.
template <typename Step>
ULONG directStep(const char *worker, const char *call, Step step, BYTE *out, ULONG *outLength)
{
    CK_ULONG needed = 0;
    if (const CK_RV rv = step(nullptr, &needed))
        return translated(worker, call, rv);
    ULONG status = SAR_OK;
    if (!outputFits(worker, out, outLength, static_cast<ULONG>(needed), &status))
        return status;
    // Goes in as the caller's room and comes back as the bytes written.
    CK_ULONG produced = *outLength;
    const CK_RV rv = step(out, &produced);
    *outLength = static_cast<ULONG>(produced);
    return translated(worker, call, rv);
}

// The final step of sealkit for a key without keywell's padding: sealkit got whole blocks or a
// stream from the updates and gave all their output there, so its final writes nothing (or
// fails on a partial block). The size is answered here, since sealkit answers a size request of
// a final only by running it.
ULONG unpaddedFinal(const char *worker, const char *call, CK_C_EncryptFinal finish, ULONG session, BYTE *out,
                    ULONG *outLength)
{
    ULONG status = SAR_OK;
    if (!outputFits(worker, out, outLength, 0, &status))
        return status;
    // sealkit writes into a local block because the caller's buffer may be smaller than what the
    // final gives; the bytes are copied only when they fit.
    BYTE tail[kBlock];
    CK_ULONG tailLength = sizeof(tail);
    if (const CK_RV rv = finish(session, tail, &tailLength))
        return translated(worker, call, rv);
    if (tailLength > *outLength) {
        sk_wipe(tail, sizeof(tail));
        SKF_LOG(kSevError, worker, "%s %s gave %d bytes", worker, call, static_cast<int>(tailLength));
        return SAR_FAIL;
    }
    std::memcpy(out, tail, tailLength);
    sk_wipe(tail, sizeof(tail));
    *outLength = static_cast<ULONG>(tailLength);
    return SAR_OK;
}

CK_RV startOperation(const SKFHandle_sym &record, CK_MECHANISM *mechanism, bool encrypt)
{
    return encrypt ? f().C_EncryptInit(record.session, mechanism, record.keyObject)
                   : f().C_DecryptInit(record.session, mechanism, record.keyObject);
}

// Starts an operation in one direction. The record takes the new padding type and an empty carry
// only after sealkit has accepted the init, so a refused mechanism leaves them unchanged.
ULONG initOperation(const char *worker, HANDLE key, const BLOCKCIPHERPARAM &param, bool encrypt)
{
    if (const ULONG rv = checkKeyCall(worker, key, param.IVLen <= kMaxIvBytes))
        return rv;
    SKFHandle_sym &record = keyOf(key);
    CK_MECHANISM_TYPE type = 0;
    if (!mechanismFor(record.algId, param.IVLen, &type)) {
        SKF_LOG(kSevError, worker, "%s check mechanism 0x%x failed", worker, record.algId);
        return SAR_KEYUSAGEERR;
    }
    BYTE iv[kMaxIvBytes];
    // Copies the full IV buffer whatever IVLen says; the mechanism then passes on only IVLen bytes
    // of it, and none for ECB.
    std::memcpy(iv, param.IV, sizeof(iv));
    CK_MECHANISM mechanism = {type, nullptr, 0};
    if (type != CKM_SM4_ECB)
        mechanism = {type, iv, param.IVLen};
    CK_RV rv = startOperation(record, &mechanism, encrypt);
    if (rv == CKR_OPERATION_ACTIVE) {
        // An operation left unfinished (a failed final, or a caller that gave up) would keep the
        // key from starting again: end it, so that a new init restarts as it should.
        endCipherOperation(record.session, encrypt);
        rv = startOperation(record, &mechanism, encrypt);
    }
    if (rv != CKR_OK)
        return translated(worker, encrypt ? "Adapter_C_EncryptInit" : "Adapter_C_DecryptInit", rv);
    record.mechanism = static_cast<ULONG>(type);
    record.paddingType = param.PaddingType;
    if (encrypt) {
        record.encryptCarry = SkfCarry{};
        record.encryptUpdated = 0;
    } else {
        record.decryptCarry = SkfCarry{};
    }
    return SAR_OK;
}

// The checks of the single-part and update calls.
ULONG checkDataCall(const char *worker, HANDLE key, const BYTE *in, ULONG inLength, const ULONG *outLength,
                    ULONG maxInput)
{
    if (const ULONG rv = checkKeyCall(worker, key, in && inLength && outLength))
        return rv;
    if (inLength > maxInput) {
        SKF_LOG(kSevError, worker, "%s return 0x%x for len %d", worker, SAR_INDATALENERR, static_cast<int>(inLength));
        return SAR_INDATALENERR;
    }
    return SAR_OK;
}

// The update step of both directions: the carry and the input are joined, `keepBack` of them
// stay in the carry and the rest goes to sealkit.
using KeepBack = ULONG (*)(ULONG joined);

// Keeps what does not fill a block: of 37 bytes 5 stay and 32 go to sealkit; of 32 bytes none
// stay.
ULONG keepEncrypt(ULONG joined)
{
    return joined % kBlock;
}

// Keeps a whole block when the length divides evenly, because that block may hold the padding,
// which only the final strips: of 32 bytes 16 stay, of 37 bytes 5.
ULONG keepDecrypt(ULONG joined)
{
    return joined % kBlock ? joined % kBlock : kBlock;
}

// Encrypting 20 bytes twice with padding shows the path: the first call sends 16 and keeps 4; the
// second joins 24, sends 16 and keeps 8, which the final pads to a block.
ULONG update(const char *worker, HANDLE key, BYTE *in, ULONG inLength, BYTE *out, ULONG *outLength, bool encrypt)
{
    if (const ULONG rv = checkDataCall(worker, key, in, inLength, outLength, kMaxInput))
        return rv;
    SKFHandle_sym &record = keyOf(key);
    SkfCarry &carry = encrypt ? record.encryptCarry : record.decryptCarry;
    Bytes joined;
    // Without padding the carry is not used and the whole input is passed on, even a partial
    // block.
    if (padded(record))
        joined.assign(carry.bytes, carry.bytes + carry.count);
    joined.insert(joined.end(), in, in + inLength);
    const auto total = static_cast<ULONG>(joined.size());
    const ULONG kept = padded(record) ? (encrypt ? keepEncrypt : keepDecrypt)(total) : 0;
    const ULONG process = total - kept;
    ULONG status = SAR_OK;
    // The carry is still unchanged here, so the caller can repeat the call with the same input and
    // a larger buffer.
    if (!outputFits(worker, out, outLength, process, &status)) {
        sk_wipe(joined.data(), joined.size());
        return status;
    }
    CK_RV rv = CKR_OK;
    CK_ULONG produced = 0;
    // With nothing to send, sealkit is not called: the output length becomes 0 and the input only
    // joins the carry.
    if (process) {
        produced = *outLength;
        rv = encrypt ? f().C_EncryptUpdate(record.session, joined.data(), process, out, &produced)
                     : f().C_DecryptUpdate(record.session, joined.data(), process, out, &produced);
    }
    if (rv == CKR_OK) {
        *outLength = static_cast<ULONG>(produced);
        // The carry is replaced only after sealkit succeeded. kept can be a full block of 16 when
        // decrypting, so carry.bytes must hold that many.
        if (padded(record)) {
            std::memcpy(carry.bytes, joined.data() + process, kept);
            carry.count = kept;
            // Tells the final that there was data to pad, even when the carry is empty.
            if (encrypt)
                record.encryptUpdated = 1;
        }
    }
    sk_wipe(joined.data(), joined.size());
    return translated(worker, encrypt ? "Adapter_C_EncryptUpdate" : "Adapter_C_DecryptUpdate", rv);
}

} // namespace

ULONG M_SKF_EncryptInit(HANDLE key, const BLOCKCIPHERPARAM &param)
{
    return initOperation("M_SKF_EncryptInit", key, param, true);
}

ULONG M_SKF_DecryptInit(HANDLE key, const BLOCKCIPHERPARAM &param)
{
    return initOperation("M_SKF_DecryptInit", key, param, false);
}

// With padding the output is longer than the input: 20 bytes need room for 32, and 32 bytes need
// 48.
ULONG M_SKF_Encrypt(HANDLE key, BYTE *in, ULONG inLength, BYTE *out, ULONG *outLength)
{
    const char *worker = "M_SKF_Encrypt";
    if (const ULONG rv = checkDataCall(worker, key, in, inLength, outLength, kMaxInput))
        return rv;
    SKFHandle_sym &record = keyOf(key);
    if (!padded(record)) {
        const auto step = [&](BYTE *to, CK_ULONG *length) {
            return f().C_Encrypt(record.session, in, inLength, to, length);
        };
        return directStep(worker, "Adapter_C_Encrypt", step, out, outLength);
    }
    const ULONG needed = addBlockPadding(nullptr, inLength);
    ULONG status = SAR_OK;
    if (!outputFits(worker, out, outLength, needed, &status))
        return status;
    // The padding is written into a copy, so the caller's input is neither changed nor used past
    // its end.
    Bytes input(in, in + inLength);
    input.resize(needed);
    addBlockPadding(input.data(), inLength);
    CK_ULONG produced = *outLength;
    const CK_RV rv = f().C_Encrypt(record.session, input.data(), needed, out, &produced);
    sk_wipe(input.data(), input.size());
    *outLength = static_cast<ULONG>(produced);
    return translated(worker, "Adapter_C_Encrypt", rv);
}

ULONG M_SKF_EncryptUpdate(HANDLE key, BYTE *in, ULONG inLength, BYTE *out, ULONG *outLength)
{
    return update("M_SKF_EncryptUpdate", key, in, inLength, out, outLength, true);
}

ULONG M_SKF_DecryptUpdate(HANDLE key, BYTE *in, ULONG inLength, BYTE *out, ULONG *outLength)
{
    return update("M_SKF_DecryptUpdate", key, in, inLength, out, outLength, false);
}

// With padding, the last block is built from the carry and sent as an update; sealkit's own final
// then closes the operation.
ULONG M_SKF_EncryptFinal(HANDLE key, BYTE *out, ULONG *outLength)
{
    const char *worker = "M_SKF_EncryptFinal";
    if (const ULONG rv = checkKeyCall(worker, key, outLength))
        return rv;
    SKFHandle_sym &record = keyOf(key);
    // Padding is added only after an update; the padded carry is then the last block, and
    // sealkit, which only ever got whole blocks, adds nothing to it.
    if (!padded(record) || !record.encryptUpdated)
        return unpaddedFinal(worker, "Adapter_C_EncryptFinal", f().C_EncryptFinal, record.session, out, outLength);
    ULONG status = SAR_OK;
    if (!outputFits(worker, out, outLength, kBlock, &status))
        return status;
    BYTE last[kBlock];
    // keepEncrypt leaves at most 15 bytes, so the padding fills the block exactly: 5 bytes get 11
    // bytes of value 11, and an empty carry becomes 16 bytes of value 16.
    std::memcpy(last, record.encryptCarry.bytes, record.encryptCarry.count);
    addBlockPadding(last, record.encryptCarry.count);
    CK_ULONG blockLength = kBlock;
    const CK_RV rv = f().C_EncryptUpdate(record.session, last, kBlock, out, &blockLength);
    sk_wipe(last, sizeof(last));
    if (rv != CKR_OK)
        return translated(worker, "Adapter_C_EncryptUpdate", rv);
    // The final may use only the room left after the block just written.
    CK_ULONG tailLength = *outLength - blockLength;
    if (const CK_RV final = f().C_EncryptFinal(record.session, out + blockLength, &tailLength))
        return translated(worker, "Adapter_C_EncryptFinal", final);
    *outLength = static_cast<ULONG>(blockLength + tailLength);
    return SAR_OK;
}

// With padding, the plaintext goes to a private buffer first, and the caller's buffer is written
// only after the padding has been checked.
ULONG M_SKF_Decrypt(HANDLE key, BYTE *in, ULONG inLength, BYTE *out, ULONG *outLength)
{
    const char *worker = "M_SKF_Decrypt";
    if (const ULONG rv = checkDataCall(worker, key, in, inLength, outLength, kMaxDecryptInput))
        return rv;
    SKFHandle_sym &record = keyOf(key);
    if (!padded(record)) {
        const auto step = [&](BYTE *to, CK_ULONG *length) {
            return f().C_Decrypt(record.session, in, inLength, to, length);
        };
        return directStep(worker, "Adapter_C_Decrypt", step, out, outLength);
    }
    ULONG status = SAR_OK;
    // The padding length is unknown before decryption, so the room asked for is the input length:
    // 32 bytes of input need 32, although the text has only 16 to 31.
    if (!outputFits(worker, out, outLength, inLength, &status))
        return status;
    Bytes plain(inLength);
    CK_ULONG produced = inLength;
    if (const CK_RV rv = f().C_Decrypt(record.session, in, inLength, plain.data(), &produced))
        return translated(worker, "Adapter_C_Decrypt", rv);
    // An empty result counts as a last byte of 0 and so fails the padding check.
    const BYTE last = produced ? plain[produced - 1] : 0;
    ULONG unpadded = 0;
    if (last == 0 || last > kBlock) {
        SKF_LOG(kSevError, worker, "%s padding check failed return 0x%x, last byte %d", worker, SAR_FAIL, last);
        status = SAR_FAIL;
    } else if (!removeBlockPadding(plain.data(), static_cast<ULONG>(produced), &unpadded)) {
        // The padding bytes are not logged: they are decrypted data.
        SKF_LOG(kSevError, worker, "%s padding check failed return 0x%x", worker, SAR_FAIL);
        status = SAR_FAIL;
    } else {
        std::memcpy(out, plain.data(), unpadded);
        *outLength = unpadded;
    }
    sk_wipe(plain.data(), plain.size());
    return status;
}

// With padding, the block held back by the updates is decrypted here and its padding stripped, so
// 0 to 15 bytes come out.
ULONG M_SKF_DecryptFinal(HANDLE key, BYTE *out, ULONG *outLength)
{
    const char *worker = "M_SKF_DecryptFinal";
    if (const ULONG rv = checkKeyCall(worker, key, outLength))
        return rv;
    SKFHandle_sym &record = keyOf(key);
    if (!padded(record))
        return unpaddedFinal(worker, "Adapter_C_DecryptFinal", f().C_DecryptFinal, record.session, out, outLength);
    SkfCarry &carry = record.decryptCarry;
    // A count between 1 and 15 means that the ciphertext did not end on a block boundary; 0 is the
    // state before the first update.
    if (carry.count != 0 && carry.count != kBlock) {
        SKF_LOG(kSevError, worker, "func %s len error: %d", worker, static_cast<int>(carry.count));
        return SAR_INDATALENERR;
    }
    ULONG status = SAR_OK;
    if (!outputFits(worker, out, outLength, carry.count, &status))
        return status;
    BYTE block[kBlock] = {};
    ULONG unpadded = 0;
    if (carry.count) {
        CK_ULONG produced = kBlock;
        if (const CK_RV rv = f().C_DecryptUpdate(record.session, carry.bytes, kBlock, block, &produced))
            return translated(worker, "Adapter_C_DecryptUpdate", rv);
        if (!removeBlockPadding(block, static_cast<ULONG>(produced), &unpadded)) {
            SKF_LOG(kSevError, worker, "%s padding check failed return 0x%x", worker, SAR_INDATAERR);
            sk_wipe(block, sizeof(block));
            return SAR_INDATAERR;
        }
    }
    BYTE tail[kBlock] = {};
    CK_ULONG tailLength = sizeof(tail);
    // sealkit's final runs before the copy, so an error from it leaves the caller's buffer
    // unwritten.
    if (const CK_RV rv = f().C_DecryptFinal(record.session, tail, &tailLength)) {
        sk_wipe(block, sizeof(block));
        return translated(worker, "Adapter_C_DecryptFinal", rv);
    }
    std::memcpy(out, block, unpadded);
    *outLength = unpadded;
    // Reached on success only; after an error the carry stays until the next init empties it.
    carry = SkfCarry{};
    sk_wipe(block, sizeof(block));
    return SAR_OK;
}

} // namespace keywell
