#pragma once
// The workbench controller: the web profile that every tab shares, the link to velmora
// (commands read from standard input, authorisation requests written to standard output)
// and the table of requests still waiting for velmora's answer.
//
// Thread: lives on and is used from the GUI thread only. Commands read by the poller
// thread arrive through a queued connection. Callbacks run on the GUI thread.
// Failures are logged: malformed commands and answers are dropped, a page request that is
// refused or declined gets no answer, and a request lost on a broken link is never
// answered (there is no time-out; the page waits).

#include "AppRecord.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <unistd.h>

class QJsonObject;
class QUrl;
class QWebEngineProfile;

namespace velmora {

class PollerThread;
class WorkbenchUi;

class Workbench : public QObject {
    Q_OBJECT

public:
    // Receives velmora's answer to one request: its sequence number, the result and the
    // page answer {"vm_platform_error_code": 0 or -1, "vm_platform_result": code}.
    using Callback = std::function<void(int sequence, bool result, const QString &answer)>;

    enum class PageRequestOutcome {
        NotSent,            // unsupported, refused or declined: the page gets no answer
        Sent,               // the app was authorised before
        SentAfterConfirming // the user has just authorised the app
    };

    // poll: read commands from inputFd on a PollerThread. Requests go to outputFd.
    explicit Workbench(bool poll, int inputFd = STDIN_FILENO, int outputFd = STDOUT_FILENO,
                       QObject *parent = nullptr);
    // Stops and joins the poller thread.
    ~Workbench() override;

    QWebEngineProfile *profile() const { return m_profile; }

    // A second bind logs "Workbench UI already bound" and replaces the first.
    void bindUi(WorkbenchUi *ui);

    void openApp(const QJsonObject &data);

    // Handles one request of a page shown in app's tab, at pageUrl. Asks the user first
    // when the app is not authorised; writes the request to velmora and keeps callback
    // until velmora answers. Requests of another origin or enterprise are refused. app is
    // a copy: the tab may close while the dialog runs.
    PageRequestOutcome handlePageRequest(AppRecord app, const QUrl &pageUrl, const QString &text,
                                         Callback callback);

    // Number of requests waiting for an answer.
    int pendingRequests() const { return m_callbacks.size(); }

public slots:
    void handleProxyCommand(const QString &data);

private:
    void handleResponse(const QJsonObject &message);
    void writeToProxy(const QByteArray &bytes);

    PollerThread *m_poller = nullptr;
    QPointer<WorkbenchUi> m_ui;
    QWebEngineProfile *m_profile = nullptr;
    QHash<int, Callback> m_callbacks;
    int m_outputFd;
};

} // namespace velmora
