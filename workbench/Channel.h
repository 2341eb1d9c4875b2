#pragma once
// The bridge object a tab's pages see as "channel": request() takes a page's request
// to the controller, response() carries velmora's answer back to the page.
//
// Thread: GUI thread; request() is called through the web channel's transport.
// Only pages of the app's own origin are served, and an answer reaches the page only if
// the page is still on that origin; anything else is logged and dropped. The channel
// may be deleted while a request waits for velmora: the answer is then dropped.

#include "AppRecord.h"

#include <QObject>
#include <QPointer>

class QWebEnginePage;

namespace velmora {

class Workbench;

class Channel : public QObject {
    Q_OBJECT

public:
    Channel(Workbench *workbench, const AppRecord &app, QWebEnginePage *page, QObject *parent = nullptr);

    const AppRecord &app() const { return m_app; }
    // Follows grants and withdrawals: set from each "open" of the app and after the user
    // authorises it. Not reachable from the page.
    void setAuthorized(bool authorized);

public slots:
    // Called from the page with its request as JSON text.
    void request(const QString &data);

signals:
    void response(const QString &data);

private:
    void handleRequest(const QString &data);
    void deliver(int sequence, bool result, const QString &answer);

    Workbench *m_workbench;
    AppRecord m_app;
    QPointer<QWebEnginePage> m_page;
};

} // namespace velmora
