// The services with threads of their own: the application object's end stops and joins
// their threads, and instance() still hands out the same live object afterwards (run under
// ASan, a freed one fails at once); work handed to a stopped service is dropped.

#include "business/account/AccountService.h"
#include "business/addressbook/AddressBookService.h"
#include "business/group/ChatGroupService.h"
#include "business/message/MessageService.h"
#include "network/HttpController.h"
#include "network/HttpSignals.h"
#include "network/HttpWorker.h"
#include "network/HttpWorkerPool.h"
#include "network/MqttThread.h"
#include "network/NetworkMonitor.h"
#include "secure/EncDecThread.h"
#include "secure/SecureService.h"

#include "SignalWait.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace velmora {
namespace {

TEST(ServiceLifetime, ServicesOutliveTheApplicationObjectWithTheirThreadsJoined)
{
    int argc = 1;
    char name[] = "test_service_lifetime";
    char *argv[] = {name, nullptr};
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

    for (const auto &[made, instance] : selfStarted) {
        SCOPED_TRACE(made->thread()->objectName().toStdString());
        EXPECT_EQ(instance(), made);
        EXPECT_FALSE(made->thread()->isRunning());
    }

    EXPECT_EQ(SecureService::instance(), service);
    EXPECT_EQ(HttpSignals::instance(), bus);
    emit service->pullGkReply();
    emit bus->tokenRefreshError();
}

} // namespace
} // namespace velmora
