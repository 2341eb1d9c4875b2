#pragma once
// Whether this machine has a usable network connection: an interface that is up, running,
// not a loopback or a virtualisation product's adapter, and has an address that is not
// link-local. Checked at start, on every change the system reports, and every 10 seconds
// while down.
//
// Lifetime: one instance, made on first use and never freed, so instance() always hands
// out a live object. Its checks, timer and change notices run in its own thread ("Network
// Monitor Thread"), started at creation and stopped and joined by the shutdown hook (run
// when the application object goes); listeners elsewhere get its signals queued. The
// configuration manager goes with that thread, and the thread Qt runs behind every manager
// ends in the same hooks, however soon after the monitor's creation the program ends:
// nothing of the monitor runs once the application object is gone. Calls of
// the check and of the notice handlers from other threads run in that thread and return
// once they ran.

#include "NetworkInterfaceEntry.h"
#include "app/ServiceInstance.h"

#include <QList>
#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>

class QNetworkConfiguration;
class QNetworkConfigurationManager;
class QTimer;

namespace velmora {

class NetworkMonitor : public QObject {
    Q_OBJECT
public:
    using InterfaceSource = std::function<QList<NetworkInterfaceEntry>()>;

    static NetworkMonitor *instance();

    // Replaces the system's interface list for every later check (tests present a
    // connected machine this way). An empty source restores the system's list.
    static void setInterfaceSource(InterfaceSource source);

    bool isAccessible() const { return accessible.load(); }
    // True while a check found the network down and the 10-second recheck waits.
    bool recheckPending();
    bool scanInterfaces();

    // The shutdown hook (main thread, as the application object goes): ends the
    // configuration manager and the monitor's thread, waits for it, and has Qt's own end of
    // its configuration work (its bearer thread) run in the same round of shutdown hooks.
    void stop();
    // Forgets what the checks found, as at creation: not accessible, no recheck waiting,
    // and the first check 10 ms later. For a host that starts its work over (tests, each
    // case). Runs in the monitor's thread and returns once it ran.
    void startOver();

    // Reactions to the system's configuration manager.
    void onConfigurationAdded(const QNetworkConfiguration &config);
    void onConfigurationChanged(const QNetworkConfiguration &config);
    void onConfigurationRemoved(const QNetworkConfiguration &config);

public slots:
    void checkAccessibility();

signals:
    void networkUp(bool changed);
    void networkDown(bool changed);

private:
    NetworkMonitor();
    friend NetworkMonitor *keptServiceInstance<NetworkMonitor>();

    // Made in the monitor's thread as it starts.
    void setUp();
    // True on another thread while the monitor's thread runs: calls are then passed to it
    // with runInThread, which returns once the work ran there.
    bool elsewhere() const;
    void runInThread(const std::function<void()> &work);

    static QList<NetworkInterfaceEntry> interfaces();

    // Parts of stop(): the manager goes (in the monitor's thread); then, in the main thread,
    // Qt gets to register and run the end of its process-wide configuration store.
    void endConfigManager();
    static void letQtEndItsConfigurationWork();

    QThread monitorThread;
    std::atomic<bool> accessible{false};
    QNetworkConfigurationManager *configManager = nullptr;
    QTimer *firstCheckTimer = nullptr;
    QTimer *retryTimer = nullptr;
};

} // namespace velmora
