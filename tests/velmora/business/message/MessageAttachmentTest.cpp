// Where an attachment lives: the store layout, the older layout still found on disk, and
// sender-chosen file names that must never place a file outside its own folder.

#include "MessageTestSupport.h"

#include "app/UserDirectories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

class MessageAttachmentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = attachmentDir(QString::number(kAccount));
        ASSERT_FALSE(store.isEmpty());
        attachment.fileId = QStringLiteral("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    }

    static void touch(const QString &path)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    QString store;
    MessageAttachment attachment;
};

TEST_F(MessageAttachmentTest, PathsBelowTheAccountsStores)
{
    const QString id = attachment.fileId;
    EXPECT_EQ(attachment.filePath(kAccount), store + QLatin1Char('/') + id);
    EXPECT_EQ(attachment.thumbPath(kAccount), store + QStringLiteral("/thumb/") + id);
    EXPECT_TRUE(QFileInfo(store + QStringLiteral("/thumb")).isDir());
    attachment.filename = QStringLiteral("报告.pdf");
    EXPECT_EQ(attachment.filePath(kAccount), store + QLatin1Char('/') + id + QStringLiteral("/报告.pdf"));
    // No account signed in: no path at all, never one at the file-system root.
    EXPECT_TRUE(attachment.filePath(-1).isEmpty());
    EXPECT_TRUE(attachment.localFilePath(-1).isEmpty());
    EXPECT_TRUE(attachment.thumbPath(-1).isEmpty());
}

TEST_F(MessageAttachmentTest, LocalPathPrefersTheCurrentLayout)
{
    attachment.filename = QStringLiteral("a.txt");
    const QString current = store + QLatin1Char('/') + attachment.fileId + QStringLiteral("/a.txt");
    const QString older = store + QLatin1Char('/') + attachment.fileId + QStringLiteral(".a.txt");
    EXPECT_EQ(attachment.localFilePath(kAccount), current);   // neither exists
    touch(older);
    EXPECT_EQ(attachment.localFilePath(kAccount), older);
    touch(current);
    EXPECT_EQ(attachment.localFilePath(kAccount), current);

    attachment.filename.clear();
    EXPECT_EQ(attachment.localFilePath(kAccount), store + QLatin1Char('/') + attachment.fileId);
}

struct NameCase {
    const char *name;
    const char *filename;   // UTF-8, as the sender wrote it
    const char *diskName;   // UTF-8; "=" for the file id
};

TEST_F(MessageAttachmentTest, SenderFileNamesBecomePlainBaseNames)
{
    const NameCase cases[] = {
        {"plain", "报告 2024.pdf", "报告 2024.pdf"},
        {"parent steps", "../../x", "x"},
        {"absolute", "/etc/passwd", "passwd"},
        {"backslashes", "..\\..\\win.ini", "win.ini"},
        {"mixed separators", "a/b\\c.txt", "c.txt"},
        {"dot dot", "..", "="},
        {"dot", ".", "="},
        {"trailing slash", "dir/", "="},
        {"only controls", "\x01\x02", "="},
        {"controls removed", "a\x01" "b\x7f" "c\n.txt", "abc.txt"},
        {"controls hiding dot dot", ".\x01.", "="},
        {"dots in name", "...", "..."},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.name);
        attachment.filename = QString::fromUtf8(c.filename);
        const QString expected = qstrcmp(c.diskName, "=") == 0 ? attachment.fileId : QString::fromUtf8(c.diskName);
        EXPECT_EQ(attachment.diskName(), expected);
        EXPECT_EQ(attachment.filePath(kAccount), store + QLatin1Char('/') + attachment.fileId + QLatin1Char('/') + expected);
        EXPECT_EQ(attachment.filename, QString::fromUtf8(c.filename));   // shown as sent
    }
}

// A sender's direction controls make a name read as another type ("invoice_exe.txt" for
// an .exe): neither the disk nor the screens get them; any other character stays.
TEST_F(MessageAttachmentTest, DirectionControlsReachNeitherTheDiskNorTheShownName)
{
    const struct {
        const char *name;
        QString filename;
        QString shown;  // also the disk name
    } cases[] = {
        {"override", QString::fromUtf8("invoice_\u202Etxt.exe"), "invoice_txt.exe"},
        {"every explicit control",
         QString::fromUtf8("a\u202Ab\u202Bc\u202Cd\u202De\u2066f\u2067g\u2068h\u2069i\u200Ej\u200Fk\u061Cl.pdf"),
         "abcdefghijkl.pdf"},
        {"override and pop inside the suffix", QString::fromUtf8("photo.\u202Egpj\u202C.scr"), "photo.gpj.scr"},
        {"right-to-left letters kept", QString::fromUtf8("\u05D3\u05D5\u05D7.pdf"), QString::fromUtf8("\u05D3\u05D5\u05D7.pdf")},
        {"joiners and other marks kept", QString::fromUtf8("a\u200Db\u200Cc\u00ADd\u202Fe.txt"),
         QString::fromUtf8("a\u200Db\u200Cc\u00ADd\u202Fe.txt")},
        {"neighbours of the ranges kept", QString::fromUtf8("\u2029\u202F\u2065\u206A\u200D\u2010\u061B\u061D.txt"),
         QString::fromUtf8("\u2029\u202F\u2065\u206A\u200D\u2010\u061B\u061D.txt")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        attachment.filename = c.filename;
        EXPECT_EQ(attachment.diskName(), c.shown);
        EXPECT_EQ(attachment.filePath(kAccount), store + QLatin1Char('/') + attachment.fileId + QLatin1Char('/') + c.shown);
        EXPECT_EQ(attachment.shownName(), c.shown);
        EXPECT_EQ(attachment.filename, c.filename);  // the record keeps it as sent
    }
    // Nothing but direction controls and a dot: no usable name is left.
    attachment.filename = QString::fromUtf8("\u202E.\u202E");
    EXPECT_EQ(attachment.diskName(), attachment.fileId);
}

// A file received before direction controls were kept off the disk lies under its name with
// them, in either layout; it is still found.
TEST_F(MessageAttachmentTest, AFileStoredWithDirectionControlsIsStillFound)
{
    attachment.filename = QString::fromUtf8("\u05D3\u200F.pdf");
    const QString folder = store + QLatin1Char('/') + attachment.fileId;
    const QString current = folder + QString::fromUtf8("/\u05D3.pdf");
    EXPECT_EQ(attachment.localFilePath(kAccount), current);  // none exists
    const QString olderLayout = folder + QString::fromUtf8(".\u05D3\u200F.pdf");
    touch(olderLayout);
    EXPECT_EQ(attachment.localFilePath(kAccount), olderLayout);
    const QString stored = folder + QString::fromUtf8("/\u05D3\u200F.pdf");
    touch(stored);
    EXPECT_EQ(attachment.localFilePath(kAccount), stored);
    touch(current);
    EXPECT_EQ(attachment.localFilePath(kAccount), current);
}

TEST_F(MessageAttachmentTest, LongNamesAreCutKeepingTheirSuffix)
{
    attachment.filename = QString(300, QLatin1Char('a')) + QStringLiteral(".pdf");
    EXPECT_EQ(attachment.diskName(), QString(196, QLatin1Char('a')) + QStringLiteral(".pdf"));

    // Three UTF-8 bytes a character: 65 fit beside the suffix in 200 bytes.
    attachment.filename = QString(100, QChar(0x62a5)) + QStringLiteral(".txt");
    EXPECT_EQ(attachment.diskName(), QString(65, QChar(0x62a5)) + QStringLiteral(".txt"));

    // A surrogate pair is never split.
    attachment.filename = QString::fromUtf8("\xf0\x9f\x98\x80").repeated(60);
    const QString cut = attachment.diskName();
    EXPECT_EQ(cut, QString::fromUtf8("\xf0\x9f\x98\x80").repeated(50));

    // A name that is all suffix is cut as a whole.
    attachment.filename = QStringLiteral(".") + QString(300, QLatin1Char('b'));
    EXPECT_EQ(attachment.diskName(), QStringLiteral(".") + QString(199, QLatin1Char('b')));
}

TEST_F(MessageAttachmentTest, ForgedNameKeepsTheFileInsideTheStore)
{
    attachment.filename = QStringLiteral("../../x");
    const QString path = attachment.filePath(kAccount);
    touch(path);
    const QString inside = QFileInfo(store).canonicalFilePath() + QLatin1Char('/') + attachment.fileId + QLatin1Char('/');
    EXPECT_TRUE(QFileInfo(path).canonicalFilePath().startsWith(inside)) << path.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(store).path() + QStringLiteral("/x")));
    EXPECT_FALSE(QFileInfo::exists(store + QStringLiteral("/x")));
    // The older layout builds on the safe name too.
    attachment.filename = QStringLiteral("../y");
    EXPECT_EQ(attachment.localFilePath(kAccount), store + QLatin1Char('/') + attachment.fileId + QStringLiteral("/y"));
}

} // namespace
} // namespace velmora::test
