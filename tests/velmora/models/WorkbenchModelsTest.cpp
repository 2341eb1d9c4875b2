// The workbench panel's model and the authorisation list against the workbench service
// (fake service over TLS, real SQLCipher files) and the scripted stand-in of the workbench
// program, each watched by QAbstractItemModelTester: choosing an enterprise, categories,
// frequent apps, opening apps, authorising and withdrawing, sign-in.

#include "AddressBookGenerator.h"
#include "AddressBookRoutes.h"
#include "LogCapture.h"
#include "ProxyMessages.h"
#include "ScriptedWorkbenchCue.h"
#include "WorkbenchFixture.h"

#include "app/AppDirectories.h"
#include "business/addressbook/AddressBookService.h"
#include "business/workbench/WorkbenchProxy.h"
#include "models/AuthorizeManageModel.h"
#include "models/WorkBenchModel.h"
#include "network/ServerInfo.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTranslator>

namespace velmora::test {
namespace {

// Checks the panel and the authorisation list as a view sees them, through rows, roles and
// signals. Choosing an enterprise first shows what is stored; then two replies, apps and
// categories, update the model through the event loop, and choose() waits for both. Opening an app
// passes through the proxy to the scripted program, whose recorded events tell what arrived there.
// Both models share one service, so an authorisation given in the panel or confirmed by a page
// appears in the list, and a sign-in empties both.
QJsonObject categoryJson(const char *id, const QString &name, int index)
{
    return {{"id", id}, {"name", name}, {"item_index", index}};
}

class WorkbenchModelsTest : public WorkbenchFixture {
protected:
    void SetUp() override
    {
        // Loaded before the base sets up anything, since the cases compare translated text such as
        // the "全部" entry.
        ASSERT_TRUE(catalogue.load(QStringLiteral(":/langs/zh-CN.qm")));
        QCoreApplication::installTranslator(&catalogue);
        WorkbenchFixture::SetUp();
    }
    void TearDown() override
    {
        // The order matters: the HTTP threads may still deliver answers to the proxy, so they
        // finish before it is destroyed.
        drainHttpThreads();
        proxy.reset();
        QCoreApplication::removeTranslator(&catalogue);
    }

    // Makes the enterprise the chosen one and waits until both replies reached the model.
    void choose(qint64 enterprise)
    {
        // The spies keep counting through a case, so the wait compares with the counts from before
        // the call and needs both to grow; one reply alone is not enough.
        const int apps = appsUpdated.count();
        const int categories = categoriesUpdated.count();
        panel.setCurrentEnterprise(QString::number(enterprise));
        ASSERT_TRUE(waitUntil([&] { return appsUpdated.count() > apps && categoriesUpdated.count() > categories; },
                              kWaitMs));
        // Lets any further replies finish as well, so that a late one cannot reset the rows while
        // the case is checking them.
        drainHttpThreads();
        QCoreApplication::processEvents(); // the queued updates
    }
    QStringList rowIds()
    {
        QStringList ids;
        // Reads through rowCount() and data() as a view does, so the result reflects the selected
        // category.
        for (int row = 0; row < panel.rowCount(); ++row)
            ids.append(panel.data(panel.index(row), WorkBenchModel::IdRole).toString());
        return ids;
    }
    QStringList authorizedIds()
    {
        QStringList ids;
        for (int row = 0; row < authorizations.rowCount(); ++row)
            ids.append(authorizations.data(authorizations.index(row), AuthorizeManageModel::IdRole).toString());
        return ids;
    }
    QList<QJsonObject> childEvents(const char *event) { return scriptedEvents(logDir(), QString::fromLatin1(event)); }
    QJsonObject openedApp(const QJsonObject &event, const char *key)
    {
        // The message that starts the program is its second argument; later messages are text
        // under the given key. Both hold JSON whose "data" object describes the app. For a start
        // event the key is not used.
        const QString text = event.contains("args") ? event.value("args").toArray()[1].toString()
                                                    : event.value(key).toString();
        return QJsonDocument::fromJson(text.toUtf8()).object().value("data").toObject();
    }

    QTranslator catalogue;
    // A pointer so that TearDown can end the proxy ahead of the other members. It is declared
    // before the panel, which is handed its address.
    std::unique_ptr<WorkbenchProxy> proxy = std::make_unique<WorkbenchProxy>(scriptedWorkbenchProgram(), service, 1000);
    WorkBenchModel panel{service, nullptr, proxy.get()};
    AuthorizeManageModel authorizations{service};
    // Follows the model's signals and aborts the run at the first breach of the item model rules.
    // Declared after the models, the testers are destroyed before them.
    QAbstractItemModelTester panelTester{&panel, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QAbstractItemModelTester authorizationsTester{&authorizations,
                                                  QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(WorkbenchModelsTest, AnEnterpriseShowsItsStoreAtOnceAndTheRepliesAfterwards)
{
    signInAlice();
    // a1 and a3 are marked as frequent. a2 names no category and still appears under "办公" below,
    // so that is what appJson fills in.
    store->setApps(kEnterprise, QJsonArray{appJson("a1", "记账", "key-1", true, "办公"), appJson("a2", "审批", "key-2"),
                                           appJson("a3", "报销", "key-3", true, "财务")});
    // The indexes 2, 1, 3 differ from the order of the reply: the panel must list "流程" first and
    // then the two "办公", behind its own "全部".
    store->setCategories(kEnterprise, QJsonArray{categoryJson("c1", "办公", 2), categoryJson("c2", "流程", 1),
                                                 categoryJson("c3", "办公", 3)});
    // Stored state first: nothing yet, and "all apps" alone.
    panel.setCurrentEnterprise(QString::number(kEnterprise));
    // Checked before any event is processed, so the replies cannot have reached the model yet.
    // categoryList() returns a count, here 1.
    EXPECT_EQ(panel.rowCount(), 0);
    EXPECT_EQ(panel.categoryList(), 1);
    EXPECT_EQ(panel.categoryName(0), QStringLiteral("全部"));

    choose(kEnterprise);
    EXPECT_EQ(rowIds(), (QStringList{"a1", "a2", "a3"}));
    EXPECT_EQ(panel.appCount(), 3);
    QStringList categories;
    for (int i = 0; i < panel.categoryList(); ++i)
        categories.append(panel.categoryName(i));
    EXPECT_EQ(categories, (QStringList{"全部", "流程", "办公", "办公"}));
    // Four entries have the indexes 0 to 3; one past the end gives "" instead of failing.
    EXPECT_EQ(panel.categoryName(4), "");

    const QModelIndex first = panel.index(0);
    const QString base = ServerInfo::instance().serviceUrl();
    const QHash<int, QByteArray> roles = panel.roleNames();
    // Qt::UserRole is 256, so the first role is 257. Written as numbers, these checks notice a
    // reordered enum, which the enum's own names would hide.
    EXPECT_EQ(roles.value(257), "id");
    EXPECT_EQ(roles.value(267), "category_name");
    EXPECT_EQ(panel.data(first, 262).toString(), base + "/icons/a1.png");
    EXPECT_EQ(panel.data(first, 261).toInt(), 1);
    EXPECT_EQ(panel.data(first, 265).toString(), "https://apps.example/a1");
    // 268 is one past the last role, and index(5) is invalid with three rows; both must give an
    // empty QVariant.
    EXPECT_FALSE(panel.data(first, 268).isValid());
    EXPECT_FALSE(panel.data(panel.index(5), 257).isValid());

    // Frequent apps keep the reply's order; outside the list everything is "".
    ASSERT_EQ(panel.frequentAppCount(), 2);
    // Position 1 is a3, since a2 between them is not frequent: the index counts frequent apps, not
    // rows.
    EXPECT_EQ(panel.frequentAppName(1), "报销");
    EXPECT_EQ(panel.frequentAppId(0), "a1");
    EXPECT_EQ(panel.frequentAppIcon(0), base + "/icons/a1.png");
    // The nearest indexes on either side of the valid 0 and 1.
    for (int outside : {-1, 2}) {
        EXPECT_EQ(panel.frequentAppName(outside), "");
        EXPECT_EQ(panel.frequentAppIcon(outside), "");
        EXPECT_EQ(panel.frequentAppId(outside), "");
    }

    // Categories select by name; two of the same name select the same apps.
    const struct {
        // Entry 1, "流程", has no apps, and 9 is no category at all; both leave the panel empty.
        // Entry 0 comes last and has to bring all three rows back.
        int index;
        QStringList ids;
    } selections[] = {{2, {"a1", "a2"}}, {3, {"a1", "a2"}}, {1, {}}, {9, {}}, {0, {"a1", "a2", "a3"}}};
    for (const auto &selection : selections) {
        panel.setCurrentCategoryIndex(selection.index);
        EXPECT_EQ(rowIds(), selection.ids) << selection.index;
    }

    // The same enterprise again asks again; without an enterprise map its name is "".
    const size_t asked = im.http().requestCount("GET", "/api/sdk/v1/apps/store");
    // Choosing what is already chosen is not skipped, so it also serves as a refresh.
    choose(kEnterprise);
    EXPECT_GT(im.http().requestCount("GET", "/api/sdk/v1/apps/store"), asked);
    EXPECT_EQ(panel.currentEnterprise(), "");
    EXPECT_EQ(panel.currentEnterpriseId(), kEnterprise);
}

TEST_F(WorkbenchModelsTest, AppsOpenInTheProgramAndAuthorisationsFollowThePanelAndThePages)
{
    signInAlice();
    const QString entId = QString::number(kEnterprise);
    // The cue travels as the name of a2: opening a2 takes it to the scripted program, which then
    // makes the page's authorisation request for key-2.
    const QString confirming = scriptedCue(QJsonArray{requestData("a2", "key-2", entId, true)});
    store->setApps(kEnterprise, QJsonArray{appJson("a1", "记账", "key-1"), appJson("a2", confirming, "key-2")});
    choose(kEnterprise);
    // Set while nothing is authorised, so the rows that follow must be added to a list already in
    // use.
    authorizations.setEnterpriseInfo(kEnterprise);
    EXPECT_EQ(authorizations.rowCount(), 0);

    LogCapture log;
    // An id that is not among the apps is logged and starts nothing, which the wait for exactly
    // one start event below depends on.
    panel.openWorkBenchApp("a9");
    EXPECT_TRUE(log.contains(QStringLiteral("Open nothing")));
    panel.openWorkBenchApp("a1");
    ASSERT_TRUE(waitUntil([&] { return childEvents("start").size() == 1; }, kWaitMs));
    // The id 501 is sent as text and is also appended to the app's address as a query parameter;
    // the icon arrives as a full URL.
    const QJsonObject expected{{"enterpriseId", "501"},
                               {"appId", "a1"},
                               {"name", "记账"},
                               {"icon", ServerInfo::instance().serviceUrl() + "/icons/a1.png"},
                               {"url", "https://apps.example/a1?vm_platform_enterprise_id=501"},
                               {"authorized", false}};
    EXPECT_EQ(openedApp(childEvents("start").front(), "args"), expected);

    // Authorising from the panel appends the row once; the next open says so.
    panel.setAppAuthorize("a1");
    panel.setAppAuthorize("a1");
    EXPECT_EQ(authorizedIds(), QStringList{"a1"});
    EXPECT_EQ(authorizations.data(authorizations.index(0), AuthorizeManageModel::NameRole), "记账");
    EXPECT_EQ(authorizations.roleNames().value(260), "timestamp");
    // The moment differs with each run, so the length of the text is checked and not its content.
    EXPECT_EQ(authorizations.data(authorizations.index(0), AuthorizeManageModel::TimestampRole)
                  .toString()
                  .length(),
              19);
    panel.openWorkBenchApp("a1");
    // The program is already running, so the second open reaches it as a line of input and not as
    // a new start.
    ASSERT_TRUE(waitUntil([&] { return childEvents("line").size() == 1; }, kWaitMs));
    EXPECT_EQ(openedApp(childEvents("line").front(), "text").value("authorized"), true);

    // A page's confirmed request records its app, which the list gains as its last row.
    panel.openWorkBenchApp("a2");
    ASSERT_TRUE(waitUntil(
        [&] {
            // The confirmation is answered off the GUI thread, so the new row appears once its
            // queued call is processed here.
            QCoreApplication::processEvents();
            return authorizations.rowCount() == 2;
        },
        kWaitMs));
    EXPECT_EQ(authorizedIds(), (QStringList{"a1", "a2"}));
    EXPECT_EQ(childEvents("start").size(), 1);
    // The page hears back before the proxy goes: its answer comes from the HTTP thread.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QJsonObject &line : childEvents("line")) {
                // Searched as raw text, so this matches JSON written without a space after the
                // colon.
                if (line.value("text").toString().contains(QLatin1String("\"response\":\"auth\"")))
                    return true;
            }
            return false;
        },
        kWaitMs));

    // Withdrawing: an unlisted id changes nothing; a listed one leaves list and store.
    authorizations.removeAppAuthorize("zz");
    EXPECT_EQ(authorizations.rowCount(), 2);
    authorizations.removeAppAuthorize("a1");
    EXPECT_EQ(authorizedIds(), QStringList{"a2"});
    // The service is asked as well, because a row missing from the list alone would come back the
    // next time it is loaded.
    EXPECT_FALSE(service->authorizedApp(kEnterprise, "a1"));
}

TEST_F(WorkbenchModelsTest, TheEnterpriseMapNamesTheChoiceAndSignInEmptiesBothModels)
{
    const GeneratedBook book = signInWithAddressBook();
    // The helper's assertions return from the helper alone, so the case has to stop here itself
    // before it uses the book.
    ASSERT_FALSE(HasFatalFailure());
    const qint64 enterprise = book.enterprise.enterprise_id();
    store->setApps(enterprise, QJsonArray{appJson("a1", "记账", "key-1")});

    panel.openWorkBench();
    // Maps the id as text to the name; this is where currentEnterprise() finds its name after the
    // choice below.
    EXPECT_EQ(panel.enterpriseInfo(),
              (QVariantMap{{QString::number(enterprise), QString::fromStdString(book.enterprise.name())}}));
    choose(enterprise);
    EXPECT_EQ(panel.currentEnterprise(), QString::fromStdString(book.enterprise.name()));
    EXPECT_EQ(panel.rowCount(), 1);
    // Authorised before the list is given its enterprise, so this row comes from loading the
    // store, not from a later addition.
    service->authorizeApp(enterprise, "a1");
    authorizations.setEnterpriseInfo(enterprise);
    EXPECT_EQ(authorizations.rowCount(), 1);

    // The same account signs in again, and still both models must drop their state. The checks
    // follow without a wait, so this happens while the signal is being emitted.
    emit AppSignals::instance()->appLogin(alice.id);
    EXPECT_EQ(panel.rowCount(), 0);
    EXPECT_TRUE(panel.enterpriseInfo().isEmpty());
    EXPECT_EQ(panel.currentEnterpriseId(), 0);
    EXPECT_EQ(authorizations.rowCount(), 0);
}

} // namespace
} // namespace velmora::test
