#include "ProgramReset.h"

#include "TestEnvironment.h"

#include "app/AppSignals.h"
#include "business/db/DatabaseService.h"
#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"
#include "network/HttpController.h"
#include "network/HttpDispatcher.h"
#include "network/MqttThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <vector>

namespace velmora::test {

namespace {

std::vector<QObject *> &drained()
{
    static std::vector<QObject *> services;
    return services;
}

// Returns once the object's thread has handled what was queued to it before and closed
// its database connections: a connection that closes after the next test made its file
// anew would remove that file's write-ahead log with its own.
void drain(QObject *object)
{
    const auto close = [] { DatabaseService::instance()->closeThreadConnections(); };
    QThread *thread = object->thread();
    if (thread == QThread::currentThread()) {
        QCoreApplication::sendPostedEvents(object);
        close();
        return;
    }
    if (thread && thread->isRunning())
        QMetaObject::invokeMethod(object, close, Qt::BlockingQueuedConnection);
}

// Qt keeps a connection per host and port, with the TLS configuration (the trusted CAs) it
// was opened with, and opens it again under that trust. A fresh process keeps none; the next
// test's server, with a CA of its own, may get this test's port.
void closeKeptHttpConnections()
{
    HttpDispatcher *dispatcher = HttpController::instance()->httpDispatcher();
    if (!dispatcher || !dispatcher->thread()->isRunning())
        return;
    QMetaObject::invokeMethod(
        dispatcher, [dispatcher] { dispatcher->manager->clearConnectionCache(); }, Qt::BlockingQueuedConnection);
}

} // namespace

void ProgramReset::install()
{
    static const bool installed = [] {
        CaseFolders::atEveryTestEnd(&ProgramReset::reset);
        return true;
    }();
    (void)installed;
}

void ProgramReset::drainAtReset(QObject *service)
{
    for (QObject *known : drained()) {
        if (known == service)
            return;
    }
    drained().push_back(service);
}

void ProgramReset::reset()
{
    MqttThread *mqtt = MqttThread::instance();
    emit mqtt->mqttLogout();
    emit AppSignals::instance()->appLogout();
    for (QObject *service : drained()) {
        drain(service);
        forgetKeptMessages(qobject_cast<MessageService *>(service));
    }
    drain(HttpController::instance());
    drain(HttpController::instance()->httpDispatcher());
    closeKeptHttpConnections();
    QCoreApplication::sendPostedEvents();
    DatabaseService::instance()->closeThreadConnections();
    // Pool threads end, and their connections with them.
    QThreadPool::globalInstance()->waitForDone();
    stopPushThread();
}

// No account has the id 0: the records of the last signed-out account go as at another
// account's sign-in.
void ProgramReset::forgetKeptMessages(MessageService *messages)
{
    if (!messages || !messages->thread()->isRunning())
        return;
    QMetaObject::invokeMethod(
        messages,
        [messages] {
            messages->cache().restoreRetired(0);
            messages->forgetUnwritten();
        },
        Qt::BlockingQueuedConnection);
}

void ProgramReset::stopPushThread()
{
    // The message service does not quit here, so the thread must not wait for it to hand
    // over its last read positions: a sign-out flushed them.
    MessageSigSlots *bus = MessageSigSlots::instance();
    const MessageSigSlots::QuitWait serviceQuit = bus->setServiceQuitWait(nullptr);
    MqttThread::instance()->stop();
    bus->setServiceQuitWait(serviceQuit);
}

} // namespace velmora::test
