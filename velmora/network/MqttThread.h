#pragma once
// The MQTT thread: it owns the push client (MqttClient), which it creates in the thread
// when the thread starts and deletes there when the thread ends (at application quit, or
// when the thread is stopped first), after the message service has handed over its last
// read positions and they went out to the broker. Login drives it through mqttLogin() and
// mqttLogout(), which reach the client in this thread.
//
// Lifetime: one instance, made on first use and never freed, so instance() always hands
// out a live object. It owns its thread ("MQTT"), which start-up starts and the shutdown
// hook (run when the application object goes) stops and joins.

#include "app/ServiceInstance.h"

#include <QObject>
#include <QThread>

#include <atomic>

namespace velmora {

class MqttClient;

class MqttThread : public QObject {
    Q_OBJECT
public:
    static MqttThread *instance();
    ~MqttThread() override;

    // Starts the thread, which then creates the client; nothing happens while it runs.
    void start(QThread::Priority priority = QThread::InheritPriority);
    bool isRunning() const;
    // The shutdown hook: ends the thread's event loop and waits for the thread (and with
    // it the client's shutdown) without a time limit.
    void stop();

    // The client, or null before the thread created it and after quit; readable from any
    // thread.
    MqttClient *client() const { return m_client.load(); }

    // Bounds of the quit sequence: how long to wait for the message service, and then for
    // the broker's acknowledgement of the read positions it flushed.
    static constexpr int kServiceQuitWaitMs = 5000;
    static constexpr int kPublishFlushMs = 3000;

signals:
    void mqttLogin();
    void mqttLogout();
    // The client was built, in this thread, before it handles any event; receivers that
    // connect to the client's signals should do so directly here.
    void clientReady(velmora::MqttClient *client);

public slots:
    void onLogin();
    void onLogout();
    void onAppQuit();

private:
    MqttThread();
    friend MqttThread *keptServiceInstance<MqttThread>();
    void createClient();
    void shutdownClient();

    QThread m_thread;
    std::atomic<MqttClient *> m_client{nullptr};
};

} // namespace velmora
