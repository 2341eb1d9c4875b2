#pragma once
// A publishing-only MQTT client for fake servers: one TLS connection to a test broker on
// libmosquitto's own network thread, so any thread may publish without an event loop.
// Messages go out at QoS 1; the library resends them after a reconnect.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

struct mosquitto;

namespace velmora::test {

class BrokerPublisher {
public:
    BrokerPublisher();
    ~BrokerPublisher();

    BrokerPublisher(const BrokerPublisher &) = delete;
    BrokerPublisher &operator=(const BrokerPublisher &) = delete;

    // Connects as user, trusting only the CA certificate at caPath, and waits for the
    // broker's acceptance; false (see error()) when it does not come within timeoutMs.
    bool connect(const std::string &host, int port, const std::string &caPath, const std::string &user,
                 const std::string &password, int timeoutMs = 10000);
    // Hands the message to the library; false when it refused it. Thread-safe.
    bool publish(const std::string &topic, const std::string &payload);
    // Messages the broker has acknowledged.
    size_t acknowledged() const { return m_acknowledged.load(); }
    const std::string &error() const { return m_error; }

private:
    static void onConnect(mosquitto *, void *self, int rc);
    static void onPublish(mosquitto *, void *self, int mid);

    mosquitto *m_mosq = nullptr;
    bool m_looping = false;
    std::mutex m_mutex;
    std::condition_variable m_connected;
    int m_connectResult = -1; // CONNACK code once it came
    std::atomic<size_t> m_acknowledged{0};
    std::string m_error;
};

} // namespace velmora::test
