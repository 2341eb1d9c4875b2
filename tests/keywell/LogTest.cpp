// keywell's log: set up once, filtered by severity, nothing formatted while off, records
// with date, severity, thread, function and line, hex dumps, and a roll of four 5 MiB files.
// The log is set up once for the life of a process and cannot be turned off or changed: each
// case runs in a process of its own, forked from a test process whose log stays off.
#include "ForkedChild.h"
#include "SkfLog.h"
#include "SkfRegistry.h"
#include "TestEnvironment.h"
#include "skf.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace keywell;

namespace {

std::string folder(const std::string &name)
{
    return velmora::test::newCaseFolder(name);
}

// A file that cannot be opened gives an empty list, so a log that was not written shows up in the
// callers as a wrong record count.
std::vector<std::string> lines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

bool exists(const std::string &path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// The answer -1 keeps a missing file apart from an empty one, whose size is 0.
long sizeOf(const std::string &path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// Counts the calls of formatted(). It stays 0 in a case as long as SKF_LOG leaves its arguments
// unevaluated.
int g_formatted = 0;

// Handed to SKF_LOG as an argument, so its side effect tells whether the argument was evaluated at
// all.
int formatted()
{
    return ++g_formatted;
}

TEST(SkfLogFile, OffUntilConfiguredAndFormatsNothingThen)
{
    ASSERT_TRUE(velmora::test::runInChild([&] {
        // Even the error severity is dropped here, as no SKF_ConfigLogEx call has come before it
        // in this process.
        SKF_LOG(kSevError, "test", "%d", formatted());
        EXPECT_EQ(g_formatted, 0);
        EXPECT_FALSE(logEnabled(kSevError));
    }));
}

TEST(SkfLogFile, RecordsCarryTimeSeverityThreadFunctionAndLine)
{
    ASSERT_TRUE(velmora::test::runInChild([&] {
        const std::string dir = folder("logs");
        EXPECT_EQ(SKF_ConfigLogEx(5, const_cast<char *>(dir.c_str())), 1u);
        // A later call keeps the first file and level.
        const std::string other = folder("other");
        // The answer is 1 although nothing changes. Had level 2 been taken over, the debug record
        // below would be missing; had the folder been, the last check would find a file in it.
        EXPECT_EQ(SKF_ConfigLogEx(2, const_cast<char *>(other.c_str())), 1u);
        logMessage(kSevError, "M_SKF_OpenApplication", 77, "%s exit 0x%x", "M_SKF_OpenApplication",
                   SAR_INVALIDPARAMERR);
        logMessage(kSevDebug, "M_SKF_EnumDev", 12, "%s entry", "M_SKF_EnumDev");
        SKF_LOG(kSevVerbose, "test", "%d", formatted());
        EXPECT_EQ(g_formatted, 0) << "above the level: not formatted";
        const std::vector<std::string> written = lines(dir + "/qorvtl1log");
        // The error and debug records pass level 5; the verbose one does not.
        ASSERT_EQ(written.size(), 2u);
        const QRegularExpression record(QStringLiteral(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ERROR \[\d+\] \[M_SKF_OpenApplication@77\] )"
            R"(M_SKF_OpenApplication exit 0xa000006$)"));
        EXPECT_TRUE(record.match(QString::fromStdString(written[0])).hasMatch()) << written[0];
        EXPECT_NE(written[1].find("DEBUG"), std::string::npos);
        EXPECT_FALSE(exists(other + "/qorvtl1log"));
    }));
}

TEST(SkfLogFile, LevelTwoKeepsFailuresOnly)
{
    ASSERT_TRUE(velmora::test::runInChild([&] {
        const std::string dir = folder("errors");
        SKF_ConfigLogEx(2, const_cast<char *>(dir.c_str()));
        // Each record carries its own severity number, so the one line that is left names the
        // severity that passed: level 2 lets through severity 2 and nothing above it.
        for (int severity : {kSevError, kSevWarning, kSevInfo, kSevDebug, kSevVerbose})
            logMessage(severity, "f", 1, "severity %d", severity);
        const std::vector<std::string> written = lines(dir + "/qorvtl1log");
        ASSERT_EQ(written.size(), 1u);
        EXPECT_NE(written[0].find("severity 2"), std::string::npos);
    }));
}

TEST(SkfLogFile, NullDirectoryLogsToTheCurrentFolder)
{
    ASSERT_TRUE(velmora::test::runInChild([&] {
        const std::string dir = folder("current");
        // The working directory belongs to the process, so the change stays in the forked child
        // and does not reach the other cases.
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        SKF_ConfigLogEx(5, nullptr);
        logMessage(kSevError, "f", 1, "here");
        EXPECT_EQ(lines(dir + "/qorvtl1log").size(), 1u);
    }));
}

TEST(SkfLogFile, EmptyDirectoryTextLogsToTheCurrentFolder)
{
    ASSERT_TRUE(velmora::test::runInChild([&] {
        const std::string dir = folder("current");
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        SKF_ConfigLogEx(5, const_cast<char *>(""));
        logMessage(kSevError, "f", 1, "here");
        EXPECT_EQ(lines(dir + "/qorvtl1log").size(), 1u);
    }));
}

TEST(SkfLogFile, OverlongPathLeavesTheLogUnconfigured)
{
    ASSERT_TRUE(velmora::test::runInChild([&] {
        // The length is spread over two folders because one file name may hold 255 bytes at most
        // on the usual Linux file systems. The two names and the slash make at least 200 + 1 + 60
        // = 261 characters, before the path of TMPDIR is added.
        const std::string dir = folder(std::string(200, 'd'));
        const std::string deeper = dir + "/" + std::string(60, 'e');
        ::mkdir(deeper.c_str(), 0700);
        // The return value is 1 here too, so the refusal can be seen only through logEnabled and
        // the missing file.
        EXPECT_EQ(SKF_ConfigLogEx(5, const_cast<char *>(deeper.c_str())), 1u);
        EXPECT_FALSE(logEnabled(kSevError));
        EXPECT_FALSE(exists(deeper + "/qorvtl1log"));
    }));
}

TEST(SkfLogFile, HexDumpsThirtyTwoBytesPerRecord)
{
    ASSERT_TRUE(velmora::test::runInChild([&] {
        const std::string dir = folder("hex");
        SKF_ConfigLogEx(6, const_cast<char *>(dir.c_str()));
        // Forty bytes fill one record of 32 and leave 8 for a second; with the title record that
        // makes the three lines expected below.
        std::vector<BYTE> data(40);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<BYTE>(0xA0 + i);
        logData(data.data(), data.size(), kSevVerbose, "device enum result");
        // A NULL buffer and a zero length must add no line, not even their title, or the count of
        // three would be off.
        logData(nullptr, 4, kSevVerbose, "nothing");
        logData(data.data(), 0, kSevVerbose, "nothing");
        const std::vector<std::string> written = lines(dir + "/qorvtl1log");
        ASSERT_EQ(written.size(), 3u);
        EXPECT_NE(written[0].find("[logData@"), std::string::npos);
        EXPECT_NE(written[0].find("device enum result"), std::string::npos);
        std::string first;
        for (int i = 0; i < 32; ++i) {
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02x", 0xA0 + i);
            first += byte;
        }
        // The 32 bytes take two digits each, so the dump is the last 64 characters of the record.
        EXPECT_EQ(written[1].substr(written[1].size() - 64), first);
        // The remaining bytes 32 to 39 hold 0xC0 to 0xC7. The check takes 17 characters, the 16
        // digits and the space before them, which shows that no other digits precede them in the
        // record.
        EXPECT_EQ(written[2].substr(written[2].size() - 17), " c0c1c2c3c4c5c6c7");
    }));
}

TEST(SkfLogFile, ListsTheRegistriesAtDebugLevel)
{
    ASSERT_TRUE(velmora::test::runInChild([&] {
        const std::string dir = folder("list");
        // With the log still off this call must leave no trace; its records would otherwise add to
        // the ten counted below.
        listSkfHandle();
        SKF_ConfigLogEx(5, const_cast<char *>(dir.c_str()));
        SKFHandle_d device;
        // The registry gets the address of a local object, so it is cleared again before that
        // object goes out of scope.
        SkfRegistry::instance().devices.insert(&device);
        listSkfHandle();
        SkfRegistry::instance().devices.clear();
        const std::vector<std::string> written = lines(dir + "/qorvtl1log");
        ASSERT_EQ(written.size(), 10u);
        EXPECT_NE(written[0].find("out dev handle num: 0"), std::string::npos);
        EXPECT_NE(written[1].find("dev handle num: 1"), std::string::npos);
        EXPECT_NE(written[2].find("(0)"), std::string::npos);
        EXPECT_NE(written[9].find("file handle num: 0"), std::string::npos);
    }));
}

TEST(SkfLogFile, RollsAtFiveMebibytesKeepingFourFiles)
{
    ASSERT_TRUE(velmora::test::runInChild([&] {
        const std::string dir = folder("roll");
        SKF_ConfigLogEx(2, const_cast<char *>(dir.c_str()));
        const std::string chunk(2000, 'x');
        const std::string base = dir + "/qorvtl1log";
        // A little over 5 MiB: one roll.
        while (!exists(base + ".1"))
            logMessage(kSevError, "f", 1, "%s", chunk.c_str());
        // A file rolls before it passes the limit, so a full one ends less than one record short
        // of it. A record is 2000 characters and a short prefix, well within the 4096 allowed.
        EXPECT_LE(sizeOf(base + ".1"), 0x500000);
        EXPECT_GT(sizeOf(base + ".1"), 0x500000 - 4096);
        // The loop stops as soon as the first rolled file appears, so the current file has had
        // time for little more than the record that caused the roll.
        EXPECT_LT(sizeOf(base), 4096);
        // Twenty MiB more: still four files in all.
        for (int i = 0; i < 4 * 0x500000 / 2000 + 100; ++i)
            logMessage(kSevError, "f", 1, "%s", chunk.c_str());
        // The loop writes 20971520 / 2000 + 100 = 10585 records, over 21 million bytes of text
        // alone. That is more than four full files hold, so the oldest has to be dropped rather
        // than moved on to a fifth name.
        EXPECT_TRUE(exists(base + ".3"));
        EXPECT_FALSE(exists(base + ".4"));
    }));
}

} // namespace
