// The SKF ciphertext blob against the token's two ciphertext orders: C1 C3 C2 on a device with
// the standard SM2 format, C1 C2 C3 on any other. The blob is the same for both; only the last
// 32 bytes of each coordinate field count.
#include "EccBlobs.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace keywell;

namespace {

Bytes filled(size_t length, BYTE value)
{
    return Bytes(length, value);
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

} // namespace

TEST(EccBlobs, CipherBlobAndTheTwoTokenOrders)
{
    const Bytes x = filled(32, 0x11), y = filled(32, 0x22), c3 = filled(32, 0x33), c2 = {1, 2, 3, 4, 5};
    // The blob by its offsets: x at 32, y at 96, HASH at 128, CipherLen at 160, Cipher at 164.
    Bytes blob(164 + 5, 0);
    std::memset(blob.data(), 0xAA, 32);
    std::memcpy(blob.data() + 32, x.data(), 32);
    std::memset(blob.data() + 64, 0xBB, 32);
    std::memcpy(blob.data() + 96, y.data(), 32);
    std::memcpy(blob.data() + 128, c3.data(), 32);
    blob[160] = 5;
    std::memcpy(blob.data() + 164, c2.data(), 5);
    const auto &view = *reinterpret_cast<const ECCCIPHERBLOB *>(blob.data());

    const struct {
        bool standard;
        Bytes token;
    } orders[] = {{true, joined({x, y, c3, c2})}, {false, joined({x, y, c2, c3})}};
    for (const auto &order : orders) {
        EXPECT_EQ(tokenCiphertext(view, order.standard), order.token) << order.standard;
        Bytes back(blob.size(), 0xEE);
        fillCipherBlob(order.token.data(), order.token.size(), order.standard,
                       reinterpret_cast<ECCCIPHERBLOB *>(back.data()));
        Bytes clean = blob;
        std::memset(clean.data(), 0, 32);
        std::memset(clean.data() + 64, 0, 32);
        EXPECT_EQ(back, clean) << order.standard;
    }
}

TEST(EccBlobs, KeysAndSignaturesSitRightAligned)
{
    Bytes xy = joined({filled(32, 0x11), filled(32, 0x22)});
    ECCPUBLICKEYBLOB key;
    std::memset(&key, 0xEE, sizeof(key));
    fillPublicKeyBlob(xy.data(), &key);
    EXPECT_EQ(key.BitLen, 256u);
    EXPECT_EQ(Bytes(key.XCoordinate, key.XCoordinate + 32), filled(32, 0));
    EXPECT_EQ(Bytes(key.YCoordinate + 32, key.YCoordinate + 64), filled(32, 0x22));
    std::memset(key.XCoordinate, 0x99, 32);
    EXPECT_EQ(publicKeyValue(key), xy);

    ECCSIGNATUREBLOB signature;
    std::memset(&signature, 0xEE, sizeof(signature));
    fillSignatureBlob(xy.data(), &signature);
    EXPECT_EQ(Bytes(signature.s, signature.s + 32), filled(32, 0));
    EXPECT_EQ(signatureValue(signature), xy);
}
