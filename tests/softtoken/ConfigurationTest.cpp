// The log and working-path set-up handed to the backends, and the set of disabled devices.
#include "NameList.h"
#include "StagedSofttoken.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

using namespace softtoken_test;

namespace {

using SetPath = ULONG (*)(ULONG, LPSTR, LPSTR);
using DisableDev = ULONG (*)(LPSTR, ULONG);

TEST(SetPath, ConfiguresTheLogInOrderSkippingFennixAndSetsTheWorkingPath)
{
    StagedSofttoken staged({{"linkaro"}, {"keywell"}, {"fennix"}, {"durmont"}, {"calvane"}, {"orsella"}});
    auto setPath = reinterpret_cast<SetPath>(staged.symbol("QvSKF_SetPath"));
    char logs[] = "/var/log/token";
    char work[] = "/srv/token";
    EXPECT_EQ(setPath(4, logs, work), SAR_OK);

    std::vector<std::pair<uint64_t, std::string>> order;
    for (const char *row : {"linkaro", "keywell", "fennix", "durmont", "calvane", "orsella"}) {
        for (const TestBackendCall &call : callsOf(staged.backend(row), "SKF_ConfigLogEx")) {
            EXPECT_EQ(call.args[0], 4u) << row;
            EXPECT_EQ(call.args[1], reinterpret_cast<uintptr_t>(logs)) << row;
            order.emplace_back(call.sequence, row);
        }
    }
    std::sort(order.begin(), order.end());
    std::vector<std::string> rows;
    for (const auto &entry : order)
        rows.push_back(entry.second);
    EXPECT_EQ(rows, (std::vector<std::string>{"calvane", "orsella", "linkaro", "durmont", "keywell"}));
    const auto paths = callsOf(staged.backend("keywell"), "SKF_SetworkingPath");
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].args[0], reinterpret_cast<uintptr_t>(work));

    // The soft token's refusal of a second working path comes back as it is.
    setResult(staged.backend("keywell"), "SKF_SetworkingPath", 0x04000010);
    EXPECT_EQ(setPath(4, logs, work), 0x04000010u);
    EXPECT_EQ(countOf(staged.output(), "vt_setworkingpath error, return: 67108880"), 1u);
}

TEST(SetPath, WorksWithTheSoftTokenAloneAndWithoutIt)
{
    StagedSofttoken staged({{"keywell"}});
    auto setPath = reinterpret_cast<SetPath>(staged.symbol("QvSKF_SetPath"));
    char logs[] = "/logs";
    char work[] = "/work";
    EXPECT_EQ(setPath(1, logs, work), SAR_OK);
    EXPECT_EQ(callsOf(staged.backend("keywell"), "SKF_ConfigLogEx").size(), 1u);
    EXPECT_EQ(callsOf(staged.backend("keywell"), "SKF_SetworkingPath").size(), 1u);
}

TEST(SetPath, WithoutTheSoftTokenReturnsZero)
{
    StagedSofttoken staged({{"calvane"}});
    char logs[] = "/logs";
    char work[] = "/work";
    EXPECT_EQ(reinterpret_cast<SetPath>(staged.symbol("QvSKF_SetPath"))(1, logs, work), SAR_OK);
    EXPECT_EQ(callsOf(staged.backend("calvane"), "SKF_ConfigLogEx").size(), 1u);
}

// Through the real soft token, with no outside backend staged: the working path reaches
// sealkit, which takes it once, and the soft token is produced, listed, connected and served by
// keywell (its device information is keywell's own).
TEST(SetPath, ReachesSealkitThroughTheRealSoftToken)
{
    StagedSofttoken staged({{"keywell", Variant::RealKeywell}});
    EXPECT_EQ(countOf(staged.output(), "failed load"), 5u);
    auto setPath = reinterpret_cast<SetPath>(staged.symbol("QvSKF_SetPath"));
    std::string logs = staged.folder() + "/logs";
    std::string work = staged.folder() + "/work";
    std::filesystem::create_directories(logs);
    std::filesystem::create_directories(work);
    EXPECT_EQ(setPath(1, logs.data(), work.data()), SAR_OK);
    EXPECT_NE(setPath(1, logs.data(), work.data()), SAR_OK) << "sealkit takes its working path once";
    char list[256] = {};
    ULONG size = sizeof(list);
    ASSERT_EQ(staged.api().SKF_EnumDev(TRUE, list, &size), SAR_OK);
    EXPECT_EQ(std::string(list, size), std::string("HBK_VLTL1\0\0", 11));
    DEVHANDLE dev = nullptr;
    char name[] = "HBK_VLTL1";
    ASSERT_EQ(staged.api().SKF_ConnectDev(name, &dev), SAR_OK);
    DEVINFO info{};
    EXPECT_EQ(staged.api().SKF_GetDevInfo(dev, &info), SAR_OK);
    EXPECT_EQ(info.DevAuthAlgId, 0x401u);
    EXPECT_EQ(std::string(info.Manufacturer, 8), "harbrook");
    EXPECT_TRUE(std::filesystem::is_directory(work + "/ssp/harbrook_l1vlt_skf")) << "produced below the path";
    EXPECT_EQ(staged.api().SKF_DisConnectDev(dev), SAR_OK);
}

// A host that unloads softtoken unloads its backends with it (the real keywell, and the sealkit
// beside it): softtoken loaded again takes a new working path, where the soft token is produced
// anew, as in a new process.
TEST(SetPath, AfterAnUnloadALaterLoadTakesANewWorkingPath)
{
    const auto listsTheSoftToken = [](const StagedSofttoken &staged) {
        char list[256] = {};
        ULONG size = sizeof(list);
        EXPECT_EQ(staged.api().SKF_EnumDev(TRUE, list, &size), SAR_OK);
        EXPECT_EQ(std::string(list, size), std::string("HBK_VLTL1\0\0", 11));
    };
    std::string keywell;
    {
        StagedSofttoken staged({{"keywell", Variant::RealKeywell}});
        ASSERT_EQ(staged.setPaths(), SAR_OK);
        listsTheSoftToken(staged);
        keywell = staged.folder() + "/libkeywell.so";
    }
    EXPECT_EQ(dlopen(keywell.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "keywell stayed loaded";
    EXPECT_EQ(dlopen("libsealkit.so", RTLD_NOW | RTLD_NOLOAD), nullptr) << "sealkit stayed loaded";

    StagedSofttoken staged({{"keywell", Variant::RealKeywell}});
    ASSERT_EQ(staged.setPaths(), SAR_OK);
    listsTheSoftToken(staged);
    EXPECT_TRUE(std::filesystem::is_directory(staged.folder() + "/work/ssp/harbrook_l1vlt_skf"));
}

TEST(DisableDev, HidesAndRefusesNamesUntilReplaced)
{
    StagedSofttoken staged({{"linkaro"}, {"keywell"}});
    setDevices(staged.backend("linkaro"), {"HBK_LINKA1"});
    setDevices(staged.backend("keywell"), {"HBK_VLTL1"});
    auto disable = reinterpret_cast<DisableDev>(staged.symbol("QvDisableDev"));
    const auto enumerate = [&] {
        char list[64] = {};
        ULONG size = sizeof(list);
        EXPECT_EQ(staged.api().SKF_EnumDev(TRUE, list, &size), SAR_OK);
        return std::string(list, size);
    };
    const auto connect = [&](const char *name) {
        DEVHANDLE dev = nullptr;
        std::string copy(name);
        return staged.api().SKF_ConnectDev(copy.data(), &dev);
    };

    // Connected before it is disabled: stays usable through the forwarders.
    ASSERT_EQ(connect("HBK_VLTL1"), SAR_OK);
    std::string both("HBK_VLTL1\0HBK_LINKA1\0\0", 22);
    ASSERT_EQ(disable(both.data(), 22), SAR_OK);
    EXPECT_EQ(enumerate(), "");
    EXPECT_EQ(connect("HBK_VLTL1"), SAR_DEVICE_REMOVED);
    BYTE random[4];
    EXPECT_EQ(staged.api().SKF_GenRandom(testBackendDeviceHandle(), random, 4), SAR_OK);

    // Refused sizes leave the set as it was.
    EXPECT_EQ(disable(both.data(), 1), SAR_INVALIDPARAMERR);
    EXPECT_EQ(disable(both.data(), 0), SAR_INVALIDPARAMERR);
    EXPECT_EQ(disable(nullptr, 22), SAR_INVALIDPARAMERR);
    EXPECT_EQ(enumerate(), "");

    // Replaced as a whole; size 2 is the empty list whatever its bytes.
    std::string one("HBK_LINKA1\0\0", 12);
    ASSERT_EQ(disable(one.data(), 12), SAR_OK);
    EXPECT_EQ(enumerate(), std::string("HBK_VLTL1\0\0", 11));
    ASSERT_EQ(disable(both.data(), 2), SAR_OK);
    EXPECT_EQ(enumerate(), std::string("HBK_LINKA1\0HBK_VLTL1\0\0", 22));
    EXPECT_EQ(connect("HBK_VLTL1"), SAR_OK);
    EXPECT_EQ(countOf(staged.output(), "QvDisableDev for HBK_LINKA1"), 2u);
}

TEST(NameList, ReadsNamesWithinTheGivenLengthOnly)
{
    const struct {
        std::string bytes;
        size_t size;
        std::vector<std::string> names;
    } cases[] = {
        {std::string("A\0B\0\0", 5), 5, {"A", "B"}},
        {std::string("A\0B\0\0", 5), 3, {"A", "B"}},  // cut inside the last name's terminator
        {std::string("AB", 2), 1, {"A"}},             // no terminator at all
        {std::string("\0A\0\0", 4), 4, {}},           // an empty name ends the list
        {std::string("A\0\0B\0\0", 6), 6, {"A"}},
        {std::string("", 0), 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, c.size));
        // Exactly `size` bytes on the heap, so a read past them is caught under ASan.
        std::vector<char> exact(c.bytes.begin(), c.bytes.begin() + static_cast<long>(c.size));
        EXPECT_EQ(softtoken::readNameList(exact.data(), exact.size()), c.names);
    }
}

TEST(NameList, StaysInsideRandomInput)
{
    std::mt19937 random(0x5EED);
    for (int round = 0; round < 20000; ++round) {
        std::vector<char> bytes(random() % 40);
        for (char &b : bytes)
            b = static_cast<char>(random() % 4 == 0 ? 0 : 'a' + random() % 3);
        size_t total = 0;
        for (const std::string &name : softtoken::readNameList(bytes.data(), bytes.size())) {
            ASSERT_FALSE(name.empty());
            ASSERT_EQ(name.find('\0'), std::string::npos);
            total += name.size() + 1;
        }
        ASSERT_LE(total, bytes.size() + 1);
    }
}

} // namespace
