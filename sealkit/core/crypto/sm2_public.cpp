// SM2's multiplications by public scalars only (verification: s G + t P, and the combined
// peer point of the key agreement), with the point checks and conversions for public points.
// Variable time by design: the interleaved windowed NAF skips zero digits and its additions
// branch on their operands, none of which is secret here. Never pass a private key, a nonce or a
// value derived from one; those go to sm2_secret.
// Threads: any, concurrently (no state). Failure: as each function says.
#include "sm2_public.h"

namespace sm2 {

namespace {

constexpr int kBits = 32 * W;

// ---- points ------------------------------------------------------------------------------

inline bool isInfinity(const ecc_point &p) { return feIsZero(p.z); }

ecc_point infinity() { return ecc_point{}; }

void pointDouble(const ecc_context *c, ecc_point &r, const ecc_point &p)
{
    if (isInfinity(p)) {
        r = infinity();
        return;
    }
    Num zz, yy, t1, t2, m, s, x3, y3, z3;
    if (p.affine)
        std::memcpy(zz.w, c->r, sizeof(zz.w));
    else
        feSqr(c, zz.w, p.z);
    feSqr(c, yy.w, p.y);
    if (c->a_is_minus3) {
        // m = 3 (X - ZZ)(X + ZZ), s = 4 X YY
        feSub(c, t1.w, p.x, zz.w);
        feAdd(c, t2.w, p.x, zz.w);
        feMul(c, m.w, t1.w, t2.w);
        feAdd(c, t1.w, m.w, m.w);
        feAdd(c, m.w, t1.w, m.w);
    } else {
        // m = 3 X^2 + a ZZ^2
        feSqr(c, t1.w, p.x);
        feAdd(c, m.w, t1.w, t1.w);
        feAdd(c, m.w, m.w, t1.w);
        feSqr(c, t2.w, zz.w);
        feMul(c, t2.w, t2.w, c->a);
        feAdd(c, m.w, m.w, t2.w);
    }
    feMul(c, s.w, p.x, yy.w);
    feAdd(c, s.w, s.w, s.w);
    feAdd(c, s.w, s.w, s.w);
    // X3 = m^2 - 2s
    feSqr(c, x3.w, m.w);
    feSub(c, x3.w, x3.w, s.w);
    feSub(c, x3.w, x3.w, s.w);
    // Z3 = 2 Y Z
    if (p.affine)
        std::memcpy(z3.w, p.y, sizeof(z3.w));
    else
        feMul(c, z3.w, p.y, p.z);
    feAdd(c, z3.w, z3.w, z3.w);
    // Y3 = m (s - X3) - 8 YY^2
    feSqr(c, t1.w, yy.w);
    feAdd(c, t1.w, t1.w, t1.w);
    feAdd(c, t1.w, t1.w, t1.w);
    feAdd(c, t1.w, t1.w, t1.w);
    feSub(c, t2.w, s.w, x3.w);
    feMul(c, y3.w, m.w, t2.w);
    feSub(c, y3.w, y3.w, t1.w);
    std::memcpy(r.x, x3.w, sizeof(r.x));
    std::memcpy(r.y, y3.w, sizeof(r.y));
    std::memcpy(r.z, z3.w, sizeof(r.z));
    r.affine = 0;
}

void pointAdd(const ecc_context *c, ecc_point &r, const ecc_point &p, const ecc_point &q)
{
    if (isInfinity(p)) {
        r = q;
        return;
    }
    if (isInfinity(q)) {
        r = p;
        return;
    }
    // U1 = X1 Z2^2, U2 = X2 Z1^2, S1 = Y1 Z2^3, S2 = Y2 Z1^3; the affine marks skip factors of one.
    Num u1, u2, s1, s2, t;
    if (q.affine) {
        std::memcpy(u1.w, p.x, sizeof(u1.w));
        std::memcpy(s1.w, p.y, sizeof(s1.w));
    } else {
        feSqr(c, t.w, q.z);
        feMul(c, u1.w, p.x, t.w);
        feMul(c, t.w, t.w, q.z);
        feMul(c, s1.w, p.y, t.w);
    }
    if (p.affine) {
        std::memcpy(u2.w, q.x, sizeof(u2.w));
        std::memcpy(s2.w, q.y, sizeof(s2.w));
    } else {
        feSqr(c, t.w, p.z);
        feMul(c, u2.w, q.x, t.w);
        feMul(c, t.w, t.w, p.z);
        feMul(c, s2.w, q.y, t.w);
    }
    Num h, rr;
    feSub(c, h.w, u2.w, u1.w);
    feSub(c, rr.w, s2.w, s1.w);
    if (feIsZero(h.w)) {
        if (feIsZero(rr.w))
            pointDouble(c, r, p);
        else
            r = infinity();
        return;
    }
    Num h2, h3, v, x3, y3, z3;
    feSqr(c, h2.w, h.w);
    feMul(c, h3.w, h2.w, h.w);
    feMul(c, v.w, u1.w, h2.w);
    // X3 = R^2 - H^3 - 2 U1 H^2
    feSqr(c, x3.w, rr.w);
    feSub(c, x3.w, x3.w, h3.w);
    feSub(c, x3.w, x3.w, v.w);
    feSub(c, x3.w, x3.w, v.w);
    // Y3 = R (U1 H^2 - X3) - S1 H^3
    feSub(c, t.w, v.w, x3.w);
    feMul(c, y3.w, rr.w, t.w);
    feMul(c, t.w, s1.w, h3.w);
    feSub(c, y3.w, y3.w, t.w);
    // Z3 = Z1 Z2 H
    if (p.affine && q.affine) {
        std::memcpy(z3.w, h.w, sizeof(z3.w));
    } else if (p.affine) {
        feMul(c, z3.w, q.z, h.w);
    } else if (q.affine) {
        feMul(c, z3.w, p.z, h.w);
    } else {
        feMul(c, z3.w, p.z, q.z);
        feMul(c, z3.w, z3.w, h.w);
    }
    std::memcpy(r.x, x3.w, sizeof(r.x));
    std::memcpy(r.y, y3.w, sizeof(r.y));
    std::memcpy(r.z, z3.w, sizeof(r.z));
    r.affine = 0;
}

} // namespace

ecc_point pointFromBytes(const ecc_context *c, const uint8_t xy[64])
{
    ecc_point p{};
    const Num x = numFromBytes(xy), y = numFromBytes(xy + 32);
    toMont(c, p.x, x.w);
    toMont(c, p.y, y.w);
    std::memcpy(p.z, c->r, sizeof(p.z));
    p.affine = 1;
    return p;
}

bool onCurve(const ecc_context *c, const uint8_t xy[64])
{
    const Num x = numFromBytes(xy), y = numFromBytes(xy + 32);
    if (numCmp(x.w, c->p) >= 0 || numCmp(y.w, c->p) >= 0)
        return false;
    const ecc_point pt = pointFromBytes(c, xy);
    Num lhs, rhs;
    feSqr(c, lhs.w, pt.y);
    feSqr(c, rhs.w, pt.x);
    feAdd(c, rhs.w, rhs.w, c->a);
    feMul(c, rhs.w, rhs.w, pt.x);
    feAdd(c, rhs.w, rhs.w, c->b);
    return feEqual(lhs.w, rhs.w);
}

namespace {

// Affine coordinates in normal form, 32 bytes each; false at infinity.
bool toAffineBytes(const ecc_context *c, const ecc_point &p, uint8_t xy[64])
{
    if (isInfinity(p))
        return false;
    Num zi, zi2, x, y;
    feInv(c, zi.w, p.z);
    feSqr(c, zi2.w, zi.w);
    feMul(c, x.w, p.x, zi2.w);
    feMul(c, zi2.w, zi2.w, zi.w);
    feMul(c, y.w, p.y, zi2.w);
    fromMont(c, x.w, x.w);
    fromMont(c, y.w, y.w);
    numToBytes(x.w, xy);
    numToBytes(y.w, xy + 32);
    return true;
}

// ---- scalar multiplication --------------------------------------------------------------
//
// Every scalar is recoded to one length before its windowed NAF is made: k mod n, plus n, plus n
// once more when the sum is still below 2^bits(n), so the digit count follows n alone.

constexpr int kMaxDigits = kBits + 2;
constexpr int kMaxTable = 16;

struct Naf {
    int8_t digit[kMaxDigits];
    int length;
    int width;
};

// The window width by bit length: 1 below 20 bits, 4 below 70, 5 otherwise.
int widthFor(int bits)
{
    if (bits < 20)
        return 1;
    return bits < 70 ? 4 : 5;
}

// k + n or k + 2n with k reduced modulo n first, chosen by a mask.
Num fixedLengthScalar(const ecc_context *c, const Num &k, int top_bit)
{
    Num once, twice;
    const Num reduced = nReduce(c, k);
    numAdd(once.w, reduced.w, c->n);
    numAdd(twice.w, once.w, c->n);
    const uint32_t full = (once.w[top_bit / 32] >> (top_bit % 32)) & 1;
    Num out;
    numSelect(out.w, 0u - full, once.w, twice.w);
    return out;
}

// Odd digits of magnitude at most 2^width - 1, least significant first, always bits(n) + 2 of
// them (the NAF of a (bits(n) + 1)-bit number fits; leading digits are zero).
void makeNaf(const ecc_context *c, const Num &k, Naf &naf)
{
    const int bits = numBits(c->n);
    naf.width = widthFor(bits + 1);
    naf.length = bits + 2;
    const int32_t modulus = 1 << (naf.width + 1);
    Num x = fixedLengthScalar(c, k, bits);
    for (int i = 0; i < naf.length; ++i) {
        int32_t d = 0;
        if (x.w[0] & 1) {
            d = int32_t(x.w[0] & uint32_t(modulus - 1));
            if (d >= modulus / 2)
                d -= modulus;
            const Num small = numSmall(uint32_t(d < 0 ? -d : d));
            if (d > 0)
                numSub(x.w, x.w, small.w);
            else
                numAdd(x.w, x.w, small.w);
        }
        naf.digit[i] = int8_t(d);
        numShr1(x.w, 0);
    }
    sk_wipe(&x, sizeof(x));
}

// P, 3P, 5P, ... (2^width - 1)P.
void makeTable(const ecc_context *c, const ecc_point &p, int width, ecc_point table[kMaxTable])
{
    table[0] = p;
    const int count = 1 << (width - 1);
    if (count == 1)
        return;
    ecc_point twice;
    pointDouble(c, twice, p);
    for (int i = 1; i < count; ++i)
        pointAdd(c, table[i], table[i - 1], twice);
}

} // namespace

bool mulPublic(const ecc_context *c, const Num &k1, const ecc_point &p1, const Num *k2,
               const ecc_point *p2, uint8_t xy[64])
{
    const int terms = p2 ? 2 : 1;
    Naf naf[2];
    ecc_point table[2][kMaxTable];
    const Num *scalars[2] = {&k1, k2};
    const ecc_point *points[2] = {&p1, p2};
    for (int j = 0; j < terms; ++j) {
        makeNaf(c, *scalars[j], naf[j]);
        makeTable(c, *points[j], naf[j].width, table[j]);
    }
    ecc_point acc = infinity();
    for (int i = naf[0].length - 1; i >= 0; --i) {
        pointDouble(c, acc, acc);
        for (int j = 0; j < terms; ++j) {
            const int d = naf[j].digit[i];
            if (d == 0)
                continue;
            if (d > 0) {
                pointAdd(c, acc, acc, table[j][(d - 1) / 2]);
            } else {
                ecc_point neg = table[j][(-d - 1) / 2];
                feNeg(c, neg.y, neg.y);
                pointAdd(c, acc, acc, neg);
            }
        }
    }
    const bool ok = toAffineBytes(c, acc, xy);
    sk_wipe(naf, sizeof(naf));
    sk_wipe(&acc, sizeof(acc));
    return ok;
}

int recodePublic(const ecc_context *c, const Num &k, int8_t digits[ECC_MAX_SCALAR_DIGITS], int *width)
{
    Naf naf;
    makeNaf(c, k, naf);
    std::memcpy(digits, naf.digit, size_t(naf.length));
    *width = naf.width;
    return naf.length;
}

} // namespace sm2
