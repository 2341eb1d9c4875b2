/*
 * Turns the monitor's two signals into one with a bool, chosen by which slot ran and not by the
 * argument. No state is cached: canAccess() asks the monitor each time.
 */
#include "models/NetworkModel.h"

#include "network/NetworkMonitor.h"

namespace velmora {

NetworkModel::NetworkModel(QObject *parent) : QObject(parent), m_monitor(NetworkMonitor::instance())
{
    connect(m_monitor, &NetworkMonitor::networkUp, this, &NetworkModel::onNetworkUp);
    connect(m_monitor, &NetworkMonitor::networkDown, this, &NetworkModel::onNetworkDown);
}

bool NetworkModel::canAccess() const
{
    return m_monitor->isAccessible();
}

void NetworkModel::onNetworkUp(bool)
{
    emit accessChanged(true);
}

void NetworkModel::onNetworkDown(bool)
{
    emit accessChanged(false);
}

} // namespace velmora
