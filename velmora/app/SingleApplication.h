#pragma once
// The application object of velmora: at most one running instance per user and profile
// (its configuration and data folders; see SingleApplicationPrivate), whatever the
// environment of each start. A second start greets the running (primary) instance over a
// local socket and ends inside the constructor with exit code 0 (with a warning on standard
// error when it cannot reach it: logging has not begun); the primary turns the greeting
// into instanceStarted().

#include <QApplication>

namespace velmora {

class SingleApplicationPrivate;

class SingleApplication : public QApplication {
    Q_OBJECT
public:
    // Returns only in the primary instance. timeoutMs bounds the greeting of a second start.
    SingleApplication(int &argc, char **argv, int timeoutMs = 1000);
    ~SingleApplication() override;

    bool isPrimaryInstance() const;
    qint64 primaryProcessId() const;
    // The name carried by the greeting, and the path of the primary's local server (empty
    // when it does not listen).
    QString blockName() const;
    QString serverPath() const;

signals:
    void instanceStarted();
    void receivedMessage(uint instanceId, QByteArray message);

private:
    SingleApplicationPrivate *d;
    friend class SingleApplicationPrivate;
};

} // namespace velmora
