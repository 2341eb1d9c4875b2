/*
 * Wraps a libmosquitto client whose callbacks run on the library's network thread. connect()
 * starts that thread and sleeps until onConnect() hands over the broker's answer through
 * m_connectResult. After that publish() only queues messages, and onPublish() counts their
 * acknowledgements.
 */
#include "BrokerPublisher.h"

#include <mosquitto.h>

#include <chrono>

namespace velmora::test {

namespace {

// Library initialisation is global to the process, so all publishers share this flag.
std::once_flag g_libraryInit;

} // namespace

BrokerPublisher::BrokerPublisher()
{
    std::call_once(g_libraryInit, [] { mosquitto_lib_init(); });
    // The null id needs the clean session given with it. Passing this lets the static callbacks
    // find their object.
    m_mosq = mosquitto_new(nullptr, true, this);
    if (m_mosq) {
        mosquitto_connect_callback_set(m_mosq, &BrokerPublisher::onConnect);
        mosquitto_publish_callback_set(m_mosq, &BrokerPublisher::onPublish);
    }
}

BrokerPublisher::~BrokerPublisher()
{
    if (!m_mosq)
        return;
    if (m_looping) {
        // The order matters: without force, mosquitto_loop_stop() waits for the network thread to
        // end, which it does only after a disconnect, and the client may be destroyed only once
        // the thread is gone.
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
    }
    mosquitto_destroy(m_mosq);
}

// Also runs after each automatic reconnect, replacing the earlier result.
void BrokerPublisher::onConnect(mosquitto *, void *self, int rc)
{
    auto *publisher = static_cast<BrokerPublisher *>(self);
    {
        std::lock_guard<std::mutex> lock(publisher->m_mutex);
        publisher->m_connectResult = rc;
    }
    publisher->m_connected.notify_all();
}

void BrokerPublisher::onPublish(mosquitto *, void *self, int)
{
    ++static_cast<BrokerPublisher *>(self)->m_acknowledged;
}

bool BrokerPublisher::connect(const std::string &host, int port, const std::string &caPath, const std::string &user,
                              const std::string &password, int timeoutMs)
{
    if (!m_mosq || m_looping) {
        m_error = m_mosq ? "already connected" : "no client";
        return false;
    }
    // Each step runs only if the one before succeeded, so rc holds the first failure.
    int rc = mosquitto_tls_set(m_mosq, caPath.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_username_pw_set(m_mosq, user.c_str(), password.c_str());
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_connect(m_mosq, host.c_str(), port, 60);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_loop_start(m_mosq);
    if (rc != MOSQ_ERR_SUCCESS) {
        m_error = mosquitto_strerror(rc);
        return false;
    }
    // Set before the answer is known, so the destructor stops the thread even if the broker
    // refuses. It also means that a failed wait cannot be retried on this object.
    m_looping = true;
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate catches an answer that came before the wait began. timeoutMs bounds this wait
    // alone, not the connection setup above.
    const bool answered = m_connected.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                               [this] { return m_connectResult >= 0; });
    if (!answered || m_connectResult != 0) {
        m_error = answered ? mosquitto_connack_string(m_connectResult) : "no answer from the broker";
        return false;
    }
    return true;
}

// True means accepted by the library, not delivered; acknowledged() shows what has arrived.
bool BrokerPublisher::publish(const std::string &topic, const std::string &payload)
{
    return m_mosq && m_looping
        && mosquitto_publish(m_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                             false)
        == MOSQ_ERR_SUCCESS;
}

} // namespace velmora::test
