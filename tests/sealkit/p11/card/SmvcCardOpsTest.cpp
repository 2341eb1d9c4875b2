// The card's token operations over produced cards in the test's private working path: PIN
// verification with its try counters and locks, SO login and unblocking, PIN changes, device
// information, destruction and the self-test entry points. Each step marked as a process runs in
// a forked child, as separate programs using one card would.
#include "alg_self_test.h"
#include "card_status.h"
#include "smvc_card_ops.h"
#include "ssp_file.h"
#include "ssp_key.h"
#include "vlt_card.h"
#include "vlt_codes.h"
#include "vlt_context.h"

#include "CardHarness.h"
#include "InChild.h"
#include "SspTestStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace sealkit_test;

namespace {

// These are the PKCS#11 token flags CKF_USER_PIN_LOCKED and CKF_SO_PIN_LOCKED. The tests compare
// the whole flag word, so a lock has to set its own bit and no other.
constexpr unsigned long kUserLocked = 0x00040000;
constexpr unsigned long kSoLocked = 0x00400000;

int g_reader;   // the slot's reader record: any non-NULL pointer

// Borrows the string's memory; a temporary string is fine as an argument because it lives until
// the full call expression ends.
const uint8_t *bytes(const std::string &s)
{
    return reinterpret_cast<const uint8_t *>(s.data());
}

// The session points at the flags stored beside it, so the card code can set lock bits that the
// test reads back. A copied Session would still point at the flags of the original, so each one is
// used where it was made.
struct Session {
    smvc_session card {};
    unsigned long flags = 0;
    Session() { card.token_flags = &flags; }
};

// Does the caller's part of a login: the session records the owner (0 for the SO, 1 for the user)
// only after the card accepts the PIN. A refused PIN changes neither login_user nor the kept SO
// PIN, so an earlier login stays recorded.
uint32_t verify(Session &s, uint32_t owner, const std::string &pin)
{
    const uint32_t rc = smvc_verify_pin(&s.card, owner, bytes(pin), static_cast<uint32_t>(pin.size()));
    if (rc == 0) {
        s.card.login_user = owner;
        if (owner == 0) {
            // The copy has no terminator and may leave bytes of a longer earlier PIN behind it, so
            // so_pin_len alone says where it ends.
            std::memcpy(s.card.so_pin, pin.data(), pin.size());
            s.card.so_pin_len = static_cast<uint32_t>(pin.size());
        }
    }
    return rc;
}

// Starts at -1 so that a failed read cannot be taken for a counter that has reached zero.
int32_t tries(uint32_t owner)
{
    int32_t count = -1;
    EXPECT_EQ(smvc_get_pin_times(owner, &count), 0u);
    return count;
}

class SmvcCardOpsTest : public ::testing::Test {
protected:
    CardHarness cards;
    std::string store;

    // Producing the card leaves a device context in this process. It is released here so that each
    // test, or each child it forks, loads the card from its files.
    void SetUp() override
    {
        ASSERT_EQ(produce("card"), 0u);
        store = storeOf("card");
        ASSERT_EQ(vlt_release_dev_ctx(), 0u);
    }

    // Loads the card and opens its PKCS#15 card, as the slot layer does for a new process.
    static void open()
    {
        // The device must be loaded before the PKCS#15 card is opened on it; close() undoes the
        // two in the opposite order.
        ASSERT_EQ(vlt_load_dev("card"), 0u);
        ASSERT_EQ(smvc_init(&g_reader), 0u);
    }
    static void close()
    {
        EXPECT_EQ(smvc_release(&g_reader), 0u);
        EXPECT_EQ(vlt_release_dev_ctx(), 0u);
    }
    // Runs the body in a new process with the card open.
    static void process(const std::function<void()> &body)
    {
        // The fork gives the child a copy of the test's memory, so nothing it assigns reaches the
        // parent or the next child; results pass through the store or other files. A failing child
        // ends only this helper, and the test goes on with its next step. An ASSERT that fails
        // inside the body leaves the body, and close() still runs.
        ASSERT_TRUE(inChild([&] {
            open();
            body();
            close();
        }));
    }
};

TEST_F(SmvcCardOpsTest, WrongUserPinsLockTheUserAcrossProcesses)
{
    process([] {
        Session s;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(verify(s, 1, "wrong-pin"), SMVC_CKR_PIN_INCORRECT);
        // Right prefix, wrong length: wrong PINs as well.
        EXPECT_EQ(verify(s, 1, kTestUserPin.substr(0, 5)), SMVC_CKR_PIN_INCORRECT);
        // Both values agree with the right PIN over the shorter of the two lengths, so a
        // comparison limited to that length would accept them.
        EXPECT_EQ(verify(s, 1, kTestUserPin + std::string(21, 'x')), SMVC_CKR_PIN_INCORRECT);
        // Three wrong PINs and two of wrong length use five of the six tries. No lock flag is set
        // while one try is left.
        EXPECT_EQ(tries(1), 1);
        EXPECT_EQ(s.flags, 0u);
    });
    process([] {
        Session s;
        EXPECT_EQ(verify(s, 1, kTestUserPin), 0u);
        // A correct PIN restores the full count, even when the wrong tries were made in another
        // process.
        EXPECT_EQ(tries(1), 6);
        EXPECT_TRUE(card_check_status(CARD_STATUS_WORK_USER_USER));
        EXPECT_EQ(smvc_logout_all(), 0u);
    });
    process([&] {
        Session s;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(verify(s, 1, "wrong-pin"), SMVC_CKR_PIN_INCORRECT);
        // The sixth failure itself reports the lock, not a wrong PIN, and writes the status to the
        // store in the same call. From then on the right PIN is refused as well.
        EXPECT_EQ(verify(s, 1, "wrong-pin"), SMVC_CKR_PIN_LOCKED);
        EXPECT_EQ(storedStatus(store), CARD_STATUS_ERROR_USER_LOCKED);
        EXPECT_EQ(s.flags, kUserLocked);
        EXPECT_EQ(verify(s, 1, kTestUserPin), SMVC_CKR_PIN_LOCKED);
    });
    // A new process finds the lock; the SO logs in and the status stays; unblocking.
    process([&] {
        EXPECT_TRUE(card_check_status(CARD_STATUS_ERROR_USER_LOCKED));
        Session s;
        EXPECT_EQ(verify(s, 1, kTestUserPin), SMVC_CKR_PIN_LOCKED);
        EXPECT_EQ(verify(s, 0, kTestSoPin), 0u);
        EXPECT_EQ(storedStatus(store), CARD_STATUS_ERROR_USER_LOCKED);
        const std::string fresh = "fresh-user-7";
        // The call is given no SO PIN, just the session in which the SO logged in above. It
        // replaces the user's PIN, restores the six tries and moves the status from locked to SO
        // logged in.
        EXPECT_EQ(smvc_unblock_pin(&s.card, bytes(fresh), static_cast<uint32_t>(fresh.size())), 0u);
        EXPECT_EQ(storedStatus(store), CARD_STATUS_WORK_USER_SO);
        EXPECT_EQ(tries(1), 6);
        EXPECT_EQ(smvc_logout_all(), 0u);
    });
    process([] {
        Session s;
        // The PIN from before the unblocking has to be dead in a new process too; the failure
        // costs one try and does not stop the login that follows.
        EXPECT_EQ(verify(s, 1, kTestUserPin), SMVC_CKR_PIN_INCORRECT);
        EXPECT_EQ(verify(s, 1, "fresh-user-7"), 0u);
    });
}

TEST_F(SmvcCardOpsTest, SoCounterAtZeroLocksEveryVerification)
{
    // The counter as the card keeps it: in its file and in the open card.
    process([] {
        EXPECT_EQ(smvc_set_pin_times(0, 0), 0u);
        p15_smvc_card->so_tries = 0;
    });
    process([&] {
        // The process before changed just the counter, so the zero count is what makes the newly
        // opened card report the SO lock.
        EXPECT_TRUE(card_check_status(CARD_STATUS_ERROR_SO_LOCKED));
        Session s;
        // The user's PIN is right and the user has tries left, yet the SO lock takes precedence.
        EXPECT_EQ(verify(s, 1, kTestUserPin), SMVC_CKR_PIN_LOCKED);
        EXPECT_EQ(storedStatus(store), CARD_STATUS_ERROR_SO_LOCKED);
        EXPECT_EQ(s.flags, kSoLocked);
    });
}

TEST_F(SmvcCardOpsTest, SixthWrongSoPinWipesTheStore)
{
    process([] {
        Session s;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(verify(s, 0, "wrong-so-pin"), SMVC_CKR_PIN_INCORRECT);
    });
    // Without this check the empty listing after the sixth try would prove nothing. The five
    // failures were made in a process that has ended, so the sixth has to count on from the stored
    // value.
    ASSERT_FALSE(snap(store).empty());
    process([&] {
        Session s;
        EXPECT_EQ(verify(s, 0, "wrong-so-pin"), SMVC_CKR_PIN_LOCKED);
        EXPECT_TRUE(snap(store).empty()) << "every store file removed";
        // The status can still be read although snap() lists no file, so it is kept apart from the
        // files that the wipe removes.
        EXPECT_EQ(storedStatus(store), CARD_STATUS_ERROR_SO_LOCKED);
        EXPECT_EQ(s.flags, kSoLocked);
        EXPECT_EQ(verify(s, 1, kTestUserPin), SMVC_CKR_PIN_LOCKED);
    });
    // Looked at again from the parent, after the child closed the card, to show that closing
    // writes nothing back into the store.
    EXPECT_TRUE(snap(store).empty());
}

TEST_F(SmvcCardOpsTest, ChangedPinsVerifyInANewProcessAndTheKeysStillLoad)
{
    // The keys seen by the first child are handed to the second through this file, since its
    // memory ends with it.
    const std::string keys = cards.home() + "/keys.bin";
    const std::string newUser = "new-user-pin";
    const std::string newSo = std::string(30, 'S');
    process([&] {
        Session user;
        ASSERT_EQ(verify(user, 1, kTestUserPin), 0u);
        // Copied at once, because ssp_ctx is shared by both sessions and the SO's login below puts
        // another key in the same place.
        const Bytes cpk(ssp_ctx->cpk, ssp_ctx->cpk + 16);
        // The old PIN is right here, so the refusal is due to the new length of 5 alone. The next
        // call has a valid length and a wrong old PIN, which gives the other error.
        EXPECT_EQ(smvc_change_pin(&user.card, bytes(kTestUserPin), 10, bytes(newUser), 5),
                  SMVC_CKR_PIN_LEN_RANGE);
        EXPECT_EQ(smvc_change_pin(&user.card, bytes("bad-old-pin"), 11, bytes(newUser), 12),
                  SMVC_CKR_PIN_INCORRECT);
        ASSERT_EQ(smvc_change_pin(&user.card, bytes(kTestUserPin), 10, bytes(newUser), 12), 0u);
        EXPECT_EQ(verify(user, 1, kTestUserPin), SMVC_CKR_PIN_INCORRECT);

        Session so;
        ASSERT_EQ(verify(so, 0, kTestSoPin), 0u);
        const Bytes coCpk(ssp_ctx->cpk, ssp_ctx->cpk + 16);
        ASSERT_EQ(smvc_change_pin(&so.card, bytes(kTestSoPin), 10, bytes(newSo), 30), 0u);
        EXPECT_EQ(verify(so, 0, kTestSoPin), SMVC_CKR_PIN_INCORRECT);
        // The file holds the user's 16 bytes and then the SO's 16, which the second process splits
        // at offset 16.
        Bytes both = cpk;
        both.insert(both.end(), coCpk.begin(), coCpk.end());
        writeFile(keys, both);
        EXPECT_EQ(smvc_logout_all(), 0u);
    });
    const Bytes both = readFile(keys);
    ASSERT_EQ(both.size(), 32u);
    process([&] {
        Session s;
        EXPECT_EQ(verify(s, 1, kTestUserPin), SMVC_CKR_PIN_INCORRECT);
        ASSERT_EQ(verify(s, 1, newUser), 0u);
        // The new PIN must give the same key as the old one did: a PIN change may alter how the
        // key is protected but not the key, or data under it would be lost.
        EXPECT_EQ(toHex(Bytes(ssp_ctx->cpk, ssp_ctx->cpk + 16)), toHex(Bytes(both.begin(), both.begin() + 16)));
        EXPECT_EQ(smvc_logout_all(), 0u);
        ASSERT_EQ(verify(s, 0, newSo), 0u);
        EXPECT_EQ(toHex(Bytes(ssp_ctx->cpk, ssp_ctx->cpk + 16)), toHex(Bytes(both.begin() + 16, both.end())));
        EXPECT_EQ(smvc_logout_all(), 0u);
    });
}

TEST_F(SmvcCardOpsTest, PinsLongerThanAnyCardPinNeverMatch)
{
    // 262 bytes: its low byte says 6. Made the SO PIN through init_token, it must still fail.
    const std::string huge(262, 'h');
    process([&] {
        // Setting the long PIN as the real one matters: a refusal now comes from its length, not
        // from a mismatch. Cut to one byte, 262 = 0x106 would pass as length 6.
        ASSERT_EQ(smvc_init_token(bytes(huge), static_cast<uint32_t>(huge.size())), 0u);
        Session s;
        EXPECT_EQ(verify(s, 0, huge), SMVC_CKR_PIN_INCORRECT);
        EXPECT_EQ(vlt_ctx->so_pin_len, 0u);
        EXPECT_EQ(smvc_verify_pin(&s.card, 2, bytes(kTestSoPin), 10), SMVC_ERR_NULL_POINTER);
        // The long PIN cost one of six tries. The call with owner 2, which is neither SO nor user,
        // cost none.
        EXPECT_EQ(tries(0), 5);
    });
}

TEST_F(SmvcCardOpsTest, SelfTestsAndDeviceInformation)
{
    // Runs in the test's own process, so the replaced decryption and the report counter are
    // visible to the code under test without a fork in between.
    open();
    // 0x1FFF has its 13 low bits set, matching the 13 reports counted below.
    EXPECT_EQ(smvc_start_alg_test(nullptr), 0x1FFFu);
    EXPECT_EQ(storedStatus(store), CARD_STATUS_OPER_AUTH);
    EXPECT_EQ(smvc_alg_condition_test(), 0u);
    // A broken SM4-CBC decryption.
    alg_self_test_set_cbc_decrypt([](sm4_context *, const uint8_t *, size_t len, uint8_t *out) {
        // Returns success with a wrong result, so the self-test can notice the fault only by
        // comparing the output.
        std::memset(out, 0, len);
        return 0;
    });
    // Static, so the callback can count without capturing anything.
    static int reports = 0;
    // One broken algorithm turns the whole result to 0 instead of clearing a single bit, and all
    // 13 reports still arrive.
    EXPECT_EQ(smvc_start_alg_test([](uint32_t, uint32_t) { ++reports; }), 0u);
    EXPECT_EQ(reports, 13);
    EXPECT_EQ(storedStatus(store), CARD_STATUS_ERROR_SELF_TEST);
    EXPECT_TRUE(card_check_status(CARD_STATUS_ERROR_SELF_TEST));
    EXPECT_EQ(smvc_alg_condition_test(), SMVC_ERR_SELF_TEST);
    // A null pointer brings the real decryption back. The replacement holds for the whole process,
    // so leaving it would break later self-tests.
    alg_self_test_set_cbc_decrypt(nullptr);
    EXPECT_EQ(smvc_alg_condition_test(), 0u);
    EXPECT_EQ(smvc_stop_alg_test(), 0u);
    EXPECT_EQ(smvc_remote_destroy_notify(), 0u);

    // One byte longer than the 16 asked for and zeroed, so the serial can be read as a string
    // without the call writing a terminator.
    uint8_t serial[17] = {};
    EXPECT_EQ(smvc_get_device_info(serial, 16, nullptr, 0), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(serial)), "xxxxxxxxxxxxxxx0");
    uint8_t shortSerial[16];
    std::memset(shortSerial, 0xEE, sizeof(shortSerial));
    // One byte too few is an error for the serial and leaves the buffer alone. The maker's name
    // below behaves differently: too little room still returns 0 and copies nothing. It has eight
    // letters, so 9 is the smallest length that works.
    EXPECT_EQ(smvc_get_device_info(shortSerial, 15, nullptr, 0), SMVC_ERR_DEVICE_SN);
    EXPECT_EQ(shortSerial[0], 0xEE);
    uint8_t maker[9];
    std::memset(maker, 0xEE, sizeof(maker));
    EXPECT_EQ(smvc_get_device_info(nullptr, 0, maker, 8), 0u);
    EXPECT_EQ(maker[0], 0xEE) << "no room for the terminator: nothing copied";
    EXPECT_EQ(smvc_get_device_info(nullptr, 0, maker, 9), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(maker)), "harbrook");

    uint32_t words[4] = {};
    EXPECT_EQ(smvc_get_status(nullptr, words), 0u);
    EXPECT_EQ(words[0], 0x00010001u);
    EXPECT_EQ(words[3], 0xFFFFFF01u);
    ASSERT_EQ(card_set_status(store.c_str(), CARD_STATUS_CLOSED, 1), 0u);
    close();
    // The card is closed by now, so both entry points must refuse instead of reaching for a card
    // that is gone.
    EXPECT_EQ(smvc_start_alg_test(nullptr), SMVC_ERR_NULL_POINTER);
    EXPECT_EQ(smvc_alg_condition_test(), SMVC_ERR_NULL_POINTER);
}

TEST_F(SmvcCardOpsTest, ChallengesAndDestruction)
{
    open();
    Session s;
    ASSERT_EQ(verify(s, 1, kTestUserPin), 0u);
    // Both buffers start equal, so they differ afterwards only if at least one call wrote to its
    // buffer and the two challenges are not the same.
    uint8_t a[48] = {}, b[48] = {};
    EXPECT_EQ(smvc_get_challenge(nullptr, nullptr, nullptr, a, sizeof(a)), 0u);
    EXPECT_EQ(smvc_get_challenge(nullptr, nullptr, nullptr, b, sizeof(b)), 0u);
    EXPECT_NE(toHex(a, sizeof(a)), toHex(b, sizeof(b)));
    EXPECT_EQ(smvc_get_challenge(nullptr, nullptr, nullptr, nullptr, 4), SMVC_ERR_NULL_POINTER);
    EXPECT_EQ(smvc_logout_all(), 0u);

    EXPECT_EQ(smvc_destory_card(nullptr), SMVC_ERR_NULL_POINTER);
    EXPECT_EQ(smvc_destory_card(&g_reader), 0u);
    // Destruction empties the store and records the closed status, but leaves the open card in
    // memory, so the normal close() must still succeed afterwards.
    EXPECT_TRUE(snap(store).empty());
    EXPECT_EQ(storedStatus(store), CARD_STATUS_CLOSED);
    EXPECT_NE(p15_smvc_card, nullptr) << "the card stays in memory";
    close();
}

} // namespace
