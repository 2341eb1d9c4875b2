#pragma once
// Serialises a message without testing its required fields. The protobuf runtime of the
// platform checks them in SerializeToString and SerializeAsString and ends the process
// (it throws google::protobuf::FatalException) when one is absent; the program wants the
// message written without it instead, as the server and the other device accept.

#include <string>

namespace google::protobuf {
class MessageLite;
}

namespace velmora {

class ProtoSerializer {
public:
    // Replaces out with the encoding; false only for a message of 2 GiB or more.
    static bool serializeToString(const google::protobuf::MessageLite &message, std::string *out);
    // The encoding, or an empty string on failure.
    static std::string serializeAsString(const google::protobuf::MessageLite &message);
};

} // namespace velmora
