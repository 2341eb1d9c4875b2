// softtoken loaded from a staged folder: one line per backend that is not there, the soft
// token served alone, the load-time lines for missing optional functions, and the export list.
#include "Dispatcher.h"
#include "KeyBlobs.h"
#include "RealKeywellUser.h"
#include "StagedSofttoken.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

extern char **environ;

using namespace softtoken_test;

namespace {

const char *const kOutsideRows[] = {"linkaro", "fennix", "durmont", "calvane", "orsella"};

TEST(Load, WithoutOutsideBackendsServesTheSoftTokenAlone)
{
    StagedSofttoken staged({{"keywell"}});
    TestBackendControl &soft = staged.backend("keywell");
    setDevices(soft, {"HBK_VLTL1"});
    const std::string loadLines = staged.output();
    EXPECT_EQ(countOf(loadLines, "failed load"), 5u) << loadLines;
    for (const char *row : kOutsideRows)
        EXPECT_EQ(countOf(loadLines, std::string("failed load ") + row + " due error"), 1u) << row;

    ULONG size = 0;
    ASSERT_EQ(staged.api().SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
    char list[64] = {};
    ASSERT_EQ(staged.api().SKF_EnumDev(FALSE, list, &size), SAR_OK);
    EXPECT_EQ(std::string(list, size), std::string("HBK_VLTL1\0\0", 11));

    DEVHANDLE dev = nullptr;
    char name[] = "HBK_VLTL1";
    ASSERT_EQ(staged.api().SKF_ConnectDev(name, &dev), SAR_OK);
    EXPECT_EQ(dev, testBackendDeviceHandle());
    BYTE random[8];
    EXPECT_EQ(staged.api().SKF_GenRandom(dev, random, sizeof(random)), SAR_OK);
    const auto calls = callsOf(soft, "SKF_GenRandom");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[1], reinterpret_cast<uintptr_t>(random));
}

TEST(Load, WithNoBackendAtAllFindsNothingAndRoutesNowhere)
{
    StagedSofttoken staged({});
    EXPECT_EQ(countOf(staged.output(), "failed load"), 6u);
    ULONG size = 77;
    char list[8];
    EXPECT_EQ(staged.api().SKF_EnumDev(TRUE, list, &size), SAR_OK);
    EXPECT_EQ(size, 0u);
    DEVHANDLE dev = nullptr;
    char name[] = "HBK_VLTL1";
    EXPECT_EQ(staged.api().SKF_ConnectDev(name, &dev), SAR_NOTINITIALIZEERR);
    EXPECT_EQ(countOf(staged.output(), "devFuncPtrActive is NULL while input devName as HBK_VLTL1"), 1u);
}

// A host that loads, uses and unloads softtoken over the real keywell again and again: softtoken
// closes its backends, keywell finalises its sealkit, and nothing stays in memory. valgrind
// counts the bytes lost (softtoken_unload_cycles_valgrind).
TEST(Load, LoadsUsesAndUnloadsFiveTimesOverTheRealKeywell)
{
    for (int cycle = 0; cycle < 5; ++cycle) {
        SCOPED_TRACE(cycle);
        std::string folder;
        {
            StagedSofttoken staged({{"keywell", Variant::RealKeywell}});
            folder = staged.folder();
            RealKeywellUser user(staged);
            user.createApplication("APP");
            BYTE e[32] = {7};
            ECCPRIVATEKEYBLOB d = keywell_test::privateBlob(sealkit_test::Bytes(32, 0x11));
            ECCSIGNATUREBLOB signature{};
            EXPECT_EQ(staged.api().SKF_ExtECCSign(user.device, &d, e, 32, &signature), SAR_OK);
        }
        for (const char *library : {"libsofttoken.so", "libkeywell.so", "libsealkit.so"}) {
            void *handle = dlopen((folder + "/" + library).c_str(), RTLD_NOW | RTLD_NOLOAD);
            EXPECT_EQ(handle, nullptr) << library << " stayed loaded";
            if (handle)
                dlclose(handle);
        }
    }
}

TEST(Load, ReportsMissingOptionalFunctionsOnceAndTheConnectEntry)
{
    StagedSofttoken staged({{"linkaro", Variant::NoTeeSetSymmKey}, {"durmont", Variant::NoEncryptUpdateMulti}});
    const std::string out = staged.output();
    const std::string linkaro = staged.folder() + "/liblinkaro.so";
    EXPECT_EQ(countOf(out, "skfLibLoader::skfLibLoader " + linkaro + " dlsym SKF_TEESetSymmKey get NULL"), 1u) << out;
    // Only the listed extensions are reported; SKF_EncryptUpdateMultiEx is not among them.
    EXPECT_EQ(countOf(out, "get NULL"), 1u) << out;
    EXPECT_EQ(countOf(out, "skfLibLoader::skfLibLoader dlsym END"), 2u);
    EXPECT_EQ(countOf(out, "skfFunctionList.SKF_ConnectDev = 0x"), 2u);
    EXPECT_EQ(countOf(out, "QvSKFInit IN, lklib"), 1u);
}

TEST(Load, ExportsTheSkfFunctionsAndKeepsItsInsidesLocal)
{
    StagedSofttoken staged({});
    const char *const exported[] = {"SKF_EnumDev", "SKF_ConnectDev", "SKF_GetDevState", "SKF_CreateFile",
                                    "SKF_Mac", "SKF_ExtECCEncrypt", "SKF_TEESetSymmKey", "SKF_DeriveModemRK",
                                    "QvSKF_SetPath", "QvDisableDev", "SKF_DevExistCheckEx", "SKF_AppCheckEx"};
    for (const char *name : exported)
        EXPECT_NE(staged.symbol(name), nullptr) << name;
    // Not softtoken's: keywell's configuration, and the algorithm layer linked in.
    const char *const local[] = {"SKF_ConfigLogEx", "SKF_SetworkingPath", "ECC_Init", "sm3_hash", "sm3_kdf",
                                 "rbg_gen_rand"};
    for (const char *name : local)
        EXPECT_EQ(staged.symbol(name), nullptr) << name;
}

// The dispatcher of the static library, loaded by hand from a folder with one backend.
TEST(Load, ASecondInitialisationChangesNothing)
{
    const std::string folder = velmora::test::newCaseFolder("backends");
    std::filesystem::copy_file(backendLibrary(Variant::Full), folder + "/liblinkaro.so");
    velmora::test::StdoutCapture capture(folder + "/stdout.txt");
    softtoken::Dispatcher &dispatcher = softtoken::Dispatcher::instance();
    dispatcher.load(folder);
    const skfFunctionList *linkaro = dispatcher.published(softtoken::Row::Linkaro);
    ASSERT_NE(linkaro, nullptr);
    EXPECT_EQ(dispatcher.published(softtoken::Row::Keywell), nullptr);
    EXPECT_EQ(dispatcher.QvSKFInit(), 0);
    EXPECT_EQ(countOf(capture.text(), "QV init already done"), 1u);
    EXPECT_EQ(dispatcher.published(softtoken::Row::Linkaro), linkaro);
    EXPECT_EQ(countOf(capture.text(), "QvSKFInit IN"), 1u);
}

// Backends come only from softtoken's own folder: copies on LD_LIBRARY_PATH, which a bare
// library name would find, are not loaded. The search path is read at process start, so the
// case runs again in a child process that has it set.
TEST(Load, IgnoresTheLibrarySearchPath)
{
    if (getenv("SOFTTOKEN_TEST_SEARCH_PATH_CHILD")) {
        StagedSofttoken staged({});
        EXPECT_EQ(countOf(staged.output(), "failed load"), 6u);
        EXPECT_EQ(dlopen("liblinkaro.so", RTLD_NOW | RTLD_NOLOAD), nullptr) << "softtoken loaded the decoy";
        EXPECT_NE(dlopen("liblinkaro.so", RTLD_NOW | RTLD_LOCAL), nullptr) << "the decoy is on the search path";
        return;
    }
    const std::string decoys = velmora::test::newCaseFolder("decoys");
    for (const char *row : {"linkaro", "keywell"})
        std::filesystem::copy_file(backendLibrary(Variant::Full), decoys + "/lib" + row + ".so");

    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    environment.push_back("LD_LIBRARY_PATH=" + decoys);
    environment.push_back("SOFTTOKEN_TEST_SEARCH_PATH_CHILD=1");
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=Load.IgnoresTheLibrarySearchPath";
    char *argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's case failed (its output is above)";
}

} // namespace
