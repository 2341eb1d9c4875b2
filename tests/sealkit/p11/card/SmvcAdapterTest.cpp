#include "smvc_adapter.h"

#include "ssp_file.h"
#include "ssp_key.h"

#include "Hex.h"
#include "OpenSslReference.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

using namespace sealkit_test;

namespace {

Bytes expectedVerifyData(const std::string &pin, const Bytes &salt)
{
    const std::string label = "PIN_VERIFY_DATA";
    Bytes message(label.size() + salt.size());
    std::memcpy(message.data(), label.data(), label.size());
    std::memcpy(message.data() + label.size(), salt.data(), salt.size());
    return opensslHmacSm3(Bytes(pin.begin(), pin.end()), message);
}

const uint8_t *bytes(const std::string &text)
{
    return reinterpret_cast<const uint8_t *>(text.data());
}

} // namespace

TEST(SmvcAdapter, PinVerifyDataUsesTheRoleSalt)
{
    const std::string dir = std::string(std::getenv("HOME")) + "/store/";
    ::mkdir(dir.c_str(), 0700);
    ASSERT_EQ(ssp_init(), SSP_OK);
    std::strcpy(ssp_ctx->store_dir, dir.c_str());
    const Bytes userSalt = pattern(16, 1), coSalt = pattern(16, 2);
    ASSERT_EQ(ssp_set_user_salt(userSalt.data(), 16), SSP_OK);
    ASSERT_EQ(ssp_set_co_salt(coSalt.data(), 16), SSP_OK);

    const std::string pin = "12345678";
    Bytes user(32), so(32), direct(32);
    ASSERT_EQ(SM3_Hmac_for_VD_PIN(bytes(pin), 8, 1, user.data()), 0);
    ASSERT_EQ(SM3_Hmac_for_VD_PIN(bytes(pin), 8, 0, so.data()), 0);
    ASSERT_EQ(SM3_Hmac_for_VD_PIN_Salt(bytes(pin), 8, userSalt.data(), 0, direct.data()), 0);
    EXPECT_EQ(toHex(user), toHex(expectedVerifyData(pin, userSalt)));
    EXPECT_EQ(toHex(so), toHex(expectedVerifyData(pin, coSalt)));
    EXPECT_EQ(direct, user);

    // A salt file that does not hold 16 bytes gives the read's error, not a short salt.
    ASSERT_EQ(ssp_set_user_salt(userSalt.data(), 8), SSP_OK);
    EXPECT_EQ(SM3_Hmac_for_VD_PIN(bytes(pin), 8, 1, user.data()),
              static_cast<int>(SSP_ERR_BUFFER_OVERFLOW));
    EXPECT_EQ(SM3_Hmac_for_VD_PIN_Salt(nullptr, 0, userSalt.data(), 16, direct.data()), -1);
    ssp_final();
    EXPECT_NE(SM3_Hmac_for_VD_PIN(bytes(pin), 8, 1, user.data()), 0) << "no store";
}
