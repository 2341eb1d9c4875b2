#pragma once
// Ends velmora as its Quit does when the desktop session or a terminal asks it to:
// SIGTERM, SIGINT and SIGHUP quit the event loop, so the services stop, owed writes are
// tried and logged, and the single-instance block is released, as after the person's Quit.
// The signal handler only writes the signal's number to a socket pair, the one thing safe
// to do there; a notifier on the GUI thread reads it and quits.
//
// One object per process, made by main on the GUI thread once the application object
// exists, and destroyed before it; its destructor gives the signals their default actions
// back. When the socket pair cannot be made this is logged and the signals keep their
// default actions (they end the process at once).

#include <QObject>

class QSocketNotifier;

namespace velmora {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

    // Whether the signals quit the loop (false: the socket pair could not be made).
    bool isActive() const { return m_notifier != nullptr; }

private:
    void onSignalled();

    int m_read = -1;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace velmora
