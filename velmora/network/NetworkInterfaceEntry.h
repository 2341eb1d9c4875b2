#pragma once
// What the network monitor needs to know of one network interface. The monitor reads them
// from the system; tests hand it lists of their own.

#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QString>

namespace velmora {

struct NetworkInterfaceEntry {
    QString name;
    QString humanReadableName;
    QNetworkInterface::InterfaceFlags flags;
    QList<QHostAddress> addresses;

    static NetworkInterfaceEntry fromInterface(const QNetworkInterface &iface);
};

} // namespace velmora
