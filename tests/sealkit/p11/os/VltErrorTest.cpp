// The error registries: a code's text through vlt_errid_to_msg and vlt_print_error_msg.

#include "vlt_error.h"
#include "zarv_mem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The message of a code, or "<none>" when vlt_errid_to_msg returns NULL.
std::string messageOf(const char *func, uint32_t code)
{
    // The caller owns the returned text and must release it with zarvFree. unique_ptr skips the
    // deleter for null, and the string is copied before the release.
    std::unique_ptr<char, decltype(&zarvFree)> text(vlt_errid_to_msg(func, code), zarvFree);
    return text ? std::string(text.get()) : std::string("<none>");
}

} // namespace

TEST(VltError, CodesGiveTheirModuleAndText)
{
    // The top byte picks the module: 0x04 SMVC, 0x01 SSP, 0x03 PKCS15, 0x05 RBG. Texts are
    // compared byte for byte, so spelling and double blanks count.
    const struct {
        uint32_t code;
        const char *shown;
    } cases[] = {
        {0x04000001, "SMVC-> pointer is NULL error"},
        {0x0400000C, "SMVC-> ologrithem self test failed"},
        {0x04000063, "SMVC-> release RBG context failed"},
        {0x04000065, "SMVC-> load user random file failed"},
        {0x040000B6, "SMVC-> singleton instance failed"},
        {0x01000001, "SSP-> GENERAL-> parameter error"},
        {0x01010012, "SSP-> FILE-> file head hash len error"},
        {0x01020008, "SSP-> GENERAL-> ssp context is NULL error"},
        {0x03000008, "PKCS15-> keypad cancelled  error"},
        {0x0300000E, "PKCS15-> parse DF failed"},
        {0x0300006F, "PKCS15-> delete object value failed"},
        {0x05000002, "RBG-> poinert parameter is null"},
        {0x05000021, "RBG-> drbg take mutext error"},
        {0x05000039, "RBG-> channel general error"},
    };
    for (const auto &c : cases) {
        char head[64];
        // The "0X" is literal and the digits are lower case: 0x0400000C shows as 0X0400000c.
        std::snprintf(head, sizeof(head), "func_name: f errNo: 0X%08x\nerr_msg: ", c.code);
        EXPECT_EQ(messageOf("f", c.code), std::string(head) + c.shown);
    }
}

TEST(VltError, CodesWithoutTextGiveNothing)
{
    // Some codes have a top byte absent from the table above, such as 0x02 or 0x09; others, such
    // as 0x04000099, name a listed module but a number without text.
    for (uint32_t code : {0x02000001u, 0x04000099u, 0x0300005Au, 0xFFFFFFFFu, 0x0A000070u,
                          0x09000001u, 0x05000001u, 0u})
        EXPECT_EQ(messageOf("f", code), "<none>") << std::hex << code;
}

TEST(VltError, LongMessagesAreCutAt254Characters)
{
    // "func_name: " takes 11 characters, so of 254 there is room for 243 of the 300 letters; the
    // code and its text fall away.
    const std::string func(300, 'f');
    const std::string message = messageOf(func.c_str(), 0x04000001);
    EXPECT_EQ(message.size(), static_cast<size_t>(VLT_ERR_MSG_MAX));
    EXPECT_EQ(message, ("func_name: " + func).substr(0, VLT_ERR_MSG_MAX));
}

TEST(VltError, PrintedForm)
{
    ::testing::internal::CaptureStdout();
    vlt_print_error_msg("f", 0x01000001);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "*** func_name: f \t errNo: 0X01000001\n"
              "*** err_msg: SSP-> GENERAL-> parameter error \n");

    ::testing::internal::CaptureStdout();
    // This code has no text, yet its module is known: the output stops after the module name,
    // without a newline.
    vlt_print_error_msg("g", 0x05000001);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "*** func_name: g \t errNo: 0X05000001\n*** err_msg: RBG");

    ::testing::internal::CaptureStdout();
    // With an unknown module nothing is printed, not even the function name.
    vlt_print_error_msg("h", 0x02000001);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}
