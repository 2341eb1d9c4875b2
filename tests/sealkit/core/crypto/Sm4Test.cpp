/*
 * Checks SM4 results against fixed expected blocks and against OpenSSL run on the same key, IV and
 * data. Most tests get a keyed context from makeContext, feed it input whole or in pieces, and
 * compare hex strings. The context carries the chaining state from call to call, so a test that
 * wants the stream from its start takes a new context or sets the IV again. Counter mode has its
 * own IV call, which must come before the first sm4_ctr_crypt. Other tests work on bare key
 * schedules, or check that bad arguments are refused without touching output or state.
 */
#include "sm4.h"

#include "Hex.h"
#include "OpenSslReference.h"
#include "StreamPieces.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace sealkit_test;

namespace {

const Bytes kStdKey = fromHex("0123456789abcdeffedcba9876543210");
const Bytes kIv = fromHex("000102030405060708090a0b0c0d0e0f");

// Lets unique_ptr release the context on every way out of a test, including the early return of a
// failed ASSERT.
struct Sm4Free {
    void operator()(sm4_context *ctx) const { sm4_free(ctx); }
};
using Sm4Ptr = std::unique_ptr<sm4_context, Sm4Free>;

// Sets the IV that CBC, OFB and the CBC-MAC chain from; counter mode tests must still call
// sm4_ctr_set_iv. A failed sm4_init is recorded with EXPECT, because ASSERT cannot be used in a
// function that returns a value, and the caller then receives a null pointer.
Sm4Ptr makeContext(const Bytes &key = kStdKey, const Bytes &iv = kIv)
{
    Sm4Ptr ctx(sm4_init(key.data()));
    EXPECT_TRUE(ctx);
    if (ctx)
        sm4_set_iv(ctx.get(), iv.data());
    return ctx;
}

using ModeFn = int (*)(sm4_context *, const uint8_t *, size_t, uint8_t *);

// These wrappers give the ECB calls the ModeFn signature, so one table and one runner serve all
// modes.
int ecbEncrypt(sm4_context *c, const uint8_t *in, size_t len, uint8_t *out) { return sm4_ecb_encrypt(c, in, len, out); }
int ecbDecrypt(sm4_context *c, const uint8_t *in, size_t len, uint8_t *out) { return sm4_ecb_decrypt(c, in, len, out); }
// sm4_ctr_crypt returns the number of bytes processed, not a status. A full count becomes SM4_OK
// and any other count -100, so callers can check every mode alike.
int ctrCrypt(sm4_context *c, const uint8_t *in, size_t len, uint8_t *out)
{
    return sm4_ctr_crypt(c, in, len, out) == len ? SM4_OK : -100;
}

// Runs `fn` over `data` split at `cuts` (offsets into the data), on one context.
Bytes runInPieces(ModeFn fn, sm4_context *ctx, const Bytes &data, const std::vector<size_t> &cuts)
{
    Bytes out(data.size());
    size_t start = 0;
    std::vector<size_t> ends = cuts;
    // The end of the data is the last cut, so an empty list means one call over everything. Cuts
    // must ascend and stay within the data, since end - start is unsigned and would wrap. For 40
    // bytes and cuts {7, 23} the calls take 7, 16 and 17 bytes.
    ends.push_back(data.size());
    for (size_t end : ends) {
        EXPECT_EQ(fn(ctx, data.data() + start, end - start, out.data() + start), SM4_OK)
            << "piece " << start << ".." << end;
        start = end;
    }
    return out;
}

// One row of the comparison. The encrypt flag only steers OpenSSL and the failure text, while fn
// already has its direction built in, so the two must agree. counterMode marks rows whose context
// also needs sm4_ctr_set_iv.
struct ModeCase {
    const char *evpName;
    bool encrypt;
    ModeFn fn;
    bool counterMode;
};

const ModeCase kModes[] = {
    {"SM4-ECB", true, ecbEncrypt, false},
    {"SM4-ECB", false, ecbDecrypt, false},
    {"SM4-CBC", true, sm4_cbc_encrypt, false},
    {"SM4-CBC", false, sm4_cbc_decrypt, false},
    {"SM4-OFB", true, sm4_ofb_encrypt, false},
    {"SM4-OFB", false, sm4_ofb_decrypt, false},
    {"SM4-CTR", true, ctrCrypt, true},
};

} // namespace

TEST(Sm4, StandardSingleBlock)
{
    const Bytes expected = fromHex("681edf34d206965e86b3e94f536e4246");
    Sm4Ptr ctx = makeContext();
    uint8_t out[16], back[16];
    // The key bytes double as the plaintext. ECB keeps no chain, so the same context can decrypt
    // the result straight away.
    ASSERT_EQ(sm4_ecb_encrypt(ctx.get(), kStdKey.data(), 16, out), SM4_OK);
    EXPECT_EQ(toHex(out, 16), toHex(expected));
    ASSERT_EQ(sm4_ecb_decrypt(ctx.get(), out, 16, back), SM4_OK);
    EXPECT_EQ(toHex(back, 16), toHex(kStdKey));
}

TEST(Sm4, StandardMillionEncryptions)
{
    uint32_t enc[32], dec[32];
    sm4_set_key(kStdKey.data(), enc, dec);
    uint8_t block[16];
    std::copy(kStdKey.begin(), kStdKey.end(), block);
    // Each output is the next input, in place, so an error in any pass spreads into the final
    // block.
    for (int i = 0; i < 1000000; ++i)
        sm4_crypt_block(enc, block, block);
    EXPECT_EQ(toHex(block, 16), "595298c7c6fd271f0402f804c33d3f66");
    // As many passes with the decryption schedule must unwind the chain exactly to the starting
    // block.
    for (int i = 0; i < 1000000; ++i)
        sm4_crypt_block(dec, block, block);
    EXPECT_EQ(toHex(block, 16), toHex(kStdKey));
}

// Every mode against OpenSSL, over lengths that cross the four-block fast path, whole and split
// at block boundaries into pieces that continue the chaining state (the stream modes' unaligned
// cuts have tests of their own).
TEST(Sm4, ModesMatchOpenSslAcrossLengthsAndSplits)
{
    const Bytes key = pattern(16, 5);
    for (const ModeCase &mode : kModes) {
        // All lengths are multiples of 16, because ECB and CBC refuse anything else. 1008 bytes
        // are 63 blocks, which leaves three over after the groups of four.
        for (size_t len : {16, 48, 64, 80, 128, 1008, 16384 + 16}) {
            const Bytes data = pattern(len, uint8_t(len));
            const Bytes expected = opensslSm4(mode.evpName, mode.encrypt, key,
                                              std::string(mode.evpName) == "SM4-ECB" ? Bytes{} : kIv,
                                              data);
            // len / 32 * 16 is half the length rounded down to a block: 80 gives 32, and 16 gives
            // 0, which makes the first piece empty. For 128 bytes the last split gives pieces of
            // 16, 64 and 48.
            const std::vector<std::vector<size_t>> splits = {
                {}, {16}, {len / 32 * 16}, {16, size_t(80 < len ? 80 : 32)}};
            for (const auto &cuts : splits) {
                // Cuts ascend, so testing the last one is enough. At length 16 this drops {16} and
                // {16, 32}.
                if (!cuts.empty() && cuts.back() >= len)
                    continue;
                // Each split needs a new context, because the previous run has moved the chain on.
                Sm4Ptr ctx = makeContext(key);
                if (mode.counterMode)
                    sm4_ctr_set_iv(ctx.get(), kIv.data());
                EXPECT_EQ(toHex(runInPieces(mode.fn, ctx.get(), data, cuts)), toHex(expected))
                    << mode.evpName << (mode.encrypt ? " enc" : " dec") << " len " << len
                    << " cuts " << cuts.size();
            }
        }
    }
}

// Stream modes take any length: the last piece may end inside a block.
TEST(Sm4, StreamModesMatchOpenSslOnPartialTail)
{
    const Bytes key = pattern(16, 6);
    for (size_t len : {1, 15, 17, 20, 63, 65, 1000}) {
        const Bytes data = pattern(len, 2);
        Sm4Ptr ofb = makeContext(key);
        // OFB is cut here only at 32, a block boundary, so the partial block comes in the last
        // piece.
        EXPECT_EQ(toHex(runInPieces(sm4_ofb_encrypt, ofb.get(), data, len > 32 ? std::vector<size_t>{32} : std::vector<size_t>{})),
                  toHex(opensslSm4("SM4-OFB", true, key, kIv, data)))
            << "OFB len " << len;
        Sm4Ptr ctr = makeContext(key);
        sm4_ctr_set_iv(ctr.get(), kIv.data());
        // Both cuts fall inside the first block: 15 bytes run as 3, 6 and 6, so unused key stream
        // must survive two calls.
        EXPECT_EQ(toHex(runInPieces(ctrCrypt, ctr.get(), data, len > 9 ? std::vector<size_t>{3, 9} : std::vector<size_t>{})),
                  toHex(opensslSm4("SM4-CTR", true, key, kIv, data)))
            << "CTR len " << len;
    }
}

// The counter block is one 128-bit big-endian number: the carry runs through every byte.
TEST(Sm4, CounterCarriesAcrossAllBytes)
{
    const Bytes iv = fromHex("fffffffffffffffffffffffffffffffe");
    // 100 bytes need seven counter blocks. The first two end in fe and ff, and the third has
    // wrapped round to all zeros.
    const Bytes data = pattern(100, 4);
    Sm4Ptr ctx = makeContext();
    sm4_ctr_set_iv(ctx.get(), iv.data());
    Bytes out(data.size());
    ASSERT_EQ(sm4_ctr_crypt(ctx.get(), data.data(), data.size(), out.data()), data.size());
    EXPECT_EQ(toHex(out), toHex(opensslSm4("SM4-CTR", true, kStdKey, iv, data)));
}

// Blocks side by side, each under its own key: every block equals OpenSSL's SM4 of it under that
// key, for every count of blocks one pass takes; two schedules made together serve the same way.
TEST(Sm4, BlocksUnderTheirOwnKeysMatchOpenSsl)
{
    std::vector<Bytes> keys;
    std::vector<std::vector<uint32_t>> schedules;
    for (uint8_t k = 0; k < 4; ++k) {
        keys.push_back(pattern(16, uint8_t(0x31 * k + 5)));
        schedules.emplace_back(32);
    }
    // sm4_set_keys2 expands two keys per call, so the four schedules are filled as pairs 0-1 and
    // 2-3.
    for (size_t pair = 0; pair < 4; pair += 2) {
        const uint8_t *const in[2] = {keys[pair].data(), keys[pair + 1].data()};
        uint32_t *const out[2] = {schedules[pair].data(), schedules[pair + 1].data()};
        sm4_set_keys2(in, out);
    }
    for (size_t blocks = 1; blocks <= 4; ++blocks) {
        const Bytes data = pattern(16 * blocks, uint8_t(blocks));
        const uint32_t *rk[4];
        // The rotation changes which key meets which position as the count grows: three blocks use
        // keys 3, 0 and 1, four use 0 to 3. The expected value below must use the same index.
        for (size_t b = 0; b < blocks; ++b)
            rk[b] = schedules[(b + blocks) % 4].data();
        Bytes out = data;
        // Runs in place on a copy, so data still holds the plaintext for OpenSSL.
        sm4_crypt_blocks_keyed(rk, out.data(), out.data(), blocks);
        for (size_t b = 0; b < blocks; ++b) {
            const Bytes block(data.begin() + 16 * b, data.begin() + 16 * (b + 1));
            EXPECT_EQ(toHex(out.data() + 16 * b, 16),
                      toHex(opensslSm4("SM4-ECB", true, keys[(b + blocks) % 4], {}, block)))
                << blocks << " blocks, block " << b;
        }
    }
}

// The counter blocks for a stream made outside the context carry through every byte as well.
TEST(Sm4, CounterBlocksCarryAcrossAllBytes)
{
    const Bytes iv = fromHex("00fffffffffffffffffffffffffffffe");
    Bytes out(48);
    // The first block is the IV itself, and each later one adds 1. The leading 00 byte gives the
    // carry somewhere to land, so the third block starts with 01.
    sm4_ctr_counters(iv.data(), 3, out.data());
    EXPECT_EQ(toHex(out), "00fffffffffffffffffffffffffffffe"
                          "00ffffffffffffffffffffffffffffff"
                          "01000000000000000000000000000000");
}

TEST(Sm4, CounterModeSplitsContinueTheKeystream)
{
    const Bytes data = pattern(40);
    Sm4Ptr whole = makeContext();
    sm4_ctr_set_iv(whole.get(), kIv.data());
    Bytes expected(40);
    sm4_ctr_crypt(whole.get(), data.data(), 40, expected.data());

    Sm4Ptr pieces = makeContext();
    sm4_ctr_set_iv(pieces.get(), kIv.data());
    EXPECT_EQ(toHex(runInPieces(ctrCrypt, pieces.get(), data, {7, 23})), toHex(expected));

    // In place.
    Bytes inPlace = data;
    // The pieces run stopped 8 bytes into its third block. Setting the IV must drop the leftover
    // key stream as well as reset the counter, or this run would start with the wrong bytes.
    sm4_ctr_set_iv(pieces.get(), kIv.data());
    sm4_ctr_crypt(pieces.get(), inPlace.data(), inPlace.size(), inPlace.data());
    EXPECT_EQ(toHex(inPlace), toHex(expected));
}

TEST(Sm4, CbcDecryptWorksInPlace)
{
    // In-place CBC decryption overwrites ciphertext that the next block still has to be XORed
    // with, so it must be kept aside. Nine blocks make two groups of four and a single one.
    const Bytes data = pattern(16 * 9);
    Sm4Ptr ctx = makeContext();
    Bytes buffer = opensslSm4("SM4-CBC", true, kStdKey, kIv, data);
    ASSERT_EQ(sm4_cbc_decrypt(ctx.get(), buffer.data(), buffer.size(), buffer.data()), SM4_OK);
    EXPECT_EQ(toHex(buffer), toHex(data));
}

TEST(Sm4, BlockModesRejectPartialBlocksAndMissingPointers)
{
    Sm4Ptr ctx = makeContext();
    const Bytes data = pattern(32);
    uint8_t out[32] = {};
    const Bytes untouched(out, out + 32);
    // The braced list must deduce a single element type, so the CBC functions are cast to ModeFn.
    for (ModeFn fn : {ecbEncrypt, ecbDecrypt, static_cast<ModeFn>(sm4_cbc_encrypt),
                      static_cast<ModeFn>(sm4_cbc_decrypt)}) {
        // An empty input is a success that writes nothing, unlike a partial block.
        EXPECT_EQ(fn(ctx.get(), data.data(), 0, out), SM4_OK);
        EXPECT_EQ(fn(ctx.get(), data.data(), 15, out), SM4_ERR_ARG);
        EXPECT_EQ(fn(ctx.get(), data.data(), 17, out), SM4_ERR_ARG);
        EXPECT_EQ(fn(nullptr, data.data(), 16, out), SM4_ERR_ARG);
        EXPECT_EQ(fn(ctx.get(), nullptr, 16, out), SM4_ERR_ARG);
        EXPECT_EQ(fn(ctx.get(), data.data(), 16, nullptr), SM4_ERR_ARG);
        EXPECT_EQ(Bytes(out, out + 32), untouched);
    }
    EXPECT_EQ(toHex(ctx->chain, 16), toHex(kIv));  // failed calls leave the chain alone
    EXPECT_EQ(sm4_init(nullptr), nullptr);
    EXPECT_EQ(sm4_set_iv(nullptr, kIv.data()), SM4_ERR_ARG);
    EXPECT_EQ(sm4_set_iv(ctx.get(), nullptr), SM4_ERR_ARG);
    // There is no result to compare; the check is that the call returns.
    sm4_free(nullptr);
}

// OFB is a stream: pieces of any length, cut inside blocks too, give OpenSSL's output of the
// whole in both directions, in place as well; a new IV restarts the stream, also mid-block.
TEST(Sm4, OfbPiecesOfAnyLengthContinueTheStream)
{
    const Bytes key = pattern(16, 7);
    for (const std::vector<size_t> &lengths : streamCuts()) {
        const Bytes data = pattern(totalOf(lengths), uint8_t(lengths.size()));
        for (bool encrypt : {true, false}) {
            SCOPED_TRACE(describe(lengths) + (encrypt ? " enc" : " dec"));
            const Bytes expected = opensslSm4("SM4-OFB", encrypt, key, kIv, data);
            Sm4Ptr ctx = makeContext(key);
            const ModeFn fn = encrypt ? sm4_ofb_encrypt : sm4_ofb_decrypt;
            const Bytes out = runStream(data, lengths, [&](const uint8_t *in, size_t len, uint8_t *o, size_t *produced) {
                *produced = len;
                return fn(ctx.get(), in, len, o) == SM4_OK ? 0ul : 1ul;
            });
            EXPECT_EQ(toHex(out), toHex(expected));
            Bytes inPlace = data;
            // The first run moved the chain on, so the IV is set again before the same stream is
            // repeated in place.
            ASSERT_EQ(sm4_set_iv(ctx.get(), kIv.data()), SM4_OK);
            runStream(data, lengths, [&](const uint8_t *in, size_t len, uint8_t *, size_t *produced) {
                *produced = len;
                // Turns the piece's offset in data into the same offset in inPlace. This relies on
                // runStream passing pointers into data itself; its own output buffer goes unused
                // here.
                uint8_t *at = inPlace.data() + (in - data.data());
                return fn(ctx.get(), at, len, at) == SM4_OK ? 0ul : 1ul;
            });
            EXPECT_EQ(toHex(inPlace), toHex(expected)) << "in place";
        }
    }

    const Bytes data = pattern(32);
    uint8_t out[32];
    Sm4Ptr ctx = makeContext(key);
    // 20 bytes leave 12 key stream bytes of the second block unused. The new IV must discard them
    // for the next call to match a stream from its start.
    ASSERT_EQ(sm4_ofb_encrypt(ctx.get(), data.data(), 20, out), SM4_OK);
    ASSERT_EQ(sm4_set_iv(ctx.get(), kIv.data()), SM4_OK);
    ASSERT_EQ(sm4_ofb_encrypt(ctx.get(), data.data(), 32, out), SM4_OK);
    EXPECT_EQ(toHex(out, 32), toHex(opensslSm4("SM4-OFB", true, key, kIv, data)));
    EXPECT_EQ(sm4_ofb_encrypt(ctx.get(), data.data(), 0, out), SM4_OK);
    EXPECT_EQ(sm4_ofb_encrypt(nullptr, data.data(), 16, out), SM4_ERR_ARG);
    EXPECT_EQ(sm4_ofb_decrypt(ctx.get(), nullptr, 16, out), SM4_ERR_ARG);
    EXPECT_EQ(sm4_ofb_encrypt(ctx.get(), data.data(), 16, nullptr), SM4_ERR_ARG);
}

// The module's "cmac" is a plain CBC-MAC: the last block of SM4-CBC without padding.
TEST(Sm4, CmacIsLastCbcBlock)
{
    for (size_t len : {size_t(16), size_t(64), size_t(1024), SM4_CMAC_MAX_LEN}) {
        const Bytes data = pattern(len, 8);
        const Bytes cbc = opensslSm4("SM4-CBC", true, kStdKey, kIv, data);
        // The MAC chains from the context's IV, so OpenSSL is given the same kIv.
        Sm4Ptr ctx = makeContext();
        uint8_t mac[16];
        ASSERT_EQ(sm4_cmac(ctx.get(), data.data(), len, mac), 0) << len;
        EXPECT_EQ(toHex(mac, 16), toHex(Bytes(cbc.end() - 16, cbc.end()))) << len;
    }
}

TEST(Sm4, CmacLimitsAndRunningValue)
{
    // One block more than the limit, so the oversized call still points at real data.
    const Bytes data = pattern(SM4_CMAC_MAX_LEN + 16);
    Sm4Ptr ctx = makeContext();
    uint8_t mac[16];
    EXPECT_EQ(sm4_cmac(ctx.get(), data.data(), SM4_CMAC_MAX_LEN + 16, mac), -1);
    // Unlike the block modes, the MAC refuses empty input.
    EXPECT_EQ(sm4_cmac(ctx.get(), data.data(), 0, mac), -1);
    EXPECT_EQ(sm4_cmac(ctx.get(), data.data(), 24, mac), -1);
    EXPECT_EQ(sm4_cmac(nullptr, data.data(), 16, mac), -1);
    EXPECT_EQ(sm4_cmac(ctx.get(), nullptr, 16, mac), -1);

    uint8_t whole[16];
    // Uses the context that has just refused five calls' worth of bad arguments, so matching the
    // new context below also shows that those refusals left its chain alone.
    ASSERT_EQ(sm4_cmac(ctx.get(), data.data(), 32, whole), 0);
    Sm4Ptr pieces = makeContext();
    ASSERT_EQ(sm4_cmac(pieces.get(), data.data(), 16, mac), 0);
    // Continues from the chain the first call left, so mac now covers all 32 bytes.
    ASSERT_EQ(sm4_cmac(pieces.get(), data.data() + 16, 16, mac), 0);
    EXPECT_EQ(toHex(mac, 16), toHex(whole, 16));
}
