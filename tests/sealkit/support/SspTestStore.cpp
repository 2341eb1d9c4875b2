/*
 * Sets up and tears down the global state that the storage code works on: the storage context, the
 * card context and the token semaphore. Because these are globals, two stores must not be alive at
 * the same time.
 */
#include "SspTestStore.h"

#include "rbg.h"
#include "ssp_file.h"
#include "ssp_settings.h"
#include "vlt_context.h"
#include "zarv_mem.h"
#include "zarv_sem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace sealkit_test {

SspTestStore::SspTestStore()
{
    const char *home = std::getenv("HOME");
    // Both paths end in '/', since path() and the lines below append names directly. Without HOME
    // the card folder is /tmp/card/.
    m_cardDir = std::string(home ? home : "/tmp") + "/card/";
    m_dir = m_cardDir + "ssp/";
    ::mkdir(m_cardDir.c_str(), 0700);
    ::mkdir(m_dir.c_str(), 0700);
    EXPECT_EQ(ssp_init(), SSP_OK);
    std::strcpy(ssp_ctx->store_dir, m_dir.c_str());
    vlt_ctx = static_cast<vlt_context *>(zarvCalloc(1, sizeof(vlt_context)));
    std::strcpy(vlt_ctx->store_path, m_dir.c_str());
    const Bytes randL = pattern(16, 0x40);
    std::memcpy(vlt_ctx->randL, randL.data(), randL.size());
    vlt_ctx->randL_len = 16;
    EXPECT_EQ(zarvSemMCreate(&vlt_token_mutex, 0), 0);
}

SspTestStore::~SspTestStore()
{
    ssp_final();
    zarvFree(vlt_ctx);
    vlt_ctx = nullptr;
    // Taking the semaphore first waits until a holder has given it back, so it isn't destroyed
    // while in use.
    zarvSemTake(vlt_token_mutex, ZARV_WAIT_FOREVER);
    zarvSemDestroy(vlt_token_mutex);
    vlt_token_mutex = nullptr;
    ssp_settings_reset();
}

// Copies as many bytes as mk holds: a shorter key leaves the rest of the old one in place, and a
// longer one than the context's field must not be passed.
void SspTestStore::setMk(const Bytes &mk)
{
    std::memcpy(ssp_ctx->mk, mk.data(), mk.size());
}

// A failed ASSERT returns from this function only; the caller carries on, with the test marked as
// failed.
void SspTestStore::seedRandom()
{
    ASSERT_EQ(init_rbg_context(), RBG_OK);
    uint8_t entropy[32];
    uint32_t length = sizeof(entropy);
    ASSERT_EQ(rbg_get_entropy(entropy, &length), RBG_OK);
    ASSERT_EQ(rbg_set_context(entropy, length), RBG_OK);
}

// A file that can't be opened gives an empty result, just like an empty file; fileExists tells the
// two apart.
Bytes readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

unsigned fileMode(const std::string &path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    // The mask drops the file type: 0100600 becomes 0600.
    return info.st_mode & 07777;
}

} // namespace sealkit_test
