/*
 * Brings up a soft token for a test and supplies the steps its cases build on. openUserContainer
 * shows their order: authenticate the device, create an application, log in, make a container.
 * Teardown reads back what the library logged and searches it for the registered secrets. Objects
 * are counted through the PKCS#11 function list rather than through SKF calls.
 */
#include "TokenFixture.h"

#include "OpenSslReference.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace keywell_test {

using sealkit_test::Bytes;

// authenticate uses these 16 characters byte for byte as the SM4 key, which must be 16 bytes long.
const std::string kDefaultAuthKey = "9075318642097531";
const std::string kAdminPin = "adm1n-pin-77";
const std::string kUserPin = "us3r-pin-42";

// A file that cannot be opened reads as empty text, with no failure raised.
std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string hexOf(const std::string &text)
{
    return sealkit_test::toHex(Bytes(text.begin(), text.end()));
}

Token::Token(const std::string &work)
    : kw(work)
    , logs(freshFolder("logs"))
{
    // The log is configured before the device is enumerated and connected, so those calls already
    // run with it on.
    KW(kw, SKF_ConfigLogEx)(6, logs.data());
    char list[64];
    ULONG size = sizeof(list);
    EXPECT_EQ(KW(kw, SKF_EnumDev)(TRUE, list, &size), SAR_OK);
    device = connect();
    secrets = {kDefaultAuthKey, kAdminPin, kUserPin};
}

// Directory order is unspecified, so the files are joined in no fixed order, and subfolders are
// not descended into.
std::string Token::logText() const
{
    std::string written;
    for (const auto &entry : std::filesystem::directory_iterator(logs))
        written += readAll(entry.path());
    return written;
}

// The hex records of the log's dumps joined into one text, so that a secret split over two
// records (32 bytes each) is found too.
std::string joinedDumps(const std::string &log)
{
    // For example, records ending in "[logData@a] 3930" and "[logData@b] 3735" join to "39303735",
    // the hex of "9075", which neither line holds alone.
    std::string joined;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        // A last line without a newline ends at the text's end; start then passes the size and the
        // loop stops.
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(start, end - start);
        const size_t tag = line.find("[logData@");
        // A line without the tag, or without "] " after it, leaves npos here and adds nothing.
        const size_t text = tag == std::string::npos ? tag : line.find("] ", tag);
        if (text != std::string::npos)
            joined += line.substr(text + 2);
        start = end + 1;
    }
    return joined;
}

void Token::TearDown()
{
    const std::string written = logText();
    const std::string dumps = joinedDumps(written);
    // An empty log would pass every search below, so it has to fail here.
    EXPECT_NE(written.find("M_SKF_"), std::string::npos) << "the log was written";
    for (const std::string &secret : secrets) {
        EXPECT_EQ(written.find(secret), std::string::npos) << secret;
        EXPECT_EQ(written.find(hexOf(secret)), std::string::npos) << secret;
        EXPECT_EQ(dumps.find(hexOf(secret)), std::string::npos) << secret;
    }
}

DEVHANDLE Token::connect()
{
    char name[] = "HBK_VLTL1";
    DEVHANDLE handle = nullptr;
    EXPECT_EQ(KW(kw, SKF_ConnectDev)(name, &handle), SAR_OK);
    return handle;
}

ULONG Token::authenticate(DEVHANDLE handle, const std::string &key)
{
    Bytes challenge(8);
    EXPECT_EQ(KW(kw, SKF_GenRandom)(handle, challenge.data(), 8), SAR_OK);
    // Eight zero bytes fill the 8-byte challenge up to one 16-byte SM4 block, as ECB without
    // padding needs.
    challenge.resize(16, 0);
    Bytes data = sealkit_test::opensslSm4("SM4-ECB", true, Bytes(key.begin(), key.end()), {}, challenge);
    // The status goes back unchecked, so the caller decides whether success or refusal is
    // expected.
    return KW(kw, SKF_DevAuth)(handle, data.data(), static_cast<ULONG>(data.size()));
}

// The retry counts come user first here, while the SKF call takes the administrator's PIN and
// count first; swapping them would compile unnoticed.
ULONG Token::createApp(const std::string &name, HAPPLICATION *app, DWORD rights, DWORD userRetry, DWORD adminRetry)
{
    std::string n = name, admin = kAdminPin, user = kUserPin;
    return KW(kw, SKF_CreateApplication)(device, n.data(), admin.data(), adminRetry, user.data(), userRetry, rights,
                                         app);
}

ULONG Token::verify(HAPPLICATION app, ULONG type, const std::string &pin, ULONG *retry)
{
    ULONG ignored = 0;
    std::string copy = pin;
    return KW(kw, SKF_VerifyPIN)(app, type, copy.data(), retry ? retry : &ignored);
}

// Any state other than 1 and 3 logs in the user. A failed ASSERT_EQ leaves only this helper, and
// its caller goes on.
void Token::logIn(HAPPLICATION app, int state)
{
    if (state == 1)
        ASSERT_EQ(KW(kw, SKF_ClearSecureState)(app), SAR_OK);
    else
        ASSERT_EQ(verify(app, state == 3 ? 0 : 1, state == 3 ? kAdminPin : kUserPin), SAR_OK);
}

size_t Token::countObjects(const std::string &owner, const std::string *label)
{
    // The template points into the caller's strings, which must live until the count is done.
    // Sizes leave out the terminating zero, so "APP" is matched as 3 bytes.
    std::vector<CK_ATTRIBUTE> templ = {{CKA_APPLICATION, const_cast<char *>(owner.data()), owner.size()}};
    if (label)
        templ.push_back({CKA_LABEL, const_cast<char *>(label->data()), label->size()});
    return countMatching(templ);
}

size_t Token::countMatching(std::vector<CK_ATTRIBUTE> templ)
{
    const CK_FUNCTION_LIST_EXTEND *p11 = loadedSealkit();
    CK_SLOT_ID slot = 0;
    // Room for one slot: a token list with more would answer CKR_BUFFER_TOO_SMALL and fail the
    // expectation.
    CK_ULONG count = 1;
    EXPECT_EQ(p11->standard.C_GetSlotList(CK_TRUE, &slot, &count), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(p11->standard.C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    // The search fetches one batch, so the count returned tops out at 64.
    CK_OBJECT_HANDLE objects[64];
    CK_ULONG found = 0;
    EXPECT_EQ(p11->standard.C_FindObjectsInit(session, templ.data(), templ.size()), CKR_OK);
    EXPECT_EQ(p11->standard.C_FindObjects(session, objects, 64, &found), CKR_OK);
    p11->standard.C_FindObjectsFinal(session);
    p11->standard.C_CloseSession(session);
    return found;
}

void Token::openUserContainer(HAPPLICATION *app, HCONTAINER *container)
{
    ASSERT_EQ(authenticate(device), SAR_OK);
    ASSERT_EQ(createApp("APP", app), SAR_OK);
    logIn(*app, 4);
    char name[] = "C";
    ASSERT_EQ(KW(kw, SKF_CreateContainer)(*app, name, container), SAR_OK);
}

HostileTarget Token::userTarget()
{
    HostileTarget target;
    openUserContainer(&target.application, &target.container);
    // The lambda captures this fixture, so the target must not be used after the fixture is gone.
    target.symbol = [this](const char *name) { return kw.symbol(name); };
    target.device = device;
    return target;
}

} // namespace keywell_test
