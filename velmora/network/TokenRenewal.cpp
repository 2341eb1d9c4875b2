/*
 * Runs one GET on a temporary thread while the caller blocks in run(). An answer, a lost network
 * and a timeout all end in onFinished(), because abort() makes the reply emit finished; that
 * stores the result and quits the thread.
 */
#include "TokenRenewal.h"

#include "NetworkMonitor.h"
#include "app/AppSignals.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

namespace velmora {

bool TokenRenewal::run(const QNetworkRequest &request, const ReplyReader &read)
{
    bool result = false;
    QThread thread;
    thread.setObjectName(QStringLiteral("HTTP Token Renewal Thread"));
    auto *renewal = new TokenRenewal(request, read, &result);
    renewal->moveToThread(&thread);
    connect(&thread, &QThread::started, renewal, &TokenRenewal::start);
    thread.start();
    // The renewal quits its thread when done and its objects go with the thread's last
    // deferred deletions.
    thread.wait();
    return result;
}

TokenRenewal::TokenRenewal(const QNetworkRequest &request, const ReplyReader &read, bool *result)
    : m_request(request)
    , m_read(read)
    , m_result(result)
{
}

void TokenRenewal::start()
{
    // Created here, not in the constructor, so that the manager belongs to the renewal's thread.
    m_manager = new QNetworkAccessManager(this);
    m_reply = m_manager->get(m_request);
    connect(m_reply, &QNetworkReply::finished, this, &TokenRenewal::onFinished);
    connect(NetworkMonitor::instance(), &NetworkMonitor::networkDown, m_reply, &QNetworkReply::abort);
    connect(AppSignals::instance(), &AppSignals::tick, this, &TokenRenewal::onTick);
}

void TokenRenewal::onTick()
{
    if (!m_reply->isRunning())
        return;
    // From 6, five ticks only log and the sixth aborts.
    if (--m_ticksLeft < 1) {
        qWarning() << "Token refresh timed out";
        m_reply->abort();
        return;
    }
    qDebug() << "Token refresh still waiting for its answer," << m_ticksLeft << "ticks left";
}

// The result needs no lock: it is written before quit(), and run() reads it after wait().
void TokenRenewal::onFinished()
{
    *m_result = m_read(m_reply);
    disconnect(AppSignals::instance(), nullptr, this, nullptr);
    deleteLater();
    thread()->quit();
}

} // namespace velmora
