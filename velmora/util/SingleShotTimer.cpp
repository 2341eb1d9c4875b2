/*
 * Chooses which kind of timer a service gets. create() asks the installed factory and falls back
 * to a private class that wraps a QTimer. The factory is the only state shared between threads,
 * and a mutex guards it.
 */
#include "SingleShotTimer.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

namespace velmora {

namespace {

class QtSingleShotTimer : public SingleShotTimer {
public:
    QtSingleShotTimer(const QString &name, int intervalMs, QObject *parent)
        : SingleShotTimer(name, intervalMs, parent)
        , m_timer(new QTimer(this))
    {
        m_timer->setSingleShot(true);
        m_timer->setInterval(intervalMs);
        // The QTimer's signal is passed on as the base class's own, so callers connect to
        // timeout() whatever the implementation.
        connect(m_timer, &QTimer::timeout, this, &SingleShotTimer::timeout);
    }

    void setInterval(int intervalMs) override
    {
        // The base keeps the value interval() returns; both must be set or they would disagree.
        SingleShotTimer::setInterval(intervalMs);
        m_timer->setInterval(intervalMs);
    }
    void start() override { m_timer->start(); }
    void stop() override { m_timer->stop(); }
    bool isActive() const override { return m_timer->isActive(); }

private:
    QTimer *m_timer;
};

QMutex g_factoryLock;
SingleShotTimer::Factory g_factory;

} // namespace

SingleShotTimer::SingleShotTimer(const QString &name, int intervalMs, QObject *parent)
    : QObject(parent)
    , m_interval(intervalMs)
{
    setObjectName(name);
}

SingleShotTimer *SingleShotTimer::create(const QString &name, int intervalMs, QObject *parent)
{
    // The factory is copied under the lock and called outside it, so it may itself call create()
    // or setFactory() without a deadlock.
    Factory factory;
    {
        QMutexLocker locker(&g_factoryLock);
        factory = g_factory;
    }
    if (factory)
        return factory(name, intervalMs, parent);
    return new QtSingleShotTimer(name, intervalMs, parent);
}

void SingleShotTimer::setFactory(Factory factory)
{
    QMutexLocker locker(&g_factoryLock);
    g_factory = std::move(factory);
}

} // namespace velmora
