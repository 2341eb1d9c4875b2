// The log handler on real files: line format, the sensitive category, rotation by
// character count, and the removal of outdated logs.

#include "util/base/LogHandler.h"
#include "util/base/PersonalPath.h"
#include "util/base/SensitiveCategory.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

using velmora::LogHandler;

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

class LogHandlerTest : public ::testing::Test {
protected:
    // Each case installs the handler as a fresh process would.
    void SetUp() override
    {
        LogHandler::uninstall();
        LogHandler::forgetInstall();
        m_dir = QString::fromStdString(velmora::test::TestEnvironment::current()->root()) + QStringLiteral("/log");
        QDir().mkpath(m_dir);
    }

    // Installs the handler over a quiet previous handler, so megabytes of test lines
    // do not go to the terminal too.
    void install(const QString &name = QString())
    {
        qInstallMessageHandler(&quiet);
        ASSERT_TRUE(LogHandler::install(m_dir, name));
    }

    QStringList logFiles() const
    {
        return QDir(m_dir).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    }

    QByteArray read(const QString &file) const
    {
        QFile f(m_dir + QLatin1Char('/') + file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    QString m_dir;
};

TEST_F(LogHandlerTest, WritesFormattedLinesAndKeepsSensitiveOut)
{
    install(QStringLiteral("Workbench"));
    qDebug() << "plain line";
    qWarning("second %d", 2);
    qCDebug(velmora::sensitiveCategory) << "secret-token-123";
    qCWarning(velmora::sensitiveCategory) << "secret-token-456";
    qCCritical(velmora::sensitiveCategory) << "secret-token-789";
    LogHandler::uninstall();

    const QStringList files = logFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-\\d{3}\\.log$"))
                    .match(files.first()).hasMatch());
    const QString text = QString::fromUtf8(read(files.first()));
    EXPECT_TRUE(text.contains(QStringLiteral("========================== VM(Workbench) Log ==========================\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Log dir: \"%1\"\r\n").arg(m_dir)));
    const QRegularExpression line(
        QStringLiteral("^\\[W\\]\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\]\\[[^\\]]*:\\d+\\]\\[[0-9a-f]+\\] second 2\\r$"),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(line.match(text).hasMatch()) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("] plain line\r\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("secret-token")));
}

// Qt's desktop services name what they could not hand over (in these words): the log keeps
// the line and leaves the file or link out, for the previous handler too.
TEST_F(LogHandlerTest, QtsLinesAboutUnopenedUrlsLeaveTheUrlOut)
{
    const QString file = QStringLiteral("file:///home/pat/.local/share/Harbrook/velmora/48100/attachments/f1/pay slip.pdf");
    const struct {
        QString logged;
        QString kept;
    } cases[] = {
        {QStringLiteral("Unable to detect a launcher for '%1'").arg(file),
         QStringLiteral("] Unable to detect a launcher for [url withheld]\r\n")},
        {QStringLiteral("Unable to detect a web browser to launch 'https://example.org/private?q=1'"),
         QStringLiteral("] Unable to detect a web browser to launch [url withheld]\r\n")},
        {QStringLiteral("Launch failed (xdg-open %1)").arg(file), QStringLiteral("] Launch failed [url withheld]\r\n")},
        // Lines of the program's own stay as they are.
        {QStringLiteral("Opening 'pay slip' failed: Unable to detect a launcher for it"),
         QStringLiteral("] Opening 'pay slip' failed: Unable to detect a launcher for it\r\n")},
    };
    static QStringList passedOn;
    passedOn.clear();
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) { passedOn << message; });
    ASSERT_TRUE(LogHandler::install(m_dir, QString()));
    for (const auto &c : cases)
        qWarning().noquote() << c.logged;
    LogHandler::uninstall();

    const QString text = QString::fromUtf8(read(logFiles().value(0)));
    for (const auto &c : cases)
        EXPECT_TRUE(text.contains(c.kept)) << c.kept.toStdString() << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("pay slip.pdf"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("example.org"))) << text.toStdString();
    EXPECT_FALSE(passedOn.join('\n').contains(QStringLiteral("example.org")));
}

// A line that names a person's file keeps its failure or type in the file and shows
// "[file withheld]" where the path stood; the path goes only to the sensitive category,
// in the same line, once that is let through.
TEST_F(LogHandlerTest, PersonalPathsReachTheFileOnlyThroughTheSensitiveCategory)
{
    using velmora::PersonalPath;
    const PersonalPath file(QStringLiteral("/home/pat/Zq7-private-folder/Salary-Zq7-review.txt"));
    install();
    velmora::logWithPersonalPath(QtDebugMsg, "MIME type name (", false, ") of", file, "is", QStringLiteral("text/plain"));
    velmora::logWithPersonalPath(QtInfoMsg, "Downloaded attachment", file, "is empty");
    velmora::logWithPersonalPath(QtWarningMsg, "Fail to open file:", file);
    velmora::logWithPersonalPath(QtCriticalMsg, "[QV] file:", file, "open failed!");
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.sensitive.*=true"));
    velmora::logWithPersonalPath(QtWarningMsg, "Fail to read", file, ":", QStringLiteral("Unsupported image format"));
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.sensitive.*=false"));
    LogHandler::uninstall();

    const QString text = QString::fromUtf8(read(logFiles().value(0)));
    const QStringList kept = {
        QStringLiteral("] MIME type name ( false ) of [file withheld] is \"text/plain\"\r\n"),
        QStringLiteral("] Downloaded attachment [file withheld] is empty\r\n"),
        QStringLiteral("] Fail to open file: [file withheld]\r\n"),
        QStringLiteral("] [QV] file: [file withheld] open failed!\r\n"),
        QStringLiteral("] Fail to read [file withheld] : \"Unsupported image format\"\r\n"),
        QStringLiteral("] Fail to read \"/home/pat/Zq7-private-folder/Salary-Zq7-review.txt\" : "
                       "\"Unsupported image format\"\r\n"),
    };
    for (const QString &line : kept)
        EXPECT_EQ(text.count(line), 1) << line.toStdString() << "\n" << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("Zq7")), 2) << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("^\\[I\\].*Downloaded attachment"),
                                                 QRegularExpression::MultilineOption)));
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("^\\[C\\].*\\[QV\\] file:"),
                                                 QRegularExpression::MultilineOption)));
}

// A log file is its owner's alone, even in a process whose umask lets others read what it
// creates (workbench started on its own).
TEST_F(LogHandlerTest, FileIsReadableByItsOwnerAlone)
{
    const mode_t previous = ::umask(022);
    install();
    const QString path = LogHandler::currentFilePath();
    LogHandler::uninstall();
    ::umask(previous);

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(LogHandlerTest, SecondInstallIsRefused)
{
    install();
    const QString first = LogHandler::currentFilePath();
    EXPECT_FALSE(LogHandler::install(m_dir + QStringLiteral("/other"), QStringLiteral("x")));
    EXPECT_EQ(LogHandler::currentFilePath(), first);
    LogHandler::uninstall();
    EXPECT_FALSE(LogHandler::install(m_dir, QString()));
}

TEST_F(LogHandlerTest, NewFileAfterRotateCountOfCharacters)
{
    install();
    const QString first = LogHandler::currentFilePath();

    // Chinese text: three UTF-8 bytes a character. The count is of characters, so the
    // first file grows past 15 MiB of bytes without a switch.
    const QString chinese(1024 * 1024, QChar(0x4E2D));
    for (int i = 0; i < 6; ++i)
        qDebug().noquote() << chinese;
    EXPECT_EQ(LogHandler::currentFilePath(), first);
    EXPECT_GT(QFile(first).size(), qint64(LogHandler::kRotateCount));

    // Past kRotateCount characters in all, the next file starts.
    const QString ascii(1024 * 1024, QLatin1Char('a'));
    for (int i = 0; i < 10 && LogHandler::currentFilePath() == first; ++i)
        qDebug().noquote() << ascii;
    EXPECT_NE(LogHandler::currentFilePath(), first);
    qDebug() << "in the second file";
    LogHandler::uninstall();

    const QStringList files = logFiles();
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(read(files.last()).contains("in the second file"));
    EXPECT_FALSE(read(files.first()).contains("in the second file"));
}

// The switch comes when the count of characters reaches 15,728,640: a file at one
// character below stays current, a line that reaches the count exactly ends it. All text
// here is ASCII, so the file's size in bytes is its count of characters.
TEST_F(LogHandlerTest, SwitchComesWhenTheCountReachesFifteenMebicharacters)
{
    constexpr qint64 kThreshold = 15728640;
    install();
    const QString first = LogHandler::currentFilePath();
    // One source location, so every line carries a prefix of the same length; straight to
    // the handler, as qDebug() would hand it on, without the cost of a debug stream.
    const auto logLine = [](const QString &text) {
        qt_message_output(QtDebugMsg, QMessageLogContext(__FILE__, __LINE__, nullptr, "default"), text);
    };
    const qint64 afterHeader = QFile(first).size();
    logLine(QString());
    const qint64 lineOverhead = QFile(first).size() - afterHeader;
    ASSERT_GT(lineOverhead, 0);

    logLine(QString(int(kThreshold - 1 - QFile(first).size() - lineOverhead), QLatin1Char('a')));
    ASSERT_EQ(QFile(first).size(), kThreshold - 1);
    EXPECT_EQ(LogHandler::currentFilePath(), first);

    logLine(QStringLiteral("b"));
    const QString second = LogHandler::currentFilePath();
    EXPECT_NE(second, first);
    EXPECT_EQ(QFile(first).size(), kThreshold - 1 + lineOverhead + 1);
    EXPECT_EQ(QFile(second).size(), 0);

    // Counted afresh in the new file: a line of exactly the threshold switches again.
    logLine(QString(int(kThreshold - lineOverhead), QLatin1Char('c')));
    EXPECT_EQ(QFile(second).size(), kThreshold);
    EXPECT_NE(LogHandler::currentFilePath(), second);
    LogHandler::uninstall();
}

TEST(RemoveOutdatedLogs, KeepsByNameAndModificationTime)
{
    const QString dir = QString::fromStdString(velmora::test::TestEnvironment::current()->root()) + QStringLiteral("/old");
    QDir().mkpath(dir);
    const QDateTime now = QDateTime::currentDateTime();
    auto stamp = [&](int daysAgo, bool millis) {
        return now.addDays(-daysAgo).toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss")) + (millis ? QStringLiteral("-042") : QString())
            + QStringLiteral(".log");
    };
    const struct {
        QString name;
        int modifiedDaysAgo;
        bool removed;
    } cases[] = {
        {stamp(8, true), 8, true},
        {stamp(10, false), 10, true},
        {stamp(7, true), 7, true},
        {stamp(8, true).replace(QStringLiteral("-042"), QStringLiteral("-043")), 0, false}, // modified today
        {stamp(6, true), 6, false},
        {stamp(-2, true), 9, false}, // named in the future
        {QStringLiteral("notes.log"), 30, false},
        {QStringLiteral("2021-03-03.log"), 30, false},
        {QStringLiteral("2021-03-03-14-05-09-042.txt"), 30, false},
    };
    for (const auto &c : cases) {
        QFile file(dir + QLatin1Char('/') + c.name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.flush();
        ASSERT_TRUE(file.setFileTime(now.addDays(-c.modifiedDaysAgo), QFileDevice::FileModificationTime));
    }

    velmora::removeOutdatedLogs(dir, now);

    for (const auto &c : cases)
        EXPECT_EQ(QFile::exists(dir + QLatin1Char('/') + c.name), !c.removed) << c.name.toStdString();
}

} // namespace
