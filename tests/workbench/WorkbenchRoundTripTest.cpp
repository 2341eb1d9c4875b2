// velmora's workbench proxy driving the real workbench program under Xvfb: an app opens in
// the program, its page asks for authorisation, and the answer comes from the fake service
// through the workbench service; a page of an app the user never authorised is refused
// without asking the server; the window is found by its translated title; logout ends the
// program through the end of its input.

#include "LogCapture.h"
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

    bool open(const QString &appId, const QString &key)
    {
        const QString entId = QString::number(kEnterprise);
        std::promise<bool> answer;
        proxy->open(entId, appId, appId, QString(), web.pageUrl(entId, {{"mode", "ask"}, {"key", key}, {"app", appId}}),
                    true, [&answer](bool ok) { answer.set_value(ok); });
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

} // namespace
} // namespace velmora::test
