// The application's PIN and rights record in its stored form, and the registries' handle
// checks and device lookup.
#include "HandleCheck.h"
#include "SkfObjects.h"
#include "SkfRegistry.h"
#include "SkfValueApplication.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace keywell;

namespace {

std::vector<BYTE> fromHex(const std::string &hex)
{
    std::vector<BYTE> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Administrator PIN "123456" (both), 10 of 10 tries; user PIN "12345678" (both), 6 of 8
// tries left; create-file rights 0xFF. Written out field by field: nine words and the four
// PINs, 36 + 28 = 64 bytes.
const std::vector<BYTE> kStored = fromHex(
    "06000000" "313233343536"
    "06000000" "313233343536"
    "0a000000" "0a000000"
    "08000000" "3132333435363738"
    "08000000" "3132333435363738"
    "08000000" "06000000"
    "ff000000");

std::string text(const std::vector<BYTE> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(ApplicationValue, RecordRoundTripsInItsStoredForm)
{
    ASSERT_EQ(kStored.size(), 64u);
    SkfApplicationValue value;
    ASSERT_EQ(value.load(kStored.data(), static_cast<ULONG>(kStored.size())), SAR_OK);
    EXPECT_EQ(text(value.adminInitial), "123456");
    EXPECT_EQ(text(value.adminCurrent), "123456");
    EXPECT_EQ(text(value.userInitial), "12345678");
    EXPECT_EQ(text(value.userCurrent), "12345678");
    EXPECT_EQ(value.fields.admin.maxRetry, 10u);
    EXPECT_EQ(value.fields.admin.remainRetry, 10u);
    EXPECT_EQ(value.fields.user.maxRetry, 8u);
    EXPECT_EQ(value.fields.user.remainRetry, 6u);
    EXPECT_EQ(value.fields.createFileRights, 0xFFu);
    std::vector<BYTE> written;
    ASSERT_EQ(SerializationSKFValueApplication(&value.fields, &written), SAR_OK);
    EXPECT_EQ(written, kStored);
}

TEST(ApplicationValue, FirstStepReadsLengthsOnlyAndIgnoresTrailingBytes)
{
    std::vector<BYTE> longer = kStored;
    longer.insert(longer.end(), {0xde, 0xad});
    SKFValueApplication lengths;
    ASSERT_EQ(DerializationSKFValueApplication(longer.data(), static_cast<ULONG>(longer.size()), &lengths), SAR_OK);
    EXPECT_EQ(lengths.admin.initial.length, 6u);
    EXPECT_EQ(lengths.user.current.length, 8u);
    EXPECT_EQ(lengths.admin.initial.data, nullptr);
    EXPECT_EQ(lengths.createFileRights, 0xFFu);
}

TEST(ApplicationValue, ShortOrOverlongValuesAreRefused)
{
    SkfApplicationValue value;
    // Every value that stops before its last field.
    for (ULONG cut = 1; cut < kStored.size(); ++cut)
        EXPECT_EQ(value.load(kStored.data(), cut), SAR_INDATALENERR) << cut;
    // A first length word beyond the bytes that follow (and one that would wrap a pointer).
    for (const char *length : {"41000000", "ffffffff"}) {
        std::vector<BYTE> bad = kStored;
        const std::vector<BYTE> word = fromHex(length);
        std::copy(word.begin(), word.end(), bad.begin());
        EXPECT_EQ(value.load(bad.data(), static_cast<ULONG>(bad.size())), SAR_INDATALENERR) << length;
    }
    SKFValueApplication record;
    EXPECT_EQ(DerializationSKFValueApplication(nullptr, 64, &record), SAR_INVALIDPARAMERR);
    EXPECT_EQ(DerializationSKFValueApplication(kStored.data(), 0, &record), SAR_INVALIDPARAMERR);
    EXPECT_EQ(DerializationSKFValueApplication(kStored.data(), 64, nullptr), SAR_INVALIDPARAMERR);
    std::vector<BYTE> out;
    EXPECT_EQ(SerializationSKFValueApplication(nullptr, &out), SAR_INVALIDPARAMERR);
}

// Registries for one test: records added here are taken out again at the end.
class Registries : public ::testing::Test {
protected:
    void TearDown() override
    {
        SkfRegistry &r = SkfRegistry::instance();
        r.devices.clear();
        r.deviceHandles.clear();
        r.applications.clear();
        r.applicationHandles.clear();
        r.containers.clear();
        r.containerHandles.clear();
        r.symmetric.clear();
    }

    SKFHandle_d *device(const char *name)
    {
        auto &kept = m_devices.emplace_back();
        std::strncpy(kept.name, name, sizeof kept.name);
        SkfRegistry::instance().devices.insert(&kept);
        return &kept;
    }

    std::vector<SKFHandle_d> m_devices = std::vector<SKFHandle_d>();

    void SetUp() override { m_devices.reserve(4); }
};

TEST_F(Registries, EachCheckFindsOnlyItsOwnRecords)
{
    SKFHandle_d *dev = device("HBK_VLTL1");
    SKFHandle_od devHandle{dev};
    SKFHandle_a app;
    SKFHandle_oa appHandle{&app, &devHandle};
    SKFHandle_c container{&app, "c", 1};
    SKFHandle_oc containerHandle{&container, &appHandle};
    SKFHandle_sym key;
    key.deviceHandle = &devHandle;
    SkfRegistry &r = SkfRegistry::instance();
    r.deviceHandles.insert(&devHandle);
    r.applications.insert(&app);
    r.applicationHandles.insert(&appHandle);
    r.containers.insert(&container);
    r.containerHandles.insert(&containerHandle);
    r.symmetric.insert(&key);

    const HandleCheck check;
    EXPECT_EQ(check.OutDevCheck(&devHandle), SAR_OK);
    EXPECT_EQ(check.OutDevCheck(dev), SAR_INVALIDHANDLEERR) << "a device record is not a device handle";
    EXPECT_EQ(check.DevCheck(dev), SAR_OK);
    EXPECT_EQ(check.DevCheck(&devHandle), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(check.Check(&appHandle), SAR_OK);
    EXPECT_EQ(check.Check(&app), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(check.Check(nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(check.AppCheck(&app), SAR_OK);
    EXPECT_EQ(check.AppCheck(nullptr), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(check.OutContainerCheck(&containerHandle), SAR_OK);
    EXPECT_EQ(check.OutContainerCheck(&container), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(check.ContainerCheck(&container), SAR_OK);
    EXPECT_EQ(check.SymCheck(&key), SAR_OK);
    EXPECT_EQ(check.SymCheck(&devHandle), SAR_INVALIDHANDLEERR);

    // A handle taken out of its registry is stale.
    r.applicationHandles.erase(&appHandle);
    EXPECT_EQ(check.Check(&appHandle), SAR_INVALIDHANDLEERR);
}

TEST_F(Registries, DeviceIsFoundByTheBeginningOfItsName)
{
    SKFHandle_d *found = nullptr;
    EXPECT_EQ(findDevByName("HBK", &found), -1) << "no devices yet";
    SKFHandle_d *vault = device("HBK_VLTL1");
    SKFHandle_d *linka = device("HBK_LINKA1");
    const struct {
        const char *name;
        SKFHandle_d *expected;
    } cases[] = {
        {"HBK_V", vault}, {"HBK_VLTL1", vault}, {"HBK_LINKA1", linka},
        {"HBK_VLTL1X", nullptr}, {"hbk", nullptr}, {"", vault},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        found = nullptr;
        EXPECT_EQ(findDevByName(c.name, &found), c.expected ? 0 : -1);
        EXPECT_EQ(found, c.expected);
    }
}

// Two tokens of one maker share a device name. Which one a name opens, and the order of every
// list, is the order the records were registered in (slot order for devices), never the order
// of the addresses the heap gave them: records at rising and at falling addresses, registered
// first to last, are found and walked first to last.
TEST_F(Registries, SameNamedRecordsResolveInTheOrderTheyWereRegisteredWhateverTheirAddresses)
{
    std::vector<SKFHandle_d> devices(3);
    std::vector<SKFHandle_a> applications(3);
    for (SKFHandle_d &d : devices)
        std::strncpy(d.name, "HBK_VLTL1", sizeof d.name);
    for (SKFHandle_a &a : applications)
        a.name = "R0";
    const struct {
        const char *addresses;
        std::vector<size_t> registered; // indexes into the arrays above, whose addresses rise
    } orders[] = {{"rising", {0, 1, 2}}, {"falling", {2, 1, 0}}, {"mixed", {1, 2, 0}}};
    SkfRegistry &r = SkfRegistry::instance();
    for (const auto &order : orders) {
        SCOPED_TRACE(order.addresses);
        r.devices.clear();
        r.applications.clear();
        std::vector<const void *> expectedDevices, expectedApplications;
        for (size_t i : order.registered) {
            r.devices.insert(&devices[i]);
            r.applications.insert(&applications[i]);
            expectedDevices.push_back(&devices[i]);
            expectedApplications.push_back(&applications[i]);
        }
        r.devices.insert(&devices[order.registered.back()]); // once registered, a record keeps its place

        SKFHandle_d *found = nullptr;
        EXPECT_EQ(findDevByName("HBK_VLTL1", &found), 0);
        EXPECT_EQ(found, &devices[order.registered.front()]);
        EXPECT_EQ(std::vector<const void *>(r.devices.begin(), r.devices.end()), expectedDevices);
        EXPECT_EQ(std::vector<const void *>(r.applications.begin(), r.applications.end()), expectedApplications);

        // Taking one out keeps the others in their order; a copy walks the same order.
        r.devices.erase(&devices[order.registered[1]]);
        expectedDevices.erase(expectedDevices.begin() + 1);
        const auto snapshot = r.devices;
        EXPECT_EQ(std::vector<const void *>(snapshot.begin(), snapshot.end()), expectedDevices);
        r.devices.erase(&devices[order.registered.front()]);
        EXPECT_EQ(findDevByName("HBK_VLTL1", &found), 0);
        EXPECT_EQ(found, &devices[order.registered.back()]);
    }
}

// Owner names and key identifiers, written out byte by byte: "#" joins the names of a
// version-2 application's objects, a zero byte those of a version 1 application.
TEST(OwnerNames, JoinTheOwnersWithTheSeparatorOfTheApplicationVersion)
{
    for (ULONG version : {1u, 2u}) {
        SCOPED_TRACE(version);
        SKFHandle_a application;
        application.name = "app";
        application.version = version;
        SKFHandle_c container;
        container.application = &application;
        container.name = "c1";
        const char sep = version == 1 ? '\0' : '#';
        EXPECT_EQ(ownerName(application, "container"), std::string("app") + sep + "container");
        EXPECT_EQ(ownerName(application, "file"), std::string("app") + sep + "file");
        EXPECT_EQ(certOwnerName(container), std::string("app") + sep + "c1" + sep + "cert");
        EXPECT_EQ(assembleKeyId(container, true), fromHex("617070206331203100"));
        EXPECT_EQ(assembleKeyId(container, false), fromHex("617070206331203000"));
    }
}

} // namespace
