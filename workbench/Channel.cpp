/*
 * Relays a page's requests to the workbench and the answers back. request() queues
 * handleRequest(), which passes on the app record, the page's current URL and a callback; the
 * callback ends in deliver(), which emits the answer. The authorized flag lives in the channel's
 * own copy of the record.
 */
#include "Channel.h"

#include "Workbench.h"

#include <QDebug>
#include <QWebEnginePage>

namespace velmora {

Channel::Channel(Workbench *workbench, const AppRecord &app, QWebEnginePage *page, QObject *parent)
    : QObject(parent)
    , m_workbench(workbench)
    , m_app(app)
    , m_page(page)
{
}

void Channel::setAuthorized(bool authorized)
{
    m_app.authorized = authorized;
}

void Channel::request(const QString &data)
{
    // Handled from the event loop, not inside the web channel's delivery: the
    // authorisation dialog runs a nested loop in which this tab may be closed.
    QMetaObject::invokeMethod(this, [this, data] { handleRequest(data); }, Qt::QueuedConnection);
}

void Channel::handleRequest(const QString &data)
{
    // The page may have been destroyed while the call was queued; the QPointer then reads null.
    if (!m_page)
        return;
    const QPointer<Channel> self(this);
    const auto outcome = m_workbench->handlePageRequest(
        m_app, m_page->url(), data, [self](int sequence, bool result, const QString &answer) {
            if (!self) {
                qWarning() << "Tab of request" << sequence << "is closed, answer dropped";
                return;
            }
            self->deliver(sequence, result, answer);
        });
    // The call above can outlive this channel, so self is tested before any member is touched.
    if (self && outcome == Workbench::PageRequestOutcome::SentAfterConfirming)
        self->m_app.authorized = true;
}

void Channel::deliver(int sequence, bool result, const QString &answer)
{
    // Checked against the URL of this moment, since the page may have navigated while the request
    // was pending.
    if (!m_page || !m_app.servesOrigin(m_page->url())) {
        qWarning() << "Page of request" << sequence << "left the origin of" << m_app.key() << ", answer dropped";
        return;
    }
    qDebug() << "Page response: sequence" << sequence << "result(" << result << ")";
    emit response(answer);
}

} // namespace velmora
