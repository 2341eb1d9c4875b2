#include "ScreenProbePlugin.h"

#include "ScreenProbe.h"

namespace velmora::test {

QObject *ScreenProbePlugin::create(const QString &name, const QString &parameters)
{
    Q_UNUSED(parameters)
    if (name.compare(QLatin1String("vm_screenprobe"), Qt::CaseInsensitive) != 0)
        return nullptr;
    // Only for the program it is loaded into: a child the program starts (the workbench)
    // keeps its standard input and output for the program.
    qunsetenv("QT_QPA_GENERIC_PLUGINS");
    // No parent: the application deletes the generic plugins' objects itself, after its
    // children; a child of it was deleted twice at exit, and the program crashed there.
    return new ScreenProbe;
}

} // namespace velmora::test
