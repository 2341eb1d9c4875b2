#pragma once
// Whether this machine has a usable network connection: an interface that is up, running,
// not a loopback or a virtualisation product's adapter, and has an address that is not
// link-local. Checked at start, on every change the system reports, and every 10 seconds
// while down. One process-wide instance, living in the thread that first asks for it.

#include "NetworkInterfaceEntry.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>

class QNetworkConfiguration;
class QNetworkConfigurationManager;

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
    bool recheckPending() const { return retryTimer.isActive(); }
    bool scanInterfaces();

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

    static QList<NetworkInterfaceEntry> interfaces();

    std::atomic<bool> accessible{false};
    QNetworkConfigurationManager *configManager = nullptr;
    QTimer retryTimer;
};

} // namespace velmora
