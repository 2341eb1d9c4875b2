// Constant-time scalar multiplication (see sm2_secret.h for the rule). Points in two coordinate
// systems: Jacobian (x = X/Z^2, y = Y/Z^3) for the doublings, whose formula has no exceptional
// case for a point of odd order, and homogeneous projective (x = X/Z, y = Y/Z) for the additions,
// which take the complete formula of Renes, Costello and Batina (2016): right for P + Q, P + P,
// P + (-P) and the point at infinity (0 : 1 : 0) alike.
#include "sm2_secret.h"

namespace sm2 {

namespace {

constexpr int kWindow = 5;
constexpr int kTableSize = 1 << (kWindow - 1);  // |digit| = 1, 3, ..., 31

struct Jac {
    Num x, y, z;
};
struct Proj {
    Num x, y, z;
};

// r = a x, with the a = -3 case as additions.
SK_ALWAYS_INLINE void mulA(const ecc_context *c, uint32_t *r, const uint32_t *x)
{
    if (c->a_is_minus3) {
        Num t;
        feAdd(c, t.w, x, x);
        feAdd(c, t.w, t.w, x);
        feNeg(c, r, t.w);
    } else {
        feMul(c, r, x, c->a);
    }
}

// The complete addition for any a (Algorithm 1 of the paper): 12 products, 3 by a, 2 by 3b.
void add(const ecc_context *c, Proj &out, const Proj &p, const Proj &q)
{
    Num t0, t1, t2, t3, t4, t5, x3, y3, z3;
    feMul(c, t0.w, p.x.w, q.x.w);
    feMul(c, t1.w, p.y.w, q.y.w);
    feMul(c, t2.w, p.z.w, q.z.w);
    feAdd(c, t3.w, p.x.w, p.y.w);
    feAdd(c, t4.w, q.x.w, q.y.w);
    feMul(c, t3.w, t3.w, t4.w);
    feAdd(c, t4.w, t0.w, t1.w);
    feSub(c, t3.w, t3.w, t4.w);
    feAdd(c, t4.w, p.x.w, p.z.w);
    feAdd(c, t5.w, q.x.w, q.z.w);
    feMul(c, t4.w, t4.w, t5.w);
    feAdd(c, t5.w, t0.w, t2.w);
    feSub(c, t4.w, t4.w, t5.w);
    feAdd(c, t5.w, p.y.w, p.z.w);
    feAdd(c, x3.w, q.y.w, q.z.w);
    feMul(c, t5.w, t5.w, x3.w);
    feAdd(c, x3.w, t1.w, t2.w);
    feSub(c, t5.w, t5.w, x3.w);
    mulA(c, z3.w, t4.w);
    feMul(c, x3.w, c->b3, t2.w);
    feAdd(c, z3.w, x3.w, z3.w);
    feSub(c, x3.w, t1.w, z3.w);
    feAdd(c, z3.w, t1.w, z3.w);
    feMul(c, y3.w, x3.w, z3.w);
    feAdd(c, t1.w, t0.w, t0.w);
    feAdd(c, t1.w, t1.w, t0.w);
    mulA(c, t2.w, t2.w);
    feMul(c, t4.w, c->b3, t4.w);
    feAdd(c, t1.w, t1.w, t2.w);
    feSub(c, t2.w, t0.w, t2.w);
    mulA(c, t2.w, t2.w);
    feAdd(c, t4.w, t4.w, t2.w);
    feMul(c, t0.w, t1.w, t4.w);
    feAdd(c, y3.w, y3.w, t0.w);
    feMul(c, t0.w, t5.w, t4.w);
    feMul(c, x3.w, t3.w, x3.w);
    feSub(c, x3.w, x3.w, t0.w);
    feMul(c, t0.w, t3.w, t1.w);
    feMul(c, z3.w, t5.w, z3.w);
    feAdd(c, z3.w, z3.w, t0.w);
    out.x = x3;
    out.y = y3;
    out.z = z3;
}

// Jacobian doubling; Z = 0 stays Z = 0, and a point of odd order never has y = 0.
void dbl(const ecc_context *c, Jac &p)
{
    Num zz, yy, t1, t2, m, s;
    feSqr(c, zz.w, p.z.w);
    feSqr(c, yy.w, p.y.w);
    if (c->a_is_minus3) {
        feSub(c, t1.w, p.x.w, zz.w);
        feAdd(c, t2.w, p.x.w, zz.w);
        feMul(c, m.w, t1.w, t2.w);
        feAdd(c, t1.w, m.w, m.w);
        feAdd(c, m.w, t1.w, m.w);
    } else {
        feSqr(c, t1.w, p.x.w);
        feAdd(c, m.w, t1.w, t1.w);
        feAdd(c, m.w, m.w, t1.w);
        feSqr(c, t2.w, zz.w);
        feMul(c, t2.w, t2.w, c->a);
        feAdd(c, m.w, m.w, t2.w);
    }
    feMul(c, s.w, p.x.w, yy.w);
    feAdd(c, s.w, s.w, s.w);
    feAdd(c, s.w, s.w, s.w);
    feMul(c, p.z.w, p.y.w, p.z.w);
    feAdd(c, p.z.w, p.z.w, p.z.w);
    feSqr(c, p.x.w, m.w);
    feSub(c, p.x.w, p.x.w, s.w);
    feSub(c, p.x.w, p.x.w, s.w);
    feSqr(c, t1.w, yy.w);
    feAdd(c, t1.w, t1.w, t1.w);
    feAdd(c, t1.w, t1.w, t1.w);
    feAdd(c, t1.w, t1.w, t1.w);
    feSub(c, t2.w, s.w, p.x.w);
    feMul(c, p.y.w, m.w, t2.w);
    feSub(c, p.y.w, p.y.w, t1.w);
}

void toProj(const ecc_context *c, Proj &out, const Jac &p)
{
    Num zz;
    feSqr(c, zz.w, p.z.w);
    feMul(c, out.x.w, p.x.w, p.z.w);
    out.y = p.y;
    feMul(c, out.z.w, zz.w, p.z.w);
}

void toJac(const ecc_context *c, Jac &out, const Proj &p)
{
    Num zz;
    feSqr(c, zz.w, p.z.w);
    feMul(c, out.x.w, p.x.w, p.z.w);
    feMul(c, out.y.w, p.y.w, zz.w);
    out.z = p.z;
}

// 1 when i == j (both below 2^31), as a mask of all ones or zero.
inline uint64_t maskEqual(uint32_t i, uint32_t j)
{
    return 0 - uint64_t(((i ^ j) - 1u) >> 31);
}

// |d| >> 1 (the table index of an odd digit) and a mask of all ones when d >= 0.
inline void digitParts(int32_t d, uint32_t &index, uint32_t &keepSign)
{
    const uint32_t negative = uint32_t(d >> 31);
    index = ((uint32_t(d) ^ negative) - negative) >> 1;
    keepSign = ~negative;
}

// out = entries[index] by reading every entry; each entry is `limbs` u64.
void scan(uint64_t *out, const uint64_t *entries, int count, int limbs, uint32_t index)
{
    for (int l = 0; l < limbs; ++l)
        out[l] = 0;
    for (int j = 0; j < count; ++j) {
        const uint64_t mask = maskEqual(uint32_t(j), index);
        for (int l = 0; l < limbs; ++l)
            out[l] |= entries[j * limbs + l] & mask;
    }
}

void numFromLimbs(Num &n, const uint64_t *limbs)
{
    n = Num{};
    store4(limbs, n.w);
}

// Affine normal-form bytes of a projective point; the return says whether it is finite.
uint32_t projToBytes(const ecc_context *c, const Proj &p, uint8_t xy[64])
{
    Num zi, x, y;
    feInv(c, zi.w, p.z.w);
    feMul(c, x.w, p.x.w, zi.w);
    feMul(c, y.w, p.y.w, zi.w);
    fromMont(c, x.w, x.w);
    fromMont(c, y.w, y.w);
    numToBytes(x.w, xy);
    numToBytes(y.w, xy + 32);
    const uint32_t finite = declassified(ctNumIsZero(p.z.w) ^ 1);
    sk_wipe(&zi, sizeof(zi));
    sk_wipe(&x, sizeof(x));
    sk_wipe(&y, sizeof(y));
    return finite;
}

// ---- the table of G -----------------------------------------------------------------------
//
// Entry [i][j] is (2j + 1) 2^(5i) G in affine Montgomery form (x then y, four limbs each), so
// k G is one addition per digit and no doubling.

constexpr int kEntryLimbs = 8;
struct BaseTable {
    uint64_t entry[kMaxSecretDigits][kTableSize][kEntryLimbs];
};

void fillBaseTable(const ecc_context *c, BaseTable &table)
{
    Jac base{};
    std::memcpy(base.x.w, c->g.x, sizeof(base.x.w));
    std::memcpy(base.y.w, c->g.y, sizeof(base.y.w));
    std::memcpy(base.z.w, c->g.z, sizeof(base.z.w));
    for (int i = 0; i < kMaxSecretDigits; ++i) {
        Proj odd[kTableSize], twice;
        toProj(c, odd[0], base);
        add(c, twice, odd[0], odd[0]);
        for (int j = 1; j < kTableSize; ++j)
            add(c, odd[j], odd[j - 1], twice);
        // One inversion for the window: prefix products of the Z, then back down.
        Num prefix[kTableSize], inv, zi;
        prefix[0] = odd[0].z;
        for (int j = 1; j < kTableSize; ++j)
            feMul(c, prefix[j].w, prefix[j - 1].w, odd[j].z.w);
        feInv(c, inv.w, prefix[kTableSize - 1].w);
        for (int j = kTableSize - 1; j >= 0; --j) {
            if (j > 0) {
                feMul(c, zi.w, inv.w, prefix[j - 1].w);
                feMul(c, inv.w, inv.w, odd[j].z.w);
            } else {
                zi = inv;
            }
            Num x, y;
            feMul(c, x.w, odd[j].x.w, zi.w);
            feMul(c, y.w, odd[j].y.w, zi.w);
            load4(x.w, &table.entry[i][j][0]);
            load4(y.w, &table.entry[i][j][4]);
        }
        for (int s = 0; s < kWindow; ++s)
            dbl(c, base);
    }
}

const BaseTable &baseTable(const ecc_context *c)
{
    static BaseTable table;
    static const bool built = (fillBaseTable(c, table), true);
    (void)built;
    return table;
}

uint32_t mulBaseTable(const ecc_context *c, const int32_t *digits, int count, uint8_t xy[64])
{
    const BaseTable &table = baseTable(c);
    Proj acc{}, q{};
    std::memcpy(acc.y.w, c->r, sizeof(acc.y.w));  // (0 : 1 : 0)
    std::memcpy(q.z.w, c->r, sizeof(q.z.w));
    uint64_t limbs[kEntryLimbs];
    for (int i = 0; i < count; ++i) {
        uint32_t index, keep;
        digitParts(digits[i], index, keep);
        scan(limbs, &table.entry[i][0][0], kTableSize, kEntryLimbs, index);
        numFromLimbs(q.x, limbs);
        numFromLimbs(q.y, limbs + 4);
        feNegUnless(c, q.y.w, q.y.w, keep);
        add(c, acc, acc, q);
    }
    const uint32_t finite = projToBytes(c, acc, xy);
    sk_wipe(limbs, sizeof(limbs));
    sk_wipe(&q, sizeof(q));
    sk_wipe(&acc, sizeof(acc));
    return finite;
}

// ---- any point -------------------------------------------------------------------------------

constexpr int kProjLimbs = 12;

uint32_t mulPointDigits(const ecc_context *c, const int32_t *digits, int count,
                        const uint32_t px[W], const uint32_t py[W], uint8_t xy[64])
{
    // P, 3P, ..., 31P: built from the public point, so building them may not be constant time,
    // but the complete addition is anyway.
    uint64_t table[kTableSize][kProjLimbs];
    Proj odd{}, twice;
    std::memcpy(odd.x.w, px, sizeof(odd.x.w));
    std::memcpy(odd.y.w, py, sizeof(odd.y.w));
    std::memcpy(odd.z.w, c->r, sizeof(odd.z.w));
    add(c, twice, odd, odd);
    for (int j = 0; j < kTableSize; ++j) {
        if (j > 0)
            add(c, odd, odd, twice);
        load4(odd.x.w, &table[j][0]);
        load4(odd.y.w, &table[j][4]);
        load4(odd.z.w, &table[j][8]);
    }
    const auto entry = [&](int i, Proj &q) {
        uint64_t limbs[kProjLimbs];
        uint32_t index, keep;
        digitParts(digits[i], index, keep);
        scan(limbs, &table[0][0], kTableSize, kProjLimbs, index);
        numFromLimbs(q.x, limbs);
        numFromLimbs(q.y, limbs + 4);
        numFromLimbs(q.z, limbs + 8);
        feNegUnless(c, q.y.w, q.y.w, keep);
        sk_wipe(limbs, sizeof(limbs));
    };
    Proj q, sum;
    Jac acc;
    entry(count - 1, q);
    toJac(c, acc, q);
    for (int i = count - 2; i >= 0; --i) {
        for (int s = 0; s < kWindow; ++s)
            dbl(c, acc);
        entry(i, q);
        toProj(c, sum, acc);
        add(c, sum, sum, q);
        toJac(c, acc, sum);
    }
    toProj(c, sum, acc);
    const uint32_t finite = projToBytes(c, sum, xy);
    sk_wipe(&q, sizeof(q));
    sk_wipe(&sum, sizeof(sum));
    sk_wipe(&acc, sizeof(acc));
    return finite;
}

} // namespace

// k mod n made odd by adding n when it is even (the same multiple of a point of order n), then
// cut into digits d = (K mod 64) - 32, K = (K - d) / 32: every digit odd, so never zero, and K
// stays odd. The last digit is what is left, below 2^4 + 1 for K < 2^(5 (count - 1) + 4).
int recodeSecret(const ecc_context *c, const Num &k, int32_t digits[kMaxSecretDigits])
{
    const int count = int(c->scalar_digits);
    Num reduced = nReduce(c, k), plusN, x;
    numAdd(plusN.w, reduced.w, c->n);
    numSelect(x.w, 0u - (reduced.w[0] & 1), reduced.w, plusN.w);
    for (int i = 0; i < count - 1; ++i) {
        const int32_t d = int32_t(x.w[0] & 63) - 32;
        digits[i] = d;
        Num minus{};
        const uint32_t low = uint32_t(-d);
        const uint32_t extend = uint32_t(int32_t(low) >> 31);
        minus.w[0] = low;
        for (int j = 1; j < W; ++j)
            minus.w[j] = extend;
        numAdd(x.w, x.w, minus.w);
        for (int j = 0; j < W - 1; ++j)
            x.w[j] = (x.w[j] >> kWindow) | (x.w[j + 1] << (32 - kWindow));
        x.w[W - 1] >>= kWindow;
    }
    digits[count - 1] = int32_t(x.w[0]);
    sk_wipe(&reduced, sizeof(reduced));
    sk_wipe(&plusN, sizeof(plusN));
    sk_wipe(&x, sizeof(x));
    return count;
}

uint32_t mulBaseSecret(const ecc_context *c, const Num &k, uint8_t xy[64])
{
    int32_t digits[kMaxSecretDigits];
    const int count = recodeSecret(c, k, digits);
    const uint32_t finite = c->recommended
                                ? mulBaseTable(c, digits, count, xy)
                                : mulPointDigits(c, digits, count, c->g.x, c->g.y, xy);
    sk_wipe(digits, sizeof(digits));
    return finite;
}

uint32_t mulPointSecret(const ecc_context *c, const Num &k, const uint32_t px[W],
                        const uint32_t py[W], uint8_t xy[64])
{
    int32_t digits[kMaxSecretDigits];
    const int count = recodeSecret(c, k, digits);
    const uint32_t finite = mulPointDigits(c, digits, count, px, py, xy);
    sk_wipe(digits, sizeof(digits));
    return finite;
}

} // namespace sm2
