// The workbench's tabs, bridge and authorisation dialog in this process, on the test web
// app's pages: what the user's answers do to the tab and to what velmora receives, and
// how pages and tabs behave.

#include "Channel.h"
#include "DialogResponder.h"
#include "ImageButton.h"
#include "JsonStream.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "ProxyMessages.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "TabWidget.h"
#include "TestWebApp.h"
#include "TitleBar.h"
#include "WebView.h"
#include "Workbench.h"
#include "WorkbenchUi.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace velmora;
using velmora::test::DialogResponder;
using velmora::test::openCommand;
using velmora::test::requestData;
using velmora::test::TestWebApp;
using velmora::test::waitUntil;

namespace {

constexpr int kPageTimeoutMs = 90000;

class WorkbenchUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_app.ok());
        ASSERT_EQ(::pipe2(m_output, O_CLOEXEC), 0);
        ::fcntl(m_output[0], F_SETFL, O_NONBLOCK);
        m_workbench = std::make_unique<Workbench>(false, -1, m_output[1]);
        m_ui = std::make_unique<WorkbenchUi>(m_workbench.get());
    }

    void TearDown() override
    {
        m_ui.reset();
        m_workbench.reset();
        ::close(m_output[0]);
        ::close(m_output[1]);
    }

    // Opens the app's tab as velmora's "open" does and waits for its page to run.
    void open(const QString &enterpriseId, const QString &appId, bool authorized, const QString &mode = "idle")
    {
        const QString label = enterpriseId + "." + appId;
        m_workbench->handleProxyCommand(QString::fromUtf8(
            openCommand(enterpriseId, appId, m_app.pageUrl(enterpriseId, {{"mode", mode}, {"app", label}}), authorized)));
        ASSERT_FALSE(m_app.waitForReport(label, "loaded", kPageTimeoutMs).isNull()) << label.toStdString();
    }

    TabWidget *tabs() const { return m_ui->mainWindow()->tabWidget(); }
    WebView *view(const QString &key) const { return tabs()->webView(tabs()->indexOfApp(key)); }

    // Makes the page of the app's tab ask for authorisation with that app key.
    void ask(const QString &key, const QString &appKey)
    {
        view(key)->page()->runJavaScript(QString("ask('%1')").arg(appKey));
    }

    // Everything written to velmora so far.
    QList<QJsonObject> requests()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_output[0], buffer, sizeof buffer)) > 0)
            m_written.append(buffer, static_cast<int>(n));
        return velmora::test::splitJsonObjects(m_written);
    }

    // The number of the request written to velmora at index.
    int sequence(int index) { return requests().at(index).value("sequence").toInt(-1); }

    bool waitForRequests(int count)
    {
        return waitUntil([&] { return requests().size() >= count; }, kPageTimeoutMs);
    }

    velmora::test::LogCapture m_log;
    TestWebApp m_app;
    int m_output[2] = {-1, -1};
    QByteArray m_written;
    std::unique_ptr<Workbench> m_workbench;
    std::unique_ptr<WorkbenchUi> m_ui;
};

TEST_F(WorkbenchUiTest, DialogAnswersDecideTabAndRequestAndFollowGrants)
{
    open("E1", "d1", false);
    open("E1", "d2", false);
    open("E1", "d3", false);
    DialogResponder responder(DialogResponder::Answer::NotNow);

    // "暂不授权": the tab stays and velmora hears nothing.
    ask("E1.d1", "K1");
    ASSERT_TRUE(waitUntil([&] { return m_log.contains("Auth confirm rejected"); }, kPageTimeoutMs));
    EXPECT_EQ(responder.answered(), 1);
    EXPECT_EQ(tabs()->count(), 3);

    // The close button and Escape close the tab as well.
    responder.setAnswer(DialogResponder::Answer::CloseButton);
    ask("E1.d1", "K1");
    ASSERT_TRUE(waitUntil([&] { return tabs()->indexOfApp("E1.d1") < 0; }, kPageTimeoutMs));
    responder.setAnswer(DialogResponder::Answer::Escape);
    ask("E1.d3", "K3");
    ASSERT_TRUE(waitUntil([&] { return tabs()->indexOfApp("E1.d3") < 0; }, kPageTimeoutMs));
    EXPECT_EQ(responder.answered(), 3);
    EXPECT_EQ(tabs()->count(), 1);
    EXPECT_TRUE(requests().isEmpty());

    // Authorising sends the request as confirmed, and the next one goes without asking.
    responder.setAnswer(DialogResponder::Answer::Authorize);
    ask("E1.d2", "K2");
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(requests().at(0).value("data").toObject(), requestData("d2", "K2", "E1", true));
    ask("E1.d2", "K2");
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(requests().at(1).value("data").toObject(), requestData("d2", "K2", "E1", false));
    EXPECT_EQ(responder.answered(), 4);

    // velmora reopens the app as no longer authorised: the dialog is back.
    m_workbench->handleProxyCommand(QString::fromUtf8(
        openCommand("E1", "d2", m_app.pageUrl("E1", {{"mode", "idle"}, {"app", "E1.d2"}}), false)));
    ask("E1.d2", "K2");
    ASSERT_TRUE(waitForRequests(3));
    EXPECT_EQ(requests().at(2).value("data").toObject(), requestData("d2", "K2", "E1", true));
    EXPECT_EQ(responder.answered(), 5);
    EXPECT_EQ(m_app.pageFetches("app", "E1.d2"), 1);
}

TEST_F(WorkbenchUiTest, EarlyRequestsKeepOnlyTheLast)
{
    const QString label = "E1.e1";
    m_workbench->handleProxyCommand(QString::fromUtf8(
        openCommand("E1", "e1", m_app.pageUrl("E1", {{"mode", "early"}, {"app", label}}), true)));
    const QString attempt = m_app.waitForReport(label, "early-down", kPageTimeoutMs);
    ASSERT_FALSE(attempt.isNull());

    const QString second = "SECOND-" + attempt;
    ASSERT_TRUE(waitUntil([&] {
        for (const QJsonObject &request : requests()) {
            if (request.value("data").toObject().value("app_key") == second)
                return true;
        }
        return false;
    }, kPageTimeoutMs));
    for (const QJsonObject &request : requests())
        EXPECT_NE(request.value("data").toObject().value("app_key"), "FIRST-" + attempt);
}

TEST_F(WorkbenchUiTest, AnswersReachOnlyThePagesOfTheApp)
{
    // The page left for another origin before velmora answered: the answer is dropped.
    open("E1", "o1", true);
    TestWebApp foreign;
    ASSERT_TRUE(foreign.ok());
    ask("E1.o1", "KO");
    ASSERT_TRUE(waitForRequests(1));
    const QString away = foreign.pageUrl("E1", {{"mode", "idle"}, {"app", "away"}});
    view("E1.o1")->page()->runJavaScript(QString("location.href = '%1'").arg(away));
    ASSERT_FALSE(foreign.waitForReport("away", "loaded", kPageTimeoutMs).isNull());
    QSignalSpy toPage(view("E1.o1")->channel(), &Channel::response);
    // Requests are numbered process-wide: answer the number the request carried.
    m_workbench->handleProxyCommand(QString::fromUtf8(velmora::test::authResponse(sequence(0), true, "code-o1")));
    EXPECT_EQ(toPage.count(), 0);
    EXPECT_TRUE(m_log.contains("answer dropped"));

    // The tab closed before velmora answered: the answer is dropped, nothing breaks.
    open("E1", "c1", true);
    ask("E1.c1", "KC");
    ASSERT_TRUE(waitForRequests(2));
    QPointer<Channel> channel = view("E1.c1")->channel();
    tabs()->closeTab(tabs()->indexOfApp("E1.c1"));
    // Outside an event loop the tab's deferred deletion must be asked for.
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return channel.isNull();
    }));
    m_log.clear();
    m_workbench->handleProxyCommand(QString::fromUtf8(velmora::test::authResponse(sequence(1), true, "code-c1")));
    EXPECT_TRUE(m_log.contains(QString("Tab of request %1 is closed, answer dropped").arg(sequence(1))));
    EXPECT_EQ(m_workbench->pendingRequests(), 0);
}

TEST_F(WorkbenchUiTest, UploadsGetNoFileAndClosingQuits)
{
    open("E1", "u1", true);
    MainWindow *window = m_ui->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, test::kWaitBoundMs));

    // The page's file input fills the view: a real click asks for files and gets none.
    QWidget *content = view("E1.u1")->focusProxy();
    ASSERT_NE(content, nullptr);
    QTest::mouseClick(content, Qt::LeftButton, {}, content->rect().center());
    ASSERT_TRUE(waitUntil([&] { return m_log.contains("Choose files:"); }, kPageTimeoutMs));
    int chosen = -1;
    view("E1.u1")->page()->runJavaScript("document.getElementById('upload').files.length",
                                         [&](const QVariant &count) { chosen = count.toInt(); });
    ASSERT_TRUE(waitUntil([&] { return chosen >= 0; }));
    EXPECT_EQ(chosen, 0);

    // The close button quits even while tabs are open.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(10000);
    QTimer::singleShot(0, [&] { QTest::mouseClick(window->titleBar()->closeButton(), Qt::LeftButton); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(tabs()->count(), 1);

    // So does closing the last tab.
    open("E1", "u2", true);
    QTimer::singleShot(0, [&] {
        while (tabs()->count() > 0)
            tabs()->closeTab(0);
    });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(m_log.contains("No tab exist, quit app"));
}

} // namespace
