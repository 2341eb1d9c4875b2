#include "network/NetworkMonitor.h"

#include "SignalWait.h"

#include <QNetworkConfiguration>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

using namespace velmora;
using velmora::test::waitForSignal;

namespace {

const auto kRunning = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;

NetworkInterfaceEntry entry(const QString &name, QNetworkInterface::InterfaceFlags flags,
                            const QStringList &addresses, const QString &humanName = QString())
{
    NetworkInterfaceEntry e;
    e.name = name;
    e.humanReadableName = humanName.isEmpty() ? name : humanName;
    e.flags = flags;
    for (const QString &a : addresses)
        e.addresses.append(QHostAddress(a));
    return e;
}

void present(const QList<NetworkInterfaceEntry> &list)
{
    NetworkMonitor::setInterfaceSource([list] { return list; });
}

const QList<NetworkInterfaceEntry> kDisconnected{
    entry("lo", kRunning | QNetworkInterface::IsLoopBack, {"127.0.0.1", "::1"}),
    entry("eth0", QNetworkInterface::IsUp, {"10.0.0.5"}),
    entry("vmnet1", kRunning, {"192.168.56.1"}, "VMware Network Adapter VMnet1"),
    entry("vbox0", kRunning, {"192.168.57.1"}, "VirtualBox Host-Only Ethernet Adapter"),
};
const QList<NetworkInterfaceEntry> kConnected{entry("eth0", kRunning, {"fe80::1", "10.0.0.5"})};

using Emissions = QList<QList<QVariant>>;

// What each spy recorded during call, which runs in the monitor's thread: the system's own
// notices, handled in that thread too, cannot come in between.
std::vector<Emissions> during(std::initializer_list<QSignalSpy *> spies, const std::function<void()> &call)
{
    std::vector<Emissions> recorded;
    QMetaObject::invokeMethod(
        NetworkMonitor::instance(),
        [&] {
            std::vector<int> before;
            for (QSignalSpy *spy : spies)
                before.push_back(spy->count());
            call();
            for (QSignalSpy *spy : spies)
                recorded.push_back(spy->mid(before[recorded.size()]));
        },
        Qt::BlockingQueuedConnection);
    return recorded;
}

// The monitor as just made, over the interfaces the case presented first: nothing found
// yet, the first check to come. Made by the first case of the process; each later case
// starts it over.
NetworkMonitor *freshMonitor()
{
    static bool made = false;
    NetworkMonitor *monitor = NetworkMonitor::instance();
    if (std::exchange(made, true))
        monitor->startOver();
    return monitor;
}

} // namespace

TEST(NetworkMonitor, ScanCountsOnlyRunningInterfacesWithANonLinkLocalAddress)
{
    struct Case {
        const char *what;
        QList<NetworkInterfaceEntry> interfaces;
        bool up;
    };
    const Case cases[] = {
        {"nothing", {}, false},
        {"loopback, down and virtual adapters", kDisconnected, false},
        {"up but not running", {entry("eth0", QNetworkInterface::IsUp, {"10.0.0.5"})}, false},
        {"no address", {entry("eth0", kRunning, {})}, false},
        {"link-local only", {entry("eth0", kRunning, {"169.254.3.4", "fe80::2"})}, false},
        {"private IPv4", {entry("eth0", kRunning, {"192.168.1.9"})}, true},
        {"public IPv6 beside link-local", {entry("wlan0", kRunning, {"fe80::2", "2001:db8::5"})}, true},
        {"one good among bad", kDisconnected + kConnected, true},
    };
    NetworkMonitor *monitor = freshMonitor();
    for (const Case &c : cases) {
        present(c.interfaces);
        EXPECT_EQ(monitor->scanInterfaces(), c.up) << c.what;
    }
}

TEST(NetworkMonitor, FirstCheckOnConnectedMachineSaysUpChanged)
{
    present(kConnected);
    QSignalSpy up(freshMonitor(), &NetworkMonitor::networkUp);
    EXPECT_FALSE(NetworkMonitor::instance()->isAccessible());
    ASSERT_TRUE(waitForSignal(up));
    EXPECT_TRUE(up.first().at(0).toBool());
    EXPECT_TRUE(NetworkMonitor::instance()->isAccessible());
    EXPECT_FALSE(NetworkMonitor::instance()->recheckPending());
}

TEST(NetworkMonitor, DisconnectedMachineSaysDownAndRechecks)
{
    present(kDisconnected);
    NetworkMonitor *monitor = freshMonitor();
    QSignalSpy down(monitor, &NetworkMonitor::networkDown);
    ASSERT_TRUE(waitForSignal(down));
    EXPECT_FALSE(down.first().at(0).toBool()); // down before and after the first check
    EXPECT_TRUE(monitor->recheckPending());

    QSignalSpy up(monitor, &NetworkMonitor::networkUp);
    // What spy records of one check over the interfaces given.
    const auto checkOver = [monitor](QSignalSpy &spy, const QList<NetworkInterfaceEntry> &interfaces) {
        return during({&spy}, [&] {
            present(interfaces);
            monitor->checkAccessibility();
        })[0];
    };
    const Emissions wentUp = checkOver(up, kConnected);
    ASSERT_EQ(wentUp.size(), 1);
    EXPECT_TRUE(wentUp.first().at(0).toBool());
    const Emissions stayedUp = checkOver(up, kConnected);
    ASSERT_EQ(stayedUp.size(), 1);
    EXPECT_FALSE(stayedUp.first().at(0).toBool());

    const Emissions wentDown = checkOver(down, kDisconnected);
    ASSERT_EQ(wentDown.size(), 1);
    EXPECT_TRUE(wentDown.first().at(0).toBool());
    EXPECT_FALSE(monitor->isAccessible());
}

TEST(NetworkMonitor, ConfigurationNoticesCheckOnlyWhenTheyCanChangeTheAnswer)
{
    present(kConnected);
    NetworkMonitor *monitor = freshMonitor();
    QSignalSpy up(monitor, &NetworkMonitor::networkUp);
    QSignalSpy down(monitor, &NetworkMonitor::networkDown);
    ASSERT_TRUE(waitForSignal(up));
    // The system's own notices may arrive meanwhile: count only what each call emits.
    const auto checksDuring = [&](const std::function<void()> &call) {
        const std::vector<Emissions> emitted = during({&up, &down}, call);
        return emitted[0].size() + emitted[1].size();
    };
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const QNetworkConfiguration config;
    EXPECT_EQ(checksDuring([&] { monitor->onConfigurationAdded(config); }), 0);   // up: no check
    EXPECT_EQ(checksDuring([&] { monitor->onConfigurationChanged(config); }), 1); // always checks
    EXPECT_EQ(checksDuring([&] {
                  present(kDisconnected);
                  monitor->onConfigurationRemoved(config);
              }),
              1); // up: checks, goes down
    EXPECT_FALSE(monitor->isAccessible());
    EXPECT_EQ(checksDuring([&] { monitor->onConfigurationRemoved(config); }), 0); // down: no check
    EXPECT_EQ(checksDuring([&] {
                  present(kConnected);
                  monitor->onConfigurationAdded(config);
              }),
              1); // down: checks
    EXPECT_TRUE(monitor->isAccessible());
    QT_WARNING_POP
}
