#pragma once
// Sends the protobuf runtime's own log lines (a parse that misses required fields, a
// failed check) to the Qt log, in the category "velmora.proto", with the runtime's file
// and line. Install once at start-up, before other threads parse messages.

class QLoggingCategory;

namespace velmora {

class ProtoLogBridge {
public:
    // Also checks that the runtime library matches the generated code.
    static void install();
    static const QLoggingCategory &category();
};

} // namespace velmora
