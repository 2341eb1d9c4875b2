#include "NetworkMonitor.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkConfigurationManager>
#include <QTimer>

namespace velmora {

namespace {

constexpr int kRetryIntervalMs = 10000;
constexpr int kFirstCheckDelayMs = 10;

QMutex &sourceMutex()
{
    static QMutex mutex;
    return mutex;
}

NetworkMonitor::InterfaceSource &interfaceSource()
{
    static NetworkMonitor::InterfaceSource source;
    return source;
}

bool isVirtualAdapter(const NetworkInterfaceEntry &entry)
{
    return entry.humanReadableName.contains(QLatin1String("VMware Network Adapter"))
        || entry.humanReadableName.contains(QLatin1String("VirtualBox"));
}

bool isUsableState(QNetworkInterface::InterfaceFlags flags)
{
    return flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning)
        && !flags.testFlag(QNetworkInterface::IsLoopBack);
}

bool hasNonLinkLocalAddress(const NetworkInterfaceEntry &entry)
{
    for (const QHostAddress &address : entry.addresses) {
        if (!address.isLinkLocal())
            return true;
    }
    return false;
}

} // namespace

NetworkMonitor *NetworkMonitor::instance()
{
    return keptServiceInstance<NetworkMonitor>();
}

void NetworkMonitor::stop()
{
    // The manager goes in its own thread, while that still runs: no notice reaches the
    // monitor after this.
    if (elsewhere())
        runInThread([this] { endConfigManager(); });
    monitorThread.quit();
    monitorThread.wait();
    letQtEndItsConfigurationWork();
}

void NetworkMonitor::endConfigManager()
{
    delete configManager;
    configManager = nullptr;
}

void NetworkMonitor::letQtEndItsConfigurationWork()
{
    // Qt keeps one process-wide configuration store with a thread of its own ("Qt bearer
    // thread"), made by the first configuration manager or network access manager of the
    // process; it outlives every manager and ends only in a shutdown hook of Qt's. When
    // that first manager is made off the main thread (ours, the HTTP dispatcher's, the
    // token renewal's), the hook is registered only once the main thread deletes an object
    // Qt posted it for deletion (deleteLater). A main loop that has not turned since (a quit
    // as the program starts, a test case that ends at once or waits through processEvents)
    // never deletes it: the bearer thread then polls on into the exit handlers and reads
    // Qt's statics as they go. Delivering the deletions the main loop still owes, as the end
    // of its exec() does, registers the hook, which runs in this same round of shutdown
    // hooks, while Qt is whole, and waits for that thread (at most 5 s, Qt's bound).
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool NetworkMonitor::elsewhere() const
{
    return QThread::currentThread() != &monitorThread && monitorThread.isRunning();
}

void NetworkMonitor::runInThread(const std::function<void()> &work)
{
    QMetaObject::invokeMethod(this, work, Qt::BlockingQueuedConnection);
}

bool NetworkMonitor::recheckPending()
{
    if (elsewhere()) {
        bool pending = false;
        runInThread([this, &pending] { pending = recheckPending(); });
        return pending;
    }
    return retryTimer && retryTimer->isActive();
}

void NetworkMonitor::setInterfaceSource(InterfaceSource source)
{
    QMutexLocker lock(&sourceMutex());
    interfaceSource() = std::move(source);
}

QList<NetworkInterfaceEntry> NetworkMonitor::interfaces()
{
    InterfaceSource source;
    {
        QMutexLocker lock(&sourceMutex());
        source = interfaceSource();
    }
    if (source)
        return source();
    QList<NetworkInterfaceEntry> entries;
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : all)
        entries.append(NetworkInterfaceEntry::fromInterface(iface));
    return entries;
}

NetworkMonitor::NetworkMonitor()
{
    monitorThread.setObjectName(QStringLiteral("Network Monitor Thread"));
    moveToThread(&monitorThread);
    connect(&monitorThread, &QThread::started, this, &NetworkMonitor::setUp, Qt::DirectConnection);
    monitorThread.start();
}

void NetworkMonitor::setUp()
{
    // The configuration manager is Qt's only source of change notices on this Qt version,
    // deprecated as it is.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    configManager = new QNetworkConfigurationManager(this);
    connect(configManager, &QNetworkConfigurationManager::configurationAdded, this,
            &NetworkMonitor::onConfigurationAdded);
    connect(configManager, &QNetworkConfigurationManager::configurationChanged, this,
            &NetworkMonitor::onConfigurationChanged);
    connect(configManager, &QNetworkConfigurationManager::configurationRemoved, this,
            &NetworkMonitor::onConfigurationRemoved);
    QT_WARNING_POP

    retryTimer = new QTimer(this);
    connect(retryTimer, &QTimer::timeout, this, &NetworkMonitor::checkAccessibility);
    retryTimer->setInterval(kRetryIntervalMs);
    retryTimer->setSingleShot(true);
    firstCheckTimer = new QTimer(this);
    connect(firstCheckTimer, &QTimer::timeout, this, &NetworkMonitor::checkAccessibility);
    firstCheckTimer->setInterval(kFirstCheckDelayMs);
    firstCheckTimer->setSingleShot(true);
    firstCheckTimer->start();
}

void NetworkMonitor::startOver()
{
    if (elsewhere())
        return runInThread([this] { startOver(); });
    accessible = false;
    retryTimer->stop();
    firstCheckTimer->start();
}

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

void NetworkMonitor::onConfigurationAdded(const QNetworkConfiguration &config)
{
    if (elsewhere())
        return runInThread([this, config] { onConfigurationAdded(config); });
    qDebug() << "Network configuration added:" << config.name();
    if (!accessible)
        checkAccessibility();
}

void NetworkMonitor::onConfigurationChanged(const QNetworkConfiguration &config)
{
    if (elsewhere())
        return runInThread([this, config] { onConfigurationChanged(config); });
    qDebug() << "Network configuration changed:" << config.name();
    checkAccessibility();
}

void NetworkMonitor::onConfigurationRemoved(const QNetworkConfiguration &config)
{
    if (elsewhere())
        return runInThread([this, config] { onConfigurationRemoved(config); });
    qDebug() << "Network configuration removed:" << config.name();
    if (accessible)
        checkAccessibility();
}

QT_WARNING_POP

void NetworkMonitor::checkAccessibility()
{
    if (elsewhere())
        return runInThread([this] { checkAccessibility(); });
    const bool up = scanInterfaces();
    const bool changed = up != accessible;
    qInfo() << "Network accessibility:" << up << ", changed:" << changed;
    accessible = up;
    if (up) {
        emit networkUp(changed);
        return;
    }
    emit networkDown(changed);
    retryTimer->start();
}

bool NetworkMonitor::scanInterfaces()
{
    int count = 0;
    const QList<NetworkInterfaceEntry> entries = interfaces();
    for (const NetworkInterfaceEntry &entry : entries) {
        if (isVirtualAdapter(entry)) {
            qDebug() << "Virtual network adapter" << entry.humanReadableName << "with flags" << entry.flags << "skipped";
            continue;
        }
        if (!isUsableState(entry.flags)) {
            qDebug() << "Interface" << entry.name << "with flags" << entry.flags << "skipped";
            continue;
        }
        if (entry.addresses.isEmpty()) {
            qDebug() << "Interface" << entry.name << "skipped because of no address";
            continue;
        }
        if (hasNonLinkLocalAddress(entry)) {
            qDebug() << "Active interface:" << entry.name;
            ++count;
            continue;
        }
        qDebug() << "Interface" << entry.name << "skipped because of no public address";
    }
    qDebug() << "Count of active interfaces:" << count;
    return count > 0;
}

} // namespace velmora
