/*
 * Runs patterns through the library's SM4-OFB init, update and final calls, cut into pieces as a
 * shared table says, and compares the joined output with what OpenSSL makes of the whole input.
 * One key handle serves every round, and each round begins with an init that sets the same IV
 * again.
 */
#include "SkfStreamCheck.h"

#include "OpenSslReference.h"
#include "StreamPieces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace keywell_test {

using sealkit_test::Bytes;

void expectOfbPiecesMatchOpenSsl(const SkfCipherCalls &calls, DEVHANDLE device)
{
    Bytes value = sealkit_test::pattern(16, 0x4F);
    HANDLE key = nullptr;
    ASSERT_EQ(calls.setSymmKey(device, value.data(), 0x408, &key), SAR_OK);
    const Bytes iv = sealkit_test::pattern(16, 0x61);
    BLOCKCIPHERPARAM param{};
    std::memcpy(param.IV, iv.data(), iv.size());
    param.IVLen = static_cast<ULONG>(iv.size());
    param.PaddingType = 0;
    for (const std::vector<size_t> &lengths : sealkit_test::streamCuts()) {
        const Bytes data = sealkit_test::pattern(sealkit_test::totalOf(lengths), uint8_t(lengths.size() + 3));
        // Decryption is fed the same pattern rather than the encrypted output, so each direction
        // is checked against OpenSSL by itself.
        for (bool encrypt : {true, false}) {
            SCOPED_TRACE(sealkit_test::describe(lengths) + (encrypt ? " enc" : " dec"));
            ASSERT_EQ((encrypt ? calls.encryptInit : calls.decryptInit)(key, param), SAR_OK);
            const auto update = encrypt ? calls.encryptUpdate : calls.decryptUpdate;
            const Bytes out = sealkit_test::runStream(data, lengths, [&](const uint8_t *in, size_t len, uint8_t *o, size_t *produced) {
                Bytes piece(in, in + len);
                // OFB yields one byte for each byte taken, so the room is exactly the piece: 5
                // bytes in get room for 5, not for a full block.
                ULONG room = static_cast<ULONG>(len);
                const ULONG rv = update(key, piece.data(), static_cast<ULONG>(len), o, &room);
                *produced = room;
                return static_cast<unsigned long>(rv);
            });
            EXPECT_EQ(sealkit_test::toHex(out), sealkit_test::toHex(sealkit_test::opensslSm4("SM4-OFB", encrypt, value, iv, data)));
            BYTE tail[16];
            ULONG length = sizeof(tail);
            ASSERT_EQ((encrypt ? calls.encryptFinal : calls.decryptFinal)(key, tail, &length), SAR_OK);
            // Every byte has already come out of the updates, so final has nothing left to give
            // even though 16 bytes are offered.
            EXPECT_EQ(length, 0u);
        }
    }
    EXPECT_EQ(calls.closeHandle(key), SAR_OK);
}

} // namespace keywell_test
