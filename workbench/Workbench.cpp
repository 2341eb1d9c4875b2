/*
 * Relays messages between the app pages and the proxy behind two file descriptors. Incoming text
 * comes from PollerThread and either opens an app or answers an earlier request; outgoing requests
 * start in handlePageRequest(), which checks them and, if necessary, has the user confirm them
 * before writing. The two directions meet in m_callbacks: a request stores its callback under its
 * sequence number, and the response with that number takes it out and calls it. bindUi() has to
 * come first, since opening and confirming both need the UI.
 */
#include "Workbench.h"

#include "PollerThread.h"
#include "PreloadScript.h"
#include "WorkbenchUi.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QWebEngineProfile>

#include <atomic>
#include <cerrno>

namespace velmora {

namespace {

// One counter for the whole process: every request takes the next number.
std::atomic<int> g_nextSequence{0};

QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Keeps scheme, host and port only, so that path, query and user name stay out of the refusal
// message.
QString originOf(const QUrl &url)
{
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString();
}

} // namespace

Workbench::Workbench(bool poll, int inputFd, int outputFd, QObject *parent)
    : QObject(parent)
    , m_profile(new QWebEngineProfile(this))
    , m_outputFd(outputFd)
{
    // Done before any page uses the new profile, so that the first document already gets the
    // script. Pages have to be deleted before their profile, and so before this object, which owns
    // it.
    injectPreloadScript(m_profile);
    if (!poll)
        return;
    m_poller = new PollerThread(inputFd, this);
    // An automatic connection: a signal emitted on the poller's thread is queued and handled on
    // this object's thread, which m_callbacks relies on, having no lock here.
    connect(m_poller, &PollerThread::proxyCommandReceived, this, &Workbench::handleProxyCommand);
    m_poller->start(QThread::InheritPriority);
}

Workbench::~Workbench()
{
    // Ahead of the QObject destructor, which deletes the thread object as a child; Qt aborts when
    // a QThread is destroyed while still running.
    if (m_poller)
        m_poller->stop();
}

void Workbench::bindUi(WorkbenchUi *ui)
{
    if (m_ui)
        qWarning() << "Workbench UI already bound";
    m_ui = ui;
}

void Workbench::handleProxyCommand(const QString &data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        // Not the text itself: a garbled answer may still carry an authorisation code.
        qDebug() << "Fail to parse proxy command:" << error.errorString() << "at offset" << error.offset;
        return;
    }
    // Valid JSON that is not an object, such as an array, gives an empty object here and ends at
    // the last warning.
    const QJsonObject message = document.object();
    const QJsonValue command = message.value(QLatin1String("command"));
    if (command.isString()) {
        qDebug() << "Handle proxy command:" << command.toString();
        if (command.toString() == QLatin1String("open"))
            openApp(message.value(QLatin1String("data")).toObject());
        return;
    }
    if (message.value(QLatin1String("response")).isString()) {
        handleResponse(message);
        return;
    }
    qWarning() << "Unsupported proxy command: members" << message.keys();
}

void Workbench::handleResponse(const QJsonObject &message)
{
    const QString response = message.value(QLatin1String("response")).toString();
    const int sequence = message.value(QLatin1String("sequence")).toInt();
    if (response != QLatin1String("auth")) {
        qWarning() << "Unsupported proxy response:" << response << "sequence" << sequence;
        return;
    }
    const QJsonObject data = message.value(QLatin1String("data")).toObject();
    const bool result = data.value(QLatin1String("result")).toBool();
    qDebug() << "Handle proxy response: auth sequence" << sequence << "result" << result;

    QJsonObject answer;
    // With result true and auth_code "abc" the page gets
    // {"vm_platform_error_code":0,"vm_platform_result":"abc"}; a missing code becomes an empty
    // string.
    answer.insert(QLatin1String("vm_platform_error_code"), result ? 0 : -1);
    answer.insert(QLatin1String("vm_platform_result"), data.value(QLatin1String("auth_code")).toString());

    const auto waiting = m_callbacks.find(sequence);
    if (waiting == m_callbacks.end()) {
        qWarning() << "Fail to find auth response callback for sequence" << sequence;
        return;
    }
    // Copied and removed before the call: the callback may send another request, which changes
    // m_callbacks, and a repeated response then finds nothing to call.
    const Callback callback = waiting.value();
    m_callbacks.erase(waiting);
    callback(sequence, result, jsonText(answer));
}

void Workbench::openApp(const QJsonObject &data)
{
    if (!m_ui) {
        qWarning() << "No workbench UI";
        return;
    }
    m_ui->openApp(AppRecord::fromJson(data));
}

// Each refusal returns NotSent and drops the callback uncalled, so after NotSent no answer comes
// through it.
Workbench::PageRequestOutcome Workbench::handlePageRequest(AppRecord app, const QUrl &pageUrl,
                                                           const QString &text, Callback callback)
{
    qDebug() << "Receive page request:" << text;
    const QJsonObject request = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString action = request.value(QLatin1String("vm_platform_action")).toString();
    const QString appKey = request.value(QLatin1String("vm_platform_app_key")).toString();
    const QString enterpriseId = request.value(QLatin1String("vm_platform_enterprise_id")).toString();

    if (action != QLatin1String("vm_platform_action_auth")) {
        qWarning() << "Unsupported page request:" << text;
        return PageRequestOutcome::NotSent;
    }
    // Only the app's own pages, and only for the tab's enterprise, may obtain a code.
    if (!app.servesOrigin(pageUrl)) {
        qWarning() << "Refuse page request from" << originOf(pageUrl) << "in the tab of" << app.key();
        return PageRequestOutcome::NotSent;
    }
    if (enterpriseId != app.enterpriseId) {
        qWarning() << "Refuse page request for enterprise" << enterpriseId << "in the tab of" << app.key();
        return PageRequestOutcome::NotSent;
    }

    const bool confirming = !app.authorized;
    if (confirming) {
        // app is a copy: the dialog runs a nested event loop in which the tab may close.
        if (!m_ui || !m_ui->confirmAuthorization(app.name, app.icon, app.key())) {
            qDebug() << "Auth confirm rejected";
            return PageRequestOutcome::NotSent;
        }
    }

    // Taken after the checks and the dialog, so a refused request uses up no number; fetch_add()
    // returns the old value, so the first request gets 0.
    const int sequence = g_nextSequence.fetch_add(1);
    QJsonObject data;
    data.insert(QLatin1String("app_key"), appKey);
    data.insert(QLatin1String("enterprise_id"), enterpriseId);
    data.insert(QLatin1String("appId"), app.appId);
    // True when the user has just agreed in the dialog, false when the app was already authorised.
    data.insert(QLatin1String("confirmed"), confirming);
    QJsonObject message;
    message.insert(QLatin1String("data"), data);
    message.insert(QLatin1String("request"), QLatin1String("auth"));
    message.insert(QLatin1String("sequence"), sequence);
    const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);

    writeToProxy(bytes);
    // Stored after the write, which relies on responses being handled on this same thread, in a
    // later event.
    m_callbacks.insert(sequence, std::move(callback));
    qDebug() << "Send request to proxy:" << QString::fromUtf8(bytes);
    return confirming ? PageRequestOutcome::SentAfterConfirming : PageRequestOutcome::Sent;
}

void Workbench::writeToProxy(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        // One call may take only a part: if 60 of 100 bytes are written, data moves on by 60 and
        // the loop sends the other 40. A call interrupted by a signal is repeated with the same
        // values.
        const ssize_t n = ::write(m_outputFd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // velmora has gone away: the request is lost and the page waits.
            qWarning() << "Fail to write request to proxy, errno" << errno;
            return;
        }
        data += n;
        left -= n;
    }
}

} // namespace velmora
