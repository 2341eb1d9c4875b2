/*
 * Flattens a QNetworkInterface into plain values, a snapshot that the monitor's scan judges
 * without querying the interface again.
 */
#include "NetworkInterfaceEntry.h"

#include <QNetworkAddressEntry>

namespace velmora {

NetworkInterfaceEntry NetworkInterfaceEntry::fromInterface(const QNetworkInterface &iface)
{
    NetworkInterfaceEntry entry;
    entry.name = iface.name();
    entry.humanReadableName = iface.humanReadableName();
    entry.flags = iface.flags();
    const auto addressEntries = iface.addressEntries();
    // Keeps only the IPs, without netmasks; an interface with no addresses leaves the list empty,
    // and scanInterfaces() skips it.
    for (const QNetworkAddressEntry &address : addressEntries)
        entry.addresses.append(address.ip());
    return entry;
}

} // namespace velmora
