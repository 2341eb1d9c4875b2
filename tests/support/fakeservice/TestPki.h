#pragma once
// A throw-away certificate authority for tests: a CA certificate and a server certificate
// for 127.0.0.1 and localhost, made fresh with OpenSSL when a test starts and written as
// PEM files (owner-only, 0600) into a folder of the caller's choice. A long-lived service
// (the demo) may keep the files of an earlier run instead, so its clients go on trusting it.

#include <string>

namespace velmora::test {

class TestPki {
public:
    // Makes the keys and certificates and writes ca.pem, server.pem and server.key into
    // dir (which must exist). Check ok() afterwards.
    explicit TestPki(const std::string &dir);
    enum class Existing { Replace, Keep };
    // With Keep, the files already in dir instead, when all three load and both
    // certificates are valid for another day.
    TestPki(const std::string &dir, Existing existing);

    bool ok() const { return m_ok; }
    const std::string &error() const { return m_error; }

    const std::string &caCertPath() const { return m_caCertPath; }
    const std::string &serverCertPath() const { return m_serverCertPath; }
    const std::string &serverKeyPath() const { return m_serverKeyPath; }
    // The CA certificate as PEM text, for clients that trust it.
    const std::string &caCertPem() const { return m_caCertPem; }

private:
    bool build();
    bool load();

    std::string m_caCertPath;
    std::string m_serverCertPath;
    std::string m_serverKeyPath;
    std::string m_caCertPem;
    std::string m_error;
    bool m_ok = false;
};

} // namespace velmora::test
