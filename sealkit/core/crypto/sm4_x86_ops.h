// The register operations of sm4_steps.h in x86 vector registers of 128, 256 and 512 bits, the
// S-box left to a policy type Sb (Sb::sbox on the register). Like sm4_steps.h this file has no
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

template <class O>
SM4_STEP void storeTransposed(uint8_t *out, const typename O::V in[4])
{
    typename O::V x[4] = {in[0], in[1], in[2], in[3]};
    transpose<O>(x);
    const typename O::V swap = O::mask(kByteSwap);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j)
        O::storeu(out + j * sizeof(typename O::V), O::shuffle(x[j], swap));
}

// y = M x + c on every byte for a map given by its images of the low and of the high nibbles
// (c folded into the low table): two shuffles of tables held in registers.
template <class O>
SM4_STEP typename O::V nibbleAffine(typename O::V x, typename O::V low, typename O::V high)
{
    const typename O::V m = O::set1(0x0f0f0f0f);
    return O::xor_(O::shuffle(low, O::and_(x, m)), O::shuffle(high, O::and_(O::srli16_4(x), m)));
}

template <class Sb, bool kEvex>
struct Xmm {
    using V = __m128i;
    static constexpr size_t kBlocks = 4;
    static constexpr bool kNativeRotate = kEvex;

    static SM4_STEP V xor_(V a, V b) { return _mm_xor_si128(a, b); }
    static SM4_STEP V and_(V a, V b) { return _mm_and_si128(a, b); }
    static SM4_STEP V set1(uint32_t w) { return _mm_set1_epi32(int(w)); }
    static SM4_STEP V set4(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        return _mm_setr_epi32(int(a), int(b), int(c), int(d));
    }
    template <int n>
    static SM4_STEP V rotl(V a)
    {
        if constexpr (kEvex)
            return _mm_rol_epi32(a, n);
        else
            return _mm_or_si128(_mm_slli_epi32(a, n), _mm_srli_epi32(a, 32 - n));
    }
    template <int n>
    static SM4_STEP V rotlBytes(V a) { return shuffle(a, mask(rotateMask<n>())); }
    static SM4_STEP V srli16_4(V a) { return _mm_srli_epi16(a, 4); }
    static SM4_STEP V shuffle(V a, V m) { return _mm_shuffle_epi8(a, m); }
    static SM4_STEP V mask(const uint8_t *m) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(m)); }
    static SM4_STEP V sbox(V a) { return Sb::sbox(a); }
    static SM4_STEP V unpacklo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
    static SM4_STEP V unpackhi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
    static SM4_STEP V unpacklo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
    static SM4_STEP V unpackhi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
    static SM4_STEP V loadu(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    static SM4_STEP void storeu(uint8_t *p, V a) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), a); }
    static SM4_STEP void load(const uint8_t *in, V x[4]) { loadTransposed<Xmm>(in, x); }
    static SM4_STEP void store(uint8_t *out, const V x[4]) { storeTransposed<Xmm>(out, x); }
    static SM4_STEP uint32_t lane0(V a) { return uint32_t(_mm_cvtsi128_si32(a)); }
    static SM4_STEP void lanes(V a, uint32_t out[4]) { _mm_storeu_si128(reinterpret_cast<__m128i *>(out), a); }
};

template <class Sb>
struct Ymm {
    using V = __m256i;
    static constexpr size_t kBlocks = 8;
    static constexpr bool kNativeRotate = false;

    static SM4_STEP V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
    static SM4_STEP V and_(V a, V b) { return _mm256_and_si256(a, b); }
    static SM4_STEP V set1(uint32_t w) { return _mm256_set1_epi32(int(w)); }
    template <int n>
    static SM4_STEP V rotl(V a) { return _mm256_or_si256(_mm256_slli_epi32(a, n), _mm256_srli_epi32(a, 32 - n)); }
    template <int n>
    static SM4_STEP V rotlBytes(V a) { return shuffle(a, mask(rotateMask<n>())); }
    static SM4_STEP V srli16_4(V a) { return _mm256_srli_epi16(a, 4); }
    static SM4_STEP V shuffle(V a, V m) { return _mm256_shuffle_epi8(a, m); }
    static SM4_STEP V mask(const uint8_t *m)
    {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(m)));
    }
    static SM4_STEP V sbox(V a) { return Sb::sbox(a); }
    static SM4_STEP V unpacklo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
    static SM4_STEP V unpackhi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
    static SM4_STEP V unpacklo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
    static SM4_STEP V unpackhi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
    static SM4_STEP V loadu(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
    static SM4_STEP void storeu(uint8_t *p, V a) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), a); }
    static SM4_STEP void load(const uint8_t *in, V x[4]) { loadTransposed<Ymm>(in, x); }
    static SM4_STEP void store(uint8_t *out, const V x[4]) { storeTransposed<Ymm>(out, x); }
};

template <class Sb>
struct Zmm {
    using V = __m512i;
    static constexpr size_t kBlocks = 16;
    static constexpr bool kNativeRotate = true;

    static SM4_STEP V xor_(V a, V b) { return _mm512_xor_si512(a, b); }
    static SM4_STEP V and_(V a, V b) { return _mm512_and_si512(a, b); }
    static SM4_STEP V set1(uint32_t w) { return _mm512_set1_epi32(int(w)); }
    template <int n>
    static SM4_STEP V rotl(V a) { return _mm512_rol_epi32(a, n); }
    static SM4_STEP V shuffle(V a, V m) { return _mm512_shuffle_epi8(a, m); }
    static SM4_STEP V mask(const uint8_t *m)
    {
        return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(m)));
    }
    static SM4_STEP V sbox(V a) { return Sb::sbox(a); }
    static SM4_STEP V unpacklo32(V a, V b) { return _mm512_unpacklo_epi32(a, b); }
    static SM4_STEP V unpackhi32(V a, V b) { return _mm512_unpackhi_epi32(a, b); }
    static SM4_STEP V unpacklo64(V a, V b) { return _mm512_unpacklo_epi64(a, b); }
    static SM4_STEP V unpackhi64(V a, V b) { return _mm512_unpackhi_epi64(a, b); }
    static SM4_STEP V loadu(const uint8_t *p) { return _mm512_loadu_si512(p); }
    static SM4_STEP void storeu(uint8_t *p, V a) { _mm512_storeu_si512(p, a); }
    static SM4_STEP void load(const uint8_t *in, V x[4]) { loadTransposed<Zmm>(in, x); }
    static SM4_STEP void store(uint8_t *out, const V x[4]) { storeTransposed<Zmm>(out, x); }
};
