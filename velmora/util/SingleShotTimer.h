#pragma once
// A single-shot timer for services that wait for quiet or for a delay (the message
// engine's start-up delay, its batching of announcements). Production timers are QTimers.
// A test installs its own factory before the service makes its timers, and fires the
// timers it handed out by hand, so no test waits for real time.
//
// A timer lives in the thread of its parent and is started and stopped there; timeout()
// is emitted there too. The factory is process-wide and may be set from any thread.

#include <QObject>
#include <QString>

#include <functional>

namespace velmora {

class SingleShotTimer : public QObject {
    Q_OBJECT
public:
    // Makes a timer called name (its object name) with the interval, parented to parent.
    using Factory = std::function<SingleShotTimer *(const QString &name, int intervalMs, QObject *parent)>;

    // A timer of the installed factory, or a QTimer-backed one when none is installed.
    static SingleShotTimer *create(const QString &name, int intervalMs, QObject *parent);
    // Installs a factory; an empty one restores QTimer-backed timers.
    static void setFactory(Factory factory);

    int interval() const { return m_interval; }
    // The interval of the starts from now on; set it while the timer is stopped.
    virtual void setInterval(int intervalMs) { m_interval = intervalMs; }
    // Starts the timer, or starts it over when it runs.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

signals:
    void timeout();

protected:
    SingleShotTimer(const QString &name, int intervalMs, QObject *parent);

private:
    int m_interval;
};

} // namespace velmora
