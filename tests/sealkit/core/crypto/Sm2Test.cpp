// SM2: the worked examples of the standard on the recommended curve, OpenSSL 3 as a peer for
// signatures and ciphertexts in both directions, key agreement, the KDF, and the refusals.

#include "rbg.h"
#include "sm2.h"
#include "sm3.h"

#include "Hex.h"
#include "OpenSslReference.h"
#include "OpenSslSm2.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace sealkit_test;

namespace {

// Deleter that ties a context to a unique_ptr. unique_ptr skips it for a null pointer, so a failed
// ECC_Init does not lead to a release call.
struct ContextFree {
    void operator()(ecc_context *ctx) const { ECC_Release(ctx); }
};
using ContextPtr = std::unique_ptr<ecc_context, ContextFree>;

// The bytes carry no terminating zero, so the size is exactly what gets hashed or encrypted.
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The first argument is taken by value and extended, so the caller's vector stays as it was.
Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The order n of the curve's base point, big-endian. Vectors of equal length compare byte by byte
// from the front, so < and >= on such values compare them as numbers.
const Bytes kN = fromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123");

// Big-endian 32-byte arithmetic modulo n for building edge cases, done with OpenSSL-free
// schoolbook code so the tests do not lean on the module's own arithmetic.
Bytes addMod(const Bytes &a, const Bytes &b, const Bytes &m)
{
    // One byte more than the operands, to hold the carry out of the top byte.
    Bytes r(33);
    unsigned carry = 0;
    for (int i = 31; i >= 0; --i) {
        carry += unsigned(a[size_t(i)]) + b[size_t(i)];
        r[size_t(i) + 1] = uint8_t(carry);
        carry >>= 8;
    }
    r[0] = uint8_t(carry);
    // The modulus gets a leading zero byte so that both vectors have 33 bytes; only then does >=
    // compare them as numbers.
    Bytes mm(1, 0);
    mm.insert(mm.end(), m.begin(), m.end());
    // A single subtraction is enough only while a + b < 2m, so both operands must be below m. For
    // example, (n - 1) + 1 gives n, which is reduced to 0.
    if (r >= mm) {
        int borrow = 0;
        for (int i = 32; i >= 0; --i) {
            // The int difference may go negative: 0x00 - 0x01 gives -1, which stores 0xFF and
            // borrows 1 from the next byte.
            int d = int(r[size_t(i)]) - mm[size_t(i)] - borrow;
            borrow = d < 0;
            r[size_t(i)] = uint8_t(d + (borrow ? 256 : 0));
        }
    }
    // For reduced operands the top byte is zero by now and can be dropped.
    return Bytes(r.begin() + 1, r.end());
}

// Computes m - a, for a not above m. For a = 0 the subtraction yields m itself, which the last
// line turns into 0 so that the result stays below m. For a = 1 and m = n the result is n - 1,
// ending in 4122.
Bytes negMod(const Bytes &a, const Bytes &m)
{
    Bytes r(32);
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        int d = int(m[size_t(i)]) - a[size_t(i)] - borrow;
        borrow = d < 0;
        r[size_t(i)] = uint8_t(d + (borrow ? 256 : 0));
    }
    return r == m ? Bytes(32, 0) : r;
}

Bytes zOf(const Bytes &id, const Bytes &publicKey)
{
    Bytes z(32);
    static const uint8_t none = 0;  // an empty ID still needs a pointer
    // The null first argument selects the recommended curve's parameters. The EXPECT reports a
    // failure but still returns z, which then holds zeros unless the call wrote to it.
    EXPECT_EQ(ECC_GetUserValueZ(nullptr, id.empty() ? &none : id.data(), id.size(),
                                publicKey.data(), z.data()),
              1);
    return z;
}

// e = SM3(Z || M), the value the module signs for a message.
Bytes digestOf(const std::string &id, const Bytes &publicKey, const Bytes &message)
{
    // Only Z comes from the module; the outer hash is OpenSSL's, so a wrong SM3 in the module does
    // not cancel itself out here.
    return opensslSm3(concat(zOf(text(id), publicKey), message));
}

// Fixture with an instantiated random generator, which key generation and nonces draw from, and a
// new context for the recommended curve in each test. There is no release of the generator:
// init_rbg_context keeps a context that exists, so tests run in one process share it.
class Sm2Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(init_rbg_context(), RBG_OK);
        uint8_t entropy[32];
        uint32_t length = sizeof(entropy);
        ASSERT_EQ(rbg_get_entropy(entropy, &length), RBG_OK);
        ASSERT_EQ(rbg_set_context(entropy, length), RBG_OK);
        // Null selects the built-in curve parameters.
        ctx.reset(ECC_Init(nullptr));
        ASSERT_TRUE(ctx);
    }

    Sm2Keys generate()
    {
        // Sm2Keys lists the private key first, whereas ECC_GenerateKeyPair takes the public key
        // first; swapping them would put 64 bytes into a 32-byte buffer.
        Sm2Keys keys{Bytes(32), Bytes(64)};
        EXPECT_EQ(ECC_GenerateKeyPair(ctx.get(), keys.publicKey.data(), keys.privateKey.data(),
                                      rbg_gen_rand),
                  1);
        return keys;
    }

    // Signs the digest e with a nonce given by the caller, which makes the result repeatable. The
    // return value is r || s; when a refusal is expected, callers ignore it.
    Bytes sign(const Bytes &e, const Bytes &d, const Bytes &k, int expected = 1)
    {
        Bytes sig(64);
        EXPECT_EQ(ECDSA_Signature(ctx.get(), e.data(), d.data(), sig.data(), k.data()), expected);
        return sig;
    }

    // The 32 bytes are not reduced or compared with n. As n starts with FFFFFFFE, a draw reaches n
    // or more only about once in 2^32.
    Bytes randomK()
    {
        Bytes k(32);
        EXPECT_EQ(rbg_gen_rand(k.data(), 32), RBG_OK);
        return k;
    }

    ContextPtr ctx;
};

// The worked examples on the recommended curve.
const Bytes kStdD = fromHex("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8");
// X || Y, 32 bytes each, without the 04 byte that marks an uncompressed point in other encodings.
const Bytes kStdPub = fromHex(
    "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020"
    "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13");
// The signature example and the encryption example both use this k.
const Bytes kStdK = fromHex("59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21");

} // namespace

TEST(Sm2Curve, BuiltInParametersAreOpenSslsSm2Curve)
{
    // Compared as hex text so that a mismatch prints readable values.
    EXPECT_EQ(toHex(ECC_SM2_PARAMS, ECC_PARAMS_SIZE), toHex(opensslSm2CurveParams()));
}

TEST(Sm2Curve, InitAndReleaseArguments)
{
    EXPECT_EQ(ECC_Release(nullptr), -1);
    Bytes even(ECC_SM2_PARAMS, ECC_SM2_PARAMS + ECC_PARAMS_SIZE);
    // The block starts with p, so byte 31 is p's lowest byte; clearing its last bit turns FF into
    // FE.
    even[31] &= 0xFE;
    EXPECT_EQ(ECC_Init(even.data()), nullptr) << "no Montgomery form for an even modulus";
    Bytes evenOrder(ECC_SM2_PARAMS, ECC_SM2_PARAMS + ECC_PARAMS_SIZE);
    // n ends the block; its last byte 23 becomes 22.
    evenOrder[ECC_PARAMS_SIZE - 1] &= 0xFE;
    EXPECT_EQ(ECC_Init(evenOrder.data()), nullptr) << "no arithmetic modulo an even n";
    // Held as a raw pointer so that the return value of ECC_Release can be checked at the end.
    ecc_context *explicitBlock = ECC_Init(ECC_SM2_PARAMS);
    ASSERT_NE(explicitBlock, nullptr);
    EXPECT_EQ(0, std::memcmp(explicitBlock->params, ECC_SM2_PARAMS, ECC_PARAMS_SIZE));
    // Counts of 32-bit words: 8 x 32 = 256 bits.
    EXPECT_EQ(explicitBlock->n_count, 8u);
    EXPECT_EQ(explicitBlock->p_count, 8u);
    // p ends in FFFFFFFF, which is -1 modulo 2^32. The inverse of -1 is -1, and its negative is 1.
    EXPECT_EQ(explicitBlock->p_inv, 1u) << "-p^-1 mod 2^32 of the recommended p";
    EXPECT_EQ(ECC_Release(explicitBlock), 1);
}

TEST_F(Sm2Test, StandardSignatureExample)
{
    // The empty point argument stands for the base point G, so this computes d G. Checking the
    // pair first shows that a later mismatch does not come from the example data.
    EXPECT_EQ(toHex(opensslSm2Multiply({}, kStdD)), toHex(kStdPub)) << "example key pair";
    const Bytes z = zOf(text("1234567812345678"), kStdPub);
    EXPECT_EQ(toHex(z), "b2e14c5c79c6df5b85f4fe7ed8db7a262b9da7e07ccb0ea9f4747b8ccda8a4f3");
    // Z binds the signer's ID, the curve and the public key to the message, so the digest signed
    // is not that of the message alone.
    const Bytes e = opensslSm3(concat(z, text("message digest")));
    EXPECT_EQ(toHex(e), "f0b43e94ba45accaace692ed534382eb17e6ab5a19ce7b31f4486fdfc0d28640");
    // With k fixed the signature is determined, so it can be compared byte for byte with the
    // example.
    const Bytes sig = sign(e, kStdD, kStdK);
    EXPECT_EQ(toHex(sig), toHex(fromHex(
                              "F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3"
                              "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA")));
    EXPECT_EQ(ECDSA_Verification(ctx.get(), e.data(), kStdPub.data(), sig.data()), 1);
}

TEST_F(Sm2Test, StandardEncryptionExample)
{
    const Bytes message = text("encryption standard");
    // A ciphertext is 96 bytes longer than its message: 64 for the point C1 and 32 for the hash
    // C3. Here that is 19 + 96 = 115.
    Bytes cipher(message.size() + 96);
    ASSERT_EQ(ECES_Encryption(ctx.get(), message.data(), uint32_t(message.size()), kStdPub.data(),
                              cipher.data(), kStdK.data()),
              1);
    EXPECT_EQ(toHex(cipher),
              toHex(fromHex("04EBFC718E8D1798620432268E77FEB6415E2EDE0E073C0F4F640ECD2E149A73"
                            "E858F9D81E5430A57B36DAAB8F950A3C64E6EE6A63094D99283AFF767E124DF0"
                            "59983C18F809E262923C53AEC295D30383B54E39D609D160AFCB1908D0BD8766"
                            "21886CA989CA9C7D58087307CA93092D651EFA")))
        << "C1 || C3 || C2";
    Bytes plain(message.size());
    EXPECT_EQ(ECES_Decryption(ctx.get(), cipher.data(), uint32_t(cipher.size()), kStdD.data(),
                              plain.data()),
              1);
    EXPECT_EQ(plain, message);
}

TEST_F(Sm2Test, StandardKeyAgreementExample)
{
    const Bytes dA = fromHex("81EB26E941BB5AF16DF116495F90695272AE2CD63D6C4AE1678418BE48230029");
    const Bytes pA = fromHex("160E12897DF4EDB61DD812FEB96748FBD3CCF4FFE26AA6F6DB9540AF49C94232"
                             "4A7DAD08BB9A459531694BEB20AA489D6649975E1BFCF8C4741B78B4B223007F");
    const Bytes rA = fromHex("D4DE15474DB74D06491C440D305E012400990F3E390C7E87153C12DB2EA60BB3");
    const Bytes dB = fromHex("785129917D45A9EA5437A59356B82338EAADDA6CEB199088F14AE10DEFA229B5");
    const Bytes pB = fromHex("6AE848C57C53C7B1B5FA99EB2286AF078BA64C64591B8B566F7357D576F16DFB"
                             "EE489D771621A27B36C5C7992062E9CD09A9264386F3FBEA54DFF69305621C4D");
    const Bytes rB = fromHex("7E07124814B309489125EAED101113164EBF0F3458C5BD88335C1F9D596243D6");
    // OpenSSL derives the temporary public keys from rA and rB, and the checks below hold them
    // against the example's values before they go into the agreement.
    const Bytes RA = opensslSm2Multiply({}, rA), RB = opensslSm2Multiply({}, rB);
    EXPECT_EQ(toHex(RA), toHex(fromHex(
                             "64CED1BDBC99D590049B434D0FD73428CF608A5DB8FE5CE07F15026940BAE40E"
                             "376629C7AB21E7DB260922499DDB118F07CE8EAAE3E7720AFEF6A5CC062070C0")));
    EXPECT_EQ(toHex(RB), toHex(fromHex(
                             "ACC27688A6F7B706098BC91FF3AD1BFF7DC2802CDB14CCCCDB0A90471F9BD707"
                             "2FEDAC0494B2FFC4D6853876C79B8F301C6573AD0AA50F39FC87181E1A1B46FE")));
    const Bytes zA = zOf(text("1234567812345678"), pA), zB = zOf(text("1234567812345678"), pB);

    Bytes keyA(16), keyB(16);
    // The first argument is 1 for the initiator A and 0 for the responder B. Each side passes its
    // own Z and keys first and the peer's after them.
    EXPECT_EQ(ECKA_CalcShareKey(1, zA.data(), dA.data(), rA.data(), RA.data(), zB.data(), pB.data(),
                                RB.data(), 16, keyA.data()),
              1);
    EXPECT_EQ(ECKA_CalcShareKey(0, zB.data(), dB.data(), rB.data(), RB.data(), zA.data(), pA.data(),
                                RA.data(), 16, keyB.data()),
              1);
    EXPECT_EQ(toHex(keyA), "6c89347354de2484c60b4ab1fde4c6e5");
    // Equality with keyA also fixes B's key to the example's value, since keyA was compared with
    // it above.
    EXPECT_EQ(keyB, keyA);
}

TEST_F(Sm2Test, KeyAgreementGivesOneKeyOnBothSidesForAnyLength)
{
    // The second pair of each side serves as its temporary key; any valid key pair will do.
    const Sm2Keys a = generate(), b = generate(), ra = generate(), rb = generate();
    const Bytes zA = zOf(text("alice"), a.publicKey), zB = zOf(text("bob@example"), b.publicKey);
    // The KDF yields 32 bytes per hash, so these lengths cover part of a block, one whole block,
    // one byte of a second block, and 100 bytes, which take four blocks.
    for (uint32_t length : {1u, 16u, 32u, 33u, 100u}) {
        SCOPED_TRACE(length);
        Bytes keyA(length), keyB(length);
        ASSERT_EQ(ECKA_CalcShareKey(1, zA.data(), a.privateKey.data(), ra.privateKey.data(),
                                    ra.publicKey.data(), zB.data(), b.publicKey.data(),
                                    rb.publicKey.data(), length, keyA.data()),
                  1);
        ASSERT_EQ(ECKA_CalcShareKey(0, zB.data(), b.privateKey.data(), rb.privateKey.data(),
                                    rb.publicKey.data(), zA.data(), a.publicKey.data(),
                                    ra.publicKey.data(), length, keyB.data()),
                  1);
        EXPECT_EQ(keyA, keyB);
    }
    // Swapped roles put Z_A and Z_B the other way round, so both sides claiming A disagree.
    Bytes keyA(16), keyB(16);
    // The return codes are not looked at, but the comparison still catches two calls that write
    // nothing: both keys would stay zero and be equal.
    ECKA_CalcShareKey(1, zA.data(), a.privateKey.data(), ra.privateKey.data(), ra.publicKey.data(),
                      zB.data(), b.publicKey.data(), rb.publicKey.data(), 16, keyA.data());
    ECKA_CalcShareKey(1, zB.data(), b.privateKey.data(), rb.privateKey.data(), rb.publicKey.data(),
                      zA.data(), a.publicKey.data(), ra.publicKey.data(), 16, keyB.data());
    EXPECT_NE(keyA, keyB);
}

TEST_F(Sm2Test, KeyAgreementRefusesAPeerPointOffTheCurve)
{
    const Sm2Keys a = generate(), b = generate(), ra = generate();
    Bytes rb = generate().publicKey;
    // Flipping the lowest bit moves Y by one. A given X has only Y and p - Y on the curve, so the
    // point leaves it.
    rb[63] ^= 1;
    // An arbitrary value serves for both Z inputs, since the call is to be refused because of the
    // peer's point.
    const Bytes z(32, 7);
    Bytes key(16);
    EXPECT_EQ(ECKA_CalcShareKey(1, z.data(), a.privateKey.data(), ra.privateKey.data(),
                                ra.publicKey.data(), z.data(), b.publicKey.data(), rb.data(), 16,
                                key.data()),
              -1);
}

TEST(Sm2Kdf, BlocksAreHashesOfZAndABigEndianCounter)
{
    const Bytes z = pattern(64, 3);
    // The counter is four bytes long and starts at 1, not 0.
    const Bytes block1 = opensslSm3(concat(z, fromHex("00000001")));
    const Bytes block2 = opensslSm3(concat(z, fromHex("00000002")));
    // The filler 0xEE makes a write past the requested length visible.
    Bytes out(40, 0xEE);
    EXPECT_EQ(sm3_kdf(out.data(), z.data(), z.size(), 0, 0), 1);
    EXPECT_EQ(out, Bytes(40, 0xEE)) << "0 bytes writes nothing";
    // 33 bytes need all of the first block and one byte of the second, so this covers both the
    // counter step and the cut in the last block.
    EXPECT_EQ(sm3_kdf(out.data(), z.data(), z.size(), 33, 0), 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), block1);
    EXPECT_EQ(out[32], block2[0]);
    EXPECT_EQ(out[33], 0xEE) << "nothing past the asked length";
    EXPECT_EQ(sm3_kdf(out.data(), z.data(), z.size(), 32, 0), 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), block1);
}

TEST(Sm2UserValue, ArgumentsAndIdLengthLimit)
{
    // The ID is one byte over the limit: 8192 bytes are 65536 bits, one more than the 16-bit
    // length field can hold. The public key is 64 filler bytes.
    const Bytes pub(64, 1), id(ECC_MAX_ID_LENGTH + 1, 'a');
    Bytes z(32);
    // A null ID is refused even with length 0, which is why zOf passes a pointer to a dummy byte
    // for an empty ID.
    EXPECT_EQ(ECC_GetUserValueZ(nullptr, nullptr, 0, pub.data(), z.data()), -1);
    EXPECT_EQ(ECC_GetUserValueZ(nullptr, id.data(), id.size(), nullptr, z.data()), -1);
    EXPECT_EQ(ECC_GetUserValueZ(nullptr, id.data(), id.size(), pub.data(), nullptr), -1);
    EXPECT_EQ(ECC_GetUserValueZ(nullptr, id.data(), id.size(), pub.data(), z.data()), -1)
        << "ENTL holds at most 65535 bits";
    // The largest ID that is accepted: 8191 x 8 = 65528 bits. The expected hash below is built
    // from the length field, the ID, bytes 32 to 159 of the parameter block (a, b and G) and the
    // public key.
    ASSERT_EQ(ECC_GetUserValueZ(nullptr, id.data(), ECC_MAX_ID_LENGTH, pub.data(), z.data()), 1);
    // ENTL of 8191 bytes is 0xFFF8.
    const Bytes expected = opensslSm3(
        concat(concat(concat(fromHex("FFF8"), Bytes(id.begin(), id.end() - 1)),
                      Bytes(ECC_SM2_PARAMS + 32, ECC_SM2_PARAMS + 160)),
               pub));
    EXPECT_EQ(z, expected);
    Bytes zExplicit(32);
    // Naming the recommended block must give the same Z as passing null, which is what zOf does.
    ECC_GetUserValueZ(ECC_SM2_PARAMS, id.data(), 16, pub.data(), zExplicit.data());
    EXPECT_EQ(zExplicit, zOf(Bytes(id.begin(), id.begin() + 16), pub));
}

TEST_F(Sm2Test, GeneratedKeysAreUsableByOpenSsl)
{
    // Several keys are made because a single one could miss a fault that depends on the value
    // drawn.
    for (int i = 0; i < 4; ++i) {
        const Sm2Keys keys = generate();
        EXPECT_EQ(toHex(opensslSm2Multiply({}, keys.privateKey)), toHex(keys.publicKey));
        // Both vectors have 32 bytes, so this compares the numbers.
        EXPECT_LT(keys.privateKey, kN);
        EXPECT_NE(keys.privateKey, Bytes(32, 0));
    }
    Bytes pub(64);
    // Each of the three calls has exactly one null argument, so each refusal has a single cause.
    EXPECT_EQ(ECC_GenerateKeyPair(ctx.get(), pub.data(), nullptr, rbg_gen_rand), -1);
    EXPECT_EQ(ECC_GenerateKeyPair(nullptr, pub.data(), pub.data(), rbg_gen_rand), -1);
    EXPECT_EQ(ECC_GenerateKeyPair(ctx.get(), pub.data(), pub.data(), nullptr), -1);
}

// Key generation draws from the source its caller names: a scripted source shows which draws
// it keeps, and one that keeps failing or giving zero ends the generation after 16 draws.
struct ScriptedSource {
    // Static, because the source is handed over as a plain function pointer, with no argument
    // through which to pass a state.
    static std::vector<Bytes> draws;   // the last one repeats; an empty one fails
    static int calls;
    // Stands in for rbg_gen_rand: 0 means success and any other value failure. On failure the
    // buffer is left untouched.
    static uint32_t draw(uint8_t *buffer, uint32_t length)
    {
        // The index stops at the last entry, so a script of three entries gives them in order and
        // then repeats the third. The script must hold at least one entry, since size() - 1 would
        // wrap round for an empty one.
        const Bytes &next = draws[std::min<size_t>(size_t(calls), draws.size() - 1)];
        // Counted before the check, so that failed draws are included in the number the tests
        // compare.
        ++calls;
        if (next.empty() || next.size() != length)
            return 1;
        std::copy(next.begin(), next.end(), buffer);
        return 0;
    }
};
// Script and counter are shared by the tests below, so each sets them before it relies on them.
std::vector<Bytes> ScriptedSource::draws;
int ScriptedSource::calls = 0;

TEST(Sm2KeyGeneration, DrawsFromTheCallersSource)
{
    // No fixture is needed here, as the scripted source replaces the random generator.
    ContextPtr ctx(ECC_Init(nullptr));
    ASSERT_TRUE(ctx);
    const Bytes d = fromHex("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8");
    // Expected return code and number of draws for each script. A failed draw and a zero draw are
    // both skipped, so in the second case the third draw becomes the key.
    const struct {
        const char *what;
        std::vector<Bytes> draws;
        int rc, calls;
    } cases[] = {
        {"first draw kept", {d}, 1, 1},
        {"a failed and a zero draw are drawn again", {Bytes(), Bytes(32, 0), d}, 1, 3},
        {"a failing source", {Bytes()}, ECC_ERR_KEYGEN_DRAWS, ECC_KEYGEN_MAX_DRAWS},
        {"a source of zeros", {Bytes(32, 0)}, ECC_ERR_KEYGEN_DRAWS, ECC_KEYGEN_MAX_DRAWS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for each case, because the counter also selects the entry that is drawn next.
        ScriptedSource::draws = c.draws;
        ScriptedSource::calls = 0;
        Bytes pub(64), priv(32);
        EXPECT_EQ(ECC_GenerateKeyPair(ctx.get(), pub.data(), priv.data(), ScriptedSource::draw),
                  c.rc);
        EXPECT_EQ(ScriptedSource::calls, c.calls);
        // The keys are compared only after success; the refused cases promise no key.
        if (c.rc == 1) {
            EXPECT_EQ(toHex(priv), toHex(d));
            EXPECT_EQ(toHex(pub), toHex(opensslSm2Multiply({}, d)));
        }
    }
}

// Nonces for the token libraries' software signing: a draw is kept only inside [1, n-1]; a
// failing source ends at once, and a key that never signs (1 + d has no inverse) after 64 draws.
TEST(Sm2Nonce, DrawsBelowNAndSignsWithTheKeptDraw)
{
    ContextPtr ctx(ECC_Init(nullptr));
    ASSERT_TRUE(ctx);
    const Bytes e = fromHex("F0B43E94BA45ACCAACE692ED534382EB17E6AB5A19CE7B31F4486FDFC0D28640");
    const Bytes stdSignature = fromHex(
        "F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3"
        "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA");
    // 63 zeros and a 1 make 64 hex digits, so this is 0 - 1 modulo n, the largest nonce that is
    // accepted.
    const Bytes nMinus1 = negMod(fromHex(std::string(63, '0') + "1"), kN);
    // The last column is the nonce that must be kept. In the second case 0, n and 2^256 - 1 are
    // passed over and the fourth draw, n - 1, is taken.
    const struct {
        const char *what;
        std::vector<Bytes> draws;
        Bytes d;
        int rc, calls;
        Bytes k;
    } cases[] = {
        {"first draw kept", {kStdK}, kStdD, 1, 1, kStdK},
        {"0, n and above n drawn again", {Bytes(32, 0), kN, Bytes(32, 0xFF), nMinus1}, kStdD, 1,
         4, nMinus1},
        {"a failing source", {Bytes()}, kStdD, -1, 1, {}},
        {"a source of n", {kN}, kStdD, -1, ECC_NONCE_MAX_DRAWS, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSource::draws = c.draws;
        ScriptedSource::calls = 0;
        // Filled with a value other than zero, so that the wipe after a refusal can be seen.
        Bytes k(32, 0xAA);
        EXPECT_EQ(ECC_DrawNonce(ctx.get(), k.data(), ScriptedSource::draw), c.rc);
        EXPECT_EQ(ScriptedSource::calls, c.calls);
        EXPECT_EQ(toHex(k), toHex(c.rc == 1 ? c.k : Bytes(32, 0))) << "a refused draw is wiped";
    }

    Bytes sig(64);
    // The zero is passed over, so the signature is made with the example's k and must match the
    // example's, after two draws.
    ScriptedSource::draws = {Bytes(32, 0), kStdK};
    ScriptedSource::calls = 0;
    EXPECT_EQ(ECDSA_SignWithDrawnNonce(ctx.get(), e.data(), kStdD.data(), sig.data(),
                                       ScriptedSource::draw),
              1);
    EXPECT_EQ(toHex(sig), toHex(stdSignature));
    EXPECT_EQ(ScriptedSource::calls, 2);

    // The source offers a usable nonce, so the refusal can only come from the key: with d = n - 1,
    // 1 + d is 0 modulo n and has no inverse.
    ScriptedSource::draws = {kStdK};
    ScriptedSource::calls = 0;
    EXPECT_EQ(ECDSA_SignWithDrawnNonce(ctx.get(), e.data(), nMinus1.data(), sig.data(),
                                       ScriptedSource::draw),
              -1);
    EXPECT_EQ(ScriptedSource::calls, 0) << "a key that signs nothing is refused before any draw";
    // Now the key is good and the source fails.
    ScriptedSource::draws = {Bytes()};
    EXPECT_EQ(ECDSA_SignWithDrawnNonce(ctx.get(), e.data(), kStdD.data(), sig.data(),
                                       ScriptedSource::draw),
              -1);
    EXPECT_EQ(ECDSA_SignWithDrawnNonce(ctx.get(), e.data(), kStdD.data(), sig.data(), nullptr),
              -1);
}

// The default ID 1234567812345678 (passed to OpenSSL), and OpenSSL 3.0's own default: no ID.
TEST_F(Sm2Test, OpenSslSignaturesVerifyHereAndOursThere)
{
    const Sm2Keys keys = opensslSm2Generate();
    // The ID enters Z and so the digest; both sides must use the same one for a signature to
    // verify.
    for (const std::string &id : {std::string(kSm2DefaultId), std::string()}) {
        for (size_t len : {0u, 1u, 55u, 64u, 1000u}) {
            SCOPED_TRACE("id '" + id + "', length " + std::to_string(len));
            const Bytes message = pattern(len, uint8_t(len));
            // The public key is OpenSSL's, and both directions below use this digest on the
            // module's side. OpenSSL is given the message and the ID and forms the digest itself.
            const Bytes e = digestOf(id, keys.publicKey, message);

            const Bytes theirs = opensslSm2Sign(keys, message, id);
            EXPECT_EQ(ECDSA_Verification(ctx.get(), e.data(), keys.publicKey.data(), theirs.data()),
                      1);

            // Signing with OpenSSL's private key lets the same public key check both directions.
            const Bytes ours = sign(e, keys.privateKey, randomK());
            EXPECT_TRUE(opensslSm2Verify(keys.publicKey, message, ours, id));
            Bytes other = message;
            // One more byte changes the digest, so OpenSSL must refuse the signature. This shows
            // that the acceptance above depends on the message.
            other.push_back(0);
            EXPECT_FALSE(opensslSm2Verify(keys.publicKey, other, ours, id));
        }
    }
}

TEST_F(Sm2Test, CiphertextsCrossWithOpenSslBothWays)
{
    // The keys come from the module here, so this also shows that OpenSSL can decrypt with a
    // generated private key.
    const Sm2Keys keys = generate();
    // 31, 32 and 33 bytes lie around the KDF's 32-byte block; the larger ones need many blocks.
    for (size_t len : {1u, 31u, 32u, 33u, 600u, 5000u}) {
        SCOPED_TRACE(len);
        const Bytes message = pattern(len, uint8_t(len + 1));

        // A k whose key stream is all zero is refused (-3), and the caller draws another: for
        // one byte that is one k in 256.
        Bytes ours(len + 96);
        // Starting at -3 lets the loop begin. Any other code ends it, so a different error is not
        // hidden by a retry. For one byte, eight refusals in a row have a chance of 1 in 2^64.
        int rc = -3;
        for (int tries = 0; tries < 8 && rc == -3; ++tries)
            rc = ECES_Encryption(ctx.get(), message.data(), uint32_t(len), keys.publicKey.data(), ours.data(),
                                 randomK().data());
        ASSERT_EQ(rc, 1);
        EXPECT_EQ(opensslSm2Decrypt(keys, ours), message);

        const Bytes theirs = opensslSm2Encrypt(keys.publicKey, message);
        // The helper returns the raw C1 || C3 || C2 form, with the same 96 bytes of overhead as
        // the module's output.
        ASSERT_EQ(theirs.size(), len + 96);
        Bytes plain(len);
        EXPECT_EQ(ECES_Decryption(ctx.get(), theirs.data(), uint32_t(theirs.size()),
                                  keys.privateKey.data(), plain.data()),
                  1);
        EXPECT_EQ(plain, message);
    }
}

TEST_F(Sm2Test, VerificationRefusals)
{
    const Sm2Keys keys = generate();
    const Bytes e = pattern(32, 9);
    const Bytes sig = sign(e, keys.privateKey, randomK());
    const Bytes r(sig.begin(), sig.begin() + 32), s(sig.begin() + 32, sig.end());
    const Bytes zero(32, 0);
    // The code tells which check failed: -2 for r outside [1, n-1], -3 for s outside it, and -4
    // when both are in range but the signature does not hold. With r + s = n the sum t is 0 modulo
    // n, so it also ends in -4.
    const struct {
        const char *name;
        Bytes r, s, e;
        int expected;
    } cases[] = {
        {"valid", r, s, e, 1},
        {"r = 0", zero, s, e, -2},
        {"r = n", kN, s, e, -2},
        {"r > n", Bytes(32, 0xFF), s, e, -2},
        {"s = 0", r, zero, e, -3},
        {"s = n", r, kN, e, -3},
        {"r + s = n", r, negMod(r, kN), e, -4},
        {"other e", r, s, pattern(32, 10), -4},
        {"other s", r, addMod(s, fromHex(std::string(63, '0') + "1"), kN), e, -4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the parts named in the row differ from the valid signature, which the first row
        // shows to be accepted.
        const Bytes candidate = concat(c.r, c.s);
        EXPECT_EQ(ECDSA_Verification(ctx.get(), c.e.data(), keys.publicKey.data(), candidate.data()),
                  c.expected);
    }
    // Null arguments have a code of their own, -1, apart from the verdicts above.
    EXPECT_EQ(ECDSA_Verification(ctx.get(), nullptr, keys.publicKey.data(), sig.data()), -1);
    EXPECT_EQ(ECDSA_Verification(ctx.get(), e.data(), keys.publicKey.data(), nullptr), -1);
}

// k yields no signature when k = 0, r = 0 or r + k = n. With a fixed k, x1 = r - e (mod n) is
// known from one signature, and e can then be chosen to make r take any value.
TEST_F(Sm2Test, SignatureRefusesUnusableK)
{
    const Sm2Keys keys = generate();
    const Bytes k = fromHex("1234567890ABCDEF1234567890ABCDEF1234567890ABCDEF1234567890ABCDEF");
    const Bytes e0 = pattern(32, 5);
    const Bytes sig = sign(e0, keys.privateKey, k);
    // Since r = e + x1 modulo n, subtracting e0 from r leaves x1. It depends on k alone, so it
    // stays the same for the other digests below.
    const Bytes x1 = addMod(Bytes(sig.begin(), sig.begin() + 32), negMod(e0, kN), kN);

    // With e = -x1 the sum e + x1 is 0.
    const Bytes eForRZero = negMod(x1, kN);                           // r = 0
    // With e = -k - x1 the result is r = -k, that is n - k, and so r + k = n.
    const Bytes eForRPlusKN = addMod(negMod(k, kN), negMod(x1, kN), kN);  // r = n - k
    sign(eForRZero, keys.privateKey, k, -2);
    sign(eForRPlusKN, keys.privateKey, k, -2);
    // The digest and key are the ones that signed above, so only the zero k can cause this
    // refusal.
    sign(e0, keys.privateKey, Bytes(32, 0), -2);
    const Bytes nMinus1 = negMod(fromHex(std::string(63, '0') + "1"), kN);
    sign(e0, nMinus1, k, ECC_ERR_INVALID_KEY);  // 1 + d has no inverse: no private key
    Bytes out(64);
    EXPECT_EQ(ECDSA_Signature(ctx.get(), e0.data(), keys.privateKey.data(), out.data(), nullptr), -1);
    EXPECT_EQ(ECDSA_Signature(nullptr, e0.data(), keys.privateKey.data(), out.data(), k.data()), -1);
}

// A k whose top word is not below n's is shifted down as a private key is, so it still signs.
TEST_F(Sm2Test, SignatureWithLargeKTakesTheTopWordReduction)
{
    const Sm2Keys keys = generate();
    const Bytes e = pattern(32, 4);
    Bytes k = randomK();
    // The top word FFFFFFFF is above n's top word FFFFFFFE, which makes k larger than n whatever
    // the remaining 28 random bytes are.
    k[0] = k[1] = k[2] = k[3] = 0xFF;
    const Bytes sig = sign(e, keys.privateKey, k);
    EXPECT_EQ(ECDSA_Verification(ctx.get(), e.data(), keys.publicKey.data(), sig.data()), 1);
    Bytes reduced = k;
    reduced[0] = 0x7F;  // 0xFFFFFFFF >> 1
    // Signing is deterministic for a given k, so equal signatures show that the large k was used
    // as the reduced one. Only the top word changes: FFFFFFFF becomes 7FFFFFFF, and the other
    // bytes stay.
    EXPECT_EQ(sign(e, keys.privateKey, reduced), sig);
}

// Short secret scalars give the same points as OpenSSL (they are recoded to full length first).
TEST_F(Sm2Test, ShortScalarsGiveOpenSslsPoints)
{
    const Sm2Keys keys = generate();
    const Bytes e = pattern(32, 8);
    // The scalars range from one to 66 bits; the longer ones include values just below and at a
    // power of two.
    for (const char *k : {"01", "02", "03", "0FFFFF", "100000", "010000000001",
                          "1FFFFFFFFFFFFFFFFF", "200000000000000000"}) {
        SCOPED_TRACE(k);
        const std::string hex(k);
        // Pads on the left to 64 hex digits, so "0FFFFF" gets 58 zeros in front and keeps its
        // value.
        const Bytes scalar = fromHex(std::string(64 - hex.size(), '0') + hex);
        // The temporary signature lives until the end of the full expression, so its data pointer
        // is valid during the call.
        EXPECT_EQ(ECDSA_Verification(ctx.get(), e.data(), keys.publicKey.data(),
                                     sign(e, keys.privateKey, scalar).data()),
                  1);
        // 32 bytes of message: a single byte's key stream is all zero (refused) once in 256 keys.
        const Bytes m = pattern(32, 0x42);
        Bytes c(m.size() + 96);
        ASSERT_EQ(ECES_Encryption(ctx.get(), m.data(), m.size(), keys.publicKey.data(), c.data(),
                                  scalar.data()),
                  1);
        // C1 is k G, so the ciphertext shows the result of the scalar multiplication, both
        // coordinates, for comparison with OpenSSL.
        EXPECT_EQ(Bytes(c.begin(), c.begin() + 64), opensslSm2Multiply({}, scalar));
    }
}

// Every scalar is recoded to one length, so a short secret takes as many steps as a long one:
// the digits form a windowed NAF of k mod n plus n or 2n, whichever has 257 bits (checked with
// OpenSSL's big numbers).
TEST_F(Sm2Test, ScalarsAreRecodedToOneLength)
{
    using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
    // BN_bin2bn reads big-endian bytes, the order used for the scalars; with a null target it
    // allocates a number, which the unique_ptr then frees.
    const auto bn = [](const Bytes &b) {
        return Bn(BN_bin2bn(b.data(), int(b.size()), nullptr), BN_free);
    };
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> bnCtx(BN_CTX_new(), BN_CTX_free);
    const Bn n = bn(kN);
    Bytes twoTo100(32, 0);
    // Byte 19 has 12 bytes, or 96 bits, below it, and 0x10 is bit 4 of that byte: 96 + 4 = 100.
    twoTo100[32 - 13] = 0x10;  // bit 100
    const Bytes nMinus1 = fromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54122");
    const Bytes one = fromHex(std::string(63, '0') + "1");
    // The values cover a small scalar, a single high bit, the largest reduced scalar, and two that
    // are not below n and so are reduced first.
    for (const Bytes &k : {one, twoTo100, nMinus1, kN, Bytes(32, 0xFF)}) {
        SCOPED_TRACE(toHex(k));
        int8_t digits[ECC_MAX_SCALAR_DIGITS];
        int width = 0;
        // A number of 257 bits may need 258 digits, because a negative digit below can carry one
        // place past the top bit.
        ASSERT_EQ(ecc_recode_scalar(ctx.get(), k.data(), digits, &width), 258);
        EXPECT_EQ(width, 5);
        // The digits are added up here again as the sum of digit x 2^i, to be compared with the
        // number they should stand for.
        Bn sum(BN_new(), BN_free), term(BN_new(), BN_free);
        // Far enough below 0 for the first non-zero digit to pass the distance check.
        int lastNonZero = -100;
        for (int i = 0; i < 258; ++i) {
            // Widened from int8_t, so that the messages print a number and not a character.
            const int d = digits[i];
            if (d == 0)
                continue;
            EXPECT_TRUE(d % 2 != 0 && d > -32 && d < 32) << "digit " << i << " = " << d;
            // Two non-zero digits must be at least 5 places apart, which limits how many additions
            // a multiplication needs.
            EXPECT_GE(i - lastNonZero, 5) << "digits " << lastNonZero << " and " << i;
            lastNonZero = i;
            // BN_set_word takes an unsigned word, so the term is built from the magnitude and the
            // sign decides between adding and subtracting. A -3 at place 0 and a 1 at place 5
            // would give 32 - 3 = 29.
            BN_set_word(term.get(), static_cast<BN_ULONG>(d < 0 ? -d : d));
            BN_lshift(term.get(), term.get(), i);
            if (d > 0)
                BN_add(sum.get(), sum.get(), term.get());
            else
                BN_sub(sum.get(), sum.get(), term.get());
        }
        Bn expected(BN_new(), BN_free);
        // BN_nnmod gives a result from 0 to n - 1: n becomes 0, and 2^256 - 1 becomes 2^256 - 1 -
        // n.
        BN_nnmod(expected.get(), bn(k).get(), n.get(), bnCtx.get());
        BN_add(expected.get(), expected.get(), n.get());
        // For k = 1, n + 1 has only 256 bits, so n is added again and 2n + 1 has 257. For k = n -
        // 1 the first sum, 2n - 1, already has 257 bits and is kept.
        if (BN_num_bits(expected.get()) < 257)
            BN_add(expected.get(), expected.get(), n.get());
        EXPECT_EQ(BN_num_bits(expected.get()), 257);
        EXPECT_EQ(BN_cmp(sum.get(), expected.get()), 0);
    }
}

TEST_F(Sm2Test, EncryptionRefusals)
{
    const Sm2Keys keys = generate();
    const Bytes m = pattern(10);
    Bytes c(10 + 96);
    // Only the nonce and the length vary, so each refusal below comes from one of these two.
    const auto encrypt = [&](const Bytes &k, uint32_t length) {
        return ECES_Encryption(ctx.get(), m.data(), length, keys.publicKey.data(), c.data(),
                               k.data());
    };
    // -3 stands for a k that gives no ciphertext, after which the caller draws another one; -1
    // below stands for unusable arguments, where a new k would not help.
    EXPECT_EQ(encrypt(Bytes(32, 0), 10), -3) << "k = 0";
    EXPECT_EQ(encrypt(kN, 10), -3) << "k = n gives the point at infinity";
    EXPECT_EQ(encrypt(Bytes(32, 0xFF), 10), -3) << "k > n";
    EXPECT_EQ(encrypt(randomK(), 0), -1) << "empty plaintext";
    EXPECT_EQ(ECES_Encryption(ctx.get(), m.data(), 10, keys.publicKey.data(), c.data(), nullptr), -1);
}

TEST_F(Sm2Test, DecryptionRefusalsAndEmptyPlaintext)
{
    const Sm2Keys keys = generate();
    const Bytes m = pattern(20);
    Bytes c(20 + 96);
    ASSERT_EQ(ECES_Encryption(ctx.get(), m.data(), 20, keys.publicKey.data(), c.data(),
                              randomK().data()),
              1);
    // The filler 0xAA shows whether a refused decryption wrote anything.
    Bytes out(20, 0xAA);
    const auto decrypt = [&](const Bytes &cipher, uint32_t length) {
        return ECES_Decryption(ctx.get(), cipher.data(), length, keys.privateKey.data(), out.data());
    };
    Bytes badC3 = c;
    // Byte 70 lies in C3, which takes bytes 64 to 95.
    badC3[70] ^= 1;
    EXPECT_EQ(decrypt(badC3, uint32_t(badC3.size())), -6);
    EXPECT_EQ(out, Bytes(20, 0xAA)) << "nothing is written when C3 does not match";
    Bytes badC2 = c;
    // Byte 100 lies in C2, which starts at byte 96. The decrypted text changes with it and no
    // longer matches C3, hence the same code as above.
    badC2[100] ^= 1;
    EXPECT_EQ(decrypt(badC2, uint32_t(badC2.size())), -6);
    Bytes offCurve = c;
    // Byte 63 is the last byte of C1's Y, so the point leaves the curve. This gets -4, a different
    // code from a wrong hash.
    offCurve[63] ^= 1;
    EXPECT_EQ(decrypt(offCurve, uint32_t(offCurve.size())), -4);
    // The buffer holds a whole ciphertext; only the length passed is too short. 95 bytes cannot
    // hold C1 and C3, while 0 counts as an argument error.
    EXPECT_EQ(decrypt(c, 95), -2) << "shorter than 96 bytes";
    EXPECT_EQ(decrypt(c, 0), -1);

    // C1 || SM3(x2 || y2) with (x2, y2) = d C1, computed by OpenSSL: a right 96-byte ciphertext.
    const Bytes c1(c.begin(), c.begin() + 64);
    const Bytes shared = opensslSm2Multiply(c1, keys.privateKey);
    // For an empty message C3 hashes just x2 || y2, because the text that would stand between them
    // has no bytes.
    const Bytes empty = concat(c1, opensslSm3(shared));
    EXPECT_EQ(decrypt(empty, 96), 1);
    // Success with an empty plaintext leaves the output buffer untouched.
    EXPECT_EQ(out, Bytes(20, 0xAA));
    Bytes emptyBad = empty;
    // Byte 95 is the last one of C3, so the hash is compared for an empty message too, up to its
    // end.
    emptyBad[95] ^= 1;
    EXPECT_EQ(decrypt(emptyBad, 96), -6);
}

TEST_F(Sm2Test, ExplicitParameterBlockBehavesAsTheBuiltInCurve)
{
    ContextPtr other(ECC_Init(ECC_SM2_PARAMS));
    ASSERT_TRUE(other);
    const Bytes e = pattern(32, 2);
    Bytes sig(64);
    // Key and nonce are fixed, so the two contexts must give the same 64 bytes.
    ASSERT_EQ(ECDSA_Signature(other.get(), e.data(), kStdD.data(), sig.data(), kStdK.data()), 1);
    EXPECT_EQ(sig, sign(e, kStdD, kStdK));
    EXPECT_EQ(ECDSA_Verification(other.get(), e.data(), kStdPub.data(), sig.data()), 1);
}

// Another curve through the parameter block: secp256k1 has a = 0, so doublings take the general
// formula. Its keys come from OpenSSL; signatures made here must verify against them.
TEST_F(Sm2Test, OtherCurveFromItsParameterBlock)
{
    // The block comes from OpenSSL, in the layout that ECC_Init reads.
    const Bytes params = opensslCurveParams(NID_secp256k1);
    ContextPtr k1(ECC_Init(params.data()));
    ASSERT_TRUE(k1);
    // The flag is 0 because a is 0 here; the recommended curve has a = p - 3.
    EXPECT_EQ(k1->a_is_minus3, 0u);
    const Bytes d = fromHex("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
    const Bytes pub = opensslMultiply(NID_secp256k1, {}, d);
    for (int i = 0; i < 3; ++i) {
        const Bytes e = pattern(32, uint8_t(20 + i));
        Bytes sig(64);
        ASSERT_EQ(ECDSA_Signature(k1.get(), e.data(), d.data(), sig.data(), randomK().data()), 1);
        EXPECT_EQ(ECDSA_Verification(k1.get(), e.data(), pub.data(), sig.data()), 1);
        // The context decides which curve a key is held against: the same key and signature that
        // just verified are refused here with the key error and not as a bad signature.
        EXPECT_EQ(ECDSA_Verification(ctx.get(), e.data(), pub.data(), sig.data()),
                  ECC_ERR_INVALID_KEY)
            << "not a key of the recommended curve";
    }
    const Bytes m = pattern(50);
    Bytes c(50 + 96), back(50);
    const Bytes k = randomK();
    ASSERT_EQ(ECES_Encryption(k1.get(), m.data(), 50, pub.data(), c.data(), k.data()), 1);
    // Comparing C1 with OpenSSL's product shows that the encryption really ran on secp256k1, which
    // a round trip through the same module could not.
    EXPECT_EQ(Bytes(c.begin(), c.begin() + 64), opensslMultiply(NID_secp256k1, {}, k)) << "C1 = kG";
    EXPECT_EQ(ECES_Decryption(k1.get(), c.data(), uint32_t(c.size()), d.data(), back.data()), 1);
    EXPECT_EQ(back, m);
}

namespace {

// The prime p of the field. As an X coordinate it equals 0 modulo p, which the test of refused
// public keys uses.
const Bytes kP = fromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF");
// A square root of b modulo p: (0, kRootB) is a point of the curve with x = 0.
const Bytes kRootB = fromHex("FD4511E81736A60F07E88A83D6CF5A167FAE6D1A9C9330E76E232E00F5CDC154");

// A 32-byte big-endian number from 0 to 255, used for small scalars and coordinates.
Bytes word(uint8_t last)
{
    Bytes w(32, 0);
    w[31] = last;
    return w;
}

} // namespace

// A table of keys, each with a message of random length and content, crossing with OpenSSL in
// all four directions: keys made here and by OpenSSL, and private keys at the edges of the
// digit recoding (1, 2, 3, small ones, 2^255, n - 6, n - 3 and n - 2), whose public keys OpenSSL
// makes. With n - 6 the last addition of d C1 adds -3 C1 to itself (the sum of the digits before
// it is n - 3), the case an addition formula with exceptions gets wrong; it is also the nonce of
// one encryption.
TEST_F(Sm2Test, RandomAndEdgeKeysCrossWithOpenSslBothWays)
{
    // Each entry holds a private key and the matching public key; the loop at the end treats them
    // alike, whoever made them.
    std::vector<Sm2Keys> table;
    for (int i = 0; i < 6; ++i) {
        table.push_back(generate());
        table.push_back(opensslSm2Generate());
    }
    // n ends in 23, so n - 2, n - 3 and n - 6 end in 21, 20 and 1D.
    const Bytes nMinus2 = fromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54121");
    const Bytes nMinus3 = fromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54120");
    const Bytes nMinus6 = fromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D5411D");
    // The public keys are left to OpenSSL, so the module's own multiplication has no part in the
    // expected values.
    for (const Bytes &d : {word(1), word(2), word(3), fromHex(std::string(48, '0') + "FFFFFFFFFFFFFFFF"),
                           fromHex("80" + std::string(62, '0')), nMinus6, nMinus3, nMinus2})
        table.push_back(Sm2Keys{d, opensslSm2Multiply({}, d)});
    {
        // The first entry is an ordinary random pair, so only the nonce is special in this
        // encryption.
        const Sm2Keys &keys = table.front();
        const Bytes m = pattern(40, 3);
        Bytes c(m.size() + 96);
        ASSERT_EQ(ECES_Encryption(ctx.get(), m.data(), uint32_t(m.size()), keys.publicKey.data(), c.data(),
                                  nMinus6.data()),
                  1);
        // Checks k G, while the decryption below checks k P: the two multiplications take
        // different base points.
        EXPECT_EQ(Bytes(c.begin(), c.begin() + 64), opensslSm2Multiply({}, nMinus6));
        EXPECT_EQ(opensslSm2Decrypt(keys, c), m) << "k P with k = n - 6";
    }
    for (const Sm2Keys &keys : table) {
        SCOPED_TRACE(toHex(keys.privateKey));
        uint8_t lengthByte = 0;
        ASSERT_EQ(rbg_gen_rand(&lengthByte, 1), RBG_OK);
        // One random byte plus 1 gives a length from 1 to 256. Zero has to be avoided, because
        // encryption refuses an empty message.
        Bytes message(size_t(lengthByte) + 1);
        ASSERT_EQ(rbg_gen_rand(message.data(), uint32_t(message.size())), RBG_OK);

        // The module signs and verifies this digest, while OpenSSL starts from the message, so
        // both must agree on Z as well.
        const Bytes e = digestOf(kSm2DefaultId, keys.publicKey, message);
        EXPECT_TRUE(opensslSm2Verify(keys.publicKey, message, sign(e, keys.privateKey, randomK())));
        const Bytes theirs = opensslSm2Sign(keys, message);
        EXPECT_EQ(ECDSA_Verification(ctx.get(), e.data(), keys.publicKey.data(), theirs.data()), 1);

        Bytes ours(message.size() + 96);
        // A message of one byte can occur here too, so a refused k (-3) is followed by another
        // draw, up to eight times.
        int rc = -3;
        for (int tries = 0; tries < 8 && rc == -3; ++tries)
            rc = ECES_Encryption(ctx.get(), message.data(), uint32_t(message.size()), keys.publicKey.data(),
                                 ours.data(), randomK().data());
        ASSERT_EQ(rc, 1);
        EXPECT_EQ(opensslSm2Decrypt(keys, ours), message);
        const Bytes cipher = opensslSm2Encrypt(keys.publicKey, message);
        Bytes plain(message.size());
        EXPECT_EQ(ECES_Decryption(ctx.get(), cipher.data(), uint32_t(cipher.size()), keys.privateKey.data(),
                                  plain.data()),
                  1);
        EXPECT_EQ(plain, message);
    }
}

// Points that are no public key of the curve are refused by the check and by every operation
// that takes a public key, before any arithmetic: none of them yields a key stream, a verdict or
// a shared key (a ciphertext to (0, 0) could otherwise be read by anyone).
TEST_F(Sm2Test, PublicKeysOffTheCurveAreRefusedEverywhere)
{
    EXPECT_EQ(ECC_CheckPublicKey(nullptr, kStdPub.data()), 1);
    // With x = 0 the curve equation leaves y^2 = b, which the root of b satisfies.
    EXPECT_EQ(ECC_CheckPublicKey(ctx.get(), concat(word(0), kRootB).data()), 1)
        << "x = 0 is a coordinate like any other";
    EXPECT_EQ(ECC_CheckPublicKey(nullptr, nullptr), -1);
    Bytes flipped = kStdPub;
    // Y changes by one while X stays, so the curve equation no longer holds.
    flipped[63] ^= 1;
    // Reduced modulo p, the third row is the valid point accepted above, so only a check that each
    // coordinate is below p refuses it.
    const struct {
        const char *name;
        Bytes point;
    } rows[] = {
        {"(0, 0)", Bytes(64, 0)},
        {"(1, 1)", concat(word(1), word(1))},
        {"x = p, the point (0, root of b) written with x + p", concat(kP, kRootB)},
        {"y off by one", flipped},
        {"all ones", Bytes(64, 0xFF)},
    };
    const Sm2Keys keys = generate(), temp = generate(), peerTemp = generate();
    const Bytes m = pattern(10), e = pattern(32, 3), z(32, 7);
    // The signature is valid for keys.publicKey, so the refusals below come from the point that
    // takes its place.
    const Bytes sig = sign(e, keys.privateKey, randomK());
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const uint8_t *q = row.point.data();
        // The check runs with a null context and with a real one, which must agree.
        EXPECT_EQ(ECC_CheckPublicKey(nullptr, q), ECC_ERR_INVALID_KEY);
        EXPECT_EQ(ECC_CheckPublicKey(ctx.get(), q), ECC_ERR_INVALID_KEY);
        Bytes c(10 + 96, 0xA5);
        EXPECT_EQ(ECES_Encryption(ctx.get(), m.data(), 10, q, c.data(), randomK().data()),
                  ECC_ERR_INVALID_KEY);
        EXPECT_EQ(c, Bytes(10 + 96, 0xA5)) << "nothing written";
        // A point that is no key gets the key error and not -4, the code for a signature that does
        // not hold.
        EXPECT_EQ(ECDSA_Verification(ctx.get(), e.data(), q, sig.data()), ECC_ERR_INVALID_KEY);
        Bytes key(16);
        // The bad point takes the place of the peer's long-term key here and of its temporary key
        // in the next call; the other arguments stay valid. Key agreement reports -1 and not the
        // key error.
        EXPECT_EQ(ECKA_CalcShareKey(1, z.data(), keys.privateKey.data(), temp.privateKey.data(),
                                    temp.publicKey.data(), z.data(), q, peerTemp.publicKey.data(),
                                    16, key.data()),
                  -1)
            << "the peer's long-term key";
        EXPECT_EQ(ECKA_CalcShareKey(1, z.data(), keys.privateKey.data(), temp.privateKey.data(),
                                    temp.publicKey.data(), z.data(), keys.publicKey.data(), q, 16,
                                    key.data()),
                  -1)
            << "the peer's temporary key";
    }
}

// Private keys outside [1, n-2] are refused by the check and by every operation that takes one;
// the two ends of the range work and agree with OpenSSL.
TEST_F(Sm2Test, PrivateKeysOutsideTheRangeAreRefusedEverywhere)
{
    const Bytes nMinus1 = fromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54122");
    const Bytes nMinus2 = fromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54121");
    EXPECT_EQ(ECC_CheckPrivateKey(nullptr, nullptr), -1);
    const Bytes message = text("edge keys");
    // For d = n - 2, 1 + d = n - 1 still has an inverse; one step higher, 1 + d would be n, which
    // is 0 modulo n. That is why the range ends at n - 2.
    for (const Bytes &d : {word(1), nMinus2}) {
        SCOPED_TRACE(toHex(d));
        EXPECT_EQ(ECC_CheckPrivateKey(nullptr, d.data()), 1);
        const Bytes pub = opensslSm2Multiply({}, d);
        Bytes sig(64);
        // The digest is a temporary that lives until the call has returned.
        ASSERT_EQ(ECDSA_SignWithDrawnNonce(ctx.get(), opensslSm3(sm2ZAndMessage(pub, message)).data(),
                                           d.data(), sig.data(), rbg_gen_rand),
                  1);
        EXPECT_TRUE(opensslSm2Verify(pub, message, sig));
    }

    const Sm2Keys keys = generate(), temp = generate(), peer = generate(), peerTemp = generate();
    const Bytes e = pattern(32, 4), z(32, 7);
    Bytes c(20 + 96);
    // A valid ciphertext, so that each decryption below can fail only because of its private key.
    ASSERT_EQ(ECES_Encryption(ctx.get(), pattern(20).data(), 20, keys.publicKey.data(), c.data(),
                              randomK().data()),
              1);
    const struct {
        const char *name;
        Bytes d;
    } rows[] = {
        {"0", word(0)}, {"n - 1", nMinus1}, {"n", kN}, {"all ones", Bytes(32, 0xFF)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const uint8_t *d = row.d.data();
        EXPECT_EQ(ECC_CheckPrivateKey(nullptr, d), ECC_ERR_INVALID_KEY);
        EXPECT_EQ(ECC_CheckPrivateKey(ctx.get(), d), ECC_ERR_INVALID_KEY);
        Bytes sig(64, 0xA5);
        // The two signing functions report the same bad key differently: this one with
        // ECC_ERR_INVALID_KEY, the one that draws its nonce with -1.
        EXPECT_EQ(ECDSA_Signature(ctx.get(), e.data(), d, sig.data(), randomK().data()),
                  ECC_ERR_INVALID_KEY);
        EXPECT_EQ(ECDSA_SignWithDrawnNonce(ctx.get(), e.data(), d, sig.data(), rbg_gen_rand), -1);
        EXPECT_EQ(sig, Bytes(64, 0xA5)) << "nothing written";
        Bytes plain(20);
        EXPECT_EQ(ECES_Decryption(ctx.get(), c.data(), uint32_t(c.size()), d, plain.data()),
                  ECC_ERR_INVALID_KEY);
        Bytes key(16);
        // The bad scalar is tried as the long-term key and then as the temporary one, with the
        // other arguments kept valid, so each of the two checks is reached on its own.
        EXPECT_EQ(ECKA_CalcShareKey(1, z.data(), d, temp.privateKey.data(), temp.publicKey.data(),
                                    z.data(), peer.publicKey.data(), peerTemp.publicKey.data(), 16,
                                    key.data()),
                  -1)
            << "own long-term key";
        EXPECT_EQ(ECKA_CalcShareKey(1, z.data(), keys.privateKey.data(), d, temp.publicKey.data(),
                                    z.data(), peer.publicKey.data(), peerTemp.publicKey.data(), 16,
                                    key.data()),
                  -1)
            << "own temporary key";
    }
}

TEST(Sm2Conversions, DerFormsRoundTrip)
{
    // Leading zero bytes and high bits exercise minimal INTEGER encoding.
    const Bytes rs = concat(fromHex("00" + std::string(62, '7')), fromHex("80" + std::string(62, '1')));
    EXPECT_EQ(sm2SignatureFromDer(sm2SignatureToDer(rs)), rs);
    // The two numbers serve as C1 here, followed by 32 bytes of C3 and 300 of C2. A DER length
    // above 127 needs the long form; 300 is written as 82 01 2C.
    const Bytes c = concat(rs, pattern(32 + 300));
    EXPECT_EQ(sm2CiphertextFromDer(sm2CiphertextToDer(c)), c);
}
