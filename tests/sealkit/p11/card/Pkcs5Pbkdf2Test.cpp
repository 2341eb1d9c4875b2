// PBKDF2 with HMAC-SM3 against OpenSSL's PBKDF2: the password's own use up to 32 bytes and its
// digest beyond, the limits of every parameter, and the split of the output over the blocks.
#include "pkcs5_pbkdf2.h"

#include "smvc_codes.h"

#include "Hex.h"
#include "OpenSslReference.h"

#include <gtest/gtest.h>

using namespace sealkit_test;

namespace {

// Derived keys are compared with OpenSSL's PBKDF2 over HMAC-SM3 for the same inputs, using fixed
// byte patterns so that every run is repeatable. This helper serves the cases that must succeed:
// it sizes the output to the requested length and reports a non-zero return code without stopping
// the test. The limits test calls pkcs5_pbkdf2 itself, since it needs the return code and a buffer
// larger than the key.
Bytes derive(const Bytes &password, const Bytes &salt, uint32_t iterations, uint32_t length)
{
    Bytes out(length);
    EXPECT_EQ(pkcs5_pbkdf2(password.data(), uint32_t(password.size()), salt.data(),
                           uint32_t(salt.size()), iterations, length, out.data()),
              0u);
    return out;
}

} // namespace

TEST(Pkcs5Pbkdf2, PasswordsUpTo32BytesAreStandardAndLongerOnesAreHashedFirst)
{
    const Bytes salt = pattern(16, 7);
    const Bytes password32 = pattern(32, 1), password33 = pattern(33, 1);
    EXPECT_EQ(toHex(derive(password32, salt, 1000, 64)),
              toHex(opensslPbkdf2Sm3(password32, salt, 1000, 64)));
    EXPECT_EQ(toHex(derive(password33, salt, 1000, 64)),
              toHex(opensslPbkdf2Sm3(opensslSm3(password33), salt, 1000, 64)));
    // HMAC hashes a key by itself only beyond SM3's 64-byte block, so a 33-byte password tells the
    // extra hashing here apart from the standard result.
    EXPECT_NE(toHex(derive(password33, salt, 1000, 64)),
              toHex(opensslPbkdf2Sm3(password33, salt, 1000, 64)));
}

// 40 bytes: block 1 whole and the first 8 bytes of block 2.
TEST(Pkcs5Pbkdf2, KeyLength40TakesEightBytesOfBlockTwo)
{
    const Bytes password = pattern(10, 2), salt = pattern(20, 3);
    // A shorter PBKDF2 output is a prefix of a longer one, so the 64-byte reference serves for 40.
    const Bytes full = opensslPbkdf2Sm3(password, salt, 7, 64);
    EXPECT_EQ(toHex(derive(password, salt, 7, 40)), toHex(Bytes(full.begin(), full.begin() + 40)));
}

TEST(Pkcs5Pbkdf2, LimitsPassAndEverythingBeyondIsRefusedWithoutOutput)
{
    const Bytes password = pattern(8, 4);
    // Each refused row breaks one limit by one and keeps the other values valid: salt 16 to 128,
    // iterations 1 to 1000000, key 16 to 64.
    const struct {
        uint32_t salt, iterations, key;
        uint32_t rc;
    } cases[] = {
        {16, 1, 16, 0},        {128, 1, 64, 0},       {16, 1000000, 16, 0},
        {15, 1, 16, P5_ERR_PARAM}, {129, 1, 16, P5_ERR_PARAM}, {16, 0, 16, P5_ERR_PARAM},
        {16, 1000001, 16, P5_ERR_PARAM}, {16, 1, 15, P5_ERR_PARAM}, {16, 1, 65, P5_ERR_PARAM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.salt << " " << c.iterations << " " << c.key);
        const Bytes salt = pattern(c.salt, 5);
        // 80 bytes leave room for a marker behind the longest key, 64, and keep a wrongly accepted
        // 65 inside the buffer.
        Bytes out(80, 0xEE);
        EXPECT_EQ(pkcs5_pbkdf2(password.data(), 8, salt.data(), c.salt, c.iterations, c.key,
                               out.data()),
                  c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(toHex(out.data(), c.key),
                      toHex(opensslPbkdf2Sm3(password, salt, int(c.iterations), c.key)));
            EXPECT_EQ(out[c.key], 0xEE);
        } else {
            EXPECT_EQ(out, Bytes(80, 0xEE));
        }
    }
    uint8_t out[16];
    // An empty password is a parameter error, while a null pointer with valid lengths has its own
    // code.
    EXPECT_EQ(pkcs5_pbkdf2(password.data(), 0, password.data(), 16, 1, 16, out), P5_ERR_PARAM);
    EXPECT_EQ(pkcs5_pbkdf2(nullptr, 8, password.data(), 16, 1, 16, out), P5_ERR_NULL);
    EXPECT_EQ(pkcs5_pbkdf2(password.data(), 8, nullptr, 16, 1, 16, out), P5_ERR_NULL);
    EXPECT_EQ(pkcs5_pbkdf2(password.data(), 8, password.data(), 16, 1, 16, nullptr), P5_ERR_NULL);
}
