// The device functions of the built libkeywell.so over the real sealkit, each case on a load of
// its own (unloaded at its end) and a fresh working path: production of the soft token by the
// first enumeration, the name list, connections and their limit, the device information, and the
// library's way to sealkit (its own function list, never C_ names the process resolves
// elsewhere, and the handle given back when keywell is unloaded).
#include "ElfImage.h"
#include "KeyBlobs.h"
#include "KeywellLibrary.h"
#include "ForkedChild.h"
#include "HeapOrder.h"
#include "StdoutCapture.h"

#include "sealkit_vendor.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

using namespace keywell_test;
using velmora::test::ElfImage;

namespace {

const std::string kList("HBK_VLTL1\0\0", 11);

std::string enumerate(const KeywellLibrary &kw)
{
    char list[64] = {};
    ULONG size = sizeof(list);
    EXPECT_EQ(KW(kw, SKF_EnumDev)(TRUE, list, &size), SAR_OK);
    return std::string(list, size);
}

DEVHANDLE connect(const KeywellLibrary &kw)
{
    char name[] = "HBK_VLTL1";
    DEVHANDLE device = nullptr;
    EXPECT_EQ(KW(kw, SKF_ConnectDev)(name, &device), SAR_OK);
    return device;
}

// A working path holding the soft token and a second token of the same maker, which keywell
// lists under the same name; empty (and a failure) when they could not be made.
std::string twoTokens()
{
    const std::string work = freshFolder("two-tokens");
    const bool made = velmora::test::runInChild([&] {
        KeywellLibrary kw(work);
        ASSERT_EQ(enumerate(kw), kList);
        CK_UTF8CHAR pin[] = "907531";
        CK_SLOT_ID slot = 0;
        ASSERT_EQ(loadedSealkit()->C_DevProduce_Extend("second", pin, 6, pin, 6, &slot), CKR_OK);
    });
    EXPECT_TRUE(made);
    return made ? work : std::string();
}

std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(KeywellLibrary, ExportsExactlyItsVersionScript)
{
    const ElfImage image(KEYWELL_LIBRARY_PATH);
    ASSERT_TRUE(image.valid());
    const std::set<std::string> listed = velmora::test::versionScriptExports(KEYWELL_VERSION_SCRIPT);
    EXPECT_EQ(listed.size(), 84u) << "the SKF functions keywell offers";
    for (const char *name : {"SKF_SetworkingPath", "SKF_ConfigLogEx", "SKF_ECCWrapSessionKeyEx", "SKF_ExtECCVerify",
                             "SKF_GenerateAgreementDataAndKeyWithECC", "SKF_GetContainerProperty"})
        EXPECT_TRUE(listed.count(name)) << name;
    EXPECT_EQ(image.definedDynamicSymbols(), listed);
    for (const auto &name : image.ownFunctionsBoundAtLoadTime())
        ADD_FAILURE() << "own function resolved at load time: " << name;
}

TEST(KeywellLibrary, NeedsSealkitAndFindsItInItsOwnFolder)
{
    const ElfImage image(KEYWELL_LIBRARY_PATH);
    ASSERT_TRUE(image.valid());
    const auto needed = image.dynamicStrings(DT_NEEDED);
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libsealkit.so"), needed.end());
    EXPECT_EQ(image.dynamicStrings(DT_RUNPATH), std::vector<std::string>{"$ORIGIN"});
}

// A host that unloads keywell unloads the sealkit beside it too: loaded again, the library takes
// a new working path and produces a new token there, as in a new process.
TEST(KeywellLibrary, UnloadingItUnloadsSealkitAndALaterLoadStartsAfresh)
{
    std::string first;
    {
        KeywellLibrary kw;
        EXPECT_EQ(enumerate(kw), kList);
        first = kw.workingPath();
    }
    ASSERT_EQ(loadedSealkit(), nullptr) << "libsealkit.so stayed loaded";
    KeywellLibrary kw;
    EXPECT_EQ(enumerate(kw), kList);
    EXPECT_TRUE(std::filesystem::is_directory(first + "/ssp/harbrook_l1vlt_skf"));
    EXPECT_TRUE(std::filesystem::is_directory(kw.workingPath() + "/ssp/harbrook_l1vlt_skf"));
}

// A host that holds the same libsealkit.so itself gets the token's module back when it unloads
// keywell: keywell finalises the sealkit it initialised, sessions and context with it.
TEST(KeywellLibrary, UnloadingItFinalisesTheSealkitItInitialised)
{
    void *held = nullptr;
    {
        KeywellLibrary kw;
        ASSERT_EQ(enumerate(kw), kList);
        connect(kw);
        held = ::dlopen("libsealkit.so", RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(held, nullptr);
    }
    const CK_FUNCTION_LIST_EXTEND *p11 = loadedSealkit();
    ASSERT_NE(p11, nullptr);
    // Finalised, the module starts again for the host (initialised, it would answer 0x191).
    EXPECT_EQ(p11->standard.C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(p11->standard.C_Finalize(nullptr), CKR_OK);
    ::dlclose(held);
    EXPECT_EQ(loadedSealkit(), nullptr);
}

// A host that loads, uses and unloads keywell again and again, leaving a key amid an encryption
// and a digest open: each unload finalises the sealkit keywell initialised (its module context
// and the sessions keywell kept) and unloads it. valgrind counts the bytes lost
// (keywell_unload_cycles_valgrind).
TEST(KeywellLibrary, LoadsUsesAndUnloadsFiveTimes)
{
    for (int cycle = 0; cycle < 5; ++cycle) {
        SCOPED_TRACE(cycle);
        {
            KeywellLibrary kw;
            ASSERT_EQ(enumerate(kw), kList);
            DEVHANDLE device = connect(kw);
            BYTE value[16] = {1, 2, 3};
            HANDLE key = nullptr;
            ASSERT_EQ(KW(kw, SKF_SetSymmKey)(device, value, 0x401, &key), SAR_OK);
            ASSERT_EQ(KW(kw, SKF_EncryptInit)(key, BLOCKCIPHERPARAM{}), SAR_OK);
            BYTE data[32] = {}, out[16];
            ULONG length = sizeof(out);
            EXPECT_EQ(KW(kw, SKF_EncryptUpdate)(key, data, 16, out, &length), SAR_OK);
            HANDLE hash = nullptr;
            EXPECT_EQ(KW(kw, SKF_DigestInit)(device, 1, nullptr, nullptr, 0, &hash), SAR_OK);
            ECCPRIVATEKEYBLOB d = privateBlob(Bytes(32, 0x11));
            ECCSIGNATUREBLOB signature{};
            EXPECT_EQ(KW(kw, SKF_ExtECCSign)(device, &d, data, 32, &signature), SAR_OK);
        }
        ASSERT_EQ(loadedSealkit(), nullptr);
    }
}

TEST(EnumDev, FirstCallProducesTheSoftTokenAndListsIt)
{
    velmora::test::StdoutCapture out(freshFolder("out") + "/stdout");
    KeywellLibrary kw;
    char name[] = "HBK_VLTL1";
    DEVHANDLE device = nullptr;
    EXPECT_EQ(KW(kw, SKF_ConnectDev)(name, &device), SAR_DEVICE_REMOVED) << "nothing listed yet";

    ULONG size = 0;
    EXPECT_EQ(KW(kw, SKF_EnumDev)(FALSE, nullptr, &size), SAR_INVALIDPARAMERR);
    EXPECT_EQ(KW(kw, SKF_EnumDev)(TRUE, nullptr, nullptr), SAR_INVALIDPARAMERR);
    ASSERT_EQ(KW(kw, SKF_EnumDev)(TRUE, nullptr, &size), SAR_OK);
    EXPECT_EQ(size, 11u);
    char small[10];
    size = sizeof(small);
    EXPECT_EQ(KW(kw, SKF_EnumDev)(TRUE, small, &size), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(enumerate(kw), kList);

    // The token was produced with the token PIN, under the production label.
    const CK_FUNCTION_LIST_EXTEND *p11 = loadedSealkit();
    ASSERT_NE(p11, nullptr);
    CK_SLOT_ID slots[4];
    CK_ULONG count = 4;
    ASSERT_EQ(p11->standard.C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    ASSERT_EQ(count, 1u);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(p11->standard.C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    CK_UTF8CHAR pin[] = "907531";
    EXPECT_EQ(p11->standard.C_Login(session, CKU_USER, pin, 6), CKR_OK);
    EXPECT_TRUE(std::filesystem::is_directory(kw.workingPath() + "/ssp/harbrook_l1vlt_skf"));

    const std::string printed = out.text();
    EXPECT_NE(printed.find("SKF_EnumDev IN0\n"), std::string::npos);
    EXPECT_NE(printed.find("SKF_EnumDev out, rv = 0x0\n"), std::string::npos);
    EXPECT_NE(printed.find("SKF_EnumDev out, rv = 0xa000020\n"), std::string::npos);
}

TEST(EnumDev, ALaterProcessFindsTheProducedTokenWithoutProducingAgain)
{
    const std::string work = freshFolder("shared-token");
    const auto run = [&] {
        ASSERT_TRUE(velmora::test::runInChild([&] {
            KeywellLibrary kw(work);
            EXPECT_EQ(enumerate(kw), kList);
        }));
    };
    run();
    run();
    size_t cards = 0;
    for (const auto &entry : std::filesystem::directory_iterator(work + "/ssp"))
        cards += entry.is_directory() ? 1 : 0;
    EXPECT_EQ(cards, 1u);
}

// sealkit serves one token's card at a time. With two tokens listed and a PKCS#11 user of the
// same process holding one token's card, keywell connects to the device whose card is held and
// refuses the other with SAR_NOTSUPPORTYETERR, the code softtoken gives a second device (not
// SAR_FAIL). Each holder runs in a process of its own; keywell picks the same device in both:
// the first slot's, as the devices are listed.
TEST(ConnectDev, ATokenWhoseCardSealkitCannotLoadNowIsNotSupported)
{
    const std::string work = twoTokens();
    ASSERT_FALSE(work.empty());
    std::vector<std::string> results;
    for (const CK_ULONG held : {0u, 1u}) {
        const std::string result = work + "/connect-" + std::to_string(held);
        ASSERT_TRUE(velmora::test::runInChild([&] {
            KeywellLibrary kw(work);
            EXPECT_EQ(enumerate(kw), std::string("HBK_VLTL1\0HBK_VLTL1\0\0", 21));
            const CK_FUNCTION_LIST_EXTEND *p11 = loadedSealkit();
            CK_SLOT_ID slots[4];
            CK_ULONG count = 4;
            ASSERT_EQ(p11->standard.C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
            ASSERT_EQ(count, 2u);
            CK_SESSION_HANDLE session = 0;
            ASSERT_EQ(p11->standard.C_OpenSession(slots[held], CKF_SERIAL_SESSION, nullptr, nullptr, &session),
                      CKR_OK);
            char name[] = "HBK_VLTL1";
            DEVHANDLE device = nullptr;
            const ULONG rv = KW(kw, SKF_ConnectDev)(name, &device);
            std::ofstream(result) << std::hex << rv;
            EXPECT_EQ(device != nullptr, rv == SAR_OK);
            if (device) {
                EXPECT_EQ(KW(kw, SKF_DisConnectDev)(device), SAR_OK);
            }
            EXPECT_EQ(p11->standard.C_CloseSession(session), CKR_OK);
        }));
        results.push_back(readAll(result));
    }
    EXPECT_EQ(results, (std::vector<std::string>{"0", "a000003"})) << "by the slot whose card is held";
}

// Two tokens of one maker are both listed as "HBK_VLTL1". The name opens the first slot's token
// in every process, wherever the heap puts the device records: each process holds the first
// slot's card, enumerates with the next small blocks steered to rising, then to falling
// addresses, and connects (the other token's card could not be loaded beside the held one).
TEST(ConnectDev, ANameTwoTokensShareOpensTheFirstSlotsTokenWhereverTheHeapPutsItsRecord)
{
    const std::string work = twoTokens();
    ASSERT_FALSE(work.empty());
    using velmora::test::HeapOrder;
    for (const HeapOrder order : {HeapOrder::Rising, HeapOrder::Falling}) {
        SCOPED_TRACE(velmora::test::heapOrderName(order));
        ASSERT_TRUE(velmora::test::runInChild([&] {
            KeywellLibrary kw(work);
            const CK_FUNCTION_LIST_EXTEND *p11 = loadedSealkit();
            const CK_RV initialised = p11->standard.C_Initialize(nullptr);
            ASSERT_TRUE(initialised == CKR_OK || initialised == CKR_CRYPTOKI_ALREADY_INITIALIZED);
            CK_SLOT_ID slots[4];
            CK_ULONG count = 4;
            ASSERT_EQ(p11->standard.C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
            ASSERT_EQ(count, 2u);
            CK_SESSION_HANDLE held = 0;
            ASSERT_EQ(p11->standard.C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &held), CKR_OK);

            const auto enumDev = KW(kw, SKF_EnumDev);
            char list[64] = {};
            ULONG size = sizeof(list);
            velmora::test::steerSmallAllocations(order);
            ASSERT_EQ(enumDev(TRUE, list, &size), SAR_OK);
            EXPECT_EQ(std::string(list, size), std::string("HBK_VLTL1\0HBK_VLTL1\0\0", 21));
            DEVHANDLE device = connect(kw);
            ASSERT_NE(device, nullptr);
            EXPECT_EQ(KW(kw, SKF_DisConnectDev)(device), SAR_OK);
            EXPECT_EQ(p11->standard.C_CloseSession(held), CKR_OK);
        }));
    }
}

TEST(ConnectDev, GivesIndependentHandlesUpToOneHundred)
{
    KeywellLibrary kw;
    enumerate(kw);
    const std::string logs = freshFolder("logs");
    KW(kw, SKF_ConfigLogEx)(6, const_cast<char *>(logs.c_str()));
    char null[] = "";
    EXPECT_EQ(KW(kw, SKF_ConnectDev)(null, nullptr), SAR_INVALIDPARAMERR);
    DEVHANDLE first = connect(kw);
    DEVHANDLE second = connect(kw);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);

    DEVINFO info{};
    EXPECT_EQ(KW(kw, SKF_DisConnectDev)(first), SAR_OK);
    EXPECT_EQ(KW(kw, SKF_GetDevInfo)(second, &info), SAR_OK) << "the other handle stays usable";
    for (auto check : {+[](const KeywellLibrary &k, DEVHANDLE h) { DEVINFO i{}; return KW(k, SKF_GetDevInfo)(h, &i); },
                       +[](const KeywellLibrary &k, DEVHANDLE h) { return KW(k, SKF_DisConnectDev)(h); },
                       +[](const KeywellLibrary &k, DEVHANDLE h) { return KW(k, SKF_LockDev)(h, 0); },
                       +[](const KeywellLibrary &k, DEVHANDLE h) { return KW(k, SKF_UnlockDev)(h); }}) {
        EXPECT_EQ(check(kw, first), SAR_INVALIDHANDLEERR) << "a closed handle";
        EXPECT_EQ(check(kw, &info), SAR_INVALIDHANDLEERR) << "a pointer that is no handle";
        EXPECT_EQ(check(kw, nullptr), SAR_INVALIDPARAMERR);
    }

    std::vector<DEVHANDLE> handles{second};
    while (handles.size() < 100)
        handles.push_back(connect(kw));
    EXPECT_EQ(std::set<DEVHANDLE>(handles.begin(), handles.end()).size(), 100u);
    char name[] = "HBK_VLTL1";
    DEVHANDLE refused = nullptr;
    EXPECT_EQ(KW(kw, SKF_ConnectDev)(name, &refused), SAR_MEMORYERR);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(KW(kw, SKF_DisConnectDev)(handles.back()), SAR_OK);
    EXPECT_NE(connect(kw), nullptr) << "a freed place can be taken again";

    // Connecting logs in with the token PIN; no record carries it.
    std::string written;
    for (const auto &entry : std::filesystem::directory_iterator(logs))
        written += readAll(entry.path());
    EXPECT_NE(written.find("M_SKF_ConnectDev"), std::string::npos);
    EXPECT_EQ(written.find("907531"), std::string::npos);
}

TEST(GetDevInfo, FillsTheFieldsAtTheirOffsets)
{
    KeywellLibrary kw;
    enumerate(kw);
    DEVHANDLE device = connect(kw);
    unsigned char raw[sizeof(DEVINFO) + 8];
    std::memset(raw, 0xEE, sizeof(raw));
    ASSERT_EQ(KW(kw, SKF_GetDevInfo)(device, reinterpret_cast<DEVINFO *>(raw)), SAR_OK);
    const auto word = [&](size_t offset) {
        uint32_t value = 0;
        std::memcpy(&value, raw + offset, 4);
        return value;
    };
    EXPECT_EQ(word(200), 0x151Fu);
    EXPECT_EQ(word(204), 0x30E00u);
    EXPECT_EQ(word(208), 7u);
    EXPECT_EQ(word(212), 0x401u);
    EXPECT_EQ(word(224), 0u);
    EXPECT_EQ(word(228), 0u);
    EXPECT_EQ(raw[sizeof(DEVINFO)], 0xEE) << "nothing written past the structure";

    const CK_FUNCTION_LIST_EXTEND *p11 = loadedSealkit();
    ASSERT_NE(p11, nullptr);
    CK_SLOT_ID slot = 0;
    CK_ULONG count = 1;
    ASSERT_EQ(p11->standard.C_GetSlotList(CK_TRUE, &slot, &count), CKR_OK);
    CK_TOKEN_INFO token{};
    ASSERT_EQ(p11->standard.C_GetTokenInfo(slot, &token), CKR_OK);
    EXPECT_EQ(std::memcmp(raw + 2, token.manufacturerID, 32), 0);
    EXPECT_EQ(std::memcmp(raw + 2, "harbrook", 8), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(raw) + 34, 32), std::string(32, '\0'));
    EXPECT_EQ(std::memcmp(raw + 162, token.serialNumber, 16), 0);
    EXPECT_EQ(raw[194], token.hardwareVersion.major);
    EXPECT_EQ(raw[195], token.hardwareVersion.minor);
    EXPECT_EQ(raw[196], token.firmwareVersion.major);
    EXPECT_EQ(word(216), static_cast<uint32_t>(token.ulTotalPublicMemory + token.ulTotalPrivateMemory));

    char label[] = "new";
    EXPECT_EQ(KW(kw, SKF_SetLabel)(device, label), SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(KW(kw, SKF_SetLabel)(nullptr, label), SAR_INVALIDPARAMERR);
    EXPECT_EQ(KW(kw, SKF_GetDevInfo)(device, nullptr), SAR_INVALIDPARAMERR);
}

TEST(GetDevState, FindsListedNamesByTheirBeginning)
{
    KeywellLibrary kw;
    const auto state = [&](const char *name, ULONG expected) {
        std::string copy(name);
        ULONG value = 99;
        EXPECT_EQ(KW(kw, SKF_GetDevState)(copy.data(), &value), expected) << name;
        return value;
    };
    EXPECT_EQ(state("HBK_VLTL1", SAR_DEVICE_REMOVED), 0u) << "before the enumeration";
    enumerate(kw);
    EXPECT_EQ(state("HBK_VLTL1", SAR_OK), 1u);
    EXPECT_EQ(state("HBK", SAR_OK), 1u);
    EXPECT_EQ(state("HBK_VLTL1X", SAR_DEVICE_REMOVED), 0u);
    EXPECT_EQ(state("hbk_vltl1", SAR_DEVICE_REMOVED), 0u);
}

// Another library of the process exports sealkit's C_ names: keywell never calls them.
TEST(SealkitLink, DecoyCNamesLoadedFirstAreNeverCalled)
{
    void *decoy = ::dlopen(KEYWELL_DECOY_PATH, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(decoy, nullptr) << ::dlerror();
    auto calls = reinterpret_cast<int (*)()>(::dlsym(decoy, "decoy_calls"));
    KeywellLibrary kw;
    EXPECT_EQ(enumerate(kw), kList);
    DEVHANDLE device = connect(kw);
    DEVINFO info{};
    EXPECT_EQ(KW(kw, SKF_GetDevInfo)(device, &info), SAR_OK);
    EXPECT_EQ(KW(kw, SKF_DisConnectDev)(device), SAR_OK);
    EXPECT_EQ(calls(), 0);
    ::dlclose(decoy);
}
