/*
 * Builds and checks the six-byte header before a sync body; a 300-byte body gets the length bytes
 * 00 00 01 2C.
 */
#include "SyncPacket.h"

#include "util/Encoding.h"

#include <QtEndian>

namespace velmora {

QByteArray SyncPacket::frame(const QByteArray &body)
{
    QByteArray packet;
    packet.reserve(kHeaderSize + body.size());
    packet.append(char(kVersion));
    packet.append(char(kPackageType));
    packet.append(toBigEndian32(quint32(body.size())));
    packet.append(body);
    return packet;
}

SyncPacket::Header SyncPacket::checkHeader(const QByteArray &packet)
{
    // Must come first: version() and packageType() index the packet without checking its size.
    if (packet.size() < kHeaderSize)
        return Header::TooShort;
    if (version(packet) != kVersion)
        return Header::BadVersion;
    if (packageType(packet) != kPackageType)
        return Header::BadPackageType;
    return Header::Ok;
}

quint32 SyncPacket::declaredLength(const QByteArray &packet)
{
    return qFromBigEndian<quint32>(packet.constData() + 2);
}

} // namespace velmora
