/*
 * Checks the ZUC keystream, 128-EEA3 encryption and the 128-EIA3 MAC against the standard's sets,
 * a bit-by-bit reference and libipsec-mb. The parameterised tests run once for each entry of
 * kEveryZucPath. keystream() exposes raw generator words by encrypting zeros, and referenceEia3()
 * builds its expected MAC from those words. eia3AllForms() computes one MAC through the one-shot
 * and streaming calls, and expectAllForms() holds the results to one value. A stream is made by an
 * init call, fed by process calls, and ended by eia3_final or a free call.
 */
#include "zuc.h"

#include "Hex.h"
#include "IpsecMbZuc.h"
#include "ZucPathTest.h"
#include "ZucVectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

using namespace sealkit_test;

namespace {

// Lets unique_ptr release states from zuc_new and eea3_init even when an ASSERT leaves the test
// early. The EIA3 streams stay raw pointers because eia3_final ends them.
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
    // Each word is put together with its first byte highest, so output bytes 01 02 03 04 become
    // 0x01020304.
    for (size_t i = 0; i < words; ++i)
        z.push_back(uint32_t(out[4 * i]) << 24 | uint32_t(out[4 * i + 1]) << 16
                    | uint32_t(out[4 * i + 2]) << 8 | out[4 * i + 3]);
    return z;
}

// Builds the 16-byte IV that eia3_init is expected to derive, so the raw generator can replay its
// keystream. For count 0x1234, bearer 5 and direction 1, bytes 0 to 3 are 00 00 12 34, bytes 4 and
// 12 are 0x28, and bytes 8 and 14 are 0x80.
Bytes eia3Iv(uint32_t count, uint32_t bearer, uint32_t direction)
{
    Bytes iv(16, 0);
    for (int i = 0; i < 4; ++i)
        iv[i] = iv[8 + i] = uint8_t(count >> (24 - 8 * i));
    iv[4] = iv[12] = uint8_t(bearer << 3);
    // XOR, not assignment: byte 8 already holds the top byte of count. With count 0xdeadbeef and
    // direction 1 it goes from 0xde to 0x5e.
    iv[8] ^= uint8_t(direction << 7);
    iv[14] ^= uint8_t(direction << 7);
    return iv;
}

// 128-EIA3 written out as the standard states it, over the raw generator's keystream.
uint32_t referenceEia3(const Bytes &key, uint32_t count, uint32_t bearer, uint32_t direction,
                       const Bytes &message, size_t length)
{
    // The message length rounded up to words, plus two. For 33 bits that is 4 words: window(33)
    // reads z[1] and z[2], and z[3] is the final word.
    const size_t l = (length + 31) / 32 + 2;
    const std::vector<uint32_t> z = keystream(key, eia3Iv(count, bearer, direction), l);
    // Returns the 32 keystream bits that start at bit i, so window(33) is z[1] << 1 | z[2] >> 31.
    // A whole-word position is handled apart because shifting a 32-bit value by 32 is undefined.
    auto window = [&](size_t i) {
        const size_t j = i / 32, r = i % 32;
        return r == 0 ? z[j] : z[j] << r | z[j + 1] >> (32 - r);
    };
    uint32_t t = 0;
    // Message bits count from the top of each byte. Each set bit adds the window at its own
    // position, while clear bits add nothing.
    for (size_t i = 0; i < length; ++i)
        if (message[i / 8] >> (7 - i % 8) & 1)
            t ^= window(i);
    return t ^ window(length) ^ z[l - 1];
}

// Bits from..from+count-1 of `message`, moved to the start of a buffer of their own.
Bytes bitsFrom(const Bytes &message, size_t from, size_t count)
{
    Bytes out(std::max<size_t>(1, (count + 7) / 8), 0);  // never empty: data() is not null
    // With from = 13, the first bit copied is bit 2 of byte 1 by value, and it lands in the top
    // bit of out[0]. Unused low bits of the last byte stay zero.
    for (size_t i = 0; i < count; ++i) {
        const size_t j = from + i;
        if (message[j / 8] >> (7 - j % 8) & 1)
            out[i / 8] |= uint8_t(0x80 >> (i % 8));
    }
    return out;
}

struct MacForms {
    std::string oneShot, streamed, cutAt;
};

// The MAC in its three forms: one-shot, one streaming call, and two streaming calls cut at bit
// `cut` (8 unless told), the second reading its bits from the start of its own buffer.
MacForms eia3AllForms(const Bytes &key, uint32_t count, uint32_t bearer, uint32_t direction,
                      const Bytes &message, size_t length, size_t cut = 8)
{
    MacForms forms;
    // One buffer serves all three forms, so each result is turned to hex before the next call
    // overwrites it.
    uint8_t mac[4];
    EXPECT_EQ(eia3_mac(key.data(), count, bearer, direction, message.data(), length, mac), ZUC_OK);
    forms.oneShot = toHex(mac, 4);

    zuc_state *st = eia3_init(key.data(), count, bearer, direction);
    EXPECT_EQ(eia3_process(st, message.data(), length), ZUC_OK);
    eia3_final(st, mac);
    forms.streamed = toHex(mac, 4);

    // Keeps the cut inside short messages. At length 1 the default cut of 8 becomes 1, and the
    // second call then gets zero bits.
    cut = std::min(cut, length);
    const Bytes rest = bitsFrom(message, cut, length - cut);
    st = eia3_init(key.data(), count, bearer, direction);
    EXPECT_EQ(eia3_process(st, message.data(), cut), ZUC_OK);
    EXPECT_EQ(eia3_process(st, rest.data(), length - cut), ZUC_OK);
    eia3_final(st, mac);
    forms.cutAt = toHex(mac, 4);
    return forms;
}

void expectAllForms(const MacForms &forms, const std::string &mac, size_t length)
{
    EXPECT_EQ(forms.oneShot, mac) << length << " bits";
    EXPECT_EQ(forms.streamed, mac) << length << " bits";
    EXPECT_EQ(forms.cutAt, mac) << length << " bits";
}

std::string hexWord(uint32_t w)
{
    const uint8_t b[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
    return toHex(b, 4);
}

// Runs a whole message through one fresh stream. Encryption is an XOR with the keystream, so the
// same call also decrypts.
Bytes eea3(const Bytes &key, uint32_t count, uint32_t bearer, uint32_t direction,
           const Bytes &in, size_t bits)
{
    Bytes out(in.size());
    ZucPtr st(eea3_init(key.data(), count, bearer, direction));
    EXPECT_EQ(eea3_process(st.get(), in.data(), bits, out.data()), ZUC_OK);
    return out;
}

using Zuc = ZucPathTest;

} // namespace

TEST_P(Zuc, KeystreamStandardSets)
{
    for (const auto &set : zucKeystreamSets()) {
        // The last listed word number sets how much keystream is made, so it must be the highest
        // in its set. Numbers start at 1, hence z[number - 1].
        const auto z = keystream(fromHex(set.key), fromHex(set.iv), set.words.back().first);
        for (const auto &[number, word] : set.words)
            EXPECT_EQ(hexWord(z[number - 1]), hexWord(word)) << set.key << " z" << number;
    }
}

TEST_P(Zuc, Eea3StandardSets)
{
    for (const auto &s : eea3Sets()) {
        const Bytes key = fromHex(s.key), plain = fromHex(s.plain);
        ASSERT_EQ(plain.size(), (s.bits + 7) / 8);
        const Bytes cipher = eea3(key, s.count, s.bearer, s.direction, plain, s.bits);
        EXPECT_EQ(toHex(cipher), s.cipher);
        EXPECT_EQ(toHex(eea3(key, s.count, s.bearer, s.direction, cipher, s.bits)), s.plain);
    }
}

TEST_P(Zuc, Eea3ByteCallsContinueOneKeystream)
{
    const Bytes key = pattern(16, 3), data = pattern(12, 4);
    Bytes whole(12), pieces(12);
    ZucPtr a(eea3_init(key.data(), 7, 3, 1));
    ASSERT_EQ(eea3_process(a.get(), data.data(), 96, whole.data()), ZUC_OK);
    ZucPtr b(eea3_init(key.data(), 7, 3, 1));
    // 40 bits are 5 bytes, which leaves three bytes of the second keystream word unused. The empty
    // call must not consume them, and the 56-bit call must start with them to match the single
    // 12-byte call.
    ASSERT_EQ(eea3_process(b.get(), data.data(), 40, pieces.data()), ZUC_OK);
    ASSERT_EQ(eea3_process(b.get(), data.data() + 5, 0, pieces.data() + 5), ZUC_OK);
    ASSERT_EQ(eea3_process(b.get(), data.data() + 5, 56, pieces.data() + 5), ZUC_OK);
    EXPECT_EQ(toHex(pieces), toHex(whole));
}

TEST_P(Zuc, Eea3PartialByteEndsTheStreamAndKeepsInputBits)
{
    const Bytes key = pattern(16, 5);
    const Bytes data = fromHex("a5a5ff");
    Bytes out(2), full(2);
    ZucPtr st(eea3_init(key.data(), 1, 2, 0));
    // 13 bits cover byte 0 and the top five bits of byte 1. The low three bits of out[1] must
    // equal those of 0xa5, which are 5.
    ASSERT_EQ(eea3_process(st.get(), data.data(), 13, out.data()), ZUC_OK);
    ZucPtr ref(eea3_init(key.data(), 1, 2, 0));
    ASSERT_EQ(eea3_process(ref.get(), data.data(), 16, full.data()), ZUC_OK);
    EXPECT_EQ(out[0], full[0]);
    EXPECT_EQ(out[1] & 0xf8, full[1] & 0xf8);
    EXPECT_EQ(out[1] & 0x07, data[1] & 0x07);

    Bytes more(3);
    // Once a call has ended inside a byte, the stream refuses even a call for zero bits.
    EXPECT_EQ(eea3_process(st.get(), data.data(), 8, more.data()), ZUC_ERR_ENDED);
    EXPECT_EQ(eea3_process(st.get(), data.data(), 0, more.data()), ZUC_ERR_ENDED);
}

TEST_P(Zuc, Eia3StandardSetsInAllForms)
{
    for (const auto &s : eia3Sets()) {
        const MacForms forms = eia3AllForms(fromHex(s.key), s.count, s.bearer, s.direction,
                                            fromHex(s.message), s.bits);
        expectAllForms(forms, s.mac, s.bits);
    }
}

// With a message of zero bits the MAC is the window at LENGTH XOR the final word: for 0, 32 and
// 64 bits that is word 0 ^ word 1, word 1 ^ word 2 and word 2 ^ word 3.
TEST_P(Zuc, Eia3FinalWordForWholeWordLengths)
{
    // Zero message bits select no windows, which leaves only the two closing terms. Four words are
    // enough because the 64-bit case reads z[2] and z[3].
    const Bytes key = pattern(16, 11);
    const auto z = keystream(key, eia3Iv(0x1234, 5, 1), 4);
    const Bytes zeros(8, 0);
    for (size_t words : {0, 1, 2})
        expectAllForms(eia3AllForms(key, 0x1234, 5, 1, zeros, 32 * words),
                       hexWord(z[words] ^ z[words + 1]), 32 * words);
}

TEST_P(Zuc, Eia3MatchesReferenceOverManyLengths)
{
    const Bytes key = pattern(16, 12);
    // The lengths sit on and around byte and word edges. Cutting at bits / 3 often splits a byte:
    // 100 bits are cut at 33, so the second call resumes one bit into a keystream word.
    for (size_t bits : {1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 100, 577, 1024}) {
        const Bytes message = pattern((bits + 7) / 8, uint8_t(bits));
        const uint32_t mac = referenceEia3(key, 0xdeadbeef, 0x1f, 0, message, bits);
        expectAllForms(eia3AllForms(key, 0xdeadbeef, 0x1f, 0, message, bits, bits / 3),
                       hexWord(mac), bits);
    }
}

// Random keys, IVs, parameters and lengths (1 to 4097 bytes) against libipsec-mb: the raw
// generator, 128-EEA3 in two calls cut at a random byte (and a last call whose length is not
// whole bytes), and 128-EIA3 in its three forms cut at a random bit.
TEST_P(Zuc, MatchesIpsecMbOnRandomInputs)
{
    // The fixed seed gives every path and every run the same inputs, so a failing round can be
    // repeated.
    std::mt19937 rng(0x5eed2a11);
    auto random = [&](size_t n) {
        Bytes b(n);
        for (auto &x : b)
            x = uint8_t(rng());
        return b;
    };
    auto below = [&](size_t n) { return size_t(rng() % n); };
    for (int round = 0; round < 60; ++round) {
        const Bytes key = random(16), iv = random(16);
        const size_t bytes = 1 + below(4097);
        const Bytes data = random(bytes);
        // Bearer stays below 32 and direction below 2, matching the five bits and the single bit
        // they take in the IV.
        const uint32_t count = uint32_t(rng()), bearer = uint32_t(below(32)),
                       direction = uint32_t(below(2));
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << bytes << " bytes");

        Bytes out(bytes);
        ZucPtr raw(zuc_new(key.data(), iv.data()));
        ASSERT_EQ(eea3_process(raw.get(), data.data(), bytes * 8, out.data()), ZUC_OK);
        EXPECT_EQ(toHex(out), toHex(ipsecMbZucXor(key, iv, data)));

        // The cut can be 0, which makes the first call empty, but it stays below the byte count,
        // so the last call has at least one bit.
        const size_t cut = below(bytes), lastBits = 1 + below(8);
        ZucPtr st(eea3_init(key.data(), count, bearer, direction));
        ASSERT_EQ(eea3_process(st.get(), data.data(), cut * 8, out.data()), ZUC_OK);
        // With 10 bytes, a cut at 4 and lastBits 3, the last call takes 48 - 5 = 43 bits.
        const size_t tailBits = (bytes - cut) * 8 - (8 - lastBits);
        ASSERT_EQ(eea3_process(st.get(), data.data() + cut, tailBits, out.data() + cut), ZUC_OK);
        Bytes expected = ipsecMbEea3(key, count, bearer, direction, data);
        // The reference encrypts whole bytes, so the bits past the end are put back from the
        // input. For lastBits 3 the mask is 0x1f, and for 8 it is 0.
        const uint8_t keep = uint8_t(0xff >> lastBits);
        expected[bytes - 1] = uint8_t((expected[bytes - 1] & ~keep) | (data[bytes - 1] & keep));
        EXPECT_EQ(toHex(out), toHex(expected));

        // Drops up to seven bits from the last byte. below(bits + 1) lets the MAC cut fall at
        // either end of the message as well as inside it.
        const size_t bits = bytes * 8 - below(8);
        const uint32_t mac = ipsecMbEia3(key, count, bearer, direction, data, bits);
        expectAllForms(eia3AllForms(key, count, bearer, direction, data, bits, below(bits + 1)),
                       hexWord(mac), bits);
    }
}

// The state is the same on every path, so a stream may change path between calls.
TEST_P(Zuc, StreamKeepsItsKeystreamAcrossAPathChange)
{
    const Bytes key = pattern(16, 21), data = pattern(301, 22);
    const Bytes whole = eea3(key, 9, 4, 0, data, data.size() * 8);
    Bytes pieces(data.size());
    ZucPtr st(eea3_init(key.data(), 9, 4, 0));
    // 101 bytes are 25 keystream words and one byte, so the path changes while three bytes of a
    // word are still unused.
    ASSERT_EQ(eea3_process(st.get(), data.data(), 101 * 8, pieces.data()), ZUC_OK);
    ASSERT_TRUE(zuc_use_path(zuc_path::portable));
    ASSERT_EQ(eea3_process(st.get(), data.data() + 101, 100 * 8, pieces.data() + 101), ZUC_OK);
    // Goes back to the path this case was started for, so the last 100 bytes continue on it from a
    // state the portable path advanced.
    ASSERT_TRUE(zuc_use_path(GetParam()));
    ASSERT_EQ(eea3_process(st.get(), data.data() + 201, 100 * 8, pieces.data() + 201), ZUC_OK);
    EXPECT_EQ(toHex(pieces), toHex(whole));
}

INSTANTIATE_TEST_SUITE_P(EveryPath, Zuc, kEveryZucPath, zucPathCaseName);

// Not parameterised, since these checks concern null arguments and not keystream. Constructors
// answer null with nullptr, process calls and the one-shot MAC answer ZUC_ERR_ARG, and the final
// and free calls return nothing.
TEST(ZucArguments, Checks)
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
