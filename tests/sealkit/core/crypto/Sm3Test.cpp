/*
 * Checks SM3 hashing and HMAC-SM3 through their one-shot, incremental and heap-context entry
 * points. Expected values come from fixed digests or from the OpenSSL reference helpers, and
 * results are compared as hex so that a mismatch prints readably. The helpers in the unnamed
 * namespace drive the init, update, final sequence over a caller-owned context, cutting the input
 * into chunks, so one expected value can be held against many splits. Later tests pin down
 * argument errors and when a context stops being usable.
 */
#include "sm3.h"

#include "Hex.h"
#include "OpenSslReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace sealkit_test;

namespace {

Bytes ascii(const std::string &s) { return Bytes(s.begin(), s.end()); }

std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Digest through the caller-owned context, fed in pieces of `piece` bytes.
Bytes digestInPieces(const Bytes &data, size_t piece)
{
    // Empty data skips the loop, so final directly follows init and must still give the digest of
    // the empty message. A piece of 0 would never advance the offset.
    sm3_context ctx;
    sm3_context_init(&ctx);
    for (size_t off = 0; off < data.size(); off += piece)
        sm3_context_update(&ctx, data.data() + off, std::min(piece, data.size() - off));
    Bytes out(SM3_DIGEST_SIZE);
    sm3_context_final(&ctx, out.data());
    return out;
}

// Uses EXPECT rather than ASSERT because GoogleTest's fatal assertions return without a value and
// so can't be used in a function that returns Bytes.
Bytes hmacInPieces(const Bytes &key, const Bytes &data, size_t piece)
{
    sm3_hmac_context hctx;
    EXPECT_EQ(sm3_hmac_init(&hctx, key.data(), key.size()), SM3_OK);
    for (size_t off = 0; off < data.size(); off += piece)
        EXPECT_EQ(sm3_hmac_update(&hctx, data.data() + off, std::min(piece, data.size() - off)),
                  SM3_OK);
    Bytes out(SM3_DIGEST_SIZE);
    EXPECT_EQ(sm3_hmac_final(&hctx, out.data()), SM3_OK);
    return out;
}

} // namespace

TEST(Sm3, StandardVectors)
{
    // The repeated message is 16 * 4 = 64 bytes, exactly one block, so its padding has to go into
    // a second block.
    const struct {
        std::string message;
        const char *digest;
    } cases[] = {
        {"", "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
        {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {repeat("abcd", 16), "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
    };
    for (const auto &c : cases) {
        const Bytes m = ascii(c.message);
        uint8_t digest[32];
        sm3_digest(m.data(), m.size(), digest);
        EXPECT_EQ(toHex(digest, 32), c.digest) << '"' << c.message << '"';
        // Passes c_str(), which is never null, because sm3_hash rejects a null pointer even for
        // length 0 and an empty Bytes may return null from data().
        ASSERT_EQ(sm3_hash(reinterpret_cast<const uint8_t *>(c.message.c_str()), m.size(), digest),
                  SM3_OK);
        EXPECT_EQ(toHex(digest, 32), c.digest) << '"' << c.message << '"';
    }
}

// Lengths around the padding boundary (55 bytes fit the length in the last block, 56 need
// another block) and around whole blocks, fed whole and in pieces of several sizes.
TEST(Sm3, MatchesOpenSslForAnyLengthAndSplit)
{
    // The cast wraps for long inputs: 1000 becomes 232 and 4099 becomes 3.
    for (size_t len : {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4099}) {
        const Bytes data = pattern(len, uint8_t(len));
        const Bytes expected = opensslSm3(data);
        // 63 and 65 shift the split by one byte per block in either direction; 100000 exceeds the
        // longest input, so everything arrives in one update.
        for (size_t piece : {1, 7, 63, 64, 65, 200, 100000})
            EXPECT_EQ(toHex(digestInPieces(data, piece)), toHex(expected))
                << "len " << len << " piece " << piece;
    }
}

TEST(Sm3, HeapContextAndArgumentChecks)
{
    const Bytes data = pattern(300);
    sm3_context *ctx = sm3_init();
    ASSERT_NE(ctx, nullptr);
    // 100 is not a multiple of 64, so the second call has to continue in the middle of a block.
    EXPECT_EQ(sm3_process(ctx, data.data(), 100), SM3_OK);
    EXPECT_EQ(sm3_process(ctx, data.data() + 100, 200), SM3_OK);
    // Rejected calls must leave the context unchanged: the digest below is expected to cover just
    // the 300 accepted bytes.
    EXPECT_EQ(sm3_process(ctx, nullptr, 10), SM3_ERR_ARG);
    EXPECT_EQ(sm3_process(nullptr, data.data(), 10), SM3_ERR_ARG);
    uint8_t digest[32];
    EXPECT_EQ(sm3_unit(ctx, nullptr), SM3_ERR_ARG);  // context kept, still usable
    ASSERT_EQ(sm3_unit(ctx, digest), SM3_OK);        // frees it
    EXPECT_EQ(toHex(digest, 32), toHex(opensslSm3(data)));

    EXPECT_EQ(sm3_unit(nullptr, digest), SM3_ERR_ARG);
    EXPECT_EQ(sm3_hash(nullptr, 0, digest), SM3_ERR_ARG);
    EXPECT_EQ(sm3_hash(data.data(), data.size(), nullptr), SM3_ERR_ARG);
}

// Keys shorter than, equal to and longer than the 64-byte block (the last are hashed first).
TEST(Sm3, HmacMatchesOpenSsl)
{
    // Length 0 is valid for both key and data here, and must succeed whatever pointer an empty
    // Bytes supplies.
    for (size_t keyLen : {0, 1, 32, 63, 64, 65, 100}) {
        const Bytes key = pattern(keyLen, 7);
        for (size_t dataLen : {0, 1, 64, 65, 333}) {
            const Bytes data = pattern(dataLen, 9);
            const Bytes expected = opensslHmacSm3(key, data);
            uint8_t mac[32];
            ASSERT_EQ(sm3_hmac(key.data(), key.size(), data.data(), data.size(), mac), SM3_OK);
            EXPECT_EQ(toHex(mac, 32), toHex(expected)) << "key " << keyLen << " data " << dataLen;
            // 13 does not divide 64, so pieces straddle block boundaries: the fifth covers bytes
            // 52 to 64 and crosses the first one.
            EXPECT_EQ(toHex(hmacInPieces(key, data, 13)), toHex(expected))
                << "key " << keyLen << " data " << dataLen;
        }
    }
}

// A 65-byte key is the same as its digest used as a 32-byte key; a 64-byte key is used as is.
TEST(Sm3, HmacKeyLongerThanBlockIsHashedFirst)
{
    const Bytes data = pattern(50);
    const Bytes longKey = pattern(65, 3);
    Bytes hashedKey(32);
    sm3_digest(longKey.data(), longKey.size(), hashedKey.data());
    uint8_t a[32], b[32];
    ASSERT_EQ(sm3_hmac(longKey.data(), longKey.size(), data.data(), data.size(), a), SM3_OK);
    ASSERT_EQ(sm3_hmac(hashedKey.data(), hashedKey.size(), data.data(), data.size(), b), SM3_OK);
    EXPECT_EQ(toHex(a, 32), toHex(b, 32));

    // Exactly 64 bytes is the upper limit for using a key directly. If the implementation hashed
    // keys from 64 bytes up instead of from 65, both MACs would match and the last check would
    // fail.
    const Bytes blockKey = pattern(64, 3);
    Bytes hashedBlockKey(32);
    sm3_digest(blockKey.data(), blockKey.size(), hashedBlockKey.data());
    ASSERT_EQ(sm3_hmac(blockKey.data(), blockKey.size(), data.data(), data.size(), a), SM3_OK);
    ASSERT_EQ(sm3_hmac(hashedBlockKey.data(), 32, data.data(), data.size(), b), SM3_OK);
    EXPECT_NE(toHex(a, 32), toHex(b, 32));
}

// A successful final ends the context, while one refused for a null output leaves it usable. The
// null inner pointer marks the ended state, after which update and final both return SM3_ERR_ARG.
TEST(Sm3, HmacContextEndsAtFinal)
{
    const Bytes key = pattern(16);
    sm3_hmac_context hctx;
    ASSERT_EQ(sm3_hmac_init(&hctx, key.data(), key.size()), SM3_OK);
    uint8_t mac[32];
    EXPECT_EQ(sm3_hmac_final(&hctx, nullptr), SM3_ERR_ARG);  // nothing consumed yet
    ASSERT_EQ(sm3_hmac_final(&hctx, mac), SM3_OK);
    EXPECT_EQ(hctx.inner, nullptr);
    EXPECT_EQ(sm3_hmac_update(&hctx, key.data(), key.size()), SM3_ERR_ARG);
    // Zero-filled so that any write by the refused final shows up; 32 zero bytes print as 64 '0'
    // digits.
    uint8_t untouched[32] = {};
    EXPECT_EQ(sm3_hmac_final(&hctx, untouched), SM3_ERR_ARG);
    EXPECT_EQ(toHex(untouched, 32), std::string(64, '0'));
    // No update ran before the successful final, so the MAC is that of an empty message.
    EXPECT_EQ(toHex(mac, 32), toHex(opensslHmacSm3(key, {})));
}
