#pragma once
// The messaging engine's public bus: the rest of the program listens to its signals and
// calls its slots. It also carries the quit hand-over from the message service to the push
// client, which must not go before the service has flushed its read positions to it.

#include <QByteArray>
#include <QMutex>
#include <QObject>

#include <functional>

namespace velmora {

class MessageSigSlots : public QObject {
    Q_OBJECT
public:
    // Waits at most timeoutMs; true once the service has quit.
    using QuitWait = std::function<bool(int timeoutMs)>;

    static MessageSigSlots *instance();

    // The message service installs how to wait for the end of its quit; an empty function
    // removes it again.
    void setServiceQuitWait(QuitWait wait);
    // Waits at most timeoutMs for the message service to quit; true at once when no
    // service is installed. Never call it on the message service's own thread.
    bool waitServiceQuit(int timeoutMs);

signals:
    // A serialised proto::MessageSync with read positions for the user's other device.
    void readSyncReady(const QByteArray &message);

private:
    MessageSigSlots() = default;

    QMutex quitWaitLock;
    QuitWait quitWait;
};

} // namespace velmora
