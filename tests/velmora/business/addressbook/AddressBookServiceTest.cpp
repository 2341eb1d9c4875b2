// The address-book service against the fake IM service over TLS, with real SQLCipher
// files: the sign-in synchronisation (full books, increments, 421, 425, failures, an
// account in no enterprise, replies and sign-ins that ended), the pushes worked off from the
// update queue, and the account-control notices. Timers are fired by hand.

#include "AddressBookGenerator.h"
#include "AddressBookProtoBuilders.h"
#include "AddressBookRoutes.h"
#include "AddressBookServiceTestAccess.h"
#include "DbTestSupport.h"
#include "FakeIdCipher.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "FakeRouteText.h"
#include "FakeService.h"
#include "LogCapture.h"
#include "ManualTimers.h"
#include "NetworkTestBed.h"
#include "ProgramReset.h"
#include "QtPrinters.h"
#include "ServiceSignIn.h"
#include "SignalWait.h"
#include "ThreadHold.h"
#include "ThreadSpy.h"

#include "business/account/AccountService.h"
#include "business/message/MessageSigSlots.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

namespace velmora::test {
namespace {

using Access = AddressBookServiceTestAccess;

// The longest wait for a condition, 20 seconds stretched by kSlowdown.
constexpr int kWaitMs = 20000 * kSlowdown;
// Full books, increments and field configurations are all asked for below this prefix, so one
// route pattern collects them.
const std::string kBookPrefix = "/api/org/enterprises/addressBook/";
const std::string kBookRoute = kBookPrefix + "*";
// Above 2^53: a double would turn it into ...992.
constexpr int64_t kHugeEnterpriseId = 9007199254740993;

// Runs the service of this process against a fake server. Books put on the routes reach the tables
// through a sign-in, or through push() followed by runUpdates(). The tests then read the database
// through connections of their own and compare it with the generated books, and compare the
// signals with the recorded events.
class AddressBookServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(im.start()) << im.error();
        ASSERT_TRUE(prepareServiceProcess(im));
        ProgramReset::drainAtReset(service);
        routes = im.routeFile<AddressBookRoutes>();
        alice = im.account(1);
        bob = im.account(2);
        // A direct connection runs the lambda on the thread that emits, so an event is in the list
        // before the emit returns. The order in the list is therefore the order of the
        // announcements.
        QObject::connect(service, &AddressBookService::joinEnterprise, &listener,
                         [this](int64_t id) { record(QStringLiteral("join:%1").arg(id)); }, Qt::DirectConnection);
        QObject::connect(service, &AddressBookService::quitEnterprise, &listener,
                         [this](int64_t id) { record(QStringLiteral("quit:%1").arg(id)); }, Qt::DirectConnection);
        QObject::connect(service, &AddressBookService::updateEnterprise, &listener,
                         [this](int64_t id) { record(QStringLiteral("update:%1").arg(id)); }, Qt::DirectConnection);
    }

    void record(const QString &event)
    {
        // The service thread appends while the test thread reads.
        QMutexLocker lock(&eventLock);
        eventList.append(event);
    }
    QStringList events()
    {
        QMutexLocker lock(&eventLock);
        return eventList;
    }

    // Returns once the service thread handled everything queued to it before.
    void flushService()
    {
        // The empty call takes its place behind everything already queued and blocks until it has
        // run. Called on the service thread itself, or while that thread is held, it would wait
        // for itself.
        QMetaObject::invokeMethod(service, [] {}, Qt::BlockingQueuedConnection);
    }

    // Signs the account in and waits until its synchronisation ended one way or the other.
    void signInAs(const FakeAccount &account)
    {
        // Taken before the sign-in, so that an announcement from an earlier one does not end the
        // wait. Success and failure both count as an end.
        const int before = updated.count() + errors.count();
        ASSERT_FALSE(signInToService(im, account).empty());
        ASSERT_TRUE(waitUntil([&] { return updated.count() + errors.count() > before; }, kWaitMs));
        // First the HTTP threads, then the service: a reply may queue work to the service thread,
        // and flushing first would miss it.
        drainHttpThreads();
        flushService();
    }

    // Serves the books to alice and signs her in.
    void signInWith(std::initializer_list<const GeneratedBook *> books)
    {
        // The books have to be on the server before the sign-in, since that is when the
        // synchronisation asks for them.
        for (const GeneratedBook *book : books)
            put(*book, {alice.id});
        signInAs(alice);
    }

    void signOutNow()
    {
        // Waits out the replies and the work they queued, so that nothing of this sign-in runs
        // into the next step of a test.
        signOut();
        drainHttpThreads();
        flushService();
    }

    GeneratedBook makeBook(int64_t id = 0)
    {
        // An id of 0 leaves the choice of the enterprise id to the generator. Rule type 1 shows
        // all sectors.
        BookShape shape;
        shape.enterpriseId = id;
        shape.sectors = 12;
        shape.staff = 40;
        shape.rule.set_type(1);
        return generator.book(shape);
    }
    void put(const GeneratedBook &book, const std::vector<int64_t> &members)
    {
        routes->putBook(book.enterprise, book.book, members);
    }
    // The book at version 2 after a change, served from version 1 as that change.
    GeneratedBook changeOnServer(const GeneratedBook &book, int64_t version = 2)
    {
        ChangeShape shape;
        shape.version = version;
        shape.changedStaff = 5;
        shape.addedStaff = 3;
        shape.deletedStaff = 2;
        shape.addedSectors = 1;
        const proto::EnterpriseChange change = generator.change(book, shape);
        // The change applied to the old book is what the tables must hold after the client has
        // worked in the increment.
        GeneratedBook next = AddressBookGenerator::applied(book, change);
        routes->putChange(book.book.version(), change, next.enterprise, next.book);
        return next;
    }

    // "staff|name" of a stored enterprise, by staff id.
    QStringList storedStaff(int64_t enterpriseId, int64_t account = 0)
    {
        // The account selects whose database is read; 0 stands for alice.
        CheckConnection check(account ? account : alice.id, QStringLiteral("addressbook"));
        return check.rows(QStringLiteral("SELECT staff_id, real_name FROM staff WHERE enterprise_id=%1 ORDER BY staff_id")
                              .arg(enterpriseId));
    }
    static QStringList bookStaff(const GeneratedBook &book)
    {
        // Sorted by the number before the texts are made, to match the ORDER BY of storedStaff():
        // as texts, "10|..." would come before "9|...".
        std::vector<std::pair<int64_t, QString>> staff;
        for (const proto::Staff &member : book.book.staffs())
            staff.emplace_back(member.staff_id(), QString::fromStdString(member.real_name()));
        std::sort(staff.begin(), staff.end());
        QStringList rows;
        for (const auto &[id, name] : staff)
            rows.append(QStringLiteral("%1|%2").arg(id).arg(name));
        return rows;
    }
    QVariant storedVersion(int64_t enterpriseId)
    {
        CheckConnection check(alice.id, QStringLiteral("addressbook"));
        // The version of the stored book is kept in the column book_group_id; after an increment
        // to version 2 it reads 2.
        return check.scalar(QStringLiteral("SELECT book_group_id FROM org_version WHERE enterprise_id=%1").arg(enterpriseId));
    }
    // Rows of the enterprise in the five tables.
    int rowsOf(int64_t enterpriseId)
    {
        // The counts are added up, so a result of 0 means that no row of the enterprise is left in
        // any of these tables.
        CheckConnection check(alice.id, QStringLiteral("addressbook"));
        int count = 0;
        for (const char *table : {"enterprise", "org_version", "sector", "staff", "staff_sectors"})
            count += check.scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE enterprise_id=%2").arg(table).arg(enterpriseId)).toInt();
        return count;
    }

    // The book requests received, as "full:<id>", "inc:<id>/<version>" or "config:<id>", sorted.
    QStringList bookRequests()
    {
        // The kind of a request follows from its path: the enciphered id alone asks for the full
        // book, the id with "/1" behind it for the increment from version 1, and "fieldConfig/"
        // before it for the field configuration.
        QStringList seen;
        for (const FakeRequest &request : im.http().requests("GET", kBookRoute)) {
            std::string rest = after(request.path, kBookPrefix);
            QString kind = QStringLiteral("full");
            if (rest.rfind("fieldConfig/", 0) == 0) {
                kind = QStringLiteral("config");
                rest = rest.substr(std::string("fieldConfig/").size());
            }
            // Without a slash this is npos, and substr(0, npos) below takes the whole rest as the
            // id.
            const size_t slash = rest.find('/');
            int64_t id = 0;
            EXPECT_TRUE(decipherPathId(FakeImService::kTestAccountIdKey, rest.substr(0, slash), &id)) << request.path;
            seen.append(slash == std::string::npos
                            ? QStringLiteral("%1:%2").arg(kind).arg(id)
                            : QStringLiteral("inc:%1/%2").arg(id).arg(QString::fromStdString(rest.substr(slash + 1))));
        }
        // Sorted because the requests for different enterprises may arrive in any order; an
        // expected list has to be sorted too.
        seen.sort();
        return seen;
    }

    // An address-book push as the message engine hands it over: "enterpriseId" as a JSON
    // number, "cmd" a JSON text.
    void push(int64_t enterpriseId, const QString &action, int64_t version = -1)
    {
        QJsonObject command{{QStringLiteral("action"), action}};
        QByteArray commandText = QJsonDocument(command).toJson(QJsonDocument::Compact);
        // The command is a flat object with a single closing brace, so {"action":"x"} becomes
        // {"action":"x","version":2}. A negative version leaves the member out.
        if (version >= 0)
            commandText.replace("}", ",\"version\":" + QByteArray::number(qlonglong(version)) + "}");
        QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("cmd"), QString::fromUtf8(commandText)}})
                              .toJson(QJsonDocument::Compact);
        // Puts the id behind the opening brace as plain digits. That keeps 9007199254740993 whole
        // in the text, where a double would already have lost the last digit.
        json.replace(0, 1, "{\"enterpriseId\":" + QByteArray::number(qlonglong(enterpriseId)) + ",");
        emit MessageSigSlots::instance()->addressBookNotificationControl(QJsonDocument::fromJson(json).object());
        // Once push() returns, the service has handled the notice as far as its own thread goes,
        // so a test can look at the queue size and the timer right away.
        flushService();
    }

    // Counts the ends of update runs: the first argument of addressBookChange is the status. A run
    // that fails ends with this status as well.
    int finishes() const
    {
        return int(std::count_if(changes.begin(), changes.end(),
                                 [](const QList<QVariant> &args) { return args.at(0).toInt() == EnterpriseFinish; }));
    }

    ManualTimer *timer(const char *name) { return timers.find(QString::fromLatin1(name)); }

    // Fires the update timer and waits until the run it starts has ended.
    void runUpdates()
    {
        ManualTimer *update = timer("address book update");
        // A push must have armed the timer before; without one there is no run to wait for.
        ASSERT_TRUE(update && update->isActive());
        // Counted before firing, because the run may end on the service thread before the next
        // line here is reached.
        const int before = finishes();
        ASSERT_TRUE(update->fire());
        ASSERT_TRUE(waitUntil([&] { return finishes() > before; }, kWaitMs));
        drainHttpThreads();
        flushService();
    }

    ManualTimers timers; // before the service makes its timers
    // One service for the whole process, shared by the tests; whatever a test leaves in it or
    // connects to it outlives the fixture.
    AddressBookService *service = AddressBookService::instance();
    FakeImService im;
    AddressBookRoutes *routes = nullptr;
    AddressBookGenerator generator{7};
    // The spies count over the whole test, so a second successful sign-in brings updated to 2, not
    // to 1.
    QSignalSpy updated{service, &AddressBookService::addressBookUpdated};
    QSignalSpy errors{service, &AddressBookService::addressBookError};
    QSignalSpy changes{service, &AddressBookService::addressBookChange};
    FakeAccount alice;
    FakeAccount bob;
    QMutex eventLock;
    QStringList eventList;
    // The receiver of the recording connections: the service outlives the test, they end with it.
    QObject listener;
};

// At the second sign-in each of four enterprises needs something else. The new one is fetched in
// full, the two still listed are asked for an increment from version 1, and the one that left the
// list is deleted without a request of its own.
TEST_F(AddressBookServiceTest, SignInBringsEveryEnterpriseUpToDateByItsCheapestRoad)
{
    const GeneratedBook changed = makeBook();
    const GeneratedBook current = makeBook();
    const GeneratedBook dropped = makeBook();
    signInWith({&changed, &current, &dropped});
    ASSERT_EQ(updated.count(), 1);
    // Shows that the rows were there, so that finding none at the end means they were deleted.
    ASSERT_EQ(storedStaff(dropped.enterprise.enterprise_id()), bookStaff(dropped));

    signOutNow();
    const GeneratedBook added = makeBook();
    put(added, {alice.id});
    const GeneratedBook next = changeOnServer(changed);
    routes->removeEnterprise(dropped.enterprise.enterprise_id());
    // Forgets the requests of the first sign-in, which fetched three full books.
    im.http().clearRequests();
    signInAs(alice);

    EXPECT_EQ(updated.count(), 2) << "one announcement per sign-in";
    EXPECT_EQ(errors.count(), 0);
    const int64_t a = added.enterprise.enterprise_id();
    const int64_t c = changed.enterprise.enterprise_id();
    const int64_t k = current.enterprise.enterprise_id();
    // The changed and the current book are both asked for by increment, since the client cannot
    // know beforehand which of them has moved on.
    QStringList expected{QStringLiteral("full:%1").arg(a), QStringLiteral("inc:%1/1").arg(c),
                         QStringLiteral("inc:%1/1").arg(k)};
    expected.sort();
    EXPECT_EQ(bookRequests(), expected) << "421 for the current book, an increment for the changed one";
    EXPECT_EQ(storedStaff(a), bookStaff(added));
    EXPECT_EQ(storedStaff(c), bookStaff(next));
    EXPECT_EQ(storedStaff(k), bookStaff(current));
    EXPECT_EQ(storedVersion(c).toLongLong(), 2);
    EXPECT_EQ(rowsOf(dropped.enterprise.enterprise_id()), 0) << "an enterprise no longer listed is deleted";
}

TEST_F(AddressBookServiceTest, AnAccountInNoEnterpriseEmptiesTheTables)
{
    const GeneratedBook book = makeBook();
    signInWith({&book});
    // Without rows to begin with, the empty tables at the end would prove nothing.
    ASSERT_GT(rowsOf(book.enterprise.enterprise_id()), 0);
    signOutNow();

    routes->removeEnterprise(book.enterprise.enterprise_id());
    signInAs(alice);
    EXPECT_EQ(updated.count(), 2);
    EXPECT_EQ(errors.count(), 0);
    CheckConnection check(alice.id, QStringLiteral("addressbook"));
    // Counted without an enterprise id, so a row left behind under any id would show.
    for (const char *table : {"enterprise", "org_version", "sector", "staff", "staff_sectors"})
        EXPECT_EQ(check.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt(), 0) << table;
}

// One sign-in meets three cases at once: an increment that cannot be read, a version too old for
// an increment, and a new enterprise. The first must not keep the other two from being stored.
TEST_F(AddressBookServiceTest, AFailingEnterpriseIsOneErrorWhileTheOthersAreStored)
{
    const GeneratedBook garbled = makeBook();
    const GeneratedBook rebased = makeBook();
    signInWith({&garbled, &rebased});
    ASSERT_EQ(updated.count(), 1);
    signOutNow();

    // An unreadable increment keeps the stored book; a version the server has no
    // increment from (425) gets the full book; a new enterprise comes in full.
    routes->setFault(garbled.enterprise.enterprise_id(), FakeResponse::garbled(200));
    // The same enterprise at version 3. No change is put for a client at version 1, so the full
    // book is the one road left.
    GeneratedBook newer = makeBook(rebased.enterprise.enterprise_id());
    newer.book.set_version(3);
    put(newer, {alice.id});
    const GeneratedBook added = makeBook();
    put(added, {alice.id});
    im.http().clearRequests();
    signInAs(alice);

    EXPECT_EQ(errors.count(), 1);
    // The count of 1 is still that of the first sign-in.
    EXPECT_EQ(updated.count(), 1) << "no announcement of success after a failure";
    // Names and version are both unchanged, so the next sign-in can ask for the increment from
    // version 1 again.
    EXPECT_EQ(storedStaff(garbled.enterprise.enterprise_id()), bookStaff(garbled));
    EXPECT_EQ(storedVersion(garbled.enterprise.enterprise_id()).toLongLong(), 1);
    EXPECT_EQ(storedStaff(newer.enterprise.enterprise_id()), bookStaff(newer));
    EXPECT_EQ(storedVersion(newer.enterprise.enterprise_id()).toLongLong(), 3);
    EXPECT_EQ(storedStaff(added.enterprise.enterprise_id()), bookStaff(added));
    EXPECT_TRUE(bookRequests().contains(QStringLiteral("full:%1").arg(newer.enterprise.enterprise_id())));
}

// The replies of a sign-in are read and stored on the service's thread, never on the HTTP
// threads, where a large book would hold every other reply: no other thread opens the
// address book, and every way the synchronisation ends is announced from the service thread.
TEST_F(AddressBookServiceTest, TheRepliesAreReadAndStoredOnTheServiceThread)
{
    // Asked on the service thread itself. The call blocks, so the handle is set before the lambdas
    // below copy it.
    Qt::HANDLE serviceThread = nullptr;
    QMetaObject::invokeMethod(
        service, [&serviceThread] { serviceThread = QThread::currentThreadId(); }, Qt::BlockingQueuedConnection);
    std::atomic<int> announcedElsewhere{0};
    const auto record = [&announcedElsewhere, serviceThread] {
        if (QThread::currentThreadId() != serviceThread)
            ++announcedElsewhere;
    };
    // Connected without a receiver object, the lambda runs directly on the emitting thread, which
    // is the thread to be checked.
    const QMetaObject::Connection onUpdated = QObject::connect(service, &AddressBookService::addressBookUpdated, record);
    const QMetaObject::Connection onFailed = QObject::connect(service, &AddressBookService::addressBookError, record);
    // Returns the messages of address-book connections opened on any other thread, one per line,
    // so that a failure shows which ones they were. An empty text means there were none.
    const auto openedElsewhere = [serviceThread](const LogCapture &log) {
        QStringList opened;
        for (const LogCapture::Entry &entry : log.entries()) {
            if (entry.message.startsWith(QStringLiteral("DB connection \"addressbook-"))
                && entry.threadId != serviceThread)
                opened << entry.message;
        }
        return opened.join(QLatin1Char('\n')).toStdString();
    };

    const GeneratedBook book = makeBook();
    {
        // The capture covers just this sign-in and ends with the block.
        LogCapture log;
        signInWith({&book});
        EXPECT_EQ(updated.count(), 1);
        EXPECT_EQ(openedElsewhere(log), "");
    }
    signOutNow();
    routes->removeEnterprise(book.enterprise.enterprise_id());
    signInAs(alice);
    EXPECT_EQ(updated.count(), 2) << "in no enterprise";
    signOutNow();
    // Now the list of enterprises itself fails, the third way for a synchronisation to end after
    // success and an empty list.
    im.http().on("GET", "/api/org/enterprises", FakeResponse::codedError(500, 500, "down"));
    signInAs(alice);
    EXPECT_EQ(errors.count(), 1) << "the list failed";
    EXPECT_EQ(announcedElsewhere.load(), 0);
    // Both connections refer to locals of this test while the service lives on, so they must be
    // gone before the test returns. The flush after them waits for an emit that is still running
    // on the service thread.
    QObject::disconnect(onUpdated);
    QObject::disconnect(onFailed);
    flushService();
}

// Lets a route's answer wait until the test opens it (at the latest when it ends).
class Gate {
public:
    // A failed ASSERT leaves the test early. Opening here lets a waiting route handler go on
    // instead of blocking its thread for good.
    ~Gate() { open(); }
    void open()
    {
        // set_value() throws when called a second time, and the destructor calls open() after the
        // test already did; the exchange lets the first call alone through.
        if (!m_opened.exchange(true))
            m_promise.set_value();
    }
    std::shared_future<void> opened() const { return m_future; }

private:
    // Must stay before m_future, whose initializer takes the future from it; members are
    // initialised in the order of their declaration.
    std::promise<void> m_promise;
    std::shared_future<void> m_future = m_promise.get_future().share();
    std::atomic<bool> m_opened{false};
};

// Makes a reply of the first sign-in arrive in the middle of the second. Both answers are
// controlled by the test, so the order is fixed: his request is in, her book arrives, his book
// follows.
TEST_F(AddressBookServiceTest, BooksOfAnEarlierSignInAreNeverStoredUnderTheNext)
{
    const GeneratedBook hers = makeBook();
    const GeneratedBook his = makeBook();
    put(hers, {alice.id});
    put(his, {bob.id});
    const auto pathOf = [](const GeneratedBook &book) {
        return kBookPrefix + AddressBookService::idCipherText(book.enterprise.enterprise_id()).toStdString();
    };
    // Her book is held until his synchronisation runs; his waits until hers has arrived.
    im.http().holdAnswers("GET", pathOf(hers));
    Gate gate;
    // The handler keeps copies of the future and of the serialized book, so it does not depend on
    // the locals of this test while it waits.
    im.http().on("GET", pathOf(his), [opened = gate.opened(), body = his.book.SerializeAsString()](const FakeRequest &) {
        opened.wait();
        return FakeResponse::ok(body);
    });
    // Not signInAs(): that would wait for the end of a synchronisation whose answer is being held.
    ASSERT_FALSE(signInToService(im, alice).empty());
    ASSERT_TRUE(waitUntil([&] { return im.http().heldCount() == 1; }, kWaitMs));
    signOutNow();

    LogCapture log;
    ASSERT_FALSE(signInToService(im, bob).empty());
    // His request has arrived, so his synchronisation is running when her book is let go.
    ASSERT_TRUE(waitUntil([&] { return im.http().requestCount("GET", pathOf(his)) == 1; }, kWaitMs));
    im.http().releaseHeld();
    // Waits until the service has turned her book away. An error also ends the wait, so that a
    // wrong outcome fails below and not by running out of time.
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("outside a running synchronisation")) || errors.count() > 0; },
                          kWaitMs));
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return updated.count() + errors.count() > 0; }, kWaitMs));
    drainHttpThreads();
    flushService();

    EXPECT_EQ(errors.count(), 0) << "her book is not taken for an unexpected one of his";
    EXPECT_EQ(updated.count(), 1);
    // Read from his database, where her enterprise must have left no staff.
    EXPECT_EQ(storedStaff(his.enterprise.enterprise_id(), bob.id), bookStaff(his));
    EXPECT_TRUE(storedStaff(hers.enterprise.enterprise_id(), bob.id).isEmpty());
}

// The service thread gets to a sign-in only after it ended and the user signed in again
// (a failed sign-in retried at once): only the sign-in that goes on is synchronised, and
// nothing of the ended one is reported to it.
TEST_F(AddressBookServiceTest, ASignInThatEndedBeforeTheServiceTookItStartsNothing)
{
    // While the hold lasts, the two sign-ins and the sign-out between them pile up in the
    // service's queue, and it meets all three at once after the release.
    ThreadHold hold(service, kWaitMs);
    ASSERT_TRUE(hold.held());
    ASSERT_FALSE(signInToService(im, alice).empty());
    // Not signOutNow(): the service thread is held.
    signOut();
    drainHttpThreads();
    ASSERT_FALSE(signInToService(im, alice).empty());
    hold.release();
    ASSERT_TRUE(waitUntil([&] { return updated.count() + errors.count() > 0; }, kWaitMs));
    drainHttpThreads();
    flushService();
    // A second round: the first flush may have sent new requests, and an unwanted synchronisation
    // would show itself only through their replies.
    drainHttpThreads();
    flushService();

    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(errors.count(), 0);
    // The list of enterprises was asked for once, so the ended sign-in did not even begin to
    // fetch.
    EXPECT_EQ(im.http().requestCount("GET", "/api/org/enterprises"), 1u);
}

// Sends one push of each kind and runs the queue after each, so that every event and every pair of
// statuses belongs to exactly one push.
TEST_F(AddressBookServiceTest, EachPushIsWorkedOffAndAnnouncedByItsAction)
{
    const GeneratedBook first = makeBook();
    const GeneratedBook second = makeBook();
    signInWith({&first, &second});
    const int64_t f = first.enterprise.enterprise_id();
    const int64_t s = second.enterprise.enterprise_id();
    const GeneratedBook joined = makeBook(kHugeEnterpriseId);
    put(joined, {alice.id});

    push(kHugeEnterpriseId, QStringLiteral("staff_join_enterprise"));
    runUpdates();
    EXPECT_EQ(storedStaff(kHugeEnterpriseId), bookStaff(joined)) << "the id keeps its low digits";

    const GeneratedBook next = changeOnServer(first);
    push(f, QStringLiteral("address_book_update"), 2);
    runUpdates();
    EXPECT_EQ(storedStaff(f), bookStaff(next));

    // Only the withheld fields differ from the stored book; the version stays the same, and the
    // push has to bring the change across nevertheless.
    GeneratedBook fewerFields = second;
    fewerFields.book.clear_visible_fields();
    fewerFields.book.add_visible_fields("email");
    put(fewerFields, {alice.id});
    push(s, QStringLiteral("staff_visible_field_change"));
    runUpdates();
    // Every field except the withheld email.
    EXPECT_EQ(service->shownStaffFields(s),
              (QStringList{"sex", "mobile_number", "title", "job_number", "phone", "office_address"}));

    // The server still has this enterprise and its book; the push is what removes the rows.
    push(s, QStringLiteral("staff_quit_enterprise"));
    runUpdates();
    EXPECT_EQ(rowsOf(s), 0);

    // 423: the enterprise has no book for her any more; it is deleted.
    routes->withdrawBook(f);
    push(f, QStringLiteral("address_book_update"), 3);
    runUpdates();
    EXPECT_EQ(rowsOf(f), 0);

    // One event per push, in the order of the pushes. The book that was withdrawn is announced as
    // an update, after the action of its push, although its rows were deleted.
    EXPECT_EQ(events(), (QStringList{QStringLiteral("join:%1").arg(kHugeEnterpriseId), QStringLiteral("update:%1").arg(f),
                                     QStringLiteral("update:%1").arg(s), QStringLiteral("quit:%1").arg(s),
                                     QStringLiteral("update:%1").arg(f)}));
    QList<int> statuses;
    for (const QList<QVariant> &args : changes)
        statuses.append(args.at(0).toInt());
    // Five runs, each with 1 at its start and 0 at its end.
    EXPECT_EQ(statuses, (QList<int>{1, 0, 1, 0, 1, 0, 1, 0, 1, 0}));

    // Dropped before the queue: the stored version, and an unknown action.
    const int starts = timer("address book update")->starts();
    // The joined book is already stored at this very version, so there is nothing to fetch.
    push(kHugeEnterpriseId, QStringLiteral("address_book_update"), joined.book.version());
    push(kHugeEnterpriseId, QStringLiteral("staff_rename"));
    EXPECT_EQ(Access::updateQueueSize(), 0);
    EXPECT_EQ(timer("address book update")->starts(), starts);
}

// The queue keeps its order even when its head cannot be worked off. An update overtaken by a
// later push could otherwise be applied to a state it was not meant for.
TEST_F(AddressBookServiceTest, AFailingPushStaysAtTheHeadAndLaterPushesWait)
{
    const GeneratedBook first = makeBook();
    const GeneratedBook second = makeBook();
    signInWith({&first, &second});
    const int64_t f = first.enterprise.enterprise_id();
    const int64_t s = second.enterprise.enterprise_id();
    const GeneratedBook next = changeOnServer(first);
    routes->setFault(f, FakeResponse::codedError(500, 500, "down"));

    push(f, QStringLiteral("address_book_update"), 2);
    push(s, QStringLiteral("staff_quit_enterprise"));
    // Run twice, because the entry has to survive a repeated failure too: each time both pushes
    // stay queued, nothing is announced and the timer is armed again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        runUpdates();
        EXPECT_TRUE(events().isEmpty());
        EXPECT_EQ(Access::updateQueueSize(), 2);
        EXPECT_TRUE(timer("address book update")->isActive()) << "tried again after the interval";
        EXPECT_EQ(timer("address book update")->interval(), AddressBookService::kUpdateIntervalMs);
    }
    // The quit waiting behind the failed update has not been carried out.
    EXPECT_GT(rowsOf(s), 0);

    routes->clearFault(f);
    // A single run now works off both entries, the update before the quit.
    runUpdates();
    EXPECT_EQ(events(), (QStringList{QStringLiteral("update:%1").arg(f), QStringLiteral("quit:%1").arg(s)}));
    EXPECT_EQ(storedStaff(f), bookStaff(next));
    EXPECT_EQ(rowsOf(s), 0);
    EXPECT_EQ(Access::updateQueueSize(), 0);
}

TEST_F(AddressBookServiceTest, PushesWaitWhileTheScreenIsShownAndNoTimerRunsAfterLogout)
{
    const GeneratedBook first = makeBook();
    signInWith({&first});
    const int64_t f = first.enterprise.enterprise_id();
    changeOnServer(first);

    service->setEnterInterface(true);
    push(f, QStringLiteral("address_book_update"), 2);
    ManualTimer *update = timer("address book update");
    // Fired directly and not through runUpdates(), which would wait for the end of a run that does
    // not start while the screen is shown.
    ASSERT_TRUE(update->fire());
    flushService();
    EXPECT_TRUE(update->isActive()) << "re-armed while the screen is shown";
    EXPECT_EQ(Access::updateQueueSize(), 1);
    // Not even the start of a run was announced.
    EXPECT_TRUE(changes.isEmpty());

    service->setEnterInterface(false);
    runUpdates();
    EXPECT_EQ(events(), QStringList{QStringLiteral("update:%1").arg(f)});

    // Queued after logout: nothing starts a timer; the next sign-in starts afresh.
    signOutNow();
    // The timer has been started several times by now, so what counts after the logout is that
    // this number stays the same.
    const int updateStarts = update->starts();
    push(f, QStringLiteral("staff_quit_enterprise"));
    proto::UpdateMessageContent notice;
    notice.set_number_type(0);
    notice.set_field_2(0);
    notice.set_account_id(bob.id);
    notice.set_change_type(3);
    emit MessageSigSlots::instance()->updateNumberTypeControl(notice);
    flushService();
    EXPECT_FALSE(update->isActive());
    EXPECT_FALSE(timer("address book control")->isActive());
    EXPECT_EQ(update->starts(), updateStarts);
    EXPECT_EQ(timer("address book control")->starts(), 0);

    // Neither the quit nor the notice sent while signed out may reach the new sign-in.
    signInAs(alice);
    EXPECT_EQ(Access::updateQueueSize(), 0);
    EXPECT_EQ(Access::controlQueueSize(), 0);
}

// Builds a notice about one account. A number type of 0 means that the number is an account; other
// number types are passed over, as the test below shows.
proto::UpdateMessageContent controlNotice(int64_t account, uint32_t type, uint32_t numberType = 0)
{
    proto::UpdateMessageContent notice;
    notice.set_number_type(numberType);
    notice.set_field_2(0);
    notice.set_account_id(account);
    notice.set_change_type(type);
    return notice;
}

// Five notices meet six members whose numbers are nearly alike. Type 3 must bind the new account
// to the member with exactly its number, and type 2 must rewrite the number of the member who
// already has the account.
TEST_F(AddressBookServiceTest, ControlNoticesBindExactNumbersAndRewriteOnlyTheirAccount)
{
    constexpr int64_t kRegistered = 40001;
    constexpr int64_t kEmptyNumber = 40002;
    constexpr int64_t kMoved = 40003;
    constexpr int64_t kNeighbour = 40004;
    const auto staff = [](int64_t id, int64_t account, const char *mobile) {
        proto::Staff member = makeStaff(id, 801, account, {1});
        member.set_mobile_number(mobile);
        return member;
    };
    proto::EnterpriseStruct book;
    book.set_enterprise_id(801);
    book.set_version(1);
    book.mutable_rule()->set_type(1);
    *book.add_sectors() = makeSector(1, 801, -1, "0001");
    // Member 1 has the registered number. Member 2 has it with one more digit and member 3 differs
    // in the last, so a comparison by part would bind them too. Member 4 has none, as a trap for
    // the account whose number is empty.
    for (const proto::Staff &member :
         {staff(1, 0, "13800000777"), staff(2, 0, "138000007770"), staff(3, 0, "13800000778"), staff(4, 0, ""),
          staff(5, kMoved, "13900000001"), staff(6, kNeighbour, "13900000002")})
        *book.add_staffs() = member;
    proto::Enterprise enterprise;
    enterprise.set_enterprise_id(801);
    enterprise.set_name("801");
    routes->putBook(enterprise, book, {alice.id});
    const auto account = [](int64_t id, const char *number) {
        proto::PBAccount record;
        record.set_id(id);
        record.set_number(number);
        return record;
    };
    // The neighbour gets no account on the server, since neither of its two notices may lead to a
    // lookup.
    im.imRoutes().addAccount(account(kRegistered, "13800000777"));
    im.imRoutes().addAccount(account(kEmptyNumber, ""));
    im.imRoutes().addAccount(account(kMoved, "13911112222"));
    signInAs(alice);

    ThreadSpy registered(service, &AddressBookService::registerInfoUpdate);
    ThreadSpy moved(service, &AddressBookService::modifyAccountPhone);
    for (const auto &notice : {controlNotice(kRegistered, 3), controlNotice(kEmptyNumber, 3), controlNotice(kMoved, 2),
                               controlNotice(kNeighbour, 4), controlNotice(kNeighbour, 2, 1)})
        emit MessageSigSlots::instance()->updateNumberTypeControl(notice);
    flushService();
    ManualTimer *control = timer("address book control");
    ASSERT_TRUE(control && control->isActive());
    EXPECT_EQ(control->interval(), AddressBookService::kControlIntervalMs);
    ASSERT_TRUE(control->fire());
    // The account with the empty number is announced as registered too, although it binds nobody,
    // which makes two registrations and one changed number.
    ASSERT_TRUE(waitUntil([&] { return registered.count() == 2 && moved.count() == 1; }, kWaitMs));
    drainHttpThreads();

    // The two lookups may be answered in either order, so the sum of the ids is compared: 40001 +
    // 40002.
    EXPECT_EQ(registered.at(0).at(0).toLongLong() + registered.at(1).at(0).toLongLong(), kRegistered + kEmptyNumber);
    EXPECT_EQ(moved.at(0).at(0).toLongLong(), kMoved);
    CheckConnection check(alice.id, QStringLiteral("addressbook"));
    // The number lives in the JSON of the value column, and an empty one is left out, which gives
    // {}. Members 1 and 5 are the ones changed: the first gained its account, the other its new
    // number.
    EXPECT_EQ(check.rows(QStringLiteral("SELECT staff_id, account_id, value FROM staff ORDER BY staff_id")),
              (QStringList{QStringLiteral("1|%1|{\"mobile_number\":\"13800000777\"}").arg(kRegistered),
                           "2|0|{\"mobile_number\":\"138000007770\"}", "3|0|{\"mobile_number\":\"13800000778\"}",
                           "4|0|{}", QStringLiteral("5|%1|{\"mobile_number\":\"13911112222\"}").arg(kMoved),
                           QStringLiteral("6|%1|{\"mobile_number\":\"13900000002\"}").arg(kNeighbour)}));
    // The user's own account is fetched at sign-in when the account service is there, as an
    // earlier test of the process may have made it; only the notices' lookups count.
    size_t lookups = 0;
    for (const FakeRequest &request : im.http().requests("GET", "/accounts/*")) {
        const size_t start = std::string("/accounts/").size();
        int64_t id = 0;
        // Cuts the enciphered id out between "/accounts/" and the next slash. Without a further
        // slash the length is larger than the text, and substr stops at its end.
        if (decipherPathId(FakeImService::kTestAccountIdKey,
                           request.path.substr(start, request.path.find('/', start) - start), &id)
            && id != alice.id)
            ++lookups;
    }
    // One lookup each for the registered, the empty and the moved account.
    EXPECT_EQ(lookups, 3u) << "types 4 and numbers other than accounts ask nothing";
    EXPECT_EQ(Access::controlQueueSize(), 0);
}

TEST_F(AddressBookServiceTest, FailedControlNoticesAreTriedAgain)
{
    AccountService::instance();
    signInAs(alice);
    // Unknown to the server: every lookup fails.
    for (const uint32_t type : {1u, 2u, 3u, 5u})
        emit MessageSigSlots::instance()->updateNumberTypeControl(controlNotice(777777, type));
    flushService();
    ManualTimer *control = timer("address book control");
    ASSERT_TRUE(control->fire());
    ASSERT_TRUE(waitUntil([&] { return Access::controlQueueSize() == 4; }, kWaitMs));
    flushService();
    // Failed notices go back into the queue, and the timer must be armed again or they would stay
    // there.
    EXPECT_TRUE(control->isActive());
    // Fired a second time, to show that a notice is still kept after failing twice.
    ASSERT_TRUE(control->fire());
    ASSERT_TRUE(waitUntil([&] { return Access::controlQueueSize() == 4 && control->isActive(); }, kWaitMs));
}

} // namespace
} // namespace velmora::test
