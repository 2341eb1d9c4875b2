/*
 * Gives each workbench test a started fake service, a prepared process and spies on the service's
 * signals. After SetUp() a test signs alice in, plainly or with an address book, and calls
 * fetchApps() or sso(), which wait for the outcome for a bounded time. Both sign-ins set the
 * access token before emitting appLogin, so whatever reacts to the login finds it in place.
 * appJson() builds a record to serve, and appTexts() flattens the client's records for comparison.
 */
#pragma once
// The workbench tests' common ground: the fake service over TLS with its app-store routes,
// alice signed in with her token handed to the workbench service, and app records as the
// store serves them.

#include "ProgramReset.h"
#include "AddressBookGenerator.h"
#include "AddressBookRoutes.h"
#include "AppStoreRoutes.h"
#include "FakeImService.h"
#include "FakeService.h"
#include "NetworkTestBed.h"
#include "ServiceSignIn.h"
#include "SignalWait.h"

#include "app/AppSignals.h"
#include "business/addressbook/AddressBookService.h"
#include "business/workbench/WorkBenchService.h"

#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace velmora::test {

constexpr int kWaitMs = 20000 * kSlowdown;
constexpr qint64 kEnterprise = 501;

inline QJsonObject appJson(const QString &id, const QString &name, const QString &key, bool frequent = false,
                    const QString &category = QStringLiteral("办公"))
{
    // Icon, home page and category id are derived: id "a1" gives the icon /icons/a1.png, and
    // category "x" the category id c-x.
    return QJsonObject{{"id", id},
                       {"name", name},
                       {"publisher", "pub"},
                       {"type", "web"},
                       {"frequent", frequent},
                       {"icon", "/icons/" + id + ".png"},
                       {"app_key", key},
                       {"version_code", 3},
                       {"home_page", "https://apps.example/" + id},
                       {"category_id", "c-" + category},
                       {"category_name", category}};
}

inline QStringList appTexts(const QList<WorkbenchApp> &apps)
{
    QStringList texts;
    // All nine texts go in with one arg() call, so a %1 inside a name is not replaced in turn.
    for (const WorkbenchApp &a : apps)
        texts.append(QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                         .arg(a.appId, a.name, a.appKey, QString::number(a.frequent), a.icon,
                              QString::number(a.versionCode), a.homePage, a.categoryId, a.categoryName));
    return texts;
}

class WorkbenchFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion ends SetUp(), and gtest then skips the test body, so no test runs
        // with store unset.
        ASSERT_TRUE(im.start()) << im.error();
        ASSERT_TRUE(prepareServiceProcess(im));
        ProgramReset::drainAtReset(AddressBookService::instance());
        store = im.routeFile<AppStoreRoutes>();
        alice = im.account(1);
    }

    void signInAlice()
    {
        const std::string token = signInToService(im, alice);
        ASSERT_FALSE(token.empty());
        aliceToken = QString::fromStdString(token);
        service->setAccessToken(aliceToken);
        emit AppSignals::instance()->appLogin(alice.id);
    }

    // Signs alice in with an address book of one enterprise she belongs to, loaded before
    // the sign-in is announced; the book.
    GeneratedBook signInWithAddressBook()
    {
        AddressBookGenerator generator(3);
        BookShape shape;
        shape.accounts = {alice.id};
        const GeneratedBook book = generator.book(shape);
        im.routeFile<AddressBookRoutes>()->putBook(book.enterprise, book.book, {alice.id});
        // Watches before the sign-in, since the book may arrive while signInToService() still
        // runs.
        QSignalSpy bookLoaded(AddressBookService::instance(), &AddressBookService::addressBookUpdated);
        aliceToken = QString::fromStdString(signInToService(im, alice));
        EXPECT_TRUE(waitForSignal(bookLoaded, 1, kWaitMs));
        service->setAccessToken(aliceToken);
        emit AppSignals::instance()->appLogin(alice.id);
        return book;
    }

    // Runs the request and waits for its reply to be handled.
    void fetchApps(qint64 enterprise)
    {
        // Counted before the call, so that earlier fetches do not satisfy the wait.
        const size_t requests = im.http().requestCount("GET", "/api/sdk/v1/apps/store");
        service->fetchAllApps(enterprise);
        ASSERT_TRUE(waitUntil([&] { return im.http().requestCount("GET", "/api/sdk/v1/apps/store") > requests; }, kWaitMs));
        // The count shows only that the server got the request; its reply may still be on the way
        // through the HTTP threads.
        drainHttpThreads();
    }

    // ssoAuthorize to its end: (success, code).
    std::pair<bool, QString> sso(qint64 enterprise, const QString &appId, const QString &key, bool confirmed)
    {
        // Shared with the callback, which may still run after a timeout, when this call's locals
        // are gone.
        auto outcome = std::make_shared<std::pair<bool, QString>>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        service->ssoAuthorize(enterprise, appId, key, confirmed, [outcome, done](bool ok, const QString &code) {
            *outcome = {ok, code};
            *done = true;
        });
        // done is set after the outcome is written, so seeing it true means that the pair is
        // complete. EXPECT is needed because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(waitUntil([&] { return done->load(); }, kWaitMs));
        return *outcome;
    }

    FakeImService im;
    AppStoreRoutes *store = nullptr;
    WorkBenchService *service = WorkBenchService::instance();
    // The spies are initialised from service, so it must stay declared before them.
    QSignalSpy appsUpdated{service, &WorkBenchService::appUpdated};
    QSignalSpy categoriesUpdated{service, &WorkBenchService::categoryUpdated};
    QSignalSpy authorized{service, &WorkBenchService::addAppAuthorize};
    FakeAccount alice;
    QString aliceToken;
};

} // namespace velmora::test
