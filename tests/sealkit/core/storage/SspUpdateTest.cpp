// Conversion of a hand-made store of the older layout, and its rollback.
#include "p15_record.h"
#include "ssp_file.h"
#include "ssp_key.h"
#include "ssp_object.h"
#include "ssp_update.h"
#include "vlt_path.h"

#include "FreshModule.h"
#include "Hex.h"
#include "InChild.h"
#include "NewFolder.h"
#include "OldStore.h"
#include "OpenSslReference.h"
#include "SspTestStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/stat.h>

using namespace sealkit_test;

namespace {

// Each fixture test builds a card folder in the older layout, runs ssp_update over it and then
// reads the results back from disk. The success case compares converted files byte by byte with
// copies read before the run, because the conversion replaces them in place. The failure cases
// take a snapshot of the whole card folder before and after, so a leftover or a lost file shows up
// as well as a changed one. The last test needs no store and calls the version, path and
// single-file helpers directly.
class SspUpdateTest : public ::testing::Test {
protected:
    // Members are constructed in the order declared, so the fresh working path comes before the
    // contexts and is torn down after them.
    FreshModule fresh;      // a working path of its own
    SspTestStore context;   // storage and card contexts
    std::string work;
    std::string store;      // W/ssp/<card>/ssp/
    std::string card;       // its parent

    void SetUp() override
    {
        // The working path and the card name contain "qv_": the conversion must still look at
        // the files' own names only.
        work = newFolder(std::getenv("HOME"), "qv_work");
        ASSERT_EQ(vlt_set_working_path(work.c_str()), 0u);
        char dir[256] = {};
        int32_t len = sizeof(dir);
        ASSERT_EQ(vlt_get_user_ssp_path("qv_card", dir, &len), 0u);
        store = dir;
        char parent[256];
        // The status file lies in this parent folder, beside ssp/, so snapshots taken here cover
        // both the store and the status.
        ASSERT_EQ(ssp_get_parent_path(store.c_str(), parent), SSP_OK);
        card = parent;

        writeOldStore(store, card);
    }

    // Passes a writable, NUL-terminated copy, because ssp_update takes a plain char pointer and
    // store must keep its forward slashes for the file checks that follow.
    uint32_t run()
    {
        std::string path = store;
        for (char &c : path)
            if (c == '/')
                c = '\\';   // as the card layer may hand it over
        std::vector<char> buffer(path.begin(), path.end());
        buffer.push_back('\0');
        return ssp_update(buffer.data());
    }

    // The size check guards the reads below it, since the header takes 178 bytes. A failed ASSERT
    // leaves only this helper, so the calling test still goes on.
    void expectHeader(const Bytes &file, uint32_t suite)
    {
        ASSERT_GE(file.size(), 178u);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 6), std::string("SSPF30"));
        EXPECT_EQ(p15_get_u32(file.data() + 6), suite);
        ssp_head head;
        ssp_head_decode(file.data(), &head);
        EXPECT_EQ(validate_ssp_file_hash(&head, file.data(), static_cast<uint32_t>(file.size())),
                  SSP_OK);
    }
};

TEST_F(SspUpdateTest, OldStoreIsConvertedInPlace)
{
    const Bytes cpk = readFile(store + "cpk_usr.bin");
    const Bytes value = readFile(store + "0_1_abcde.bin");
    const Bytes sig = readFile(store + "sig1_Table.bin");
    // Preset to a value neither outcome uses, so a call that succeeds without writing the flag is
    // noticed.
    uint32_t flag = 9;
    ASSERT_EQ(ssp_update_ucm_get_flag("qv_card", &flag), SSP_OK);
    EXPECT_EQ(flag, 0u);

    ASSERT_EQ(run(), SSP_OK);

    EXPECT_FALSE(fileExists(store + "cpk_usr.bin"));
    const Bytes converted = readFile(store + "qv_0012.bin");
    // The header grows from 83 to 178 bytes, hence 95 more; the payload behind it is carried over
    // as it stands, still encrypted.
    EXPECT_EQ(converted.size(), cpk.size() + 95);
    expectHeader(converted, SSP_SUITE_SM4_OFB_SM3);
    EXPECT_TRUE(Bytes(converted.begin() + 178, converted.end()) == Bytes(cpk.begin() + 83, cpk.end()));
    // The 32-byte data digest moves from offset 50 to 114 unchanged, which works because the
    // payload it covers is unchanged.
    EXPECT_TRUE(Bytes(converted.begin() + 114, converted.begin() + 146)
                == Bytes(cpk.begin() + 50, cpk.begin() + 82));
    EXPECT_TRUE(Bytes(converted.begin() + 14, converted.begin() + 46)
                == Bytes(cpk.begin() + 14, cpk.begin() + 46));

    // Object store files get a p15_head: the old count, or 1 for a value file.
    const Bytes auth = readFile(store + "qv_0027.bin");
    expectHeader(auth, SSP_SUITE_CRC);
    EXPECT_EQ(std::string(auth.begin() + 178, auth.begin() + 182), "OBJI");
    EXPECT_EQ(p15_get_u32(auth.data() + 182), 2u);
    // Records are 2718 bytes long and start at 186, after the 178-byte header and the 8-byte
    // p15_head. The path sits 2450 bytes into a record, so the two names are read at 2636 and
    // 5354.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(auth.data() + 186 + 2450)), "qv_0028.bin");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(auth.data() + 186 + 2718 + 2450)),
              "qv_0029.bin");
    // The digest starts at 186, not 178: the p15_head lies outside the hashed data.
    EXPECT_EQ(toHex(Bytes(auth.begin() + 114, auth.begin() + 146)),
              toHex(opensslSm3(Bytes(auth.begin() + 186, auth.end()))));
    const Bytes so = readFile(store + "qv_0028.bin");
    EXPECT_EQ(p15_get_u32(so.data() + 182), 1u);
    const Bytes kept = readFile(store + "0_1_abcde.bin");
    // 95 bytes of header growth plus 8 for the p15_head make 103; this file also keeps its name.
    EXPECT_EQ(kept.size(), value.size() + 103);
    EXPECT_EQ(std::string(kept.begin() + 178, kept.begin() + 182), "OBJV");
    EXPECT_TRUE(readFile(store + "sig1_Table.bin") == sig);

    // Status under a header, version, produce state, ODF, flag; no backup left.
    EXPECT_FALSE(fileExists(card + "status.bin"));
    EXPECT_FALSE(fileExists(card + "status.bin.bak"));
    EXPECT_FALSE(fileExists(card + "back"));
    uint8_t status[8];
    // Goes in as the buffer's capacity, 8, and comes back as the length of the content, 4.
    uint32_t statusLen = sizeof(status);
    ASSERT_EQ(load_ssp_file((card + "qv_0002.bin").c_str(), status, &statusLen, nullptr, 0), SSP_OK);
    EXPECT_EQ(statusLen, 4u);
    EXPECT_EQ(p15_get_u32(status), 0x200u);
    uint32_t state = 0;
    ASSERT_EQ(ssp_get_produce_state(store.c_str(), &state), SSP_OK);
    EXPECT_EQ(state, 3u);
    EXPECT_TRUE(fileExists(store + "qv_0033.bin"));
    EXPECT_EQ(readFile(store + "qv_0021.bin").size(), 1722u);
    ASSERT_EQ(ssp_update_ucm_get_flag("qv_card", &flag), SSP_OK);
    EXPECT_EQ(flag, 1u);
}

TEST_F(SspUpdateTest, FileOfTheCurrentVersionRollsBack)
{
    Bytes current = oldFile("SSPF", SSP_SUITE_SM3, 0, pattern(10, 6));
    // Changes the first version digit after the four magic bytes, so one file in the store is no
    // longer of the older version and the whole run must be undone.
    current[4] = '3';
    writeFile(store + "extra.bin", current);
    const Snapshot before = snap(card);
    EXPECT_EQ(run(), SSP_ERR_VERSION);
    EXPECT_TRUE(snap(card) == before);
}

TEST_F(SspUpdateTest, FailedDirectoryStepRestoresStoreAndStatus)
{
    // A folder where the object directory must be written makes that step fail after the
    // files and the status were converted.
    ASSERT_EQ(::mkdir((store + "qv_0021.bin").c_str(), 0700), 0);
    // With a file inside, the folder cannot be cleared away by a plain remove either.
    writeFile(store + "qv_0021.bin/inside", {1, 2, 3});
    Snapshot before = snap(card);
    EXPECT_EQ(run(), SSP_ERR_SAVE_OBJ);
    Snapshot after = snap(card);
    // The converted status stays beside the restored one.
    EXPECT_EQ(after.erase("qv_0002.bin"), 1u);
    EXPECT_TRUE(after == before);
    uint32_t flag = 9;
    ASSERT_EQ(ssp_update_ucm_get_flag("qv_card", &flag), SSP_OK);
    // A rolled-back store must not be marked as converted.
    EXPECT_EQ(flag, 0u);
}

TEST(SspUpdate, HeadVersionAndFolderHelpers)
{
    uint32_t version = 0;
    const uint8_t six[6] = {'S', 'S', 'P', 'F', '2', '0'};
    // Six bytes already hold the magic and both digits, yet the length must be at least seven; the
    // digits '1' and '0' below then read as 10.
    EXPECT_EQ(ssp_check_head_version(six, 6, &version), SSP_ERR_PARAM);
    const uint8_t seven[7] = {'S', 'S', 'P', 'F', '1', '0', 0};
    ASSERT_EQ(ssp_check_head_version(seven, 7, &version), SSP_OK);
    EXPECT_EQ(version, 10u);
    const uint8_t bad[7] = {'S', 'S', 'P', 'F', '4', '0', 0};
    EXPECT_EQ(ssp_check_head_version(bad, 7, &version), SSP_ERR_VERSION);

    char path[] = "a\\b\\c";
    ssp_path_style_linux(path);
    EXPECT_STREQ(path, "a/b/c");

    // A file too short for the old header, and one with an unknown magic.
    const std::string dir = std::string(std::getenv("HOME")) + "/";
    writeFile(dir + "short.bin", Bytes {'S', 'S', 'P', 'F', '2', '0', 0, 0});
    EXPECT_EQ(ssp_update_file((dir + "short.bin").c_str(), (dir + "o.bin").c_str()),
              SSP_ERR_FILE_SIZE_LEN);
    Bytes unknown = oldFile("ABCD", SSP_SUITE_SM3, 0, pattern(4, 1));
    writeFile(dir + "unknown.bin", unknown);
    EXPECT_EQ(ssp_update_file((dir + "unknown.bin").c_str(), (dir + "o.bin").c_str()),
              SSP_ERR_OBJ_NOT_FOUND);
    // Both failing calls name the same output, so this one check covers them.
    EXPECT_FALSE(fileExists(dir + "o.bin"));
}

} // namespace
