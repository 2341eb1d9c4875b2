// The token health checks through the test backends: every verdict the checks can give, with
// its code, from the failing backend function that causes it; which device and applications
// are examined; and that the checks keep their own device handle apart from the caller's. Then
// the same checks on the real soft token, with real key pairs, an envelope and certificates.
#include "RealKeywellUser.h"
#include "StagedSofttoken.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace softtoken_test;

namespace {

using DevCheck = ULONG (*)(LPSTR, LPSTR);
using AppCheck = ULONG (*)(LPSTR, LPSTR, LPSTR);

constexpr ULONG kOtherError = SAR_INDATAERR;  // a code no verdict row treats specially

struct Verdict {
    ULONG code;
    std::string text;
};

// The caller's 256-byte buffer, filled with garbage first to see that the check clears it and
// terminates the verdict within it.
struct Message {
    char bytes[256];
    Message() { std::memset(bytes, 0xAA, sizeof(bytes)); }
    std::string text() const { return std::string(bytes, strnlen(bytes, sizeof(bytes))); }
};

Verdict deviceCheck(const StagedSofttoken &staged, const char *device)
{
    Message message;
    std::string name = device ? device : "";
    const ULONG rv = staged.api().SKF_DevExistCheckEx(device ? name.data() : nullptr, message.bytes);
    return {rv, message.text()};
}

Verdict appCheck(const StagedSofttoken &staged, const char *device, const char *application)
{
    Message message;
    std::string deviceName = device ? device : "";
    std::string appName = application ? application : "";
    const ULONG rv = staged.api().SKF_AppCheckEx(device ? deviceName.data() : nullptr,
                                                 application ? appName.data() : nullptr, message.bytes);
    EXPECT_EQ(message.bytes[255], 0) << "the verdict ends inside the buffer";
    return {rv, message.text()};
}

// A soft-token row whose one application holds one container that passes every test.
void healthyToken(TestBackendControl &backend)
{
    backend.resultCount = 0;
    backend.decryptAltered = 0;
    backend.callCount = 0;
    setDevices(backend, {"HBK_VLTL1"});
    setApplications(backend, {"APP"});
    setContainers(backend, {"C1"});
}

struct Failure {
    const char *function;
    ULONG code;
    uint32_t times;  // 0: every call
};

// One row of the verdict table: the backend failures that set it up and what the application
// check must answer. A failure with code SAR_OK and a count lets the first calls pass.
struct VerdictRow {
    const char *title;
    std::vector<Failure> failures;
    std::string text;
    ULONG code;
};

// Sets the failures on the staged soft-token row and runs the application check.
void expectVerdict(const StagedSofttoken &staged, const std::vector<Failure> &failures, const char *device,
                   const char *application, const Verdict &expected)
{
    TestBackendControl &soft = staged.backend("keywell");
    for (const Failure &failure : failures)
        setResult(soft, failure.function, failure.code, failure.times);
    const Verdict verdict = appCheck(staged, device, application);
    EXPECT_EQ(verdict.text, expected.text);
    EXPECT_EQ(verdict.code, expected.code);
}

TEST(HealthCheck, AHealthyTokenPassesWithAnEmptyVerdictAndTheCheckedCalls)
{
    StagedSofttoken staged({{"keywell"}});
    TestBackendControl &soft = staged.backend("keywell");
    healthyToken(soft);
    const Verdict device = deviceCheck(staged, "HBK_VLTL1");
    EXPECT_EQ(device.code, SAR_OK);
    EXPECT_EQ(device.text, "");
    const auto random = callsOf(soft, "SKF_GenRandom");
    ASSERT_EQ(random.size(), 1u);
    EXPECT_EQ(random[0].args[0], reinterpret_cast<uintptr_t>(testBackendDeviceHandle()));
    EXPECT_EQ(random[0].args[2], 32u);

    soft.callCount = 0;
    const Verdict app = appCheck(staged, "HBK_VLTL1", "APP");
    EXPECT_EQ(app.code, SAR_OK);
    EXPECT_EQ(app.text, "");
    // The encryption test wraps an SM4-ECB session key and imports 184 bytes of the blob.
    const auto exported = callsOf(soft, "SKF_ECCExportSessionKey");
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0].args[1], 0x401u);
    const auto imported = callsOf(soft, "SKF_ImportSessionKey");
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(imported[0].args[1], 0x401u);
    EXPECT_EQ(imported[0].args[2], exported[0].args[3]) << "the blob the export filled";
    EXPECT_EQ(imported[0].args[3], 184u);
    const auto encrypt = callsOf(soft, "SKF_Encrypt");
    ASSERT_EQ(encrypt.size(), 1u);
    EXPECT_EQ(encrypt[0].args[2], 32u);
    const auto init = callsOf(soft, "SKF_EncryptInit");
    ASSERT_EQ(init.size(), 1u);
    const BLOCKCIPHERPARAM zero{};
    EXPECT_EQ(std::memcmp(&init[0].param, &zero, sizeof(zero)), 0) << "no IV, no padding";
    EXPECT_EQ(callsOf(soft, "SKF_CloseHandle").size(), 2u) << "the exported key and the imported one";
    EXPECT_EQ(callsOf(soft, "SKF_AppCheckEx").size() + callsOf(soft, "SKF_DevExistCheckEx").size(), 0u)
        << "the backend's own checks are never called";
}

TEST(HealthCheck, EachFailingBackendFunctionGivesItsVerdictAndCode)
{
    const std::vector<VerdictRow> rows = {
        {"connect", {{"SKF_ConnectDev", kOtherError, 0}}, "Connect card fail!", kOtherError},
        {"device random", {{"SKF_GenRandom", kOtherError, 0}}, "Generate random number fail!", kOtherError},
        {"enumerate applications", {{"SKF_EnumApplication", kOtherError, 0}}, "Enum app fail!", kOtherError},
        {"open application", {{"SKF_OpenApplication", kOtherError, 0}}, "Open card app fail!", SAR_FAIL},
        {"enumerate containers", {{"SKF_EnumContainer", kOtherError, 0}}, "Enum containers fail!", SAR_FAIL},
        {"open container", {{"SKF_OpenContainer", kOtherError, 0}}, "", kOtherError},
        {"no certificates", {{"SKF_ExportCertificate", SAR_CERTNOTFOUNTERR, 0}}, "No Sign Cert! No Enc Cert! ",
         SAR_CERTNOTFOUNTERR},
        {"no certificate files", {{"SKF_ExportCertificate", SAR_FILE_NOT_EXIST, 0}}, "No Sign Cert! No Enc Cert! ",
         SAR_CERTNOTFOUNTERR},
        {"certificates unreadable", {{"SKF_ExportCertificate", kOtherError, 0}},
         "Read Sign Cert error! Read Enc Cert error! ", SAR_CERTNOTFOUNTERR},
        {"no signing certificate", {{"SKF_ExportCertificate", SAR_CERTNOTFOUNTERR, 1}}, "No Sign Cert! ",
         SAR_CERTNOTFOUNTERR},
        {"encryption certificate unreadable",
         {{"SKF_ExportCertificate", SAR_OK, 1}, {"SKF_ExportCertificate", kOtherError, 0}},
         "Read Enc Cert error! ", SAR_CERTNOTFOUNTERR},
        {"no signing public key", {{"SKF_ExportPublicKey", SAR_KEYNOTFOUNTERR, 1}}, "No Sign PublicKey! ",
         SAR_KEYNOTFOUNTERR},
        {"signing public key unreadable", {{"SKF_ExportPublicKey", kOtherError, 1}}, "Read Sign PublicKey error! ",
         kOtherError},
        {"sign random", {{"SKF_GenRandom", SAR_OK, 1}, {"SKF_GenRandom", kOtherError, 0}}, "SKF_GenRandom Error! ",
         kOtherError},
        {"no signing private key", {{"SKF_ECCSignData", SAR_KEYNOTFOUNTERR, 0}}, "No Sign PrivateKey! ",
         SAR_KEYNOTFOUNTERR},
        {"signing fails", {{"SKF_ECCSignData", kOtherError, 0}}, "Check PrivateKey Sign Fail! ", kOtherError},
        {"signature refused", {{"SKF_ECCVerify", SAR_FAIL, 0}}, "Signature KeyPair Mismatch! ", SAR_FAIL},
        {"verification fails", {{"SKF_ECCVerify", kOtherError, 0}}, "Check Signature KeyPair Functionality Fail! ",
         kOtherError},
        {"no encryption public key", {{"SKF_ExportPublicKey", SAR_OK, 1}, {"SKF_ExportPublicKey", SAR_KEYNOTFOUNTERR, 0}},
         "No Enc PublicKey! ", SAR_KEYNOTFOUNTERR},
        {"encryption public key unreadable",
         {{"SKF_ExportPublicKey", SAR_OK, 1}, {"SKF_ExportPublicKey", kOtherError, 0}}, "Read Enc PublicKey error! ",
         kOtherError},
        {"no public keys", {{"SKF_ExportPublicKey", SAR_KEYNOTFOUNTERR, 0}}, "No Sign PublicKey! No Enc PublicKey! ",
         SAR_KEYNOTFOUNTERR},
        {"session key export", {{"SKF_ECCExportSessionKey", kOtherError, 0}}, "ExportSessionKey Error! ", kOtherError},
        {"closing the exported key is not checked", {{"SKF_CloseHandle", kOtherError, 1}}, "", SAR_OK},
        {"session key import", {{"SKF_ImportSessionKey", kOtherError, 0}}, "Enc KeyPair check fail! ", kOtherError},
        {"encrypt init", {{"SKF_EncryptInit", kOtherError, 0}}, "EncryptInit Error! ", kOtherError},
        {"encrypt", {{"SKF_Encrypt", kOtherError, 0}}, "Encrypt Error! ", kOtherError},
        {"decrypt init", {{"SKF_DecryptInit", kOtherError, 0}}, "DecryptInit Error! ", kOtherError},
        {"decrypt", {{"SKF_Decrypt", kOtherError, 0}}, "Decrypt Error! ", kOtherError},
        {"close the session key", {{"SKF_CloseHandle", SAR_OK, 1}, {"SKF_CloseHandle", kOtherError, 0}},
         "CloseHandle Error! ", kOtherError},
        {"every test fails",
         {{"SKF_ExportCertificate", SAR_CERTNOTFOUNTERR, 0}, {"SKF_ExportPublicKey", SAR_KEYNOTFOUNTERR, 0}},
         "No Sign Cert! No Enc Cert! No Sign PublicKey! No Enc PublicKey! ", SAR_KEYNOTFOUNTERR},
    };
    StagedSofttoken staged({{"keywell"}});
    TestBackendControl &soft = staged.backend("keywell");
    for (const VerdictRow &row : rows) {
        SCOPED_TRACE(row.title);
        healthyToken(soft);
        expectVerdict(staged, row.failures, "HBK_VLTL1", "APP", {row.code, row.text});
    }
}

// The encryption test decrypts what it encrypted and compares: a cipher path that hands back
// other bytes fails, though each of its calls succeeded.
TEST(HealthCheck, ADecryptionThatGivesOtherBytesFails)
{
    StagedSofttoken staged({{"keywell"}});
    TestBackendControl &soft = staged.backend("keywell");
    healthyToken(soft);
    soft.decryptAltered = 1;
    const Verdict verdict = appCheck(staged, "HBK_VLTL1", nullptr);
    EXPECT_EQ(verdict.text, "Decrypt Error! ");
    EXPECT_EQ(verdict.code, SAR_FAIL);
}

TEST(HealthCheck, DeviceVerdictsFromTheListAndTheRouting)
{
    StagedSofttoken staged({{"linkaro"}, {"durmont"}});
    TestBackendControl &linkaro = staged.backend("linkaro");
    TestBackendControl &durmont = staged.backend("durmont");

    Verdict verdict = deviceCheck(staged, "HBK_LINKA1");
    EXPECT_EQ(verdict.text, "No card!");
    EXPECT_EQ(verdict.code, SAR_DEVICE_REMOVED);

    // A list longer than the check's 256 bytes cannot be read.
    setDevices(linkaro, {"HBK_LINKA1", std::string(250, 'N')});
    verdict = deviceCheck(staged, "HBK_LINKA1");
    EXPECT_EQ(verdict.text, "Enum card fail!");
    EXPECT_EQ(verdict.code, SAR_BUFFER_TOO_SMALL);

    // The check's own enumeration, with linkaro's devices listed first: the routed backend of
    // a listed name is the one connected, and a name no row routes is refused without a call.
    setDevices(linkaro, {"HBK_LINKA1", "ODD1"});
    setDevices(durmont, {"HBK_DURM01"});
    verdict = deviceCheck(staged, "HBK_LINKA");
    EXPECT_EQ(verdict.text, "Card is not available!") << "exact names only";
    EXPECT_EQ(verdict.code, SAR_DEVICE_REMOVED);
    verdict = deviceCheck(staged, "ODD1");
    EXPECT_EQ(verdict.text, "Not supported card name!");
    EXPECT_EQ(verdict.code, SAR_FAIL);
    EXPECT_EQ(callsOf(linkaro, "SKF_ConnectDev").size() + callsOf(durmont, "SKF_ConnectDev").size(), 0u);

    for (const char *empty : {static_cast<const char *>(nullptr), ""}) {
        verdict = deviceCheck(staged, empty);
        EXPECT_EQ(verdict.code, SAR_OK);
        EXPECT_EQ(verdict.text, "");
    }
    EXPECT_EQ(callsOf(linkaro, "SKF_ConnectDev").size(), 2u) << "the first listed device";
    EXPECT_EQ(deviceCheck(staged, "HBK_DURM01").code, SAR_OK);
    EXPECT_EQ(callsOf(durmont, "SKF_ConnectDev").size(), 1u);

    // Disabled by the caller: not listed, so not available.
    char disabled[] = "HBK_LINKA1\0";
    ASSERT_EQ(reinterpret_cast<ULONG (*)(LPSTR, ULONG)>(staged.symbol("QvDisableDev"))(disabled, sizeof(disabled)),
              SAR_OK);
    verdict = deviceCheck(staged, "HBK_LINKA1");
    EXPECT_EQ(verdict.text, "Card is not available!");
    EXPECT_EQ(verdict.code, SAR_DEVICE_REMOVED);
}

// A device that one backend lists but whose own row has no library: nothing is called.
TEST(HealthCheck, AListedDeviceOfAMissingBackendFailsToConnectWithoutACall)
{
    StagedSofttoken staged({{"linkaro"}});
    TestBackendControl &linkaro = staged.backend("linkaro");
    setDevices(linkaro, {"HBK_VLTL1"});
    const Verdict verdict = deviceCheck(staged, "HBK_VLTL1");
    EXPECT_EQ(verdict.text, "Connect card fail!");
    EXPECT_EQ(verdict.code, SAR_NOTINITIALIZEERR);
    EXPECT_EQ(callsOf(linkaro, "SKF_ConnectDev").size(), 0u);
    EXPECT_EQ(callsOf(linkaro, "SKF_GenRandom").size(), 0u);
}

// The checks connect on their own: the caller's first SKF_ConnectDev still chooses freely,
// and each check disconnects the device handle of the check before it, on that check's
// backend.
TEST(HealthCheck, ChecksKeepTheirOwnDeviceHandleAndReleaseTheLastOne)
{
    StagedSofttoken staged({{"linkaro"}, {"keywell"}});
    TestBackendControl &linkaro = staged.backend("linkaro");
    TestBackendControl &soft = staged.backend("keywell");
    setDevices(linkaro, {"HBK_LINKA1"});
    healthyToken(soft);

    ASSERT_EQ(deviceCheck(staged, "HBK_LINKA1").code, SAR_OK);
    EXPECT_EQ(callsOf(linkaro, "SKF_DisConnectDev").size(), 0u);
    ASSERT_EQ(appCheck(staged, "HBK_VLTL1", "APP").code, SAR_OK);
    const auto released = callsOf(linkaro, "SKF_DisConnectDev");
    ASSERT_EQ(released.size(), 1u) << "the linkaro check device, on linkaro";
    EXPECT_EQ(released[0].args[0], reinterpret_cast<uintptr_t>(testBackendDeviceHandle()));
    EXPECT_EQ(callsOf(soft, "SKF_DisConnectDev").size(), 0u);
    ASSERT_EQ(deviceCheck(staged, "HBK_VLTL1").code, SAR_OK);
    EXPECT_EQ(callsOf(soft, "SKF_DisConnectDev").size(), 1u);

    // A failed connect leaves no check device behind to release.
    setResult(soft, "SKF_ConnectDev", kOtherError, 1);
    EXPECT_EQ(deviceCheck(staged, "HBK_VLTL1").code, kOtherError);
    EXPECT_EQ(deviceCheck(staged, "HBK_VLTL1").code, SAR_OK);
    EXPECT_EQ(callsOf(soft, "SKF_DisConnectDev").size(), 2u);

    // No active backend was chosen: forwarders still refuse, and the caller may connect the
    // other device.
    DEVINFO info{};
    EXPECT_EQ(staged.api().SKF_GetDevInfo(testBackendDeviceHandle(), &info), SAR_NOTINITIALIZEERR);
    char linkaName[] = "HBK_LINKA1";
    DEVHANDLE dev = nullptr;
    EXPECT_EQ(staged.api().SKF_ConnectDev(linkaName, &dev), SAR_OK);
    EXPECT_EQ(staged.api().SKF_GetDevInfo(dev, &info), SAR_OK);
    EXPECT_EQ(callsOf(linkaro, "SKF_GetDevInfo").size(), 1u);
}

// One row of the second table: the token's applications and containers, the failures, the
// names asked for, and the verdict with its code.
struct ShapeRow {
    const char *title;
    std::vector<std::string> applications;
    std::vector<std::string> containers;
    std::vector<Failure> failures;
    const char *device;
    const char *application;
    std::string text;
    ULONG code;
};

// Which applications and containers are examined, and how they decide the verdict. Other
// applications are examined lightly and what fails there counts for nothing; the result is 0
// only when every container of the application asked for passed.
TEST(HealthCheck, ApplicationsAndContainersDecideTheResult)
{
    const std::string one = "Read Sign Cert error! Read Enc Cert error! Read Sign PublicKey error! "
                            "Read Enc PublicKey error! ";
    const std::vector<ShapeRow> rows = {
        {"no application", {}, {"C1"}, {}, "HBK_VLTL1", "APP", "No app in the card!", SAR_APPLICATION_NOT_EXISTS},
        {"no container", {"APP"}, {}, {}, "HBK_VLTL1", "APP", "No containers!", SAR_FAIL},
        {"the device check's own verdict", {"APP"}, {"C1"}, {}, "HBK_NONE", "APP", "Card is not available!",
         SAR_DEVICE_REMOVED},
        {"the first of two containers fails", {"APP"}, {"C1", "C2"},
         {{"SKF_ExportCertificate", SAR_CERTNOTFOUNTERR, 2}}, "HBK_VLTL1", "APP", "No Sign Cert! No Enc Cert! ",
         SAR_CERTNOTFOUNTERR},
        {"the first of two containers does not open", {"APP"}, {"C1", "C2"}, {{"SKF_OpenContainer", kOtherError, 1}},
         "HBK_VLTL1", "APP", "", kOtherError},
        {"three failing containers: cut to 255", {"APP"}, {"C1", "C2", "C3"},
         {{"SKF_ExportCertificate", kOtherError, 0}, {"SKF_ExportPublicKey", kOtherError, 0}}, "HBK_VLTL1", "APP",
         (one + one + one).substr(0, 255), kOtherError},
        {"the other application's failures do not count", {"OTHER", "APP"}, {"C1"},
         {{"SKF_ExportCertificate", SAR_CERTNOTFOUNTERR, 2}}, "HBK_VLTL1", "APP", "", SAR_OK},
        {"without a name, the first listed application", {"FIRST", "SECOND"}, {"C1"},
         {{"SKF_ExportCertificate", SAR_CERTNOTFOUNTERR, 1}}, nullptr, "", "No Sign Cert! ", SAR_CERTNOTFOUNTERR},
        {"an application not on the device", {"A1", "A2"}, {"C1"}, {}, "HBK_VLTL1", "MISSING",
         "Application not found!", SAR_APPLICATION_NOT_EXISTS},
    };
    StagedSofttoken staged({{"keywell"}});
    TestBackendControl &soft = staged.backend("keywell");
    for (const ShapeRow &row : rows) {
        SCOPED_TRACE(row.title);
        healthyToken(soft);
        setApplications(soft, row.applications);
        setContainers(soft, row.containers);
        expectVerdict(staged, row.failures, row.device, row.application, {row.code, row.text});
    }

    // Every application was opened and its container examined, but only the one asked for
    // went through the full key-pair tests.
    healthyToken(soft);
    setApplications(soft, {"A1", "A2", "A3"});
    EXPECT_EQ(appCheck(staged, "HBK_VLTL1", "A2").code, SAR_OK);
    EXPECT_EQ(callsOf(soft, "SKF_OpenApplication").size(), 3u);
    EXPECT_EQ(callsOf(soft, "SKF_ExportCertificate").size(), 6u);
    EXPECT_EQ(callsOf(soft, "SKF_ExportPublicKey").size(), 6u);
    EXPECT_EQ(callsOf(soft, "SKF_ECCSignData").size(), 1u);
    EXPECT_EQ(callsOf(soft, "SKF_ECCExportSessionKey").size(), 1u);
}

} // namespace

namespace {

// Through the real soft token, which refuses a connect while 100 of its device handles are
// open: every check releases the handle of the one before, so 150 checks in one process all
// pass; without a name the check takes the soft token, listed before fennix's device. A name
// the caller disabled is not available to the check.
TEST(HealthCheckOnTheSoftToken, ManyDeviceChecksPassAndADisabledNameIsNotAvailable)
{
    StagedSofttoken staged({{"keywell", Variant::RealKeywell}, {"fennix"}});
    setDevices(staged.backend("fennix"), {"01234"});
    ASSERT_EQ(staged.setPaths(), SAR_OK);
    for (int i = 0; i < 150; ++i) {
        const Verdict verdict = deviceCheck(staged, i % 2 ? "HBK_VLTL1" : nullptr);
        ASSERT_EQ(verdict.code, SAR_OK) << "check " << i + 1 << ": " << verdict.text;
        ASSERT_EQ(verdict.text, "");
    }
    EXPECT_EQ(callsOf(staged.backend("fennix"), "SKF_ConnectDev").size(), 0u);
    char disabled[] = "HBK_VLTL1\0";
    ASSERT_EQ(reinterpret_cast<ULONG (*)(LPSTR, ULONG)>(staged.symbol("QvDisableDev"))(disabled, sizeof(disabled)),
              SAR_OK);
    const Verdict verdict = deviceCheck(staged, "HBK_VLTL1");
    EXPECT_EQ(verdict.text, "Card is not available!");
    EXPECT_EQ(verdict.code, SAR_DEVICE_REMOVED);
}

// The application check on the real soft token: a container with a generated signing pair, an
// encryption pair from an OpenSSL envelope and both certificates passes the full tests (real
// signature, session key and SM4 round trip); an empty container fails every test; only the
// application asked for decides the result; an unknown one is not found after the others
// were examined.
TEST(HealthCheckOnTheSoftToken, RealKeysAndCertificatesPassAndAnEmptyContainerFails)
{
    StagedSofttoken staged({{"keywell", Variant::RealKeywell}});
    RealKeywellUser user(staged);
    user.fillContainer(user.createContainer(user.createApplication("APP"), "FULL"));
    const HAPPLICATION mixed = user.createApplication("MIXED");
    user.createContainer(mixed, "EMPTY");
    user.fillContainer(user.createContainer(mixed, "FULL"));

    const std::string none = "No Sign Cert! No Enc Cert! No Sign PublicKey! No Enc PublicKey! ";
    const struct {
        const char *application;
        std::string text;
        ULONG code;
    } rows[] = {
        {"APP", "", SAR_OK},
        {"MIXED", none, SAR_KEYNOTFOUNTERR},
        {"NOWHERE", "Application not found!", SAR_APPLICATION_NOT_EXISTS},
        {"APP", "", SAR_OK},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.application);
        const Verdict verdict = appCheck(staged, "HBK_VLTL1", row.application);
        EXPECT_EQ(verdict.text, row.text);
        EXPECT_EQ(verdict.code, row.code);
    }
    const std::string out = staged.output();
    EXPECT_EQ(countOf(out, "test_signkeypair,SKF_ECCVerify fail"), 0u);
    EXPECT_EQ(countOf(out, "Decrypt Error"), 0u);
}

} // namespace
