// SM4's secret paths under valgrind memcheck, on every SM4 path valgrind can run: the key, the
// IV or counter block and the plain or cipher text are marked undefined before each call and
// only the result is marked defined after it, so memcheck reports each branch and each memory
// address that follows them, in the key schedule and in every mode, and in the message
// crypto's counter mode and the older message cipher's key stream over the same cipher. The results are checked against OpenSSL (on
// defined copies) so that a quiet run is also a right one. The lengths cover each block loop
// of the widest path valgrind runs (two wide groups, one, a narrow group, a partial one) while
// keeping the run short.
#include "sm4.h"
#include "sm4_path.h"

#include "Primitives.h"
#include "secure/V1Primitives.h"

#include "Hex.h"
#include "Memcheck.h"
#include "OpenSslReference.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace sealkit_test;

namespace {

struct Sm4Free {
    void operator()(sm4_context *ctx) const { sm4_free(ctx); }
};
using Sm4Ptr = std::unique_ptr<sm4_context, Sm4Free>;

const Bytes kKey = pattern(16, 0x21);
const Bytes kIv = fromHex("0123456789abcdeffffffffffffffffe");  // the counter carries
// Long enough for every loop of the block modes: a run of the widest groups side by side (32
// blocks), a single wide group, a narrow one and a partial one, and a tail of bytes.
constexpr size_t kLength = 47 * 16 + 5;

void onEverySm4Path(const std::function<void()> &body)
{
    size_t count = 0;
    const sm4_path *const *paths = sm4_paths(&count);
    onEveryPath("SM4", paths, count, sm4_use_path, [&](const sm4_path &) { body(); });
}

using ModeFn = int (*)(sm4_context *, const uint8_t *, size_t, uint8_t *);

int ecbEnc(sm4_context *c, const uint8_t *in, size_t n, uint8_t *out) { return sm4_ecb_encrypt(c, in, n, out); }
int ecbDec(sm4_context *c, const uint8_t *in, size_t n, uint8_t *out) { return sm4_ecb_decrypt(c, in, n, out); }
int ctr(sm4_context *c, const uint8_t *in, size_t n, uint8_t *out) { return sm4_ctr_crypt(c, in, n, out) == n ? SM4_OK : -100; }

struct Mode {
    const char *evp;
    bool encrypt;
    bool wholeBlocks;
    ModeFn fn;
};

const Mode kModes[] = {
    {"SM4-ECB", true, true, ecbEnc},           {"SM4-ECB", false, true, ecbDec},
    {"SM4-CBC", true, true, sm4_cbc_encrypt},  {"SM4-CBC", false, true, sm4_cbc_decrypt},
    {"SM4-OFB", true, false, sm4_ofb_encrypt}, {"SM4-CTR", true, false, ctr},
};

} // namespace

TEST(Sm4ConstantTime, KeySchedules)
{
    onEverySm4Path([] {
        const Bytes key = secretCopy(kKey), other = secretCopy(pattern(16, 0x5a));
        uint32_t enc[32], dec[32], enc2[2][32];
        sm4_set_key(key.data(), enc, dec);
        const uint8_t *const keys[2] = {key.data(), other.data()};
        uint32_t *const out[2] = {enc2[0], enc2[1]};
        sm4_set_keys2(keys, out);
        const Bytes plain = pattern(16, 3);
        Bytes block(16), back(16), second(16);
        sm4_crypt_block(enc, plain.data(), block.data());
        sm4_crypt_block(dec, block.data(), back.data());
        sm4_crypt_block(enc2[1], plain.data(), second.data());
        published(block.data(), 16);
        published(back.data(), 16);
        published(second.data(), 16);
        EXPECT_EQ(toHex(block), toHex(opensslSm4("SM4-ECB", true, kKey, {}, plain)));
        EXPECT_EQ(toHex(back), toHex(plain));
        EXPECT_EQ(toHex(second), toHex(opensslSm4("SM4-ECB", true, pattern(16, 0x5a), {}, plain)));
    });
}

TEST(Sm4ConstantTime, EveryModeWithSecretKeyIvAndData)
{
    onEverySm4Path([] {
        for (const Mode &mode : kModes) {
            SCOPED_TRACE(std::string(mode.evp) + (mode.encrypt ? " enc" : " dec"));
            const size_t len = mode.wholeBlocks ? kLength - kLength % 16 : kLength;
            const Bytes data = pattern(len, 9);
            const Bytes expected = opensslSm4(mode.evp, mode.encrypt, kKey, std::string(mode.evp) == "SM4-ECB" ? Bytes{} : kIv, data);
            const Bytes key = secretCopy(kKey), iv = secretCopy(kIv), input = secretCopy(data);
            Sm4Ptr ctx(sm4_init(key.data()));
            ASSERT_TRUE(ctx);
            sm4_set_iv(ctx.get(), iv.data());
            sm4_ctr_set_iv(ctx.get(), iv.data());
            Bytes out(len);
            // Two calls, the second starting inside a block for the stream modes.
            const size_t cut = mode.wholeBlocks ? 48 : 37;
            EXPECT_EQ(mode.fn(ctx.get(), input.data(), cut, out.data()), SM4_OK);
            EXPECT_EQ(mode.fn(ctx.get(), input.data() + cut, len - cut, out.data() + cut), SM4_OK);
            published(out.data(), out.size());
            EXPECT_EQ(toHex(out), toHex(expected));
        }
    });
}

TEST(Sm4ConstantTime, CbcMacAndKeyedBlocks)
{
    onEverySm4Path([] {
        const Bytes data = pattern(16 * 20, 4);
        const Bytes cbc = opensslSm4("SM4-CBC", true, kKey, kIv, data);
        const Bytes key = secretCopy(kKey), iv = secretCopy(kIv), input = secretCopy(data);
        Sm4Ptr ctx(sm4_init(key.data()));
        sm4_set_iv(ctx.get(), iv.data());
        Bytes mac(16);
        int rc = sm4_cmac(ctx.get(), input.data(), input.size(), mac.data());
        published(rc);
        ASSERT_EQ(rc, 0);
        published(mac.data(), mac.size());
        EXPECT_EQ(toHex(mac), toHex(cbc.data() + cbc.size() - 16, 16));

        // Three blocks side by side, each under its own secret key.
        const Bytes other = secretCopy(pattern(16, 0x77));
        uint32_t rk[2][32];
        sm4_set_key(key.data(), rk[0], nullptr);
        sm4_set_key(other.data(), rk[1], nullptr);
        const uint32_t *keys[3] = {rk[0], rk[1], rk[0]};
        Bytes blocks = secretCopy(Bytes(data.begin(), data.begin() + 48));
        sm4_crypt_blocks_keyed(keys, blocks.data(), blocks.data(), 3);
        published(blocks.data(), blocks.size());
        EXPECT_EQ(toHex(blocks.data() + 16, 16),
                  toHex(opensslSm4("SM4-ECB", true, pattern(16, 0x77), {}, Bytes(data.begin() + 16, data.begin() + 32))));
        EXPECT_EQ(toHex(blocks.data() + 32, 16),
                  toHex(opensslSm4("SM4-ECB", true, kKey, {}, Bytes(data.begin() + 32, data.begin() + 48))));
    });
}

// The program's message crypto: its SM4-CTR with a secret message key, IV and message.
TEST(Sm4ConstantTime, MessageCryptoCounterMode)
{
    onEverySm4Path([] {
        const Bytes message = pattern(300, 6);
        const Bytes expected = opensslSm4("SM4-CTR", true, kKey, kIv, message);
        const Bytes key = secretCopy(kKey), iv = secretCopy(kIv);
        Bytes buffer = secretCopy(message);
        mirocrypt::Sm4Ctr ctr(key.data(), iv.data());
        bool ok = ctr.apply(buffer.data(), buffer.data(), 100) && ctr.apply(buffer.data() + 100, buffer.data() + 100, 200);
        published(ok);
        ASSERT_TRUE(ok);
        published(buffer.data(), buffer.size());
        EXPECT_EQ(toHex(buffer), toHex(expected));
    });
}

// The older message cipher's SM4-OFB key stream with a secret key, IV and message.
TEST(Sm4ConstantTime, V1MessageKeyStream)
{
    onEverySm4Path([] {
        const Bytes message = pattern(100, 8);
        const Bytes expected = opensslSm4("SM4-OFB", true, kKey, kIv, message);
        const Bytes key = secretCopy(kKey), iv = secretCopy(kIv), input = secretCopy(message);
        Bytes out(message.size());
        int outLen = int(out.size());
        int rc = velmora::sm4Keystream(key.data(), 16, iv.data(), 16, input.data(), int(input.size()), out.data(), &outLen);
        published(rc);
        ASSERT_EQ(rc, 0);
        published(out.data(), out.size());
        EXPECT_EQ(toHex(out), toHex(expected));
    });
}
