// The module log: record layout, level letters, the cut of long messages, whole records from
// many threads, rotation at 3 MB on real files, and the start that is tried only once.
// Each test starts with the log not yet opened and a working path of its own.

#include "log_file.h"
#include "vlt_codes.h"
#include "vlt_path.h"

#include "FreshModule.h"
#include "NewFolder.h"
#include "TextShape.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using sealkit_test::recordBody;

// Fixture around one log file. m_fresh is a member, so it is built before SetUp sets the path; the
// tests then write through LogFile and read the file back through readLog and bodies.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = sealkit_test::newFolder(fs::temp_directory_path(), "work");
        // A working path can be set once per fresh store, so this has to succeed; a fatal failure
        // in SetUp makes gtest skip the test body.
        ASSERT_EQ(vlt_set_working_path(m_root.c_str()), VLT_OK);
        m_log = m_root + "//LogMsg.txt";
    }

    std::string readLog(const std::string &suffix = "") const
    {
        // A file that cannot be opened gives an empty string, the same as an empty log. The suffix
        // ".bak" reads the backup.
        std::ifstream in(m_log + suffix, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    // The bodies of the records (each line after its head), in order; every record ends its line.
    std::vector<std::string> bodies() const
    {
        const std::string log = readLog();
        // std::getline also returns an unterminated last line, so a missing final newline has to
        // be caught here.
        EXPECT_TRUE(log.empty() || log.back() == '\n');
        std::vector<std::string> out;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            out.push_back(recordBody(line));
        return out;
    }

    sealkit_test::FreshModule m_fresh;
    std::string m_root;
    std::string m_log;
};

} // namespace

TEST_F(LogFileTest, RecordLayout)
{
    ASSERT_EQ(LogFile(LOG_LEVEL_ERROR, "SMVC", "f", "x=%d\n", 7), 0);
    EXPECT_EQ(bodies(), std::vector<std::string>{"E SMVC: f x=7"}) << readLog();
    struct stat info {};
    ASSERT_EQ(::stat(m_log.c_str(), &info), 0);
    // The mask drops the file type bits, leaving owner read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LogFileTest, LevelLetters)
{
    // Levels outside 1 to 5 show "U". 0x103 shows the letter of 3, its low byte.
    const struct {
        int level;
        const char *letter;
    } cases[] = {{0, "U"}, {1, "v"}, {2, "D"}, {3, "I"}, {4, "W"}, {5, "E"}, {6, "U"}, {0x103, "I"}};
    for (const auto &c : cases) {
        EXPECT_STREQ(GetLevelString(c.level), c.letter) << c.level;
        ASSERT_EQ(LogFile(c.level, "RBG", "g", "level\n"), 0);
    }
    std::vector<std::string> expected;
    for (const auto &c : cases)
        expected.push_back(std::string(c.letter) + " RBG: g level");
    EXPECT_EQ(bodies(), expected);
}

TEST_F(LogFileTest, LongMessagesAreCut)
{
    const std::string message(5000, 'm');
    // The format has no newline, so the log does not end in one and bodies() would fail here; the
    // test reads the raw text.
    ASSERT_EQ(LogFile(LOG_LEVEL_INFO, "P15", "h", "%s", message.c_str()), 0);
    const std::string log = readLog();
    // "P15: h " is 7 characters long. The rest of the file must be 4095 of the 5000 letters, with
    // nothing after them.
    EXPECT_EQ(log.substr(log.find("P15: h ") + 7), std::string(4095, 'm'));
}

TEST_F(LogFileTest, MissingTextsAreRefused)
{
    EXPECT_EQ(LogFile(LOG_LEVEL_INFO, nullptr, "f", "x\n"), -1);
    EXPECT_EQ(LogFile(LOG_LEVEL_INFO, "SSP", nullptr, "x\n"), -1);
    EXPECT_EQ(LogGet(), -1);
    EXPECT_EQ(LogGetCurrentTime(nullptr), -1);
    char stamp[LOG_TIME_TEXT_SIZE];
    ASSERT_EQ(LogGetCurrentTime(stamp), 0);
    EXPECT_TRUE(sealkit_test::hasShape(stamp, sealkit_test::kStampShape)) << stamp;
}

TEST_F(LogFileTest, RecordsOfManyThreadsStayWhole)
{
    constexpr int kThreads = 4;
    constexpr int kRecords = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. A
        // thread writes one letter 200 times, so a record with mixed letters would betray
        // interleaved writes.
        threads.emplace_back([t] {
            const std::string body(200, static_cast<char>('a' + t));
            for (int i = 0; i < kRecords; ++i)
                LogFile(LOG_LEVEL_INFO, "SMVC", "worker", "%d %s\n", i, body.c_str());
        });
    }
    for (auto &thread : threads)
        thread.join();

    const std::vector<std::string> records = bodies();
    // 4 threads times 300 records make 1200. At under 300 bytes a record the log stays far below 3
    // MB, so no rotation takes records away.
    EXPECT_EQ(records.size(), static_cast<size_t>(kThreads * kRecords));
    const std::string head = "I SMVC: worker ";
    for (const std::string &body : records) {
        ASSERT_EQ(body.compare(0, head.size(), head), 0) << body;
        // The search starts after the head, so it finds the blank between the record's number and
        // its letters.
        const size_t blank = body.find(' ', head.size());
        ASSERT_NE(blank, std::string::npos) << body;
        const std::string text = body.substr(blank + 1);
        ASSERT_TRUE(text.size() == 200 && text.find_first_not_of(text[0]) == std::string::npos)
            << body;
    }
}

TEST_F(LogFileTest, FilePastThreeMegabytesIsMovedToTheBackup)
{
    {
        // An existing backup shows that rotation replaces it. The block closes the stream, so its
        // text is on disk before logging starts.
        std::ofstream old(m_log + ".bak");
        old << "older backup\n";
    }
    // 4000 letters stay under the 4095 cut, so a record adds a little over 4 KB and the limit is
    // reached after fewer than 800 records.
    const std::string body(4000, 'r');
    int records = 0;
    do {
        ASSERT_EQ(LogFile(LOG_LEVEL_INFO, "SSP", "fill", "%s\n", body.c_str()), 0);
        // Ends the loop if rotation does not happen.
        ASSERT_LT(++records, 1000);
    } while (fs::file_size(m_log) > 0);
    // The record that passed the limit moved the file aside; a new empty file took its place.
    EXPECT_EQ(fs::file_size(m_log), 0u);
    const std::string backup = readLog(".bak");
    // The record that crosses the limit is written before the move, so the backup is larger than
    // the limit.
    EXPECT_GT(backup.size(), static_cast<size_t>(LOG_ROTATE_SIZE));
    EXPECT_EQ(backup.find("older backup"), std::string::npos);

    ASSERT_EQ(LogFile(LOG_LEVEL_WARN, "SSP", "next", "after\n"), 0);
    EXPECT_EQ(bodies(), std::vector<std::string>{"W SSP: next after"});
}

TEST(LogFileStart, FailedStartIsNotRetried)
{
    const sealkit_test::FreshModule fresh;
    const fs::path root = sealkit_test::newFolder(fs::temp_directory_path(), "gone");
    ASSERT_EQ(vlt_set_working_path(root.c_str()), VLT_OK);
    // The folder must exist while the path is set, since a missing one is refused, and be gone
    // before the first record tries to open the log.
    fs::remove(root);

    EXPECT_EQ(LogFile(LOG_LEVEL_INFO, "SMVC", "f", "x\n"), static_cast<int>(SMVC_ERR_SINGLETON));
    fs::create_directories(root);
    // The folder is back, yet the first failure is still reported, and no log file appears.
    EXPECT_EQ(LogFile(LOG_LEVEL_INFO, "SMVC", "f", "x\n"), static_cast<int>(SMVC_ERR_SINGLETON));
    EXPECT_FALSE(fs::exists(root / "LogMsg.txt"));
}
