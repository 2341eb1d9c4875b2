// The workbench's parts that need no web page: the authorisation dialog and the app icon,
// the window frame, the picture button, the catalogue, the origin rule and the reader of
// standard input.

#include "AppIcon.h"
#include "AppRecord.h"
#include "CatalogueCheck.h"
#include "DialogResponder.h"
#include "FakeService.h"
#include "ImageButton.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "PollerThread.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "TestEnvironment.h"
#include "TestPki.h"
#include "TitleBar.h"
#include "TitleControl.h"
#include "WorkAuthorizeUi.h"

#include <QBuffer>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <unistd.h>

using namespace velmora;
using velmora::test::DialogResponder;
using velmora::test::waitUntil;

namespace {

// Converts to one fixed pixel format, because QImage's == calls two images of different formats
// unequal even when their pixels look alike.
QImage imageOf(const QPixmap &pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage svgImage(const QString &path, int size)
{
    return imageOf(QIcon(path).pixmap(size, size));
}

TEST(WorkAuthorizeUiTest, EachWayOutGivesItsResult)
{
    const struct {
        DialogResponder::Answer answer;
        int result;
    } cases[] = {
        {DialogResponder::Answer::Authorize, 1},
        {DialogResponder::Answer::NotNow, 2},
        {DialogResponder::Answer::CloseButton, 0},
        {DialogResponder::Answer::Escape, 0},
    };
    for (const auto &c : cases) {
        // The responder has to exist before exec(), which does not return until the dialog has
        // finished.
        DialogResponder responder(c.answer);
        auto *dialog = new WorkAuthorizeUi("App", QString(), nullptr);
        EXPECT_EQ(dialog->exec(), c.result);
        // A result of 0 could also come from a dialog that closed by other means; the count ties
        // it to the one answer given here.
        EXPECT_EQ(responder.answered(), 1);
    }
}

class AppIconTest : public ::testing::Test {
protected:
    // A 100 x 40 picture, red on the left half and blue on the right, as PNG bytes.
    static QByteArray widePng()
    {
        QImage image(100, 40, QImage::Format_ARGB32);
        image.fill(Qt::red);
        for (int y = 0; y < 40; ++y)
            for (int x = 50; x < 100; ++x)
                image.setPixelColor(x, y, Qt::blue);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    // Built with the fixture, so it is in place before a test body creates the widgets whose log
    // lines it looks for.
    velmora::test::LogCapture m_log;
};

TEST_F(AppIconTest, IconIsStretchedTo64WithRoundedCorners)
{
    const QImage icon = imageOf(AppIcon::makeRoundedIcon(widePng()));
    ASSERT_EQ(icon.size(), QSize(64, 64));
    for (const QPoint corner : {QPoint(0, 0), QPoint(63, 0), QPoint(0, 63), QPoint(63, 63)})
        EXPECT_EQ(qAlpha(icon.pixel(corner)), 0) << corner.x() << "," << corner.y();
    // Stretched, not cropped: the halves of the picture are the halves of the icon.
    EXPECT_EQ(icon.pixelColor(16, 32), QColor(Qt::red));
    // Column 50 of the picture, the seam, lands on column 32 (50 x 64 / 100). Columns 16 and 47
    // lie well clear of it, where smoothing cannot mix the two colours.
    EXPECT_EQ(icon.pixelColor(47, 32), QColor(Qt::blue));
    // Fitted with its proportions kept, the picture would be 64 x 26 and, if centred, leave row 2
    // empty. Red there shows that the height is filled too.
    EXPECT_EQ(icon.pixelColor(16, 2), QColor(Qt::red));
    EXPECT_TRUE(AppIcon::makeRoundedIcon("not an image").isNull());
}

TEST_F(AppIconTest, DialogShowsDownloadedIconOrKeepsTheDefault)
{
    velmora::test::FakeService plain;
    plain.on("GET", "/icon.png", velmora::test::FakeResponse::ok(widePng().toStdString(), "image/png"));
    ASSERT_TRUE(plain.start());
    const QString root = QString::fromStdString(velmora::test::TestEnvironment::current()->root());
    velmora::test::TestPki pki(root.toStdString());
    ASSERT_TRUE(pki.ok());
    velmora::test::FakeService untrusted(pki);
    untrusted.on("GET", "/icon.png", velmora::test::FakeResponse::ok(widePng().toStdString(), "image/png"));
    ASSERT_TRUE(untrusted.start());
    const QImage defaultIcon = svgImage(":/images/benchDefaultIcon.svg", 64);

    WorkAuthorizeUi withoutUrl("App", QString(), nullptr);
    EXPECT_EQ(imageOf(withoutUrl.appImageLabel()->pixmap(Qt::ReturnByValue)), defaultIcon);

    WorkAuthorizeUi fromUntrusted("App", QString::fromStdString(untrusted.baseUrl()) + "/icon.png", nullptr);
    // The load is asynchronous. Without waiting for its failure, the next check would pass merely
    // because the default icon had not been replaced yet.
    ASSERT_TRUE(waitUntil([&] { return m_log.contains("load icon failed:"); }));
    EXPECT_EQ(imageOf(fromUntrusted.appImageLabel()->pixmap(Qt::ReturnByValue)), defaultIcon);
    // No request was counted, so the load failed before the icon was even asked for.
    EXPECT_EQ(untrusted.requestCount(), 0u);

    WorkAuthorizeUi fromServer("App", QString::fromStdString(plain.baseUrl()) + "/icon.png", nullptr);
    // Reads the label afresh on each call, since the download replaces its pixmap later; an image
    // taken once would never change.
    auto shown = [&] { return imageOf(fromServer.appImageLabel()->pixmap(Qt::ReturnByValue)); };
    ASSERT_TRUE(waitUntil([&] { return shown() != defaultIcon; }));
    EXPECT_EQ(shown().size(), QSize(64, 64));
    EXPECT_EQ(shown().pixelColor(16, 32), QColor(Qt::red));
    EXPECT_EQ(qAlpha(shown().pixel(0, 0)), 0);
}

TEST(MainWindowTest, TitleDoubleClickMaximisesAndRestores)
{
    MainWindow window(nullptr);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, test::kWaitBoundMs));
    const QImage maximizeIcon = svgImage(":/images/maximize-window.svg", 8);
    const QImage normalizeIcon = svgImage(":/images/normalize-window.svg", 8);
    auto margin = [&] { return window.outerLayout()->contentsMargins().left(); };
    auto buttonIcon = [&] { return imageOf(window.titleBar()->maxButton()->normalPixmap()); };
    EXPECT_EQ(window.size(), QSize(896, 640));
    EXPECT_EQ(margin(), 4);
    EXPECT_EQ(buttonIcon(), maximizeIcon);
    EXPECT_EQ(window.resizeEdgesAt({2, 2}), Qt::LeftEdge | Qt::TopEdge);

    QTest::mouseDClick(window.titleBar()->titleControl(), Qt::LeftButton);
    // The window system may apply the new state some time after the double click, so the test
    // waits for it before looking at margin and icon.
    ASSERT_TRUE(waitUntil([&] { return window.isMaximized(); }));
    EXPECT_EQ(margin(), 0);
    EXPECT_EQ(buttonIcon(), normalizeIcon);
    // The same point gave the top left corner before: a maximised window offers no edge to drag.
    EXPECT_EQ(window.resizeEdgesAt({2, 2}), Qt::Edges());

    QTest::mouseDClick(window.titleBar()->titleControl(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !window.isMaximized(); }));
    EXPECT_EQ(margin(), 4);
    EXPECT_EQ(buttonIcon(), maximizeIcon);
}

TEST(MainWindowTest, BorderZonesPickTheEdges)
{
    const QSize size(896, 640);
    // The table pins the limits of the zones for 896 x 640. Column 8 still belongs to the left
    // edge and 9 does not; 888 (896 - 8) belongs to the right edge and 887 does not. Rows behave
    // alike, with 8 and 632 inside, 9 and 631 outside. Where two zones meet, both edges are
    // returned.
    const struct {
        QPoint pos;
        Qt::Edges edges;
    } cases[] = {
        {{0, 0}, Qt::LeftEdge | Qt::TopEdge},
        {{8, 8}, Qt::LeftEdge | Qt::TopEdge},
        {{9, 9}, {}},
        {{895, 0}, Qt::RightEdge | Qt::TopEdge},
        {{0, 639}, Qt::LeftEdge | Qt::BottomEdge},
        {{888, 632}, Qt::RightEdge | Qt::BottomEdge},
        {{887, 631}, {}},
        {{4, 300}, Qt::LeftEdge},
        {{890, 300}, Qt::RightEdge},
        {{400, 3}, Qt::TopEdge},
        {{400, 635}, Qt::BottomEdge},
        {{400, 300}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MainWindow::borderEdges(c.pos, size), c.edges) << c.pos.x() << "," << c.pos.y();
    // A window narrower than both zones: the left edge is tested first.
    EXPECT_EQ(MainWindow::borderEdges({5, 50}, {12, 100}), Qt::LeftEdge);
}

TEST(ImageButtonTest, ClicksOnlyOnReleaseInside)
{
    ImageButton button(QPixmap(8, 8), QPixmap());
    button.resize(40, 24);
    QSignalSpy clicked(&button, &ImageButton::clicked);
    // The press is at (20, 12) in each case and only the release moves. The button covers columns
    // 0 to 39 and rows 0 to 23, so (60, 12) is past its right side, (20, -5) above it, and (0, 0)
    // still inside.
    const struct {
        QPoint release;
        int clicks;
    } cases[] = {{{20, 12}, 1}, {{60, 12}, 0}, {{20, -5}, 0}, {{0, 0}, 1}};
    for (const auto &c : cases) {
        clicked.clear();
        QTest::mousePress(&button, Qt::LeftButton, {}, {20, 12});
        QTest::mouseRelease(&button, Qt::LeftButton, {}, c.release);
        EXPECT_EQ(clicked.count(), c.clicks) << c.release.x() << "," << c.release.y();
    }
}

TEST(WorkbenchCatalogueTest, TranslatesTheTitleVelmoraLooksFor)
{
    QTranslator translator;
    ASSERT_TRUE(translator.load(":/langs/workbench.zh-CN.qm"));
    // Installed before the window is built, so that a title translated during construction is
    // already looked up in this catalogue.
    QCoreApplication::installTranslator(&translator);
    MainWindow window(nullptr);
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("哈布鲁克维尔莫拉工作台"));
    // Lookup goes by context and source text together; without a matching entry translate() would
    // return "Close" itself.
    EXPECT_EQ(QCoreApplication::translate("velmora::TabWidget", "Close"), QString::fromUtf8("关闭"));
    QCoreApplication::removeTranslator(&translator);
}

TEST(WorkbenchCatalogueTest, EveryTextOfTheSourcesIsTranslated)
{
    const QStringList missing = velmora::test::untranslatedTexts(QStringLiteral(WB_CATALOGUE), QStringLiteral(VM_LUPDATE),
                                                                 QStringLiteral(WB_SOURCE_DIR));
    EXPECT_TRUE(missing.isEmpty()) << "untranslated (run the workbench_lupdate target and translate them):\n"
                                   << missing.join(QLatin1Char('\n')).toStdString();
}

TEST(AppRecordTest, OnlyPagesOfTheStartPageOriginAreServed)
{
    AppRecord app;
    app.url = "https://apps.example.com/start/index.html?vm_platform_enterprise_id=7";
    // Scheme, host and port decide, while path, query and fragment do not. Port 443 is the https
    // default, so naming it changes nothing, and the case of the host is ignored. The host ending
    // in evil.net begins with the right name, so comparing only the leading text would let it
    // through.
    const struct {
        const char *page;
        bool served;
    } cases[] = {
        {"https://apps.example.com/other/page.html#x", true},
        {"https://apps.example.com:443/", true},
        {"https://APPS.example.com/", true},
        {"https://apps.example.com:8443/", false},
        {"http://apps.example.com/", false},
        {"https://evil.example.com/", false},
        {"https://apps.example.com.evil.net/", false},
        {"data:text/html,hello", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(app.servesOrigin(QUrl(c.page)), c.served) << c.page;

    AppRecord plain;
    plain.url = "http://127.0.0.1:8080/app.html";
    EXPECT_TRUE(plain.servesOrigin(QUrl("http://127.0.0.1:8080/x")));
    EXPECT_FALSE(plain.servesOrigin(QUrl("http://127.0.0.1/x")));
    // A record without a start page has no origin to match, so it serves nothing, not even a page
    // that has no host itself.
    AppRecord noUrl;
    EXPECT_FALSE(noUrl.servesOrigin(QUrl("about:blank")));
}

class PollerThreadTest : public ::testing::Test {
protected:
    // With O_CLOEXEC a program started meanwhile does not inherit the write end, which would hold
    // the pipe open and keep the end of input from arriving.
    void SetUp() override { ASSERT_EQ(::pipe2(m_pipe, O_CLOEXEC), 0); }
    void TearDown() override
    {
        for (int fd : m_pipe)
            if (fd >= 0)
                ::close(fd);
    }
    void write(const QByteArray &bytes) { ASSERT_EQ(::write(m_pipe[1], bytes.constData(), bytes.size()), bytes.size()); }

    // -1 marks an end that is not open. GoogleTest runs TearDown() even after a fatal failure in
    // SetUp(), and the loop there then skips both.
    int m_pipe[2] = {-1, -1};
    velmora::test::LogCapture m_log;
};

TEST_F(PollerThreadTest, HandsOverLinesAndQuitsAtTheEnd)
{
    PollerThread poller(m_pipe[0]);
    QStringList lines;
    // No receiver object is given, so the lambda runs in whichever thread emits the signal. The
    // list is read only after exec() has returned.
    QObject::connect(&poller, &PollerThread::proxyCommandReceived, [&](const QString &line) { lines << line; });
    // Covers both line endings and an empty line: these bytes give "one" without its carriage
    // return, "two" and "".
    write("one\r\ntwo\n\n");
    // Two characters of three UTF-8 bytes each and the line feed make the 7 bytes.
    write(QByteArray("\xe4\xb8\xad\xe6\x96\x87\n", 7));
    write("last without line break");
    ::close(m_pipe[1]);
    // Keeps TearDown() from closing the number a second time, when it may already belong to
    // another file.
    m_pipe[1] = -1;
    poller.start();

    // Bounds the test: if the poller never ends the event loop, exec() returns 99 instead of the
    // expected 0.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(lines, QStringList({"one", "two", "", QString::fromUtf8("中文"), "last without line break"}));
    EXPECT_TRUE(m_log.contains("Standard input channel has been closed"));
}

TEST_F(PollerThreadTest, StopsWhileWaitingForInput)
{
    PollerThread poller(m_pipe[0]);
    poller.start();
    // Stopping earlier could catch the thread before it has begun to run, which is not the case
    // meant here.
    ASSERT_TRUE(waitUntil([&] { return m_log.contains("Poller thread running"); }));

    // The input stays open: the thread must end because it is told to, not by a read.
    auto stopped = std::async(std::launch::async, [&] { poller.stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(poller.isFinished());
    EXPECT_TRUE(m_log.contains("Poller thread stopped"));
    EXPECT_FALSE(m_log.contains("Standard input channel has been closed"));
}

} // namespace
