/*
 * Checks the encoding, file-type, search-keyword and owner-only file helpers against fixed
 * expectations. Apart from the owner-only test, the tests loop over a local table of inputs and
 * results. Rows are compared with EXPECT, so one bad row does not hide the others, while ASSERT
 * guards conditions that later steps rest on. Tests that need real files make them in a temporary
 * directory of their own, so no changing state passes between tests and their order does not
 * matter. PrintTo sits in the namespace of FileKind because GoogleTest finds it by
 * argument-dependent lookup.
 */
#include "util/Encoding.h"
#include "util/FileTypeInfo.h"
#include "util/OwnerOnlyFile.h"
#include "util/SearchKeyword.h"

#include "FileBytes.h"

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <ostream>
#include <tuple>

using namespace velmora;

namespace velmora {
// Readable kinds in failure messages.
void PrintTo(FileKind kind, std::ostream *os) { *os << "FileKind(" << static_cast<int>(kind) << ")"; }
} // namespace velmora

namespace {

// Both byte constants contain zero bytes, so the length is passed explicitly: without it,
// QByteArray would stop at the first zero and the content checks would see a cut-off header.
const QByteArray kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                      "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                      43);
const QByteArray kPng("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89",
                      33);

// GoogleTest builds a new fixture for each test, and QTemporaryDir deletes its directory with the
// fixture, so paths from make() must not be used after the test body.
class FileTypeTest : public ::testing::Test {
protected:
    // Writes the content under the fixture's directory and returns the full path. The local QFile
    // is destroyed on return, which flushes and closes it, so the bytes are on disk before a
    // caller classifies the file.
    QString make(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and would
        // not compile in a function that returns QString.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(FileTypeTest, ClassifiesRealFiles)
{
    const QString gif = make("anim.gif", kGif);
    const QString spaced = make("my pic.gif", kGif);
    const QString bareGif = make("noext", kGif);
    const QString spacedBareGif = make("my pic", kGif);
    const QString png = make("shot.png", kPng);
    const QString text = make("notes.txt", "hello\n");
    const QString pdf = make("paper.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    // An empty film.mkv gives no content to go by; its row asks for name matching only.
    const QString mkv = make("film.mkv", "");

    // Each row gives a path or URL, whether content may be read, and the expected result. The
    // extensionless GIF shows the difference: Image with content matching, Other by name alone.
    // The PNG row keeps isGif apart from the Image kind. Rows built from m_dir.filePath() name
    // files that are never created, so matching by name has to work without a file on disk.
    const struct {
        QString path;
        bool matchContent;
        FileKind kind;
        bool isGif;
    } cases[] = {
        {gif, false, FileKind::Image, true},
        {gif, true, FileKind::Image, true},
        // A file URL names the same file, spaces and escapes included.
        {"file://" + gif, false, FileKind::Image, true},
        {QUrl::fromLocalFile(spaced).toString(QUrl::FullyEncoded), true, FileKind::Image, true},
        {"file://" + spaced, true, FileKind::Image, true},
        // Without an extension only the content tells, so the URL must reach the real file.
        {"file://" + bareGif, true, FileKind::Image, true},
        {QUrl::fromLocalFile(spacedBareGif).toString(QUrl::FullyEncoded), true, FileKind::Image, true},
        {bareGif, true, FileKind::Image, true},
        {bareGif, false, FileKind::Other, false},
        {png, true, FileKind::Image, false},
        {text, false, FileKind::Text, false},
        {pdf, true, FileKind::Pdf, false},
        {mkv, false, FileKind::Other, false},
        {m_dir.filePath("report.docx"), false, FileKind::Document, false},
        {m_dir.filePath("sheet.xlsx"), false, FileKind::Spreadsheet, false},
        {m_dir.filePath("slides.odp"), false, FileKind::Presentation, false},
        {m_dir.filePath("song.mp3"), false, FileKind::Audio, false},
        {m_dir.filePath("clip.mp4"), false, FileKind::Video, false},
        {m_dir.filePath("pack.zip"), false, FileKind::Archive, false},
        {m_dir.filePath("pack.7z"), false, FileKind::Archive, false},
    };
    for (const auto &c : cases) {
        const FileTypeInfo info = mimeInfoForFile(c.path, c.matchContent);
        // Adds the path and the detected MIME name to a failure, which tells a wrong detection
        // from a wrong mapping of MIME name to kind.
        SCOPED_TRACE((c.path + " " + info.mimeType.name()).toStdString());
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.isGif, c.isGif);
        // The by-name function has to agree with mimeInfoForFile() when content matching is off,
        // so those rows are checked through both.
        if (!c.matchContent) {
            EXPECT_EQ(mimeInfoForFileByName(c.path).kind, c.kind);
        }
    }
}

// The top-level type alone must not decide the kind: image/tiff and text/html are expected as
// Other, although image/png and text/x-log are Image and Text. An empty name also falls back to
// Other.
TEST(FileKindForMimeName, MatchesPrefixesIgnoringCase)
{
    const std::pair<QString, FileKind> cases[] = {
        {"image/svg+xml-compressed", FileKind::Image},
        {"IMAGE/PNG", FileKind::Image},
        {"image/tiff", FileKind::Other},
        {"video/x-matroska", FileKind::Other},
        {"audio/x-vorbis+ogg", FileKind::Audio},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", FileKind::Document},
        {"application/vnd.ms-excel.sheet.macroEnabled.12", FileKind::Spreadsheet},
        {"application/x-compressed-tar", FileKind::Archive},
        {"text/x-log", FileKind::Text},
        {"text/html", FileKind::Other},
        {"", FileKind::Other},
    };
    for (const auto &[name, kind] : cases)
        EXPECT_EQ(fileKindForMimeName(name), kind) << name.toStdString();
}

// The type's own filter comes first, before the catch-all, when the name has a fitting suffix or
// none at all. The comparison is case-sensitive: "shot.PNG" does not fit "*.png" and gets only the
// catch-all, as "shot.jpg" does. The Matroska info, whose kind is left at its default, gets no
// filter of its own even though its MIME type is set.
TEST(FileDialogFilters, OwnFilterOnlyWhenItFitsTheSuffix)
{
    const QString allFiles = "All Files (*)";
    FileTypeInfo png;
    png.kind = FileKind::Image;
    png.mimeType = QMimeDatabase().mimeTypeForName("image/png");
    // The expectations below are built from this filter string, so the test stops here if the
    // installed MIME database does not list "*.png" for the type.
    ASSERT_TRUE(png.mimeType.filterString().contains("*.png"));
    FileTypeInfo other;
    other.mimeType = QMimeDatabase().mimeTypeForName("video/x-matroska");

    // The info member is a reference. The temporary FileTypeInfo() in the last row lives as long
    // as the array only because this is brace initialization of an aggregate; a constructor in
    // this struct would end that lifetime early.
    const struct {
        const FileTypeInfo &info;
        QString fileName;
        QStringList filters;
    } cases[] = {
        {png, "shot.png", {png.mimeType.filterString(), allFiles}},
        {png, "shot", {png.mimeType.filterString(), allFiles}},
        {png, "shot.PNG", {allFiles}},
        {png, "shot.jpg", {allFiles}},
        {other, "film.mkv", {allFiles}},
        {FileTypeInfo(), "", {allFiles}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fileDialogFilters(c.info, c.fileName), c.filters) << c.fileName.toStdString();
}

// 258 is 1 * 256 + 2, hence the bytes 0, 0, 1, 2. The expected arrays need their explicit length
// of 4, since a leading zero byte would otherwise end them at once.
TEST(ToBigEndian32, MostSignificantByteFirst)
{
    const std::pair<quint32, QByteArray> cases[] = {
        {258, QByteArray("\x00\x00\x01\x02", 4)},
        {0, QByteArray(4, '\0')},
        {0x01020304, QByteArray("\x01\x02\x03\x04", 4)},
        {0xFFFFFFFF, QByteArray("\xff\xff\xff\xff", 4)},
    };
    for (const auto &[value, bytes] : cases)
        EXPECT_EQ(toBigEndian32(value), bytes) << value;
}

// Backslashes go in pairs: two vanish, a single one stays, and of three one is left (the literals
// show them doubled by C++ escaping). Hyphen, underscore, space and accented letters are kept,
// while ASCII and full-width Chinese punctuation is dropped.
TEST(StripSpecialCharacters, RemovesPunctuationOnly)
{
    const std::pair<QString, QString> cases[] = {
        {"", ""},
        {QString::fromUtf8("张三（销售部）"), QString::fromUtf8("张三销售部")},
        {"a\\\\b", "ab"},
        {"a\\b", "a\\b"},
        {"a\\\\\\b", "a\\b"},
        {"\"quoted\"", "quoted"},
        {"x-y_z w", "x-y_z w"},
        {"[a].{b}<c>/?~!@#$%^&*()+=|':;,`", "abc"},
        {QString::fromUtf8("【名】‘单’；：“号”。，、？！￥……——"), QString::fromUtf8("名单号")},
        {QString::fromUtf8("Ünïcödé 名字"), QString::fromUtf8("Ünïcödé 名字")},
    };
    for (const auto &[keyword, cleaned] : cases)
        EXPECT_EQ(stripSpecialCharacters(keyword), cleaned) << keyword.toStdString();
}

// A number is at most one leading plus followed by at least one ASCII digit, with nothing else
// between or after; full-width digits do not count.
TEST(SearchKeyword, NumbersAndChinese)
{
    const std::pair<QString, bool> numbers[] = {
        {"", false}, {"+", false}, {"+8613800000000", true}, {"138", true},
        {"138 0000", false}, {"1+38", false}, {"++1", false}, {QString::fromUtf8("１３８"), false},
    };
    for (const auto &[keyword, isNumber] : numbers)
        EXPECT_EQ(isNumberKeyword(keyword), isNumber) << keyword.toStdString();
    // One Chinese character among Latin letters is enough. The two samples are U+4E00 and U+9FA5,
    // so both ends of that range must be recognised, while Chinese punctuation must not be.
    EXPECT_TRUE(containsChinese(QString::fromUtf8("ab一")));
    EXPECT_TRUE(containsChinese(QString::fromUtf8("龥")));
    EXPECT_FALSE(containsChinese(QString::fromUtf8("abc、（")));
}

// Only literal, case-sensitive matches are wrapped, and every other piece comes out as text.
TEST(SearchKeyword, HighlightsLiteralMatchesInEscapedText)
{
    const QString on = "<font color=\"#FF5722\">";
    const QString off = "</font>";
    // Matching has to happen on the raw text, before escaping: in "amp&" the escaped ampersand
    // also contains "amp", yet only the typed one is wrapped. Matches are taken from the left
    // without overlap, so "aaa" with "aa" gives one wrapped pair and a plain "a". An empty keyword
    // wraps nothing but the text is still escaped.
    const std::tuple<QString, QString, QString> cases[] = {
        {"Li li", "li", "Li " + on + "li" + off},
        {"axb a.b", "a.b", "axb " + on + "a.b" + off},
        {"a\\b ab", "\\", "a" + on + "\\" + off + "b ab"},
        {"Zq<b>&zq&amp;", "zq", "Zq&lt;b&gt;&amp;" + on + "zq" + off + "&amp;amp;"},
        {"amp&", "amp", on + "amp" + off + "&amp;"},
        {"<i>", "", "&lt;i&gt;"},
        {"aaa", "aa", on + "aa" + off + "a"},
    };
    for (const auto &[text, keyword, html] : cases)
        EXPECT_EQ(highlightKeyword(text, keyword), html) << text.toStdString() << " / " << keyword.toStdString();

    // "0012" starts at the sixth digit of the number, which leaves "13800" before it and "34"
    // after it. No match and unparsable JSON both give an empty string, not the plain number.
    const QString contact = R"({"mobile_number":"13800001234","email":"x@y"})";
    EXPECT_EQ(highlightedMobile(contact, "0012"), "13800" + on + "0012" + off + "34");
    EXPECT_EQ(highlightedMobile(contact, "999"), "");
    EXPECT_EQ(highlightedMobile(contact, "x@"), "") << "only the mobile number is searched";
    EXPECT_EQ(highlightedMobile("not json", "1"), "");
}

// The last two rows produce the characters where the URL-safe alphabet differs, "-" for "+" and
// "_" for "/". "Hello" has five bytes and needs one "="; the Chinese name has six and needs none.
TEST(ToBase64Utf8, UrlSafeAlphabetWithPadding)
{
    const std::pair<QString, QString> cases[] = {
        {"", ""},
        {"Hello", "SGVsbG8="},
        {QString::fromUtf8("张三"), "5byg5LiJ"},
        {"?>>", "Pz4-"},
        {"???", "Pz8_"},
    };
    for (const auto &[text, encoded] : cases)
        EXPECT_EQ(toBase64Utf8(text), encoded) << text.toStdString();
}

// A name that would pass the file-name limit becomes a digest that a file can carry.
TEST(FileNameFromText, LongTextsGetADigestThatFitsTheFileNameLimit)
{
    const QString longest = QString(189, QLatin1Char('x')); // 252 Base64 characters
    const QString tooLong = QString(190, QLatin1Char('x')); // 256
    const QString wide = QString(64, QChar(0x540D));        // 192 UTF-8 bytes
    // The wide row is only 64 characters long, but its 192 bytes would encode to 256 characters,
    // so the choice must go by encoded length. The "~" is outside the Base64 alphabet, which keeps
    // a digest name from equalling an encoded one.
    const std::pair<QString, QString> cases[] = {
        {QString::fromUtf8("张三"), "5byg5LiJ"},
        {longest, toBase64Utf8(longest)},
        // SHA-256 by Python's hashlib, in URL-safe Base64.
        {wide, "~SNymk6CYF-jiL9J8RxbCn6UwFNWF4OHH-XIj_h6MSPc="},
    };
    for (const auto &[text, name] : cases)
        EXPECT_EQ(fileNameFromText(text), name) << text.size();
    // Texts that differ only in their last character must keep separate names, which cutting the
    // encoded text short would not give.
    EXPECT_NE(fileNameFromText(tooLong), fileNameFromText(tooLong + "y"));

    // Creating the files tests the names against the limit of the real file system.
    QTemporaryDir dir;
    for (const QString &text : {longest, tooLong, wide}) {
        QFile file(dir.filePath(fileNameFromText(text)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << file.errorString().toStdString();
    }
}

// Files of the person's own data are made for their owner only, whatever the umask and the
// mode of a copied or replaced file; a copy refuses a target that exists, and a write that
// fails leaves no file.
TEST(OwnerOnlyFile, FilesAreTheOwnersAloneAndFailuresLeaveNone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("source"));
    ASSERT_TRUE(velmora::test::writeAll(source, "picture bytes"));
    // Gives the source mode 0644, so a copy or replacement that kept the source's permissions
    // would fail the 0600 checks below.
    ASSERT_TRUE(QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                  | QFile::ReadOther));

    const QString copy = dir.filePath(QStringLiteral("copy"));
    ASSERT_TRUE(velmora::copyOwnerOnly(source, copy));
    EXPECT_EQ(velmora::test::readAll(copy), "picture bytes");
    EXPECT_EQ(velmora::test::modeOf(copy), 0600);
    EXPECT_FALSE(velmora::copyOwnerOnly(source, copy));

    // An existing file is replaced and loses the mode it had.
    QFile replaced(source);
    ASSERT_TRUE(velmora::openOwnerOnly(replaced));
    replaced.write("new");
    // Closing flushes the buffered bytes, which the read of the same path on the next line depends
    // on.
    replaced.close();
    EXPECT_EQ(velmora::test::readAll(source), "new");
    EXPECT_EQ(velmora::test::modeOf(source), 0600);

    const QString written = dir.filePath(QStringLiteral("written"));
    // The callback's result decides success; write() returns the number of bytes taken, so
    // comparing with 3 also catches a short write.
    EXPECT_TRUE(velmora::writeOwnerOnly(written, [](QIODevice &file) { return file.write("png") == 3; }));
    EXPECT_EQ(velmora::test::modeOf(written), 0600);
    const QString failed = dir.filePath(QStringLiteral("failed"));
    EXPECT_FALSE(velmora::writeOwnerOnly(failed, [](QIODevice &) { return false; }));
    EXPECT_FALSE(QFile::exists(failed));
}
