// The services with threads of their own: the application object's end stops and joins
// their threads, and instance() still hands out the same live object afterwards (run under
// ASan, a freed one fails at once); work handed to a stopped service is dropped. A joined
// thread holds no OpenSSL state of its own any more, even when the program's exit tears
// OpenSSL down before the thread has quite ended, as on a busy machine.

#include "app/ThreadCryptoState.h"
#include "business/account/AccountService.h"
#include "business/addressbook/AddressBookService.h"
#include "business/group/ChatGroupService.h"
#include "business/message/MessageService.h"
#include "network/HttpController.h"
#include "network/HttpRequest.h"
#include "network/HttpSignals.h"
#include "network/HttpWorker.h"
#include "network/HttpWorkerPool.h"
#include "network/MqttThread.h"
#include "network/NetworkMonitor.h"
#include "secure/EncDecThread.h"
#include "secure/SecureService.h"

#include "SignalWait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QMetaObject>
#include <QSemaphore>
#include <QTcpServer>
#include <QThread>
#include <QUrl>

#include <openssl/crypto.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace velmora {
namespace {

// OpenSSL's blocks still held, each with the thread that last (re)allocated it. Counted
// from before OpenSSL's first allocation: the hooks go in as the program loads.
std::mutex cryptoBlocksLock;
std::map<void *, pid_t> &cryptoBlocks()
{
    static auto *blocks = new std::map<void *, pid_t>;
    return *blocks;
}

void *countedMalloc(size_t size, const char *, int)
{
    void *block = std::malloc(size);
    std::lock_guard<std::mutex> lock(cryptoBlocksLock);
    if (block)
        cryptoBlocks()[block] = gettid();
    return block;
}

// Under the lock throughout: the old block's address may be handed out again at once.
void *countedRealloc(void *old, size_t size, const char *, int)
{
    std::lock_guard<std::mutex> lock(cryptoBlocksLock);
    void *block = std::realloc(old, size);
    if (block) {
        cryptoBlocks().erase(old);
        cryptoBlocks()[block] = gettid();
    }
    return block;
}

void countedFree(void *block, const char *, int)
{
    {
        std::lock_guard<std::mutex> lock(cryptoBlocksLock);
        cryptoBlocks().erase(block);
    }
    std::free(block);
}

const bool cryptoCounted = CRYPTO_set_mem_functions(countedMalloc, countedRealloc, countedFree) == 1;

int cryptoBlocksOf(const std::set<pid_t> &threads)
{
    std::lock_guard<std::mutex> lock(cryptoBlocksLock);
    int held = 0;
    for (const auto &[block, owner] : cryptoBlocks())
        held += threads.count(owner) ? 1 : 0;
    return held;
}

// Holds threads at their very end, after Qt reported them finished (wait() has returned)
// and before OpenSSL's own per-thread clean-up runs, until released: where a busy machine
// may leave a thread while the program exits. Its key is made as the program loads, before
// OpenSSL's, and a thread's keys are cleared in the order they were made.
class ThreadEndHold {
public:
    ThreadEndHold() { pthread_key_create(&m_key, &ThreadEndHold::held); }

    // The kernel id of thread, which from now on stops at its end.
    pid_t hold(QThread *thread)
    {
        pid_t id = 0;
        if (!test::waitUntil([thread] { return QAbstractEventDispatcher::instance(thread) != nullptr; }))
            return id;
        QMetaObject::invokeMethod(
            QAbstractEventDispatcher::instance(thread),
            [this, &id] {
                pthread_setspecific(m_key, this);
                id = gettid();
            },
            Qt::BlockingQueuedConnection);
        return id;
    }

    void release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_released = true;
        m_releasedChanged.notify_all();
    }

private:
    static void held(void *hold)
    {
        auto *self = static_cast<ThreadEndHold *>(hold);
        std::unique_lock<std::mutex> lock(self->m_lock);
        self->m_releasedChanged.wait_for(lock, std::chrono::minutes(5), [self] { return self->m_released; });
    }

    pthread_key_t m_key{};
    std::mutex m_lock;
    std::condition_variable m_releasedChanged;
    bool m_released = false;
};

ThreadEndHold threadEnds;

TEST(ServiceLifetime, ServicesOutliveTheApplicationObjectWithTheirThreadsJoined)
{
    int argc = 1;
    char name[] = "test_service_lifetime";
    char *argv[] = {name, nullptr};
    // As the program starts: OpenSSL's process-wide state belongs to the main thread.
    initialiseCryptoLibrary();
    auto app = std::make_unique<QCoreApplication>(argc, argv);

    EncDecThread *worker = EncDecThread::instance();
    worker->start();
    MqttThread *mqtt = MqttThread::instance();
    mqtt->start();
    NetworkMonitor *monitor = NetworkMonitor::instance();
    HttpController *controller = HttpController::instance();
    SecureService *service = SecureService::instance();
    HttpSignals *bus = HttpSignals::instance();
    // The services that start their own thread as they are made.
    const std::vector<std::pair<QObject *, QObject *(*)()>> selfStarted = {
        {MessageService::instance(), [] { return static_cast<QObject *>(MessageService::instance()); }},
        {AccountService::instance(), [] { return static_cast<QObject *>(AccountService::instance()); }},
        {ChatGroupService::instance(), [] { return static_cast<QObject *>(ChatGroupService::instance()); }},
        {AddressBookService::instance(), [] { return static_cast<QObject *>(AddressBookService::instance()); }},
    };
    ASSERT_TRUE(test::waitUntil([mqtt] { return mqtt->client() != nullptr; }));
    ASSERT_TRUE(worker->isRunning());
    ASSERT_TRUE(monitor->thread()->isRunning());
    for (const auto &[made, instance] : selfStarted)
        ASSERT_TRUE(made->thread()->isRunning()) << made->thread()->objectName().toStdString();
    ASSERT_TRUE(cryptoCounted);
    std::vector<QThread *> serviceThreads = {worker->thread(), mqtt->thread(), monitor->thread(),
                                             controller->httpControlThread(), controller->httpDispatchThread()};
    for (const auto &[made, instance] : selfStarted)
        serviceThreads.push_back(made->thread());
    std::set<pid_t> heldThreads;
    for (QThread *thread : serviceThreads) {
        const pid_t id = threadEnds.hold(thread);
        ASSERT_NE(id, 0) << thread->objectName().toStdString();
        heldThreads.insert(id);
    }

    // Left to the HTTP layer's stop: a download in flight to a server that never answers,
    // and a request handed to the dispatch thread after it took its last event.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const QUrl silentUrl(QStringLiteral("http://127.0.0.1:%1/silent").arg(silent.serverPort()));
    const QString cutOffPath = QDir::temp().filePath(QStringLiteral("cut-off-download"));
    auto undelivered = std::make_shared<std::atomic<int>>(0);
    const HttpResultCallback count = [undelivered](const HttpApiResult &) { ++*undelivered; };
    HttpRequest inFlight(silentUrl);
    inFlight.worker->needsToken = false;
    inFlight.download(cutOffPath, count, count);
    ASSERT_TRUE(silent.waitForNewConnection(test::kWaitBoundMs));
    ASSERT_TRUE(QFileInfo::exists(cutOffPath));
    auto holdStarted = std::make_shared<QSemaphore>();
    auto holdEnds = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        controller->httpDispatcher(),
        [holdStarted, holdEnds] {
            holdStarted->release();
            holdEnds->acquire();
            QThread::currentThread()->quit(); // before it gets to what was queued meanwhile
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(holdStarted->tryAcquire(1, test::kWaitBoundMs));
    HttpRequest neverDispatched(silentUrl);
    neverDispatched.worker->needsToken = false;
    neverDispatched.get(count, count);
    holdEnds->release();
    ASSERT_TRUE(controller->httpDispatchThread()->wait(test::kWaitBoundMs));
    EXPECT_EQ(controller->takenCount(), 2);

    // As the program ends: the event loop quits (services hear aboutToQuit), then the
    // application object goes.
    QMetaObject::invokeMethod(app.get(), &QCoreApplication::quit, Qt::QueuedConnection);
    app->exec();
    app.reset();

    EXPECT_EQ(EncDecThread::instance(), worker);
    EXPECT_FALSE(worker->isRunning());
    EXPECT_FALSE(worker->thread()->isRunning());
    auto called = std::make_shared<std::atomic<int>>(0);
    auto *job = new EncDecOperation;
    job->opcode = PersonalTextEnc;
    job->version = CipherV1Message;
    job->encryptCallback = [called](int, const QByteArray &, CipherTextVersion, const QByteArray &) { ++*called; };
    worker->enqueue(job); // dropped: no thread runs it any more
    EXPECT_EQ(called.use_count(), 1);
    EXPECT_EQ(*called, 0);

    EXPECT_EQ(MqttThread::instance(), mqtt);
    EXPECT_FALSE(mqtt->isRunning());
    EXPECT_EQ(mqtt->client(), nullptr);

    EXPECT_EQ(NetworkMonitor::instance(), monitor);
    EXPECT_FALSE(monitor->thread()->isRunning());

    EXPECT_EQ(HttpController::instance(), controller);
    EXPECT_FALSE(controller->httpControlThread()->isRunning());
    EXPECT_FALSE(controller->httpDispatchThread()->isRunning());
    EXPECT_EQ(controller->httpDispatcher(), nullptr); // freed with its network manager
    // A request taken now is dropped, and what its callback holds goes with it.
    auto held = std::make_shared<int>(0);
    HttpWorker *late = acquireHttpWorker(-2, QUrl(QStringLiteral("https://localhost/late")));
    late->setCallbacks([held](QNetworkReply::NetworkError, int, QMultiHash<QString, QString>, HttpPayload) { ++*held; },
                       nullptr);
    controller->get(late);
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(*held, 0);
    // The stop freed the idle workers, and the late one with them: none is kept past the end.
    EXPECT_EQ(HttpWorkerPool::instance().idleCount(), 0);
    // It freed the two it held as well, without calling back, and the cut-off download left
    // no file; an abort now does nothing.
    EXPECT_EQ(controller->takenCount(), 0);
    EXPECT_EQ(undelivered.use_count(), 2); // here and in count, no longer in the workers
    EXPECT_EQ(*undelivered, 0);
    EXPECT_FALSE(QFileInfo::exists(cutOffPath));
    inFlight.abort();

    for (const auto &[made, instance] : selfStarted) {
        SCOPED_TRACE(made->thread()->objectName().toStdString());
        EXPECT_EQ(instance(), made);
        EXPECT_FALSE(made->thread()->isRunning());
    }

    EXPECT_EQ(SecureService::instance(), service);
    EXPECT_EQ(HttpSignals::instance(), bus);
    emit service->pullGkReply();
    emit bus->tokenRefreshError();

    // The program's exit tears OpenSSL down while the joined threads are still ending;
    // whatever per-thread state they kept is then never freed.
    OPENSSL_cleanup();
    threadEnds.release();
    for (pid_t id : heldThreads)
        EXPECT_TRUE(test::waitUntil([id] { return !QFileInfo::exists(QStringLiteral("/proc/self/task/%1").arg(id)); }));
    EXPECT_EQ(cryptoBlocksOf(heldThreads), 0);
}

} // namespace
} // namespace velmora
