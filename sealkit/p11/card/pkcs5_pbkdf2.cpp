/*
 * Derives a key from a password and a salt by iterating HMAC-SM3. pkcs5_pbkdf2 checks the limits,
 * reduces the password to a 32-byte key and prepares a prf from it. It then calls block once for
 * every 32 bytes of output, and each block runs the prf once per iteration. Intermediate keys and
 * digests are wiped after use.
 */
#include "pkcs5_pbkdf2.h"

#include "log_file.h"
#include "sm3.h"
#include "smvc_codes.h"
#include "wipe.h"

#include <algorithm>
#include <cstring>

#define P5_LOG(...) LogFile(LOG_LEVEL_ERROR, "P5", __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kHashLen = SM3_DIGEST_SIZE;

// HMAC-SM3 under one key with the padded key blocks absorbed once: each MAC continues copies of
// the two prepared states, so an iteration costs two compressions.
class prf {
public:
    explicit prf(const uint8_t key[kHashLen])
    {
        uint8_t pad[SM3_BLOCK_SIZE] = {};
        std::memcpy(pad, key, kHashLen);
        for (uint8_t &b : pad)
            b ^= 0x36;
        sm3_context_init(&inner_);
        sm3_context_update(&inner_, pad, sizeof(pad));
        for (uint8_t &b : pad)
            b ^= 0x36 ^ 0x5C;
        sm3_context_init(&outer_);
        sm3_context_update(&outer_, pad, sizeof(pad));
        sk_wipe(pad, sizeof(pad));
    }
    ~prf()
    {
        sk_wipe(&inner_, sizeof(inner_));
        sk_wipe(&outer_, sizeof(outer_));
    }
    prf(const prf &) = delete;
    prf &operator=(const prf &) = delete;

    // The MAC of a followed by b. The input is fully absorbed before out is written, so out may be
    // the same buffer as a, which block relies on. With b_len 0, b may be null.
    void mac(const uint8_t *a, size_t a_len, const uint8_t *b, size_t b_len,
             uint8_t out[kHashLen]) const
    {
        // Works on a copy, so the prepared state stays usable for the next call.
        sm3_context ctx = inner_;
        sm3_context_update(&ctx, a, a_len);
        if (b_len)
            sm3_context_update(&ctx, b, b_len);
        uint8_t digest[kHashLen];
        sm3_context_final(&ctx, digest);
        ctx = outer_;
        sm3_context_update(&ctx, digest, sizeof(digest));
        sm3_context_final(&ctx, out);
        sk_wipe(digest, sizeof(digest));
    }

private:
    sm3_context inner_;
    sm3_context outer_;
};

// T_i = U_1 xor ... xor U_c with U_1 = PRF(salt || INT(i)), U_j = PRF(U_{j-1}).
void block(const prf &f, const uint8_t *salt, uint32_t salt_len, uint32_t iterations,
           uint32_t index, uint8_t t[kHashLen])
{
    // The block index goes in big-endian: index 1 is 00 00 00 01.
    const uint8_t counter[4] = {uint8_t(index >> 24), uint8_t(index >> 16), uint8_t(index >> 8),
                                uint8_t(index)};
    uint8_t u[kHashLen];
    f.mac(salt, salt_len, counter, sizeof(counter), u);
    std::memcpy(t, u, kHashLen);
    // Starts at 1 because the first round is already in t; with one iteration the loop does not
    // run.
    for (uint32_t j = 1; j < iterations; ++j) {
        f.mac(u, sizeof(u), nullptr, 0, u);
        for (uint32_t i = 0; i < kHashLen; ++i)
            t[i] ^= u[i];
    }
    sk_wipe(u, sizeof(u));
}

} // namespace

uint32_t pkcs5_pbkdf2(const uint8_t *password, uint32_t password_len, const uint8_t *salt,
                      uint32_t salt_len, uint32_t iterations, uint32_t key_len, uint8_t *out)
{
    if (!password || !salt || !out) {
        P5_LOG("parameter is NULL. \n");
        return P5_ERR_NULL;
    }
    // These checks come before out is touched, so a rejected call leaves it unchanged.
    if (password_len == 0 || salt_len < P5_SALT_MIN || salt_len > P5_SALT_MAX
        || iterations == 0 || iterations > P5_ITERATIONS_MAX || key_len < P5_KEY_MIN
        || key_len > P5_KEY_MAX) {
        P5_LOG("parameter is invlaid. \n");
        return P5_ERR_PARAM;
    }
    // The zero fill matters: a password under 32 bytes keeps zeros behind it, and a longer one is
    // replaced by its digest.
    uint8_t key[kHashLen] = {};
    if (password_len <= kHashLen) {
        std::memcpy(key, password, password_len);
    } else if (sm3_hash(password, password_len, key) != SM3_OK) {
        P5_LOG("sm3_hash failed.\n");
        return P5_ERR_DIGEST;
    }
    const prf f(key);
    sk_wipe(key, sizeof(key));
    uint8_t t[kHashLen];
    // Block numbers start at 1. The last block is cut to what is left: for a key_len of 48, block
    // 1 gives 32 bytes and block 2 gives 16.
    for (uint32_t done = 0, index = 1; done < key_len; done += kHashLen, ++index) {
        block(f, salt, salt_len, iterations, index, t);
        std::memcpy(out + done, t, std::min(kHashLen, key_len - done));
    }
    sk_wipe(t, sizeof(t));
    return 0;
}
