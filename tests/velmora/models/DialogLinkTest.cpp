// Link messages opened from the conversation pane: a link of an enterprise app on that
// app's own origin opens in the workbench program (its scripted stand-in) with the stored
// authorisation; links on other origins, of unknown apps or of no app go to the browser
// instead (caught by OpenedUrls), and schemes other than http and https are refused.

#include "LogCapture.h"
#include "OpenedUrls.h"
#include "ScriptedWorkbenchCue.h"
#include "SignalWait.h"
#include "WorkbenchFixture.h"

#include "app/AppDirectories.h"
#include "business/db/DatabaseService.h"
#include "business/dialog/DialogService.h"
#include "business/message/MessageService.h"
#include "business/workbench/WorkbenchProxy.h"
#include "models/DialogModel.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace velmora::test {
namespace {

class DialogLinkTest : public WorkbenchFixture {
protected:
    void SetUp() override
    {
        WorkbenchFixture::SetUp();
        messages = MessageService::instance();
        DialogService::instance();
        signInAlice();
        QMetaObject::invokeMethod(messages, [] {}, Qt::BlockingQueuedConnection);
        model.setWorkbench(service, proxy.get());
        store->setApps(kEnterprise, QJsonArray{appJson("a1", "记账", "key-1")});
        service->fetchAllApps(kEnterprise);
        ASSERT_TRUE(waitUntil([&] { return service->hasApp(kEnterprise, "a1"); }, kWaitMs));
    }
    void TearDown() override
    {
        drainHttpThreads();
        proxy.reset();
    }

    // A received link message; app names an app of the enterprise in its extension.
    QString link(const QString &url, const QString &app = QString())
    {
        Message *m = messages->cache().create(1, MessageTypeP2P);
        const QJsonObject auth{{"vm_platform_auth_enterpriseId", QString::number(kEnterprise)},
                               {"vm_platform_auth_appId", app}};
        messages->cache().change(m, [&](Message &record) {
            record.state = MessageDecrypted;
            record.normalContentType = ContentLink;
            record.body.url = url;
            record.body.title = "Expenses";
            record.body.imageUrl = "https://apps.example/icon.png";
            if (!app.isEmpty())
                record.body.extension = QString::fromUtf8(QJsonDocument(QJsonObject{
                    {"ext_field_type", "auth_platform_type"},
                    {"ext_field_content", QString::fromUtf8(QJsonDocument(auth).toJson(QJsonDocument::Compact))}})
                                                              .toJson(QJsonDocument::Compact));
        });
        return m->messageId;
    }
    QJsonObject opened()
    {
        const QList<QJsonObject> starts = scriptedEvents(logDir(), QStringLiteral("start"));
        if (starts.isEmpty())
            return {};
        const QString command = starts.front().value("args").toArray()[1].toString();
        return QJsonDocument::fromJson(command.toUtf8()).object().value("data").toObject();
    }

    MessageService *messages = nullptr;
    DatabaseService *databases = DatabaseService::instance();
    std::unique_ptr<WorkbenchProxy> proxy = std::make_unique<WorkbenchProxy>(scriptedWorkbenchProgram(), service, 1000);
    DialogModel model{DialogService::instance(), MessageService::instance(), nullptr};
};

TEST_F(DialogLinkTest, AnAppsLinkOpensInTheWorkbenchOnlyOnTheAppsOrigin)
{
    service->authorizeApp(kEnterprise, "a1");
    OpenedUrls browser;
    const struct {
        const char *name;
        QString url;
        QString app;
        bool refused;
    } elsewhere[] = {
        {"another origin", "https://evil.example/a1", "a1", false},
        {"another port", "https://apps.example:8443/a1", "a1", false},
        {"plain http", "http://apps.example/a1", "a1", false},
        {"unknown app", "https://apps.example/a9", "a9", false},
        {"no app", "https://news.example/today", "", false},
        {"javascript", "javascript:alert(1)", "a1", true},
        {"file", "file:///etc/passwd", "", true},
        {"data", "data:text/html,<b>x</b>", "", true},
    };
    for (const auto &c : elsewhere) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        model.openWebpage(link(c.url, c.app));
        EXPECT_EQ(log.contains("Refuse to open link"), c.refused);
    }
    // Nothing above started the program: the first start is the app's own link. The five
    // links it may not take went to the browser, in order; the refused ones went nowhere.
    EXPECT_EQ(browser.urls(), (QList<QUrl>{QUrl("https://evil.example/a1"), QUrl("https://apps.example:8443/a1"),
                                           QUrl("http://apps.example/a1"), QUrl("https://apps.example/a9"),
                                           QUrl("https://news.example/today")}));
    EXPECT_TRUE(browser.allInGuiThread());

    model.openWebpage(link("https://apps.example/a1/bill?id=7", "a1"));
    ASSERT_TRUE(waitUntil([&] { return !opened().isEmpty(); }, kWaitMs));
    const QJsonObject expected{{"enterpriseId", "501"},
                               {"appId", "a1"},
                               {"name", "Expenses"},
                               {"icon", "https://apps.example/icon.png"},
                               {"url", "https://apps.example/a1/bill?id=7"},
                               {"authorized", true}};
    EXPECT_EQ(opened(), expected);
    EXPECT_EQ(scriptedEvents(logDir(), QStringLiteral("start")).size(), 1);
    EXPECT_EQ(browser.urls().size(), 5); // the app's own link stayed out of the browser
}

} // namespace
} // namespace velmora::test
