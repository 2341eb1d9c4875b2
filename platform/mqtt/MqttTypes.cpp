/*
 * Translates a CONNACK return code into a client error; codes outside 1 to 5 give UnknownError, so
 * callers handle 0 (accepted) first.
 */
#include "MqttTypes.h"

namespace QMQTT {

ClientError connackError(int returnCode)
{
    switch (returnCode) {
    case 1:
        return MqttUnacceptableProtocolVersionError;
    case 2:
        return MqttIdentifierRejectedError;
    case 3:
        return MqttServerUnavailableError;
    case 4:
        return MqttBadUserNameOrPasswordError;
    case 5:
        return MqttNotAuthorizedError;
    default:
        return UnknownError;
    }
}

} // namespace QMQTT
