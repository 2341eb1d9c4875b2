#pragma once
// The Qt generic plugin "vm_screenprobe" that puts a ScreenProbe into the velmora program
// under test: QT_PLUGIN_PATH names the folder holding "generic/" with this library and
// QT_QPA_GENERIC_PLUGINS=vm_screenprobe has the application object load it as it starts.
// The program itself is unchanged.
//
// Made and called on the GUI thread by Qt. Without its standard input (a closed or
// terminal stream) the probe only quits the program at its end.

#include <QGenericPlugin>

namespace velmora::test {

class ScreenProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "ScreenProbePlugin.json")
public:
    QObject *create(const QString &name, const QString &parameters) override;
};

} // namespace velmora::test
