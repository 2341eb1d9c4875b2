// Device authentication, PINs, applications, files and containers of the built libkeywell.so
// over the real sealkit, each case in its own process on a fresh working path, with the log
// configured at its most verbose level: no log file may carry a PIN or a key the case used.
#include "OpenSslReference.h"
#include "TokenFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace keywell_test;
using sealkit_test::Bytes;

namespace {

// The text is built from the size the library reports, not up to the first NUL, so the comparisons
// see the NUL after each name and the one that ends the list. One application "L" comes back as 3
// bytes: L, NUL, NUL. A list longer than 256 bytes does not fit this buffer.
std::string listOf(ULONG (*enumerate)(HANDLE, LPSTR, ULONG *), HANDLE owner)
{
    char list[256] = {};
    ULONG size = sizeof(list);
    EXPECT_EQ(enumerate(owner, list, &size), SAR_OK);
    return std::string(list, size);
}

// --- Device authentication ------------------------------------------------------------------

using DevAuth = Token;

// The steps build on one handle's state and cannot be reordered: no challenge yet, a request that
// makes none, a wrong key, a right answer, then the same answer again. createApp serves as the
// probe for whether the handle counts as authenticated.
TEST_F(DevAuth, NeedsAFreshChallengeEncryptedUnderTheKey)
{
    HAPPLICATION app = nullptr;
    Bytes data(16, 0x11);
    EXPECT_EQ(KW(kw, SKF_DevAuth)(device, data.data(), 16), SAR_FAIL) << "no challenge pending";
    EXPECT_EQ(createApp("A", &app), SAR_USER_NOT_LOGGED_IN);
    // No challenge is pending here either, yet the status differs from the call with 16 bytes: the
    // length is judged before the challenge.
    EXPECT_EQ(KW(kw, SKF_DevAuth)(device, data.data(), 15), SAR_INVALIDPARAMERR);
    EXPECT_EQ(KW(kw, SKF_ChangeDevAuthKey)(device, data.data(), 16), SAR_USER_NOT_LOGGED_IN);

    // A challenge of 16 bytes is not one: only 8-byte requests make a challenge.
    Bytes random(16);
    EXPECT_EQ(KW(kw, SKF_GenRandom)(device, random.data(), 16), SAR_OK);
    // The first 8 random bytes, filled with zeros to one block, are encrypted under the right key.
    // This would be the correct answer if a 16-byte request left a challenge of its first 8 bytes,
    // so the refusal can come only from there being none.
    Bytes challenge(random.begin(), random.begin() + 8);
    challenge.resize(16, 0);
    Bytes sixteen = sealkit_test::opensslSm4("SM4-ECB", true, Bytes(kDefaultAuthKey.begin(), kDefaultAuthKey.end()),
                                             {}, challenge);
    EXPECT_EQ(KW(kw, SKF_DevAuth)(device, sixteen.data(), 16), SAR_FAIL);

    EXPECT_EQ(authenticate(device, "0000000000000000"), SAR_FAIL) << "wrong key";
    EXPECT_EQ(createApp("A", &app), SAR_USER_NOT_LOGGED_IN);

    Bytes fresh(8);
    ASSERT_EQ(KW(kw, SKF_GenRandom)(device, fresh.data(), 8), SAR_OK);
    // The answer is one SM4 block: the 8 challenge bytes followed by 8 zero bytes. The resize
    // appends those zeros, and SKF_DevAuth takes the 16 encrypted bytes.
    fresh.resize(16, 0);
    Bytes good = sealkit_test::opensslSm4("SM4-ECB", true, Bytes(kDefaultAuthKey.begin(), kDefaultAuthKey.end()), {},
                                          fresh);
    ASSERT_EQ(KW(kw, SKF_DevAuth)(device, good.data(), 16), SAR_OK);
    // This handle is opened after the first one has authenticated, to the same device, and still
    // may not change the key. The createApp that follows shows the first handle kept its own
    // state.
    DEVHANDLE other = connect();
    EXPECT_EQ(KW(kw, SKF_ChangeDevAuthKey)(other, good.data(), 16), SAR_USER_NOT_LOGGED_IN)
        << "authentication belongs to one handle";
    EXPECT_EQ(createApp("A", &app), SAR_OK);

    // The challenge is used up: the same data again fails and withdraws the authentication.
    EXPECT_EQ(KW(kw, SKF_DevAuth)(device, good.data(), 16), SAR_FAIL);
    // A new name is needed, because "A" exists by now and could be refused for that reason instead
    // of the lost authentication.
    EXPECT_EQ(createApp("B", &app), SAR_USER_NOT_LOGGED_IN);
    // The handle is unauthenticated again and the length is wrong as well; the length error wins.
    // With 16 bytes the same call gave SAR_USER_NOT_LOGGED_IN above.
    EXPECT_EQ(KW(kw, SKF_ChangeDevAuthKey)(device, good.data(), 15), SAR_INVALIDPARAMERR);
}

// A key changed in one process is the only one the token accepts in the next.
TEST(DevAuthKey, AChangedKeyHoldsInTheNextProcess)
{
    // Both processes work on this one folder, which is how the changed key reaches the second. A
    // fresh folder for each would bring back the default key and prove nothing.
    const std::string work = freshFolder("token");
    // Sixteen characters, since the device key is used directly as a 128-bit SM4 key.
    const std::string newKey = "Q7w!e9R2t$y4U6i8";
    ASSERT_TRUE(inNewProcess(work, [&](TokenProcess &t) {
        t.secrets.push_back(newKey);
        ASSERT_EQ(t.authenticate(t.device), SAR_OK);
        std::string key = newKey;
        EXPECT_EQ(KW(t.kw, SKF_ChangeDevAuthKey)(t.device, reinterpret_cast<BYTE *>(key.data()), 16), SAR_OK);
        EXPECT_EQ(t.authenticate(t.device), SAR_FAIL) << "the old key is gone at once";
    }));
    ASSERT_TRUE(inNewProcess(work, [&](TokenProcess &t) {
        t.secrets.push_back(newKey);
        EXPECT_EQ(t.authenticate(t.device), SAR_FAIL);
        EXPECT_EQ(t.authenticate(t.device, newKey), SAR_OK);
    }));
}

// --- PINs -------------------------------------------------------------------------------------

class Pins : public Token {
protected:
    // Authentication must come first, because creating an application on an unauthenticated handle
    // is refused. A failed ASSERT in SetUp makes GoogleTest skip the body, so no case runs with a
    // null application handle.
    void SetUp() override
    {
        ASSERT_EQ(authenticate(device), SAR_OK);
        ASSERT_EQ(createApp("APP", &app), SAR_OK);
    }

    // Type 0 is the administrator PIN and type 1 the user PIN. The outputs start at 99, a value no
    // caller expects, so one the library leaves unwritten fails the comparison. The last flag is
    // TRUE while the PIN given at creation is still in force.
    void pinInfo(ULONG type, ULONG expectedMax, ULONG expectedRemain, BOOL expectedDefault)
    {
        ULONG max = 99, remain = 99;
        BOOL isDefault = 99;
        ASSERT_EQ(KW(kw, SKF_GetPINInfo)(app, type, &max, &remain, &isDefault), SAR_OK);
        EXPECT_EQ(max, expectedMax) << type;
        EXPECT_EQ(remain, expectedRemain) << type;
        EXPECT_EQ(isDefault, expectedDefault) << type;
    }

    HAPPLICATION app = nullptr;
};

TEST(PinLock, ThreeWrongUserPinsLockItForLaterProcessesUntilUnblocked)
{
    const std::string work = freshFolder("token");
    ASSERT_TRUE(inNewProcess(work, [&](TokenProcess &t) {
        HAPPLICATION app = nullptr;
        ASSERT_EQ(t.authenticate(t.device), SAR_OK);
        ASSERT_EQ(t.createApp("APP", &app), SAR_OK);
        // The rows run in order against one counter of 3 and cannot be swapped. Wrong PINs take it
        // to 2, 1 and 0, and the attempt that reaches 0 already answers "locked" instead of
        // "incorrect". The last row offers the right PIN and is refused too: once locked, the
        // PIN's correctness no longer matters.
        const struct {
            const char *pin;
            ULONG status;
            ULONG retry;
        } attempts[] = {
            {"wrong-1", SAR_PIN_INCORRECT, 2},
            {"wrong-2", SAR_PIN_INCORRECT, 1},
            {"wrong-3", SAR_PIN_LOCKED, 0},
            {kUserPin.c_str(), SAR_PIN_LOCKED, 0},
        };
        for (const auto &attempt : attempts) {
            ULONG retry = 99;
            EXPECT_EQ(t.verify(app, 1, attempt.pin, &retry), attempt.status) << attempt.pin;
            EXPECT_EQ(retry, attempt.retry) << attempt.pin;
        }
    }));
    ASSERT_TRUE(inNewProcess(work, [&](TokenProcess &t) {
        char appName[] = "APP";
        HAPPLICATION app = nullptr;
        ASSERT_EQ(KW(t.kw, SKF_OpenApplication)(t.device, appName, &app), SAR_OK);
        ULONG retry = 99;
        // The right PIN in a new process is still refused with 0 tries left, so the lock is read
        // from the token and not from the memory of the process that caused it.
        EXPECT_EQ(t.verify(app, 1, kUserPin, &retry), SAR_PIN_LOCKED);
        EXPECT_EQ(retry, 0u);
        std::string admin = kAdminPin, fresh = "n3w-us3r-pin";
        t.secrets.push_back(fresh);
        std::string wrong = "not-the-admin";
        // The retry output of an unblock counts the administrator PIN, not the user PIN: one wrong
        // administrator PIN takes it from 5 to 4. The user PIN stays locked and unchanged.
        EXPECT_EQ(KW(t.kw, SKF_UnblockPIN)(app, wrong.data(), fresh.data(), &retry), SAR_PIN_INCORRECT);
        EXPECT_EQ(retry, 4u);
        EXPECT_EQ(KW(t.kw, SKF_UnblockPIN)(app, admin.data(), fresh.data(), &retry), SAR_OK);
        EXPECT_EQ(retry, 5u) << "the administrator's count, reset";
        // "Incorrect" instead of "locked" shows that the unblock restored the user's tries and
        // replaced the PIN. This attempt leaves 2 tries, so the 3 after the next call proves that
        // a successful verification refills the counter.
        EXPECT_EQ(t.verify(app, 1, kUserPin), SAR_PIN_INCORRECT);
        EXPECT_EQ(t.verify(app, 1, fresh, &retry), SAR_OK);
        EXPECT_EQ(retry, 3u);
        ULONG max = 0, remain = 0;
        BOOL isDefault = 9;
        EXPECT_EQ(KW(t.kw, SKF_GetPINInfo)(app, 1, &max, &remain, &isDefault), SAR_OK);
        EXPECT_EQ(remain, 3u);
        // A PIN set by an unblock is no longer the one from creation, so the default flag goes.
        // The start value 9 cannot pass for an answer.
        EXPECT_EQ(isDefault, FALSE);
    }));
}

TEST_F(Pins, ChangeKeepsCountersOnRefusalAndClearsTheDefaultFlag)
{
    pinInfo(0, 5, 5, TRUE);
    pinInfo(1, 3, 3, TRUE);
    ULONG max = 0, remain = 0, retry = 0;
    BOOL isDefault = 0;
    // The type is read differently by different calls: querying and verifying refuse type 2, while
    // SKF_ChangePIN takes it for the user PIN further down.
    EXPECT_EQ(KW(kw, SKF_GetPINInfo)(app, 2, &max, &remain, &isDefault), SAR_USER_TYPE_INVALID);
    // One try is spent on purpose, leaving 2 of 3. With a full counter the next steps could not
    // tell a counter that was kept from one that was reset.
    EXPECT_EQ(verify(app, 1, "wrong"), SAR_PIN_INCORRECT);
    std::string oldPin = kUserPin, shortPin = "12345", newPin = "ch4nged-user";
    // The old PIN is right and only the new one, with five characters, is refused. The counter
    // must stay at 2: the refusal neither spends a try nor counts as a successful check that would
    // refill it.
    EXPECT_EQ(KW(kw, SKF_ChangePIN)(app, 1, oldPin.data(), shortPin.data(), &retry), SAR_PIN_LEN_RANGE);
    pinInfo(1, 3, 2, TRUE);
    // Type 2 selects the user PIN as well.
    EXPECT_EQ(KW(kw, SKF_ChangePIN)(app, 2, oldPin.data(), newPin.data(), &retry), SAR_OK);
    // Here the old PIN is accepted, so the counter returns from 2 to 3. The administrator's
    // counter and default flag stay as they were.
    EXPECT_EQ(retry, 3u);
    pinInfo(1, 3, 3, FALSE);
    pinInfo(0, 5, 5, TRUE);
    EXPECT_EQ(verify(app, 1, kUserPin), SAR_PIN_INCORRECT);
    EXPECT_EQ(verify(app, 1, newPin), SAR_OK);
    EXPECT_EQ(verify(app, 2, newPin), SAR_USER_TYPE_INVALID);
    secrets.push_back(newPin);
}

// --- Applications -----------------------------------------------------------------------------

using Applications = Token;

TEST_F(Applications, LimitsNamesEnumerationAndHandles)
{
    ASSERT_EQ(authenticate(device), SAR_OK);
    // An empty token reports size 0, not a lone terminating NUL; the comparison includes the
    // length and would notice the difference.
    EXPECT_EQ(listOf(KW(kw, SKF_EnumApplication), device),
              "");
    HAPPLICATION app = nullptr;
    std::string longPin(255, 'p'), pin254(254, 'p'), name = "L", user = kUserPin;
    // The library call takes the administrator PIN and its tries before the user PIN and its
    // tries. 255 characters is one more than the longest PIN accepted, and the pair of 254 below
    // is the limit itself.
    EXPECT_EQ(KW(kw, SKF_CreateApplication)(device, name.data(), longPin.data(), 3, user.data(), 3, 0xFF, &app),
              SAR_INVALIDPARAMERR);
    EXPECT_EQ(createApp("L", &app, 0xFF, 255), SAR_INVALIDPARAMERR);
    // The rights fit in one byte: 0xFF is accepted and 0x100 is the first value refused.
    EXPECT_EQ(createApp("L", &app, 0x100), SAR_INVALIDPARAMERR);
    // The name is the one the three refused calls used, so success also shows that none of them
    // left an application behind. PIN lengths and try counts both sit at their upper limit of 254.
    EXPECT_EQ(KW(kw, SKF_CreateApplication)(device, name.data(), pin254.data(), 254, user.data(), 254, 0xFF, &app),
              SAR_OK);
    // The explicit length 3 is needed: a string made from the literal alone would stop at its
    // first NUL and lose the terminators.
    EXPECT_EQ(listOf(KW(kw, SKF_EnumApplication), device),
              std::string("L\0\0", 3));
    secrets.push_back(pin254);

    EXPECT_EQ(createApp("L", &app), SAR_APPLICATION_EXISTS);
    EXPECT_EQ(createApp("l", &app), SAR_OK) << "names differ by case";
    ULONG max = 0, remain = 0;
    BOOL isDefault = 0;
    EXPECT_EQ(KW(kw, SKF_GetPINInfo)(app, 0, &max, &remain, &isDefault), SAR_OK);
    EXPECT_EQ(isDefault, TRUE);

    char lName[] = "L", missing[] = "none";
    HAPPLICATION first = nullptr, second = nullptr;
    // Opening one application twice gives two different handles. Each is closed by itself, and a
    // closed one is refused as a handle from then on.
    ASSERT_EQ(KW(kw, SKF_OpenApplication)(device, lName, &first), SAR_OK);
    ASSERT_EQ(KW(kw, SKF_OpenApplication)(device, lName, &second), SAR_OK);
    EXPECT_NE(first, second);
    EXPECT_EQ(KW(kw, SKF_OpenApplication)(device, missing, &first), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(KW(kw, SKF_DeleteApplication)(device, missing), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(verify(second, 0, std::string(254, 'p')), SAR_OK);
    EXPECT_EQ(KW(kw, SKF_CloseApplication)(second), SAR_OK);
    EXPECT_EQ(KW(kw, SKF_CloseApplication)(second), SAR_INVALIDHANDLEERR);
    // Closing a handle does not touch the application on the token: it opens again and answers
    // queries.
    ASSERT_EQ(KW(kw, SKF_OpenApplication)(device, lName, &second), SAR_OK);
    EXPECT_EQ(KW(kw, SKF_GetPINInfo)(second, 0, &max, &remain, &isDefault), SAR_OK) << "still valid";
}

// Each PIN of a new application gets between 1 and 254 tries. A count of 0 would make an
// application locked from birth, which neither PIN nor an unblock could ever open, and is
// refused like a count above 254; an accepted count is given in full, and 1 is one try.
TEST_F(Applications, RetryCountsRunFromOneTo254)
{
    ASSERT_EQ(authenticate(device), SAR_OK);
    // The fields are in the library's order, administrator before user, while the createApp helper
    // takes the user count first. Swapping the two in the call would still pass for ONE and MAX,
    // whose counts are equal, so the 0 and 255 rows must keep their other count valid.
    const struct {
        const char *name;
        DWORD admin;
        DWORD user;
        ULONG created;
    } cases[] = {
        {"ADMIN0", 0, 3, SAR_INVALIDPARAMERR}, {"USER0", 5, 0, SAR_INVALIDPARAMERR},
        {"ADMIN255", 255, 3, SAR_INVALIDPARAMERR}, {"USER255", 5, 255, SAR_INVALIDPARAMERR},
        {"ONE", 1, 1, SAR_OK}, {"MAX", 254, 254, SAR_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HAPPLICATION app = nullptr;
        ASSERT_EQ(createApp(c.name, &app, 0xFF, c.user, c.admin), c.created);
        if (c.created != SAR_OK) {
            // A refused creation leaves the caller's handle as it was, which is null here because
            // the variable is new in each round.
            EXPECT_EQ(app, nullptr);
            continue;
        }
        for (const auto &pin : {std::make_pair(0ul, c.admin), std::make_pair(1ul, c.user)}) {
            ULONG max = 0, remain = 0;
            BOOL isDefault = FALSE;
            EXPECT_EQ(KW(kw, SKF_GetPINInfo)(app, pin.first, &max, &remain, &isDefault), SAR_OK);
            EXPECT_EQ(max, pin.second);
            EXPECT_EQ(remain, pin.second);
        }
        ULONG retry = 99;
        EXPECT_EQ(verify(app, 0, kAdminPin, &retry), SAR_OK);
        EXPECT_EQ(verify(app, 1, kUserPin, &retry), SAR_OK);
        // Both PINs have just been verified, so the user's counter is full. With a count of 1 this
        // wrong PIN leaves 0 and locks at once; with 254 it leaves 253 and is merely incorrect.
        EXPECT_EQ(verify(app, 1, "wrong-pin", &retry), c.user == 1 ? SAR_PIN_LOCKED : SAR_PIN_INCORRECT);
        EXPECT_EQ(retry, c.user - 1);
    }
    // Nine bytes: "ONE" and "MAX" with a NUL each make 8, and the NUL ending the list is the
    // ninth.
    EXPECT_EQ(listOf(KW(kw, SKF_EnumApplication), device), std::string("ONE\0MAX\0\0", 9))
        << "a refused count makes nothing";
}

// Handles are checked in the process that deletes, where they live. The token's objects are
// counted again in a second process, which has nothing in memory that could hide a leftover.
TEST(ApplicationDeletion, TakesEveryHandleAndObjectWithIt)
{
    const std::string work = freshFolder("token");
    // An application's own object is found under this shared attribute with the application's name
    // as label. Its containers and files are found under the name joined with "#container" or
    // "#file".
    const std::string appAttribute = "SKFApplicationV2.0", name = "GONE";
    ASSERT_TRUE(inNewProcess(work, [&](TokenProcess &t) {
    KeywellLibrary &kw = t.kw;
    DEVHANDLE device = t.device;
    const auto createApp = [&](const char *n, HAPPLICATION *a) { return t.createApp(n, a); };
    const auto countObjects = [&](const std::string &owner, const std::string *label = nullptr) {
        return t.countObjects(owner, label);
    };
    ASSERT_EQ(t.authenticate(device), SAR_OK);
    HAPPLICATION app = nullptr, other = nullptr, keep = nullptr;
    ASSERT_EQ(createApp("GONE", &app), SAR_OK);
    ASSERT_EQ(createApp("KEEP", &keep), SAR_OK);
    char gone[] = "GONE", file[] = "F", container[] = "C";
    // A second handle to the same application, from open instead of create: deletion has to end
    // both, not just the one its creator holds.
    ASSERT_EQ(KW(kw, SKF_OpenApplication)(device, gone, &other), SAR_OK);
    t.logIn(app, 4);
    HCONTAINER hc = nullptr;
    ASSERT_EQ(KW(kw, SKF_CreateContainer)(app, container, &hc), SAR_OK);
    ASSERT_EQ(KW(kw, SKF_CreateFile)(app, file, 8, 0xFF, 0xFF), SAR_OK);
    // These counts of 1 give the zeros in the next process their meaning. Without them a misspelt
    // owner name would pass as a complete deletion.
    EXPECT_EQ(countObjects(appAttribute, &name), 1u);
    EXPECT_EQ(countObjects("GONE#container"), 1u);
    EXPECT_EQ(countObjects("GONE#file"), 1u);

    // Deletion goes through the authenticated device handle while two application handles and a
    // container handle are still open. It succeeds regardless, and the open handles become invalid
    // without being closed.
    ASSERT_EQ(KW(kw, SKF_DeleteApplication)(device, gone), SAR_OK);
    for (HAPPLICATION stale : {app, other})
        EXPECT_EQ(KW(kw, SKF_CloseApplication)(stale), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(KW(kw, SKF_CloseContainer)(hc), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(KW(kw, SKF_DeleteApplication)(device, gone), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(listOf(KW(kw, SKF_EnumApplication), device),
              std::string("KEEP\0\0", 6));
    }));
    // A new process finds none of its objects on the token.
    ASSERT_TRUE(inNewProcess(work, [&](TokenProcess &later) {
        EXPECT_EQ(later.countObjects(appAttribute, &name), 0u);
        EXPECT_EQ(later.countObjects("GONE#container"), 0u);
        EXPECT_EQ(later.countObjects("GONE#file"), 0u);
        const std::string kept = "KEEP";
        // The neighbour must survive, which a deletion matching too widely on the shared attribute
        // would break.
        EXPECT_EQ(later.countObjects(appAttribute, &kept), 1u);
    }));
}

// --- Files --------------------------------------------------------------------------------------

using Files = Token;

// Creation tests the bits of the application's create-file rights; reading and writing compare
// the file's rights as a whole. Login states: 1 nobody, 3 administrator, 4 user.
TEST_F(Files, CreateAndAccessRulesOverRightsAndLogins)
{
    ASSERT_EQ(authenticate(device), SAR_OK);
    const ULONG OK = SAR_OK, NOLOGIN = SAR_USER_NOT_LOGGED_IN, NEVER = SAR_NOTSUPPORTYETERR;
    const struct {
        DWORD rights;
        ULONG nobody, admin, user;
    } createRules[] = {
        {0xFF, OK, OK, OK},
        {0x10, NOLOGIN, NOLOGIN, OK},
        {0x01, NOLOGIN, OK, NOLOGIN},
        {0x11, NOLOGIN, OK, OK},
        {0x02, NOLOGIN, NOLOGIN, NOLOGIN},
        {0x00, NEVER, NEVER, NEVER},
    };
    // Counting on across applications and login states gives every attempt an unused file name, so
    // no creation is refused as a duplicate.
    int serial = 0;
    for (const auto &rule : createRules) {
        HAPPLICATION app = nullptr;
        ASSERT_EQ(createApp("R" + std::to_string(rule.rights), &app, rule.rights), SAR_OK);
        for (const auto &[state, expected] : {std::pair{1, rule.nobody}, {3, rule.admin}, {4, rule.user}}) {
            logIn(app, state);
            std::string name = "f" + std::to_string(serial++);
            EXPECT_EQ(KW(kw, SKF_CreateFile)(app, name.data(), 4, 0xFF, 0xFF), expected)
                << "rights " << rule.rights << " state " << state;
        }
    }

    // The row for 0x02 is where the two rules part: the administrator and the user may both read
    // and write, although neither could create under the same value.
    const struct {
        ULONG rights;
        ULONG nobody, admin, user;
    } accessRules[] = {
        {0xFF, OK, OK, OK},
        {0x10, NOLOGIN, NOLOGIN, OK},
        {0x01, NOLOGIN, OK, NOLOGIN},
        {0x11, NOLOGIN, OK, OK},
        {0x02, NOLOGIN, OK, OK},
        {0x00, NEVER, NEVER, NEVER},
    };
    HAPPLICATION app = nullptr;
    ASSERT_EQ(createApp("ACCESS", &app), SAR_OK);
    for (const auto &rule : accessRules) {
        std::string readable = "r" + std::to_string(rule.rights), writable = "w" + std::to_string(rule.rights);
        logIn(app, 1);
        // Each file restricts one direction and leaves the other at 0xFF, so a refused read cannot
        // come from the write rights or the reverse. For 0x10 the files are named "r16" and "w16",
        // the rights in decimal.
        ASSERT_EQ(KW(kw, SKF_CreateFile)(app, readable.data(), 4, rule.rights, 0xFF), SAR_OK);
        ASSERT_EQ(KW(kw, SKF_CreateFile)(app, writable.data(), 4, 0xFF, rule.rights), SAR_OK);
        for (const auto &[state, expected] : {std::pair{1, rule.nobody}, {3, rule.admin}, {4, rule.user}}) {
            logIn(app, state);
            BYTE buffer[4];
            ULONG length = sizeof(buffer);
            EXPECT_EQ(KW(kw, SKF_ReadFile)(app, readable.data(), 0, 4, buffer, &length), expected)
                << "read rights " << rule.rights << " state " << state;
            EXPECT_EQ(KW(kw, SKF_WriteFile)(app, writable.data(), 0, buffer, 1), expected)
                << "write rights " << rule.rights << " state " << state;
        }
    }
}

TEST(FileContent, OffsetsPersistenceAndAFailedWrite)
{
    const std::string work = freshFolder("token");
    char name[] = "data", missing[] = "missing";
    // The file starts as 16 zero bytes. Writing 4 bytes at offset 14 covers 14 to 17 and makes it
    // 18 long; one byte appended at 18 makes 19. That leaves 14 zeros, then 1 2 3 4, then 9.
    const Bytes expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 9};
    ASSERT_TRUE(inNewProcess(work, [&](TokenProcess &t) {
    KeywellLibrary &kw = t.kw;
    ASSERT_EQ(t.authenticate(t.device), SAR_OK);
    HAPPLICATION app = nullptr, second = nullptr;
    ASSERT_EQ(t.createApp("FILES", &app), SAR_OK);
    ASSERT_EQ(t.createApp("OTHER", &second), SAR_OK);
    ASSERT_EQ(KW(kw, SKF_CreateFile)(app, name, 16, 0xFF, 0xFF), SAR_OK);
    EXPECT_EQ(KW(kw, SKF_CreateFile)(app, name, 16, 0xFF, 0xFF), SAR_FILE_ALREADY_EXIST);
    EXPECT_EQ(KW(kw, SKF_CreateFile)(second, name, 2, 0xFF, 0xFF), SAR_OK) << "same name, other application";
    // The name is taken as well, but the rights value above 0xFF is reported first.
    EXPECT_EQ(KW(kw, SKF_CreateFile)(app, name, 16, 0x100, 0xFF), SAR_INVALIDPARAMERR);

    BYTE out[100];
    ULONG length = sizeof(out);
    ASSERT_EQ(KW(kw, SKF_ReadFile)(app, name, 0, 16, out, &length), SAR_OK);
    EXPECT_EQ(Bytes(out, out + length), Bytes(16, 0));
    length = sizeof(out);
    // Reading from offset 16 of a 16-byte file is an error, not a read of zero bytes. Writing
    // differs: an offset equal to the size is allowed and appends.
    EXPECT_EQ(KW(kw, SKF_ReadFile)(app, name, 16, 1, out, &length), SAR_FILEERR);
    length = sizeof(out);
    // A read that starts inside the file but asks for too much is cut at the end: 16 - 10 gives 6
    // bytes.
    EXPECT_EQ(KW(kw, SKF_ReadFile)(app, name, 10, 100, out, &length), SAR_OK);
    EXPECT_EQ(length, 6u);
    length = 0;
    EXPECT_EQ(KW(kw, SKF_ReadFile)(app, missing, 0, 42, nullptr, &length), SAR_OK);
    EXPECT_EQ(length, 42u) << "a NULL buffer asks for the size, file or not";

    BYTE tail[] = {1, 2, 3, 4}, more[] = {9};
    EXPECT_EQ(KW(kw, SKF_WriteFile)(app, name, 14, tail, 4), SAR_OK);
    // The file is 18 bytes long now, so offset 19 would leave a gap and is refused. Writes can
    // make a file longer than its size at creation, but without holes.
    EXPECT_EQ(KW(kw, SKF_WriteFile)(app, name, 19, more, 1), SAR_FILEERR);
    EXPECT_EQ(KW(kw, SKF_WriteFile)(app, name, 18, more, 1), SAR_OK) << "at the end it appends";
    FILEATTRIBUTE info{};
    ASSERT_EQ(KW(kw, SKF_GetFileInfo)(app, name, &info), SAR_OK);
    EXPECT_EQ(info.FileSize, 19u);
    EXPECT_STREQ(info.FileName, "data");
    EXPECT_EQ(info.ReadRights, 0xFFu);
    EXPECT_EQ(listOf(KW(kw, SKF_EnumFiles), app),
              std::string("data\0\0", 6));
    }));

    // The content survives into a new process; there a token write that fails (its object is
    // gone behind the library's back) leaves the old content readable, as it is on the token.
    ASSERT_TRUE(inNewProcess(work, [&](TokenProcess &t) {
    KeywellLibrary &kw = t.kw;
    char appName[] = "FILES";
    HAPPLICATION app = nullptr;
    ASSERT_EQ(KW(kw, SKF_OpenApplication)(t.device, appName, &app), SAR_OK);
    BYTE out[100];
    ULONG length = sizeof(out);
    ASSERT_EQ(KW(kw, SKF_ReadFile)(app, name, 0, 64, out, &length), SAR_OK);
    EXPECT_EQ(Bytes(out, out + length), expected);

    const std::string owner = "FILES#file", label = "data";
    const CK_FUNCTION_LIST_EXTEND *p11 = loadedSealkit();
    CK_SLOT_ID slot = 0;
    // Room for one slot: with more than one token present C_GetSlotList would return
    // CKR_BUFFER_TOO_SMALL, so the check also requires that there is exactly one to work on.
    CK_ULONG count = 1;
    ASSERT_EQ(p11->standard.C_GetSlotList(CK_TRUE, &slot, &count), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(p11->standard.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
              CKR_OK);
    // Both attributes have to match. The label alone would not do, since the application "OTHER"
    // has a file named "data" too.
    CK_ATTRIBUTE templ[] = {{CKA_APPLICATION, const_cast<char *>(owner.data()), owner.size()},
                            {CKA_LABEL, const_cast<char *>(label.data()), label.size()}};
    CK_OBJECT_HANDLE object = 0;
    CK_ULONG found = 0;
    // PKCS#11 allows one active search in a session, opened by the init and closed by the final.
    // The count is checked before the object is destroyed, as the handle means nothing if none was
    // found.
    ASSERT_EQ(p11->standard.C_FindObjectsInit(session, templ, 2), CKR_OK);
    ASSERT_EQ(p11->standard.C_FindObjects(session, &object, 1, &found), CKR_OK);
    p11->standard.C_FindObjectsFinal(session);
    ASSERT_EQ(found, 1u);
    ASSERT_EQ(p11->standard.C_DestroyObject(session, object), CKR_OK);
    BYTE change[] = {0xAA, 0xBB};
    // The library still knows the file, but its object is gone from the token. The failed write
    // must not leave 0xAA 0xBB at the front of what later reads return, and the size stays 19.
    EXPECT_EQ(KW(kw, SKF_WriteFile)(app, name, 0, change, 2), SAR_OBJERR);
    length = sizeof(out);
    ASSERT_EQ(KW(kw, SKF_ReadFile)(app, name, 0, 64, out, &length), SAR_OK);
    EXPECT_EQ(Bytes(out, out + length), expected);
    FILEATTRIBUTE info{};
    ASSERT_EQ(KW(kw, SKF_GetFileInfo)(app, name, &info), SAR_OK);
    EXPECT_EQ(info.FileSize, 19u);

    // The file object of "FILES" has been destroyed, so deletion is tried in the other
    // application, whose state is intact.
    HAPPLICATION second = nullptr;
    char otherName[] = "OTHER";
    ASSERT_EQ(KW(kw, SKF_OpenApplication)(t.device, otherName, &second), SAR_OK);
    char fresh[] = "fresh";
    ASSERT_EQ(KW(kw, SKF_CreateFile)(second, fresh, 1, 0xFF, 0xFF), SAR_OK);
    EXPECT_EQ(KW(kw, SKF_DeleteFile)(second, fresh), SAR_OK);
    EXPECT_EQ(KW(kw, SKF_GetFileInfo)(second, fresh, &info), SAR_FILE_NOT_EXIST);
    EXPECT_EQ(KW(kw, SKF_DeleteFile)(second, fresh), SAR_FILE_NOT_EXIST);
    }));
}

// --- Containers ---------------------------------------------------------------------------------

using Containers = Token;

TEST_F(Containers, NamesHandlesDeletionAndTheUserLogin)
{
    ASSERT_EQ(authenticate(device), SAR_OK);
    HAPPLICATION app = nullptr;
    ASSERT_EQ(createApp("APP", &app), SAR_OK);
    // Splits the list at its NULs into a set, so that the order of enumeration does not matter.
    // For "C1", NUL, "c1", NUL, NUL the names start at 0 and 3, and the NUL at 6 ends the loop.
    // The size test comes first and covers the empty list.
    const auto containers = [&] {
        const std::string list =
            listOf(KW(kw, SKF_EnumContainer), app);
        std::set<std::string> names;
        for (size_t start = 0; start < list.size() && list[start];) {
            const size_t end = list.find('\0', start);
            names.insert(list.substr(start, end - start));
            start = end + 1;
        }
        return names;
    };
    EXPECT_EQ(containers(), std::set<std::string>{});
    // The start value 77 shows that a size query on an empty application really writes 0.
    ULONG size = 77;
    EXPECT_EQ(KW(kw, SKF_EnumContainer)(app, nullptr, &size), SAR_OK);
    EXPECT_EQ(size, 0u);

    char upper[] = "C1", lower[] = "c1";
    HCONTAINER first = nullptr, second = nullptr, other = nullptr;
    // The administrator's login does not stand in for the user's: creating a container is refused
    // in that state just as with nobody logged in.
    for (int state : {1, 3}) {
        logIn(app, state);
        EXPECT_EQ(KW(kw, SKF_CreateContainer)(app, upper, &first), SAR_USER_NOT_LOGGED_IN) << state;
    }
    logIn(app, 4);
    ASSERT_EQ(KW(kw, SKF_CreateContainer)(app, upper, &first), SAR_OK);
    ASSERT_EQ(KW(kw, SKF_CreateContainer)(app, upper, &second), SAR_OK);
    EXPECT_NE(first, second);
    EXPECT_EQ(countObjects("APP#container"), 1u) << "the second create opened the first";
    ASSERT_EQ(KW(kw, SKF_CreateContainer)(app, lower, &other), SAR_OK);
    EXPECT_EQ(containers(), (std::set<std::string>{"C1", "c1"}));
    size = 0;
    EXPECT_EQ(KW(kw, SKF_EnumContainer)(app, nullptr, &size), SAR_OK);
    // "C1" and "c1" take 3 bytes each with their NULs, and the end of the list takes one more.
    EXPECT_EQ(size, 7u);
    ULONG type = 99;
    EXPECT_EQ(KW(kw, SKF_GetContainerType)(first, &type), SAR_OK);
    EXPECT_EQ(type, 0u) << "no key pair yet";
    EXPECT_EQ(KW(kw, SKF_GetContainerProperty)(first, nullptr), SAR_INVALIDPARAMERR);

    // Open, close and queries need no login; delete does.
    logIn(app, 1);
    HCONTAINER opened = nullptr;
    ASSERT_EQ(KW(kw, SKF_OpenContainer)(app, upper, &opened), SAR_OK);
    EXPECT_EQ(KW(kw, SKF_CloseContainer)(opened), SAR_OK);
    EXPECT_EQ(KW(kw, SKF_CloseContainer)(opened), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(KW(kw, SKF_DeleteContainer)(app, upper), SAR_USER_NOT_LOGGED_IN);
    logIn(app, 4);
    EXPECT_EQ(KW(kw, SKF_DeleteContainer)(app, upper), SAR_OK);
    for (HCONTAINER stale : {first, second})
        EXPECT_EQ(KW(kw, SKF_GetContainerType)(stale, &type), SAR_INVALIDHANDLEERR);
    // A container that does not exist is reported as SAR_INDATAERR by open and delete alike,
    // unlike applications and files, which have statuses of their own for this.
    EXPECT_EQ(KW(kw, SKF_OpenContainer)(app, upper, &opened), SAR_INDATAERR);
    EXPECT_EQ(KW(kw, SKF_DeleteContainer)(app, upper), SAR_INDATAERR);
    EXPECT_EQ(containers(), std::set<std::string>{"c1"});
    EXPECT_EQ(countObjects("APP#container"), 1u);
    EXPECT_EQ(KW(kw, SKF_GetContainerType)(other, &type), SAR_OK) << "the other container is untouched";
}

} // namespace
