#pragma once
// The server settings: the account, IM and service base URLs and the MQTT host and port.
// Built-in values serve until "serverinfo.ini" in the application configuration
// directory names a private server; the login window writes that file through write(),
// which restarts the program so that every part starts over with the new addresses.
// The optional key "service_account_id" names the server's own account, the one whose
// group, friend and broadcast controls the messaging engine trusts without further checks.
// The optional key "ca_file" names a PEM file of CA certificates that a private server's
// certificates chain to (ServerTrust adds them to the system's).

#include <QString>
#include <QtGlobal>

class QSettings;

namespace velmora {

class ServerInfo {
public:
    static ServerInfo &instance();

    // Settings over the given file, read back at once when it exists.
    explicit ServerInfo(const QString &filePath);
    ~ServerInfo();

    ServerInfo(const ServerInfo &) = delete;
    ServerInfo &operator=(const ServerInfo &) = delete;

    QString accountUrl() const;
    QString imUrl() const;
    QString serviceUrl() const;
    QString mqttHost() const;
    int mqttPort() const;
    QString serverName() const;
    // The server's service account; -1 when the file names none.
    qint64 serviceAccountId() const;
    // The CA file of a private server, as written; empty when the file names none.
    QString caFile() const;

    bool isLoaded() const { return loaded; }
    QString filePath() const { return m_filePath; }

    // Writes the file for the private server at host (a host name, an IPv4 address or an
    // IPv6 address in brackets, without port, scheme or path), keeping every other key the
    // file holds, and ends the event loop with
    // the restart code. False, without restart, for a host it refuses or a file it cannot
    // write.
    bool write(const QString &host);

    // The typed host with surrounding white space removed when it is acceptable, else empty.
    static QString acceptedHost(const QString &typed);

    static constexpr int kRestartCode = 773;

private:
    void load();
    // Sets the five server keys in the file, keeping its other lines; written through a
    // temporary file renamed over the old one.
    bool writeServerKeys(const QString &host) const;

    QString m_filePath;
    QSettings *settings = nullptr;
    bool loaded = false;
    // Read once by load(): the values are read from any thread.
    QString m_accountUrl;
    QString m_imUrl;
    QString m_serviceUrl;
    QString m_mqttHost;
    int m_mqttPort = 0;
    QString m_serverName;
    qint64 m_serviceAccountId = -1;
    QString m_caFile;
};

} // namespace velmora
