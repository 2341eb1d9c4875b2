#pragma once
// Trust in a private server: besides the system's CA certificates, those of a PEM file
// (serverinfo.ini's "ca_file") become trusted for every TLS connection. They go into the
// default TLS configuration, which HTTPS requests and the MQTT client both start from, so
// install() runs once at start-up on the GUI thread before either connects.
//
// velmora hands the same file to the workbench program in the environment variable
// kCaFileVariable, and the workbench installs it the same way at its start, so both trust
// the same server.
//
// Failure: a file that cannot be read or holds no certificate is logged and ignored; the
// system's CAs stay. Peer verification is never switched off.

#include <QString>

namespace velmora {

class ServerTrust {
public:
    static constexpr const char *kCaFileVariable = "VELMORA_CA_FILE";

    // The number of certificates added; 0 for an empty path and for a file ignored.
    static int install(const QString &pemPath);
};

} // namespace velmora
