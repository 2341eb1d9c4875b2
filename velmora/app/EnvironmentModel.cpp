/*
 * Keeps a copy of the service's two screen values for QML. A change signal from the service
 * refreshes the copy and is passed on as dpiChanged.
 */
#include "EnvironmentModel.h"

#include "EnvironmentService.h"

namespace velmora {

EnvironmentModel::EnvironmentModel(EnvironmentService *service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{
    copyFromService();
    connect(m_service, &EnvironmentService::dpiScalingChanged, this,
            &EnvironmentModel::onLogicalDotsPerInchChanged);
}

QString EnvironmentModel::logcategory() const
{
    return m_service->logCategory();
}

void EnvironmentModel::simulateDpi(double dpi)
{
    // The model's own copy is not set here; it follows through the service's signal.
    m_service->onLogicalDotsPerInchChanged(dpi);
}

void EnvironmentModel::onLogicalDotsPerInchChanged()
{
    copyFromService();
    emit dpiChanged();
}

void EnvironmentModel::copyFromService()
{
    m_dpi = m_service->dpi();
    m_dpiScaling = m_service->dpiScaling();
}

} // namespace velmora
