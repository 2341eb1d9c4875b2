/*
 * Presents the upgrade service's version data and takes an upgrade through separate steps: check,
 * download, install. The service's signals enter through the constructor's connections and leave
 * as this model's own signals and progress text. upgrade stores the installer path that install
 * later checks, so it has to come first.
 */
#include "models/UpdateModel.h"

#include "app/AppSettings.h"
#include "app/AppVersion.h"
#include "util/DesktopOpen.h"
#include "models/UpgradeService.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace velmora {

UpdateModel::UpdateModel(UpgradeService *service, QObject *parent) : QObject(parent), m_service(service)
{
    connect(m_service, &UpgradeService::versionCheckFinished, this, &UpdateModel::onVersionCheckFinished);
    connect(m_service, &UpgradeService::downloadProgress, this, &UpdateModel::onDownloadProgress);
    connect(m_service, &UpgradeService::downloadError, this, &UpdateModel::onDownloadError);
}

bool UpdateModel::hasNew() const { return m_service->hasNew(); }
QString UpdateModel::versionName() const { return m_service->versionName(); }
QString UpdateModel::description() const { return m_service->info(); }
bool UpdateModel::forceUpgrade() const { return m_service->forceUpgrade(); }
bool UpdateModel::autoUpdate() const { return AppSettings::instance()->autoUpdate(); }
QString UpdateModel::version() const { return QLatin1String(version::kVersion); }
QString UpdateModel::versionDate() const { return QLatin1String(version::kBuildDate); }

void UpdateModel::setProgress(const QString &progress)
{
    m_progress = progress;
    emit progressChanged();
}

QString UpdateModel::progressText(qint64 received, qint64 total)
{
    if (total <= 0)
        return QString();
    // The division is done in whole numbers before formatting, so 1 of 3 bytes gives 100 / 3 = 33
    // and the text "33.00".
    return QString::number(double(received * 100 / total), 'f', 2);
}

void UpdateModel::onVersionCheckFinished()
{
    emit versionChecked(m_service->hasNew());
}

void UpdateModel::checkVersion()
{
    m_service->checkVersion();
}

void UpdateModel::upgrade()
{
    setProgress(QStringLiteral("0"));
    m_installerPath = UpgradeService::installerPath(m_service->versionName());
    // An empty path means the version name was refused, so this stops before a file is removed or
    // a download begins.
    if (m_installerPath.isEmpty()) {
        qWarning() << "Refuse the installer name of version" << m_service->versionName();
        emit downloadFailed();
        return;
    }
    // Clears what an earlier attempt may have left under the same name; when there is no such file
    // the call just returns false, which is ignored.
    QFile::remove(m_installerPath);
    if (!m_service->download(m_installerPath))
        emit downloadFailed();
}

void UpdateModel::onDownloadProgress(qint64 received, qint64 total)
{
    const QString text = progressText(received, total);
    // The text is empty when the total is unknown or zero; the last percentage then stays on show.
    if (!text.isEmpty())
        setProgress(text);
}

void UpdateModel::onDownloadError()
{
    qWarning() << "download err!";
    setProgress(QStringLiteral("0"));
    emit downloadFailed();
}

void UpdateModel::install()
{
    const QFileInfo installer(m_installerPath);
    // Tested from left to right, so the desktop is asked only when a path is set and names an
    // existing file. Before any upgrade, or after a refused name, the path is empty and this ends
    // in installFailed.
    if (m_installerPath.isEmpty() || !installer.isFile() || !openOnDesktop(QUrl::fromLocalFile(installer.absolutePath()))) {
        qDebug() << "install failed!";
        emit installFailed();
    }
}

void UpdateModel::abort()
{
    m_service->abort();
}

} // namespace velmora
