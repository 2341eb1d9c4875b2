#include "AppSignals.h"

#include "SignInGeneration.h"

#include <QMetaType>

namespace velmora {

AppSignals::AppSignals()
{
    // Account ids cross threads in queued connections, which need the type by this name.
    qRegisterMetaType<int64_t>("int64_t");
    // Connected first and directly, so every receiver, direct or queued, already sees the
    // new generation.
    connect(this, &AppSignals::accountLogin, this, [](int64_t) { SignInGeneration::advance(); },
            Qt::DirectConnection);
    connect(this, &AppSignals::appLogout, this, [] { SignInGeneration::advance(); }, Qt::DirectConnection);
}

AppSignals *AppSignals::instance()
{
    static AppSignals bus;
    return &bus;
}

} // namespace velmora
