// The register operations of sm4_steps.h in x86 vector registers of 128, 256 and 512 bits, the
// S-box and the domain maps by GFNI or by AES-NI (Kind), from the constants of sm4_x86.cpp. Like sm4_steps.h this file has no
// include guard: each x86 path includes it after sm4_steps.h inside its own target region, so
// the same operations compile to SSE, VEX or EVEX code. Shuffles (PSHUFB) read their tables
// from registers, never from memory at an address that follows the data.
// Threads: pure functions. Failure: none.

// Byte masks of PSHUFB within each 128-bit lane (little-endian 32-bit lanes).
constexpr uint8_t kByteSwap[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
constexpr uint8_t kRotate8[16] = {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14};
constexpr uint8_t kRotate16[16] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
constexpr uint8_t kRotate24[16] = {1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12};

template <int n>
constexpr const uint8_t *rotateMask()
{
    return n == 1 ? kRotate8 : n == 2 ? kRotate16 : kRotate24;
}

// Word w of the four registers' lanes becomes register w: a 4 x 4 transpose in every 128-bit
// lane, its own inverse.
template <class O>
SM4_STEP void transpose(typename O::V x[4])
{
    const typename O::V t0 = O::unpacklo32(x[0], x[1]), t1 = O::unpackhi32(x[0], x[1]);
    const typename O::V t2 = O::unpacklo32(x[2], x[3]), t3 = O::unpackhi32(x[2], x[3]);
    x[0] = O::unpacklo64(t0, t2);
    x[1] = O::unpackhi64(t0, t2);
    x[2] = O::unpacklo64(t1, t3);
    x[3] = O::unpackhi64(t1, t3);
}

// Register j holds the bytes j * sizeof(V) onwards: with 256 or 512 bits, lane l of register j
// is block (lanes per register) * j + l, and after the transpose block b sits in the lane of
// every register that its 128-bit lane and its position in it give; store undoes the same.
template <class O>
SM4_STEP void loadTransposed(const uint8_t *in, typename O::V x[4])
{
    const typename O::V swap = O::mask(kByteSwap);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j)
        x[j] = O::shuffle(O::loadu(in + j * sizeof(typename O::V)), swap);
    transpose<O>(x);
}

template <class O, bool kMask = false>
SM4_STEP void storeTransposed(uint8_t *out, const typename O::V in[4], const uint8_t *mask = nullptr)
{
    typename O::V x[4] = {in[0], in[1], in[2], in[3]};
    transpose<O>(x);
    const typename O::V swap = O::mask(kByteSwap);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        typename O::V bytes = O::shuffle(x[j], swap);
        if constexpr (kMask)
            bytes = O::xor_(bytes, O::loadu(mask + j * sizeof(typename O::V)));
        O::storeu(out + j * sizeof(typename O::V), bytes);
    }
}

// The two halves of y = M x + c on every byte for a map given by its images of the low and of
// the high nibbles (c folded into the low table): two shuffles of tables held in registers.
template <class O>
SM4_STEP void nibbleHalves(typename O::V x, typename O::V low, typename O::V high, typename O::V &fromLow,
                           typename O::V &fromHigh)
{
    const typename O::V m = O::set1(0x0f0f0f0f);
    fromLow = O::shuffle(low, O::and_(x, m));
    fromHigh = O::shuffle(high, O::and_(O::srli16_4(x), m));
}

template <class O>
SM4_STEP typename O::V nibbleAffine(typename O::V x, typename O::V low, typename O::V high)
{
    typename O::V fromLow, fromHigh;
    nibbleHalves<O>(x, low, high, fromLow, fromHigh);
    return O::xor_(fromLow, fromHigh);
}

struct GfniKind {};
struct AesKind {};

// The maps of the S-box and of the domain (see sm4_steps.h and sm4_x86.cpp) for either kind.
template <class O>
SM4_STEP typename O::V pathToDomain(typename O::V a)
{
    if constexpr (std::is_same_v<typename O::Kind, GfniKind>)
        return O::template affine<0>(a, kGfniDomain);
    else
        return nibbleAffine<O>(a, O::mask(kAesDomainLow), O::mask(kAesDomainHigh));
}

template <class O>
SM4_STEP typename O::V pathFromDomain(typename O::V a)
{
    if constexpr (std::is_same_v<typename O::Kind, GfniKind>)
        return O::template affine<0>(a, kGfniFromDomain);
    else
        return nibbleAffine<O>(a, O::mask(kAesFromDomainLow), O::mask(kAesFromDomainHigh));
}

template <class O>
SM4_STEP typename O::V pathKeyIn(typename O::V k)
{
    if constexpr (std::is_same_v<typename O::Kind, GfniKind>)
        return O::template affine<kGfniInConstant>(k, kGfniDomain);
    else
        return nibbleAffine<O>(k, O::mask(kAesKeyLow), O::mask(kAesDomainHigh));
}

// AES-NI: M inv_AES(y) in place, ShiftRows undone.
template <class O>
SM4_STEP typename O::V aesInverse(typename O::V y)
{
    return O::shuffle(O::aesLast(y), O::mask(kInverseShiftRows));
}

// AES-NI, every lane the same block (the serial modes): ShiftRows moves bytes only between
// 32-bit lanes, which are alike, so AESENC's MixColumns mixes the four bytes of the one word.
// MixColumns sends byte r to 2 b_r + 3 b_r+1 + b_r+2 + b_r+3, and D L(S(x)) takes z0, z3, z1 and
// z1 of the same four bytes; since z3 = z0 + z1 and 3 = 2 + 1, z1 of MixColumns' output leaves
// out only d = z0 + z1 (2 b) of bytes r and r + 1. So D L(S(x)) = z1(AESENC) + d(AESENCLAST) +
// (d(AESENCLAST) <<< 24): two AESes side by side, two maps and one rotation instead of three
// maps and three rotations. The pieces come as the next round takes them: the two maps' low-
// nibble halves (z0), their high-nibble halves (r1), one shuffle later than the low ones, and
// the rotation (r2), last.
template <class O>
SM4_STEP void pathSerialSpread(typename O::V y, typename O::V &z0, typename O::V &r1, typename O::V &r2)
{
    using V = typename O::V;
    V dLow, dHigh, zLow, zHigh;
    nibbleHalves<O>(O::aesLast(y), O::mask(kAesMixDeltaLow), O::mask(kAesMixDeltaHigh), dLow, dHigh);
    nibbleHalves<O>(O::aesRound(y), O::mask(kAesSpread1Low), O::mask(kAesSpread1High), zLow, zHigh);
    z0 = pinned(O::xor_(zLow, dLow));
    r1 = pinned(O::xor_(zHigh, dHigh));
    r2 = O::template rotlBytes<3>(O::xor_(dLow, dHigh));
}

// The pieces of D L(S(x)). With AES-NI the maps take AESENCLAST's output as it comes, and each
// piece's shuffle undoes ShiftRows together with its byte rotation.
template <class O>
SM4_STEP void pathSpread(typename O::V y, typename O::V &z0, typename O::V &r1, typename O::V &r2, typename O::V &r3)
{
    if constexpr (std::is_same_v<typename O::Kind, GfniKind>) {
        z0 = O::template affineInv<kGfniSpreadConstant0>(y, kGfniSpread0);
        const typename O::V z1 = O::template affineInv<kGfniSpreadConstant1>(y, kGfniSpread1);
        const typename O::V z3 = O::template affineInv<kGfniSpreadConstant3>(y, kGfniSpread3);
        r1 = O::template rotlBytes<1>(z1);
        r2 = O::template rotlBytes<2>(z1);
        r3 = O::template rotlBytes<3>(z3);
    } else if constexpr (O::kLanesAlike) {
        pathSerialSpread<O>(y, z0, r1, r2);
        r3 = r2;  // unused: this path has one late piece
    } else {
        // The map landing three bytes up is the sum of the other two (tables and constants
        // alike), so z3 costs an XOR instead of two shuffles: the shuffles are what limit the
        // modes of independent blocks, which run this branch.
        const typename O::V w = O::aesLast(y);
        const typename O::V z1 = nibbleAffine<O>(w, O::mask(kAesSpread1Low), O::mask(kAesSpread1High));
        const typename O::V z0w = nibbleAffine<O>(w, O::mask(kAesSpread0Low), O::mask(kAesSpread0High));
        z0 = O::shuffle(z0w, O::mask(kInverseShiftRows));
        r1 = O::shuffle(z1, O::mask(kInverseShiftRowsRotate8));
        r2 = O::shuffle(z1, O::mask(kInverseShiftRowsRotate16));
        r3 = O::shuffle(O::xor_(z0w, z1), O::mask(kInverseShiftRowsRotate24));
    }
}

template <class O>
SM4_STEP typename O::V pathSbox(typename O::V x)
{
    if constexpr (std::is_same_v<typename O::Kind, GfniKind>) {
        return O::template affineInv<kGfniOutConstant>(O::template affine<kGfniInConstant>(x, kGfniDomain), kGfniOut);
    } else {
        const typename O::V y = nibbleAffine<O>(x, O::mask(kAesKeyLow), O::mask(kAesDomainHigh));
        return nibbleAffine<O>(aesInverse<O>(y), O::mask(kAesOutLow), O::mask(kAesOutHigh));
    }
}

// The members every width shares, by its own intrinsics.
#define SM4_MAPS(Self)                                                                         \
    static SM4_STEP V sbox(V a) { return pathSbox<Self>(a); }                          \
    static SM4_STEP V toDomain(V a) { return pathToDomain<Self>(a); }                  \
    static SM4_STEP V fromDomain(V a) { return pathFromDomain<Self>(a); }              \
    static SM4_STEP V keyIn(V a) { return pathKeyIn<Self>(a); }                        \
    static SM4_STEP void spread(V y, V &z0, V &r1, V &r2, V &r3) { pathSpread<Self>(y, z0, r1, r2, r3); } \
    template <int n>                                                                           \
    static SM4_STEP V rotlBytes(V a) { return shuffle(a, mask(rotateMask<n>())); }               \
    static SM4_STEP void load(const uint8_t *in, V x[4]) { loadTransposed<Self>(in, x); }        \
    static SM4_STEP void store(uint8_t *out, const V x[4]) { storeTransposed<Self>(out, x); }           \
    static SM4_STEP void storeXor(uint8_t *out, const uint8_t *mask, const V x[4]) { storeTransposed<Self, true>(out, x, mask); }

// kEvex: AVX-512VL's three-way XOR. kLanesAlike: every lane holds the same block (the serial
// modes'), which lets the AES-NI S-box skip undoing ShiftRows.
template <class K, bool kEvex, bool kAlike = false>
struct Xmm {
    using V = __m128i;
    using Kind = K;
    static constexpr size_t kBlocks = 4;
    static constexpr bool kLanesAlike = kAlike;

    static SM4_STEP V xor_(V a, V b) { return _mm_xor_si128(a, b); }
    static SM4_STEP V xor3(V a, V b, V c)
    {
        if constexpr (kEvex)
            return _mm_ternarylogic_epi32(a, b, c, 0x96);
        else
            return xor_(xor_(a, b), c);
    }
    static SM4_STEP V and_(V a, V b) { return _mm_and_si128(a, b); }
    static SM4_STEP V or_(V a, V b) { return _mm_or_si128(a, b); }
    static SM4_STEP V add32(V a, V b) { return _mm_add_epi32(a, b); }
    static SM4_STEP V srli32_31(V a) { return _mm_srli_epi32(a, 31); }
    static SM4_STEP V set1(uint32_t w) { return _mm_set1_epi32(int(w)); }
    static SM4_STEP V set4(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        return _mm_setr_epi32(int(a), int(b), int(c), int(d));
    }
    template <int n>
    static SM4_STEP V rotl(V a) { return _mm_or_si128(_mm_slli_epi32(a, n), _mm_srli_epi32(a, 32 - n)); }
    static SM4_STEP V srli16_4(V a) { return _mm_srli_epi16(a, 4); }
    static SM4_STEP V shuffle(V a, V m) { return _mm_shuffle_epi8(a, m); }
    static SM4_STEP V mask(const uint8_t *m) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(m)); }
    template <int c>
    static SM4_STEP V affine(V a, long long m) { return _mm_gf2p8affine_epi64_epi8(a, _mm_set1_epi64x(m), c); }
    template <int c>
    static SM4_STEP V affineInv(V a, long long m) { return _mm_gf2p8affineinv_epi64_epi8(a, _mm_set1_epi64x(m), c); }
    static SM4_STEP V aesLast(V a) { return _mm_aesenclast_si128(a, _mm_set1_epi8(0x63)); }
    static SM4_STEP V aesRound(V a) { return _mm_aesenc_si128(a, _mm_set1_epi8(0x63)); }
    // The AES-NI serial path's pieces (see pathSerialSpread).
    static constexpr bool kOneLatePiece = kAlike && std::is_same_v<K, AesKind>;
    static SM4_STEP V unpacklo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
    static SM4_STEP V unpackhi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
    static SM4_STEP V unpacklo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
    static SM4_STEP V unpackhi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
    static SM4_STEP V loadu(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    static SM4_STEP void storeu(uint8_t *p, V a) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), a); }
    static SM4_STEP uint32_t lane0(V a) { return uint32_t(_mm_cvtsi128_si32(a)); }
    static SM4_STEP void lanes(V a, uint32_t out[4]) { _mm_storeu_si128(reinterpret_cast<__m128i *>(out), a); }
    SM4_MAPS(Xmm)
};

// kVaes: 256-bit AESENCLAST; without it the two halves go through it one by one.
template <class K, bool kVaes = false>
struct Ymm {
    using V = __m256i;
    using Kind = K;
    static constexpr size_t kBlocks = 8;
    static constexpr bool kLanesAlike = false;

    static SM4_STEP V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
    static SM4_STEP V xor3(V a, V b, V c) { return xor_(xor_(a, b), c); }
    static SM4_STEP V and_(V a, V b) { return _mm256_and_si256(a, b); }
    static SM4_STEP V or_(V a, V b) { return _mm256_or_si256(a, b); }
    static SM4_STEP V add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static SM4_STEP V srli32_31(V a) { return _mm256_srli_epi32(a, 31); }
    static SM4_STEP V set1(uint32_t w) { return _mm256_set1_epi32(int(w)); }
    static SM4_STEP V srli16_4(V a) { return _mm256_srli_epi16(a, 4); }
    static SM4_STEP V shuffle(V a, V m) { return _mm256_shuffle_epi8(a, m); }
    static SM4_STEP V mask(const uint8_t *m)
    {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(m)));
    }
    template <int c>
    static SM4_STEP V affine(V a, long long m) { return _mm256_gf2p8affine_epi64_epi8(a, _mm256_set1_epi64x(m), c); }
    template <int c>
    static SM4_STEP V affineInv(V a, long long m)
    {
        return _mm256_gf2p8affineinv_epi64_epi8(a, _mm256_set1_epi64x(m), c);
    }
    static SM4_STEP V aesLast(V a)
    {
        if constexpr (kVaes)
            return _mm256_aesenclast_epi128(a, _mm256_set1_epi8(0x63));
        const __m128i key = _mm_set1_epi8(0x63);
        const __m128i low = _mm_aesenclast_si128(_mm256_castsi256_si128(a), key);
        const __m128i high = _mm_aesenclast_si128(_mm256_extracti128_si256(a, 1), key);
        return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    }
    static SM4_STEP V unpacklo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
    static SM4_STEP V unpackhi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
    static SM4_STEP V unpacklo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
    static SM4_STEP V unpackhi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
    static SM4_STEP V loadu(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
    static SM4_STEP void storeu(uint8_t *p, V a) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), a); }
    SM4_MAPS(Ymm)
};

template <class K>
struct Zmm {
    using V = __m512i;
    using Kind = K;
    static constexpr size_t kBlocks = 16;
    static constexpr bool kLanesAlike = false;

    static SM4_STEP V xor_(V a, V b) { return _mm512_xor_si512(a, b); }
    static SM4_STEP V xor3(V a, V b, V c) { return _mm512_ternarylogic_epi32(a, b, c, 0x96); }
    static SM4_STEP V and_(V a, V b) { return _mm512_and_si512(a, b); }
    static SM4_STEP V or_(V a, V b) { return _mm512_or_si512(a, b); }
    static SM4_STEP V add32(V a, V b) { return _mm512_add_epi32(a, b); }
    static SM4_STEP V srli32_31(V a) { return _mm512_srli_epi32(a, 31); }
    static SM4_STEP V set1(uint32_t w) { return _mm512_set1_epi32(int(w)); }
    static SM4_STEP V srli16_4(V a) { return _mm512_srli_epi16(a, 4); }
    static SM4_STEP V shuffle(V a, V m) { return _mm512_shuffle_epi8(a, m); }
    static SM4_STEP V mask(const uint8_t *m)
    {
        return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(m)));
    }
    template <int c>
    static SM4_STEP V affine(V a, long long m) { return _mm512_gf2p8affine_epi64_epi8(a, _mm512_set1_epi64(m), c); }
    template <int c>
    static SM4_STEP V affineInv(V a, long long m)
    {
        return _mm512_gf2p8affineinv_epi64_epi8(a, _mm512_set1_epi64(m), c);
    }
    static SM4_STEP V unpacklo32(V a, V b) { return _mm512_unpacklo_epi32(a, b); }
    static SM4_STEP V unpackhi32(V a, V b) { return _mm512_unpackhi_epi32(a, b); }
    static SM4_STEP V unpacklo64(V a, V b) { return _mm512_unpacklo_epi64(a, b); }
    static SM4_STEP V unpackhi64(V a, V b) { return _mm512_unpackhi_epi64(a, b); }
    static SM4_STEP V loadu(const uint8_t *p) { return _mm512_loadu_si512(p); }
    static SM4_STEP void storeu(uint8_t *p, V a) { _mm512_storeu_si512(p, a); }
    SM4_MAPS(Zmm)
};

#undef SM4_MAPS
