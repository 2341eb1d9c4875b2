// The V1 cipher against vectors built with the openssl command line, its size rules and
// its failure lines.

#include "LogCapture.h"
#include "OpensslCli.h"
#include "secure/CryptoV1.h"
#include "secure/V1Primitives.h"

#include <QtEndian>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <random>

namespace velmora {
namespace {

using test::LogCapture;
using test::opensslSm3;
using test::opensslSm4Ofb;

// Example values of the installation settings, for tests only.
const QByteArray kPrefix = "kor-blaxen";
// Kept as hex because CipherSettings takes it in that form; Reference decodes it to 16 bytes
// before hashing.
const QByteArray kMixingHex = "5c17e9a2b40d836f71c5e08a9d2b4f63";

CipherSettings testSettings() { return CipherSettings(kPrefix, kMixingHex, QByteArray()); }

// Adds p bytes of value p, with p from 1 to 16: 45 bytes gain three bytes of 3, while an empty
// text or a full block gains sixteen bytes of 16. The last byte therefore tells how much to
// remove.
QByteArray pad(const QByteArray &plain)
{
    const int p = 16 - plain.size() % 16;
    return plain + QByteArray(p, char(p));
}

// Gives the low bytes of v in big-endian order, for sizes up to 8: be(1, 4) is 00 00 00 01.
QByteArray be(quint64 v, int size)
{
    QByteArray out(8, '\0');
    qToBigEndian(v, out.data());
    return out.right(size);
}

// The V1 formats computed with the openssl tool alone.
struct Reference {
    // Hashes the 16-byte prefix block, the first 16 bytes of the key and a counter of 1, then
    // keeps half of the 32-byte digest. Key bytes past the 16th have no effect.
    static QByteArray sm4Key(const QByteArray &key)
    {
        return opensslSm3(kPrefix + QByteArray(6, '\0') + key.left(16) + be(1, 4)).left(16);
    }
    // Binds the key to the message id and the IV, so a cipher text opened under another id gets a
    // different key. A negative id enters as its two's complement bytes.
    static QByteArray messageKey(qint64 id, const QByteArray &iv)
    {
        return opensslSm3(be(quint64(id), 8) + iv + QByteArray::fromHex(kMixingHex));
    }
    // Layout: version 1 in 4 bytes, IV in 16, cipher text, then a 32-byte digest. The caller
    // passes the padded text and the digest separately, so a test can build padding that pad()
    // would not produce.
    static QByteArray message(qint64 id, const QByteArray &iv, const QByteArray &padded, const QByteArray &digest)
    {
        return be(1, 4) + iv + opensslSm4Ofb(sm4Key(messageKey(id, iv)), iv, padded) + digest;
    }
    // Layout: version 0 in 4 bytes, one IV, then a record for each fragment holding its padded
    // cipher text and the digest of its unpadded bytes. With size 48, 100 bytes give records of
    // 96, 96 and 48 bytes, 260 with the header.
    static QByteArray fragments(const QByteArray &key, const QByteArray &iv, const QByteArray &plain, int size)
    {
        QByteArray out = be(0, 4) + iv;
        int offset = 0;
        // The body runs once even for an empty plain text, which still gets a record of one
        // padding block and a digest. A size of 0 would keep offset in place for any other text.
        do {
            const QByteArray fragment = plain.mid(offset, size);
            // The key stream starts again from the same key and IV for each fragment, so a record
            // does not depend on those before it.
            out += opensslSm4Ofb(sm4Key(key), iv, pad(fragment)) + opensslSm3(fragment);
            offset += fragment.size();
        } while (offset < plain.size());
        return out;
    }
};

// Made by an earlier build, before SM4 was computed in registers: stored messages and files
// must still open. Their plain texts follow a pattern of the byte's position.
QByteArray fixturePattern(int n, int step, int seed)
{
    // Byte i is the low 8 bits of i * step + seed: with step 131 and seed 3 the bytes begin 3,
    // 134, 9. Changing this formula would make the stored samples below fail to compare.
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((i * step + seed) & 0xff);
    return b;
}

// Message 4242 of 301 bytes, fixturePattern(301, 131, 3).
const char kStoredMessage[] =
    "00000001b30f9944c938e5e18c33504e9ce955274876438990aa8a88c542c3e8dca6719da342a12bc2209dfe3e75230e"
    "0806e27a24799b0ab5124de1a32b03229dbdfdd4a8d50efb419d908f96dd3af81008580451f93398554bec2ac351ce6b"
    "a3f6416cfb3ff6a4c223d219c4cd2a9868013677e00e56fd9624926eaf88b4539d03f240c7e9234ff60154528b6c4d0d"
    "09a624b775ff87a9a55ac656983c139cffc919a71a6d70c637a6ce94c465fa1afc867505574183f524ad188aec201bd5"
    "630cb59810f15e18cef77dbcfd6a2cc1896785893ec9c8666b4fa91e1b9b8bce4c59c05dee1b54b8965cddfbfd1e744b"
    "8f3b956b5b83db1755fa18078d36187cc684dfee4e0a1e3e067a3df6703f7c7aaae0554e15b77ab09b441d7f7544adb6"
    "a661f282d04dbd8171eaa1ee0979fed99b535996d68c15de85c1ef9656be9a8a9ae4a6f91ee9e572960147c729d33cde"
    "fc20a937ffd4edde63b8859552a52c0476375137";
// 100 bytes, fixturePattern(100, 57, 9), in fragments of 48 under kStoredFileKey.
const char kStoredFileKey[] = "bee8e4607b9ea4e80a38d4d9275a38e4";
// Decodes to 260 bytes: a 20-byte header and records of 96, 96 and 48. The reader must be given 48
// again, as the file does not record its fragment size.
const char kStoredFile[] =
    "0000000067eb7a46d4bc22a7b335bb31b4c771d45fc0fec00ce47c93db794799ced61490a1d1b107cde778b5c53cfe53"
    "90307b839a132b27cc83db36b48fdfc6d64e64046f6b161c3b7b92d7a265a08f0e9dbe51749a655a132288e5d504ef62"
    "af400848c7d7930af3fcf44f00baeff4f3d42750ef70ae107c142c438bc9f7c91ea6e4e0718101b79d370845b5ecaee3"
    "2060abd36a63fb777c338be6e47faf1686fed4b46f6b161c3b7b92d7a265a08f0e9dbe51d89f93ebae2b37e7bf8e2643"
    "5becaf99771e9d32ac8729d4f2dad071346a1e843f205e60edce2f07067f08e977343ffc813f9d220635b38e2da9a3dc"
    "9c98867be214a4f371231a7e2d4ef84ee7db2766";

TEST(CryptoV1, MessageAndFileSealedEarlierOpen)
{
    const CryptoV1 v1(testSettings());
    QByteArray opened;
    ASSERT_TRUE(v1.decryptMessage(4242, QByteArray::fromHex(kStoredMessage), opened));
    EXPECT_EQ(opened, fixturePattern(301, 131, 3));
    ASSERT_TRUE(v1.decryptFragments(QByteArray::fromHex(kStoredFileKey), QByteArray::fromHex(kStoredFile), 48, opened));
    EXPECT_EQ(opened, fixturePattern(100, 57, 9));
}

TEST(CryptoV1, MessageCipherMatchesTheOpensslReference)
{
    const CryptoV1 v1(testSettings());
    // The lengths cover an empty text, a partial block, a full block that gains a whole padding
    // block, and 45 bytes across three blocks.
    for (const QByteArray &plain : {QByteArray(), QByteArray("hi"), QByteArray(16, 'x'), QByteArray(45, '\x7f')}) {
        for (qint64 id : {qint64(0), qint64(1234567890123), qint64(-5)}) {
            SCOPED_TRACE(id);
            const QByteArray cipher = v1.encryptMessage(id, plain);
            // The IV is new for each call, so it is read back from bytes 4 to 19 before the
            // reference can be computed.
            const QByteArray iv = cipher.mid(4, 16);
            EXPECT_EQ(cipher, Reference::message(id, iv, pad(plain), opensslSm3(plain)));
            QByteArray opened;
            ASSERT_TRUE(v1.decryptMessage(id, cipher, opened));
            EXPECT_EQ(opened, plain);
        }
    }
}

// Here the cipher text comes from the reference alone, so an error shared by the encrypting and
// decrypting sides cannot hide.
TEST(CryptoV1, DecryptsAReferenceCipherText)
{
    const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray plain = "\xe4\xbd\xa0\xe5\xa5\xbd, V1";
    const QByteArray cipher = Reference::message(77, iv, pad(plain), opensslSm3(plain));
    QByteArray opened;
    ASSERT_TRUE(CryptoV1(testSettings()).decryptMessage(77, cipher, opened));
    EXPECT_EQ(opened, plain);
}

TEST(CryptoV1, MessageSizesAndFreshIvs)
{
    const CryptoV1 v1(testSettings());
    // 68 is 4 + 16 for the header, 16 of padding and 32 of digest. A full block of text doubles
    // the cipher text to 32 bytes, hence 84.
    EXPECT_EQ(v1.encryptMessage(1, QByteArray()).size(), 68);
    EXPECT_EQ(v1.encryptMessage(1, QByteArray(16, 'a')).size(), 84);
    EXPECT_NE(v1.encryptMessage(1, "same").mid(4, 16), v1.encryptMessage(1, "same").mid(4, 16));
}

TEST(CryptoV1, MessageFailuresAreLoggedAndGiveNoPlaintext)
{
    const CryptoV1 v1(testSettings());
    const QByteArray cipher = v1.encryptMessage(42, "secret text");
    LogCapture log;
    QByteArray opened = "untouched";

    QByteArray wrongVersion = cipher;
    // The version is big-endian, so index 3 holds its low byte and the header now reads 2.
    wrongVersion[3] = 2;
    EXPECT_FALSE(v1.decryptMessage(42, wrongVersion, opened));
    EXPECT_TRUE(log.has(QtWarningMsg, "Wrong cipher text version 2"));
    EXPECT_FALSE(v1.decryptMessage(42, "\x00\x00", opened));

    log.clear();
    EXPECT_FALSE(v1.decryptMessage(43, cipher, opened));
    // The wrong id yields another key and so garbage, whose last byte is taken as the pad count.
    // Depending on that byte, either the padding or the digest check is the one that fails, so
    // both lines are accepted.
    EXPECT_TRUE(log.has(QtWarningMsg, "MAC doesn't match") || log.anyContains("Wrong padding length"));

    log.clear();
    QByteArray flipped = cipher;
    // The 68-byte message has its cipher text at 20 to 35, so index 28 is the text's byte 8. In
    // OFB one flipped cipher bit flips just that plain bit: the padding stays valid and the digest
    // has to catch the change.
    flipped[cipher.size() - 40] = char(flipped[cipher.size() - 40] ^ 1);
    EXPECT_FALSE(v1.decryptMessage(42, flipped, opened));
    // 52 bytes are exactly header plus digest size, 4 + 16 + 32, which leaves a cipher length of
    // 0.
    EXPECT_FALSE(v1.decryptMessage(42, cipher.left(52), opened)); // no cipher text at all
    EXPECT_TRUE(log.has(QtWarningMsg, "Wrong encrypted data length 0"));
    EXPECT_TRUE(log.has(QtWarningMsg, "Fail to decrypt"));
    // One buffer goes through every failing call above, so a failure that cleared it or left
    // partial plain text in it would show here.
    EXPECT_EQ(opened, "untouched");
}

TEST(CryptoV1, PadCountZeroRemovesNothingAndTheDigestDecides)
{
    const QByteArray iv(16, '\x11');
    // The final zero byte is read as a pad count of 0, so all 16 bytes stay in the result. The
    // digest is therefore made over the whole block, not over the first 15 bytes.
    const QByteArray block = QByteArray(15, 'z') + QByteArray(1, '\0');
    QByteArray opened;
    ASSERT_TRUE(CryptoV1(testSettings()).decryptMessage(9, Reference::message(9, iv, block, opensslSm3(block)), opened));
    EXPECT_EQ(opened, block);
}

TEST(CryptoV1, FragmentsMatchTheOpensslReference)
{
    const CryptoV1 v1(testSettings());
    // The sizes surround the fragment of 48: 47 pads to 48, 48 pads to 64, and 49 starts a second
    // record for a single byte. 100 gives three records.
    for (int size : {0, 1, 47, 48, 49, 100}) {
        SCOPED_TRACE(size);
        const QByteArray plain(size, 'q');
        QByteArray key;
        const QByteArray file = v1.encryptFragments(plain, 48, key);
        ASSERT_EQ(key.size(), 16);
        // encryptFragments hands the new 16-byte key back through its last argument; the caller
        // needs it, since the file itself carries just the IV.
        EXPECT_EQ(file, Reference::fragments(key, file.mid(4, 16), plain, 48));
        QByteArray opened;
        ASSERT_TRUE(v1.decryptFragments(key, file, 48, opened));
        EXPECT_EQ(opened, plain);
    }
}

TEST(CryptoV1, FragmentRecordSizesAtTheFragmentBoundary)
{
    const CryptoV1 v1(testSettings());
    const int f = CryptoV1::kFragmentSize;
    struct Case {
        int size;
        int fileSize;
    };
    // A full fragment costs a 16-byte padding block and a 32-byte digest, hence f + 48. One byte
    // more adds a record of 16 + 32, and one byte less needs a single padding byte, so its cipher
    // text is f long.
    for (const Case c : {Case{0, 68}, Case{f, 20 + f + 48}, Case{f + 1, 20 + f + 48 + 48}, Case{f - 1, 20 + f + 32}}) {
        SCOPED_TRACE(c.size);
        const QByteArray plain(c.size, 'p');
        QByteArray key;
        const QByteArray file = v1.encryptFragments(plain, f, key);
        EXPECT_EQ(file.size(), c.fileSize);
        QByteArray opened;
        ASSERT_TRUE(v1.decryptFragments(key, file, f, opened));
        EXPECT_EQ(opened, plain);
    }
}

// Follows from reusing key and IV for each fragment. Each 32-byte fragment makes a record of 32 +
// 16 + 32 = 80 bytes, so the two start at 20 and 100. A change to the IV handling that alters this
// also alters the file format.
TEST(CryptoV1, EqualFragmentsGiveEqualRecords)
{
    QByteArray key;
    const QByteArray file = CryptoV1(testSettings()).encryptFragments(QByteArray(64, 'e'), 32, key);
    ASSERT_EQ(file.size(), 20 + 2 * 80);
    EXPECT_EQ(file.mid(20, 80), file.mid(100, 80));
}

TEST(CryptoV1, FragmentFailures)
{
    const CryptoV1 v1(testSettings());
    QByteArray key;
    const QByteArray file = v1.encryptFragments("attachment bytes and more", 16, key);
    LogCapture log;
    QByteArray opened = "untouched";

    QByteArray header4 = file;
    header4[3] = 4;
    EXPECT_FALSE(v1.decryptFragments(key, header4, 16, opened));
    EXPECT_TRUE(log.has(QtWarningMsg, "Wrong cipher text version 4"));

    log.clear();
    // A header without a record is a failure, because even an empty file has one record.
    EXPECT_FALSE(v1.decryptFragments(key, file.left(20), 16, opened));
    // Compares the complete log, which is why it was cleared just before: the length line comes
    // first, then the fragment line. The leading 1 is the value of QtWarningMsg.
    EXPECT_EQ(log.lines(), QStringList({"1|Wrong encrypted data length 0", "1|Fail to decrypt fragment"}));

    QByteArray otherKey = key;
    otherKey[0] = char(otherKey[0] ^ 1);
    EXPECT_FALSE(v1.decryptFragments(otherKey, file, 16, opened));
    QByteArray flipped = file;
    // The first record's cipher text covers bytes 20 to 51, and byte 30 is inside the fragment's
    // 16 text bytes. The padding behind them stays intact, so the digest must reveal the change.
    flipped[30] = char(flipped[30] ^ 0x80);
    EXPECT_FALSE(v1.decryptFragments(key, flipped, 16, opened));
    EXPECT_FALSE(v1.decryptFragments(key.left(15), file, 16, opened));
    EXPECT_EQ(opened, "untouched");
}

// A fragment size of 0 would never advance through the plaintext, and one that is not a
// whole number of blocks would write records the reader splits in the wrong places.
TEST(CryptoV1, FragmentSizeMustBeAPositiveMultipleOfTheBlock)
{
    const CryptoV1 v1(testSettings());
    // Made once with a valid size, so the file itself is well formed in each refusal below.
    const QByteArray file = [&] {
        QByteArray key;
        return v1.encryptFragments("abc", 16, key);
    }();
    // -16 divides evenly by 16, so a remainder check alone would let it through. 8 and 40 are
    // positive but not whole blocks, and the last value is one byte over 4 MiB.
    for (int size : {0, -16, -100, 8, 40, 4 * 1024 * 1024 + 1}) {
        SCOPED_TRACE(size);
        LogCapture log;
        QByteArray key = "untouched";
        EXPECT_TRUE(v1.encryptFragments(QByteArray(100, 'a'), size, key).isEmpty());
        // A refused call must leave the caller's key as it was, so a key already held is not lost.
        EXPECT_EQ(key, "untouched");
        QByteArray opened;
        EXPECT_FALSE(v1.decryptFragments(QByteArray(16, 'k'), file, size, opened));
        // The key passed to decryptFragments is not the file's either, so a plain false would not
        // show that the size was refused; the log line does.
        EXPECT_TRUE(log.has(QtWarningMsg, QString("Invalid fragment size %1").arg(size)));
    }
}

TEST(CryptoV1, UnconfiguredCipherRefusesEverythingWithoutNamingValues)
{
    LogCapture log;
    const CryptoV1 missing{CipherSettings()};
    // The second object has values of the wrong form rather than none, so there is something that
    // a warning could leak.
    const CryptoV1 malformed{CipherSettings("short", "zz17e9a2b40d836f71c5e08a9d2b4f63", QByteArray())};
    for (const CryptoV1 *v1 : {&missing, &malformed}) {
        EXPECT_FALSE(v1->isConfigured());
        QByteArray out;
        QByteArray key;
        EXPECT_TRUE(v1->encryptMessage(1, "x").isEmpty());
        // The message is sealed by a configured cipher, so it would open if this one had its
        // settings.
        EXPECT_FALSE(v1->decryptMessage(1, CryptoV1(testSettings()).encryptMessage(1, "x"), out));
        EXPECT_TRUE(v1->encryptFragments("x", 16, key).isEmpty());
        // 68 zero bytes carry version 0 and have the size of an empty file's record plus header,
        // so neither the version nor the length explains the refusal.
        EXPECT_FALSE(v1->decryptFragments(QByteArray(16, 'k'), QByteArray(68, '\0'), 16, out));
    }
    EXPECT_TRUE(log.has(QtWarningMsg, "Cipher setting v1_key_prefix is missing or malformed"));
    EXPECT_TRUE(log.has(QtWarningMsg, "Cipher setting v1_mixing_value is missing or malformed"));
    EXPECT_TRUE(log.has(QtWarningMsg, "V1 cipher is not configured"));
    EXPECT_FALSE(log.anyContains("short"));
    EXPECT_FALSE(log.anyContains("zz17"));
}

TEST(V1Primitives, Sm3KdfMatchesCounterBlocksOfSm3)
{
    const QByteArray z = "shared secret Z";
    // Three digests with counters from 1 give 96 bytes, enough for the 70 asked for below; the
    // rest of the third is cut off.
    const QByteArray expected = opensslSm3(z + be(1, 4)) + opensslSm3(z + be(2, 4)) + opensslSm3(z + be(3, 4));
    EXPECT_EQ(sm3Kdf(z, 70), expected.left(70));
    EXPECT_EQ(sm3Kdf(z, 16), expected.left(16));
    EXPECT_EQ(deriveV1Key(kPrefix + QByteArray(6, '\0'), QByteArray(32, 'k')),
              Reference::sm4Key(QByteArray(32, 'k')));
    // A key of 15 bytes gives an empty result instead of being filled up to 16.
    EXPECT_TRUE(deriveV1Key(kPrefix + QByteArray(6, '\0'), QByteArray(15, 'k')).isEmpty());
}

TEST(V1Primitives, Sm4KeystreamCodes)
{
    const unsigned char key[16] = {1};
    const unsigned char iv[16] = {2};
    const unsigned char in[20] = {3};
    unsigned char out[20];
    struct Case {
        const char *name;
        const unsigned char *key;
        int keyLen;
        const unsigned char *in;
        int inLen;
        unsigned char *out;
        // outLen goes in as the room in the output buffer and comes back as the length needed: the
        // small output case offers 19 and gets 20. The empty input case returns 0 even with a null
        // key, so the input is checked before the key.
        int offered;
        int code;
        int outLen;
    };
    for (const Case c : {
             Case{"ok", key, 16, in, 20, out, 20, 0, 20},
             Case{"empty input", nullptr, 0, in, 0, out, 20, 0, 0},
             Case{"null input", key, 16, nullptr, 20, out, 20, 0, 0},
             Case{"no key", nullptr, 16, in, 20, out, 20, -1, 20},
             Case{"short key", key, 15, in, 20, out, 20, -1, 20},
             Case{"no output", key, 16, in, 20, nullptr, 20, -2, 20},
             Case{"small output", key, 16, in, 20, out, 19, -2, 20},
         }) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, because the call writes to it.
        int outLen = c.offered;
        EXPECT_EQ(sm4Keystream(c.key, c.keyLen, iv, 16, c.in, c.inLen, c.out, &outLen), c.code);
        EXPECT_EQ(outLen, c.outLen);
    }
    int outLen = 20;
    ASSERT_EQ(sm4Keystream(key, 16, iv, 16, in, 20, out, &outLen), 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out), 20),
              opensslSm4Ofb(QByteArray(reinterpret_cast<const char *>(key), 16),
                            QByteArray(reinterpret_cast<const char *>(iv), 16),
                            QByteArray(reinterpret_cast<const char *>(in), 20)));
}

// An IV under 16 bytes is taken with zeros after it, never with whatever follows it in
// memory: the result equals OpenSSL's over the padded IV.
TEST(V1Primitives, Sm4KeystreamPadsAShortIvWithZeros)
{
    const QByteArray key = QByteArray::fromHex("0123456789abcdeffedcba9876543210");
    const QByteArray in(37, '\x5c');
    // The IV sits in front of non-zero bytes that a read past its end would take in.
    const QByteArray buffer = QByteArray::fromHex("a1b2c3d4e5") + QByteArray(16, '\xff');
    // For length 5 the expected IV is a1b2c3d4e5 and 11 zeros, while the bytes really behind it
    // are ff. Length 0 means an IV of 16 zeros, and 15 leaves one byte to fill.
    for (const int ivLen : {0, 1, 5, 15}) {
        SCOPED_TRACE(ivLen);
        QByteArray out(in.size(), '\0');
        int outLen = out.size();
        ASSERT_EQ(sm4Keystream(reinterpret_cast<const unsigned char *>(key.constData()), 16,
                               reinterpret_cast<const unsigned char *>(buffer.constData()), ivLen,
                               reinterpret_cast<const unsigned char *>(in.constData()), in.size(),
                               reinterpret_cast<unsigned char *>(out.data()), &outLen),
                  0);
        EXPECT_EQ(out.toHex(), opensslSm4Ofb(key, buffer.left(ivLen) + QByteArray(16 - ivLen, '\0'), in).toHex());
    }
}

QByteArray evpSm4Ofb(const QByteArray &key, const QByteArray &iv, const QByteArray &data)
{
    // The context is freed when the function returns, also after a failed EXPECT, which does not
    // stop it.
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX *)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray out(data.size(), '\0');
    int len = 0;
    const auto u = [](const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); };
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_sm4_ofb(), nullptr, u(key), u(iv)), 1);
    // OFB works as a stream without padding, so this one call returns every byte and no final call
    // is needed.
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len, u(data), data.size()),
              1);
    EXPECT_EQ(len, data.size());
    return out;
}

// Random keys, IVs and lengths, whole blocks and partial ones, against OpenSSL's own SM4-OFB.
TEST(V1Primitives, Sm4KeystreamMatchesOpensslAtAnyLength)
{
    // The fixed seed gives the same keys and lengths in each run, so a failing length can be
    // reproduced.
    std::mt19937 rng(1);
    const auto random = [&](int n) {
        QByteArray b(n, '\0');
        for (char &c : b)
            c = char(rng());
        return b;
    };
    for (int round = 0; round < 60; ++round) {
        const QByteArray key = random(16), iv = random(16);
        // The first 34 rounds take each length from 0 to 33, that is, up to two blocks and one
        // byte. The other 26 draw lengths up to 4097, one byte past 256 blocks.
        const QByteArray in = random(round < 34 ? round : int(rng() % 4098));
        SCOPED_TRACE(in.size());
        QByteArray out(in.size(), '\0');
        int outLen = out.size();
        ASSERT_EQ(sm4Keystream(reinterpret_cast<const unsigned char *>(key.constData()), 16,
                               reinterpret_cast<const unsigned char *>(iv.constData()), 16,
                               reinterpret_cast<const unsigned char *>(in.constData()), in.size(),
                               reinterpret_cast<unsigned char *>(out.data()), &outLen),
                  0);
        // Empty input is compared with itself, so the OpenSSL helper is not called for zero bytes.
        EXPECT_EQ(out, in.isEmpty() ? in : evpSm4Ofb(key, iv, in));
    }
}

} // namespace
} // namespace velmora
