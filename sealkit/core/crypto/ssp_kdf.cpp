/*
 * Stretches a key into 32 bytes by chaining HMAC-SM3 calls and XORing their outputs. Arguments are
 * checked before anything is allocated; then one heap buffer carries the chain value directly in
 * front of the seed, and a second collects one digest per round. Once both exist, success and HMAC
 * failure leave through the same wipe-and-free steps.
 */
#include "ssp_kdf.h"

#include "sm3.h"
#include "wipe.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kParameterError = 0x01000001;
constexpr int kMemoryError = 0x01000005;
constexpr int kOverflowError = 0x01000009;
constexpr size_t kWorkSize = SSP_KDF_MAX_SEED + SM3_DIGEST_SIZE;

// Frees a work buffer after wiping it.
void release(uint8_t *buffer, size_t size)
{
    sk_wipe(buffer, size);
    std::free(buffer);
}

int hmacToStatus(int rc) { return rc == SM3_ERR_MEMORY ? kMemoryError : kParameterError; }

} // namespace

int ssp_kdf(int rounds, const uint8_t *key, size_t key_length, const char *label,
            const uint8_t *data, size_t data_length, uint8_t out[32])
{
    if (!key || !label || (!data && data_length > 0) || !out || rounds < 1
        || rounds > SSP_KDF_MAX_ROUNDS)
        return kParameterError;
    const size_t label_length = std::strlen(label);
    // The label is tested first so that the subtraction cannot wrap: an 8-byte label leaves 10200
    // bytes for data.
    if (label_length > SSP_KDF_MAX_SEED || data_length > SSP_KDF_MAX_SEED - label_length)
        return kOverflowError;
    const size_t seed_length = label_length + data_length;

    // work = A(i) || seed; A(i) is rewritten in place each round.
    auto *work = static_cast<uint8_t *>(std::calloc(1, kWorkSize));
    auto *blocks = static_cast<uint8_t *>(std::calloc(SSP_KDF_MAX_ROUNDS, SM3_DIGEST_SIZE));
    // Either pointer may be null here, which free accepts; nothing secret has been copied yet, so
    // no wipe is needed.
    if (!work || !blocks) {
        std::free(work);
        std::free(blocks);
        return kMemoryError;
    }
    uint8_t *seed = work + SM3_DIGEST_SIZE;
    std::memcpy(seed, label, label_length);
    if (data_length > 0)
        std::memcpy(seed + label_length, data, data_length);

    int rc = SM3_OK;
    const uint8_t *previous = seed;  // A(0)
    size_t previous_length = seed_length;
    for (int i = 0; i < rounds && rc == SM3_OK; ++i) {
        // From the second round on, input and output are the same 32 bytes, so sm3_hmac must
        // consume its input before writing the digest.
        rc = sm3_hmac(key, key_length, previous, previous_length, work);
        if (rc == SM3_OK)
            rc = sm3_hmac(key, key_length, work, SM3_DIGEST_SIZE + seed_length,
                          blocks + i * SM3_DIGEST_SIZE);
        previous = work;
        previous_length = SM3_DIGEST_SIZE;
    }

    if (rc == SM3_OK) {
        uint8_t folded[SSP_KDF_OUT_SIZE] = {};
        // With rounds = 1 the result is simply B(1), as folded starts at zero.
        for (int i = 0; i < rounds; ++i)
            for (size_t b = 0; b < SSP_KDF_OUT_SIZE; ++b)
                folded[b] ^= blocks[i * SM3_DIGEST_SIZE + b];
        std::memcpy(out, folded, sizeof(folded));
        sk_wipe(folded, sizeof(folded));
    }
    release(work, kWorkSize);
    release(blocks, SSP_KDF_MAX_ROUNDS * SM3_DIGEST_SIZE);
    return rc == SM3_OK ? 0 : hmacToStatus(rc);
}
