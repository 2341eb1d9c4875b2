// Every SM4 path this processor can run, each made current in turn, gives OpenSSL's and
// libgcrypt's bytes in every mode on random keys, IVs and lengths, with the chaining state
// carried across calls cut at random block boundaries.
#include "sm4.h"
#include "sm4_path.h"

#include "GcryptSm4.h"
#include "Hex.h"
#include "OpenSslReference.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

using namespace sealkit_test;

namespace {

struct Sm4Free {
    void operator()(sm4_context *ctx) const { sm4_free(ctx); }
};
using Sm4Ptr = std::unique_ptr<sm4_context, Sm4Free>;

Bytes randomBytes(std::mt19937 &rng, size_t n)
{
    Bytes b(n);
    for (uint8_t &c : b)
        c = uint8_t(rng());
    return b;
}

struct Mode {
    const char *evp;
    GcryptMode gcrypt;
    bool encrypt;
    bool wholeBlocks;
    // Runs the mode over `in` on a fresh context, in pieces whose cuts `cut` chooses.
    int (*run)(sm4_context *, const uint8_t *, size_t, uint8_t *);
};

int ecbEnc(sm4_context *c, const uint8_t *in, size_t n, uint8_t *out) { return sm4_ecb_encrypt(c, in, n, out); }
int ecbDec(sm4_context *c, const uint8_t *in, size_t n, uint8_t *out) { return sm4_ecb_decrypt(c, in, n, out); }
int ctr(sm4_context *c, const uint8_t *in, size_t n, uint8_t *out) { return sm4_ctr_crypt(c, in, n, out) == n ? SM4_OK : -100; }

const Mode kModes[] = {
    {"SM4-ECB", GcryptMode::Ecb, true, true, ecbEnc},
    {"SM4-ECB", GcryptMode::Ecb, false, true, ecbDec},
    {"SM4-CBC", GcryptMode::Cbc, true, true, sm4_cbc_encrypt},
    {"SM4-CBC", GcryptMode::Cbc, false, true, sm4_cbc_decrypt},
    {"SM4-OFB", GcryptMode::Ofb, true, false, sm4_ofb_encrypt},
    {"SM4-OFB", GcryptMode::Ofb, false, false, sm4_ofb_decrypt},
    {"SM4-CTR", GcryptMode::Ctr, true, false, ctr},
};

// The lengths the block loops turn on (a pass, a wide group, a narrow group, a partial one),
// then random ones up to 4,097 bytes.
std::vector<size_t> lengths(std::mt19937 &rng)
{
    std::vector<size_t> l = {0,   1,   15,  16,  17,  48,  63,   64,   65,   127,  128,  129,  255,
                             256, 257, 496, 511, 512, 513, 2032, 2047, 2048, 2049, 2064, 4096, 4097};
    for (int i = 0; i < 12; ++i)
        l.push_back(rng() % 4098);
    return l;
}

class Sm4Paths : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override
    {
        size_t count = 0;
        const sm4_path *const *paths = sm4_paths(&count);
        ASSERT_LT(GetParam(), count);
        path = paths[GetParam()];
        if (!path->available())
            GTEST_SKIP() << path->name << ": this processor lacks its instructions";
        sm4_use_path(path);
    }
    void TearDown() override { sm4_use_path(nullptr); }
    const sm4_path *path = nullptr;
};

std::string pathName(const ::testing::TestParamInfo<size_t> &info)
{
    size_t count = 0;
    std::string name = sm4_paths(&count)[info.param]->name;
    for (char &c : name)
        if (c == '-')
            c = '_';
    return name;
}

} // namespace

TEST_P(Sm4Paths, EveryModeMatchesOpenSslAndLibgcrypt)
{
    std::mt19937 rng(0x5d4 + unsigned(GetParam()));
    for (const Mode &mode : kModes) {
        for (size_t len : lengths(rng)) {
            if (mode.wholeBlocks)
                len -= len % 16;
            const Bytes key = randomBytes(rng, 16), iv = randomBytes(rng, 16), data = randomBytes(rng, len);
            const std::string what = std::string(mode.evp) + (mode.encrypt ? " enc " : " dec ") + std::to_string(len);
            const Bytes expected = opensslSm4(mode.evp, mode.encrypt, key, mode.gcrypt == GcryptMode::Ecb ? Bytes{} : iv, data);
            ASSERT_EQ(toHex(gcryptSm4(mode.gcrypt, mode.encrypt, key, iv, data)), toHex(expected)) << what;

            // Whole blocks in pieces, the last piece any length: each call continues the state.
            // Into another buffer, then in place.
            for (const bool inPlace : {false, true}) {
                Sm4Ptr ctx(sm4_init(key.data()));
                ASSERT_TRUE(ctx);
                sm4_set_iv(ctx.get(), iv.data());
                sm4_ctr_set_iv(ctx.get(), iv.data());
                Bytes out = inPlace ? data : Bytes(len);
                const uint8_t *in = inPlace ? out.data() : data.data();
                for (size_t at = 0; at < len;) {
                    size_t piece = 16 * (rng() % 200);
                    if (piece == 0 || at + piece > len)
                        piece = len - at;
                    ASSERT_EQ(mode.run(ctx.get(), in + at, piece, out.data() + at), SM4_OK) << what;
                    at += piece;
                }
                EXPECT_EQ(toHex(out), toHex(expected)) << what << (inPlace ? " in place" : "");
            }
        }
    }
}

// The CBC-MAC is the last block of OpenSSL's CBC encryption, also when run in pieces.
TEST_P(Sm4Paths, CbcMacIsLastBlockOfOpenSslCbc)
{
    std::mt19937 rng(0x3ac + unsigned(GetParam()));
    for (size_t blocks : {size_t(1), size_t(3), size_t(31), size_t(256), SM4_CMAC_MAX_LEN / 16}) {
        const Bytes key = randomBytes(rng, 16), iv = randomBytes(rng, 16), data = randomBytes(rng, 16 * blocks);
        const Bytes cbc = opensslSm4("SM4-CBC", true, key, iv, data);
        Sm4Ptr ctx(sm4_init(key.data()));
        sm4_set_iv(ctx.get(), iv.data());
        uint8_t mac[16];
        const size_t first = 16 * (blocks / 2);
        if (first > 0) {
            ASSERT_EQ(sm4_cmac(ctx.get(), data.data(), first, mac), 0);
        }
        ASSERT_EQ(sm4_cmac(ctx.get(), data.data() + first, data.size() - first, mac), 0);
        EXPECT_EQ(toHex(mac, 16), toHex(cbc.data() + cbc.size() - 16, 16)) << blocks << " blocks";
    }
}

// The standard's single block, the schedules made two at a time, blocks under their own keys,
// and a counter whose carry runs through all sixteen bytes.
TEST_P(Sm4Paths, KeySchedulesBlocksAndCounterCarry)
{
    const Bytes stdKey = fromHex("0123456789abcdeffedcba9876543210");
    uint32_t enc[32], dec[32];
    sm4_set_key(stdKey.data(), enc, dec);
    uint8_t block[16];
    sm4_crypt_block(enc, stdKey.data(), block);
    EXPECT_EQ(toHex(block, 16), "681edf34d206965e86b3e94f536e4246");
    sm4_crypt_block(dec, block, block);
    EXPECT_EQ(toHex(block, 16), toHex(stdKey));

    std::mt19937 rng(0x7e + unsigned(GetParam()));
    std::vector<Bytes> keys;
    uint32_t schedules[4][32];
    for (int k = 0; k < 4; ++k)
        keys.push_back(randomBytes(rng, 16));
    for (int pair = 0; pair < 4; pair += 2) {
        const uint8_t *const in[2] = {keys[pair].data(), keys[pair + 1].data()};
        uint32_t *const out[2] = {schedules[pair], schedules[pair + 1]};
        sm4_set_keys2(in, out);
    }
    for (size_t blocks = 1; blocks <= 4; ++blocks) {
        const Bytes data = randomBytes(rng, 16 * blocks);
        const uint32_t *rk[4];
        for (size_t b = 0; b < blocks; ++b)
            rk[b] = schedules[(b + blocks) % 4];
        Bytes out = data;
        sm4_crypt_blocks_keyed(rk, out.data(), out.data(), blocks);
        for (size_t b = 0; b < blocks; ++b)
            EXPECT_EQ(toHex(out.data() + 16 * b, 16),
                      toHex(opensslSm4("SM4-ECB", true, keys[(b + blocks) % 4], {}, Bytes(data.begin() + 16 * b, data.begin() + 16 * (b + 1)))))
                << blocks << " blocks, block " << b;
    }

    // The counter's carry out of one, two, three and all four words, inside a group of blocks.
    for (const char *ivHex : {"0123456789abcdef01234567fffffff5", "0123456789abcdeffffffffffffffff5",
                              "01234567fffffffffffffffffffffff5", "fffffffffffffffffffffffffffffff5"}) {
        const Bytes iv = fromHex(ivHex);
        const Bytes data = randomBytes(rng, 16 * 40 + 3);
        Sm4Ptr ctx(sm4_init(stdKey.data()));
        sm4_ctr_set_iv(ctx.get(), iv.data());
        Bytes out(data.size());
        sm4_ctr_crypt(ctx.get(), data.data(), data.size(), out.data());
        EXPECT_EQ(toHex(out), toHex(opensslSm4("SM4-CTR", true, stdKey, iv, data))) << ivHex;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, Sm4Paths, ::testing::Range(size_t(0), [] {
                             size_t count = 0;
                             sm4_paths(&count);
                             return count;
                         }()),
                         pathName);
