// A connected soft token of the built libkeywell.so for the device test's cases: the library
// loaded on a working path (fresh unless given), the log configured at its most verbose level,
// the device enumerated and connected. At the end no log file may hold any of the secrets the
// case registered, as text or as lower-case hex. Helpers authenticate the device (OpenSSL
// encrypts the challenge), create applications with the fixture's PINs, log in, and count the
// token's data objects through sealkit's own function list.
// Threads: the test's. Failure: gtest expectations.
#pragma once

#include "ForkedChild.h"
#include "Hex.h"
#include "HostileCalls.h"
#include "KeywellLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keywell_test {

extern const std::string kDefaultAuthKey;
extern const std::string kAdminPin;
extern const std::string kUserPin;

std::string readAll(const std::string &path);
std::string hexOf(const std::string &text);

class Token : public ::testing::Test {
public:
    explicit Token(const std::string &work = freshFolder("token"));

    void TearDown() override;

    DEVHANDLE connect();
    // The challenge of SKF_GenRandom and 8 zero bytes, SM4-ECB encrypted by OpenSSL.
    ULONG authenticate(DEVHANDLE handle, const std::string &key = kDefaultAuthKey);
    ULONG createApp(const std::string &name, HAPPLICATION *app, DWORD rights = 0xFF, DWORD userRetry = 3,
                    DWORD adminRetry = 5);
    ULONG verify(HAPPLICATION app, ULONG type, const std::string &pin, ULONG *retry = nullptr);
    // Login state: 1 nobody, 3 administrator, 4 user.
    void logIn(HAPPLICATION app, int state);
    // The number of the token's data objects with this application attribute (and label).
    size_t countObjects(const std::string &owner, const std::string *label = nullptr);
    // The number of the token's objects that the template matches.
    size_t countMatching(std::vector<CK_ATTRIBUTE> templ);
    // Authenticates the device, creates application "APP" with the fixture's PINs, logs the
    // user in and creates container "C".
    void openUserContainer(HAPPLICATION *app, HCONTAINER *container);
    // openUserContainer, then the library's exports with that device, application and container
    // as the tables of HostileCalls.h and SkfHandleKindCheck.h take them.
    HostileTarget userTarget();
    // Every log file's text so far.
    std::string logText() const;

    KeywellLibrary kw;
    std::string logs;
    DEVHANDLE device = nullptr;
    std::vector<std::string> secrets;
};

// A connected token in a process of its own (the case forks before it loads the library), so
// that what one process wrote is read back by another.
struct TokenProcess : Token {
    explicit TokenProcess(const std::string &work) : Token(work) {}
    void TestBody() override {}
};

template <typename Body>
bool inNewProcess(const std::string &work, Body body)
{
    return velmora::test::runInChild([&] {
        TokenProcess token(work);
        body(token);
        token.TearDown();
    });
}

} // namespace keywell_test
