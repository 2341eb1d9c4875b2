#pragma once
// The frame of a sync packet, the payload of one MQTT message on a sync topic: version 0,
// package type 15, the body length as 32 bits big-endian, then the body, a serialised
// proto::Sync. Readers take every byte after the header as the body; the length field is
// informational only.

#include <QByteArray>
#include <QtGlobal>

namespace velmora {

class SyncPacket {
public:
    static constexpr int kHeaderSize = 6;
    static constexpr quint8 kVersion = 0;
    static constexpr quint8 kPackageType = 15;

    enum class Header { Ok, TooShort, BadVersion, BadPackageType };

    static QByteArray frame(const QByteArray &body);
    static Header checkHeader(const QByteArray &packet);
    static quint8 version(const QByteArray &packet) { return quint8(packet.at(0)); }
    static quint8 packageType(const QByteArray &packet) { return quint8(packet.at(1)); }
    // The length field; only for a packet whose header is complete.
    static quint32 declaredLength(const QByteArray &packet);
    static QByteArray body(const QByteArray &packet) { return packet.mid(kHeaderSize); }
};

} // namespace velmora
