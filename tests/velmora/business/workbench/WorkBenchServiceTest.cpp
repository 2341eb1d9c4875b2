// The workbench service and its database against the fake service over TLS, with real
// SQLCipher files: the tables, the app-store replies with their headers, the purge of
// authorisations, single sign-on, the sign-in fetch and the token's end at sign-out.

#include "AddressBookGenerator.h"
#include "AddressBookRoutes.h"
#include "AppStoreRoutes.h"
#include "DbTestSupport.h"
#include "FakeImService.h"
#include "FakeService.h"
#include "LogCapture.h"
#include "NetworkTestBed.h"
#include "QtPrinters.h"
#include "ServiceSignIn.h"
#include "SignalWait.h"
#include "WorkbenchFixture.h"

#include "app/AppSignals.h"
#include "business/addressbook/AddressBookService.h"
#include "business/workbench/WorkBenchService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using WorkBenchServiceTest = WorkbenchFixture;

// Checks the schema first, then the app table directly, with no server reply involved. Within one
// enterprise a repeated app id keeps the row that came first, and an empty id counts as an id like
// the others, so "no id 2" is dropped as a duplicate of "no id 1".
TEST_F(WorkBenchServiceTest, TheDatabaseKeepsTheFirstOfDuplicatesInReplyOrder)
{
    signInAlice();
    CheckConnection check(alice.id, QStringLiteral("workbench"));
    EXPECT_EQ(check.rows(QStringLiteral("SELECT table_name, version FROM table_version ORDER BY table_name")),
              (QStringList{"all_apps|65536", "all_categories|65536", "authorized_apps|65536", "table_version|65536"}));
    EXPECT_EQ(check.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx%' ORDER BY name")),
              (QStringList{"idx_app_id", "idx_authorized_app_id", "idx_category_id"}));

    WorkbenchDB &db = service->db();
    WorkbenchApp first{"a1", "first", "", "", 1, "", "k1", 1, "", "", ""};
    WorkbenchApp again = first;
    again.name = "again";
    WorkbenchApp noId{"", "no id 1", "", "", 0, "", "", 0, "", "", ""};
    WorkbenchApp noIdAgain = noId;
    noIdAgain.name = "no id 2";
    WorkbenchApp second{"a2", "second", "", "", 0, "", "k2", 2, "", "", ""};
    // Five go in and three stay. "second" is placed ahead of "first" so that the expected names
    // can tell insertion order from an order by id.
    ASSERT_TRUE(db.apps().insertApps(kEnterprise, {second, first, again, noId, noIdAgain}));
    // The same a1 under another enterprise is no duplicate, and it must outlive the deletion for
    // kEnterprise below.
    ASSERT_TRUE(db.apps().insertApps(502, {first}));
    QStringList names;
    for (const WorkbenchApp &app : db.apps().appsOfEnterprise(kEnterprise))
        names.append(app.name);
    EXPECT_EQ(names, (QStringList{"second", "first", "no id 1"}));
    // A search without a match gives an app with an empty appId, which is what callers have to
    // test for.
    EXPECT_TRUE(db.apps().findApp(kEnterprise, "missing").appId.isEmpty());
    EXPECT_EQ(db.apps().findAppByKey(kEnterprise, "k2").appId, "a2");
    ASSERT_TRUE(db.apps().deleteApps(kEnterprise));
    EXPECT_TRUE(db.apps().appsOfEnterprise(kEnterprise).isEmpty());
    EXPECT_EQ(db.apps().appsOfEnterprise(502).size(), 1);
}

// Follows one enterprise through four replies: a full list, a shorter one, a refusal and an empty
// body. The stored apps and the authorisations are compared after them, since a successful reply
// replaces the former and prunes the latter.
TEST_F(WorkBenchServiceTest, RepliesReplaceTheStoredListsAndPurgeAuthorizationsOfGoneApps)
{
    signInAlice();
    // The second a1 and the second entry without an id repeat earlier ids, so three of these five
    // apps are stored.
    store->setApps(kEnterprise, QJsonArray{appJson("a1", "记账", "key-1", true), appJson("a2", "审批", "key-2"),
                                           appJson("a1", "dup", "key-x"), QJsonObject{{"name", "anonymous 1"}},
                                           QJsonObject{{"name", "anonymous 2"}}});
    // Sent with c2 ahead of c1 but expected back as c1, c2: unlike apps, categories do not keep
    // the order of the reply.
    store->setCategories(kEnterprise, QJsonArray{QJsonObject{{"id", "c2"}, {"name", "second"}, {"item_index", 2}},
                                                 QJsonObject{{"id", "c1"}, {"name", "first"}, {"item_index", 1}}});
    // The call returns what is stored at that moment, here nothing; the fetched list comes later
    // and is announced by the signals waited for below.
    EXPECT_TRUE(service->allApps(kEnterprise, false).isEmpty()) << "nothing stored yet";
    EXPECT_TRUE(service->allCategories(kEnterprise, false).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return appsUpdated.count() == 1 && categoriesUpdated.count() == 1; }, kWaitMs));
    EXPECT_EQ(appTexts(service->allApps(kEnterprise, true)),
              (QStringList{"a1|记账|key-1|1|/icons/a1.png|3|https://apps.example/a1|c-办公|办公",
                           "a2|审批|key-2|0|/icons/a2.png|3|https://apps.example/a2|c-办公|办公",
                           "|anonymous 1||0||0|||"}));
    QStringList categories;
    for (const WorkbenchCategory &c : service->allCategories(kEnterprise, true))
        categories.append(QStringLiteral("%1|%2|%3").arg(c.categoryId, c.categoryName).arg(c.index));
    EXPECT_EQ(categories, (QStringList{"c1|first|1", "c2|second|2"}));
    EXPECT_EQ(service->currentEnterprise(), kEnterprise);

    const FakeRequest request = im.http().requests("GET", "/api/sdk/v1/apps/store").back();
    EXPECT_EQ(request.header("X-PLATFORM"), "WINDOWS");
    EXPECT_EQ(request.header("X-TOKEN"), aliceToken.toStdString());
    EXPECT_EQ(request.header("X-ENTID"), "501");
    EXPECT_EQ(request.header("X-ROVAN-TEST"), "true");

    // Authorisations: one kept time, one of an app that goes, one of an enterprise never fetched.
    service->authorizeApp(kEnterprise, "a1");
    // Taken before a1 is authorised a second time, to show that the repeat leaves the first time
    // in place.
    const qint64 stamped = service->authorizedAppInfo(kEnterprise, "a1").timestamp;
    service->authorizeApp(kEnterprise, "a1");
    service->authorizeApp(kEnterprise, "a2");
    service->authorizeApp(777, "a1");
    // Four calls give four signals, the repeated a1 included, although that one changes no stored
    // time.
    EXPECT_EQ(authorized.count(), 4);
    EXPECT_EQ(service->authorizedAppInfo(kEnterprise, "a1").timestamp, stamped);
    EXPECT_EQ(service->authorizedAppInfo(kEnterprise, "a1").name, "记账");

    // The new list lacks a2, so its authorisation must go. The one under 777 goes as well, because
    // no apps are stored for that enterprise: the purge reaches beyond the enterprise just
    // fetched.
    store->setApps(kEnterprise, QJsonArray{appJson("a1", "记账", "key-1")});
    fetchApps(kEnterprise);
    ASSERT_TRUE(waitUntil([&] { return appsUpdated.count() == 2; }, kWaitMs));
    EXPECT_TRUE(service->authorizedApp(kEnterprise, "a1"));
    EXPECT_FALSE(service->authorizedApp(kEnterprise, "a2"));
    EXPECT_FALSE(service->authorizedApp(777, "a1"));
    ASSERT_EQ(service->authorizedApps(kEnterprise).size(), 1);

    // A refusal leaves everything; an empty body empties the list and its authorisations.
    im.http().on("GET", "/api/sdk/v1/apps/store",
                 FakeResponse::json(200, R"({"err_code": 7, "err_msg": "busy"})"));
    // Capturing starts before the fetch so that the message cannot be missed. The log is what the
    // test waits on here, as a refusal raises no appsUpdated.
    LogCapture log;
    fetchApps(kEnterprise);
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("fetchAllApps error: ")); }, kWaitMs));
    // The refusal came with HTTP status 200 and err_code 7 in the body, so the status alone must
    // not count as success.
    EXPECT_EQ(appsUpdated.count(), 2);
    EXPECT_EQ(service->allApps(kEnterprise, true).size(), 1);
    im.http().on("GET", "/api/sdk/v1/apps/store", FakeResponse::ok());
    fetchApps(kEnterprise);
    ASSERT_TRUE(waitUntil([&] { return appsUpdated.count() == 3; }, kWaitMs));
    EXPECT_TRUE(service->allApps(kEnterprise, true).isEmpty());
    EXPECT_FALSE(service->authorizedApp(kEnterprise, "a1"));
}

// An app may get a sign-on code when it is stored for the enterprise, the key is its own, and it
// is authorised already or confirmed now. The test goes through the refusals first, while nothing
// is authorised, then a confirmed request, a repeat without confirmation and a refusal by the
// server.
TEST_F(WorkBenchServiceTest, SingleSignOnAsksOnlyForTheAppsOwnKeyOnceAuthorisedOrConfirmed)
{
    signInAlice();
    store->setApps(kEnterprise, QJsonArray{appJson("a1", "记账", "key-1"), appJson("a2", "审批", "key-2")});
    fetchApps(kEnterprise);
    ASSERT_TRUE(waitUntil([&] { return appsUpdated.count() == 1; }, kWaitMs));
    const auto ssoRequests = [&] { return im.http().requestCount("POST", "/api/sdk/v1/sso/authorize"); };

    // Refused without a server call: another app's key, an app not stored, an app not yet
    // authorised whose request the user did not confirm.
    const struct {
        const char *appId;
        const char *key;
        bool confirmed;
    } refusals[] = {{"a1", "key-2", true}, {"a9", "key-1", true}, {"", "", true}, {"a1", "key-1", false}};
    // The first three are confirmed, so it is the key or the app that gets them refused; the last
    // has the right key and lacks just the confirmation.
    for (const auto &refusal : refusals) {
        SCOPED_TRACE(std::string(refusal.appId) + "/" + refusal.key);
        EXPECT_EQ(sso(kEnterprise, refusal.appId, refusal.key, refusal.confirmed), std::make_pair(false, QString()));
    }
    // Drained before counting, so that a request wrongly sent and still under way would show up in
    // the count.
    drainHttpThreads();
    EXPECT_EQ(ssoRequests(), 0u);
    // The confirmed attempt with the wrong key for a1 must not have authorised it either.
    EXPECT_FALSE(service->authorizedApp(kEnterprise, "a1"));
    EXPECT_EQ(authorized.count(), 0);

    // Confirmed: recorded, asked for, answered with the server's code.
    const auto [ok, code] = sso(kEnterprise, "a1", "key-1", true);
    EXPECT_TRUE(ok);
    ASSERT_EQ(store->issuedCodes().size(), 1u);
    EXPECT_EQ(code.toStdString(), store->issuedCodes().back());
    EXPECT_TRUE(service->authorizedApp(kEnterprise, "a1"));
    EXPECT_EQ(authorized.count(), 1);
    // The state sent is the stored address of the app with the enterprise id appended as a query,
    // here 501, so it comes from the database and not from the caller.
    const FakeRequest request = im.http().requests("POST", "/api/sdk/v1/sso/authorize").back();
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object(),
              (QJsonObject{{"app_key", "key-1"},
                           {"response_types", QJsonArray{"CODE", "ID_TOKEN"}},
                           {"state", "https://apps.example/a1?vm_platform_enterprise_id=501"}}));
    EXPECT_EQ(request.header("X-ENTID"), "501");
    EXPECT_EQ(request.header("X-TOKEN"), aliceToken.toStdString());

    // Authorised: later requests need no confirmation and record nothing again.
    EXPECT_TRUE(sso(kEnterprise, "a1", "key-1", false).first);
    EXPECT_EQ(authorized.count(), 1);

    // The server refusing leaves the authorisation of the confirmed request stored.
    im.http().on("POST", "/api/sdk/v1/sso/authorize", FakeResponse::json(200, R"({"err_code": 9, "err_msg": "no"})"));
    // The authorisation is recorded before the server answers, so the caller gets false and an
    // empty code while a2 stays authorised.
    EXPECT_EQ(sso(kEnterprise, "a2", "key-2", true), std::make_pair(false, QString()));
    EXPECT_TRUE(service->authorizedApp(kEnterprise, "a2"));
}

// Covers what the service does on signals alone: a fetch at sign-in, a refresh when an app
// changes, and the clearing of its state at sign-out.
TEST_F(WorkBenchServiceTest, SignInFetchesTheAppsOfTheAccountsEnterprisesAndSignOutDropsTheToken)
{
    const GeneratedBook book = signInWithAddressBook();
    // A failed ASSERT inside the helper leaves just the helper, so the test has to stop here
    // itself before using the book.
    ASSERT_FALSE(HasFatalFailure());
    // The test asks for no apps itself, so this one request can come from the sign-in alone.
    ASSERT_TRUE(waitUntil([&] { return im.http().requestCount("GET", "/api/sdk/v1/apps/store") == 1; }, kWaitMs));
    EXPECT_EQ(im.http().requests("GET", "/api/sdk/v1/apps/store").back().header("X-ENTID"),
              std::to_string(book.enterprise.enterprise_id()));
    drainHttpThreads();

    // An app change before any enterprise was chosen refreshes enterprise 0.
    emit AppSignals::instance()->appUpdated();
    // Waits on the categories because the apps were already requested at sign-in. A count of one
    // together with enterprise 0 shows that the sign-in fetched no categories.
    ASSERT_TRUE(waitUntil([&] { return im.http().requestCount("GET", "/api/sdk/v1/apps/categories") == 1; }, kWaitMs));
    EXPECT_EQ(im.http().requests("GET", "/api/sdk/v1/apps/categories").back().header("X-ENTID"), "0");

    // Sign-out ends the token at once: every request built afterwards goes without it. The
    // enterprise chosen goes too.
    service->allApps(book.enterprise.enterprise_id(), true);
    signOut();
    EXPECT_TRUE(service->accessToken().isEmpty());
    EXPECT_EQ(service->currentEnterprise(), 0);
}

} // namespace
} // namespace velmora::test
