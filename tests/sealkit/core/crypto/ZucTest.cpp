#include "zuc.h"

#include "Hex.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace sealkit_test;

namespace {

struct EeaFree {
    void operator()(zuc_state *st) const { eea3_free(st); }
};
using ZucPtr = std::unique_ptr<zuc_state, EeaFree>;

// Keystream words straight from the raw generator (the XOR of zero bytes).
std::vector<uint32_t> keystream(const Bytes &key, const Bytes &iv, size_t words)
{
    ZucPtr st(zuc_new(key.data(), iv.data()));
    EXPECT_TRUE(st);
    Bytes zeros(words * 4), out(words * 4);
    EXPECT_EQ(eea3_process(st.get(), zeros.data(), zeros.size() * 8, out.data()), ZUC_OK);
    std::vector<uint32_t> z;
    for (size_t i = 0; i < words; ++i)
        z.push_back(uint32_t(out[4 * i]) << 24 | uint32_t(out[4 * i + 1]) << 16
                    | uint32_t(out[4 * i + 2]) << 8 | out[4 * i + 3]);
    return z;
}

Bytes eia3Iv(uint32_t count, uint32_t bearer, uint32_t direction)
{
    Bytes iv(16, 0);
    for (int i = 0; i < 4; ++i)
        iv[i] = iv[8 + i] = uint8_t(count >> (24 - 8 * i));
    iv[4] = iv[12] = uint8_t(bearer << 3);
    iv[8] ^= uint8_t(direction << 7);
    iv[14] ^= uint8_t(direction << 7);
    return iv;
}

// 128-EIA3 written out as the standard states it, over the raw generator's keystream.
uint32_t referenceEia3(const Bytes &key, uint32_t count, uint32_t bearer, uint32_t direction,
                       const Bytes &message, size_t length)
{
    const size_t l = (length + 31) / 32 + 2;
    const std::vector<uint32_t> z = keystream(key, eia3Iv(count, bearer, direction), l);
    auto window = [&](size_t i) {
        const size_t j = i / 32, r = i % 32;
        return r == 0 ? z[j] : z[j] << r | z[j + 1] >> (32 - r);
    };
    uint32_t t = 0;
    for (size_t i = 0; i < length; ++i)
        if (message[i / 8] >> (7 - i % 8) & 1)
            t ^= window(i);
    return t ^ window(length) ^ z[l - 1];
}

struct MacForms {
    std::string oneShot, streamed, byteThenRest;
};

// The MAC in its three forms: one-shot, one streaming call, 8 bits and then the remainder.
MacForms eia3AllForms(const Bytes &key, uint32_t count, uint32_t bearer, uint32_t direction,
                      const Bytes &message, size_t length)
{
    MacForms forms;
    uint8_t mac[4];
    EXPECT_EQ(eia3_mac(key.data(), count, bearer, direction, message.data(), length, mac), ZUC_OK);
    forms.oneShot = toHex(mac, 4);

    zuc_state *st = eia3_init(key.data(), count, bearer, direction);
    EXPECT_EQ(eia3_process(st, message.data(), length), ZUC_OK);
    eia3_final(st, mac);
    forms.streamed = toHex(mac, 4);

    st = eia3_init(key.data(), count, bearer, direction);
    if (length >= 8) {
        EXPECT_EQ(eia3_process(st, message.data(), 8), ZUC_OK);
        EXPECT_EQ(eia3_process(st, message.data() + 1, length - 8), ZUC_OK);
    } else {
        EXPECT_EQ(eia3_process(st, message.data(), length), ZUC_OK);
    }
    eia3_final(st, mac);
    forms.byteThenRest = toHex(mac, 4);
    return forms;
}

std::string hexWord(uint32_t w)
{
    const uint8_t b[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
    return toHex(b, 4);
}

} // namespace

TEST(Zuc, KeystreamStandardSets)
{
    const struct {
        const char *key, *iv;
        uint32_t z1, z2;
    } sets[] = {
        {"00000000000000000000000000000000", "00000000000000000000000000000000", 0x27bede74, 0x018082da},
        {"ffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffff", 0x0657cfa0, 0x7096398b},
        {"3d4c4be96a82fdaeb58f641db17b455b", "84319aa8de6915ca1f6bda6bfbd8c766", 0x14f1c272, 0x3279c419},
    };
    for (const auto &s : sets) {
        const auto z = keystream(fromHex(s.key), fromHex(s.iv), 2);
        EXPECT_EQ(z[0], s.z1) << s.key;
        EXPECT_EQ(z[1], s.z2) << s.key;
    }
}

TEST(Zuc, Eea3StandardSets)
{
    const struct {
        const char *key;
        uint32_t count, bearer, direction;
        size_t bits;
        const char *plain, *cipher;
    } sets[] = {
        {"173d14ba5003731d7a60049470f00a29", 0x66035492, 0x0f, 0, 193,
         "6cf65340735552ab0c9752fa6f9025fe0bd675d9005875b200",
         "a6c85fc66afb8533aafc2518dfe784940ee1e4b030238cc800"},
        {"e5bd3ea0eb55ade866c6ac58bd54302a", 0x00056823, 0x18, 1, 800,
         "14a8ef693d678507bbe7270a7f67ff5006c3525b9807e467c4e56000ba338f5d42955903675182224"
         "6c80d3b38f07f4be2d8ff5805f5132229bde93bbbdcaf382bf1ee972fbf9977bada8945847a2a6c9a"
         "d34a667554e04d1f7fa2c33241bd8f01ba220d",
         "131d43e0dea1be5c5a1bfd971d852cbf712d7b4f57961fea3208afa8bca433f456ad09c7417e58bc6"
         "9cf8866d1353f74865e80781d202dfb3ecff7fcbc3b190fe82a204ed0e350fc0f6f2613b2f2bca6df"
         "5a473a57a4a00d985ebad880d6f23864a07b01"},
    };
    for (const auto &s : sets) {
        const Bytes key = fromHex(s.key), plain = fromHex(s.plain);
        ASSERT_EQ(plain.size(), (s.bits + 7) / 8);
        Bytes out(plain.size());
        ZucPtr enc(eea3_init(key.data(), s.count, s.bearer, s.direction));
        ASSERT_EQ(eea3_process(enc.get(), plain.data(), s.bits, out.data()), ZUC_OK);
        EXPECT_EQ(toHex(out), s.cipher);

        Bytes back(out.size());
        ZucPtr dec(eea3_init(key.data(), s.count, s.bearer, s.direction));
        ASSERT_EQ(eea3_process(dec.get(), out.data(), s.bits, back.data()), ZUC_OK);
        EXPECT_EQ(toHex(back), s.plain);
    }
}

TEST(Zuc, Eea3ByteCallsContinueOneKeystream)
{
    const Bytes key = pattern(16, 3), data = pattern(12, 4);
    Bytes whole(12), pieces(12);
    ZucPtr a(eea3_init(key.data(), 7, 3, 1));
    ASSERT_EQ(eea3_process(a.get(), data.data(), 96, whole.data()), ZUC_OK);
    ZucPtr b(eea3_init(key.data(), 7, 3, 1));
    ASSERT_EQ(eea3_process(b.get(), data.data(), 40, pieces.data()), ZUC_OK);
    ASSERT_EQ(eea3_process(b.get(), data.data() + 5, 0, pieces.data() + 5), ZUC_OK);
    ASSERT_EQ(eea3_process(b.get(), data.data() + 5, 56, pieces.data() + 5), ZUC_OK);
    EXPECT_EQ(toHex(pieces), toHex(whole));
}

TEST(Zuc, Eea3PartialByteEndsTheStreamAndKeepsInputBits)
{
    const Bytes key = pattern(16, 5);
    const Bytes data = fromHex("a5a5ff");
    Bytes out(2), full(2);
    ZucPtr st(eea3_init(key.data(), 1, 2, 0));
    ASSERT_EQ(eea3_process(st.get(), data.data(), 13, out.data()), ZUC_OK);
    ZucPtr ref(eea3_init(key.data(), 1, 2, 0));
    ASSERT_EQ(eea3_process(ref.get(), data.data(), 16, full.data()), ZUC_OK);
    EXPECT_EQ(out[0], full[0]);
    EXPECT_EQ(out[1] & 0xf8, full[1] & 0xf8);
    EXPECT_EQ(out[1] & 0x07, data[1] & 0x07);

    Bytes more(3);
    EXPECT_EQ(eea3_process(st.get(), data.data(), 8, more.data()), ZUC_ERR_ENDED);
    EXPECT_EQ(eea3_process(st.get(), data.data(), 0, more.data()), ZUC_ERR_ENDED);
}

TEST(Zuc, Eia3StandardSetsInAllForms)
{
    const struct {
        const char *key;
        uint32_t count, bearer, direction;
        size_t bits;
        const char *message, *mac;
    } sets[] = {
        {"00000000000000000000000000000000", 0, 0, 0, 1, "00000000", "c8a9595e"},
        {"c9e6cec4607c72db000aefa88385ab0a", 0xa94059da, 0x0a, 1, 577,
         "983b41d47d780c9e1ad11d7eb70391b1de0b35da2dc62f83e7b78d6306ca0ea07e941b7be91348f9fcb1"
         "70e2217fecd97f9f68adb16e5d7d21e569d280ed775cebde3f4093c5388100000000",
         "fae8ff0b"},
    };
    for (const auto &s : sets) {
        const MacForms forms = eia3AllForms(fromHex(s.key), s.count, s.bearer, s.direction,
                                            fromHex(s.message), s.bits);
        EXPECT_EQ(forms.oneShot, s.mac);
        EXPECT_EQ(forms.streamed, s.mac);
        EXPECT_EQ(forms.byteThenRest, s.mac);
    }
}

// With a message of zero bits the MAC is the window at LENGTH XOR the final word: for 0, 32 and
// 64 bits that is word 0 ^ word 1, word 1 ^ word 2 and word 2 ^ word 3.
TEST(Zuc, Eia3FinalWordForWholeWordLengths)
{
    const Bytes key = pattern(16, 11);
    const auto z = keystream(key, eia3Iv(0x1234, 5, 1), 4);
    const Bytes zeros(8, 0);
    for (size_t words : {0, 1, 2}) {
        const MacForms forms = eia3AllForms(key, 0x1234, 5, 1, zeros, 32 * words);
        const std::string expected = hexWord(z[words] ^ z[words + 1]);
        EXPECT_EQ(forms.oneShot, expected) << words;
        EXPECT_EQ(forms.streamed, expected) << words;
        EXPECT_EQ(forms.byteThenRest, expected) << words;
    }
}

TEST(Zuc, Eia3MatchesReferenceOverManyLengths)
{
    const Bytes key = pattern(16, 12);
    for (size_t bits : {1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 100, 577, 1024}) {
        const Bytes message = pattern((bits + 7) / 8, uint8_t(bits));
        const std::string expected = hexWord(referenceEia3(key, 0xdeadbeef, 0x1f, 0, message, bits));
        const MacForms forms = eia3AllForms(key, 0xdeadbeef, 0x1f, 0, message, bits);
        EXPECT_EQ(forms.oneShot, expected) << bits;
        EXPECT_EQ(forms.streamed, expected) << bits;
        EXPECT_EQ(forms.byteThenRest, expected) << bits;
    }
}

TEST(Zuc, ArgumentChecks)
{
    const Bytes key(16, 1), data(8, 2);
    Bytes out(8);
    uint8_t mac[4] = {1, 2, 3, 4};
    EXPECT_EQ(zuc_new(nullptr, key.data()), nullptr);
    EXPECT_EQ(zuc_new(key.data(), nullptr), nullptr);
    EXPECT_EQ(eea3_init(nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(eia3_init(nullptr, 0, 0, 0), nullptr);
    ZucPtr st(eea3_init(key.data(), 0, 0, 0));
    EXPECT_EQ(eea3_process(nullptr, data.data(), 8, out.data()), ZUC_ERR_ARG);
    EXPECT_EQ(eea3_process(st.get(), nullptr, 8, out.data()), ZUC_ERR_ARG);
    EXPECT_EQ(eea3_process(st.get(), data.data(), 8, nullptr), ZUC_ERR_ARG);
    EXPECT_EQ(eia3_mac(nullptr, 0, 0, 0, data.data(), 8, mac), ZUC_ERR_ARG);
    EXPECT_EQ(eia3_mac(key.data(), 0, 0, 0, nullptr, 8, mac), ZUC_ERR_ARG);
    EXPECT_EQ(eia3_mac(key.data(), 0, 0, 0, data.data(), 8, nullptr), ZUC_ERR_ARG);
    EXPECT_EQ(eia3_process(nullptr, data.data(), 8), ZUC_ERR_ARG);
    zuc_state *mac_state = eia3_init(key.data(), 0, 0, 0);
    EXPECT_EQ(eia3_process(mac_state, nullptr, 8), ZUC_ERR_ARG);
    eia3_final(nullptr, mac);
    eia3_final(mac_state, nullptr);  // no effect: the state stays alive
    eia3_final(mac_state, mac);
    zuc_free(nullptr);
    eea3_free(nullptr);
}
