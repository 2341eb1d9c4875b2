#include "MqttThread.h"

#include "MqttClient.h"

#include "business/message/MessageSigSlots.h"
#include "util/base/SensitiveCategory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QEvent>

namespace velmora {

namespace {
MqttThread *s_instance = nullptr;
}

MqttThread *MqttThread::instance()
{
    static MqttThread *thread = [] {
        s_instance = new MqttThread;
        qAddPostRoutine(&MqttThread::destroyInstance);
        return s_instance;
    }();
    return thread;
}

void MqttThread::destroyInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

MqttThread::MqttThread()
{
    setObjectName(QStringLiteral("MQTT"));
    connect(this, &MqttThread::mqttLogin, this, &MqttThread::onLogin);
    connect(this, &MqttThread::mqttLogout, this, &MqttThread::onLogout);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MqttThread::onAppQuit);
    moveToThread(this);
}

MqttThread::~MqttThread()
{
    qCDebug(sensitiveCategory()) << "MqttThread::~MqttThread()";
    quit();
    wait();
}

void MqttThread::run()
{
    qCDebug(sensitiveCategory()) << "MqttThread::run";
    auto *created = new MqttClient;
    m_client.store(created);
    emit clientReady(created);
    exec();
    // The loop may have been ended before the quit slot ran.
    shutdownClient();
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
