#pragma once
// The server settings: the account, IM and service base URLs and the MQTT host and port.
// Built-in values serve until "serverinfo.ini" in the application configuration
// directory names a private server; the login window writes that file through write(),
// which restarts the program so that every part starts over with the new addresses.
// The optional key "service_account_id" names the server's own account, the one whose
// group, friend and broadcast controls the messaging engine trusts without further checks.
// The optional key "ca_file" names a PEM file of CA certificates that a private server's
// certificates chain to (ServerTrust adds them to the system's).
//
// Threads: the values are read from any thread. reload() reads the file again when it was
// replaced while the process runs (the program itself restarts instead; a test process
// that starts a server per case does not); a part that copied a value before, such as the
// MQTT client its host and port when it was made, keeps what it copied. The one instance
// is never freed.

#include <QReadWriteLock>
#include <QString>
#include <QtGlobal>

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

    bool isLoaded() const;
    QString filePath() const { return m_filePath; }

    // Reads the file again, replacing every value read before (built-in values when the
    // file is gone or unreadable).
    void reload();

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
    // What the file gave; the built-in servers while loaded is false.
    struct Values {
        bool loaded = false;
        QString accountUrl;
        QString imUrl;
        QString serviceUrl;
        QString mqttHost;
        int mqttPort = 0;
        QString serverName;
        qint64 serviceAccountId = -1;
        QString caFile;
    };

    static Values read(const QString &filePath);
    Values values() const;
    // Sets the five server keys in the file, keeping its other lines; written through a
    // temporary file renamed over the old one.
    bool writeServerKeys(const QString &host) const;

    const QString m_filePath;
    mutable QReadWriteLock m_lock;
    Values m_values;
};

} // namespace velmora
