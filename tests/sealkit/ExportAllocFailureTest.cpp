// Failed allocations inside exported functions. This program replaces the global operator new
// with one that can throw std::bad_alloc at a chosen call; each case fails every allocation of
// an export in turn and expects the module's memory code back, never an exception, and the path
// semaphore free again for other threads. Each case starts with no path store and no log.

#include "FreshModule.h"
#include "NewFolder.h"
#include "log_file.h"
#include "qv_version.h"
#include "ssp_file.h"
#include "ssp_update.h"
#include "vlt_codes.h"
#include "vlt_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <new>
#include <string>
#include <thread>

namespace {

// Number of allocations still allowed before the one that throws; negative: never throw.
int g_newsBeforeFailure = -1;

} // namespace

void *operator new(std::size_t size)
{
    if (g_newsBeforeFailure == 0) {
        g_newsBeforeFailure = -1;
        throw std::bad_alloc();
    }
    if (g_newsBeforeFailure > 0)
        --g_newsBeforeFailure;
    if (void *block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

void operator delete(void *block) noexcept
{
    std::free(block);
}

void operator delete(void *block, std::size_t) noexcept
{
    std::free(block);
}

namespace {

// True when another thread gets the path semaphore (a kept one would make it wait 10 s and fail).
bool pathStoreFreeForOthers()
{
    uint32_t rc = 1;
    std::thread other([&rc] {
        char buffer[600] = {};
        int32_t length = sizeof(buffer) - 1;
        rc = vlt_get_app_working_path(buffer, &length);
    });
    other.join();
    return rc == VLT_OK;
}

// Fails the first, second, ... allocation of `call` until it runs through; every failed run must
// give one of the memory codes and leave the path semaphore free. Returns the number of failed
// runs.
int failEachAllocation(const std::function<uint32_t()> &call, std::initializer_list<uint32_t> codes)
{
    int failures = 0;
    for (int allowed = 0; allowed < 500; ++allowed) {
        g_newsBeforeFailure = allowed;
        uint32_t rc = 0;
        try {
            rc = call();
        } catch (...) {
            g_newsBeforeFailure = -1;
            ADD_FAILURE() << "an exception left the export at allocation " << allowed;
            return failures;
        }
        const bool failed = g_newsBeforeFailure == -1;   // the armed allocation was reached
        g_newsBeforeFailure = -1;
        if (!failed) {
            EXPECT_EQ(rc, VLT_OK);
            return failures;
        }
        ++failures;
        EXPECT_NE(std::find(codes.begin(), codes.end(), rc), codes.end())
            << "allocation " << allowed << " gave 0x" << std::hex << rc;
        EXPECT_TRUE(pathStoreFreeForOthers()) << "after allocation " << allowed;
    }
    ADD_FAILURE() << "the export kept allocating";
    return failures;
}

std::string root()
{
    return sealkit_test::newFolder(std::filesystem::temp_directory_path(), "root");
}

class ExportAllocFailure : public ::testing::Test {
    sealkit_test::FreshModule m_fresh;
};

} // namespace

TEST_F(ExportAllocFailure, PathExportsReturnTheMemoryCodeAndFreeTheirLock)
{
    // The store is made by the first call, which allocates; later getters of the working path
    // only copy it.
    const std::string folder = root();
    EXPECT_GT(failEachAllocation([&] { return vlt_set_working_path(folder.c_str()); },
                                 {SMVC_ERR_MALLOC}),
              0);
    using Getter = uint32_t (*)(char *, int32_t *);
    for (Getter getter : {vlt_get_app_working_path, vlt_get_app_assets_path, vlt_get_log_path,
                          vlt_get_app_ssp_path}) {
        failEachAllocation(
            [getter] {
                char buffer[600] = {};
                int32_t length = sizeof(buffer) - 1;
                return getter(buffer, &length);
            },
            {SMVC_ERR_MALLOC});
    }
    using UserGetter = uint32_t (*)(const char *, char *, int32_t *);
    for (UserGetter getter :
         {vlt_get_user_ssp_path, vlt_get_user_cfg_path, vlt_get_user_channel_cert_path}) {
        const int failures = failEachAllocation(
            [getter] {
                char buffer[600] = {};
                int32_t length = sizeof(buffer) - 1;
                return getter("a-device-name-longer-than-short-strings", buffer, &length);
            },
            {SMVC_ERR_MALLOC});
        EXPECT_GT(failures, 0);
    }
}

TEST_F(ExportAllocFailure, UpdateFlagReturnsAMemoryCode)
{
    // The flag's own code, or the one of the path it asks for on the way.
    EXPECT_GT(failEachAllocation(
                  [] {
                      uint32_t flag = 7;
                      return ssp_update_ucm_get_flag("a-device-name-longer-than-short-strings",
                                                     &flag);
                  },
                  {SSP_ERR_MALLOC, SMVC_ERR_MALLOC}),
              0);
}

// Packing a version text of any length makes no copy, so qv_getversion cannot fail to allocate.
TEST_F(ExportAllocFailure, VersionPackingAllocatesNothing)
{
    g_newsBeforeFailure = 0;
    uint32_t packed = 0;
    // More digits and dots than a short string holds in place.
    EXPECT_NO_THROW(packed = qv_pack_version("release 0000001.0000002.0000003.0000004"));
    const bool reached = g_newsBeforeFailure == -1;
    g_newsBeforeFailure = -1;
    EXPECT_FALSE(reached);
    EXPECT_EQ(packed, 0x01020304u);
}

TEST_F(ExportAllocFailure, LogFileSurvivesAFailedAllocationInItsStart)
{
    // A failed start is final until the module is unloaded, so one failure is all this shows.
    g_newsBeforeFailure = 0;
    int rc = 0;
    EXPECT_NO_THROW(rc = LogFile(LOG_LEVEL_ERROR, "SMVC", "f", "x=%d\n", 7));
    g_newsBeforeFailure = -1;
    EXPECT_NE(rc, 0);
}
