#pragma once
// The setup object of the Qt Quick Test program of the screens: every test file's engine
// gets the fakes ("fakes"), the warning gate ("gate"), the image provider
// "velmora.emoji", the module "Velmora.Desktop" 1.0, the import path of the ScreenTest
// module (ScreenTestCase and the hosts) and the private temporary folder ("tempDir"). Qt Quick Test calls its slots on the GUI thread.

#include "QmlWarningGate.h"

#include <QObject>

#include <memory>

class QQmlEngine;

namespace velmora::test {

class QuickTestSetup : public QObject {
    Q_OBJECT
public:
    QuickTestSetup();
    ~QuickTestSetup() override;

    // Unexpected warnings that no test's cleanup() checked (a test that overrode cleanup()).
    QStringList unchecked() const;

public slots:
    void applicationAvailable();
    void qmlEngineAvailable(QQmlEngine *engine);

private:
    std::unique_ptr<QmlWarningGate> m_gate;
};

} // namespace velmora::test
