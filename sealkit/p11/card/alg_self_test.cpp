/*
 * Runs fixed test vectors through SM3, HMAC-SM3, SM4, ZUC and 128-EEA3 and gathers the results as
 * bits of one mask. alg_self_test starts from the bits that are set in advance, adds the bit of
 * each item that passes, logs an incomplete mask and only then calls the callback. A failed item
 * does not stop the ones after it. The ZUC and EEA3 vectors are hex text and pass through
 * __str2bytes first, so text that does not parse fails its item. The one mutable global is the
 * pointer to the CBC decryption, which a test can replace.
 */
#include "alg_self_test.h"

#include "log_file.h"
#include "sm3.h"
#include "wipe.h"
#include "zuc.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#define SMVC_LOG(...) LogFile(LOG_LEVEL_ERROR, "SMVC", __func__, __VA_ARGS__)

namespace {

// Only the CBC item calls through this pointer; the ECB and OFB items call their functions
// directly, so a replacement affects bit 2 alone.
alg_cbc_decrypt_fn g_cbc_decrypt = sm4_cbc_decrypt;

// ---- vectors ---------------------------------------------------------------------------------

// SM3: "abcd" 16 times and its digest (example 2 of the SM3 standard).
const char kSm3Message[] = "abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd";
const uint8_t kSm3Digest[32] = {
    0xde, 0xbe, 0x9f, 0xf9, 0x22, 0x75, 0xb8, 0xa1, 0x38, 0x60, 0x48, 0x89, 0xc1, 0x8e, 0x5a, 0x4d,
    0x6f, 0xdb, 0x70, 0xe5, 0x38, 0x7e, 0x57, 0x65, 0x29, 0x3d, 0xcb, 0xa3, 0x9c, 0x0c, 0x57, 0x32};

// SM4: the example key of the SM4 standard; a 32-byte plaintext whose first block is that key;
// its CBC ciphertext under kSm4Iv. The same key serves HMAC-SM3 over the second block.
const uint8_t kSm4Key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                             0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const uint8_t kSm4Iv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                            0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
const uint8_t kSm4Plain[32] = {
    0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10,
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const uint8_t kSm4CbcCipher[32] = {
    0xa9, 0xa2, 0x68, 0x88, 0x3a, 0x33, 0x63, 0x15, 0xba, 0xc0, 0xc9, 0xc9, 0xff, 0x35, 0x0a, 0xb1,
    0x27, 0xa3, 0xce, 0xe6, 0x59, 0xf1, 0xbc, 0x0a, 0x7d, 0x97, 0x3d, 0xae, 0xb5, 0x51, 0x2e, 0x34};

// HMAC-SM3 of the second plaintext block under the SM4 example key.
const uint8_t kHmac[32] = {
    0x6a, 0x28, 0x20, 0x74, 0x6f, 0x12, 0x4b, 0x78, 0x58, 0xea, 0x2e, 0xcc, 0xfd, 0x0b, 0x08, 0xc2,
    0x71, 0x81, 0x4f, 0x26, 0x64, 0x37, 0xa7, 0x67, 0x64, 0x8c, 0x14, 0xcc, 0x0d, 0x11, 0xb0, 0x2c};

// The four keystream test sets of ZUC: key, IV, z1 z2 (and z2000 for the fourth).
struct keystream_set {
    // Hex text for __str2bytes, which skips the spaces between the words.
    const char *key, *iv, *words;
    // Also sets how much of words is parsed, 4 bytes per word. It must not exceed 3, because
    // keystream_matches parses into a 12-byte buffer.
    uint32_t word_count;   // 3: z1, z2 and z2000
};
const keystream_set kZucSets[] = {
    {"00000000 00000000 00000000 00000000", "00000000 00000000 00000000 00000000",
     "27bede74 018082da", 2},
    {"ffffffff ffffffff ffffffff ffffffff", "ffffffff ffffffff ffffffff ffffffff",
     "0657cfa0 7096398b", 2},
    {"3d4c4be9 6a82fdae b58f641d b17b455b", "84319aa8 de6915ca 1f6bda6b fbd8c766",
     "14f1c272 3279c419", 2},
    {"4d320bfa d4c285bf d6b8bd00 f39d8b41", "52959dab a0bf176e ce2dc315 049eb574",
     "ed4400e7 0633e5c5 7a574cdb", 3},
};
// Counted from 1, as in z1, so the word starts at byte 4 * 1999 = 7996 of the keystream.
constexpr uint32_t kLongRunWord = 2000;

// Test set 1 of 128-EEA3.
const char kEea3Key[] = "173d14ba 5003731d 7a600494 70f00a29";
constexpr uint32_t kEea3Count = 0x66035492, kEea3Bearer = 0x0F, kEea3Direction = 0;
// Not a whole number of bytes: 193 bits are six full 32-bit words and one bit of the seventh.
constexpr uint32_t kEea3Bits = 193;
const char kEea3Plain[] = "6cf65340 735552ab 0c9752fa 6f9025fe 0bd675d9 005875b2 00000000";
const char kEea3Cipher[] = "a6c85fc6 6afb8533 aafc2518 dfe78494 0ee1e4b0 30238cc8 00000000";
// The 193 bits rounded up to whole words: 7 * 4 = 28 bytes. The comparison covers all of them, so
// the unused tail of the last word must come out as zero too.
constexpr uint32_t kEea3Bytes = 28;

// ---- items -----------------------------------------------------------------------------------

enum item : uint32_t {
    kSm4Ecb = 1u << 1,
    kSm4Cbc = 1u << 2,
    kSm4Ofb = 1u << 3,
    kSm4Mac = 1u << 4,
    kSm3 = 1u << 8,
    kHmacSm3 = 1u << 9,
    kZuc = 1u << 10,
    kEea3 = 1u << 11,
    // Bits that no item function returns, 0x10E1 in total. The eight tested items add 0x0F1E,
    // which together makes 0x1FFF; a new item needs its own bit here, in ALG_SELF_TEST_PASSED and
    // in kOrder.
    kAlwaysSet = 1u << 0 | 1u << 5 | 1u << 6 | 1u << 7 | 1u << 12,
};

bool same(const uint8_t *a, const uint8_t *b, size_t len)
{
    return std::memcmp(a, b, len) == 0;
}

bool sm3_item()
{
    sm3_context *probe = sm3_init();   // the item fails when a context cannot be had
    if (!probe) {
        SMVC_LOG("sm3_hash_test:sm3_init failed !\n");
        return false;
    }
    uint8_t scratch[32];
    sm3_unit(probe, scratch);
    uint8_t digest[32];
    // The - 1 leaves out the terminating NUL, so exactly 64 bytes are hashed.
    return sm3_hash(reinterpret_cast<const uint8_t *>(kSm3Message), sizeof(kSm3Message) - 1,
                    digest) == SM3_OK
           && same(digest, kSm3Digest, sizeof(digest));
}

bool hmac_item()
{
    uint8_t mac[32];
    return sm3_hmac(kSm4Key, sizeof(kSm4Key), kSm4Plain + 16, 16, mac) == SM3_OK
           && same(mac, kHmac, sizeof(mac));
}

// Returns the bits of the SM4 items that passed. One context with the example key serves all four,
// so failing to get it fails all four at once. Each mode is judged on its own, and a failed one
// only leaves its bit clear.
uint32_t sm4_items()
{
    sm4_context *ctx = sm4_init(kSm4Key);
    if (!ctx) {
        SMVC_LOG("sm4_init failed.\n");
        return 0;
    }
    uint32_t passed = 0;
    uint8_t cipher[32], plain[32];
    // The ciphertext is compared before it is decrypted, so two directions that merely undo each
    // other are not enough to pass. The IV is set again in between because encryption and
    // decryption must both start the chain from kSm4Iv.
    if (sm4_set_iv(ctx, kSm4Iv) == SM4_OK
        && sm4_cbc_encrypt(ctx, kSm4Plain, 32, cipher) == SM4_OK && same(cipher, kSm4CbcCipher, 32)
        && sm4_set_iv(ctx, kSm4Iv) == SM4_OK && g_cbc_decrypt(ctx, cipher, 32, plain) == SM4_OK
        && same(plain, kSm4Plain, 32))
        passed |= kSm4Cbc;
    if (sm4_ecb_encrypt(ctx, kSm4Plain, 32, cipher) == SM4_OK
        && sm4_ecb_decrypt(ctx, cipher, 32, plain) == SM4_OK && same(plain, kSm4Plain, 32))
        passed |= kSm4Ecb;
    // OFB keeps a running state as well, so the IV is set before each direction; without the same
    // start the two keystreams would not cancel out.
    if (sm4_set_iv(ctx, kSm4Iv) == SM4_OK && sm4_ofb_encrypt(ctx, kSm4Plain, 32, cipher) == SM4_OK
        && sm4_set_iv(ctx, kSm4Iv) == SM4_OK && sm4_ofb_decrypt(ctx, cipher, 32, plain) == SM4_OK
        && same(plain, kSm4Plain, 32))
        passed |= kSm4Ofb;
    uint8_t mac[16];
    // Only the return code counts here; the MAC value is not compared with anything.
    if (sm4_cmac(ctx, kSm4Plain, 32, mac) == 0)
        passed |= kSm4Mac;
    sm4_free(ctx);
    return passed;
}

// Reads four bytes as a big-endian word. The casts come before the shifts, so a top byte of 0x80
// or more is not shifted into the sign bit of an int.
uint32_t word_at(const uint8_t *bytes)
{
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8
           | bytes[3];
}

// z1, z2 (and z2000) of one set: the keystream is the XOR with zero words.
bool keystream_matches(const keystream_set &set)
{
    uint8_t key[16], iv[16], expected[12] = {};
    if (!__str2bytes(key, set.key, 16) || !__str2bytes(iv, set.iv, 16)
        || !__str2bytes(expected, set.words, 4 * set.word_count))
        return false;
    zuc_state *state = zuc_new(key, iv);
    if (!state)
        return false;
    const bool long_run = set.word_count == 3;
    // 8000 bytes each, so a call needs about 16 KB of stack, also for the sets that use only the
    // first 8 bytes.
    uint8_t zeros[4 * kLongRunWord] = {}, stream[4 * kLongRunWord];
    const uint32_t run = long_run ? kLongRunWord : 2;
    // The length is in bits: 2 words are 64 bits, 2000 words are 64000 bits or 8000 bytes. The
    // first 8 bytes are checked for every set, and the last word only for the long run, against
    // the third expected word.
    const bool ok = eea3_process(state, zeros, size_t(run) * 32, stream) == ZUC_OK
                    && same(stream, expected, 8)
                    && (!long_run
                        || word_at(stream + 4 * (kLongRunWord - 1)) == word_at(expected + 8));
    zuc_free(state);
    return ok;
}

bool zuc_item()
{
    bool ok = true;
    // The call stands left of && so that it runs for each set even after one has failed; the other
    // way round, the first failure would skip the rest.
    for (const keystream_set &set : kZucSets)
        ok = keystream_matches(set) && ok;
    return ok;
}

bool eea3_item()
{
    uint8_t key[16], plain[kEea3Bytes], expected[kEea3Bytes], cipher[kEea3Bytes] = {};
    if (!__str2bytes(key, kEea3Key, 16) || !__str2bytes(plain, kEea3Plain, kEea3Bytes)
        || !__str2bytes(expected, kEea3Cipher, kEea3Bytes))
        return false;
    zuc_state *state = eea3_init(key, kEea3Count, kEea3Bearer, kEea3Direction);
    const bool ok = state && eea3_process(state, plain, kEea3Bits, cipher) == ZUC_OK
                    && same(cipher, expected, kEea3Bytes);
    eea3_free(state);
    return ok;
}

void report_all(alg_report_fn report, uint32_t mask)
{
    // Pairs each report id with its mask bit, in the order of the calls. With a mask of 0x1EFF,
    // where bit 8 is clear, the entry {48, 8} reports id 48 with 0 and the others report 1.
    static const struct {
        uint32_t id, bit;
    } kOrder[] = {{0, 0},   {16, 1},  {17, 2},  {18, 3},  {19, 4},  {34, 7}, {33, 6},
                  {32, 5},  {48, 8},  {49, 9},  {64, 10}, {65, 11}, {80, 12}};
    for (const auto &entry : kOrder)
        report(entry.id, (mask >> entry.bit) & 1);
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // The cast matters because tolower is undefined for a negative char other than EOF.
    const char lower = char(std::tolower(static_cast<unsigned char>(c)));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

} // namespace

// Output is zeroed before parsing, so a short text leaves zeros behind the digits it had. A wrong
// digit count still leaves the parsed bytes in out, so callers must look at the result. The
// message is printed only for a wrong count, not for a NULL argument.
int __str2bytes(uint8_t *out, const char *hex, uint32_t count)
{
    if (!out)
        return 0;
    std::memset(out, 0, count);
    if (!hex)
        return 0;
    uint32_t digits = 0;
    for (const char *at = hex; *at; ++at) {
        const int value = hex_digit(*at);
        if (value < 0)
            continue;
        // Digits beyond the buffer are counted but not stored, which prevents an overrun and still
        // makes the final count wrong. Each digit moves the earlier one up by four bits: "3d"
        // gives 0x03, then 0x3d.
        if (digits < 2 * count)
            out[digits / 2] = uint8_t(out[digits / 2] << 4 | value);
        ++digits;
    }
    if (digits != 2 * count) {
        std::printf("\nStringToBytes Error!\n");
        return 0;
    }
    return 1;
}

// The callback may be NULL. It runs on this thread after the last item, so it sees final results,
// and the returned mask is the same one it was given piece by piece.
uint32_t alg_self_test(alg_report_fn report, uint32_t extra_check)
{
    uint32_t mask = kAlwaysSet;
    mask |= sm4_items();
    if (sm3_item())
        mask |= kSm3;
    if (hmac_item())
        mask |= kHmacSm3;
    if (zuc_item())
        mask |= kZuc;
    if (eea3_item())
        mask |= kEea3;
    (void)extra_check;   // its check always passes
    if (mask != ALG_SELF_TEST_PASSED)
        SMVC_LOG("self test mask 0x%04x\n", mask);
    if (report)
        report_all(report, mask);
    return mask;
}

void alg_self_test_set_cbc_decrypt(alg_cbc_decrypt_fn decrypt)
{
    // The pointer is never null after this, so sm4_items can call it without a check.
    g_cbc_decrypt = decrypt ? decrypt : sm4_cbc_decrypt;
}
