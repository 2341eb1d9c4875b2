/*
 * Runs the workbench program as a child process and carries JSON messages between it and
 * WorkBenchService. The process object is used on the proxy's own thread; calls from other threads
 * reach it through queued signals, which also keep commands in order. The first open starts the
 * child with the command as an argument, and later ones write to its standard input. Its output is
 * cut into objects, authorisation requests go to the service, and the answers return by the same
 * queue. Sign-out and stop() end the child, and the next open after a sign-out starts a new one.
 */
#include "business/workbench/WorkbenchProxy.h"

#include "app/AppDirectories.h"
#include "app/AppSignals.h"
#include "business/workbench/WindowActivator.h"
#include "business/workbench/WorkBenchService.h"
#include "network/ServerInfo.h"
#include "util/ServerTrust.h"
#include "util/base/SensitiveCategory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QProcessEnvironment>

namespace velmora {

namespace {

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString defaultExecutable()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/workbench");
}

// Ours, with the private server's CA file that we trust (serverinfo.ini's "ca_file") and
// no other: the child trusts the same server, for its app icons.
QProcessEnvironment childEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString variable = QLatin1String(ServerTrust::kCaFileVariable);
    const QString caFile = ServerInfo::instance().caFile();
    if (caFile.isEmpty())
        environment.remove(variable);
    else
        environment.insert(variable, caFile);
    return environment;
}

template <typename Enum>
const char *nameOf(Enum value)
{
    // valueToKey gives null for a value that has no name in the enum.
    return QMetaEnum::fromType<Enum>().valueToKey(value);
}

// How the child ended, however its end was met: a sanitized or crashed workbench shows here.
void logProcessEnd(int exitCode, QProcess::ExitStatus exitStatus)
{
    qDebug() << "Workbench process finished:" << nameOf(exitStatus) << "(" << exitCode << ")";
}

} // namespace

WorkbenchProxy *WorkbenchProxy::instance()
{
    return keptServiceInstance<WorkbenchProxy>();
}

WorkbenchProxy::WorkbenchProxy()
    : WorkbenchProxy(defaultExecutable(), WorkBenchService::instance())
{
}

WorkbenchProxy::WorkbenchProxy(const QString &executable, WorkBenchService *service, int quitWaitMs)
    : m_service(service)
    , m_quitWaitMs(quitWaitMs)
{
    // Queued signals copy their arguments through the meta-type system; without this registration
    // the two signals that carry a Callback could not be delivered.
    const int type = qRegisterMetaType<Callback>("std::function<void(bool)>");
    qCDebug(sensitiveCategory) << "Meta type ID (std::function<void(bool)>):" << type;
    m_thread.setObjectName(QStringLiteral("Workbench Proxy Thread"));
    // From here on queued slots run on m_thread, whose event loop starts with the next line.
    moveToThread(&m_thread);
    m_thread.start(QThread::InheritPriority);

    // If the path is not an existing file, m_executable stays empty and open() refuses each call.
    if (!executable.isEmpty() && QFileInfo(executable).isFile()) {
        m_executable = executable;
        qCDebug(sensitiveCategory) << "Workbench path:" << m_executable;
    } else {
        qWarning() << "Fail to find workbench executable";
    }
    connect(this, &WorkbenchProxy::invokeOpen, this, &WorkbenchProxy::doOpen, Qt::QueuedConnection);
    // Queued also from the proxy's own thread: a command is written after what was queued before.
    connect(this, &WorkbenchProxy::invokeSendToWorkbench, this, &WorkbenchProxy::doSendToWorkbench,
            Qt::QueuedConnection);
    // The proxy lives in its own thread, so a sign-out signalled from another thread is queued and
    // closeProcess runs where the process belongs.
    connect(AppSignals::instance(), &AppSignals::appLogout, this, &WorkbenchProxy::onLogout);
}

WorkbenchProxy::~WorkbenchProxy()
{
    stop();
}

// Must not be called on the proxy's own thread, where the blocking call would wait for itself. The
// check at the top makes a second call, such as the destructor's, harmless.
void WorkbenchProxy::stop()
{
    if (!m_thread.isRunning())
        return;
    // The child is closed while the event loop still runs; after quit() nothing would execute the
    // call and it would block forever.
    QMetaObject::invokeMethod(this, [this] { closeProcess(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString WorkbenchProxy::windowTitle()
{
    // raiseWindow compares this translated text exactly, so the child's window has to carry the
    // same title.
    return tr("Velmora Workbench");
}

void WorkbenchProxy::raiseWindow()
{
    switch (WindowActivator::activate(windowTitle())) {
    case WindowActivator::NotFound:
        qWarning() << "Fail to find workbench window";
        break;
    case WindowActivator::Failed:
        qWarning() << "Fail to set workbench as foreground window";
        break;
    case WindowActivator::Activated:
    case WindowActivator::NoDisplay:
        break;
    }
}

void WorkbenchProxy::open(const QString &entId, const QString &appId, const QString &name, const QString &icon,
                          const QString &url, bool authorized, Callback callback)
{
    if (m_executable.isEmpty()) {
        qWarning() << "Fail to launch workbench because of no workbench executable";
        // Called at once on the caller's thread; on the normal path the callback runs on the
        // proxy's thread.
        if (callback)
            callback(false);
        return;
    }
    // Only decides whether to raise a window now. Whether a child must be started is settled in
    // doOpen by m_process, as the state may change before the queued call runs.
    if (running())
        raiseWindow();
    emit invokeOpen(m_executable, entId, appId, name, icon, url, authorized, std::move(callback));
}

void WorkbenchProxy::doOpen(QString process, QString entId, QString appId, QString name, QString icon, QString url,
                            bool authorized, Callback callback)
{
    const QString command = compact({{QStringLiteral("command"), QStringLiteral("open")},
                                     {QStringLiteral("data"),
                                      QJsonObject{{QStringLiteral("enterpriseId"), entId},
                                                  {QStringLiteral("appId"), appId},
                                                  {QStringLiteral("name"), name},
                                                  {QStringLiteral("icon"), icon},
                                                  {QStringLiteral("url"), url},
                                                  {QStringLiteral("authorized"), authorized}}}});
    if (m_process) {
        // Queued rather than called directly, so this command does not overtake messages already
        // waiting.
        emit invokeSendToWorkbench(command, std::move(callback));
        return;
    }
    const bool started = startProcess(process, command);
    if (callback)
        callback(started);
}

bool WorkbenchProxy::startProcess(const QString &process, const QString &command)
{
    m_process = new QProcess;
    // The child's diagnostics go where ours go instead of piling up unread.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setProcessEnvironment(childEnvironment());
    // The first command travels as an argument, so nothing needs to be written to the new child's
    // input.
    m_process->start(process, {logDir(), command}, QIODevice::ReadWrite);
    // Blocks the proxy's thread for at most kStartWaitMs. The signals are connected only after
    // success, so a failed start is reported here alone and not by handleProcessError too.
    if (!m_process->waitForStarted(kStartWaitMs)) {
        qWarning() << "Fail to launch workbench process" << nameOf(m_process->error());
        m_process->kill();
        delete m_process; // waits for a process that did start late
        m_process = nullptr;
        return false;
    }
    // Drops a half-read object of the previous child, which would otherwise be joined to this
    // one's first output.
    m_output.reset();
    connect(m_process, &QProcess::readyReadStandardOutput, this, &WorkbenchProxy::handleProcessOutputReady);
    connect(m_process, &QProcess::errorOccurred, this, &WorkbenchProxy::handleProcessError);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &WorkbenchProxy::handleProcessFinished);
    m_running = true;
    return true;
}

void WorkbenchProxy::doSendToWorkbench(QString data, Callback callback)
{
    // The child may have ended between queueing and delivery.
    if (!m_process) {
        qWarning() << "No workbench process to send data";
        if (callback)
            callback(false);
        return;
    }
    // The newline ends the message. Compact JSON escapes line breaks within strings, so it is the
    // only one in what doOpen and sendAuthResponse send.
    const QByteArray bytes = data.toUtf8() + '\n';
    const qint64 written = m_process->write(bytes);
    if (written < 0) {
        qWarning() << "Fail to send data to workbench";
        // A child that cannot be written to is given up, so that the next open starts a new one.
        closeProcess();
    } else if (written < bytes.size()) {
        qWarning() << "Fail to send all data to workbench";
    }
    qDebug() << "Send command to workbench (" << (written >= 0) << "):" << bytes.size() << "bytes";
    // True means that QProcess accepted the data, not that the child has read it.
    if (callback)
        callback(written >= 0);
}

void WorkbenchProxy::sendAuthResponse(int sequence, bool result, const QString &code)
{
    const QString response = compact({{QStringLiteral("response"), QStringLiteral("auth")},
                                      {QStringLiteral("sequence"), sequence},
                                      {QStringLiteral("data"), QJsonObject{{QStringLiteral("result"), result},
                                                                           {QStringLiteral("auth_code"), code}}}});
    qDebug() << "Answer workbench request" << sequence << "with" << result;
    // The service may answer on the HTTP thread, so the response goes through the queue instead of
    // touching m_process here. The sequence lets the child match it to its request.
    emit invokeSendToWorkbench(response, Callback());
}

void WorkbenchProxy::handleProcessOutputReady()
{
    if (!m_process)
        return;
    const QByteArray bytes = m_process->readAllStandardOutput();
    qCDebug(sensitiveCategory) << "Receive data from workbench:" << bytes;
    // One read can complete several requests or none; the rest stays in m_output for the next
    // read.
    for (const QByteArray &text : m_output.feed(bytes))
        handleRequest(text);
}

void WorkbenchProxy::handleRequest(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (!document.isObject()) {
        qWarning() << "Drop workbench output that is not a request:" << error.errorString();
        return;
    }
    const QJsonObject request = document.object();
    if (request.value(QLatin1String("request")).toString() != QLatin1String("auth"))
        return;
    const int sequence = request.value(QLatin1String("sequence")).toInt();
    const QJsonObject data = request.value(QLatin1String("data")).toObject();
    bool numeric = false;
    // The id is expected as a string: "42" gives 42, while the JSON number 42 yields an empty
    // string and thus 0.
    qint64 enterpriseId = data.value(QLatin1String("enterprise_id")).toString().toLongLong(&numeric);
    if (!numeric)
        enterpriseId = 0;
    m_service->ssoAuthorize(enterpriseId, data.value(QLatin1String("appId")).toString(),
                            data.value(QLatin1String("app_key")).toString(),
                            data.value(QLatin1String("confirmed")).toBool(),
                            [this, sequence](bool success, const QString &code) {
                                sendAuthResponse(sequence, success, code);
                            });
}

void WorkbenchProxy::closeProcess()
{
    if (!m_process)
        return;
    // Comes first because waitForFinished can emit finished, and handleProcessFinished would then
    // clear m_process in the middle of this method.
    disconnect(m_process, nullptr, this, nullptr);
    // End of input first: workbench quits by itself then; terminate it only when it does not.
    m_process->closeWriteChannel();
    // Waits m_quitWaitMs for a voluntary end, then up to kTerminateWaitMs each after terminate and
    // kill, so the proxy's thread is held for a bounded time here.
    if (!m_process->waitForFinished(m_quitWaitMs)) {
        qWarning() << "Workbench did not quit at the end of its input; terminate it";
        m_process->terminate();
        if (!m_process->waitForFinished(kTerminateWaitMs)) {
            m_process->kill();
            m_process->waitForFinished(kTerminateWaitMs);
        }
    }
    // Exit code and status mean something only once the process has ended, which even kill may not
    // have achieved in time.
    if (m_process->state() == QProcess::NotRunning)
        logProcessEnd(m_process->exitCode(), m_process->exitStatus());
    delete m_process;
    m_process = nullptr;
    m_running = false;
}

void WorkbenchProxy::onLogout()
{
    qDebug() << "Handle logout for workbench proxy";
    closeProcess();
}

void WorkbenchProxy::handleProcessError(QProcess::ProcessError error)
{
    // Logging is enough: a crash also emits finished, and the cleanup happens there.
    qWarning() << "Workbench process error:" << nameOf(error);
}

void WorkbenchProxy::handleProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    logProcessEnd(exitCode, exitStatus);
    if (!m_process)
        return;
    disconnect(m_process, nullptr, this, nullptr);
    // This runs inside a signal of the process object itself, so deleting it directly would
    // destroy the sender while it is still emitting.
    m_process->deleteLater();
    // Cleared at once, so the next doOpen starts a new child instead of writing to the ended one.
    m_process = nullptr;
    m_running = false;
}

} // namespace velmora
