// The program's start-up wiring, run in the test's own process with its own application
// object (as main makes it): the context properties and their order, the service threads,
// start-up that never waits forever, a fresh profile's first sign-in, a second start, the
// time-out that the application tick drives, and the end of the run.

#include "app/AppSignals.h"
#include "app/ServiceWiring.h"
#include "app/SingleApplication.h"

#include "ChildProcess.h"
#include "FakeImService.h"
#include "FreshProcess.h"
#include "HttpTestSupport.h"
#include "LogCapture.h"
#include "NetworkTestBed.h"
#include "ProcessThreads.h"
#include "ProgressWatch.h"
#include "SignalWait.h"
#include "ThreadHold.h"
#include "business/account/AccountService.h"
#include "business/addressbook/AddressBookService.h"
#include "business/db/DBBase.h"
#include "business/db/DatabaseService.h"
#include "business/dialog/DialogService.h"
#include "business/group/ChatGroupService.h"
#include "business/message/MessageService.h"
#include "login/VmLogin.h"
#include "media/EmojiManageProvider.h"
#include "media/MediaPlayerService.h"
#include "network/ApiPaths.h"
#include "network/HttpController.h"
#include "network/HttpRequest.h"
#include "network/HttpWorker.h"
#include "network/MqttThread.h"
#include "secure/EncDecThread.h"

#include <QFile>
#include <QMetaObject>
#include <QNetworkReply>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QVector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace velmora;
using namespace velmora::test;
using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Matches;
using ::testing::Not;

namespace {

// The context properties in the order the screens are promised them.
const QStringList kContextProperties = {
    "environmentModel", "addressbookModel", "AddGroupModel", "selectModel", "forwardModel",
    "appSignals", "desktopFunc", "dialogFunc", "dialogListModel", "screenShotModel",
    "sendFilesModel", "dialogModel", "mediaModel", "emojiModel", "groupAtModel",
    "groupDetailModel", "groupModel", "messagePromptModel", "networkModel", "profileModel",
    "qrLoginModel", "settingModel", "updateModel", "staffSearchingModel", "groupSearchingModel",
    "addressbookDetailModel", "contactDetailModel", "productFunc", "workBenchModel",
    "authorizeManageModel"};

// The application object as main makes it.
std::unique_ptr<SingleApplication> makeApplication()
{
    static int argc = 1;
    static char name[] = "test_service_wiring";
    static char *argv[] = {name, nullptr};
    return std::make_unique<SingleApplication>(argc, argv, 1000);
}

// A first screen that records which of the names it sees as it is created.
QUrl writeProbeScreen(const QString &dir)
{
    QStringList checks;
    for (const QString &name : kContextProperties)
        checks << QStringLiteral("(typeof %1 !== \"undefined\" && %1 !== null) ? \"%1\" : \"\"").arg(name);
    const QString path = dir + QStringLiteral("/Probe.qml");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QUrl();
    file.write(QStringLiteral("import QtQml 2.2\nQtObject {\n    property var seen: [%1].filter(function(n) { return n })\n}\n")
                   .arg(checks.join(QStringLiteral(",\n        ")))
                   .toUtf8());
    return QUrl::fromLocalFile(path);
}

// The threads of this process by the names the kernel keeps (the first 15 bytes).
QStringList threadNames()
{
    QStringList names;
    for (const std::string &name : velmora::test::threadNames())
        names << QString::fromStdString(name);
    return names;
}

QStringList kernelNames(const QStringList &threadObjectNames)
{
    QStringList names;
    for (const QString &name : threadObjectNames)
        names << QString::fromStdString(kernelThreadName(name.toStdString()));
    return names;
}

const QStringList kServiceThreads = kernelNames({"Account Service Thread", "Address Book Service Thread",
                                                  "Chat Group Service Thread", "Message Service Thread",
                                                  "HTTP Control Thread", "HTTP Dispatch Thread", "MQTT"});

// The stores the GUI thread reads at a sign-in.
const QStringList kGuiThreadStores = {"dialog", "message", "group", "account", "addressbook"};

// Generous: start-up takes well under a second per step; only a wait without end gets here.
constexpr int kStepBoundMs = 60000;

// The objects that live in the service threads: each thread's event loop answers a queued
// call, so none of them waits forever on another.
bool serviceThreadsAnswer()
{
    const std::vector<QObject *> services = {
        AccountService::instance(), AddressBookService::instance(), ChatGroupService::instance(),
        MessageService::instance(), HttpController::instance(), HttpController::instance()->httpDispatcher(),
        MqttThread::instance(), EncDecThread::instance()};
    auto answered = std::make_shared<std::atomic<int>>(0);
    for (QObject *service : services) {
        if (!service || service->thread() == QThread::currentThread())
            return false;
        QMetaObject::invokeMethod(service, [answered] { ++*answered; }, Qt::QueuedConnection);
    }
    return waitUntil([&] { return *answered == int(services.size()); }, kStepBoundMs);
}

// Ends the event loop as the user's quit does and returns its code.
int quitLoop()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    return QCoreApplication::exec();
}

// Every case makes the program's application object and its wiring, as main does: once
// per process, since the service threads start with the first wiring and stop for good with
// the application object. So each case runs again in a fresh process of its own (of a
// profile of its own, so that its application object is the first instance there), and
// only there makes them:
//     if (!inFreshProcess())
//         return expectPassInFreshProcess();

// The program's start-up with the probe as its first screen.
class ScreenedStartUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        options.firstScreen = writeProbeScreen(dir.path());
    }

    std::unique_ptr<SingleApplication> app = inFreshProcess() ? makeApplication() : nullptr;
    QTemporaryDir dir;
    ServiceWiring::Options options;
};

TEST_F(ScreenedStartUp, PublishesTheContextPropertiesInOrderBeforeTheFirstScreen)
{
    if (!inFreshProcess())
        return expectPassInFreshProcess();
    QStringList trace;
    // Start-up ends: every step, the services' creation the first, comes within the bound,
    // up to the first screen's load.
    ProgressWatch watch(QStringLiteral("Start-up"), kStepBoundMs);
    options.trace = [&trace, &watch](const QString &step) {
        trace << step;
        watch.step(step);
    };
    auto wiring = std::make_unique<ServiceWiring>(options);
    watch.finish();

    EXPECT_EQ(trace, QStringList(kContextProperties) << options.firstScreen.toString());
    QQmlApplicationEngine *engine = wiring->engine();
    ASSERT_EQ(engine->rootObjects().size(), 1);
    EXPECT_EQ(engine->rootObjects().first()->property("seen").toStringList(), kContextProperties);
    // The models go with the application object; the bus is a singleton of its own.
    for (const QString &name : kContextProperties) {
        QObject *object = engine->rootContext()->contextProperty(name).value<QObject *>();
        ASSERT_NE(object, nullptr) << name.toStdString();
        EXPECT_EQ(object->parent(), name == QLatin1String("appSignals") ? nullptr : app.get()) << name.toStdString();
    }

    // A started thread takes its name once it runs, which a loaded machine can put off.
    EXPECT_TRUE(waitUntil([] { return Matches(IsSupersetOf(kServiceThreads))(threadNames()); }));
    EXPECT_THAT(threadNames(), IsSupersetOf(kServiceThreads));
    EXPECT_TRUE(EncDecThread::instance()->isRunning());
    // The workbench proxy's thread starts only when an app opens.
    EXPECT_THAT(threadNames(), Not(Contains(QStringLiteral("Workbench Proxy"))));
    EXPECT_TRUE(serviceThreadsAnswer());

    EXPECT_EQ(quitLoop(), 0);
    wiring.reset();
    app.reset();
    EXPECT_FALSE(EncDecThread::instance()->isRunning());
    EXPECT_FALSE(MqttThread::instance()->isRunning());
    // Only this thread is left, and Qt's own D-Bus thread, which the application object
    // started and which ends with the process. The update check at start-up sent a request,
    // so the HTTP dispatcher's network manager had a thread of its own too. A joined thread
    // may still be ending in the kernel for a moment after its QThread finished.
    QStringList left;
    EXPECT_TRUE(waitUntil(
        [&] {
            left = threadNames();
            left.removeAll(QStringLiteral("QDBusConnection"));
            return left.size() == 1;
        },
        kStepBoundMs))
        << left.join(QLatin1Char(' ')).toStdString();
}

// The update page ends the program through the update model: the loop ends with code 0,
// not the restart code.
TEST_F(ScreenedStartUp, UpdateModelsExitProcessQuitsWithoutRestart)
{
    if (!inFreshProcess())
        return expectPassInFreshProcess();
    ServiceWiring wiring(options);
    QObject *updateModel = wiring.engine()->rootContext()->contextProperty("updateModel").value<QObject *>();
    ASSERT_NE(updateModel, nullptr);

    QMetaObject::invokeMethod(updateModel, "exitProcess", Qt::QueuedConnection);
    // Bounds the wait should the signal not end the loop.
    QTimer::singleShot(30000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

// The login window plays no sound and draws no emoji: GStreamer and the emoji sheets wait
// for a person to sign in, and then load off this thread, which draws the windows.
TEST_F(ScreenedStartUp, LoadsTheMediaBackEndAndTheEmojiSheetsAtSignIn)
{
    // Start-up, then the wait for the loads after it.
    if (!inFreshProcess())
        return expectPassInFreshProcess(kStepBoundMs + kWaitBoundMs);
    LogCapture log;
    ServiceWiring wiring(options);
    auto *emoji = dynamic_cast<EmojiManageProvider *>(wiring.engine()->imageProvider(QStringLiteral("velmora.emoji")));
    ASSERT_NE(emoji, nullptr);
    MediaPlayerService *player = MediaPlayerService::instance();
    QCoreApplication::processEvents();
    EXPECT_FALSE(player->backendLoading() || player->backendReady());
    EXPECT_EQ(emoji->keptBytes(), 0);

    emit AppSignals::instance()->appLogin(1);
    waitUntil([&] { return player->backendReady() && emoji->sheetsReady(); });
    EXPECT_TRUE(player->backendReady());
    EXPECT_TRUE(emoji->sheetsReady());
    EXPECT_GT(emoji->keptBytes(), 0);
    // GStreamer's initialisation and plug-in scan, timed where they ran.
    QVector<LogCapture::Entry> loads;
    for (const LogCapture::Entry &entry : log.entries()) {
        if (entry.message.startsWith(QLatin1String("Media back end loaded in")))
            loads << entry;
    }
    ASSERT_EQ(loads.size(), 1) << log.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_NE(loads.first().threadId, QThread::currentThreadId()) << "GStreamer was loaded on the GUI thread";
}

// Every thread of the global pool kept busy, as on a machine whose pool is full: what is
// started there meanwhile waits until the hold ends. Made and ended on the test's thread;
// the held threads wait at most kWaitBoundMs.
class PoolHold {
public:
    PoolHold()
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        m_threads = pool->maxThreadCount();
        for (int i = 0; i < m_threads; ++i) {
            pool->start([started = m_started, released = m_released] {
                started->release();
                released->tryAcquire(1, kWaitBoundMs);
            });
        }
        m_held = m_started->tryAcquire(m_threads, kWaitBoundMs);
    }
    ~PoolHold() { m_released->release(m_threads); }
    PoolHold(const PoolHold &) = delete;
    PoolHold &operator=(const PoolHold &) = delete;

    bool held() const { return m_held; }

private:
    // Shared with the held threads, which may still wait on them after a failed test ends.
    std::shared_ptr<QSemaphore> m_started = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> m_released = std::make_shared<QSemaphore>();
    int m_threads = 0;
    bool m_held = false;
};

// The GUI thread's stores are opened and keyed on the pool from the moment an account is
// announced, and this thread keys none of them itself: with the pool held, the conversation
// list is not loaded, though every service has made its tables and this thread kept turning;
// once the pool goes on, it loads, on the connections the pool opened for this thread, and
// none of the stores gets a connection this thread opened, then or later.
TEST_F(ScreenedStartUp, TheGuiThreadKeysNoneOfItsStoresAtASignIn)
{
    if (!inFreshProcess())
        return expectPassInFreshProcess(kStepBoundMs + 2 * kWaitBoundMs);
    LogCapture log;
    ServiceWiring wiring(options);
    QCoreApplication::processEvents();
    {
        PoolHold pool;
        ASSERT_TRUE(pool.held());
        emit AppSignals::instance()->accountLogin(4242);
        // The services took the sign-in in on their threads, and what they queued back ran.
        ASSERT_TRUE(serviceThreadsAnswer());
        QCoreApplication::processEvents();
        EXPECT_NE(DialogService::instance()->account(), 4242) << "the list was loaded on stores this thread keyed";
    }
    ASSERT_TRUE(waitUntil([] { return DialogService::instance()->account() == 4242; }, kWaitBoundMs));
    QCoreApplication::processEvents();

    // The connections made for each store, as logged: the pool's for this thread, and
    // none by this thread.
    for (const QString &store : kGuiThreadStores) {
        SCOPED_TRACE(store.toStdString());
        QStringList here;
        int elsewhere = 0;
        for (const LogCapture::Entry &entry : log.entries()) {
            if (!entry.message.startsWith(QStringLiteral("DB connection \"") + store + QStringLiteral("-4242-")))
                continue;
            if (entry.threadId == QThread::currentThreadId())
                here << entry.message;
            else
                ++elsewhere;
        }
        EXPECT_GT(elsewhere, 0) << "no connection of the store logged";
        EXPECT_EQ(here.join(QLatin1Char('\n')).toStdString(), "");
    }
}

// The statements that failed, as the stores log them.
QStringList failedStatements(const LogCapture &log)
{
    QStringList failed;
    for (const LogCapture::Entry &entry : log.entries()) {
        if (entry.type == QtWarningMsg && entry.message.startsWith(QLatin1String("Fail to exec query")))
            failed << entry.message;
    }
    return failed;
}

// A fresh profile's first sign-in, against the fake IM service, up to the signed-in state
// and the user's own name: every store another service owns is read (the conversation list's
// last messages, the user's own portrait in the address book) only once that service has made
// its tables.
TEST_F(ScreenedStartUp, AFreshProfilesFirstSignInReadsNoStoreBeforeItsTables)
{
    if (!inFreshProcess())
        return expectPassInFreshProcess(kStepBoundMs + 2 * kWaitBoundMs);
    FakeImService im(FakeImService::withAccounts(2));
    ASSERT_TRUE(im.start()) << im.error();
    presentConnectedNetwork();
    ASSERT_TRUE(writeServerInfo(QString::fromStdString(im.baseUrl()), QStringLiteral("127.0.0.1"), im.mqttPort(),
                                im.serviceAccountId(), QString::fromStdString(im.caPath())));
    LogCapture log;
    ServiceWiring wiring(options);
    const FakeAccount &me = im.account(1);
    // This thread's stores ready, after what the sign-in set going when they are.
    bool guiStoresReady = false;
    QObject::connect(AppSignals::instance(), &AppSignals::accountLogin, app.get(), [&guiStoresReady] {
        DatabaseService::instance()->whenPrepared(kGuiThreadStores, QCoreApplication::instance(),
                                                  [&guiStoresReady] { guiStoresReady = true; });
    });
    VmLogin *login = VmLogin::instance();
    login->setLoginMode(VmLogin::AcountLogin);
    login->setAccountPhoneNum(QString::fromStdString(me.mobile).mid(3));
    login->setAccountPassWord(QString::fromStdString(me.password));
    {
        // The message and address-book threads slow to their sign-in, as on a loaded
        // machine, while this thread loads the conversation list and the user's portrait.
        ThreadHold messages(MessageService::instance(), kWaitBoundMs);
        ThreadHold book(AddressBookService::instance(), kWaitBoundMs);
        ASSERT_TRUE(messages.held() && book.held());
        login->login();
        ASSERT_TRUE(waitUntil([&] { return guiStoresReady && login->nickName() == QString::fromStdString(me.nickName); }))
            << VmLogin::stateName(login->state()) << " " << login->errorInfo().toStdString();
        QCoreApplication::processEvents();
    }

    ASSERT_TRUE(waitUntil([&] { return login->state() == VmLogin::LOGGED; }))
        << VmLogin::stateName(login->state()) << " " << login->errorInfo().toStdString();
    ASSERT_TRUE(waitUntil([&] { return DialogService::instance()->account() == me.id; }));
    // What the sign-in queued to the services' threads, and what they queued back here.
    ASSERT_TRUE(serviceThreadsAnswer());
    QCoreApplication::processEvents();
    EXPECT_EQ(failedStatements(log).join(QLatin1Char('\n')).toStdString(), "");

    // A statement that does fail is seen, with SQLite's reason.
    DBBase store(QStringLiteral("message"));
    QSqlQuery missing = store.createQuery(__FILE__, __LINE__);
    missing.prepare(QStringLiteral("SELECT * FROM no_such_table"));
    EXPECT_FALSE(DBBase::execQuery(missing, __FILE__, __LINE__));
    const QStringList failed = failedStatements(log);
    ASSERT_EQ(failed.size(), 1) << failed.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(failed.first().contains(QLatin1String("no such table: no_such_table"))) << failed.first().toStdString();
}

// The variables of the parent's profile, runtime and temporary folders that a second start
// shares.
const char *const kSharedPlaces[] = {"TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"};

// The second start, as a child of the test below: the same program, so the same instance
// key, in the parent's profile, runtime and temporary folders.
TEST(StartUp, SecondStartChild)
{
    if (qgetenv("VM_SECOND_START_TMPDIR").isEmpty())
        GTEST_SKIP() << "started only by SecondStartIsRelayedOnce";
    for (const char *variable : kSharedPlaces)
        ::setenv(variable, qgetenv((QByteArray("VM_SECOND_START_") + variable).constData()).constData(), 1);
    auto app = makeApplication(); // a second instance ends inside with code 0
    std::exit(3);
}

TEST(StartUp, SecondStartIsRelayedOnce)
{
    if (!inFreshProcess())
        return expectPassInFreshProcess();
    auto app = makeApplication();
    ServiceWiring::Options options;
    options.screens = false;
    ServiceWiring wiring(options);
    QSignalSpy relayed(AppSignals::instance(), &AppSignals::instanceStarted);

    for (const char *variable : kSharedPlaces)
        qputenv((QByteArray("VM_SECOND_START_") + variable).constData(), qgetenv(variable));
    ChildProcess second(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=StartUp.SecondStartChild")});
    ASSERT_TRUE(waitUntil([&] { return second.process().state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.process().exitCode(), 0) << second.output().toStdString();
    ASSERT_TRUE(waitForSignal(relayed));
    QCoreApplication::processEvents();
    EXPECT_EQ(relayed.count(), 1);
    EXPECT_EQ(quitLoop(), 0);
}

// Six ticks of this make the time-out: a little over a second.
constexpr int kShortTickMs = 200;

TEST(StartUp, RequestWithoutAnswerEndsInTheTimeOut)
{
    if (!inFreshProcess())
        return expectPassInFreshProcess();
    auto app = makeApplication();
    NetworkTestBed bed;
    ASSERT_TRUE(bed.ok());
    bed.fake().on("GET", "*", FakeResponse::never());
    ServiceWiring::Options options;
    options.tickIntervalMs = kShortTickMs;
    options.screens = false;
    ServiceWiring wiring(options);

    auto outcomes = Outcomes::make();
    HttpRequest request(bed.baseUrl(), ApiGroupsAll);
    request.worker->needsToken = false;
    request.get(outcomes->success(), outcomes->failure());
    ASSERT_TRUE(outcomes->waitFor(1, 20000));
    ASSERT_EQ(outcomes->failures().size(), 1u);
    EXPECT_EQ(outcomes->failures()[0].error, QNetworkReply::OperationCanceledError);
    EXPECT_EQ(bed.fake().requestCount(), 1u); // it was sent, and the server held it
    bed.fake().releaseHeld();
}

} // namespace
