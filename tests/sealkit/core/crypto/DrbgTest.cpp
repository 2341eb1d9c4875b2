// The SM4 CTR-DRBG: its output against OpenSSL's own CTR-DRBG (SM4-CTR, derivation function)
// for the same entropy, nonce (the entropy's SM3 digest) and personalization; larger requests
// and the 32-bit counter field against a small model of the construction built on OpenSSL's
// SM4; the protected state and the argument checks.

#include "drbg.h"

#include "Hex.h"
#include "OpenSslCtrDrbg.h"
#include "OpenSslReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

using namespace sealkit_test;

namespace {

const Bytes kProtectionKey = fromHex("0123456789abcdeffedcba9876543210");

Bytes zeros(size_t len)
{
    return Bytes(len, 0);
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The casts keep the low eight bits of each shift, so 0x01020304 becomes the bytes 01 02 03 04 on
// a host of either byte order.
Bytes be32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes ecb(const Bytes &key, const Bytes &data)
{
    return opensslSm4("SM4-ECB", true, key, {}, data);
}

// SP 800-90A CTR_DRBG with SM4, written straight from the standard on OpenSSL's SM4 and SM3.
struct ModelDrbg {
    Bytes key = zeros(16);
    Bytes v = zeros(16);

    // Derives outLen bytes in two stages: two CBC-MACs over the padded input give a key and a
    // start block, then repeated encryption of that block gives the output.
    static Bytes df(const Bytes &input, size_t outLen)
    {
        // Both length fields count bytes. They take 8 bytes and the 0x80 marker one, so an input
        // of 7 bytes fills one block exactly (8 + 7 + 1 = 16), while 8 bytes make 17 and are
        // zero-padded to 32.
        Bytes s = concat({be32(static_cast<uint32_t>(input.size())),
                          be32(static_cast<uint32_t>(outLen)), input, {0x80}});
        s.resize((s.size() + 15) / 16 * 16, 0);
        Bytes k0(16);
        for (int i = 0; i < 16; ++i)
            k0[i] = static_cast<uint8_t>(i);
        Bytes temp;
        // Two rounds are enough because 32 bytes are needed, 16 for the key and 16 for the start
        // block. The round number leads a block of its own, which makes the two MACs differ over
        // the same input.
        for (uint32_t i = 0; i < 2; ++i) {
            const Bytes cbc =
                opensslSm4("SM4-CBC", true, k0, zeros(16), concat({be32(i), zeros(12), s}));
            // Only the last cipher block is kept: CBC chaining makes it depend on every block
            // before it.
            temp.insert(temp.end(), cbc.end() - 16, cbc.end());
        }
        const Bytes k(temp.begin(), temp.begin() + 16);
        Bytes x(temp.begin() + 16, temp.end());
        Bytes out;
        // Each output block is the encryption of the previous one, and the start block itself is
        // never output. For outLen 17 the loop makes 32 bytes, which are then cut to 17.
        while (out.size() < outLen) {
            x = ecb(k, x);
            out.insert(out.end(), x.begin(), x.end());
        }
        out.resize(outLen);
        return out;
    }

    // Only the last four bytes of V count. At ffffffff the sum wraps to 00000000 and bytes 0 to 11
    // stay as they are.
    void increment()
    {
        uint32_t c = (uint32_t{v[12]} << 24) | (uint32_t{v[13]} << 16) | (uint32_t{v[14]} << 8) | v[15];
        const Bytes next = be32(c + 1);
        std::copy(next.begin(), next.end(), v.begin() + 12);
    }

    // `blocks` keystream blocks E(Key, V + 1), E(Key, V + 2), ...
    Bytes keystream(size_t blocks)
    {
        Bytes counters;
        for (size_t i = 0; i < blocks; ++i) {
            increment();
            counters.insert(counters.end(), v.begin(), v.end());
        }
        // V is raised before each use, so after the call it equals the last counter encrypted and
        // the next call goes on from there without repeating a block.
        return ecb(key, counters);
    }

    // Replaces Key and V together from two keystream blocks XORed with the 32 bytes provided. The
    // keystream has to be made first, as it depends on the old Key and V; `provided` must hold at
    // least 32 bytes.
    void update(const Bytes &provided)
    {
        Bytes temp = keystream(2);
        for (size_t i = 0; i < 32; ++i)
            temp[i] ^= provided[i];
        key.assign(temp.begin(), temp.begin() + 16);
        v.assign(temp.begin() + 16, temp.end());
    }

    // Expects a fresh model, since the update starts from the all-zero Key and V of the member
    // initialisers. The entropy's SM3 digest takes the place of the nonce.
    void instantiate(const Bytes &entropy, const Bytes &personalization)
    {
        update(df(concat({entropy, opensslSm3(entropy), personalization}), 32));
    }

    Bytes generate(size_t len, const Bytes &additional)
    {
        // Without additional input the first update is skipped, but the closing one still runs
        // with 32 zero bytes. With it, the same derived value serves both updates.
        Bytes a = zeros(32);
        if (!additional.empty()) {
            a = df(additional, 32);
            update(a);
        }
        // Whole blocks are made and the surplus is dropped: 17 bytes use two blocks, and the other
        // 15 bytes are never handed out later.
        Bytes out = keystream((len + 15) / 16);
        out.resize(len);
        update(a);
        return out;
    }
};

struct Instance {
    std::unique_ptr<drbg_ctx> ctx = std::make_unique<drbg_ctx>();

    // Clears padding bytes too, because the tests compare and hash the instance as raw memory.
    Instance() { std::memset(ctx.get(), 0, sizeof(drbg_ctx)); }
    // An empty personalization goes in as a null pointer with length 0, and a null `protection`
    // asks for an instance whose working state stays in the clear.
    int init(const Bytes &entropy, const Bytes &personalization, const Bytes *protection)
    {
        return drbg_init(ctx.get(), entropy.data(), entropy.size(),
                         personalization.empty() ? nullptr : personalization.data(),
                         personalization.size(), protection ? protection->data() : nullptr,
                         DRBG_MECH_SM4_CTR_DF);
    }
    // A wrong return code is recorded but does not stop the test, and the buffer is returned
    // either way. On a refused call its content means nothing unless the caller checks it.
    Bytes generate(size_t len, const Bytes &additional, int expect = DRBG_OK)
    {
        Bytes out(len);
        EXPECT_EQ(drbg_generate(ctx.get(), out.data(), len,
                                additional.empty() ? nullptr : additional.data(),
                                additional.size()),
                  expect);
        return out;
    }
    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(ctx.get()); }
};

struct Request {
    size_t len;
    size_t additionalLen;
};

} // namespace

TEST(Drbg, OutputEqualsOpenSslCtrDrbgWithAndWithoutProtection)
{
    // 32 bytes is the shortest entropy accepted; the argument checks show 31 being refused.
    const struct {
        size_t entropyLen;
        size_t personalizationLen;
    } seeds[] = {{32, 0}, {33, 7}, {47, 23}, {48, 32}, {64, 9}};
    // The lengths sit on both sides of the 16-byte block edge, and 65536 is the most OpenSSL's
    // CTR-DRBG gives in one request.
    const Request requests[] = {{1, 0},   {15, 7},   {16, 8},    {17, 9},     {31, 23},
                                {32, 16}, {4096, 0}, {4096, 32}, {65536, 33}, {100, 1}};
    uint8_t seed = 1;
    for (const auto &s : seeds) {
        const Bytes entropy = pattern(s.entropyLen, seed++);
        const Bytes personalization = pattern(s.personalizationLen, seed++);
        // drbg_init takes no nonce argument, so the reference has to be given the SM3 digest of
        // the entropy explicitly.
        OpenSslCtrDrbg reference(entropy, opensslSm3(entropy), personalization);
        Instance plain;
        Instance protectedOne;
        ASSERT_EQ(plain.init(entropy, personalization, nullptr), DRBG_OK);
        ASSERT_EQ(protectedOne.init(entropy, personalization, &kProtectionKey), DRBG_OK);
        // All ten requests run on the same three generators, so a wrong state update after one
        // request shows up in the output of the next.
        for (const Request &r : requests) {
            const Bytes additional = pattern(r.additionalLen, seed++);
            const Bytes expected = reference.generate(r.len, additional);
            ASSERT_EQ(plain.generate(r.len, additional), expected)
                << "entropy " << s.entropyLen << ", request " << r.len << "+" << r.additionalLen;
            ASSERT_EQ(protectedOne.generate(r.len, additional), expected);
        }
    }
}

TEST(Drbg, LargeRequestsFollowTheConstruction)
{
    const Bytes entropy = pattern(40, 9);
    const Bytes personalization = pattern(32, 10);
    ModelDrbg model;
    model.instantiate(entropy, personalization);
    Instance inst;
    ASSERT_EQ(inst.init(entropy, personalization, &kProtectionKey), DRBG_OK);
    // One model and one instance run through all requests. 200003 bytes end with 3 bytes of block
    // 12501, and the short last request shows that the state left by the long ones is right.
    for (const Request &r : {Request{65536, 32}, Request{131072, 32}, Request{200003, 0},
                             Request{17, 5}}) {
        const Bytes additional = pattern(r.additionalLen, 11);
        ASSERT_EQ(inst.generate(r.len, additional), model.generate(r.len, additional)) << r.len;
    }
}

TEST(Drbg, DerivationFunctionPadsEveryInputLength)
{
    // The 8 length bytes and the 0x80 marker shift the block edge: 7 and 23 fill their last block
    // exactly, 8 spills into a new one.
    for (size_t inputLen : {0, 1, 7, 8, 9, 15, 16, 17, 23, 100}) {
        const Bytes input = pattern(inputLen, 3);
        const drbg_piece pieces[] = {{input.data(), input.size()}};
        for (size_t outLen : {1, 16, 17, 32, 512}) {
            Bytes out(outLen);
            ASSERT_EQ(drbg_df(pieces, 1, out.data(), outLen), DRBG_OK);
            EXPECT_EQ(out, ModelDrbg::df(input, outLen)) << inputLen << " -> " << outLen;
        }
    }
    // Pieces are concatenated in order.
    const Bytes a = pattern(5, 1), b = pattern(30, 2);
    // The empty piece with a null pointer must add nothing, neither to the data nor to the length
    // field.
    const drbg_piece split[] = {{a.data(), a.size()}, {nullptr, 0}, {b.data(), b.size()}};
    Bytes out(32);
    ASSERT_EQ(drbg_df(split, 3, out.data(), out.size()), DRBG_OK);
    EXPECT_EQ(out, ModelDrbg::df(concat({a, b}), 32));

    // Zero is refused, and 513 is one byte above the longest output accepted in the loop above.
    EXPECT_EQ(drbg_df(split, 3, out.data(), 0), -1);
    Bytes tooLong(513);
    EXPECT_EQ(drbg_df(split, 3, tooLong.data(), tooLong.size()), -1);
}

TEST(Drbg, CounterFieldWrapsWithoutCarry)
{
    const Bytes entropy = pattern(32, 4);
    ModelDrbg model;
    model.instantiate(entropy, {});
    Instance inst;
    ASSERT_EQ(inst.init(entropy, {}, nullptr), DRBG_OK);
    // V can be read and overwritten directly only because this instance was set up without
    // protection. Comparing it first makes sure both sides start from the same state.
    ASSERT_EQ(Bytes(inst.ctx->state.V, inst.ctx->state.V + 16), model.v);

    // Bring the counter field (the last four bytes of V) close to its end in both.
    for (int i = 12; i < 16; ++i)
        inst.ctx->state.V[i] = model.v[i] = 0xff;
    // The counter now reads fffffff8. The 256 bytes take 16 blocks: the seventh uses ffffffff, the
    // eighth 00000000 and the last 00000008. A carry into byte 11 would change the output from the
    // eighth block on.
    inst.ctx->state.V[15] = model.v[15] = 0xf8;
    EXPECT_EQ(inst.generate(256, {}), model.generate(256, {}));
    EXPECT_EQ(Bytes(inst.ctx->state.V, inst.ctx->state.V + 16), model.v);
}

TEST(Drbg, ProtectedStateHoldsNoPlainKey)
{
    const Bytes entropy = pattern(32, 5);
    ModelDrbg model;
    model.instantiate(entropy, {});
    Instance inst;
    ASSERT_EQ(inst.init(entropy, {}, &kProtectionKey), DRBG_OK);
    const Bytes image(inst.bytes(), inst.bytes() + DRBG_CTX_SIZE);
    // The model supplies the plain Key and V to look for. The search covers every offset of the
    // image, so a stray copy outside the state field would be found too.
    EXPECT_EQ(std::search(image.begin(), image.end(), model.key.begin(), model.key.end()),
              image.end());
    EXPECT_EQ(std::search(image.begin(), image.end(), model.v.begin(), model.v.end()), image.end());
}

// V + n over all 128 bits (the protection counter), big-endian.
Bytes addBe128(Bytes v, unsigned n)
{
    // `n` doubles as the carry. Adding 6 to a last byte of ff gives 105 hex: 05 is stored and 1
    // moves to the byte before. Unlike the model's increment, the carry passes beyond the last
    // four bytes.
    for (int i = 15; i >= 0 && n != 0; --i) {
        n += v[size_t(i)];
        v[size_t(i)] = static_cast<uint8_t>(n);
        n >>= 8;
    }
    return v;
}

uint32_t wordAt(const Bytes &image, size_t offset)
{
    // Copying avoids an unaligned read; the word is taken in the host's byte order, as the module
    // stores it.
    uint32_t v = 0;
    std::memcpy(&v, image.data() + offset, sizeof(v));
    return v;
}

// The protected instance byte for byte, rebuilt with OpenSSL's SM3 and SM4: each protection's
// counter is SM3 of the previous check value (zero at first), the check value covers the header,
// the protection cipher reset to that counter and the plain working state, the state is
// encrypted under that counter, and the cipher stays where that encryption ended.
TEST(Drbg, ProtectedInstanceFollowsTheConstruction)
{
    const Bytes entropy = pattern(48, 21), personalization = pattern(32, 22);
    ModelDrbg model;
    model.instantiate(entropy, personalization);
    Instance inst;
    ASSERT_EQ(inst.init(entropy, personalization, &kProtectionKey), DRBG_OK);
    constexpr size_t kCipher = offsetof(drbg_ctx, protection);
    constexpr size_t kState = offsetof(drbg_ctx, state);
    constexpr size_t kStateLen = sizeof(drbg_state);
    constexpr size_t kCheck = offsetof(drbg_ctx, check);
    // Carries the chain from one round to the next. It works only while each round looks at the
    // instance after exactly one new protection, so no extra generate call may be put between the
    // images.
    Bytes previousCheck = zeros(32);
    uint32_t reseedCounter = 1;
    // The first entry makes no request and looks at the instance as drbg_init left it, with the
    // reseed counter at 1; each real request then raises it by one.
    for (const Request &r : {Request{0, 0}, Request{32, 32}, Request{17, 0}, Request{100, 5}}) {
        SCOPED_TRACE(r.len);
        if (r.len > 0) {
            const Bytes additional = pattern(r.additionalLen, 23);
            ASSERT_EQ(inst.generate(r.len, additional), model.generate(r.len, additional));
            ++reseedCounter;
        }
        const Bytes image(inst.bytes(), inst.bytes() + DRBG_CTX_SIZE);
        const Bytes iv(image.begin() + 16, image.begin() + 32);
        const Bytes counterSeed = opensslSm3(previousCheck);
        EXPECT_EQ(toHex(iv), toHex(Bytes(counterSeed.begin(), counterSeed.begin() + 16)));

        // The IV is stored in the clear in the instance, so the protection key is all that is
        // needed to recover the working state.
        const Bytes plain = opensslSm4("SM4-CTR", false, kProtectionKey, iv,
                                       Bytes(image.begin() + kState, image.begin() + kState + kStateLen));
        EXPECT_EQ(wordAt(plain, offsetof(drbg_state, reseed_counter)), reseedCounter);
        EXPECT_EQ(toHex(Bytes(plain.begin() + offsetof(drbg_state, V),
                              plain.begin() + offsetof(drbg_state, V) + 16)),
                  toHex(model.v));
        EXPECT_EQ(toHex(Bytes(plain.begin() + offsetof(drbg_state, Key),
                              plain.begin() + offsetof(drbg_state, Key) + 16)),
                  toHex(model.key));

        // The cipher as the check value saw it: counter reset to the IV, no keystream kept.
        Bytes checked(image.begin(), image.begin() + kCheck);
        const size_t chain = kCipher + offsetof(sm4_context, chain);
        const size_t keystream = kCipher + offsetof(sm4_context, keystream);
        std::fill(checked.begin() + kCipher, checked.begin() + kCipher + 8, 0);  // partial, ks_pos
        std::copy(iv.begin(), iv.end(), checked.begin() + chain);
        std::fill(checked.begin() + keystream, checked.begin() + keystream + 16, 0);
        // The check value was taken before the state was encrypted, so the plain bytes must
        // replace the encrypted ones before hashing.
        std::copy(plain.begin(), plain.end(), checked.begin() + kState);
        EXPECT_EQ(toHex(Bytes(image.begin() + kCheck, image.begin() + kCheck + 32)),
                  toHex(opensslSm3(checked)));

        // Where the state's encryption left the cipher: six counter blocks used, the last one
        // half.
        EXPECT_EQ(wordAt(image, kCipher), 0u);
        // Six blocks with the last half used mean a state of 88 bytes, 5 * 16 + 8, so 8 bytes of
        // the last keystream block are spent.
        EXPECT_EQ(wordAt(image, kCipher + 4), kStateLen % 16);
        // The first block uses the IV itself, so six blocks use IV + 0 to IV + 5. The chain field
        // already holds the next counter, IV + 6, while the kept keystream is the encryption of IV
        // + 5.
        EXPECT_EQ(toHex(Bytes(image.begin() + chain, image.begin() + chain + 16)),
                  toHex(addBe128(iv, 6)));
        EXPECT_EQ(toHex(Bytes(image.begin() + keystream, image.begin() + keystream + 16)),
                  toHex(ecb(kProtectionKey, addBe128(iv, 5))));
        EXPECT_EQ(Bytes(image.begin() + kCheck + 32, image.end()), zeros(DRBG_CTX_SIZE - kCheck - 32));
        previousCheck.assign(image.begin() + kCheck, image.begin() + kCheck + 32);
    }
}

TEST(Drbg, AnyChangeToTheProtectedInstanceIsDetected)
{
    // Each entry names one byte of a field. Together they reach the header, the cipher, the
    // encrypted state, the check value and the flag that marks the instance as protected.
    const struct {
        const char *what;
        size_t offset;
    } changes[] = {
        {"protected-region start", offsetof(drbg_ctx, protected_start)},
        {"protection IV", offsetof(drbg_ctx, protection_iv) + 3},
        {"protection cipher", offsetof(drbg_ctx, protection) + 40},
        {"reseed counter", offsetof(drbg_ctx, state) + offsetof(drbg_state, reseed_counter)},
        {"V", offsetof(drbg_ctx, state) + offsetof(drbg_state, V) + 7},
        {"Key", offsetof(drbg_ctx, state) + offsetof(drbg_state, Key)},
        {"method reference", offsetof(drbg_ctx, state) + offsetof(drbg_state, method) + 2},
        {"reserved room", offsetof(drbg_ctx, state) + offsetof(drbg_state, reserved1)},
        {"check value", offsetof(drbg_ctx, check) + 31},
        {"protected flag", offsetof(drbg_ctx, is_protected)},
    };
    for (const auto &change : changes) {
        // Every change gets a new instance, so one detection cannot hide another. The request
        // before the change means that the state under test has been opened and protected again at
        // least once.
        Instance inst;
        ASSERT_EQ(inst.init(pattern(32, 6), pattern(32, 7), &kProtectionKey), DRBG_OK);
        inst.generate(40, pattern(32, 8));
        inst.bytes()[change.offset] ^= 0x01;
        // Taken after the bit is flipped: a refused call must not protect the instance again, as a
        // new check value over the changed state would hide the change from the next call.
        const Bytes untouched(inst.bytes(), inst.bytes() + DRBG_CTX_SIZE);
        Bytes out(64, 0xaa);
        EXPECT_EQ(drbg_generate(inst.ctx.get(), out.data(), out.size(), nullptr, 0),
                  DRBG_ERR_CHECK_VALUE)
            << change.what;
        EXPECT_EQ(out, Bytes(64, 0xaa)) << change.what;
        EXPECT_EQ(Bytes(inst.bytes(), inst.bytes() + DRBG_CTX_SIZE), untouched)
            << change.what << ": the instance is left as it was found";
        EXPECT_EQ(drbg_generate(inst.ctx.get(), out.data(), out.size(), nullptr, 0),
                  DRBG_ERR_CHECK_VALUE)
            << change.what << ": stays detected";
    }
}

TEST(Drbg, ZeroLengthLeavesTheStateAlone)
{
    Instance inst;
    ASSERT_EQ(inst.init(pattern(32, 1), {}, &kProtectionKey), DRBG_OK);
    // The image includes the check value and the protection IV, so even a protection renewed over
    // an unchanged state would show as a difference.
    const Bytes before(inst.bytes(), inst.bytes() + DRBG_CTX_SIZE);
    uint8_t out = 0;
    EXPECT_EQ(drbg_generate(inst.ctx.get(), &out, 0, nullptr, 0), DRBG_OK);
    EXPECT_EQ(Bytes(inst.bytes(), inst.bytes() + DRBG_CTX_SIZE), before);
}

TEST(Drbg, ReinstantiationStartsOver)
{
    const Bytes entropy = pattern(32, 2);
    Instance fresh;
    ASSERT_EQ(fresh.init(entropy, {}, &kProtectionKey), DRBG_OK);
    Instance reused;
    // The instance first gets another seed, no protection and some use, and is then set up again
    // without drbg_uninit. Anything surviving from the first life would change the output.
    ASSERT_EQ(reused.init(pattern(48, 3), {}, nullptr), DRBG_OK);
    reused.generate(100, {});
    ASSERT_EQ(reused.init(entropy, {}, &kProtectionKey), DRBG_OK);
    EXPECT_EQ(reused.generate(64, {}), fresh.generate(64, {}));
}

TEST(Drbg, ArgumentChecks)
{
    Instance inst;
    const Bytes entropy = pattern(32, 1);
    EXPECT_EQ(drbg_init(inst.ctx.get(), nullptr, 32, nullptr, 0, nullptr, DRBG_MECH_SM4_CTR_DF),
              DRBG_ERR_NO_ENTROPY);
    // One byte below the minimum has its own code, apart from the one for a null entropy pointer.
    EXPECT_EQ(drbg_init(inst.ctx.get(), entropy.data(), 31, nullptr, 0, nullptr,
                        DRBG_MECH_SM4_CTR_DF),
              DRBG_ERR_ENTROPY_SHORT);
    EXPECT_EQ(drbg_init(inst.ctx.get(), entropy.data(), 32, nullptr, 0, nullptr, 1),
              DRBG_ERR_MECHANISM);
    EXPECT_EQ(drbg_init(nullptr, entropy.data(), 32, nullptr, 0, nullptr, DRBG_MECH_SM4_CTR_DF),
              DRBG_ERR_INSTANCE);

    uint8_t out[16];
    EXPECT_EQ(drbg_generate(inst.ctx.get(), out, 16, nullptr, 0), DRBG_ERR_INSTANCE)
        << "zero-filled after the refused mechanism";
    ASSERT_EQ(inst.init(entropy, {}, nullptr), DRBG_OK);
    EXPECT_EQ(drbg_generate(inst.ctx.get(), nullptr, 16, nullptr, 0), DRBG_ERR_NO_OUTPUT);
    // Only the flag is cleared and the rest of the instance stays valid, which gives a different
    // code from the zero-filled instance above.
    inst.ctx->instantiated = 0;
    EXPECT_EQ(drbg_generate(inst.ctx.get(), out, 16, nullptr, 0), DRBG_ERR_NOT_INSTANTIATED);

    // Release still succeeds with that flag cleared. Afterwards the instance is refused like a
    // zero-filled one, so a second release reports an error.
    EXPECT_EQ(drbg_uninit(inst.ctx.get()), DRBG_OK);
    EXPECT_EQ(drbg_generate(inst.ctx.get(), out, 16, nullptr, 0), DRBG_ERR_INSTANCE);
    EXPECT_EQ(drbg_uninit(inst.ctx.get()), DRBG_ERR_INSTANCE);
    EXPECT_EQ(drbg_uninit(nullptr), DRBG_ERR_INSTANCE);
    EXPECT_EQ(drbg_generate(nullptr, out, 16, nullptr, 0), DRBG_ERR_INSTANCE);
}
