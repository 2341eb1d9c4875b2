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
#include "media/EmojiTable.h"
#include "media/RichText.h"
#include "models/DesktopFunc.h"
#include "models/DesktopOpen.h"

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

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace velmora::test {
namespace {

class DesktopFuncTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    static void setClipboard(QMimeData *mime) { QGuiApplication::clipboard()->setMimeData(mime); }

    QTemporaryDir dir;
    OpenedUrls opened;
    DesktopFunc func;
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
        if (c.opens)
            expected << url << url;
    }
    EXPECT_EQ(opened.urls(), expected);

    // From another thread the opening is queued to the GUI thread.
    QThread *worker = QThread::create([] { openWebLink(QUrl("https://example.org/from-worker")); });
    worker->start();
    ASSERT_TRUE(worker->wait(10000));
    delete worker;
    ASSERT_TRUE(waitUntil([&] { return opened.urls().size() == expected.size() + 1; }));
    EXPECT_EQ(opened.urls().last(), QUrl("https://example.org/from-worker"));
    EXPECT_TRUE(opened.allInGuiThread());
}

TEST_F(DesktopFuncTest, FoldersAndFilesOpenAsLocalUrls)
{
    LogCapture log;
    const QString file = writeFile("report.txt", "x");
    const QString gone = writeFile("gone.txt", "x");
    ASSERT_TRUE(QFile::remove(gone));

    func.openDir(dir.path());
    func.openDir(dir.filePath("missing"));
    func.openDir(file);
    func.openFileUrl(QUrl::fromLocalFile(file).toString());
    func.openFileUrl(QUrl::fromLocalFile(gone).toString());
    func.openFileUrl(QStringLiteral("https://example.org/x.txt"));

    EXPECT_EQ(opened.urls(), (QList<QUrl>{QUrl::fromLocalFile(dir.path()), QUrl::fromLocalFile(file),
                                          QUrl::fromLocalFile(dir.path())}));
    EXPECT_TRUE(log.has(QtWarningMsg, "Not a directory"));
    EXPECT_TRUE(opened.allInGuiThread());
}

TEST_F(DesktopFuncTest, ClipboardFormatFollowsItsPrecedence)
{
    const QString file = writeFile("a.bin", "x");
    struct Case {
        const char *name;
        std::function<QMimeData *()> make;
        DesktopFunc::Format format;
    };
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
// field as the text copied: markup, entities, links, blanks, emoji and lines alike.
TEST_F(DesktopFuncTest, PastedTextReadsBackFromTheFieldAsCopied)
{
    EmojiTable::instance()->waitForIndex();
    struct Case {
        QString copied;
        QString readBack;
    };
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
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.copied.toStdString());
        QGuiApplication::clipboard()->setText(c.copied);
        QTextDocument field;
        QTextCursor(&field).insertHtml(func.getClipboardText());
        EXPECT_EQ(documentToPlainText(&field), c.readBack);
    }
}

// 2000 characters of the escaped text are kept, fewer where the cut would split an entity
// or an emoji.
TEST_F(DesktopFuncTest, ALongPasteIsCutBetweenWholeCharacters)
{
    EmojiTable::instance()->waitForIndex();
    struct Case {
        QString copied;
        int kept; // characters of the copied text
    };
    // "ab<c>" escapes to 11 characters: 181 of them take 1991, then "ab", "<" (4) and "c"
    // fit the 9 left, ">" (4) does not.
    const QString units = QStringLiteral("ab<c>").repeated(1000);
    const Case cases[] = {
        {units, 181 * 5 + 4},
        {QString(1999, QLatin1Char('a')) + QString::fromUtf8("\U0001F600"), 1999},
        {QString(2000, QLatin1Char('a')) + QLatin1Char('b'), 2000},
    };
    for (const Case &c : cases) {
        QGuiApplication::clipboard()->setText(c.copied);
        QTextDocument field;
        QTextCursor(&field).insertHtml(func.getClipboardText());
        EXPECT_EQ(documentToPlainText(&field), c.copied.left(c.kept)) << c.kept;
    }
    QGuiApplication::clipboard()->setText(QString());
    EXPECT_EQ(func.getClipboardText(), QString());
}

TEST_F(DesktopFuncTest, CopyTextPutsTheParagraphsOnSeparateLines)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.15\nTextEdit { text: \"first line\\nsecond\" }", QUrl());
    std::unique_ptr<QObject> edit(component.create());
    ASSERT_TRUE(edit) << component.errorString().toStdString();
    auto *doc = edit->property("textDocument").value<QQuickTextDocument *>();
    ASSERT_NE(doc, nullptr);

    func.copyText(doc, 0, -1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "first line\nsecond");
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
    image.setPixel(2, 1, qRgb(250, 0, 5));
    QGuiApplication::clipboard()->setImage(image);

    const QList<QUrl> urls = func.getClipboardImage();
    ASSERT_EQ(urls.size(), 1);
    const QFileInfo saved(urls.at(0).toLocalFile());
    EXPECT_EQ(saved.absolutePath(), QFileInfo(screenshotDir()).absoluteFilePath());
    EXPECT_TRUE(QRegularExpression("^ScreenShot_\\d{8}_\\d{9}\\.png$").match(saved.fileName()).hasMatch())
        << saved.fileName().toStdString();
    EXPECT_EQ(modeOf(saved.filePath()), 0600);
    QFile file(saved.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(8), QByteArray("\x89PNG\r\n\x1a\n"));
    const QImage back(saved.filePath());
    EXPECT_EQ(back.size(), QSize(3, 2));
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
    EXPECT_FALSE(func.realFile(QUrl::fromLocalFile(empty)));
    EXPECT_FALSE(func.realFile(QUrl::fromLocalFile(dir.filePath("missing"))));
    EXPECT_FALSE(func.realFile(QUrl::fromLocalFile(dir.path())));
    EXPECT_TRUE(func.realFile(QUrl::fromLocalFile(full)));

    // An existing target is replaced, and its folder becomes the download folder. The copy
    // is the owner's alone, whatever the source's mode.
    ASSERT_TRUE(QDir(dir.path()).mkdir("chosen"));
    const QString target = writeFile("chosen/saved.txt", "older and longer");
    ASSERT_TRUE(QFile::setPermissions(full, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    func.saveFileByUser(QUrl::fromLocalFile(full), QUrl::fromLocalFile(target));
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "content");
    EXPECT_EQ(modeOf(target), 0600);
    EXPECT_EQ(downloadDir(), dir.filePath("chosen"));

    // A target that is no local file copies nothing.
    func.saveFileByUser(QUrl::fromLocalFile(full), QUrl("https://example.org/saved.txt"));
    func.saveFileByUser(QUrl("https://example.org/a"), QUrl::fromLocalFile(dir.filePath("chosen/b")));
    EXPECT_FALSE(QFile::exists(dir.filePath("chosen/b")));
}

TEST_F(DesktopFuncTest, CursorsAreOverriddenAndRestored)
{
    const auto shape = [] {
        const QCursor *cursor = QGuiApplication::overrideCursor();
        return cursor ? int(cursor->shape()) : -1;
    };
    func.showSplitCursor(1);
    EXPECT_EQ(shape(), Qt::SplitHCursor);
    func.showSplitCursor(2);
    EXPECT_EQ(shape(), Qt::SplitVCursor);
    func.showSplitCursor(0);
    EXPECT_EQ(shape(), Qt::SplitVCursor);
    func.showLinkCursor();
    EXPECT_EQ(shape(), Qt::PointingHandCursor);
    func.showSelectCursor();
    EXPECT_EQ(shape(), Qt::IBeamCursor);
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
    ASSERT_FALSE(xcb_connection_has_error(connection));
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t owner = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 13, "_NET_WM_CM_S0"), nullptr);
    ASSERT_NE(atom, nullptr);
    xcb_set_selection_owner(connection, owner, atom->atom, XCB_CURRENT_TIME);
    std::free(atom);
    xcb_flush(connection);
    EXPECT_TRUE(waitUntil([] { return DesktopFunc::compositingManagerRunning(); }));
    EXPECT_TRUE(DesktopFunc().supportTransparent());
    xcb_disconnect(connection);

    // Setting the flag always announces the theme.
    QSignalSpy theme(&func, &DesktopFunc::themeChanged);
    func.setSupportTransparent(false);
    func.setSupportTransparent(false);
    EXPECT_EQ(theme.count(), 2);
}

} // namespace
} // namespace velmora::test
