/*
 * Reads the screen's DPI at construction and then follows its change signal, recomputing the
 * scaling with each new value. The shared instance is made on the first call from the first screen
 * in Qt's list, so the application object has to exist by then.
 */
#include "EnvironmentService.h"

#include "DeviceId.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace velmora {

namespace {

constexpr double kBaseDpi = 96.0;

QScreen *primaryScreen()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

} // namespace

EnvironmentService *EnvironmentService::instance()
{
    static EnvironmentService service(primaryScreen());
    return &service;
}

EnvironmentService::EnvironmentService(QScreen *screen)
{
    if (!screen)
        return;
    // The start value is whole dots; later change notifications are taken as they come.
    m_dpi = std::trunc(screen->logicalDotsPerInch());
    m_dpiScaling = m_dpi / kBaseDpi;
    connect(screen, &QScreen::logicalDotsPerInchChanged, this,
            &EnvironmentService::onLogicalDotsPerInchChanged);
}

QString EnvironmentService::deviceId()
{
    return velmora::deviceId();
}

void EnvironmentService::onLogicalDotsPerInchChanged(double dpi)
{
    m_dpi = dpi;
    // 120 dots per inch give a scaling of 1.25. Both values are set before the signal, since
    // receivers read them back.
    m_dpiScaling = dpi / kBaseDpi;
    emit dpiScalingChanged();
}

} // namespace velmora
