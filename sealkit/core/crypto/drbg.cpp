#include "drbg.h"

#include "sm3.h"
#include "wipe.h"

#include <cstddef>
#include <cstring>

namespace {

const uint8_t kMagic[4] = {'D', 'R', 'B', 'G'};
// The fixed key of the derivation function: 00 01 02 ... 0F.
const uint8_t kDfKey[SM4_KEY_SIZE] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr size_t kCheckedLen = offsetof(drbg_ctx, check);
constexpr size_t kDfBlocks = 2; // key length + block length = 32 bytes of BCC output

static_assert(offsetof(drbg_ctx, protection) == 32, "no padding before the cipher");
static_assert(offsetof(drbg_ctx, state) == 32 + sizeof(sm4_context), "no padding before state");
static_assert(offsetof(drbg_state, method) == 80, "no padding inside the state");
static_assert(offsetof(drbg_ctx, check) == offsetof(drbg_ctx, state) + sizeof(drbg_state),
              "no padding before the check value");

void store_be32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t load_be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The counter field is the last 32 bits of V; it wraps without carrying into the rest.
void increment_v(uint8_t v[SM4_BLOCK_SIZE])
{
    store_be32(v + 12, load_be32(v + 12) + 1);
}

void xor_block(uint8_t *dst, const uint8_t *src, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        dst[i] ^= src[i];
}

// A piece without data counts as empty.
size_t piece_len(const drbg_piece &piece)
{
    return piece.data ? piece.len : 0;
}

// What the derivation function keeps for good: the schedule of its fixed key, and the chaining
// values of both BCC runs after their first block IV_i (E(key, IV_i), the same every time).
struct DfConstants {
    uint32_t keys[SM4_ROUNDS];
    uint8_t first_chains[kDfBlocks * SM4_BLOCK_SIZE];

    DfConstants()
    {
        sm4_set_key(kDfKey, keys, nullptr);
        uint8_t iv[kDfBlocks * SM4_BLOCK_SIZE] = {};
        for (uint32_t i = 0; i < kDfBlocks; ++i)
            store_be32(iv + i * SM4_BLOCK_SIZE, i);
        sm4_crypt_blocks(keys, iv, first_chains, kDfBlocks);
    }
};

const DfConstants &df_constants()
{
    static const DfConstants constants;
    return constants;
}

// BCC: streaming SM4 CBC-MACs that only finish on a whole block. Both runs of the derivation
// function read the same S after their own first block, so they absorb it together and each S
// block costs two blocks of the cipher side by side.
struct Bcc {
    const uint32_t *round_keys;
    uint8_t chains[kDfBlocks * SM4_BLOCK_SIZE];
    uint8_t block[SM4_BLOCK_SIZE];
    size_t filled;
};

void bcc_absorb(Bcc &bcc, const uint8_t *data, size_t len)
{
    while (len > 0) {
        const size_t take = len < SM4_BLOCK_SIZE - bcc.filled ? len : SM4_BLOCK_SIZE - bcc.filled;
        std::memcpy(bcc.block + bcc.filled, data, take);
        bcc.filled += take;
        data += take;
        len -= take;
        if (bcc.filled == SM4_BLOCK_SIZE) {
            for (size_t i = 0; i < kDfBlocks; ++i)
                xor_block(bcc.chains + i * SM4_BLOCK_SIZE, bcc.block, SM4_BLOCK_SIZE);
            sm4_crypt_blocks(bcc.round_keys, bcc.chains, bcc.chains, kDfBlocks);
            bcc.filled = 0;
        }
    }
}

// BCC over IV_i || S for i = 0 and 1, S = L || N || input || 0x80 || zero bytes to a whole
// block; `out` gets both results, in order.
bool bcc_over_s(const drbg_piece *pieces, size_t count, uint32_t out_len,
                uint8_t out[kDfBlocks * SM4_BLOCK_SIZE])
{
    const DfConstants &constants = df_constants();
    Bcc bcc{constants.keys, {}, {}, 0};
    std::memcpy(bcc.chains, constants.first_chains, sizeof(bcc.chains));
    uint8_t head[8];
    uint64_t input_len = 0;
    for (size_t p = 0; p < count; ++p)
        input_len += piece_len(pieces[p]);
    store_be32(head, static_cast<uint32_t>(input_len));
    store_be32(head + 4, out_len);
    bcc_absorb(bcc, head, sizeof(head));
    for (size_t p = 0; p < count; ++p) {
        if (piece_len(pieces[p]) > 0)
            bcc_absorb(bcc, pieces[p].data, pieces[p].len);
    }
    const uint8_t pad[SM4_BLOCK_SIZE] = {0x80};
    bcc_absorb(bcc, pad, 1);
    if (bcc.filled != 0)
        bcc_absorb(bcc, pad + 1, SM4_BLOCK_SIZE - bcc.filled);
    const bool whole = bcc.filled == 0;
    if (whole)
        std::memcpy(out, bcc.chains, sizeof(bcc.chains));
    sk_wipe(&bcc, sizeof(bcc));
    return whole;
}

// a = df(pieces) (32 bytes) and Update(a). The cipher work that does not wait for the df runs
// beside it: the schedules of the df's key and of Key together, then the df's first output
// block beside Update's two blocks E(Key, V + 1) and E(Key, V + 2). `a` may be NULL.
int update_with_df(drbg_state &state, const drbg_piece *pieces, size_t count,
                   uint8_t a[DRBG_SEED_LEN])
{
    uint8_t df_key_x[kDfBlocks * SM4_BLOCK_SIZE];
    if (!bcc_over_s(pieces, count, DRBG_SEED_LEN, df_key_x)) {
        sk_wipe(df_key_x, sizeof(df_key_x));
        return -1;
    }
    uint32_t df_keys[SM4_ROUNDS];
    uint32_t state_keys[SM4_ROUNDS];
    const uint8_t *const keys[2] = {df_key_x, state.Key};
    uint32_t *const schedules[2] = {df_keys, state_keys};
    sm4_set_keys2(keys, schedules);

    // X, V + 1, V + 2; then E(df key, X), E(Key, V + 1), E(Key, V + 2) in one pass.
    uint8_t blocks[3 * SM4_BLOCK_SIZE];
    std::memcpy(blocks, df_key_x + SM4_KEY_SIZE, SM4_BLOCK_SIZE);
    increment_v(state.V);
    std::memcpy(blocks + SM4_BLOCK_SIZE, state.V, SM4_BLOCK_SIZE);
    increment_v(state.V);
    std::memcpy(blocks + 2 * SM4_BLOCK_SIZE, state.V, SM4_BLOCK_SIZE);
    const uint32_t *const block_keys[3] = {df_keys, state_keys, state_keys};
    sm4_crypt_blocks_keyed(block_keys, blocks, blocks, 3);

    // The df's output: its first block and the encryption of it.
    uint8_t seed[DRBG_SEED_LEN];
    std::memcpy(seed, blocks, SM4_BLOCK_SIZE);
    sm4_crypt_block(df_keys, seed, seed + SM4_BLOCK_SIZE);
    xor_block(blocks + SM4_BLOCK_SIZE, seed, DRBG_SEED_LEN);
    std::memcpy(state.Key, blocks + SM4_BLOCK_SIZE, SM4_KEY_SIZE);
    std::memcpy(state.V, blocks + 2 * SM4_BLOCK_SIZE, SM4_BLOCK_SIZE);
    if (a)
        std::memcpy(a, seed, sizeof(seed));
    sk_wipe(seed, sizeof(seed));
    sk_wipe(blocks, sizeof(blocks));
    sk_wipe(df_keys, sizeof(df_keys));
    sk_wipe(state_keys, sizeof(state_keys));
    sk_wipe(df_key_x, sizeof(df_key_x));
    return DRBG_OK;
}

int method_instantiate(drbg_ctx *inst, const uint8_t *entropy, size_t entropy_len,
                       const uint8_t *personalization, size_t personalization_len)
{
    // The digest of the entropy input stands in the place of the nonce.
    uint8_t nonce[SM3_DIGEST_SIZE];
    sm3_digest(entropy, entropy_len, nonce);
    const drbg_piece seed[] = {
        {entropy, entropy_len}, {nonce, sizeof(nonce)}, {personalization, personalization_len}};
    drbg_state &state = inst->state;
    std::memset(state.Key, 0, sizeof(state.Key));
    std::memset(state.V, 0, sizeof(state.V));
    const int rc = update_with_df(state, seed, 3, nullptr);
    sk_wipe(nonce, sizeof(nonce));
    if (rc != DRBG_OK)
        return rc;
    state.reseed_counter = 1;
    return DRBG_OK;
}

int method_reseed(drbg_ctx *inst, const uint8_t *entropy, size_t entropy_len,
                  const uint8_t *additional, size_t additional_len)
{
    const drbg_piece seed[] = {{entropy, entropy_len}, {additional, additional_len}};
    const int rc = update_with_df(inst->state, seed, 2, nullptr);
    if (rc == DRBG_OK)
        inst->state.reseed_counter = 1;
    return rc;
}

int method_generate(drbg_ctx *inst, uint8_t *out, size_t len, const uint8_t *additional,
                    size_t additional_len)
{
    drbg_state &state = inst->state;
    uint8_t a[DRBG_SEED_LEN] = {};
    if (additional && additional_len > 0) {
        const drbg_piece input[] = {{additional, additional_len}};
        if (const int rc = update_with_df(state, input, 1, a); rc != DRBG_OK)
            return rc;
    }
    uint32_t round_keys[SM4_ROUNDS];
    sm4_set_key(state.Key, round_keys, nullptr);
    // Whole output blocks four at a time: the counter blocks are written into the output and
    // encrypted in place.
    constexpr size_t kStep = 4 * SM4_BLOCK_SIZE;
    size_t done = 0;
    for (; len - done >= kStep; done += kStep) {
        for (size_t b = 0; b < 4; ++b) {
            increment_v(state.V);
            std::memcpy(out + done + b * SM4_BLOCK_SIZE, state.V, SM4_BLOCK_SIZE);
        }
        sm4_crypt_blocks(round_keys, out + done, out + done, 4);
    }
    // The last (up to four) output blocks and the two blocks of the closing Update in one pass:
    // Key has not changed since its schedule was made, and V runs on from the output.
    uint8_t tail[kStep + DRBG_SEED_LEN];
    const size_t rest = len - done;
    const size_t rest_blocks = (rest + SM4_BLOCK_SIZE - 1) / SM4_BLOCK_SIZE;
    const size_t blocks = rest_blocks + DRBG_SEED_LEN / SM4_BLOCK_SIZE;
    for (size_t b = 0; b < blocks; ++b) {
        increment_v(state.V);
        std::memcpy(tail + b * SM4_BLOCK_SIZE, state.V, SM4_BLOCK_SIZE);
    }
    sm4_crypt_blocks(round_keys, tail, tail, blocks);
    std::memcpy(out + done, tail, rest);
    uint8_t *update = tail + rest_blocks * SM4_BLOCK_SIZE;
    xor_block(update, a, DRBG_SEED_LEN);
    std::memcpy(state.Key, update, SM4_KEY_SIZE);
    std::memcpy(state.V, update + SM4_KEY_SIZE, SM4_BLOCK_SIZE);
    sk_wipe(tail, sizeof(tail));
    sk_wipe(round_keys, sizeof(round_keys));
    sk_wipe(a, sizeof(a));
    ++state.reseed_counter;
    return DRBG_OK;
}

int method_uninstantiate(drbg_ctx *inst)
{
    sk_wipe(&inst->state, sizeof(inst->state));
    return DRBG_OK;
}

int method_test(drbg_ctx *)
{
    return DRBG_OK;
}

const drbg_method kDrbgMethod = {method_instantiate, method_reseed, method_generate,
                                 method_uninstantiate, method_test};

uint8_t *state_bytes(drbg_ctx *inst)
{
    return reinterpret_cast<uint8_t *>(&inst->state);
}

constexpr size_t kStateBlocks = (sizeof(drbg_state) + SM4_BLOCK_SIZE - 1) / SM4_BLOCK_SIZE;
constexpr size_t kStreamLen = kStateBlocks * SM4_BLOCK_SIZE;

// The keystream that encrypts the working state under one protection counter: the first
// kStateBlocks blocks of counter mode from `iv`, and the cipher's fields as sm4_ctr_crypt leaves
// them after the state's bytes (next counter block, last keystream block, position).
struct Protection {
    uint8_t iv[SM4_BLOCK_SIZE];
    uint8_t stream[kStreamLen];
    uint8_t next_counter[SM4_BLOCK_SIZE];
};

// The next protection's counter: the first 16 bytes of SM3 of the current check value.
void next_protection_iv(const drbg_ctx *inst, uint8_t iv[SM4_BLOCK_SIZE])
{
    uint8_t digest[SM3_DIGEST_SIZE];
    sm3_digest(inst->check, sizeof(inst->check), digest);
    std::memcpy(iv, digest, SM4_BLOCK_SIZE);
    sk_wipe(digest, sizeof(digest));
}

// Fills the streams of `count` (1 or 2) protections, their IVs set, in one run of the cipher, so
// the blocks of both run side by side.
void make_streams(const drbg_ctx *inst, Protection *protections, size_t count)
{
    uint8_t counters[2 * kStreamLen];
    for (size_t i = 0; i < count; ++i) {
        uint8_t *blocks = counters + i * kStreamLen;
        sm4_ctr_counters(protections[i].iv, kStateBlocks, blocks);
        uint8_t last_two[2 * SM4_BLOCK_SIZE];
        sm4_ctr_counters(blocks + kStreamLen - SM4_BLOCK_SIZE, 2, last_two);
        std::memcpy(protections[i].next_counter, last_two + SM4_BLOCK_SIZE, SM4_BLOCK_SIZE);
    }
    sm4_crypt_blocks(inst->protection.enc_rk, counters, counters, count * kStateBlocks);
    for (size_t i = 0; i < count; ++i)
        std::memcpy(protections[i].stream, counters + i * kStreamLen, kStreamLen);
    sk_wipe(counters, sizeof(counters));
}

void crypt_state(drbg_ctx *inst, const Protection &p)
{
    xor_block(state_bytes(inst), p.stream, sizeof(drbg_state));
}

// The protection cipher as counter mode leaves it after the state's bytes.
void leave_cipher(drbg_ctx *inst, const Protection &p)
{
    sm4_context &cipher = inst->protection;
    std::memcpy(cipher.chain, p.next_counter, SM4_BLOCK_SIZE);
    std::memcpy(cipher.keystream, p.stream + (kStateBlocks - 1) * SM4_BLOCK_SIZE, SM4_BLOCK_SIZE);
    cipher.ks_pos = static_cast<uint32_t>(sizeof(drbg_state) % SM4_BLOCK_SIZE);
    cipher.partial = 0;
}

// Protects under `p`, whose IV is the counter derived from the current check value: the check
// value covers the header, the protection cipher reset to the IV and the plain working state.
void protect_with(drbg_ctx *inst, const Protection &p)
{
    std::memcpy(inst->protection_iv, p.iv, sizeof(inst->protection_iv));
    sm4_ctr_set_iv(&inst->protection, inst->protection_iv);
    sm3_digest(reinterpret_cast<const uint8_t *>(inst), kCheckedLen, inst->check);
    crypt_state(inst, p);
    leave_cipher(inst, p);
}

// A fresh counter (derived from the previous check value) for every protection.
void protect(drbg_ctx *inst)
{
    Protection p;
    next_protection_iv(inst, p.iv);
    make_streams(inst, &p, 1);
    protect_with(inst, p);
    sk_wipe(&p, sizeof(p));
}

bool same_digest(const uint8_t *a, const uint8_t *b)
{
    uint8_t diff = 0;
    for (size_t i = 0; i < SM3_DIGEST_SIZE; ++i)
        diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

// The parts of the protection cipher that counter mode changes.
struct CounterState {
    uint32_t partial;
    uint32_t ks_pos;
    uint8_t chain[SM4_BLOCK_SIZE];
    uint8_t keystream[SM4_BLOCK_SIZE];
};

// Decrypts and checks the working state under streams[0], made here from the current IV. The next
// protection's counter follows from the stored check value alone, so its stream (streams[1]) is
// made in the same cipher run.
int unprotect(drbg_ctx *inst, Protection streams[2])
{
    sm4_context &cipher = inst->protection;
    CounterState saved{cipher.partial, cipher.ks_pos, {}, {}};
    std::memcpy(saved.chain, cipher.chain, sizeof(saved.chain));
    std::memcpy(saved.keystream, cipher.keystream, sizeof(saved.keystream));
    std::memcpy(streams[0].iv, inst->protection_iv, SM4_BLOCK_SIZE);
    next_protection_iv(inst, streams[1].iv);
    make_streams(inst, streams, 2);
    crypt_state(inst, streams[0]);
    sm4_ctr_set_iv(&cipher, inst->protection_iv);
    uint8_t digest[SM3_DIGEST_SIZE];
    sm3_digest(reinterpret_cast<const uint8_t *>(inst), kCheckedLen, digest);
    const bool intact = same_digest(digest, inst->check) && inst->state.method == &kDrbgMethod;
    if (!intact) {
        // A changed instance is never used: it goes back to exactly the form it was found in,
        // so the change stays detected on every later call.
        crypt_state(inst, streams[0]);
        cipher.partial = saved.partial;
        cipher.ks_pos = saved.ks_pos;
        std::memcpy(cipher.chain, saved.chain, sizeof(saved.chain));
        std::memcpy(cipher.keystream, saved.keystream, sizeof(saved.keystream));
    }
    sk_wipe(&saved, sizeof(saved));
    return intact ? DRBG_OK : DRBG_ERR_CHECK_VALUE;
}

} // namespace

int drbg_df(const drbg_piece *pieces, size_t count, uint8_t *out, size_t out_len)
{
    if (!out || out_len == 0 || out_len > DRBG_DF_MAX_OUT || (count > 0 && !pieces))
        return -1;
    uint32_t round_keys[SM4_ROUNDS];
    uint8_t temp[kDfBlocks * SM4_BLOCK_SIZE];
    const bool ok = bcc_over_s(pieces, count, static_cast<uint32_t>(out_len), temp);
    if (ok) {
        sm4_set_key(temp, round_keys, nullptr);
        uint8_t *x = temp + SM4_KEY_SIZE;
        for (size_t done = 0; done < out_len; done += SM4_BLOCK_SIZE) {
            sm4_crypt_block(round_keys, x, x);
            const size_t take = out_len - done < SM4_BLOCK_SIZE ? out_len - done : SM4_BLOCK_SIZE;
            std::memcpy(out + done, x, take);
        }
    }
    sk_wipe(round_keys, sizeof(round_keys));
    sk_wipe(temp, sizeof(temp));
    return ok ? DRBG_OK : -1;
}

int drbg_init(drbg_ctx *inst, const uint8_t *entropy, size_t entropy_len,
              const uint8_t *personalization, size_t personalization_len,
              const uint8_t protection_key[16], uint32_t mechanism)
{
    if (!inst)
        return DRBG_ERR_INSTANCE;
    if (!entropy)
        return DRBG_ERR_NO_ENTROPY;
    if (entropy_len < DRBG_ENTROPY_MIN_LEN)
        return DRBG_ERR_ENTROPY_SHORT;
    sk_wipe(inst, sizeof(*inst));
    if (mechanism != DRBG_MECH_SM4_CTR_DF)
        return DRBG_ERR_MECHANISM;
    std::memcpy(inst->magic, kMagic, sizeof(kMagic));
    inst->state.method = &kDrbgMethod;
    inst->protected_start = static_cast<uint32_t>(offsetof(drbg_ctx, state));
    inst->instantiated = 1;
    inst->is_protected = protection_key ? 1 : 0;
    const int rc = inst->state.method->instantiate(inst, entropy, entropy_len, personalization,
                                                   personalization ? personalization_len : 0);
    if (rc != DRBG_OK) {
        inst->instantiated = 0;
        return rc;
    }
    if (protection_key) {
        sm4_set_key(protection_key, inst->protection.enc_rk, inst->protection.dec_rk);
        protect(inst);
    }
    return DRBG_OK;
}

int drbg_generate(drbg_ctx *inst, uint8_t *out, size_t len, const uint8_t *additional,
                  size_t additional_len)
{
    if (!inst || std::memcmp(inst->magic, kMagic, sizeof(kMagic)) != 0)
        return DRBG_ERR_INSTANCE;
    if (!out)
        return DRBG_ERR_NO_OUTPUT;
    if (inst->instantiated == 0)
        return DRBG_ERR_NOT_INSTANTIATED;
    if (len == 0)
        return DRBG_OK;
    if (!inst->is_protected) {
        // Also catches a cleared protection flag over a state that is still encrypted.
        if (inst->state.method != &kDrbgMethod)
            return DRBG_ERR_CHECK_VALUE;
        return inst->state.method->generate(inst, out, len, additional, additional_len);
    }
    Protection streams[2];
    int rc = unprotect(inst, streams);
    if (rc == DRBG_OK) {
        rc = inst->state.method->generate(inst, out, len, additional, additional_len);
        protect_with(inst, streams[1]);
    }
    sk_wipe(streams, sizeof(streams));
    return rc;
}

int drbg_uninit(drbg_ctx *inst)
{
    if (!inst || std::memcmp(inst->magic, kMagic, sizeof(kMagic)) != 0)
        return DRBG_ERR_INSTANCE;
    sk_wipe(inst, sizeof(*inst));
    return DRBG_OK;
}
