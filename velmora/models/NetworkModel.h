#pragma once
// Whether the network is reachable, for the screens ("networkModel"): canAccess reads the
// network monitor at the time of reading; accessChanged repeats every check's outcome,
// changed or not.
//
// Thread: the GUI thread; the monitor's signals arrive queued from its thread. No failure
// path.

#include <QObject>

namespace velmora {

class NetworkMonitor;

class NetworkModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canAccess READ canAccess NOTIFY accessChanged)
public:
    explicit NetworkModel(QObject *parent = nullptr);

    bool canAccess() const;

signals:
    void accessChanged(bool accessible);

public slots:
    void onNetworkUp(bool changed);
    void onNetworkDown(bool changed);

private:
    NetworkMonitor *m_monitor;
};

} // namespace velmora
