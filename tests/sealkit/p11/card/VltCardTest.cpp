// The virtual card's life cycle over real card folders in the test's private working path:
// production, listing, loading and unloading, the store migration run by the listing, the
// status with its rule, and the refusal of names that would leave the shared store folder.
#include "card_status.h"
#include "ssp_file.h"
#include "ssp_key.h"
#include "vlt_card.h"
#include "vlt_codes.h"
#include "vlt_context.h"
#include "vlt_path.h"

#include "CardHarness.h"
#include "InChild.h"
#include "OldStore.h"
#include "SspTestStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace sealkit_test;

namespace {

// The log files are named only for the snapshot of the whole home folder; snapshots of one card
// folder are taken without this list.
const std::vector<std::string> kLogFiles = {"LogMsg.txt", "LogMsg.txt.bak"};

// Returns the names as a set, so a test compares them without relying on the order of the listing.
// Equal names would fold into one, which is why the count and the return code go back separately.
std::set<std::string> listCards(uint32_t *rc, uint32_t *count)
{
    char names[VLT_MAX_DEV_COUNT][VLT_DEV_NAME_LEN];
    // Both outputs start with values that cannot pass for a result: an entry left unterminated
    // would show trailing 'Z' characters (0x5A), and a count the listing never sets stays 99
    // instead of looking like an empty list.
    std::memset(names, 0x5A, sizeof(names));
    *count = 99;
    *rc = vlt_list_dev(names, count);
    std::set<std::string> out;
    // The second condition keeps the loop inside the array whatever count comes back, and
    // strnlen() stops at the end of an entry that has no terminator.
    for (uint32_t i = 0; i < *count && i < VLT_MAX_DEV_COUNT; ++i) {
        out.insert(std::string(names[i], strnlen(names[i], VLT_DEV_NAME_LEN)));
    }
    return out;
}

class VltCardTest : public ::testing::Test {
protected:
    // Must stay the first member: the two paths below are initialised from it, in the order of
    // declaration.
    CardHarness cards;
    std::string home = cards.home();
    std::string shared = cards.shared();
};

TEST_F(VltCardTest, CardsProducedInOneProcessAreListedLoadedAndUnloadedInAnother)
{
    // 64 characters is the longest name accepted; the test of the limits has 65 refused. The PINs
    // below likewise sit on their bounds, 6 and 30 characters, once for each role.
    const std::string longName(64, 'n');
    // Production runs in a child process, so the loads further down can draw only on what the
    // files hold, not on memory left over from producing.
    ASSERT_TRUE(inChild([&] {
        EXPECT_EQ(produce("alpha", "123456", std::string(30, 'u')), 0u);
        EXPECT_EQ(card_check_status(CARD_STATUS_OPER_AUTH), true);
        // Starts while "alpha" is still loaded. Only one release follows, yet both stores must
        // read closed afterwards, so the first card has to be let go on the way.
        EXPECT_EQ(produce(longName, std::string(30, 's'), "654321"), 0u);
        EXPECT_EQ(vlt_release_dev_ctx(), 0u);
        vlt_release();
    }));
    EXPECT_EQ(vlt_ctx, nullptr);

    uint32_t rc = 0, count = 0;
    EXPECT_EQ(listCards(&rc, &count), (std::set<std::string> {"alpha", longName}));
    EXPECT_EQ(rc, 0u);
    for (const std::string &name : {std::string("alpha"), longName}) {
        const std::string store = storeOf(name);
        EXPECT_EQ(storedStatus(store), CARD_STATUS_CLOSED) << "the producer unloaded it";
        ASSERT_EQ(vlt_load_dev(name.c_str()), 0u) << name;
        EXPECT_EQ(std::string(get_ssp_path()), store);
        // Loading moves the stored status from closed to CARD_STATUS_OPER_AUTH and sets the cache
        // to match; unloading below takes the file back to closed, so the next card starts from
        // the same point.
        uint32_t stored = 0, cached = 0;
        EXPECT_EQ(smvc_get_device_status(&stored, &cached), 0u);
        EXPECT_EQ(stored, CARD_STATUS_OPER_AUTH);
        EXPECT_EQ(cached, CARD_STATUS_OPER_AUTH);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(vlt_ctx->device_sn)),
                  "xxxxxxxxxxxxxxx0");
        EXPECT_EQ(vlt_ctx->randL_len, 16u);
        EXPECT_EQ(readFile(store + "qv_0004.bin").size(), 178u + 4);
        EXPECT_EQ(vlt_unload_dev(nullptr), 0u);
        EXPECT_EQ(vlt_ctx, nullptr);
        EXPECT_EQ(storedStatus(store), CARD_STATUS_CLOSED);
    }
}

TEST_F(VltCardTest, NamesAndPinsOutsideTheLimitsAreRefusedAndTouchNothing)
{
    // Taken before the first refused call and compared after the last one, so a folder or file
    // created by any of them shows up.
    const Snapshot before = snap(home, kLogFiles);
    const std::string ok = "123456";
    // Each row breaks one limit. The first nine have a bad name with good PINs; the last four have
    // a good name with one PIN a character too short (5) or too long (31).
    const struct {
        const char *name;
        std::string so, user;
    } cases[] = {
        {nullptr, ok, ok},
        {"", ok, ok},
        {"../x", ok, ok},
        {"a/b", ok, ok},
        {"a\\b", ok, ok},
        {".x", ok, ok},
        {"..", ok, ok},
        {".", ok, ok},
        {"/abs", ok, ok},
        {"card", "12345", ok},
        {"card", ok, "12345"},
        {"card", std::string(31, 's'), ok},
        {"card", ok, std::string(31, 'u')},
    };
    for (const auto &c : cases) {
        const std::string label = c.name ? c.name : "(null)";
        EXPECT_EQ(vlt_dev_produce(nullptr, c.name,
                                  reinterpret_cast<const uint8_t *>(c.so.data()),
                                  static_cast<uint32_t>(c.so.size()),
                                  reinterpret_cast<const uint8_t *>(c.user.data()),
                                  static_cast<uint32_t>(c.user.size())),
                  SMVC_ERR_NULL_POINTER)
            << label << " " << c.so.size() << "/" << c.user.size();
        // Loading takes no PIN, so only the rows with a bad name apply. In the others "card" is a
        // valid name, and loading would have no reason to refuse it as an argument.
        if (c.so == ok && c.user == ok) {
            EXPECT_EQ(vlt_load_dev(c.name), SMVC_ERR_NULL_POINTER) << label;
        }
    }
    const std::string tooLong(65, 'n');
    EXPECT_EQ(produce(tooLong), SMVC_ERR_NULL_POINTER);
    EXPECT_EQ(vlt_load_dev(tooLong.c_str()), SMVC_ERR_NULL_POINTER);
    const uint8_t pin[] = "123456";
    // The length of 6 is within the limits, so the missing PIN pointer is the only reason left to
    // refuse.
    EXPECT_EQ(vlt_dev_produce(nullptr, "card", nullptr, 6, pin, 6), SMVC_ERR_NULL_POINTER);
    EXPECT_EQ(vlt_dev_produce(nullptr, "card", pin, 6, nullptr, 6), SMVC_ERR_NULL_POINTER);
    EXPECT_TRUE(snap(home, kLogFiles) == before);
    EXPECT_EQ(vlt_ctx, nullptr);
}

TEST_F(VltCardTest, ProducingAProducedCardAgainChangesNothing)
{
    ASSERT_EQ(produce("card"), 0u);
    // Production leaves the card loaded. It is released before the snapshot, so the refusal below
    // comes from what the store records and not from an open context.
    ASSERT_EQ(vlt_release_dev_ctx(), 0u);
    const Snapshot before = snap(cardOf("card"));
    EXPECT_EQ(produce("card"), SMVC_ERR_PRODUCED);
    EXPECT_TRUE(snap(cardOf("card")) == before);
}

TEST_F(VltCardTest, CardLeftHalfProducedIsSkippedThenProducedAfresh)
{
    ASSERT_EQ(produce("card"), 0u);
    ASSERT_EQ(vlt_release_dev_ctx(), 0u);
    const std::string store = storeOf("card");
    // Puts the finished card back into the state of an interrupted production, with all its files
    // still present: the recorded state alone must keep it from being listed or loaded.
    ASSERT_EQ(ssp_set_produce_state(store.c_str(), VLT_PRODUCING), 0u);
    writeFile(store + "stray.bin", pattern(8));
    ASSERT_EQ(::mkdir((cardOf("card") + "sub").c_str(), 0700), 0);
    writeFile(cardOf("card") + "sub/deep.bin", pattern(8));
    // A link to a folder outside the store is removed, never followed.
    const std::string outside = home + "/outside/";
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    writeFile(outside + "keep.bin", pattern(8));
    ASSERT_EQ(::symlink(outside.c_str(), (cardOf("card") + "link").c_str()), 0);

    uint32_t rc = 0, count = 0;
    EXPECT_TRUE(listCards(&rc, &count).empty());
    EXPECT_EQ(vlt_load_dev("card"), SMVC_ERR_NOT_PRODUCED);

    ASSERT_EQ(produce("card"), 0u);
    // Producing over the remains clears them at both levels, in the store and in a subfolder. Only
    // the files are checked, since the clean-up may leave folders standing.
    EXPECT_FALSE(fileExists(store + "stray.bin"));
    EXPECT_FALSE(fileExists(cardOf("card") + "sub/deep.bin"));
    EXPECT_TRUE(fileExists(outside + "keep.bin"));
    EXPECT_EQ(listCards(&rc, &count), (std::set<std::string> {"card"}));
}

TEST_F(VltCardTest, ListingSkipsDotFoldersAndStopsAtThe33rdCard)
{
    ASSERT_EQ(produce("c00"), 0u);
    ASSERT_EQ(vlt_release_dev_ctx(), 0u);
    // A produced card's files under a dot name and a folder name too long for an entry.
    const Snapshot card = snap(cardOf("c00"));
    // Both folders receive a complete copy of a produced card, so nothing but the name can be the
    // reason for leaving them out.
    for (const std::string &name : {std::string(".hidden"), std::string(65, 'L')}) {
        const std::string dir = shared + name + "/";
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        for (const auto &entry : card) {
            // A trailing slash marks a folder in a snapshot. Folders have to come before their
            // contents here, as mkdir() and the file writes need an existing parent.
            if (entry.first.back() == '/') {
                ASSERT_EQ(::mkdir((dir + entry.first).c_str(), 0700), 0);
            } else {
                writeFile(dir + entry.first, entry.second);
            }
        }
    }
    storeOf("empty");   // a folder without a produced card
    std::set<std::string> expected = {"c00"};
    // Adds c101 to c131, 31 cards, which with c00 makes 32: the largest number that is still
    // listed.
    for (int i = 1; i < 32; ++i) {
        const std::string name = "c" + std::to_string(100 + i);
        ASSERT_EQ(produce(name), 0u) << name;
        expected.insert(name);
    }
    uint32_t rc = 0, count = 0;
    EXPECT_EQ(listCards(&rc, &count), expected);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(count, 32u);

    ASSERT_EQ(produce("c999"), 0u);
    // With one card too many the listing fails as a whole and reports 0 cards; it does not hand
    // out the first 32.
    listCards(&rc, &count);
    EXPECT_EQ(rc, SMVC_ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(count, 0u);
}

TEST_F(VltCardTest, ListingMigratesAnOldStoreWhichThenLoads)
{
    const std::string store = storeOf("old");
    writeOldStore(store, cardOf("old"));
    addOldDeviceFiles(store);

    uint32_t rc = 0, count = 0;
    EXPECT_EQ(listCards(&rc, &count), (std::set<std::string> {"old"}));
    EXPECT_EQ(rc, 0u);
    // The old file is gone and a new one is there, so the listing itself converted the store
    // before any load.
    EXPECT_FALSE(fileExists(store + "cpk_usr.bin"));
    EXPECT_TRUE(fileExists(store + "qv_0033.bin"));

    ASSERT_EQ(vlt_load_dev("old"), 0u);
    // The serial number and the random value must come over from the old device files; a migration
    // that made new ones would still load but fail here.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(vlt_ctx->device_sn)), "OLDSERIAL0001");
    EXPECT_EQ(toHex(Bytes(vlt_ctx->randL, vlt_ctx->randL + 16)), toHex(pattern(16, 2)));
    EXPECT_TRUE(card_check_status(CARD_STATUS_OPER_AUTH));
}

TEST_F(VltCardTest, FailedMigrationEndsTheListing)
{
    const std::string store = storeOf("old");
    writeOldStore(store, cardOf("old"));
    // A folder where the object directory must go makes the conversion fail.
    ASSERT_EQ(::mkdir((store + "qv_0021.bin").c_str(), 0700), 0);
    // The file inside keeps the folder from being cleared away with rmdir() or replaced by
    // rename().
    writeFile(store + "qv_0021.bin/inside", {1});
    uint32_t rc = 0, count = 0;
    listCards(&rc, &count);
    // Unlike a half-produced card, which is skipped, a store that cannot be converted fails the
    // listing, and no count is given.
    EXPECT_EQ(rc, SMVC_ERR_MIGRATE);
    EXPECT_EQ(count, 0u);
}

TEST_F(VltCardTest, DamagedStoreInUseIsRefusedBeforeAnythingIsAllocated)
{
    ASSERT_EQ(produce("card"), 0u);
    ASSERT_EQ(vlt_release_dev_ctx(), 0u);
    const std::string store = storeOf("card");
    // The control case: an intact store marked as in use loads, so the refusal further down is due
    // to the damage and not to the mark.
    ASSERT_EQ(ssp_set_produce_state(store.c_str(), VLT_IN_USE), 0u);
    ASSERT_EQ(vlt_load_dev("card"), 0u) << "an intact store in use loads";
    ASSERT_EQ(vlt_release_dev_ctx(), 0u);

    Bytes salt = readFile(store + "qv_0016.bin");
    // One flipped bit in the last byte keeps the file's length, so only a check of the content can
    // notice it.
    salt.back() ^= 1;
    writeFile(store + "qv_0016.bin", salt);
    const Snapshot before = snap(cardOf("card"));
    EXPECT_EQ(vlt_load_dev("card"), SMVC_ERR_CHECK_FILE);
    // None of the three globals may be set after the refusal, and the snapshot shows that the card
    // folder was not altered either.
    EXPECT_EQ(vlt_ctx, nullptr);
    EXPECT_EQ(vlt_token_mutex, nullptr);
    EXPECT_EQ(ssp_ctx, nullptr);
    EXPECT_TRUE(snap(cardOf("card")) == before);
}

TEST_F(VltCardTest, ProductionFailingAfterTheContextLeavesNoCard)
{
    // A folder where the serial-number file must be written: the clean-up of the card folder
    // keeps folders, so the write fails after the card context exists.
    const std::string store = storeOf("card");
    ASSERT_EQ(::mkdir((store + "qv_0003.bin").c_str(), 0700), 0);
    EXPECT_NE(produce("card"), 0u);
    EXPECT_EQ(vlt_ctx, nullptr);
    EXPECT_EQ(ssp_ctx, nullptr);
    uint32_t rc = 0, count = 0;
    EXPECT_TRUE(listCards(&rc, &count).empty());
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(vlt_load_dev("card"), SMVC_ERR_NOT_PRODUCED);

    // rmdir() succeeds only on an empty folder, so nothing was left in it. The production that
    // follows must not answer SMVC_ERR_PRODUCED, which shows that the failed attempt did not mark
    // the card as produced.
    ASSERT_EQ(::rmdir((store + "qv_0003.bin").c_str()), 0);
    ASSERT_EQ(produce("card"), 0u);
    EXPECT_EQ(listCards(&rc, &count), (std::set<std::string> {"card"}));
}

TEST_F(VltCardTest, LifeCycleNeedsAnOpenLayer)
{
    // The fixture has already opened the layer, so a second opening is refused.
    EXPECT_EQ(vlt_init(), SMVC_ERR_ALREADY_OPEN);
    ASSERT_EQ(vlt_release(), 0u);
    EXPECT_EQ(vlt_release(), SMVC_ERR_NOT_OPEN);
    EXPECT_EQ(produce("card"), SMVC_ERR_NOT_OPEN);
    EXPECT_EQ(vlt_load_dev("card"), SMVC_ERR_NOT_OPEN);
    EXPECT_EQ(vlt_release_dev_ctx(), SMVC_ERR_NOT_OPEN);
    uint32_t rc = 0, count = 0;
    listCards(&rc, &count);
    EXPECT_EQ(rc, SMVC_ERR_NOT_OPEN);
    // The null array is reported even though the layer is closed: the argument check comes before
    // the check for an open layer.
    EXPECT_EQ(vlt_list_dev(nullptr, &count), SMVC_ERR_NULL_POINTER);
    // Leaves the layer open, as the test found it.
    ASSERT_EQ(vlt_init(), 0u);
}

// ---- status ----

TEST_F(VltCardTest, TheRuleLooksAtTheStoredAndTheCachedStatusOnly)
{
    // A loaded card is needed only for its context, where the loop sets the cached status; the
    // stored status is passed as an argument.
    ASSERT_EQ(produce("card"), 0u);
    const uint32_t R = CARD_ACTION_PROHIBITED;
    const uint32_t X = CARD_ERR_RULE;
    const uint32_t cached[] = {0, 512, 513, 515, 773, 774, 0xFFFFFFFF};
    // A row is a stored status, a column a cached one. Stored 0 with cached 513 or 515 is
    // prohibited, as is stored 515 with cached 513, while stored 513 with cached 513 gives 0. The
    // last four rows give the rule error whatever the cache holds.
    const struct {
        uint32_t stored;
        uint32_t expect[7];   // by cached status, in the order above
    } rows[] = {
        {0, {0, 0, R, R, 0, 0, 0}},
        {512, {R, 0, 0, 0, 0, 0, 0}},
        {513, {0, 0, 0, R, 0, 0, 0}},
        {515, {0, 0, R, 0, 0, 0, 0}},
        {773, {0, 0, R, 0, 0, 0, 0}},
        {774, {0, 0, 0, R, 0, 0, 0}},
        {771, {0, 0, 0, 0, 0, 0, 0}},
        {775, {0, 0, 0, 0, 0, 0, 0}},
        {514, {X, X, X, X, X, X, X}},
        {516, {X, X, X, X, X, X, X}},
        {772, {X, X, X, X, X, X, X}},
        {776, {X, X, X, X, X, X, X}},
    };
    for (const auto &row : rows)
        for (int k = 0; k < 7; ++k) {
            vlt_ctx->card_status = cached[k];
            // Three different target statuses must give the same answer, which shows that the
            // target has no part in the rule.
            for (uint32_t next : {0u, 512u, 515u})
                EXPECT_EQ(card_process_state_machine(next, row.stored), row.expect[k])
                    << "stored " << row.stored << " cached " << cached[k] << " next " << next;
        }
    // The last round leaves 0xFFFFFFFF in the cache; this puts back the status that production
    // set.
    vlt_ctx->card_status = CARD_STATUS_OPER_AUTH;
}

TEST_F(VltCardTest, StatusChangesFollowTheStoredFile)
{
    ASSERT_EQ(produce("card"), 0u);
    const std::string store = storeOf("card");
    // The status file lies in the card's folder, not in the store folder that is passed to the
    // calls.
    const std::string file = cardOf("card") + "qv_0002.bin";

    // The stored value again: nothing written, the cache untouched.
    vlt_ctx->card_status = 0x1234;
    const Bytes unchanged = readFile(file);
    ::unlink(file.c_str());
    writeFile(file, unchanged);
    struct stat before {};
    ::stat(file.c_str(), &before);
    EXPECT_EQ(card_set_status(store.c_str(), CARD_STATUS_OPER_AUTH, 0), 0u);
    // The call succeeds without bringing the cache into line with the file, so success alone does
    // not mean that the two agree.
    EXPECT_EQ(vlt_ctx->card_status, 0x1234u);
    struct stat after {};
    ::stat(file.c_str(), &after);
    // An equal inode number shows that no new file was put in the old one's place.
    EXPECT_EQ(before.st_ino, after.st_ino);

    // Stored 512 with cached 0 refuses every change; a forced reset always writes 0.
    vlt_ctx->card_status = CARD_STATUS_CLOSED;
    EXPECT_EQ(card_set_status(store.c_str(), CARD_STATUS_WORK_USER_USER, 0), CARD_ERR_REFUSED);
    EXPECT_EQ(storedStatus(store), CARD_STATUS_OPER_AUTH);
    // Writes the file directly, past the rule, because this status could not be reached from the
    // refused state above. An ordinary change away from it then gives CARD_ERR_RULE.
    ASSERT_EQ(ssp_set_state_file(store.c_str(), CARD_STATUS_ERROR_DESTORY), 0u);
    vlt_ctx->card_status = CARD_STATUS_ERROR_DESTORY;
    EXPECT_EQ(card_set_status(store.c_str(), CARD_STATUS_OPER_AUTH, 0), CARD_ERR_RULE);
    // The last argument forces the reset. The requested status is not the one written: the call
    // asks for CARD_STATUS_OPER_AUTH, and both file and cache end up closed.
    EXPECT_EQ(card_set_status(store.c_str(), CARD_STATUS_OPER_AUTH, 1), 0u);
    EXPECT_EQ(storedStatus(store), CARD_STATUS_CLOSED);
    EXPECT_EQ(vlt_ctx->card_status, CARD_STATUS_CLOSED);
    EXPECT_EQ(card_set_status(store.c_str(), 0xF002, 0), CARD_ERR_STATUS_INVALID);
    EXPECT_FALSE(card_check_status(0xF002));

    // A missing status file.
    ::unlink(file.c_str());
    uint32_t status = 0;
    // Without the file the call still fills the output, with 258, and reports a difference from
    // the cache. A caller has to look at the return code before using the value.
    EXPECT_EQ(card_get_status(store.c_str(), &status), CARD_ERR_DIFFERS);
    EXPECT_EQ(status, 258u);
    EXPECT_EQ(card_set_status(store.c_str(), CARD_STATUS_OPER_AUTH, 0), CARD_ERR_READ);
    // The two outputs are not alike: the cached one is required, the stored one may be null.
    // Asking for the cached status alone succeeds even while the file is missing.
    EXPECT_EQ(smvc_get_device_status(&status, nullptr), CARD_ERR_NULL);
    EXPECT_EQ(smvc_get_device_status(nullptr, &status), 0u);
    EXPECT_EQ(status, CARD_STATUS_CLOSED);
    EXPECT_EQ(card_get_status(nullptr, &status), CARD_ERR_NULL);
    // A forced reset works without the file, where the ordinary change above failed with
    // CARD_ERR_READ.
    EXPECT_EQ(card_set_status(store.c_str(), CARD_STATUS_CLOSED, 1), 0u);
}

TEST_F(VltCardTest, AnotherProcessesChangeIsRefusedByTheRule)
{
    ASSERT_EQ(produce("card"), 0u);
    const std::string store = storeOf("card");
    ASSERT_EQ(card_set_status(store.c_str(), CARD_STATUS_WORK_USER_SO, 0), 0u);
    ASSERT_TRUE(inChild([&] {
        // The other process sees 513 stored and its own cache says 513 as well: it logs out,
        // then the user logs in there.
        EXPECT_EQ(card_set_status(store.c_str(), CARD_STATUS_OPER_AUTH, 0), 0u);
        // From here on the file holds the user's login, while the parent's cache still holds 513,
        // since the child changed only its own copy.
        EXPECT_EQ(card_set_status(store.c_str(), CARD_STATUS_WORK_USER_USER, 0), 0u);
    }));
    uint32_t status = 0;
    // The difference is reported together with the stored value, so the caller learns what the
    // other process wrote.
    EXPECT_EQ(card_get_status(store.c_str(), &status), CARD_ERR_DIFFERS);
    EXPECT_EQ(status, CARD_STATUS_WORK_USER_USER);
    // The check goes by the cache: it still confirms the old login although the file says
    // otherwise.
    EXPECT_TRUE(card_check_status(CARD_STATUS_WORK_USER_SO));
    EXPECT_EQ(card_set_status(store.c_str(), CARD_STATUS_OPER_AUTH, 0), CARD_ERR_REFUSED);
    EXPECT_EQ(storedStatus(store), CARD_STATUS_WORK_USER_USER);
    // Unloading is refused the same way and keeps the context; a forced reset lets it go.
    EXPECT_EQ(vlt_release_dev_ctx(), CARD_ERR_CHANGE);
    EXPECT_NE(vlt_ctx, nullptr);
    // Brings file and cache back to closed, a pair that the rule allows, so the context can be
    // released again.
    EXPECT_EQ(card_set_status(store.c_str(), CARD_STATUS_CLOSED, 1), 0u);
}

} // namespace
