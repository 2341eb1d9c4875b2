/*
 * Opens the card layer on a new working folder for each harness object and closes it again, with
 * helpers that produce cards and find their files. The constructor sets the path before
 * initialising the layer, and the destructor releases a loaded card before the layer itself.
 */
#include "CardHarness.h"

#include "NewFolder.h"

#include "ssp_file.h"
#include "vlt_card.h"
#include "vlt_context.h"
#include "vlt_path.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace sealkit_test {

const std::string kTestSoPin = "so-pin-123";
const std::string kTestUserPin = "user-pin-1";

CardHarness::CardHarness()
    : m_home(std::getenv("HOME")), m_work(newFolder(m_home, "work") + "/")
{
    EXPECT_EQ(vlt_set_working_path(m_work.c_str()), 0u);
    EXPECT_EQ(vlt_init(), 0u);
}

CardHarness::~CardHarness()
{
    if (vlt_ctx) {
        EXPECT_EQ(vlt_release_dev_ctx(), 0u);
    }
    EXPECT_EQ(vlt_release(), 0u);
}

uint32_t produce(const std::string &name, const std::string &so, const std::string &user)
{
    return vlt_dev_produce(nullptr, name.c_str(), reinterpret_cast<const uint8_t *>(so.data()),
                           static_cast<uint32_t>(so.size()),
                           reinterpret_cast<const uint8_t *>(user.data()),
                           static_cast<uint32_t>(user.size()));
}

std::string storeOf(const std::string &name)
{
    char dir[256] = {};
    // Holds back one byte, so the zero-filled buffer stays terminated.
    int32_t len = sizeof(dir) - 1;
    EXPECT_EQ(vlt_get_user_ssp_path(name.c_str(), dir, &len), 0u);
    return dir;
}

std::string cardOf(const std::string &name)
{
    const std::string store = storeOf(name);
    // Cuts the four characters of "ssp/" and keeps the slash before them.
    return store.substr(0, store.size() - 4);
}

uint32_t storedStatus(const std::string &store)
{
    const std::string file = store.substr(0, store.size() - 4) + "qv_0002.bin";
    uint8_t bytes[4] = {};
    uint32_t length = sizeof(bytes);
    EXPECT_EQ(load_ssp_file(file.c_str(), bytes, &length, nullptr, 0), 0u);
    EXPECT_EQ(length, 4u);
    // Lowest byte first: 01 02 00 00 gives 0x201.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

} // namespace sealkit_test
