#include "ScreenProbePlugin.h"

#include "ScreenProbe.h"

#include <QCoreApplication>

namespace velmora::test {

QObject *ScreenProbePlugin::create(const QString &name, const QString &parameters)
{
    Q_UNUSED(parameters)
    if (name.compare(QLatin1String("vm_screenprobe"), Qt::CaseInsensitive) != 0)
        return nullptr;
    // Only for the program it is loaded into: a child the program starts (the workbench)
    // keeps its standard input and output for the program.
    qunsetenv("QT_QPA_GENERIC_PLUGINS");
    // The application object owns it: the plugin loader keeps what it creates.
    return new ScreenProbe(QCoreApplication::instance());
}

} // namespace velmora::test
