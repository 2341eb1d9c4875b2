#pragma once
// The application object of velmora: at most one running instance per user and profile
// (the canonical folder its stores live in; the decision is SingleApplicationPrivate's),
// whatever the environment of each start and wherever the program lies. Constructed on the
// GUI thread.
// A second start greets the running (primary) instance over a local socket and ends inside
// the constructor with exit code 0 once the primary answered; the primary turns the
// greeting into instanceStarted(). A start that cannot tell whether another runs ends with
// code 1. Either way it says why on standard error: logging has not begun.

#include <QApplication>

namespace velmora {

class SingleApplicationPrivate;

class SingleApplication : public QApplication {
    Q_OBJECT
public:
    // Returns only in the primary instance. timeoutMs is kept for callers; the wait for a
    // primary's answer has its own bound.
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
