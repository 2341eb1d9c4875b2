#include "MqttThread.h"

#include "MqttClient.h"

#include "app/ThreadCryptoState.h"
#include "business/message/MessageSigSlots.h"
#include "util/base/SensitiveCategory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QEvent>

namespace velmora {

MqttThread *MqttThread::instance()
{
    return keptServiceInstance<MqttThread>();
}

MqttThread::MqttThread()
{
    m_thread.setObjectName(QStringLiteral("MQTT"));
    setObjectName(QStringLiteral("MQTT"));
    connect(this, &MqttThread::mqttLogin, this, &MqttThread::onLogin);
    connect(this, &MqttThread::mqttLogout, this, &MqttThread::onLogout);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MqttThread::onAppQuit);
    // Both run in the thread itself: the client is made there first thing, and its
    // shutdown also runs when the loop was ended before the quit slot ran.
    connect(&m_thread, &QThread::started, this, &MqttThread::createClient, Qt::DirectConnection);
    connect(&m_thread, &QThread::finished, this, &MqttThread::shutdownClient, Qt::DirectConnection);
    // The client's TLS leaves OpenSSL state in the thread; released after the client went.
    releaseCryptoStateWhenFinished(m_thread);
    moveToThread(&m_thread);
}

MqttThread::~MqttThread()
{
    qCDebug(sensitiveCategory()) << "MqttThread::~MqttThread()";
    stop();
}

void MqttThread::start(QThread::Priority priority)
{
    m_thread.start(priority);
}

bool MqttThread::isRunning() const
{
    return m_thread.isRunning();
}

void MqttThread::stop()
{
    m_thread.quit();
    m_thread.wait();
}

void MqttThread::createClient()
{
    qCDebug(sensitiveCategory()) << "MqttThread::createClient";
    auto *created = new MqttClient;
    m_client.store(created);
    emit clientReady(created);
}

void MqttThread::onLogin()
{
    if (MqttClient *c = client())
        c->connectBroker(true);
}

void MqttThread::onLogout()
{
    if (MqttClient *c = client())
        c->logoutBroker();
}

void MqttThread::onAppQuit()
{
    qCDebug(sensitiveCategory()) << "MqttThread::onAppQuit";
    shutdownClient();
}

void MqttThread::shutdownClient()
{
    MqttClient *c = client();
    if (!c)
        return;
    if (!MessageSigSlots::instance()->waitServiceQuit(kServiceQuitWaitMs))
        qWarning() << "Message service did not quit in time, closing MQTT anyway";
    // The read positions the service flushed while this thread waited are queued calls to
    // the client: deliver them now and let them reach the broker before the client goes.
    QCoreApplication::sendPostedEvents(c, QEvent::MetaCall);
    if (!c->flushPublishes(kPublishFlushMs))
        qWarning() << "MQTT publishes not acknowledged at quit";
    m_client.store(nullptr);
    delete c;
}

} // namespace velmora
