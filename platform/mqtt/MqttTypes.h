#pragma once
// The enumerations of the MQTT client: connection states, protocol versions and the
// errors the client reports. Their enumerator names are known to Qt's meta-object system,
// so callers can log them by name.

#include <QMetaType>
#include <QObject>

namespace QMQTT {
Q_NAMESPACE

enum ConnectionState { STATE_INIT = 0, STATE_CONNECTING, STATE_CONNECTED, STATE_DISCONNECTED };
Q_ENUM_NS(ConnectionState)

enum MQTTVersion { V3_1_0 = 3, V3_1_1 = 4 };
Q_ENUM_NS(MQTTVersion)

enum ClientError {
    UnknownError = 0,
    SocketError,                          // refused, lost or otherwise failed socket
    SocketHostNotFoundError,
    SocketTimeoutError,                   // no CONNACK within the connect time-out
    SslError,                             // TLS handshake or certificate check failed
    ProtocolError,                        // malformed or unexpected packet
    MqttUnacceptableProtocolVersionError, // CONNACK return code 1
    MqttIdentifierRejectedError,          // 2
    MqttServerUnavailableError,           // 3
    MqttBadUserNameOrPasswordError,       // 4
    MqttNotAuthorizedError,               // 5
    MqttNoPingResponse                    // keep-alive answer missing
};
Q_ENUM_NS(ClientError)

// The error of a CONNACK return code other than 0 (accepted).
ClientError connackError(int returnCode);

} // namespace QMQTT

Q_DECLARE_METATYPE(QMQTT::ClientError)
Q_DECLARE_METATYPE(QMQTT::ConnectionState)
