// The desktop functions on a private X server: the real clipboard, override cursors, the
// compositing manager's selection, files saved where the user chose, and what reaches the
// desktop's default handlers (caught by OpenedUrls).

#include "FileBytes.h"
#include "LogCapture.h"
#include "OpenedUrls.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "app/AppDirectories.h"
#include "app/UserDirectories.h"
#include "media/EmojiManageProvider.h"
#include "media/EmojiTable.h"
#include "media/RichText.h"
#include "models/DesktopFunc.h"
#include "util/DesktopOpen.h"

#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickTextDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QWindow>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace velmora::test {
namespace {

// Every test in the fixture gets its own temporary folder, a recorder of opened URLs and a
// DesktopFunc. The members are destroyed in reverse order of declaration, so the TextEdit goes
// before the engine that made it, and the folder goes last.
class DesktopFuncTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without a usable
    // folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Writes a file below the test's folder and returns its full path. The name may contain a
    // subfolder, but that folder must exist already. Existing content is truncated, and the bytes
    // are on disk when the caller continues, because the QFile is closed on return.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // The clipboard takes ownership of the data, so callers pass a fresh heap object and must
    // neither delete nor reuse it.
    static void setClipboard(QMimeData *mime) { QGuiApplication::clipboard()->setMimeData(mime); }

    // The document of a TextEdit with the given bindings, showing the program's emoji and
    // mention images; it lives as long as the test. Null, with a failure, when none is made.
    QQuickTextDocument *textEditDocument(const QByteArray &bindings)
    {
        engine = std::make_unique<QQmlEngine>();
        engine->addImageProvider(QStringLiteral("velmora.emoji"), new EmojiManageProvider);
        QQmlComponent component(engine.get());
        // The component is built from memory. With "textFormat: TextEdit.RichText" as bindings,
        // the source becomes an import line followed by TextEdit { textFormat: TextEdit.RichText
        // }.
        component.setData("import QtQuick 2.15\nTextEdit { " + bindings + " }", QUrl());
        // create() returns null when the source has errors, and otherwise an object the caller
        // owns, which is why the fixture holds it.
        edit.reset(component.create());
        EXPECT_TRUE(edit) << component.errorString().toStdString();
        // The document belongs to the TextEdit, so the pointer is good only while edit holds that
        // object.
        return edit ? edit->property("textDocument").value<QQuickTextDocument *>() : nullptr;
    }

    QTemporaryDir dir;
    OpenedUrls opened;
    DesktopFunc func;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> edit;
};

TEST_F(DesktopFuncTest, OnlyHttpAndHttpsLinksReachTheHandlerInTheGuiThread)
{
    struct Case {
        const char *url;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.org/a?b=c", true},  {"http://www.a.cn", true},      {"HTTPS://Example.org", true},
        {"file:///etc/passwd", false},        {"javascript:alert(1)", false}, {"data:text/html,<b>x</b>", false},
        {"ftp://example.org/f", false},       {"http:///no-host", false},     {"", false},
    };
    QList<QUrl> expected;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(openWebLink(url), c.opens);
        func.openWebUrl(url);
        // An accepted address is expected twice, once from the free function and once from
        // DesktopFunc, so the three accepted cases give six entries.
        if (c.opens)
            expected << url << url;
    }
    // Nothing is waited for here: a call made in the GUI thread has to reach the handler before it
    // returns.
    EXPECT_EQ(opened.urls(), expected);

    // From another thread the opening is queued to the GUI thread.
    QThread *worker = QThread::create([] { openWebLink(QUrl("https://example.org/from-worker")); });
    worker->start();
    // This blocks the GUI thread, so the worker must be able to finish without it. An opening that
    // waited for the GUI thread to act would run into the ten-second limit. The queued opening can
    // run only afterwards, once the GUI thread handles events again.
    ASSERT_TRUE(worker->wait(10000));
    // A QThread must not be destroyed while it runs, so the deletion follows the successful wait.
    delete worker;
    ASSERT_TRUE(waitUntil([&] { return opened.urls().size() == expected.size() + 1; }));
    EXPECT_EQ(opened.urls().last(), QUrl("https://example.org/from-worker"));
    EXPECT_TRUE(opened.allInGuiThread());
}

TEST_F(DesktopFuncTest, FoldersAndFilesOpenAsLocalUrls)
{
    LogCapture log;
    const QString file = writeFile("report.txt", "x");
    // The file is created and removed again, which leaves a path that is missing inside a folder
    // that exists.
    const QString gone = writeFile("gone.txt", "x");
    ASSERT_TRUE(QFile::remove(gone));

    func.openDir(dir.path());
    func.openDir(dir.filePath("missing"));
    func.openDir(file);
    func.openFileUrl(QUrl::fromLocalFile(file).toString());
    func.openFileUrl(QUrl::fromLocalFile(gone).toString());
    func.openFileUrl(QStringLiteral("https://example.org/x.txt"));

    // Six calls give three openings. openDir accepts only the existing folder, and ignores the
    // missing path and the plain file. openFileUrl opens the existing file, falls back to the
    // containing folder for the removed one, and ignores the https address.
    EXPECT_EQ(opened.urls(), (QList<QUrl>{QUrl::fromLocalFile(dir.path()), QUrl::fromLocalFile(file),
                                          QUrl::fromLocalFile(dir.path())}));
    EXPECT_TRUE(log.has(QtWarningMsg, "Not a directory"));
    EXPECT_TRUE(opened.allInGuiThread());
}

// The launchers the desktop offers are found on PATH (xdg-open; a browser for web links):
// a folder of this test's own as PATH holds none, then one that records what it was given.
class LauncherPath {
public:
    LauncherPath()
    {
        // The two browser variables are cleared along with PATH, so that they cannot name a
        // launcher outside the test's folder.
        for (const char *name : {"PATH", "BROWSER", "DEFAULT_BROWSER"}) {
            // Whether the variable was set is stored beside its value, because qgetenv returns an
            // empty array both for an unset variable and for an empty one. The name pointers stay
            // valid since they point to string literals.
            saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            qunsetenv(name);
        }
        qputenv("PATH", bin.path().toLocal8Bit());
    }
    ~LauncherPath()
    {
        // The destructor body runs before bin is destroyed, so PATH has its old value again by the
        // time the folder is removed. A variable that was unset before is unset again rather than
        // left empty.
        for (const Saved &variable : saved) {
            if (variable.set)
                qputenv(variable.name, variable.value);
            else
                qunsetenv(variable.name);
        }
    }

    // An xdg-open that appends its argument to the file "opened".
    void installRecordingLauncher()
    {
        QFile script(bin.filePath("xdg-open"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script names its shell by absolute path and uses only echo, which is built into the
        // shell, so it works although PATH holds nothing else. Appending keeps one line for each
        // launch.
        script.write("#!/bin/sh\necho \"$1\" >> \"" + bin.filePath("opened").toLocal8Bit() + "\"\n");
        // The script must be closed before anything runs it: the text has to be flushed, and Linux
        // refuses to execute a file that is still open for writing.
        script.close();
        // Without the execute permission the file would not count as a program when PATH is
        // searched.
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // Returns one entry for each launch so far, and an empty list while the file does not exist
    // yet, so it can be polled. The empty part after the final newline is dropped.
    QStringList recorded() const
    {
        QFile file(bin.filePath("opened"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QTemporaryDir bin;

private:
    struct Saved {
        const char *name;
        QByteArray value;
        bool set;
    };
    QList<Saved> saved;
};

// Whatever hands a folder, a file or a link to a desktop that has no launcher, from the
// GUI thread or another, the screens hear of it in the GUI thread, with the window that has
// the focus; a link refused as no web address, or an opening a launcher took, is no such
// failure.
TEST(DesktopOpenTest, AnOpeningNoLauncherTakesIsAnnounced)
{
    // Being declared first, this is destroyed last, so the changed environment holds for
    // everything else in the test.
    LauncherPath launchers;
    const QString file = launchers.bin.filePath("notes.txt");
    // Opening the temporary QFile for writing creates an empty file. It has to exist, because
    // openFileUrl opens the containing folder in place of a missing file.
    QFile(file).open(QIODevice::WriteOnly);
    QWindow focused;
    focused.setGeometry(10, 10, 60, 40);
    focused.show();
    focused.requestActivate();
    // The X server grants the focus asynchronously. The failures below are checked for the focused
    // window, so none may be provoked before it has the focus.
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == &focused; }));
    DesktopFunc func;
    QList<QUrl> failed;
    bool inGuiThread = true;
    bool withFocusWindow = true;
    // The connection has no context object, so the lambda runs directly in whichever thread emits
    // the signal. That is what lets the thread check notice an emission from the worker. Both
    // flags are combined with their earlier value, so a single wrong signal leaves them false.
    QObject::connect(&func, &DesktopFunc::openFailed, [&](const QUrl &url, QWindow *window) {
        failed << url;
        inGuiThread = inGuiThread && QThread::currentThread() == qApp->thread();
        withFocusWindow = withFocusWindow && window == &focused;
    });

    func.openFileUrl(QUrl::fromLocalFile(file).toString());
    func.openDir(launchers.bin.path());
    func.openWebUrl(QUrl("https://example.org/a"));
    func.openWebUrl(QUrl("javascript:alert(1)"));
    // The free function reports the failure in its return value as well, and the announcement
    // still arrives through func although func was not called.
    EXPECT_FALSE(openOnDesktop(QUrl::fromLocalFile(launchers.bin.path())));
    QThread *worker = QThread::create([&] { openOnDesktop(QUrl("https://example.org/from-worker")); });
    worker->start();
    ASSERT_TRUE(worker->wait(10000));
    delete worker;
    // Six openings are tried and five are announced: the file, the folder, the https link, the
    // folder again and the worker's link. The javascript address is refused before any launcher is
    // looked for.
    ASSERT_TRUE(waitUntil([&] { return failed.size() == 5; })) << failed.size();
    EXPECT_EQ(failed, (QList<QUrl>{QUrl::fromLocalFile(file), QUrl::fromLocalFile(launchers.bin.path()),
                                   QUrl("https://example.org/a"), QUrl::fromLocalFile(launchers.bin.path()),
                                   QUrl("https://example.org/from-worker")}));
    EXPECT_TRUE(inGuiThread);
    EXPECT_TRUE(withFocusWindow);

    launchers.installRecordingLauncher();
    // A failed ASSERT inside the helper returns only from the helper, so the test has to check for
    // it here to stop as well.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    func.openFileUrl(QUrl::fromLocalFile(file).toString());
    // The launcher is a separate process that finishes in its own time, so its record is polled
    // instead of being read once.
    ASSERT_TRUE(waitUntil([&] { return !launchers.recorded().isEmpty(); })) << "the launcher never ran";
    // The launcher receives the complete file URL, not a bare path.
    EXPECT_EQ(launchers.recorded(), QStringList{QUrl::fromLocalFile(file).toString()});
    EXPECT_EQ(failed.size(), 5);
}

TEST_F(DesktopFuncTest, ClipboardFormatFollowsItsPrecedence)
{
    const QString file = writeFile("a.bin", "x");
    struct Case {
        const char *name;
        // Builds new data for each case, since the clipboard keeps what it is given.
        std::function<QMimeData *()> make;
        DesktopFunc::Format format;
    };
    // An image wins over text. URLs count as FILE only when all of them are local and exist,
    // folders included: one missing path beside a real file turns the result to TEXT, as does a
    // web link. HTML alone is also TEXT, and a type of the test's own is UNKNOWN.
    const Case cases[] = {
        {"image and text",
         [] {
             auto *m = new QMimeData;
             m->setImageData(QImage(4, 4, QImage::Format_RGB32));
             m->setText("t");
             return m;
         },
         DesktopFunc::IMAGE},
        {"a copied file and a folder",
         [&] {
             auto *m = new QMimeData;
             m->setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(dir.path())});
             return m;
         },
         DesktopFunc::FILE},
        {"a web link with its text",
         [] {
             auto *m = new QMimeData;
             m->setUrls({QUrl("https://example.org/")});
             m->setText("https://example.org/");
             return m;
         },
         DesktopFunc::TEXT},
        {"a file and a missing one, with text",
         [&] {
             auto *m = new QMimeData;
             m->setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(dir.filePath("none"))});
             m->setText("x");
             return m;
         },
         DesktopFunc::TEXT},
        {"html only",
         [] {
             auto *m = new QMimeData;
             m->setHtml("<b>x</b>");
             return m;
         },
         DesktopFunc::TEXT},
        {"nothing known",
         [] {
             auto *m = new QMimeData;
             m->setData("application/x-velmora-test", "x");
             return m;
         },
         DesktopFunc::UNKNOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setClipboard(c.make());
        EXPECT_EQ(func.clipboardFormat(), c.format);
    }
}

// What a paste inserts into a rich field, as the composer inserts it, reads back from the
// field as the text copied: markup, entities, links, blanks, emoji, a mention and lines alike.
TEST_F(DesktopFuncTest, PastedTextReadsBackFromTheFieldAsCopied)
{
    // The wait comes before the first paste, so the emoji cases do not depend on how far the
    // table's index has come.
    EmojiTable::instance()->waitForIndex();
    struct Case {
        QString copied;
        QString readBack;
    };
    // Most cases come back unchanged, including "&lt; &#128512;", which must stay literal text and
    // not be decoded. One case differs on purpose: the line separator U+2028 reads back as a
    // newline and the object replacement character U+FFFC is dropped, while the ampersand after it
    // survives.
    const Case cases[] = {
        {QString::fromUtf8("X\U0001F600Y"), QString::fromUtf8("X\U0001F600Y")},
        {"<b>x</b>", "<b>x</b>"},
        {"a & b", "a & b"},
        {"\"q\" 'a'", "\"q\" 'a'"},
        {"https://a.b/?c=1&d=2", "https://a.b/?c=1&d=2"},
        {"x<y & z \"q\" https://a.b/?c=1&d=2", "x<y & z \"q\" https://a.b/?c=1&d=2"},
        {"  two  blanks\tand a tab ", "  two  blanks\tand a tab "},
        {"one\n\ntwo", "one\n\ntwo"},
        {QString::fromUtf8("one\u2028two\uFFFC&"), "one\ntwo&"},
        {"&lt; &#128512;", "&lt; &#128512;"},
        {QString::fromUtf8("hi @p/%41&amp;r \U0001F600\x06(42)\x05!"), QString::fromUtf8("hi @p/%41&amp;r \U0001F600\x06(42)\x05!")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.copied.toStdString());
        QGuiApplication::clipboard()->setText(c.copied);
        QTextDocument field;
        // getClipboardText returns HTML, so it is inserted as HTML; a character left unescaped
        // would be taken for markup here and be missing from the text read back.
        QTextCursor(&field).insertHtml(func.getClipboardText());
        EXPECT_EQ(documentToPlainText(&field), c.readBack);
    }
}

// 2000 characters of the copied text are kept, counted before escaping and as a person
// counts them: an emoji with its modifier or joined parts, a flag, an accented letter are
// one each, kept or dropped whole.
TEST_F(DesktopFuncTest, ALongPasteIsCutAfter2000WholeCharacters)
{
    EmojiTable::instance()->waitForIndex();
    // Leaves room for exactly one more character, so the one that follows decides whether the
    // limit counts whole characters or UTF-16 units.
    const QString a1999(1999, QLatin1Char('a'));
    struct Case {
        const char *what;
        QString copied;
        int kept; // UTF-16 units of the copied text
    };
    // The skin-toned emoji is two surrogate pairs, 4 units. The family is three pairs and two
    // joiners, 3 * 2 + 2 = 8. Of the two flags, 4 units each, only the first fits. The accented
    // letters take two units each, so 1998 letters and two of them make 2000 characters in 2002
    // units. The repeated "x<y&z " is 6 * 300 = 1800 characters and stays whole.
    const Case cases[] = {
        {"markup", QStringLiteral("ab<c>").repeated(1000), 2000},
        {"ampersands", QString(2500, QLatin1Char('&')), 2000},
        {"markup within the limit", QStringLiteral("x<y&z ").repeated(300), 1800},
        {"an emoji as the last", a1999 + QString::fromUtf8("😀b"), 1999 + 2},
        {"an emoji with a skin tone", a1999 + QString::fromUtf8("👍🏽b"), 1999 + 4},
        {"joined emoji", a1999 + QString::fromUtf8("👨‍👩‍👧b"), 1999 + 8},
        {"flags", a1999 + QString::fromUtf8("🇨🇳🇺🇸"), 1999 + 4},
        {"accents", QString(1998, QLatin1Char('a')) + QStringLiteral("é").repeated(3), 1998 + 4},
        {"one more letter", QString(2000, QLatin1Char('a')) + QLatin1Char('b'), 2000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QGuiApplication::clipboard()->setText(c.copied);
        QTextDocument field;
        QTextCursor(&field).insertHtml(func.getClipboardText());
        const QString pasted = documentToPlainText(&field);
        // Comparing inside EXPECT_TRUE makes a failure report the two sizes instead of printing
        // both long strings.
        EXPECT_TRUE(pasted == c.copied.left(c.kept)) << pasted.size() << " units pasted, " << c.kept << " expected";
    }
    QGuiApplication::clipboard()->setText(QString());
    EXPECT_EQ(func.getClipboardText(), QString());
}

// The composer keeps its first characters counted as the paste counts them, in a field
// filled as a paste fills it: emoji as images, a mention as a chip, lines as paragraphs.
// The cut falls between whole characters, an emoji image with its skin tone or its joined
// partners being one.
TEST_F(DesktopFuncTest, TheComposersCutKeepsWholeCharacters)
{
    EmojiTable::instance()->waitForIndex();
    QQuickTextDocument *doc = textEditDocument("textFormat: TextEdit.RichText");
    ASSERT_NE(doc, nullptr);
    // An empty document and a null one both give 0, so the result can serve as the end of a range
    // without a check.
    EXPECT_EQ(func.charactersEnd(doc, 3), 0);
    EXPECT_EQ(func.charactersEnd(nullptr, 3), 0);

    struct Case {
        const char *what;
        QString pasted;
        QString kept; // the first three characters
    };
    // The flag as the third character is kept with both its halves, and as the fourth it is
    // dropped with both. A line break counts as one character, and so does a whole mention. The
    // mention's literals are split after \x05 because the compiler would otherwise read the
    // following "bc" as more hex digits.
    const Case cases[] = {
        {"letters", "abcd", "abc"},
        {"fewer than three", "ab", "ab"},
        {"a flag as the third", QString::fromUtf8("ab\U0001F1E8\U0001F1F3c"), QString::fromUtf8("ab\U0001F1E8\U0001F1F3")},
        {"a flag as the fourth", QString::fromUtf8("abc\U0001F1E8\U0001F1F3"), "abc"},
        {"an emoji with a skin tone", QString::fromUtf8("ab\U0001F44D\U0001F3FDc"), QString::fromUtf8("ab\U0001F44D\U0001F3FD")},
        {"joined emoji", QString::fromUtf8("ab\U0001F468\u200D\U0001F469\u200D\U0001F467c"),
         QString::fromUtf8("ab\U0001F468\u200D\U0001F469\u200D\U0001F467")},
        {"an accent", QString::fromUtf8("abe\u0301c"), QString::fromUtf8("abe\u0301")},
        {"a line break", "ab\ncd", "ab\n"},
        {"a mention", QString::fromUtf8("a@Bob\x06(42)\x05" "bc"), QString::fromUtf8("a@Bob\x06(42)\x05" "b")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // One document serves all the cases, so the previous paste has to go first.
        doc->textDocument()->clear();
        QGuiApplication::clipboard()->setText(c.pasted);
        QTextCursor(doc->textDocument()).insertHtml(func.getClipboardText());
        // The result is a position in the document, not a length in the copied text: an emoji held
        // as an image and a mention held as a chip take up different room in the two. It is
        // therefore checked by reading the range back.
        const int end = func.charactersEnd(doc, 3);
        const QString kept = documentToPlainText(doc->textDocument(), 0, end);
        EXPECT_TRUE(kept == c.kept) << end << " positions keep \"" << kept.toStdString() << '"';
        // characterCount() includes the final paragraph separator, so the last position a cursor
        // can take is one less. For "ab" the count is 3 and the end may be at most 2.
        EXPECT_LE(end, doc->textDocument()->characterCount() - 1);
    }
}

TEST_F(DesktopFuncTest, CopyTextPutsTheParagraphsOnSeparateLines)
{
    QQuickTextDocument *doc = textEditDocument("text: \"first line\\nsecond\"");
    ASSERT_NE(doc, nullptr);

    // An end of -1 stands for the end of the document.
    func.copyText(doc, 0, -1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "first line\nsecond");
    // The end is exclusive: positions 6 to 14 are "line", the paragraph break at 10 and "seco",
    // and the "n" at 15 stays out.
    func.copyText(doc, 6, 15);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "line\nseco");
    // An empty range leaves the clipboard alone.
    func.copyText(doc, 3, 3);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "line\nseco");
}

TEST_F(DesktopFuncTest, ClipboardImageIsSavedAsPng)
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    // Only the last pixel of the last row differs, so a swapped axis, lost row or changed channel
    // order shows up when the file is read back.
    image.setPixel(2, 1, qRgb(250, 0, 5));
    QGuiApplication::clipboard()->setImage(image);

    const QList<QUrl> urls = func.getClipboardImage();
    ASSERT_EQ(urls.size(), 1);
    const QFileInfo saved(urls.at(0).toLocalFile());
    EXPECT_EQ(saved.absolutePath(), QFileInfo(screenshotDir()).absoluteFilePath());
    EXPECT_TRUE(QRegularExpression("^ScreenShot_\\d{8}_\\d{9}\\.png$").match(saved.fileName()).hasMatch())
        << saved.fileName().toStdString();
    // The saved image may be read and written by its owner only.
    EXPECT_EQ(modeOf(saved.filePath()), 0600);
    QFile file(saved.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // These eight bytes are the PNG signature, so the format is checked by content and not just by
    // the file's suffix.
    EXPECT_EQ(file.read(8), QByteArray("\x89PNG\r\n\x1a\n"));
    const QImage back(saved.filePath());
    EXPECT_EQ(back.size(), QSize(3, 2));
    // PNG is lossless, so the colours must match exactly.
    EXPECT_EQ(back.pixel(0, 0), qRgb(10, 200, 30));
    EXPECT_EQ(back.pixel(2, 1), qRgb(250, 0, 5));

    LogCapture log;
    QGuiApplication::clipboard()->setText("no image");
    EXPECT_TRUE(func.getClipboardImage().isEmpty());
    EXPECT_TRUE(log.contains("Save clipboard image failed"));
}

TEST_F(DesktopFuncTest, FilesAreRealOnlyWhenNotEmptyAndAreSavedWhereTheUserChose)
{
    const QString empty = writeFile("empty", "");
    const QString full = writeFile("full", "content");
    // An empty file, a missing path and a folder all count as not real; one with content does.
    EXPECT_FALSE(func.realFile(QUrl::fromLocalFile(empty)));
    EXPECT_FALSE(func.realFile(QUrl::fromLocalFile(dir.filePath("missing"))));
    EXPECT_FALSE(func.realFile(QUrl::fromLocalFile(dir.path())));
    EXPECT_TRUE(func.realFile(QUrl::fromLocalFile(full)));

    // An existing target is replaced, and its folder becomes the download folder. The copy
    // is the owner's alone, whatever the source's mode.
    ASSERT_TRUE(QDir(dir.path()).mkdir("chosen"));
    // The old content is longer than the new, so a copy that overwrote without truncating would
    // leave a tail behind "content".
    const QString target = writeFile("chosen/saved.txt", "older and longer");
    // The source is readable by group and others, which makes the 0600 expected of the copy differ
    // from the source's mode.
    ASSERT_TRUE(QFile::setPermissions(full, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    func.saveFileByUser(QUrl::fromLocalFile(full), QUrl::fromLocalFile(target));
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "content");
    EXPECT_EQ(modeOf(target), 0600);
    EXPECT_EQ(downloadDir(), dir.filePath("chosen"));

    // A target that is no local file copies nothing.
    func.saveFileByUser(QUrl::fromLocalFile(full), QUrl("https://example.org/saved.txt"));
    // The reverse case, a source that is no local file, must not leave an empty target behind
    // either.
    func.saveFileByUser(QUrl("https://example.org/a"), QUrl::fromLocalFile(dir.filePath("chosen/b")));
    EXPECT_FALSE(QFile::exists(dir.filePath("chosen/b")));
}

TEST_F(DesktopFuncTest, CursorsAreOverriddenAndRestored)
{
    // Gives -1 when no override cursor is set, a value that is no shape tested here.
    const auto shape = [] {
        const QCursor *cursor = QGuiApplication::overrideCursor();
        return cursor ? int(cursor->shape()) : -1;
    };
    func.showSplitCursor(1);
    EXPECT_EQ(shape(), Qt::SplitHCursor);
    func.showSplitCursor(2);
    EXPECT_EQ(shape(), Qt::SplitVCursor);
    // Zero still pushes an entry, one that repeats the current shape, so this call needs its own
    // restore like the others.
    func.showSplitCursor(0);
    EXPECT_EQ(shape(), Qt::SplitVCursor);
    func.showLinkCursor();
    EXPECT_EQ(shape(), Qt::PointingHandCursor);
    func.showSelectCursor();
    EXPECT_EQ(shape(), Qt::IBeamCursor);
    // Five cursors were pushed, so five restores unwind them in reverse. The vertical split
    // appears twice, for the calls with 0 and 2, and the last restore leaves no override at all.
    for (int expected : {int(Qt::PointingHandCursor), int(Qt::SplitVCursor), int(Qt::SplitVCursor),
                         int(Qt::SplitHCursor), -1}) {
        func.showNormalCursor();
        EXPECT_EQ(shape(), expected);
    }
}

TEST_F(DesktopFuncTest, TransparencyFollowsTheCompositingManagerSelection)
{
    EXPECT_EQ(func.osType(), DesktopFunc::LINUX);
    // The private X server runs no compositing manager.
    EXPECT_FALSE(func.supportTransparent());
    EXPECT_FALSE(DesktopFunc::compositingManagerRunning());

    // A client that takes the selection "_NET_WM_CM_S0" acts as one.
    xcb_connection_t *connection = xcb_connect(std::getenv("DISPLAY"), nullptr);
    // xcb_connect returns a connection object even when it fails, so the error has to be asked
    // for.
    ASSERT_FALSE(xcb_connection_has_error(connection));
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t owner = xcb_generate_id(connection);
    // The window is never shown. It exists because a selection needs a window as its owner, and an
    // input-only window of one pixel is enough.
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // The 13 is the length of the name, which xcb takes without a terminator. The 0 before it lets
    // the server create the atom when nobody has used the name yet.
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 13, "_NET_WM_CM_S0"), nullptr);
    ASSERT_NE(atom, nullptr);
    xcb_set_selection_owner(connection, owner, atom->atom, XCB_CURRENT_TIME);
    // xcb allocates replies with malloc and leaves them to the caller.
    std::free(atom);
    // Requests are buffered on the client side, and without the flush the change of owner might
    // not reach the server while the test waits for it.
    xcb_flush(connection);
    EXPECT_TRUE(waitUntil([] { return DesktopFunc::compositingManagerRunning(); }));
    // func was made before the selection had an owner, so a new object is asked.
    EXPECT_TRUE(DesktopFunc().supportTransparent());
    // Closing the connection destroys the window and thereby gives up the selection, so later
    // tests again find no compositing manager.
    xcb_disconnect(connection);

    // Setting the flag always announces the theme.
    QSignalSpy theme(&func, &DesktopFunc::themeChanged);
    // The second call sets the value already in place and must emit the signal all the same, which
    // gives a count of 2.
    func.setSupportTransparent(false);
    func.setSupportTransparent(false);
    EXPECT_EQ(theme.count(), 2);
}

} // namespace
} // namespace velmora::test
