// SM2 when memory runs out. The program is linked with --wrap=calloc, so the module's callocs
// pass through __wrap_calloc below, which refuses the next one when asked.
#include "sm2.h"

#include "Hex.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace sealkit_test;

extern "C" void *__real_calloc(size_t count, size_t size);

namespace {

bool g_failNextCalloc = false;

} // namespace

extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    if (g_failNextCalloc) {
        g_failNextCalloc = false;
        return nullptr;
    }
    return __real_calloc(count, size);
}

TEST(Sm2AllocFailure, InitReturnsNull)
{
    g_failNextCalloc = true;
    EXPECT_EQ(ECC_Init(nullptr), nullptr);
}

// Short messages use a key stream on the stack; long ones allocate it.
TEST(Sm2AllocFailure, LongMessagesReportMemoryAndWriteNothing)
{
    ecc_context *ctx = ECC_Init(nullptr);
    ASSERT_NE(ctx, nullptr);
    const Bytes d = fromHex("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8");
    const Bytes pub = fromHex("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020"
                              "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13");
    const Bytes k = pattern(32, 3);
    const Bytes message = pattern(4000);
    Bytes cipher(message.size() + 96, 0xCC);

    g_failNextCalloc = true;
    EXPECT_EQ(ECES_Encryption(ctx, message.data(), uint32_t(message.size()), pub.data(),
                              cipher.data(), k.data()),
              -2);
    EXPECT_EQ(cipher, Bytes(message.size() + 96, 0xCC));

    ASSERT_EQ(ECES_Encryption(ctx, message.data(), uint32_t(message.size()), pub.data(),
                              cipher.data(), k.data()),
              1);
    Bytes plain(message.size(), 0xCC);
    g_failNextCalloc = true;
    EXPECT_EQ(ECES_Decryption(ctx, cipher.data(), uint32_t(cipher.size()), d.data(), plain.data()),
              -2);
    EXPECT_EQ(plain, Bytes(message.size(), 0xCC));
    EXPECT_EQ(ECES_Decryption(ctx, cipher.data(), uint32_t(cipher.size()), d.data(), plain.data()),
              1);
    EXPECT_EQ(plain, message);
    ECC_Release(ctx);
}
