// velmora's workbench proxy driving the real workbench program under Xvfb: an app opens in
// the program, its page asks for authorisation, and the answer comes from the fake service
// through the workbench service; a page of an app the user never authorised is refused
// without asking the server; the window is found by its translated title; logout ends the
// program through the end of its input. The private server's CA that velmora was given
// reaches the program: an app's icon from that server loads.

#include "LogCapture.h"
#include "SolidPng.h"
#include "TestWebApp.h"
#include "WorkbenchFixture.h"

#include "business/workbench/WorkbenchProxy.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTranslator>

#include <future>

namespace velmora::test {
namespace {

constexpr int kPageTimeoutMs = 90000;

class WorkbenchRoundTripTest : public WorkbenchFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(catalogue.load(QStringLiteral(":/langs/zh-CN.qm")));
        QCoreApplication::installTranslator(&catalogue);
        WorkbenchFixture::SetUp();
        ASSERT_TRUE(web.ok());
    }
    void TearDown() override
    {
        drainHttpThreads();
        proxy.reset();
        QCoreApplication::removeTranslator(&catalogue);
    }

    bool open(const QString &appId, const QString &key, const QString &icon = QString(), bool authorized = true)
    {
        const QString entId = QString::number(kEnterprise);
        std::promise<bool> answer;
        proxy->open(entId, appId, appId, icon, web.pageUrl(entId, {{"mode", "ask"}, {"key", key}, {"app", appId}}),
                    authorized, [&answer](bool ok) { answer.set_value(ok); });
        auto future = answer.get_future();
        return future.wait_for(std::chrono::milliseconds(kPageTimeoutMs)) == std::future_status::ready && future.get();
    }

    QTranslator catalogue;
    TestWebApp web;
    std::unique_ptr<WorkbenchProxy> proxy =
        std::make_unique<WorkbenchProxy>(QStringLiteral(WORKBENCH_PATH), service, WorkbenchProxy::kQuitWaitMs);
};

TEST_F(WorkbenchRoundTripTest, APageObtainsItsCodeFromTheServiceThroughVelmora)
{
    signInAlice();
    store->setApps(kEnterprise, QJsonArray{appJson("a1", "记账", "key-1"), appJson("a2", "审批", "key-2")});
    fetchApps(kEnterprise);
    ASSERT_TRUE(waitUntil([&] { return appsUpdated.count() == 1; }, kWaitMs));
    service->authorizeApp(kEnterprise, "a1");

    LogCapture log;
    ASSERT_TRUE(open("a1", "key-1"));
    const QString answer = web.waitForReport("a1", "answer", kPageTimeoutMs);
    ASSERT_EQ(store->issuedCodes().size(), 1u) << answer.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(answer.toUtf8()).object(),
              (QJsonObject{{"vm_platform_error_code", 0},
                           {"vm_platform_result", QString::fromStdString(store->issuedCodes().front())}}));

    // The second open raises the window found by its title, then the page of an app the
    // user never authorised is refused without a server call.
    ASSERT_TRUE(open("a2", "key-2"));
    EXPECT_FALSE(log.contains(QStringLiteral("Fail to find workbench window")));
    EXPECT_EQ(QJsonDocument::fromJson(web.waitForReport("a2", "answer", kPageTimeoutMs).toUtf8()).object(),
              (QJsonObject{{"vm_platform_error_code", -1}, {"vm_platform_result", ""}}));
    EXPECT_EQ(store->issuedCodes().size(), 1u);
    EXPECT_EQ(im.http().requestCount("POST", "/api/sdk/v1/sso/authorize"), 1u);

    // Logout: the program quits at the end of its input, in time.
    emit AppSignals::instance()->appLogout();
    ASSERT_TRUE(waitUntil([&] { return !proxy->running(); }, kPageTimeoutMs));
    EXPECT_FALSE(log.contains(QStringLiteral("Workbench did not quit")));
    // A sanitizer's report at its end shows as an exit code of its own.
    EXPECT_TRUE(log.contains(QStringLiteral("Workbench process finished: NormalExit ( 0 )")));
}

// velmora trusts the private server's CA from serverinfo.ini's "ca_file"; the workbench it
// starts trusts it too: the authorisation dialog fetches the app's icon from that server.
TEST_F(WorkbenchRoundTripTest, TheWorkbenchFetchesIconsFromTheServerOfTheCaVelmoraWasGiven)
{
    ASSERT_TRUE(writeServerInfo(QString::fromStdString(im.baseUrl()), QStringLiteral("127.0.0.1"), im.mqttPort(), 0,
                                QString::fromStdString(im.caPath())));
    im.http().on("GET", "/icons/a3.png", FakeResponse::ok(solidPng(QSize(96, 96), Qt::green).toStdString(), "image/png"));
    signInAlice();

    ASSERT_TRUE(open("a3", "key-3", QString::fromStdString(im.baseUrl()) + "/icons/a3.png", false));
    EXPECT_TRUE(waitUntil([&] { return im.http().requestCount("GET", "/icons/a3.png") == 1; }, kPageTimeoutMs));

    emit AppSignals::instance()->appLogout();
    ASSERT_TRUE(waitUntil([&] { return !proxy->running(); }, kPageTimeoutMs));
}

} // namespace
} // namespace velmora::test
