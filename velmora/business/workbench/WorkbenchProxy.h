#pragma once
// velmora's side of the workbench program: it starts `workbench` (beside velmora) as a
// child with two arguments, the log folder and a first "open" command, and with the
// private server's CA file in its environment (ServerTrust::kCaFileVariable), writes later
// commands to the child's standard input as compact JSON lines, raises the child's window,
// answers the child's authorisation requests through WorkBenchService::ssoAuthorize, and
// ends the child at logout.
//
// Protocol (JSON objects):
//   velmora -> workbench, one per line:
//     {"command": "open", "data": {"enterpriseId", "appId", "name", "icon", "url", "authorized"}}
//     {"response": "auth", "sequence": n, "data": {"result": bool, "auth_code": string}}
//   workbench -> velmora, objects back to back without line ends:
//     {"request": "auth", "sequence": n, "data": {"app_key", "enterprise_id", "appId", "confirmed"}}
//   "appId" is the app of the tab whose page asked; "confirmed" is true when the user accepted
//   the authorisation question for this request. Every request that can be read is answered
//   once, with its own sequence.
//
// Threads: one instance (instance()), never freed; everything that touches the child runs
// on its thread "Workbench Proxy Thread", which stop() ends. open() may be called from any
// thread; its callback runs on the proxy's thread (or at once on the caller's when there is
// no executable). Authorisation answers are handed over from "HTTP Control Thread" queued,
// so writes keep their order.
//
// Failures: logged; a waiting callback gets false. A start that does not complete within
// the bound counts as failed. At logout the child's standard input is closed and the child
// gets a bounded time to quit by itself before it is terminated.

#include "app/ServiceInstance.h"
#include "business/workbench/JsonObjectStream.h"

#include <QMetaType>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

Q_DECLARE_METATYPE(std::function<void(bool)>)

namespace velmora {

class WorkBenchService;

class WorkbenchProxy : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(bool)>;

    static constexpr int kStartWaitMs = 30000;
    // How long the child may take to quit at the end of its input before it is terminated:
    // its web engine ends its own processes first, which can take seconds on a busy machine.
    static constexpr int kQuitWaitMs = 30000;
    static constexpr int kTerminateWaitMs = 30000;

    static WorkbenchProxy *instance();

    // A proxy for the given program (empty or missing: every open fails at once); quitWaitMs
    // bounds the wait for the child to quit at the end of its input.
    WorkbenchProxy(const QString &executable, WorkBenchService *service, int quitWaitMs = kQuitWaitMs);
    ~WorkbenchProxy() override;

    // The shutdown hook: ends the child and the thread. Not from the proxy's thread.
    void stop();

    void open(const QString &entId, const QString &appId, const QString &name, const QString &icon,
              const QString &url, bool authorized, Callback callback);
    void sendAuthResponse(int sequence, bool result, const QString &code);
    // Whether a child runs (published for open's caller thread).
    bool running() const { return m_running.load(); }
    // The child's window title, as translated by velmora's catalogue.
    static QString windowTitle();

signals:
    void invokeOpen(QString process, QString entId, QString appId, QString name, QString icon, QString url,
                    bool authorized, velmora::WorkbenchProxy::Callback callback);
    void invokeSendToWorkbench(QString data, velmora::WorkbenchProxy::Callback callback);

public slots:
    void onLogout();
    void doOpen(QString process, QString entId, QString appId, QString name, QString icon, QString url,
                bool authorized, velmora::WorkbenchProxy::Callback callback);
    void doSendToWorkbench(QString data, velmora::WorkbenchProxy::Callback callback);
    void handleProcessOutputReady();
    void handleProcessError(QProcess::ProcessError error);
    void handleProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);

private:
    friend WorkbenchProxy *keptServiceInstance<WorkbenchProxy>();
    WorkbenchProxy();

    bool startProcess(const QString &process, const QString &command);
    // Ends the child: end of input, a bounded wait, then termination. Proxy thread.
    void closeProcess();
    void handleRequest(const QByteArray &text);
    void raiseWindow();

    QThread m_thread;
    QString m_executable;
    WorkBenchService *m_service;
    int m_quitWaitMs;
    QProcess *m_process = nullptr;
    std::atomic<bool> m_running{false};
    JsonObjectStream m_output;
};

} // namespace velmora
