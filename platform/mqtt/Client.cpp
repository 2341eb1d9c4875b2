/*
 * Runs an MQTT session by calling libmosquitto's step functions from Qt notifiers and timers.
 * connectToHost() prepares a handle, starts the connect and watches its socket; the read, write
 * and keep-alive steps then pass their result to afterStep(), which ends the connection through
 * lose() when something failed. Library callbacks run inside the library's calls and lead to the
 * handle...() methods, which emit the signals. m_state decides what is allowed at a given moment.
 * Publishes, subscribes and unsubscribes are matched to their answers by packet identifier.
 */
#include "Client.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QTemporaryFile>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <poll.h>
#include <sys/socket.h>

namespace QMQTT {

namespace {

// Debian's hashed store of the system's trusted CA certificates.
constexpr char kSystemCaPath[] = "/etc/ssl/certs";

// Codes without a case become UnknownError, a refused connection among them; for that one
// handleConnect() has already reported the precise CONNACK error, so reportError() drops this one.
ClientError errorOfResult(int rc)
{
    switch (rc) {
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        return SslError;
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_LOOKUP:
        return SocketHostNotFoundError;
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_MALFORMED_PACKET:
    case MOSQ_ERR_MALFORMED_UTF8:
        return ProtocolError;
    case MOSQ_ERR_KEEPALIVE:
        return MqttNoPingResponse;
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_ERRNO:
    case MOSQ_ERR_NO_CONN:
        return SocketError;
    default:
        return UnknownError;
    }
}

// The library's error lines that come from the TLS layer.
ClientError errorOfLogLine(const QString &line)
{
    static const char *const tlsWords[] = {"OpenSSL", "SSL", "TLS", "certificate", "host name verification"};
    for (const char *word : tlsWords) {
        if (line.contains(QLatin1String(word), Qt::CaseInsensitive))
            return SslError;
    }
    return UnknownError;
}

// A pending socket error, or the peer's end of stream.
bool socketFailed(int fd)
{
    if (fd < 0)
        return true;
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending != 0)
        return true;
    char byte = 0;
    // The peek leaves the byte for the library's own read, and MSG_DONTWAIT keeps an idle socket
    // from blocking the thread. Only 0 means end of stream; -1, as when nothing has arrived yet,
    // does not count as failure.
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// An empty text becomes a null array, which dataOrNull() turns into nullptr: no user name, or a
// client id left for the library to generate.
QByteArray orNull(const QString &text)
{
    return text.isEmpty() ? QByteArray() : text.toUtf8();
}

// The pointer is borrowed, so the array must outlive the library call. constData() of a null array
// is "", hence the explicit test.
const char *dataOrNull(const QByteArray &bytes)
{
    return bytes.isNull() ? nullptr : bytes.constData();
}

} // namespace

// The library calls these from inside its read, write and keep-alive steps, in the
// client's own thread.
struct Client::Callbacks {
    static Client *self(void *obj) { return static_cast<Client *>(obj); }
    static void connect(mosquitto *, void *obj, int rc) { self(obj)->handleConnect(rc); }
    // Only sets a flag, because the library is still inside its own call here; afterStep() sees it
    // once a step has returned and ends the connection.
    static void disconnect(mosquitto *, void *obj, int) { self(obj)->m_libraryDisconnected = true; }
    static void message(mosquitto *, void *obj, const mosquitto_message *m) { self(obj)->handleMessage(m); }
    static void subscribe(mosquitto *, void *obj, int mid, int count, const int *granted)
    {
        self(obj)->handleSubscribe(mid, count, granted);
    }
    static void unsubscribe(mosquitto *, void *obj, int mid) { self(obj)->handleUnsubscribe(mid); }
    static void publish(mosquitto *, void *obj, int mid) { self(obj)->handlePublish(mid); }
    static void log(mosquitto *, void *obj, int level, const char *text) { self(obj)->handleLog(level, text); }
};

Client::Client(const QString &host, quint16 port, const QSslConfiguration &config, bool ignoreSelfSigned,
               QObject *parent)
    : QObject(parent), m_host(host), m_port(port)
{
    // Certificates are always checked; a self-signed broker needs its certificate among
    // the configuration's CA certificates.
    Q_UNUSED(ignoreSelfSigned)
    static std::once_flag libraryInit;
    // Library initialisation is process-wide and not thread-safe, so clients created in several
    // threads share one guarded call.
    std::call_once(libraryInit, [] { mosquitto_lib_init(); });
    qRegisterMetaType<QMQTT::ClientError>("QMQTT::ClientError");
    qRegisterMetaType<QMQTT::Message>("QMQTT::Message");

    m_useSystemCas = !writeCaFile(config);
    m_miscTimer.setInterval(1000);
    connect(&m_miscTimer, &QTimer::timeout, this, &Client::onMiscTimeout);
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, &Client::onConnectTimeout);
}

Client::~Client()
{
    // The notifiers go first, because destroying the handle closes the descriptor they watch.
    unwatchSocket();
    if (!m_mosq)
        return;
    if (m_state == STATE_CONNECTED)
        mosquitto_disconnect(m_mosq);
    mosquitto_destroy(m_mosq);
}

bool Client::writeCaFile(const QSslConfiguration &config)
{
    const QList<QSslCertificate> cas = config.caCertificates();
    if (cas.isEmpty())
        return false;
    auto file = std::make_unique<QTemporaryFile>();
    if (!file->open()) {
        qWarning() << "[MQTT] cannot write the CA certificates for TLS, using the system's";
        return false;
    }
    for (const QSslCertificate &cert : cas)
        file->write(cert.toPem());
    // The library opens the file by name, so the PEM text must have left Qt's buffer by then.
    file->flush();
    // The temporary file is removed together with its object, so the member keeps it on disk for
    // each later configureHandle().
    m_caFile = std::move(file);
    return true;
}

// Keeps the handle while client id and session kind are unchanged, and with it the library's
// unacknowledged messages, so they can be sent again after a reconnect. An empty id without a
// clean session is refused by the library, and this returns false.
bool Client::prepareHandle()
{
    if (m_mosq && m_handleClientId == m_clientId && m_handleCleanSession == m_cleanSession)
        return true;
    const QByteArray id = orNull(m_clientId);
    if (m_mosq) {
        // A new client id or session kind is a new session: what the old one had in
        // flight is gone with it.
        m_inFlight.clear();
        m_pendingSubscribes.clear();
        m_pendingUnsubscribes.clear();
        if (mosquitto_reinitialise(m_mosq, dataOrNull(id), m_cleanSession, this) != MOSQ_ERR_SUCCESS) {
            mosquitto_destroy(m_mosq);
            m_mosq = nullptr;
        }
    } else {
        m_mosq = mosquitto_new(dataOrNull(id), m_cleanSession, this);
    }
    if (!m_mosq)
        return false;
    m_handleClientId = m_clientId;
    m_handleCleanSession = m_cleanSession;
    return configureHandle();
}

// Has to run after each creation or reinitialisation, since both leave the handle without
// callbacks and TLS settings.
bool Client::configureHandle()
{
    mosquitto_connect_callback_set(m_mosq, &Callbacks::connect);
    mosquitto_disconnect_callback_set(m_mosq, &Callbacks::disconnect);
    mosquitto_message_callback_set(m_mosq, &Callbacks::message);
    mosquitto_subscribe_callback_set(m_mosq, &Callbacks::subscribe);
    mosquitto_unsubscribe_callback_set(m_mosq, &Callbacks::unsubscribe);
    mosquitto_publish_callback_set(m_mosq, &Callbacks::publish);
    mosquitto_log_callback_set(m_mosq, &Callbacks::log);
    const QByteArray caFile = m_caFile ? QFile::encodeName(m_caFile->fileName()) : QByteArray();
    const int rc = m_caFile ? mosquitto_tls_set(m_mosq, caFile.constData(), nullptr, nullptr, nullptr, nullptr)
                            : mosquitto_tls_set(m_mosq, nullptr, kSystemCaPath, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        m_errorString = QString::fromUtf8(mosquitto_strerror(rc));
        return false;
    }
    return mosquitto_tls_insecure_set(m_mosq, false) == MOSQ_ERR_SUCCESS;
}

void Client::connectToHost()
{
    if (m_state == STATE_CONNECTING || m_state == STATE_CONNECTED) {
        // The caller wants the current settings in force (a new login, say): start over.
        qDebug() << "[MQTT] connecting again, ending the current connection";
        if (m_state == STATE_CONNECTED)
            mosquitto_disconnect(m_mosq);
        closeSocket();
        m_state = STATE_DISCONNECTED;
    }
    // The new number makes a failure report still queued by failLater() stale.
    ++m_attempt;
    m_errorReported = false;
    // Cleared after the old connection has ended, because mosquitto_disconnect() above may run the
    // disconnect callback, which sets it.
    m_libraryDisconnected = false;
    if (!prepareHandle()) {
        failLater(UnknownError, QStringLiteral("cannot set up the MQTT client (client id and TLS settings)"));
        return;
    }
    const QByteArray user = orNull(m_username);
    // MQTT 3.1.1 allows no password without a user name, so a password alone is not passed on.
    const QByteArray password = user.isNull() || m_password.isEmpty() ? QByteArray() : m_password;
    mosquitto_username_pw_set(m_mosq, dataOrNull(user), dataOrNull(password));
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, m_version);

    // Set before the connect call, so that error lines logged during it pass the state check in
    // handleLog().
    m_state = STATE_CONNECTING;
    const int rc = mosquitto_connect_async(m_mosq, m_host.toUtf8().constData(), m_port, m_keepAlive);
    if (rc != MOSQ_ERR_SUCCESS) {
        const QString reason = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(strerror(errno))
                                                    : QString::fromUtf8(mosquitto_strerror(rc));
        failLater(errorOfResult(rc), reason);
        return;
    }
    watchSocket();
    m_connectTimer.start(m_connectTimeoutMs);
    m_miscTimer.start();
}

// For failures found inside connectToHost(): the state changes at once, the signals follow later.
// If attempt 3 fails and connectToHost() starts attempt 4 before the queued call runs, 3 no longer
// equals m_attempt and both signals are dropped.
void Client::failLater(ClientError error, const QString &text)
{
    qWarning().noquote() << "[MQTT] connect failed:" << text;
    m_errorString = text;
    unwatchSocket();
    m_state = STATE_DISCONNECTED;
    // Reported from the event loop, so that a receiver may call connectToHost() again
    // without recursion.
    const quint64 attempt = m_attempt;
    QMetaObject::invokeMethod(
        this,
        [this, attempt, error] {
            if (attempt != m_attempt)
                return;
            reportError(error);
            emit disconnected();
        },
        Qt::QueuedConnection);
}

void Client::disconnectFromHost()
{
    if (m_state != STATE_CONNECTING && m_state != STATE_CONNECTED)
        return;
    if (m_state == STATE_CONNECTED)
        mosquitto_disconnect(m_mosq);
    // The caller asked for this end, so no error is reported and the UnknownError passed here goes
    // unused.
    lose(UnknownError, false);
}

// published() can be emitted before this returns. Say the library assigns 7 and acknowledges it
// during the call: handlePublish() finds no 7 in m_inFlight and puts it into m_acknowledged,
// remove(7) then succeeds, and the message never counts as in flight.
quint16 Client::publish(const Message &message)
{
    if (m_state != STATE_CONNECTED) {
        qWarning() << "[MQTT] publish refused: not connected";
        return 0;
    }
    int mid = 0;
    const QByteArray topic = message.topic().toUtf8();
    const QByteArray payload = message.payload();
    const int rc = mosquitto_publish(m_mosq, &mid, topic.constData(), payload.size(), payload.constData(),
                                     message.qos(), message.retain());
    if (rc != MOSQ_ERR_SUCCESS) {
        qWarning() << "[MQTT] publish refused:" << mosquitto_strerror(rc);
        return 0;
    }
    Message sent = message;
    sent.setId(quint16(mid));
    // The acknowledgement may already have come during the call (QoS 0 is done once written).
    if (!m_acknowledged.remove(mid))
        m_inFlight.insert(mid, sent);
    else
        emit published(sent);
    updateWriteNotifier();
    return quint16(mid);
}

void Client::subscribe(const QString &topic, quint8 qos)
{
    int mid = 0;
    // Being offline is mapped to the library's own code, so both failures share one path; nothing
    // is queued for a later connect.
    const int rc = m_state == STATE_CONNECTED
        ? mosquitto_subscribe(m_mosq, &mid, topic.toUtf8().constData(), qos)
        : MOSQ_ERR_NO_CONN;
    if (rc != MOSQ_ERR_SUCCESS) {
        qWarning() << "[MQTT] subscribe refused:" << mosquitto_strerror(rc);
        return;
    }
    m_pendingSubscribes.insert(mid, topic);
    updateWriteNotifier();
}

void Client::unsubscribe(const QString &topic)
{
    int mid = 0;
    const int rc =
        m_state == STATE_CONNECTED ? mosquitto_unsubscribe(m_mosq, &mid, topic.toUtf8().constData()) : MOSQ_ERR_NO_CONN;
    if (rc != MOSQ_ERR_SUCCESS) {
        qWarning() << "[MQTT] unsubscribe refused:" << mosquitto_strerror(rc);
        return;
    }
    m_pendingUnsubscribes.insert(mid, topic);
    updateWriteNotifier();
}

// Runs the read and write steps directly, so signals are emitted from within this call. It stops
// when nothing is in flight, the time is up, poll() fails or the connection is lost; the result
// depends only on whether m_inFlight is empty.
bool Client::waitForPublished(int msecs)
{
    const QDeadlineTimer deadline(msecs);
    while (!m_inFlight.isEmpty() && m_state == STATE_CONNECTED) {
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0)
            break;
        // revents starts at 0, so when a signal interrupts poll() neither step runs and the loop
        // polls again with the time left.
        pollfd fd{mosquitto_socket(m_mosq), short(POLLIN | (mosquitto_want_write(m_mosq) ? POLLOUT : 0)), 0};
        const int ready = ::poll(&fd, 1, int(remaining));
        if (ready < 0 && errno != EINTR)
            break;
        if (fd.revents & (POLLIN | POLLERR | POLLHUP))
            afterStep(mosquitto_loop_read(m_mosq, 1));
        if (m_state == STATE_CONNECTED && (fd.revents & POLLOUT))
            afterStep(mosquitto_loop_write(m_mosq, 1));
    }
    return m_inFlight.isEmpty();
}

void Client::watchSocket()
{
    unwatchSocket();
    const int fd = mosquitto_socket(m_mosq);
    if (fd < 0)
        return;
    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, [this] { onReadable(); });
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] { onWritable(); });
    updateWriteNotifier();
}

void Client::unwatchSocket()
{
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
}

// A socket is writable most of the time, so a write notifier left on would wake the event loop
// without pause. It is enabled only while the library has something to write, which is why calls
// that may queue data end here.
void Client::updateWriteNotifier()
{
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(mosquitto_want_write(m_mosq));
}

void Client::onReadable()
{
    afterStep(mosquitto_loop_read(m_mosq, 1));
    // While the TCP or TLS handshake runs the library reports a refused or closed
    // connection as success and the descriptor stays readable; catch it here.
    if (m_state == STATE_CONNECTING && socketFailed(mosquitto_socket(m_mosq))) {
        m_errorString = QStringLiteral("connection refused or closed by the peer");
        lose(SocketError);
    }
}

void Client::onWritable()
{
    afterStep(mosquitto_loop_write(m_mosq, 1));
}

void Client::onMiscTimeout()
{
    afterStep(mosquitto_loop_misc(m_mosq));
}

void Client::onConnectTimeout()
{
    if (m_state != STATE_CONNECTING)
        return;
    m_errorString = QStringLiteral("no answer from the broker within %1 ms").arg(m_connectTimeoutMs);
    qWarning().noquote() << "[MQTT] connect timed out:" << m_errorString;
    lose(SocketTimeoutError);
}

// The first check is needed because a slot called during the step may already have ended the
// connection. Success alone is not enough to go on: with the disconnect flag set or the socket
// gone, the code becomes MOSQ_ERR_CONN_LOST and so SocketError.
void Client::afterStep(int rc)
{
    if (m_state != STATE_CONNECTING && m_state != STATE_CONNECTED)
        return;
    if (rc == MOSQ_ERR_SUCCESS && !m_libraryDisconnected && mosquitto_socket(m_mosq) >= 0) {
        updateWriteNotifier();
        return;
    }
    lose(errorOfResult(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc));
}

void Client::closeSocket()
{
    unwatchSocket();
    m_connectTimer.stop();
    m_miscTimer.stop();
    // Shut down, not closed: the descriptor stays the library's, which closes it at the
    // next connect or when the handle goes.
    const int fd = m_mosq ? mosquitto_socket(m_mosq) : -1;
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

// The state changes before a signal goes out, so receivers already see the client as disconnected;
// error() comes before disconnected().
void Client::lose(ClientError error, bool report)
{
    closeSocket();
    m_state = STATE_DISCONNECTED;
    if (report)
        reportError(error);
    emit disconnected();
}

// The first report of an attempt wins: once handleLog() has reported SslError, the error that
// lose() brings afterwards is dropped.
void Client::reportError(ClientError error)
{
    if (m_errorReported)
        return;
    m_errorReported = true;
    // The parameter hides the signal of the same name, hence this->.
    emit this->error(error);
}

// On a refusal the state stays STATE_CONNECTING; afterStep() ends the attempt when the library's
// step returns, and the flag set here keeps lose() from reporting a second error.
void Client::handleConnect(int returnCode)
{
    if (returnCode != 0) {
        m_errorString = QStringLiteral("connection refused by the broker, return code %1").arg(returnCode);
        // A refusal is the broker's answer, always worth its own report.
        m_errorReported = true;
        emit error(connackError(returnCode));
        return;
    }
    m_connectTimer.stop();
    m_state = STATE_CONNECTED;
    emit connected();
}

// The library frees the message after the callback, so topic and payload are copied. The payload
// is taken by length, since it may contain zero bytes.
void Client::handleMessage(const mosquitto_message *message)
{
    const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
    emit received(Message(quint16(message->mid), QString::fromUtf8(message->topic), payload, quint8(message->qos),
                          message->retain));
}

// Each request carries one topic, so granted[0] is its answer. A granted QoS is 0 to 2; a refusing
// broker sends 128, which fails the test, and the topic is forgotten without subscribed().
void Client::handleSubscribe(int mid, int grantedCount, const int *granted)
{
    const QString topic = m_pendingSubscribes.take(mid);
    if (grantedCount < 1 || granted[0] > 2) {
        qWarning() << "[MQTT] subscription refused by the broker";
        return;
    }
    emit subscribed(topic, quint8(granted[0]));
}

void Client::handleUnsubscribe(int mid)
{
    emit unsubscribed(m_pendingUnsubscribes.take(mid));
}

void Client::handlePublish(int mid)
{
    const auto it = m_inFlight.find(mid);
    if (it == m_inFlight.end()) {
        m_acknowledged.insert(mid);
        return;
    }
    // Copied and erased before the signal, so a receiver may publish again without disturbing the
    // iterator, and pendingPublishCount() no longer counts this message.
    const Message message = it.value();
    m_inFlight.erase(it);
    emit published(message);
}

// Records and reports the line but leaves the connection alone; whether it ends is decided by the
// result of the library's step.
void Client::handleLog(int level, const char *text)
{
    if (level != MOSQ_LOG_ERR)
        return;
    const QString line = QString::fromUtf8(text);
    qWarning().noquote() << "[MQTT] library:" << line;
    m_errorString = line;
    if (m_state == STATE_CONNECTING || m_state == STATE_CONNECTED)
        reportError(errorOfLogLine(line));
}

} // namespace QMQTT
