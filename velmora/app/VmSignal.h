#pragma once
// The login controller's own bus: its state changes and the extra checks the server asks
// for, carried to the login model. Not exposed to QML.

#include <QObject>

namespace velmora {

class VmSignal : public QObject {
    Q_OBJECT
public:
    static VmSignal *instance();

signals:
    void loginStateChange();
    void needLoginEnhanceSms();
    void needNewDeviceAuthorization();

private:
    VmSignal() = default;
};

} // namespace velmora
