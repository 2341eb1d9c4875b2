// SM2 over a prime curve: the operations of sm2.h on top of the shared arithmetic (sm2_arith),
// the constant-time multiplications by secret scalars (sm2_secret) and the variable-time ones by
// public scalars (sm2_public). Every private key, nonce and value derived from them goes to
// sm2_secret or through the masked arithmetic modulo n; the only branches on such values here are
// marked with SK_DECLASSIFY, each on a value that the result code states anyway or that leads to
// a rejection of a value that is then thrown away.
#include "sm2.h"

#include "sm2_arith.h"
#include "sm2_public.h"
#include "sm2_secret.h"
#include "sm3.h"
#include "wipe.h"

#include <cstdlib>
#include <cstring>

const uint8_t ECC_SM2_PARAMS[ECC_PARAMS_SIZE] = {
    // p
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    // a
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC,
    // b
    0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7,
    0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93,
    // Gx
    0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
    0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7,
    // Gy
    0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
    0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0,
    // n
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0x72, 0x03, 0xDF, 0x6B, 0x21, 0xC6, 0x05, 0x2B, 0x53, 0xBB, 0xF4, 0x09, 0x39, 0xD5, 0x41, 0x23,
};

namespace {

using namespace sm2;

// ---- curve set-up ----------------------------------------------------------------------------

uint64_t negInverse64(uint64_t p0)
{
    uint64_t inv = 1;  // Newton's iteration doubles the correct low bits each step
    for (int i = 0; i < 6; ++i)
        inv *= 2 - p0 * inv;
    return 0 - inv;
}

bool setupContext(ecc_context *c, const uint8_t params[ECC_PARAMS_SIZE])
{
    std::memset(c, 0, sizeof(*c));
    std::memcpy(c->params, params, ECC_PARAMS_SIZE);
    c->recommended = std::memcmp(params, ECC_SM2_PARAMS, ECC_PARAMS_SIZE) == 0 ? 1 : 0;
    const Num p = numFromBytes(params);
    if (!(p.w[0] & 1) || numCmp(p.w, numSmall(3).w) <= 0)
        return false;
    std::memcpy(c->p, p.w, sizeof(c->p));
    c->p_count = numCount(c->p);
    c->p_inv64 = negInverse64(uint64_t(p.w[0]) | uint64_t(p.w[1]) << 32);
    c->p_inv = uint32_t(c->p_inv64);

    uint32_t big[2 * W] = {};
    big[8] = 1;  // 2^256
    modReduce(big, 2 * W, c->p, c->r);
    big[8] = 0;
    big[16] = 1;  // 2^512
    modReduce(big, 2 * W, c->p, c->rr);

    Num v = numFromBytes(params + 32);
    modReduce(v.w, W, c->p, v.w);
    toMont(c, c->a, v.w);
    v = numFromBytes(params + 64);
    modReduce(v.w, W, c->p, v.w);
    toMont(c, c->b, v.w);
    c->g = pointFromBytes(c, params + 96);

    Num minus3;
    const Num three = numSmall(3);
    toMont(c, minus3.w, three.w);
    feNeg(c, minus3.w, minus3.w);
    c->a_is_minus3 = feEqual(c->a, minus3.w) ? 1 : 0;

    feAdd(c, c->b3, c->b, c->b);
    feAdd(c, c->b3, c->b3, c->b);

    // The arithmetic modulo n is Montgomery's too, which needs an odd n (a prime order is).
    const Num n = numFromBytes(params + 160);
    std::memcpy(c->n, n.w, sizeof(c->n));
    c->n_count = numCount(c->n);
    if (c->n_count == 0 || !(n.w[0] & 1))
        return false;
    c->n_inv64 = negInverse64(uint64_t(n.w[0]) | uint64_t(n.w[1]) << 32);
    big[16] = 0;
    big[8] = 1;
    modReduce(big, 2 * W, c->n, c->n_r);
    big[8] = 0;
    big[16] = 1;
    modReduce(big, 2 * W, c->n, c->n_rr);
    c->scalar_digits = uint32_t((numBits(c->n) + 1) / 5 + 1);
    return true;
}

// x̄ = 2^127 + (x mod 2^127) of a point's x coordinate (big-endian bytes).
Num xBar(const uint8_t x[32])
{
    Num v = numFromBytes(x);
    for (int i = 4; i < W; ++i)
        v.w[i] = 0;
    v.w[3] |= 0x80000000u;
    return v;
}

void sm3Of(uint8_t out[32], const uint8_t *a, size_t alen, const uint8_t *b, size_t blen,
           const uint8_t *c, size_t clen)
{
    sm3_context ctx;
    sm3_context_init(&ctx);
    sm3_context_update(&ctx, a, alen);
    if (blen)
        sm3_context_update(&ctx, b, blen);
    sm3_context_update(&ctx, c, clen);
    sm3_context_final(&ctx, out);
}

// Key-stream buffer: on the stack for short messages, from the heap for long ones.
class KeyStream {
public:
    explicit KeyStream(size_t len) : len_(len)
    {
        data_ = len <= sizeof(local_) ? local_ : static_cast<uint8_t *>(std::calloc(len, 1));
    }
    ~KeyStream()
    {
        if (!data_)
            return;
        sk_wipe(data_, len_);
        if (data_ != local_)
            std::free(data_);
    }
    KeyStream(const KeyStream &) = delete;
    KeyStream &operator=(const KeyStream &) = delete;
    uint8_t *data() { return data_; }

private:
    size_t len_;
    uint8_t *data_;
    uint8_t local_[512];
};

// The recommended curve, made once, for the key checks that are given no context.
const ecc_context *curveOr(const ecc_context *ctx)
{
    static const ecc_context sm2 = [] {
        ecc_context c;
        setupContext(&c, ECC_SM2_PARAMS);
        return c;
    }();
    return ctx ? ctx : &sm2;
}

bool publicKeyValid(const ecc_context *c, const uint8_t xy[64])
{
    return ECC_CheckPublicKey(c, xy) == ECC_OK;
}

bool privateKeyValid(const ecc_context *c, const uint8_t d[32])
{
    return ECC_CheckPrivateKey(c, d) == ECC_OK;
}

Num addN(const ecc_context *c, const Num &a, const Num &b)
{
    Num r;
    modAdd(r.w, a.w, b.w, c->n);
    return r;
}

// (e + x1) mod n of a signature, for any 256-bit e and x1.
Num signatureR(const ecc_context *c, const uint8_t e[32], const uint8_t x1[32])
{
    return addN(c, nReduce(c, numFromBytes(e)), nReduce(c, numFromBytes(x1)));
}

} // namespace

int ECC_CheckPublicKey(const ecc_context *ctx, const uint8_t public_key[64])
{
    if (!public_key)
        return -1;
    return onCurve(curveOr(ctx), public_key) ? ECC_OK : ECC_ERR_INVALID_KEY;
}

int ECC_CheckPrivateKey(const ecc_context *ctx, const uint8_t private_key[32])
{
    if (!private_key)
        return -1;
    const ecc_context *c = curveOr(ctx);
    Num d = numFromBytes(private_key), last;
    numSub(last.w, c->n, numSmall(2).w);  // n - 2
    // Whether the key is in range is the result itself.
    const uint32_t bad = declassified(ctNumIsZero(d.w) | ctGreater(d.w, last.w));
    sk_wipe(&d, sizeof(d));
    return bad ? ECC_ERR_INVALID_KEY : ECC_OK;
}

ecc_context *ECC_Init(const uint8_t *params)
{
    auto *ctx = static_cast<ecc_context *>(std::calloc(1, sizeof(ecc_context)));
    if (!ctx)
        return nullptr;
    // Callers make a context per operation: the recommended curve's constants are made once.
    if (!params || std::memcmp(params, ECC_SM2_PARAMS, ECC_PARAMS_SIZE) == 0) {
        *ctx = *curveOr(nullptr);
        return ctx;
    }
    if (!setupContext(ctx, params)) {
        std::free(ctx);
        return nullptr;
    }
    return ctx;
}

int ECC_Release(ecc_context *ctx)
{
    if (!ctx)
        return -1;
    sk_wipe(ctx, sizeof(*ctx));
    std::free(ctx);
    return 1;
}

int ECC_GenerateKeyPair(const ecc_context *ctx, uint8_t public_key[64], uint8_t private_key[32],
                        ecc_random_source random)
{
    if (!ctx || !public_key || !private_key || !random)
        return -1;
    uint8_t d_bytes[32];
    for (int draw = 0; draw < ECC_KEYGEN_MAX_DRAWS; ++draw) {
        std::memset(d_bytes, 0, sizeof(d_bytes));
        if (random(d_bytes, sizeof(d_bytes)) != 0)
            continue;
        Num d = numFromBytes(d_bytes);
        reduceTopWord(d, ctx->n);
        d = nReduce(ctx, d);  // already below n on a curve whose n fills 256 bits
        uint8_t q[64];
        // A draw that is zero modulo n gives the point at infinity and is drawn again.
        const uint32_t ok = mulBaseSecret(ctx, d, q);
        if (ok) {
            std::memcpy(public_key, q, sizeof(q));
            numToBytes(d.w, private_key);
        }
        sk_wipe(&d, sizeof(d));
        sk_wipe(q, sizeof(q));
        if (ok) {
            sk_wipe(d_bytes, sizeof(d_bytes));
            return ECC_OK;
        }
    }
    sk_wipe(d_bytes, sizeof(d_bytes));
    return ECC_ERR_KEYGEN_DRAWS;
}

int ECC_DrawNonce(const ecc_context *ctx, uint8_t k[32], ecc_random_source random)
{
    if (!ctx || !k || !random)
        return -1;
    for (int draw = 0; draw < ECC_NONCE_MAX_DRAWS; ++draw) {
        if (random(k, ECC_SCALAR_SIZE) != 0)
            break;
        Num kk = numFromBytes(k);
        // A refused draw (0 or at least n, about 2^-32 of them) is thrown away; a kept one is
        // known to be in range.
        const uint32_t usable = declassified((ctNumIsZero(kk.w) ^ 1) & ctGreater(ctx->n, kk.w));
        sk_wipe(&kk, sizeof(kk));
        if (usable)
            return ECC_OK;
    }
    sk_wipe(k, ECC_SCALAR_SIZE);
    return -1;
}

int ECDSA_SignWithDrawnNonce(const ecc_context *ctx, const uint8_t e[32],
                             const uint8_t private_key[32], uint8_t signature[64],
                             ecc_random_source random)
{
    // A key that can sign nothing would use up every draw first.
    if (!ctx || !privateKeyValid(ctx, private_key))
        return -1;
    uint8_t k[ECC_SCALAR_SIZE];
    int rc = -1;
    for (int attempt = 0; attempt < ECC_NONCE_MAX_DRAWS; ++attempt) {
        rc = ECC_DrawNonce(ctx, k, random);
        if (rc == ECC_OK)
            rc = ECDSA_Signature(ctx, e, private_key, signature, k);
        if (rc != -2) // -2: this k gives no signature, draw again
            break;
    }
    sk_wipe(k, sizeof(k));
    return rc == ECC_OK ? ECC_OK : -1;
}

int ECC_GetUserValueZ(const uint8_t *params, const uint8_t *id, size_t id_len,
                      const uint8_t public_key[64], uint8_t z[32])
{
    if (!id || !public_key || !z || id_len > ECC_MAX_ID_LENGTH)
        return -1;
    const uint8_t *block = params ? params : ECC_SM2_PARAMS;
    const uint8_t entl[2] = {uint8_t((id_len * 8) >> 8), uint8_t(id_len * 8)};
    sm3_context ctx;
    sm3_context_init(&ctx);
    sm3_context_update(&ctx, entl, sizeof(entl));
    sm3_context_update(&ctx, id, id_len);
    sm3_context_update(&ctx, block + 32, 128);  // a, b, Gx, Gy
    sm3_context_update(&ctx, public_key, 64);
    sm3_context_final(&ctx, z);
    return ECC_OK;
}

namespace {

// s = (1 + d)^-1 (k - r d) mod n, in Montgomery form throughout; d, k, r below n.
Num signatureS(const ecc_context *c, const Num &d, const Num &k, const Num &r)
{
    Num dm = nToMont(c, d), km = nToMont(c, k), rm = nToMont(c, r), one_plus_d, inv, rd, t, s;
    modAdd(one_plus_d.w, dm.w, c->n_r, c->n);
    nInv(c, inv.w, one_plus_d.w);
    nMul(c, rd.w, rm.w, dm.w);
    modSub(t.w, km.w, rd.w, c->n);
    nMul(c, s.w, inv.w, t.w);
    const Num out = nFromMont(c, s);
    sk_wipe(&dm, sizeof(dm));
    sk_wipe(&km, sizeof(km));
    sk_wipe(&one_plus_d, sizeof(one_plus_d));
    sk_wipe(&inv, sizeof(inv));
    sk_wipe(&rd, sizeof(rd));
    sk_wipe(&t, sizeof(t));
    sk_wipe(&s, sizeof(s));
    return out;
}

} // namespace

int ECDSA_Signature(const ecc_context *ctx, const uint8_t e[32], const uint8_t private_key[32],
                    uint8_t signature[64], const uint8_t k[32])
{
    if (!ctx || !e || !private_key || !signature || !k)
        return -1;
    if (!privateKeyValid(ctx, private_key))
        return ECC_ERR_INVALID_KEY;
    Num kk = numFromBytes(k);
    reduceTopWord(kk, ctx->n);
    kk = nReduce(ctx, kk);
    Num d = numFromBytes(private_key);
    int rc = -2;
    uint8_t point[64];
    // k = 0 mod n gives the point at infinity; r = 0, r + k = n and s = 0 have probability about
    // 2^-256 for a drawn k, and the k is drawn again.
    if (mulBaseSecret(ctx, kk, point)) {
        const Num r = signatureR(ctx, e, point);
        const uint32_t bad_r = declassified(ctNumIsZero(r.w) | ctNumIsZero(addN(ctx, r, kk).w));
        if (!bad_r) {
            Num s = signatureS(ctx, d, kk, r);
            if (!declassified(ctNumIsZero(s.w))) {
                numToBytes(r.w, signature);
                numToBytes(s.w, signature + 32);
                rc = ECC_OK;
            }
            sk_wipe(&s, sizeof(s));
        }
    }
    sk_wipe(&kk, sizeof(kk));
    sk_wipe(&d, sizeof(d));
    sk_wipe(point, sizeof(point));
    return rc;
}

int ECDSA_Verification(const ecc_context *ctx, const uint8_t e[32], const uint8_t public_key[64],
                       const uint8_t signature[64])
{
    if (!ctx || !e || !public_key || !signature)
        return -1;
    if (!publicKeyValid(ctx, public_key))
        return ECC_ERR_INVALID_KEY;
    const uint32_t *n = ctx->n;
    const Num r = numFromBytes(signature), s = numFromBytes(signature + 32);
    if (numIsZero(r.w) || numCmp(r.w, n) >= 0)
        return -2;
    if (numIsZero(s.w) || numCmp(s.w, n) >= 0)
        return -3;
    const Num t = addN(ctx, r, s);
    if (numIsZero(t.w))
        return -4;
    const ecc_point p = pointFromBytes(ctx, public_key);
    uint8_t point[64];
    if (!mulPublic(ctx, s, ctx->g, &t, &p, point))
        return -4;
    const Num check = signatureR(ctx, e, point);
    return numCmp(check.w, r.w) == 0 ? ECC_OK : -4;
}

int ECES_Encryption(const ecc_context *ctx, const uint8_t *plaintext, uint32_t length,
                    const uint8_t public_key[64], uint8_t *ciphertext, const uint8_t k[32])
{
    if (!ctx || !plaintext || !public_key || !ciphertext || !k || length == 0)
        return -1;
    if (!publicKeyValid(ctx, public_key))
        return ECC_ERR_INVALID_KEY;
    Num kk = numFromBytes(k);
    uint8_t c1[64], shared[64];
    int rc = -3;
    KeyStream t(length);
    // A k of zero or above n is the caller's and is refused as given; k = n, the one value in
    // between, gives the point at infinity.
    const uint32_t refused = declassified(ctNumIsZero(kk.w) | ctGreater(kk.w, ctx->n));
    if (!t.data()) {
        rc = -2;
    } else if (!refused) {
        const ecc_point q = pointFromBytes(ctx, public_key);
        if (mulBaseSecret(ctx, kk, c1) && mulPointSecret(ctx, kk, q.x, q.y, shared)) {
            sm3_kdf(t.data(), shared, sizeof(shared), length, 0);
            // An all-zero key stream refuses this k, which the caller replaces: it tells
            // nothing of the k that is then used, nor of the key.
            if (!declassified(ctIsZero(t.data(), length))) {
                uint8_t c3[32];
                sm3Of(c3, shared, 32, plaintext, length, shared + 32, 32);
                for (uint32_t i = 0; i < length; ++i)
                    t.data()[i] ^= plaintext[i];
                std::memcpy(ciphertext, c1, sizeof(c1));
                std::memcpy(ciphertext + 64, c3, sizeof(c3));
                std::memcpy(ciphertext + 96, t.data(), length);
                rc = ECC_OK;
            }
        }
    }
    sk_wipe(&kk, sizeof(kk));
    sk_wipe(c1, sizeof(c1));
    sk_wipe(shared, sizeof(shared));
    return rc;
}

int ECES_Decryption(const ecc_context *ctx, const uint8_t *ciphertext, uint32_t length,
                    const uint8_t private_key[32], uint8_t *plaintext)
{
    if (!ctx || !ciphertext || !private_key || !plaintext || length == 0)
        return -1;
    if (!privateKeyValid(ctx, private_key))
        return ECC_ERR_INVALID_KEY;
    if (length < ECC_CIPHER_OVERHEAD)
        return -2;
    if (!onCurve(ctx, ciphertext))
        return -4;
    const uint32_t mlen = length - uint32_t(ECC_CIPHER_OVERHEAD);
    KeyStream t(mlen);
    if (!t.data())
        return -2;
    Num d = numFromBytes(private_key);
    uint8_t shared[64];
    const ecc_point c1 = pointFromBytes(ctx, ciphertext);
    const uint32_t finite = mulPointSecret(ctx, d, c1.x, c1.y, shared);
    sk_wipe(&d, sizeof(d));
    if (!finite) {
        sk_wipe(shared, sizeof(shared));
        return -4;
    }
    int rc = ECC_OK;
    sm3_kdf(t.data(), shared, sizeof(shared), mlen, 0);
    // The two refusals below are the result code itself.
    if (mlen > 0 && declassified(ctIsZero(t.data(), mlen))) {
        rc = -5;
    } else {
        for (uint32_t i = 0; i < mlen; ++i)
            t.data()[i] ^= ciphertext[96 + i];
        uint8_t c3[32];
        sm3Of(c3, shared, 32, t.data(), mlen, shared + 32, 32);
        if (!declassified(ctEqual(c3, ciphertext + 64, sizeof(c3))))
            rc = -6;
        else
            std::memcpy(plaintext, t.data(), mlen);
        sk_wipe(c3, sizeof(c3));
    }
    sk_wipe(shared, sizeof(shared));
    return rc;
}

int ECKA_CalcShareKey(int initiator, const uint8_t z_self[32], const uint8_t d_self[32],
                      const uint8_t r_self[32], const uint8_t R_self[64], const uint8_t z_peer[32],
                      const uint8_t P_peer[64], const uint8_t R_peer[64], uint32_t key_length,
                      uint8_t *key)
{
    if (!z_self || !d_self || !r_self || !R_self || !z_peer || !P_peer || !R_peer ||
        (!key && key_length))
        return -1;
    const ecc_context &ctx = *curveOr(nullptr);
    if (!publicKeyValid(&ctx, P_peer) || !publicKeyValid(&ctx, R_peer)
        || !privateKeyValid(&ctx, d_self) || !privateKeyValid(&ctx, r_self))
        return -1;
    // t = (d + x̄_self r) mod n and V = t P_peer + (t x̄_peer) R_peer = t (P_peer + x̄_peer R_peer):
    // the sum in parentheses is public, so one multiplication by the secret t remains.
    Num dm = nToMont(&ctx, numFromBytes(d_self)), rm = nToMont(&ctx, numFromBytes(r_self));
    const Num xm = nToMont(&ctx, xBar(R_self));
    Num xr, tm;
    nMul(&ctx, xr.w, xm.w, rm.w);
    modAdd(tm.w, dm.w, xr.w, ctx.n);
    Num t = nFromMont(&ctx, tm);
    const ecc_point pp = pointFromBytes(&ctx, P_peer), rp = pointFromBytes(&ctx, R_peer);
    const Num x_peer = xBar(R_peer);
    uint8_t sum[64];
    // KDF input: xV || yV || Z_A || Z_B
    uint8_t in[128];
    int rc = -2;
    if (mulPublic(&ctx, numSmall(1), pp, &x_peer, &rp, sum)) {
        const ecc_point q = pointFromBytes(&ctx, sum);
        if (mulPointSecret(&ctx, t, q.x, q.y, in)) {
            std::memcpy(in + 64, initiator ? z_self : z_peer, 32);
            std::memcpy(in + 96, initiator ? z_peer : z_self, 32);
            sm3_kdf(key, in, sizeof(in), key_length, 0);
            rc = ECC_OK;
        }
    }
    sk_wipe(&dm, sizeof(dm));
    sk_wipe(&rm, sizeof(rm));
    sk_wipe(&xr, sizeof(xr));
    sk_wipe(&tm, sizeof(tm));
    sk_wipe(&t, sizeof(t));
    sk_wipe(in, sizeof(in));
    return rc;
}

int ecc_recode_scalar(const ecc_context *ctx, const uint8_t k[32],
                      int8_t digits[ECC_MAX_SCALAR_DIGITS], int *width)
{
    if (!ctx || !k || !digits || !width)
        return -1;
    return recodePublic(ctx, numFromBytes(k), digits, width);
}

int sm3_kdf(uint8_t *out, const uint8_t *z, size_t z_length, size_t key_length, int mode)
{
    (void)mode;
    if (key_length == 0)
        return ECC_OK;
    if (!out || (!z && z_length))
        return -1;
    sm3_context base;
    sm3_context_init(&base);
    if (z_length)
        sm3_context_update(&base, z, z_length);
    uint8_t block[32];
    uint32_t counter = 1;
    for (size_t done = 0; done < key_length; done += sizeof(block), ++counter) {
        sm3_context next = base;
        const uint8_t ct[4] = {uint8_t(counter >> 24), uint8_t(counter >> 16), uint8_t(counter >> 8),
                               uint8_t(counter)};
        sm3_context_update(&next, ct, sizeof(ct));
        sm3_context_final(&next, block);
        const size_t take = key_length - done < sizeof(block) ? key_length - done : sizeof(block);
        std::memcpy(out + done, block, take);
    }
    sk_wipe(&base, sizeof(base));
    sk_wipe(block, sizeof(block));
    return ECC_OK;
}
