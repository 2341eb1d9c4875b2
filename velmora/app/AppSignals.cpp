#include "AppSignals.h"

#include <QMetaType>

namespace velmora {

AppSignals::AppSignals()
{
    // Account ids cross threads in queued connections, which need the type by this name.
    qRegisterMetaType<int64_t>("int64_t");
}

AppSignals *AppSignals::instance()
{
    static AppSignals bus;
    return &bus;
}

} // namespace velmora
