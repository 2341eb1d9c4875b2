/*
 * Both methods call the runtime's Partial variants, which skip the required-field check and encode
 * whichever fields are set.
 */
#include "business/proto/ProtoSerializer.h"

#include <google/protobuf/message_lite.h>

namespace velmora {

bool ProtoSerializer::serializeToString(const google::protobuf::MessageLite &message, std::string *out)
{
    return message.SerializePartialToString(out);
}

std::string ProtoSerializer::serializeAsString(const google::protobuf::MessageLite &message)
{
    return message.SerializePartialAsString();
}

} // namespace velmora
