#pragma once
// The MQTT thread: it owns the push client (MqttClient), which it creates when it starts
// and deletes at application quit, after the message service has handed over its last
// read positions and they went out to the broker. Login drives it through mqttLogin() and
// mqttLogout(), which reach the client in this thread.

#include <QThread>

#include <atomic>

namespace velmora {

class MqttClient;

class MqttThread : public QThread {
    Q_OBJECT
public:
    static MqttThread *instance();
    ~MqttThread() override;

    // The client, or null before run() created it and after quit; readable from any thread.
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

protected:
    void run() override;

private:
    MqttThread();
    static void destroyInstance();
    void shutdownClient();

    std::atomic<MqttClient *> m_client{nullptr};
};

} // namespace velmora
