// Cipher texts made by earlier builds, kept as fixtures, still open; and the counter mode that
// makes them is OpenSSL's SM4-CTR byte for byte, however a stream is cut into calls.

#include "FileCipher.h"
#include "Primitives.h"
#include "Sealed.h"
#include "mirocrypt/mirocrypt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

namespace mirocrypt::test {
namespace {

// The plain texts and keys the fixtures were made from.
Bytes fixturePattern(size_t n, unsigned seed)
{
    // Since 131 is odd, each run of 256 bytes holds every value once, and the second term shifts
    // each further run by 7 so that the runs differ. With seed 3, byte 0 is 3, byte 1 is 134 and
    // byte 256 is 10, so a chunk that is lost or repeated shows up.
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t((i * 131 + (i >> 8) * 7 + seed) & 0xff);
    return b;
}

Bytes fromHex(const std::string &hex)
{
    // Two digits make one byte; a trailing odd digit would be dropped, and a pair that does not
    // start with a hex digit makes stoi throw.
    Bytes out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

Bytes readAll(const std::string &path)
{
    // A file that cannot be opened reads as empty, so a missing output fails the comparison in the
    // caller.
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A 301-byte message sealed for group "g-fixture", key version 3.
const char kSealedMessage[] =
    "4d434d310009672d6669787475726500000003674046e0cf6c0ef74c60ada79cc061626b03d2462ba50c442d0896521c"
    "29c4600bbb59ac15398e7358cc55b2e1921735f320f2a7a9ca4cf276bac609996e2835bf9810b5231312b8c61e08089d"
    "2b37e2920712d6fb9486b9e7630a6227aedcb0d530003bc013d48a68f9b8dcd409b70bc4476b1dd39c15d88e7384a227"
    "949b256e98b733d4184f8981848383474a4084d25f8fe654ad2b53dcabdafdc314fcc1011132004d74392e7f94afe847"
    "38c3caacfeb561f83ddce0d916034eed2763c253bce1e8cf341c102987988ee60dc12899114a395011e0830cca5be7b6"
    "00dc7d587f2954eb15e5a7c9274ed1cdbdb2b20b6f73e5869f927a2e6107044be9350884c263ea6edfbf5f5ad13c78f7"
    "a3ada63a51dfd6058e8a50bca6d11f5576cebda11a7ff4a6ceea8921e2d6abb4a9d9206620fd5c04a413ec98ac280b82"
    "ceff981a6003e17b25b16612caacde16ba3dba4b5e0f8927129e8d671d2fe3e2";

// The reference result. Counter mode is a stream, so the output is as long as the input and no
// final call is needed. The checks are EXPECT because ASSERT can only be used in functions
// returning void.
Bytes opensslSm4Ctr(const Bytes &key, const Bytes &iv, const Bytes &data)
{
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX *)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(data.size() + 16);
    int len = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_sm4_ctr(), nullptr, key.data(), iv.data()), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &len, data.data(), int(data.size())), 1);
    out.resize(size_t(len));
    return out;
}

} // namespace

TEST(StoredCipherText, MessageSealedEarlierOpens)
{
    const SecretBytes key(fixturePattern(kSymmetricKeySize, 11));
    const Bytes box = fromHex(kSealedMessage);
    KeyRef ref;
    // The group id and version are readable without the key, which is what lets a receiver find
    // out which key to use before opening the box.
    ASSERT_TRUE(readKeyRef(kMessageMagic, box.data(), box.size(), ref));
    EXPECT_EQ(ref.groupId, "g-fixture");
    EXPECT_EQ(ref.version, 3u);
    SecretBytes plain;
    ASSERT_EQ(open(kMessageMagic, box.data(), box.size(), key, plain), MC_OK);
    EXPECT_EQ(plain.get(), fixturePattern(301, 3));
}

// The file is longer than one read chunk, so the stream continues across calls.
TEST(StoredCipherText, AttachmentEncryptedEarlierDecrypts)
{
    const SecretBytes key(fixturePattern(kSymmetricKeySize, 23));
    const std::string target = std::string(std::getenv("TMPDIR")) + "/attachment.plain";
    // 65600 is 65536 + 64, so the file ends in a short piece after the first 64 KiB.
    ASSERT_EQ(decryptFile(key, MIROCRYPT_FIXTURES "/attachment-65600.mcf", target), MC_OK);
    EXPECT_EQ(readAll(target), fixturePattern(65600, 5));
}

TEST(StoredCipherText, CounterModeMatchesOpenSslInAnyPieces)
{
    // A fixed seed makes each run use the same keys, lengths and cuts, so a failure can be
    // repeated.
    std::mt19937 rng(128);
    for (int round = 0; round < 40; ++round) {
        // Lengths run from 0 to 4097, which takes in empty data and data ending in the middle of a
        // 16-byte block.
        Bytes key(kSm4KeySize), iv(kIvSize), data(rng() % 4098);
        for (Bytes *b : {&key, &iv, &data})
            for (uint8_t &c : *b)
                c = uint8_t(rng());
        // With the low 8 bytes all ones, the step to the second block overflows them and must
        // carry into the upper 8. This happens in 10 of the 40 rounds.
        if (round % 4 == 0)
            std::fill(iv.begin() + 8, iv.end(), 0xff);  // the carry leaves the low half
        Sm4Ctr ctr(key.data(), iv.data());
        ASSERT_TRUE(ctr.ok());
        Bytes out = data;
        for (size_t at = 0; at < out.size();) {
            // Pieces are 0 to 299 bytes long. One that ends inside a block obliges the next call
            // to go on with the rest of that block's key stream; an empty one must change nothing,
            // and the loop simply draws again.
            const size_t piece = std::min<size_t>(out.size() - at, rng() % 300);
            // Input and output are the same buffer, so this also covers encryption in place.
            ASSERT_TRUE(ctr.apply(out.data() + at, out.data() + at, piece));
            at += piece;
        }
        EXPECT_EQ(out, opensslSm4Ctr(key, iv, data)) << "length " << data.size();
    }
}

} // namespace mirocrypt::test
