// The first connect of a process loads the applications (under both application attributes)
// and the containers, files and certificates that another process made on the token through
// the PKCS#11 functions into the registries; a stored application value that does not parse
// fails the connect. keywell runs from its static library over the real libsealkit.so; as the
// registries, the first connect and sealkit's working path belong to the process, each case runs
// in a process of its own.
// The children of version-1 applications, with their zero-separated owner names, are in
// Version1ObjectsTest.
#include "ForkedChild.h"
#include "HandleCheck.h"
#include "P11Module.h"
#include "SkfRegistry.h"
#include "TestEnvironment.h"
#include "skf.h"

#include "sealkit_vendor.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <string>
#include <vector>

using namespace keywell;

namespace {

using Bytes = std::vector<BYTE>;

// Turns pairs of hex digits into bytes, so "0a00" gives 0x0A then 0x00. The bound i + 1 < size()
// leaves out an odd last digit and keeps empty text from wrapping the unsigned size. std::stoi
// throws on a pair that starts with no hex digit.
Bytes hex(const std::string &text)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<BYTE>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

Bytes bytes(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// The head is taken by value, so appending changes a copy and the caller's bytes stay as they
// were.
Bytes operator+(Bytes head, const Bytes &tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Administrator "123456" (10 of 10 tries), user "12345678" (6 of 8), rights 0xFF: 64 bytes.
const Bytes kAppValue = hex("06000000313233343536" "06000000313233343536" "0a0000000a000000"
                            "080000003132333435363738" "080000003132333435363738" "0800000006000000"
                            "ff000000");
// Administrator "admin1" then "admin2", 3 of 5; user "user01" (both), 0 of 3 (locked); 0x10.
const Bytes kAppValueV1 = hex("0600000061646d696e31" "0600000061646d696e32" "0500000003000000"
                              "06000000757365723031" "06000000757365723031" "0300000000000000"
                              "10000000");

std::string workFolder()
{
    return velmora::test::newCaseFolder("token");
}

// RTLD_LOCAL keeps the library's symbols out of the global scope, and RTLD_NODELETE keeps it
// mapped for the life of the process. The result is null when the load fails.
void *loadSealkit()
{
    return ::dlopen(SEALKIT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

// The three attributes that differ between the objects written to the token. They are bytes, not C
// strings, because stored values contain zero bytes.
struct DataObject {
    Bytes application;
    Bytes label;
    Bytes value;
};

// In a child process: produces the soft token through keywell, then writes the objects
// through sealkit's own PKCS#11 functions, logged in with the token PIN.
void makeObjects(const std::string &work, const std::vector<DataObject> &objects)
{
    // The writer has its own process memory, so its enumeration leaves the caller's registries
    // untouched and the caller's connect is still the first one there.
    ASSERT_TRUE(velmora::test::runInChild([&] {
        ASSERT_NE(loadSealkit(), nullptr);
        std::string path = work;
        ASSERT_EQ(SKF_SetworkingPath(path.data()), 0u);
        ULONG size = 0;
        // With a null list the call only reports a size, but it has to come before the slot query
        // below, which lists only slots with a token present.
        ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
        sealkit_test::P11Module module(SEALKIT_LIBRARY_PATH);
        CK_SLOT_ID slot = 0;
        // On input this is the room in the slot list: with more than one token present,
        // C_GetSlotList answers CKR_BUFFER_TOO_SMALL and the assertion stops the setup.
        CK_ULONG count = 1;
        ASSERT_EQ(module->standard.C_GetSlotList(CK_TRUE, &slot, &count), CKR_OK);
        CK_SESSION_HANDLE session = 0;
        // PKCS#11 requires CKF_SERIAL_SESSION on every session, and creating token objects needs a
        // read-write one.
        ASSERT_EQ(module->standard.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                                 &session),
                  CKR_OK);
        CK_UTF8CHAR pin[] = "907531";
        // The length leaves out the terminating zero. The login must come before the loop, since
        // the objects are private.
        ASSERT_EQ(module->standard.C_Login(session, CKU_USER, pin, 6), CKR_OK);
        for (const DataObject &object : objects) {
            CK_OBJECT_CLASS dataClass = CKO_DATA;
            CK_BBOOL yes = CK_TRUE;
            // CK_ATTRIBUTE holds non-const pointers, so the const entry is copied; the copies must
            // outlive C_CreateObject.
            Bytes application = object.application, label = object.label, value = object.value;
            // CKA_TOKEN makes the object outlast this session and process; without it the
            // connecting process would find nothing.
            CK_ATTRIBUTE templ[] = {{CKA_CLASS, &dataClass, sizeof(dataClass)},
                                    {CKA_APPLICATION, application.data(), application.size()},
                                    {CKA_LABEL, label.data(), label.size()},
                                    {CKA_TOKEN, &yes, 1},
                                    {CKA_PRIVATE, &yes, 1},
                                    {CKA_VALUE, value.data(), value.size()}};
            CK_OBJECT_HANDLE handle = 0;
            ASSERT_EQ(module->standard.C_CreateObject(session, templ, 6, &handle), CKR_OK);
        }
    }));
}

// Gives SKF_ConnectDev's own answer, or SAR_FAIL when loading, setting the path or enumerating
// fails first. The device stays connected on success, so the caller can inspect the loaded
// registries.
ULONG connectInThisProcess(const std::string &work)
{
    if (!loadSealkit())
        return SAR_FAIL;
    std::string path = work;
    ULONG size = 0;
    if (SKF_SetworkingPath(path.data()) != 0 || SKF_EnumDev(TRUE, nullptr, &size) != SAR_OK)
        return SAR_FAIL;
    char name[] = "HBK_VLTL1";
    DEVHANDLE device = nullptr;
    return SKF_ConnectDev(name, &device);
}

// Adding the separator as a char keeps even a zero byte, which a C string would end at. For
// example, "APP2", '#' and "container" give "APP2#container".
Bytes owner(const std::string &application, char separator, const std::string &suffix)
{
    return bytes(application + separator + suffix);
}

std::string text(const std::vector<BYTE> &value)
{
    return std::string(value.begin(), value.end());
}

// Indexes records by name for lookup. Records with equal names collapse into the last one walked,
// so the map's size counts distinct names.
template <typename Registry>
auto byName(const Registry &registry)
{
    std::map<std::string, typename Registry::value_type> records;
    for (auto *record : registry)
        records[record->name] = record;
    return records;
}

} // namespace

TEST(TokenObjects, FirstConnectOfANewProcessLoadsWhatAnotherMade)
{
    ASSERT_TRUE(velmora::test::runInChild([&] {
        const std::string work = workFolder();
        // APP22 begins with APP2, so matching owners by prefix would wrongly load OTHER. F2 holds
        // two four-byte rights words and then "hi", ten bytes in all; E2 stops after its rights
        // words.
        makeObjects(work, {
            {bytes("SKFApplicationV2.0"), bytes("APP2"), kAppValue},
            {bytes("SKFApplicationV2.0"), bytes("EMPTY"), kAppValue},
            {owner("APP2", '#', "container"), bytes("C2"), bytes("1")},
            {owner("APP22", '#', "container"), bytes("OTHER"), bytes("1")},
            {owner("APP2", '#', "file"), bytes("F2"), hex("10000000" "01000000") + Bytes{'h', 'i'}},
            {owner("APP2", '#', "file"), bytes("E2"), hex("ff000000" "10000000")},
            {bytes("APP2#C2#cert"), bytes("11"), bytes("CERT-SIGN")},
            {bytes("APP2#C2#cert"), bytes("10"), bytes("CERT-ENC")},
            {bytes("SKFApplicationV1.0"), bytes("APP1"), kAppValueV1},
        });

        ASSERT_EQ(connectInThisProcess(work), SAR_OK);
        const SkfRegistry &registry = SkfRegistry::instance();
        auto applications = byName(registry.applications);
        // Sizes are checked before any lookup, because operator[] on a missing name inserts a null
        // entry and would change the count.
        ASSERT_EQ(applications.size(), 3u);
        SKFHandle_a *app2 = applications["APP2"];
        SKFHandle_a *app1 = applications["APP1"];
        ASSERT_TRUE(app2 && app1 && applications["EMPTY"]);
        EXPECT_EQ(app2->version, 2u);
        EXPECT_EQ(app1->version, 1u);
        EXPECT_EQ(app2->loginState, 0u);
        EXPECT_EQ(text(app2->value.userCurrent), "12345678");
        EXPECT_EQ(app2->value.fields.user.remainRetry, 6u);
        // The initial and current administrator PINs differ in this record, so loading them in
        // swapped order would show.
        EXPECT_EQ(text(app1->value.adminInitial), "admin1");
        EXPECT_EQ(text(app1->value.adminCurrent), "admin2");
        // No tries left means a locked user PIN, which must still load without failing the
        // connect.
        EXPECT_EQ(app1->value.fields.user.remainRetry, 0u);
        EXPECT_EQ(app1->value.fields.createFileRights, 0x10u);

        auto containers = byName(registry.containers);
        ASSERT_EQ(containers.size(), 1u) << "another application's container is not APP2's";
        ASSERT_TRUE(containers["C2"]);
        EXPECT_EQ(containers["C2"]->application, app2);

        auto files = byName(registry.files);
        ASSERT_EQ(files.size(), 2u);
        ASSERT_TRUE(files["F2"] && files["E2"]);
        EXPECT_EQ(files["F2"]->application, app2);
        // Rights words are stored low byte first: 10 00 00 00 reads as 0x10, and the read rights
        // precede the write rights.
        EXPECT_EQ(files["F2"]->readRights, 0x10u);
        EXPECT_EQ(files["F2"]->writeRights, 0x01u);
        EXPECT_EQ(text(files["F2"]->content), "hi");
        EXPECT_TRUE(files["E2"]->content.empty()) << "an 8-byte value is an empty file";
        EXPECT_EQ(files["E2"]->readRights, 0xFFu);

        // Keyed by content, since both certificates share the owner name "APP2#C2#cert".
        std::map<std::string, SKFHandle_ct *> certificates;
        for (SKFHandle_ct *certificate : registry.certificates)
            certificates[text(certificate->value)] = certificate;
        ASSERT_EQ(certificates.size(), 2u);
        ASSERT_TRUE(certificates["CERT-SIGN"] && certificates["CERT-ENC"]);
        // The second label character carries the sign flag: "11" gives 1 and "10" gives 0.
        EXPECT_EQ(certificates["CERT-SIGN"]->signFlag, 1u);
        EXPECT_EQ(certificates["CERT-SIGN"]->firstLabelFlag, 1u);
        EXPECT_EQ(certificates["CERT-ENC"]->signFlag, 0u);
        EXPECT_EQ(certificates["CERT-ENC"]->container, containers["C2"]);
    }));
}

TEST(TokenObjects, AnApplicationValueThatDoesNotParseFailsTheConnect)
{
    ASSERT_TRUE(velmora::test::runInChild([&] {
        const std::string work = workFolder();
        // Three bytes cannot hold even the first four-byte length word. SkfApplicationValue::load
        // answers SAR_INDATALENERR for such a cut, while the connect is expected to answer
        // SAR_FAIL.
        makeObjects(work, {{bytes("SKFApplicationV2.0"), bytes("SHORT"), hex("060000")}});
        EXPECT_EQ(connectInThisProcess(work), SAR_FAIL);
        for (const SKFHandle_d *device : SkfRegistry::instance().devices)
            EXPECT_EQ(device->connected, 0u) << "the device stays listed, not connected";
        // A failed connect must leave no device handle registered.
        EXPECT_TRUE(SkfRegistry::instance().deviceHandles.empty());
    }));
}
