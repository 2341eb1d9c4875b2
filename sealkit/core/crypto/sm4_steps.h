// SM4's steps over registers of 32-bit lanes, one lane per block, shared by every path: the
// rounds, the key schedule, the block loops and the serial modes. The file has no include guard
// on purpose: each path includes it once, inside its instruction set's target region and a
// namespace of its own, after <cstring>, byte_order.h, wipe.h, sm4_counter.h and sm4_path.h. The same text so
// compiles to each set's instructions, and what valgrind's memcheck proves of the paths it can
// run (no branch and no address follows a secret) holds for the same steps in the registers it
// cannot run: they differ only in the few register operations of their Ops type, none of which
// reads memory.
//
// An Ops type gives: V, the register; kBlocks, the blocks of one register group (one lane per
// block); xor_, xor3 (of three), set1 and set4 (lanes from words), rotl<n> (bits, for the key
// schedule) and rotlBytes<n> (bytes) within each lane; sbox (the SM4 S-box on every byte, for
// the key schedule); for the data path toDomain and fromDomain (D and its inverse on every
// byte), keyIn (D k + the input constant) and spread (z0, z1 <<< 8, z1 <<< 16 and z3 <<< 24
// from the S-box's inner input, see Pieces), and kOneLatePiece when its serial spread gives two
// early pieces and one late one instead; and_, or_, add32 and srli32_31 (the counter mode's
// carries); load and store of kBlocks blocks as four registers of big-endian words (word w of
// block b in lane b of register w), storeXor (store with the output bytes XORed with those at
// mask, which may be out), and lane0 and lanes, the lanes as words.
// Threads: pure functions. Failure: none.

#ifndef SM4_STEP
#define SM4_STEP inline __attribute__((always_inline))
#endif

constexpr uint32_t kFk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

// CK_i: byte j of CK_i is (4i + j) * 7 mod 256.
constexpr uint32_t ckWord(unsigned i)
{
    uint32_t ck = 0;
    for (unsigned j = 0; j < 4; ++j)
        ck = ck << 8 | ((4 * i + j) * 7 & 0xff);
    return ck;
}

// The data path keeps the state in a domain of the path's choosing, y = D x on every byte for a
// linear map D, chosen so that the S-box's input map costs nothing: with the round key entered
// as D k + c, the XOR of the three words and the key is the S-box's inner input y, whose
// inversion the path computes. L is linear and commutes with rotations by whole bytes, so
// D L(S(x)) = z0 ^ (z1 <<< 8) ^ (z1 <<< 16) ^ (z3 <<< 24), where z_k applies to every byte of
// the inversion's output the map that sends an input byte to byte k of D L(S(b)) (bytes 1 and 2
// take the same map): three maps of the inversion and three byte rotations, no bit rotation.
// In the serial modes the new word stays in pieces one round longer, so the next round XORs them
// into its input as they come and the critical path is the inversion, one shuffle and two XORs.
// Keeps the compiler from regrouping an XOR chain through v (its reassociation makes the late
// pieces' sum one level deeper); no instruction. The portable path's registers are plain words.
template <class V>
SM4_STEP V pinned(V v)
{
    if constexpr (!__is_class(V))
        asm("" : "+v"(v));
    return v;
}

// Ops with kOneLatePiece give two early pieces (z0 and r1) and one late one (r2) instead.
template <class O>
struct Pieces {
    typename O::V x, z0, r1, r2, r3;
    SM4_STEP typename O::V word() const
    {
        if constexpr (O::kOneLatePiece)
            return O::xor3(O::xor_(x, z0), r1, r2);
        else
            return O::xor3(O::xor3(x, z0, r1), r2, r3);
    }
};

template <class O>
SM4_STEP Pieces<O> newWord(typename O::V x, typename O::V y)
{
    Pieces<O> n{x, x, x, x, x};
    O::spread(y, n.z0, n.r1, n.r2, n.r3);
    return n;
}

// The key schedule's L'(s) = s ^ (s <<< 13) ^ (s <<< 23).
template <class O>
SM4_STEP typename O::V keyLinear(typename O::V s)
{
    return O::xor_(O::xor_(s, O::template rotl<13>(s)), O::template rotl<23>(s));
}

// Round keys, entered in the domain with the S-box's input constant: one key set for every lane,
// or one per lane (narrow registers only).
template <class O>
struct SameKey {
    const uint32_t *rk;
    SM4_STEP typename O::V operator()(size_t r) const { return O::keyIn(O::set1(rk[r])); }
};

// One key set entered once for a whole run of serial blocks, wiped with the run.
template <class O>
struct EnteredKeys {
    typename O::V k[32];
    explicit EnteredKeys(const uint32_t *rk)
    {
        for (size_t r = 0; r < 32; ++r)
            k[r] = O::keyIn(O::set1(rk[r]));
    }
    ~EnteredKeys() { sk_wipe(k, sizeof(k)); }
    EnteredKeys(const EnteredKeys &) = delete;
    EnteredKeys &operator=(const EnteredKeys &) = delete;
    SM4_STEP typename O::V operator()(size_t r) const { return k[r]; }
};

template <class O>
struct LaneKeys {
    const uint32_t *rk[4];
    SM4_STEP typename O::V operator()(size_t r) const
    {
        return O::keyIn(O::set4(rk[0][r], rk[1][r], rk[2][r], rk[3][r]));
    }
};

// The 32 rounds of the serial modes, four rounds per step so no word moves. The word the
// previous round wrote enters the next round's input last, as its pieces.
template <class O, int G, class Keys>
SM4_STEP void rounds(const Keys &key, typename O::V x[G][4])
{
    Pieces<O> last[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g)
        last[g] = {x[g][3], O::set1(0), O::set1(0), O::set1(0), O::set1(0)};
    for (size_t r = 0; r < 32; r += 4) {
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const typename O::V k = key(r + size_t(i));
#pragma GCC unroll 4
            for (int g = 0; g < G; ++g) {
                typename O::V *s = x[g];
                const Pieces<O> &n = last[g];
                const typename O::V p = O::xor3(s[(i + 1) & 3], s[(i + 2) & 3], k);
                // Two levels of XOR after the rotated pieces arrive; z0 may come earlier.
                typename O::V y;
                if constexpr (O::kOneLatePiece) {
                    const typename O::V early = pinned(O::xor_(pinned(O::xor_(pinned(O::xor_(p, n.x)), n.z0)), n.r1));
                    y = O::xor_(early, n.r2);
                } else {
                    const typename O::V early = pinned(O::xor3(p, n.x, n.z0));
                    y = O::xor_(pinned(O::xor_(early, n.r1)), pinned(O::xor_(n.r2, n.r3)));
                }
                // The previous round's word whole, for the rounds that read it later: y less
                // the rest of this round's input, one XOR off the chain instead of four.
                s[(i + 3) & 3] = O::xor_(y, p);
                last[g] = newWord<O>(s[i], y);
            }
        }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g)
        x[g][3] = last[g].word();
}

// The 32 rounds over G register groups of independent blocks side by side. Here throughput
// counts, not one block's latency: each new word is made whole at once, which keeps four
// registers per group live instead of nine, so four groups stay in registers and hide each
// other's latency.
template <class O, int G, class Keys>
SM4_STEP void roundsWide(const Keys &key, typename O::V x[G][4])
{
    using V = typename O::V;
    for (size_t r = 0; r < 32; r += 4) {
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const V k = key(r + size_t(i));
#pragma GCC unroll 4
            for (int g = 0; g < G; ++g) {
                V *s = x[g];
                const V y = O::xor_(O::xor3(s[(i + 1) & 3], s[(i + 2) & 3], k), s[(i + 3) & 3]);
                V z0, r1, r2, r3;
                O::spread(y, z0, r1, r2, r3);
                s[i] = O::xor_(O::xor_(O::xor_(s[i], z0), O::xor_(r1, r2)), r3);
            }
        }
    }
}

// The output is the words in reverse order (X35, X34, X33, X32), XORed with the bytes at mask
// when there are any (kMask); mask may be out.
template <class O, bool kMask>
SM4_STEP void storeOut(uint8_t *out, const uint8_t *mask, const typename O::V x[4])
{
    const typename O::V reversed[4] = {O::fromDomain(x[3]), O::fromDomain(x[2]), O::fromDomain(x[1]),
                                       O::fromDomain(x[0])};
    if constexpr (kMask)
        O::storeXor(out, mask, reversed);
    else
        O::store(out, reversed);
}

template <class O>
SM4_STEP void loadIn(const uint8_t *in, typename O::V x[4])
{
    O::load(in, x);
#pragma GCC unroll 4
    for (int w = 0; w < 4; ++w)
        x[w] = O::toDomain(x[w]);
}

template <class O, int G, bool kMask, class Keys>
SM4_STEP void cryptGroups(const Keys &key, const uint8_t *in, uint8_t *out, const uint8_t *mask)
{
    constexpr size_t kGroupBytes = O::kBlocks * 16;
    typename O::V x[G][4];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g)
        loadIn<O>(in + g * kGroupBytes, x[g]);
    roundsWide<O, G>(key, x);
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g)
        storeOut<O, kMask>(out + g * kGroupBytes, kMask ? mask + g * kGroupBytes : nullptr, x[g]);
}

// A narrow group of fewer than four blocks through a zero-filled buffer, wiped afterwards.
template <class N, bool kMask, class Keys>
SM4_STEP void cryptPartial(const Keys &key, const uint8_t *in, uint8_t *out, const uint8_t *mask, size_t blocks)
{
    uint8_t buffer[N::kBlocks * 16] = {};
    std::memcpy(buffer, in, blocks * 16);
    cryptGroups<N, 1, false>(key, buffer, buffer, nullptr);
    if constexpr (kMask)
        for (size_t i = 0; i < blocks * 16; ++i)
            buffer[i] ^= mask[i];
    std::memcpy(out, buffer, blocks * 16);
    sk_wipe(buffer, sizeof(buffer));
}

// Blocks under one key set: G wide groups at a time, then single wide groups, then narrow ones.
// With kMask each output block is XORed with the block at the same place in mask (which may be
// out), so the counter mode and CBC decryption need no second pass over their data.
template <class Wide, class Narrow, int G, bool kMask>
void cryptBlocksMasked(const uint32_t *rk, const uint8_t *in, const uint8_t *mask, uint8_t *out, size_t blocks)
{
    constexpr size_t kWide = Wide::kBlocks;
    const auto advance = [&](size_t n) {
        blocks -= n;
        in += 16 * n;
        out += 16 * n;
        if constexpr (kMask)
            mask += 16 * n;
    };
    if (blocks >= G * kWide) {
        // Entered once for the run instead of once per group.
        const EnteredKeys<Wide> keys(rk);
        while (blocks >= G * kWide) {
            cryptGroups<Wide, G, kMask>(keys, in, out, mask);
            advance(G * kWide);
        }
    }
    while (blocks >= kWide) {
        cryptGroups<Wide, 1, kMask>(SameKey<Wide>{rk}, in, out, mask);
        advance(kWide);
    }
    while (blocks >= Narrow::kBlocks) {
        cryptGroups<Narrow, 1, kMask>(SameKey<Narrow>{rk}, in, out, mask);
        advance(Narrow::kBlocks);
    }
    if (blocks > 0)
        cryptPartial<Narrow, kMask>(SameKey<Narrow>{rk}, in, out, mask, blocks);
}

template <class Wide, class Narrow, int G>
void cryptBlocks(const uint32_t *rk, const uint8_t *in, uint8_t *out, size_t blocks)
{
    cryptBlocksMasked<Wide, Narrow, G, false>(rk, in, nullptr, out, blocks);
}

// The carry out of each lane's a + b = sum, 0 or 1.
template <class O>
SM4_STEP typename O::V carryOut(typename O::V a, typename O::V b, typename O::V sum)
{
    const typename O::V notSum = O::xor_(sum, O::set1(~0u));
    return O::srli32_31(O::or_(O::and_(a, b), O::and_(O::or_(a, b), notSum)));
}

// Counter blocks made in the registers: the counter's words in every lane plus each lane's block
// number (offsets, from the same load as input blocks take, so lanes and blocks match), the
// carries passed up word by word.
template <class O>
SM4_STEP void counterIn(const Sm4Counter &c, typename O::V offsets, typename O::V x[4])
{
    using V = typename O::V;
    const V w3 = O::set1(c.word(3));
    x[3] = O::add32(w3, offsets);
    V carry = carryOut<O>(w3, offsets, x[3]);
#pragma GCC unroll 3
    for (int w = 2; w >= 0; --w) {
        const V word = O::set1(c.word(w));
        x[w] = O::add32(word, carry);
        if (w > 0)
            carry = carryOut<O>(word, carry, x[w]);
    }
#pragma GCC unroll 4
    for (int w = 0; w < 4; ++w)
        x[w] = O::toDomain(x[w]);
}

// Counter mode over whole blocks: out = in ^ E(counter + i), in place allowed, the counter left
// after the last block. Whole groups make their counter blocks in registers; the rest goes
// through a buffer of counter blocks.
template <class Wide, class Narrow, int G>
void ctrBlocks(const uint32_t *rk, uint8_t counter[16], const uint8_t *in, uint8_t *out, size_t blocks)
{
    constexpr size_t kWide = Wide::kBlocks, kRun = G * kWide;
    Sm4Counter c(counter);
    if (blocks >= kRun) {
        uint8_t numbers[kWide * 16] = {};
        for (size_t b = 0; b < kWide; ++b)
            numbers[16 * b + 15] = uint8_t(b);
        typename Wide::V lanes[4];
        Wide::load(numbers, lanes);
        const EnteredKeys<Wide> keys(rk);
        for (; blocks >= kRun; blocks -= kRun, in += 16 * kRun, out += 16 * kRun) {
            typename Wide::V x[G][4];
#pragma GCC unroll 4
            for (int g = 0; g < G; ++g) {
                counterIn<Wide>(c, lanes[3], x[g]);
                c.advance(kWide);
            }
            roundsWide<Wide, G>(keys, x);
#pragma GCC unroll 4
            for (int g = 0; g < G; ++g)
                storeOut<Wide, true>(out + g * kWide * 16, in + g * kWide * 16, x[g]);
        }
    }
    if (blocks > 0) {
        uint8_t buffer[kRun * 16];
        c.writeBlocks(buffer, blocks);
        cryptBlocksMasked<Wide, Narrow, G, true>(rk, buffer, in, out, blocks);
        sk_wipe(buffer, sizeof(buffer));
    }
    c.store(counter);
}

template <class Narrow>
void cryptBlocksKeyed(const uint32_t *const *rk, const uint8_t *in, uint8_t *out, size_t blocks)
{
    static_assert(Narrow::kBlocks == 4, "one lane per key");
    LaneKeys<Narrow> keys{{rk[0], rk[0], rk[0], rk[0]}};
    for (size_t b = 1; b < blocks; ++b)
        keys.rk[b] = rk[b];
    cryptPartial<Narrow, false>(keys, in, out, nullptr, blocks);
}

// The serial modes keep the chaining value in registers from block to block.
template <class Narrow>
void chainBlocks(const uint32_t *rk, uint32_t v[4], const uint8_t *in, uint8_t *out, size_t blocks,
                 sm4_chain_mode mode)
{
    using V = typename Narrow::V;
    const auto in_domain = [](uint32_t w) { return Narrow::toDomain(Narrow::set1(w)); };
    V x[1][4] = {{in_domain(v[0]), in_domain(v[1]), in_domain(v[2]), in_domain(v[3])}};
    const EnteredKeys<Narrow> keys(rk);
    for (size_t b = 0; b < blocks; ++b, in += 16) {
        if (mode != sm4_chain_mode::ofb)
#pragma GCC unroll 4
            for (int w = 0; w < 4; ++w)
                x[0][w] = Narrow::xor_(x[0][w], in_domain(sk_load_be32(in + 4 * w)));
        rounds<Narrow, 1>(keys, x);
        const V next[4] = {x[0][3], x[0][2], x[0][1], x[0][0]};
#pragma GCC unroll 4
        for (int w = 0; w < 4; ++w)
            x[0][w] = next[w];
        if (mode == sm4_chain_mode::mac)
            continue;
#pragma GCC unroll 4
        for (int w = 0; w < 4; ++w) {
            const uint32_t word = Narrow::lane0(Narrow::fromDomain(x[0][w]));
            sk_store_be32(out + 4 * w, mode == sm4_chain_mode::ofb ? word ^ sk_load_be32(in + 4 * w) : word);
        }
        out += 16;
    }
#pragma GCC unroll 4
    for (int w = 0; w < 4; ++w)
        v[w] = Narrow::lane0(Narrow::fromDomain(x[0][w]));
}

// Up to four key schedules, one per lane, four rounds per step as in the data path.
template <class Narrow>
void keySchedules(const uint8_t *const *keys, uint32_t *const *enc_keys, size_t count)
{
    static_assert(Narrow::kBlocks == 4, "one lane per key");
    using V = typename Narrow::V;
    uint32_t words[4][4] = {};
    for (size_t b = 0; b < count; ++b)
        for (int w = 0; w < 4; ++w)
            words[w][b] = sk_load_be32(keys[b] + 4 * w) ^ kFk[w];
    V k[4];
#pragma GCC unroll 4
    for (int w = 0; w < 4; ++w)
        k[w] = Narrow::set4(words[w][0], words[w][1], words[w][2], words[w][3]);
    uint32_t lanes[4];
    for (size_t r = 0; r < 32; r += 4) {
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const V t = Narrow::xor_(Narrow::xor3(k[(i + 1) & 3], k[(i + 2) & 3], Narrow::set1(ckWord(unsigned(r) + unsigned(i)))),
                                     k[(i + 3) & 3]);
            k[i] = Narrow::xor_(k[i], keyLinear<Narrow>(Narrow::sbox(t)));
            Narrow::lanes(k[i], lanes);
            for (size_t b = 0; b < count; ++b)
                enc_keys[b][r + size_t(i)] = lanes[b];
        }
    }
    sk_wipe(words, sizeof(words));
    sk_wipe(lanes, sizeof(lanes));
}

// The path record of the Ops types of a path: Serial is the one the serial modes run, whose
// lanes all hold the same block.
template <class Wide, class Narrow, int G, class Serial = Narrow>
constexpr sm4_path makePath(const char *name, bool (*available)())
{
    return sm4_path{name,
                    available,
                    cryptBlocks<Wide, Narrow, G>,
                    cryptBlocksMasked<Wide, Narrow, G, true>,
                    ctrBlocks<Wide, Narrow, G>,
                    cryptBlocksKeyed<Narrow>,
                    chainBlocks<Serial>,
                    keySchedules<Narrow>};
}
