// SM4 and its modes. The rule of this module: nothing in it branches on the key, the data, a
// chaining value, a counter or a key stream, and no memory address follows them. The S-box is
// therefore never a table in memory (a table indexed by secret bytes shows through the cache
// which entries were read, to any process that shares the library's pages); every path computes
// it in registers, as arithmetic:
// - gfni-avx512, gfni-avx2: GFNI's inversion with an affine map (GF2P8AFFINEINVQB) on 16 or 8
//   blocks at a time in 512- or 256-bit registers;
// - vaes-avx2, aesni-avx2, aesni-ssse3: AESENCLAST (256- or 128-bit) and affine maps done by
//   nibble shuffles, on 8, 8 or 4 blocks at a time;
// - portable: the inversion raised to the power 254 with shifts and masks on 64-bit words.
// The first of these, in that order, that the processor and the kernel support is chosen once,
// at the first SM4 call, from CPUID: the widest registers and the fewest instructions per S-box
// first. They give the same bytes, and all of them run the same steps (sm4_steps.h), so
// valgrind's proof on the paths it can run (AES-NI and portable) covers the data flow of the
// GFNI, VAES and AVX-512 ones it cannot. The serial modes (CBC and OFB encryption, the CBC-MAC)
// and the key schedule run one block through the path's 128-bit registers, the rest several
// blocks side by side. What is in the round keys, the chaining
// block and the key stream block of a context is wiped with it, and every buffer here that held
// key stream or plain text is wiped before it goes.
#include "sm4.h"

#include "byte_order.h"
#include "sm4_counter.h"
#include "sm4_path.h"
#include "wipe.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Blocks per pass of CBC decryption, which copies its cipher text: a whole number of the widest
// register groups, and enough of them that entering the round keys once per pass costs little.
constexpr size_t kPassBlocks = 128;

const sm4_path &chosenPath()
{
    static const sm4_path &chosen = [&]() -> const sm4_path & {
        size_t count = 0;
        const sm4_path *const *paths = sm4_paths(&count);
        for (size_t i = 0; i < count; ++i)
            if (paths[i]->available())
                return *paths[i];
        return sm4_portable_path();
    }();
    return chosen;
}

std::atomic<const sm4_path *> g_forced{nullptr};

inline const sm4_path &path()
{
    const sm4_path *forced = g_forced.load(std::memory_order_relaxed);
    return forced ? *forced : chosenPath();
}

bool wholeBlocks(const void *a, const void *b, const void *c, size_t len)
{
    return a && b && c && len % SM4_BLOCK_SIZE == 0;
}

// out = a ^ b over n bytes, eight at a time; out may be a or b.
void xorBytes(uint8_t *out, const uint8_t *a, const uint8_t *b, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        x ^= y;
        std::memcpy(out + i, &x, 8);
    }
    for (; i < n; ++i)
        out[i] = a[i] ^ b[i];
}

void loadWords(uint32_t w[4], const uint8_t *p)
{
    for (int i = 0; i < 4; ++i)
        w[i] = sk_load_be32(p + 4 * i);
}

void storeWords(uint8_t *p, const uint32_t w[4])
{
    for (int i = 0; i < 4; ++i)
        sk_store_be32(p + 4 * i, w[i]);
}

// The serial modes over whole blocks from the chaining block, which they leave advanced.
void chain(sm4_context *ctx, const uint8_t *in, uint8_t *out, size_t blocks, sm4_chain_mode mode)
{
    uint32_t v[4];
    loadWords(v, ctx->chain);
    path().chain(ctx->enc_rk, v, in, out, blocks, mode);
    storeWords(ctx->chain, v);
    sk_wipe(v, sizeof(v));
}

} // namespace

const sm4_path *const *sm4_paths(size_t *count)
{
    struct List {
        const sm4_path *paths[8];
        size_t count;
    };
    static const List list = [] {
        List l{};
        size_t fast = 0;
        const sm4_path *const *x86 = sm4_x86_paths(&fast);
        for (size_t i = 0; i < fast && l.count + 1 < sizeof(l.paths) / sizeof(l.paths[0]); ++i)
            l.paths[l.count++] = x86[i];
        l.paths[l.count++] = &sm4_portable_path();
        return l;
    }();
    *count = list.count;
    return list.paths;
}

const sm4_path &sm4_current_path() { return path(); }

void sm4_use_path(const sm4_path *forced) { g_forced.store(forced, std::memory_order_relaxed); }

void sm4_set_key(const uint8_t key[16], uint32_t enc_keys[32], uint32_t dec_keys[32])
{
    path().schedules(&key, &enc_keys, 1);
    if (dec_keys)
        for (unsigned i = 0; i < SM4_ROUNDS; ++i)
            dec_keys[SM4_ROUNDS - 1 - i] = enc_keys[i];
}

void sm4_set_keys2(const uint8_t *const keys[2], uint32_t *const enc_keys[2])
{
    path().schedules(keys, enc_keys, 2);
}

void sm4_crypt_block(const uint32_t round_keys[32], const uint8_t in[16], uint8_t out[16])
{
    path().blocks(round_keys, in, out, 1);
}

void sm4_crypt_blocks(const uint32_t round_keys[32], const uint8_t *in, uint8_t *out,
                      size_t blocks)
{
    path().blocks(round_keys, in, out, blocks);
}

void sm4_crypt_blocks_keyed(const uint32_t *const round_keys[], const uint8_t *in, uint8_t *out,
                            size_t blocks)
{
    if (blocks > 0)
        path().blocks_keyed(round_keys, in, out, blocks);
}

sm4_context *sm4_init(const uint8_t key[16])
{
    if (!key)
        return nullptr;
    auto *ctx = static_cast<sm4_context *>(std::calloc(1, sizeof(sm4_context)));
    if (ctx)
        sm4_set_key(key, ctx->enc_rk, ctx->dec_rk);
    return ctx;
}

int sm4_set_iv(sm4_context *ctx, const uint8_t iv[16])
{
    if (!ctx || !iv)
        return SM4_ERR_ARG;
    std::memcpy(ctx->chain, iv, SM4_BLOCK_SIZE);
    ctx->partial = 0;
    return SM4_OK;
}

void sm4_free(sm4_context *ctx)
{
    if (!ctx)
        return;
    sk_wipe(ctx, sizeof(*ctx));
    std::free(ctx);
}

int sm4_ecb_encrypt(const sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out)
{
    if (!wholeBlocks(ctx, in, out, len))
        return SM4_ERR_ARG;
    path().blocks(ctx->enc_rk, in, out, len / SM4_BLOCK_SIZE);
    return SM4_OK;
}

int sm4_ecb_decrypt(const sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out)
{
    if (!wholeBlocks(ctx, in, out, len))
        return SM4_ERR_ARG;
    path().blocks(ctx->dec_rk, in, out, len / SM4_BLOCK_SIZE);
    return SM4_OK;
}

int sm4_cbc_encrypt(sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out)
{
    if (!wholeBlocks(ctx, in, out, len))
        return SM4_ERR_ARG;
    chain(ctx, in, out, len / SM4_BLOCK_SIZE, sm4_chain_mode::cbc_encrypt);
    return SM4_OK;
}

// Decrypts a pass of blocks side by side from a copy of the cipher text, which also holds the
// block before the pass that the XOR needs, so in-place calls are safe.
int sm4_cbc_decrypt(sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out)
{
    if (!wholeBlocks(ctx, in, out, len))
        return SM4_ERR_ARG;
    constexpr size_t kPass = kPassBlocks * SM4_BLOCK_SIZE;
    uint8_t cipher[SM4_BLOCK_SIZE + kPass];
    std::memcpy(cipher, ctx->chain, SM4_BLOCK_SIZE);
    for (size_t off = 0; off < len;) {
        const size_t n = len - off < kPass ? len - off : kPass;
        std::memcpy(cipher + SM4_BLOCK_SIZE, in + off, n);
        path().blocks_xor(ctx->dec_rk, cipher + SM4_BLOCK_SIZE, cipher, out + off, n / SM4_BLOCK_SIZE);
        std::memcpy(cipher, cipher + n, SM4_BLOCK_SIZE);
        off += n;
    }
    std::memcpy(ctx->chain, cipher, SM4_BLOCK_SIZE);
    return SM4_OK;
}

int sm4_ofb_encrypt(sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out)
{
    if (!ctx || !in || !out)
        return SM4_ERR_ARG;
    size_t off = 0;
    // The rest of the keystream block an earlier call ended inside comes first, so a stream cut
    // anywhere gives the same output as the stream in one call.
    for (; off < len && ctx->partial != 0; ++off) {
        out[off] = in[off] ^ ctx->chain[ctx->partial];
        ctx->partial = (ctx->partial + 1) % SM4_BLOCK_SIZE;
    }
    if (off == len)
        return SM4_OK;
    const size_t whole = (len - off) / SM4_BLOCK_SIZE;
    chain(ctx, in + off, out + off, whole, sm4_chain_mode::ofb);
    off += whole * SM4_BLOCK_SIZE;
    if (off < len) {
        const uint8_t zero[SM4_BLOCK_SIZE] = {};
        uint8_t keystream[SM4_BLOCK_SIZE];
        chain(ctx, zero, keystream, 1, sm4_chain_mode::ofb);
        ctx->partial = static_cast<uint32_t>(len - off);
        for (size_t i = 0; off + i < len; ++i)
            out[off + i] = in[off + i] ^ keystream[i];
        sk_wipe(keystream, sizeof(keystream));
    }
    return SM4_OK;
}

int sm4_ofb_decrypt(sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out)
{
    return sm4_ofb_encrypt(ctx, in, len, out);
}

int sm4_cmac(sm4_context *ctx, const uint8_t *data, size_t len, uint8_t mac[16])
{
    if (!ctx || !data || len == 0 || len > SM4_CMAC_MAX_LEN || len % SM4_BLOCK_SIZE != 0)
        return -1;
    // Only the running chaining value matters, so no scratch copy of the cipher text is kept.
    chain(ctx, data, nullptr, len / SM4_BLOCK_SIZE, sm4_chain_mode::mac);
    std::memcpy(mac, ctx->chain, SM4_BLOCK_SIZE);
    return 0;
}

void sm4_ctr_set_iv(sm4_context *ctx, const uint8_t iv[16])
{
    std::memcpy(ctx->chain, iv, SM4_BLOCK_SIZE);
    std::memset(ctx->keystream, 0, SM4_BLOCK_SIZE);
    ctx->ks_pos = 0;
    ctx->partial = 0;
}

size_t sm4_ctr_crypt(sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out)
{
    size_t off = 0;
    // Use up the rest of the current keystream block first.
    for (; off < len && ctx->ks_pos != 0; ++off) {
        out[off] = in[off] ^ ctx->keystream[ctx->ks_pos];
        ctx->ks_pos = (ctx->ks_pos + 1) % SM4_BLOCK_SIZE;
    }
    const size_t whole = (len - off) / SM4_BLOCK_SIZE;
    path().ctr(ctx->enc_rk, ctx->chain, in + off, out + off, whole);
    off += whole * SM4_BLOCK_SIZE;
    // A last part block: its key stream block stays in the context for a call that continues
    // inside it.
    if (off < len) {
        const uint8_t zero[SM4_BLOCK_SIZE] = {};
        path().ctr(ctx->enc_rk, ctx->chain, zero, ctx->keystream, 1);
        ctx->ks_pos = static_cast<uint32_t>(len - off);
        xorBytes(out + off, in + off, ctx->keystream, len - off);
    }
    return len;
}

void sm4_ctr_counters(const uint8_t iv[16], size_t blocks, uint8_t *out)
{
    Sm4Counter(iv).writeBlocks(out, blocks);
}
