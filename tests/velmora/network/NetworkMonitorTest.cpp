#include "network/NetworkMonitor.h"

#include "FreshProcess.h"
#include "ProcessThreads.h"
#include "SignalWait.h"
#include "TestEnvironment.h"

#include <QNetworkConfiguration>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace velmora;
using velmora::test::waitUntil;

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

// One signal of the monitor: networkUp or networkDown, and its changed flag.
struct Said {
    bool up;
    bool changed;
    bool operator==(const Said &other) const { return up == other.up && changed == other.changed; }
};
void PrintTo(const Said &said, std::ostream *out)
{
    *out << (said.up ? "up" : "down") << (said.changed ? " changed" : " unchanged");
}

// What the monitor says from the moment listenTo runs, in order, as heard in the test's
// thread: the monitor emits in its own thread, and the test reads only what was delivered
// to its own (a spy there would append while the test reads).
class Heard : public QObject {
public:
    void listenTo(NetworkMonitor *monitor)
    {
        connect(monitor, &NetworkMonitor::networkUp, this, [this](bool changed) { said.append({true, changed}); });
        connect(monitor, &NetworkMonitor::networkDown, this, [this](bool changed) { said.append({false, changed}); });
    }
    QList<Said> said;
};

// What the monitor says during call, which runs in the monitor's thread: the system's own
// notices, handled in that thread too, cannot come in between.
QList<Said> during(const std::function<void()> &call)
{
    NetworkMonitor *monitor = NetworkMonitor::instance();
    QList<Said> said;
    QMetaObject::invokeMethod(
        monitor,
        [&] {
            const auto up = QObject::connect(monitor, &NetworkMonitor::networkUp,
                                             [&](bool changed) { said.append({true, changed}); });
            const auto down = QObject::connect(monitor, &NetworkMonitor::networkDown,
                                               [&](bool changed) { said.append({false, changed}); });
            call();
            QObject::disconnect(up);
            QObject::disconnect(down);
        },
        Qt::BlockingQueuedConnection);
    return said;
}

// The monitor as just made, over the interfaces given: nothing found yet, the first check
// to come; heard records all it says from then on. In the monitor's thread, so that no
// check (the first one of a monitor just made, a system notice) comes in between.
NetworkMonitor *freshMonitor(Heard &heard, const QList<NetworkInterfaceEntry> &interfaces)
{
    NetworkMonitor *monitor = NetworkMonitor::instance();
    bool accessible = true;
    QMetaObject::invokeMethod(
        monitor,
        [&] {
            present(interfaces);
            heard.listenTo(monitor);
            monitor->startOver();
            accessible = monitor->isAccessible();
        },
        Qt::BlockingQueuedConnection);
    EXPECT_FALSE(accessible);
    return monitor;
}

// The first thing the monitor said to heard; fails the test when it says nothing.
std::optional<Said> firstSaid(const Heard &heard)
{
    if (!waitUntil([&] { return !heard.said.isEmpty(); }))
        return std::nullopt;
    return heard.said.first();
}

// The threads a monitor starts: its own, and the one of Qt's configuration store.
const std::vector<std::string> kMonitorThreads = {test::kernelThreadName("Network Monitor Thread"),
                                                 test::kernelThreadName("Qt bearer thread")};

// The process's private tree (unless kept), which failOnMonitorThreadsLeft removes as it
// ends the process past the exit handler that would.
std::string g_treeAtExit;

// At exit, after the application object went: ends the process with status 3 when a
// thread the monitor started still runs.
void failOnMonitorThreadsLeft()
{
    const std::vector<std::string> left = test::threadsLeft(kMonitorThreads, 10000);
    if (left.empty())
        return;
    for (const std::string &name : left)
        std::fprintf(stderr, "thread \"%s\" still runs in the exit handlers\n", name.c_str());
    std::error_code ec;
    if (!g_treeAtExit.empty())
        std::filesystem::remove_all(g_treeAtExit, ec);
    std::_Exit(3);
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
    Heard heard;
    NetworkMonitor *monitor = freshMonitor(heard, {});
    for (const Case &c : cases) {
        present(c.interfaces);
        EXPECT_EQ(monitor->scanInterfaces(), c.up) << c.what;
    }
}

TEST(NetworkMonitor, FirstCheckOnConnectedMachineSaysUpChanged)
{
    Heard heard;
    NetworkMonitor *monitor = freshMonitor(heard, kConnected);
    EXPECT_EQ(firstSaid(heard), (Said{true, true}));
    EXPECT_TRUE(monitor->isAccessible());
    EXPECT_FALSE(monitor->recheckPending());
}

TEST(NetworkMonitor, DisconnectedMachineSaysDownAndRechecks)
{
    Heard heard;
    NetworkMonitor *monitor = freshMonitor(heard, kDisconnected);
    EXPECT_EQ(firstSaid(heard), (Said{false, false})); // down before and after the first check
    EXPECT_TRUE(monitor->recheckPending());

    // What one check over the interfaces given says.
    const auto checkOver = [monitor](const QList<NetworkInterfaceEntry> &interfaces) {
        return during([&] {
            present(interfaces);
            monitor->checkAccessibility();
        });
    };
    EXPECT_EQ(checkOver(kConnected), (QList<Said>{{true, true}}));
    EXPECT_EQ(checkOver(kConnected), (QList<Said>{{true, false}}));
    EXPECT_EQ(checkOver(kDisconnected), (QList<Said>{{false, true}}));
    EXPECT_FALSE(monitor->isAccessible());
    EXPECT_TRUE(monitor->recheckPending());
}

TEST(NetworkMonitor, ConfigurationNoticesCheckOnlyWhenTheyCanChangeTheAnswer)
{
    Heard heard;
    NetworkMonitor *monitor = freshMonitor(heard, kConnected);
    ASSERT_EQ(firstSaid(heard), (Said{true, true}));
    // The system's own notices may arrive meanwhile: count only what each call says.
    const auto checksDuring = [](const std::function<void()> &call) { return during(call).size(); };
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

// A program that ends right after it made the monitor, its main loop never turned since
// (a quit as it starts; a case that ends at once, or waits only through processEvents):
// once the application object is gone, neither the monitor's thread nor the one Qt runs
// behind its configuration manager is left to run into the exit handlers, which destroy
// Qt's statics.
TEST(NetworkMonitor, NoThreadItStartedOutlivesTheApplicationObject)
{
    if (!test::inFreshProcess())
        return test::expectPassInFreshProcess();
    NetworkMonitor::instance();
    // Once the monitor's thread made its manager, Qt's thread runs too. No event loop
    // turns here, as none would in the program's quick end.
    EXPECT_TRUE(test::threadAppears(kMonitorThreads[1], 10000));
    if (!std::getenv("VELMORA_TEST_KEEP"))
        g_treeAtExit = test::TestEnvironment::current()->root();
    std::atexit(failOnMonitorThreadsLeft);
}
