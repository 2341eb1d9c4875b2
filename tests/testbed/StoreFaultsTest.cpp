// Headless velmora clients (vm_client) against the fake IM service when their stores fail
// under them: a message store that takes no writes, as on a full disk, and database files
// that are corrupt. What the client shows comes from its events; what it kept is read from
// its files with the sqlcipher tool.

#include "FileBytes.h"
#include "ChildLink.h"
#include "FakeImService.h"
#include "FakeImServiceMode.h"
#include "FakeService.h"
#include "PeerLaunch.h"
#include "SignalWait.h"
#include "StoreWriteFault.h"
#include "TestBedChecks.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>

using namespace velmora::test;

namespace {

constexpr int kWaitMs = 60000 * kSlowdown;
const char kClientName[] = "client";
// The error text the sign-in shows for a store it cannot open.
const char kStoreError[] = "the local data of this account could not be opened";

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// The ways a file is found damaged.
QByteArray corrupted(const QByteArray &file, const char *kind)
{
    const QByteArray how(kind);
    if (how == "random bytes")
        return randomBytes(file.size());
    if (how == "cut in half")
        return file.left(file.size() / 2);
    // The first page (the schema) overwritten.
    return randomBytes(4096) + file.mid(4096);
}

// How a sign-in on a store that cannot be opened ends for the person: with the store's error
// as the sign-in's, or, when the store's own thread finds it only after both lists loaded,
// with the session closed again at once under a notice of that error. Empty when it ends
// so; else what the person met instead.
std::string storeErrorShown(ChildLink &client)
{
    const auto ending = [&client]() -> int {
        const QList<QJsonObject> events = client.events();
        for (int i = 0; i < events.size(); ++i) {
            const QJsonObject &event = events.at(i);
            if (event.value("event") == QLatin1String("signedIn")
                || (event.value("event") == QLatin1String("loginState") && event.value("state") == QLatin1String("FAILED")))
                return i;
        }
        return -1;
    };
    if (!waitUntil([&] { return ending() >= 0; }, kWaitMs))
        return "the sign-in neither failed nor completed";
    const int at = ending();
    const QJsonObject first = client.events().at(at);
    if (first.value("event") == QLatin1String("loginState")) {
        const QString error = first.value("error").toString();
        return error == QLatin1String(kStoreError) ? std::string() : "it failed with \"" + error.toStdString() + "\"";
    }
    if (client.waitFor(QStringLiteral("prompt"), {{"text", kStoreError}}, kWaitMs, at).isEmpty())
        return "it signed in with no notice of the store";
    if (client.waitFor(QStringLiteral("loginState"), {{"state", "INITIAL"}}, kWaitMs, at).isEmpty())
        return "it signed in and stayed signed in";
    return std::string();
}

class StoreFaultsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.start()) << service.error(); }

    const FakeAccount &me() const { return service.account(1); }

    // The client of account 1, started over the files of the earlier ones.
    std::unique_ptr<ChildLink> start()
    {
        return startJsonProgram(QStringLiteral(VM_CLIENT_PATH), serverOf(service), QString::fromLatin1(kClientName),
                                kWaitMs);
    }
    std::unique_ptr<ChildLink> startSignedIn()
    {
        return startSignedInClient(serverOf(service), me(), QString::fromLatin1(kClientName), kWaitMs);
    }
    // Signs out and ends the client.
    static void stop(std::unique_ptr<ChildLink> &client)
    {
        EXPECT_EQ(client->call({{"cmd", "signOut"}}, QStringLiteral("signedOut"), kWaitMs).value("event"), "signedOut");
        EXPECT_EQ(client->finish(), 0);
        client.reset();
    }
    QJsonObject signInCommand() const
    {
        return {{"cmd", "signIn"},
                {"mobile", QString::fromStdString(me().mobile)},
                {"password", QString::fromStdString(me().password)}};
    }

    FakeImService service{FakeImService::withAccounts(2)};
};

// The disk is full under a signed-in client: three texts show failed and none goes out;
// once space returns they are written, and after a restart they are still there, failed
// for the storage reason.
TEST_F(StoreFaultsTest, TextsSentOnAFullStoreShowFailedAndStayAfterARestart)
{
    std::unique_ptr<ChildLink> client = startSignedIn();
    ASSERT_TRUE(client);
    const QString store = StoreWriteFault::find(client->root(), QStringLiteral("message"));
    ASSERT_FALSE(store.isEmpty());
    StoreWriteFault fault(store, me().id);
    ASSERT_TRUE(fault.arm());

    QStringList ids;
    for (int i = 0; i < 3; ++i) {
        const QString text = QStringLiteral("kept through a full disk %1").arg(i);
        const int from = client->mark();
        client->command({{"cmd", "sendText"}, {"to", double(service.account(2).id)}, {"text", text}});
        const QJsonObject shown =
            client->waitFor(QStringLiteral("message"), {{"text", text}, {"state", "FAILED"}}, kWaitMs, from);
        ASSERT_FALSE(shown.isEmpty()) << text.toStdString();
        ids << shown.value("id").toString();
    }
    EXPECT_EQ(service.http().requestCount("PUT", "/v1/messages/*"), 0u);
    for (const QJsonObject &event : client->events()) {
        if (event.value("event") == QLatin1String("message") && ids.contains(event.value("id").toString())) {
            EXPECT_EQ(event.value("state"), "FAILED") << event.value("id").toString().toStdString();
        }
    }

    ASSERT_TRUE(fault.lift());
    stop(client);
    client = startSignedIn();
    ASSERT_TRUE(client);
    for (const QString &id : ids) {
        SCOPED_TRACE(id.toStdString());
        QString row;
        ASSERT_TRUE(StoreWriteFault::query(
            store, me().id,
            QStringLiteral("SELECT state, instr(json, '\"reason\":9') > 0 FROM message WHERE global_id='%1';").arg(id),
            &row));
        EXPECT_EQ(row, QStringLiteral("9|1"));
    }
    stop(client);
}

// The disk fills while the sign-in stores the address book: the sign-in ends with the local
// store's error, which sends the person to their disk, not to the network; once space
// returns the next sign-in stores the book.
TEST_F(StoreFaultsTest, AnAddressBookTheStoreCannotTakeEndsTheSignInWithTheStoreError)
{
    std::unique_ptr<ChildLink> client = startSignedIn();
    ASSERT_TRUE(client);
    const QString book = StoreWriteFault::find(client->root(), QStringLiteral("addressbook"));
    ASSERT_FALSE(book.isEmpty());
    stop(client);
    // From now on the account is in an enterprise, whose book the next sign-in stores.
    serveBook(service, accountsAddressBook({me().id, service.account(2).id}, 6, 1));
    StoreWriteFault fault(book, me().id, QStringLiteral("staff"));
    ASSERT_TRUE(fault.arm());

    client = start();
    ASSERT_TRUE(client);
    client->command(signInCommand());
    const QJsonObject failed = client->waitFor(QStringLiteral("loginState"), {{"state", "FAILED"}}, kWaitMs);
    EXPECT_EQ(failed.value("error").toString(), QLatin1String(kStoreError));
    EXPECT_EQ(client->finish(), 0);
    client.reset();

    ASSERT_TRUE(fault.lift());
    client = startSignedIn();
    ASSERT_TRUE(client);
    stop(client);
    QString staff;
    ASSERT_TRUE(StoreWriteFault::query(book, me().id, QStringLiteral("SELECT count(*) > 0 FROM staff;"), &staff));
    EXPECT_EQ(staff, QStringLiteral("1"));
}

// A message or account store that cannot be opened ends the sign-in with the store's error,
// shown to the user; the damaged file is left exactly as it was found.
TEST_F(StoreFaultsTest, ACorruptStoreEndsTheSignInWithAnErrorAndIsKept)
{
    std::unique_ptr<ChildLink> client = startSignedIn();
    ASSERT_TRUE(client);
    const QString root = client->root();
    stop(client);

    for (const char *name : {"message", "account"}) {
        const QString path = StoreWriteFault::find(root, QString::fromLatin1(name));
        ASSERT_FALSE(path.isEmpty()) << name;
        // The store at rest: every page in the file, none left in its write-ahead log.
        ASSERT_TRUE(StoreWriteFault::query(path, me().id, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);")));
        const QByteArray original = readAll(path);
        ASSERT_GE(original.size(), 4096) << name;
        for (const char *kind : {"random bytes", "cut in half", "page overwritten"}) {
            SCOPED_TRACE(std::string(name) + ": " + kind);
            const QByteArray damaged = corrupted(original, kind);
            ASSERT_TRUE(writeAll(path, damaged));
            client = start();
            ASSERT_TRUE(client);
            client->command(signInCommand());
            EXPECT_EQ(storeErrorShown(*client), std::string());
            EXPECT_EQ(client->finish(), 0);
            client.reset();
            EXPECT_TRUE(readAll(path) == damaged) << "the damaged file was changed";
            ASSERT_TRUE(writeAll(path, original));
        }
    }

    // Whole again, the stores sign in as before.
    client = startSignedIn();
    ASSERT_TRUE(client);
    stop(client);
}

// A client that has just signed in may not have written its store yet: the file is there but
// not yet a database, and the fault waits for the table instead of failing at its first look.
TEST(StoreWriteFaultTest, ArmingWaitsThroughAFileNotYetADatabase)
{
    constexpr qint64 kAccount = 7;
    const QString folder = QString::fromStdString(newCaseFolder("store-fault"));
    const QString path = QDir(folder).filePath(QStringLiteral("message.db"));
    const QString made = QDir(folder).filePath(QStringLiteral("made.db"));
    ASSERT_TRUE(StoreWriteFault::query(made, kAccount, QStringLiteral("CREATE TABLE message (id INTEGER);")));
    ASSERT_TRUE(writeAll(path, randomBytes(4096)));

    // The real store takes the place of the bytes while the fault is already waiting.
    std::thread writer([&] {
        QThread::msleep(500);
        std::rename(made.toStdString().c_str(), path.toStdString().c_str());
    });
    StoreWriteFault fault(path, kAccount);
    const ::testing::AssertionResult armed = fault.arm(StoreWriteFault::Inserts);
    writer.join();
    ASSERT_TRUE(armed);
    EXPECT_FALSE(StoreWriteFault::query(path, kAccount, QStringLiteral("INSERT INTO message VALUES (1);")));
}

} // namespace
