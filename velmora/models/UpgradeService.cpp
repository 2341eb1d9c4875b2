/*
 * Keeps one version check cycle going and runs at most one installer download at a time. A check's
 * reply or error comes back in the HTTP thread, is handed to the object's own thread, updates the
 * stored answer there and arms the timer; the timer's expiry sends the next check. A download runs
 * beside this cycle and uses only the file URL of the last reply. Its state sits in a shared
 * Download object whose mutex orders the GUI thread's abort against the outcome reported from the
 * HTTP thread.
 */
#include "models/UpgradeService.h"

#include "app/AppDirectories.h"
#include "app/AppSignals.h"
#include "business/message/MessageSigSlots.h"
#include "network/ApiPaths.h"
#include "network/HttpRequest.h"
#include "network/HttpWorker.h"
#include "network/ServerInfo.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QFile>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

namespace velmora {

// The running download: the request may be aborted only until its outcome arrived, after
// which the HTTP layer hands its worker to other requests.
struct UpgradeService::Download {
    explicit Download(const QUrl &url) : request(url) {}

    bool isRunning()
    {
        QMutexLocker lock(&mutex);
        return running;
    }
    void finish()
    {
        QMutexLocker lock(&mutex);
        running = false;
    }
    // The lock is held across request.abort(), so finish() in the HTTP thread cannot clear the
    // flag between the test and the call.
    void abort()
    {
        QMutexLocker lock(&mutex);
        if (running)
            request.abort();
    }

    QMutex mutex;
    // Starts true, so a second download() is refused from the moment this object is stored, even
    // before the request has been sent.
    bool running = true;
    HttpRequest request;
};

UpgradeService *UpgradeService::instance()
{
    return keptServiceInstance<UpgradeService>();
}

UpgradeService::UpgradeService()
{
    m_timer.setSingleShot(false);
    // Starting a running QTimer restarts it with the new interval, so however many checks were
    // answered, one expiry is pending. qOverload picks start(int) from the overloads.
    connect(this, &UpgradeService::startVersionCheckTimer, &m_timer, qOverload<int>(&QTimer::start));
    connect(&m_timer, &QTimer::timeout, this, &UpgradeService::onVersionCheckTimerExpired);
    connect(MessageSigSlots::instance(), &MessageSigSlots::versionUpdateControl, this,
            &UpgradeService::onVersionCheckTimerExpired);
    connect(AppSignals::instance(), &AppSignals::accountLogin, this, &UpgradeService::login);
    connect(AppSignals::instance(), &AppSignals::appLogout, this, &UpgradeService::logout);
    checkVersion();
}

void UpgradeService::stop()
{
    m_timer.stop();
    abort();
}

void UpgradeService::startOver()
{
    stop();
    m_forceUpgrade = false;
    m_hasNew = false;
    m_serverVersionCode = 0;
    m_lowestVersionCode = 0;
    m_fileUrl.clear();
    m_versionName.clear();
    m_info.clear();
    m_loggedIn = false;
    m_account = -1;
    checkVersion();
}

// "2.1.0-beta" passes; "../x" fails on the slash, and an empty name fails because + needs at least
// one character.
bool UpgradeService::isSafeVersionName(const QString &versionName)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9.-]+$"));
    return allowed.match(versionName).hasMatch();
}

QString UpgradeService::installerPath(const QString &versionName)
{
    if (!isSafeVersionName(versionName))
        return QString();
    // An empty directory must not be joined with the name: the result would be a path directly
    // under the file system root. The empty string makes download() refuse instead.
    const QString dir = upgradeDir();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/velmora_") + versionName + QStringLiteral(".exe");
}

void UpgradeService::checkVersion()
{
    HttpRequest request(ServerInfo::instance().imUrl(), ApiLatestVersion);
    request.worker->needsToken = m_loggedIn;
    // The service is never freed: its answers may always come back to it.
    const auto onReply = [this](const HttpApiResult &result) {
        const QJsonObject reply = result.payload.toJsonObject();
        // The lambda owns a copy of the reply object, because it runs later, when the callback's
        // result may be gone.
        QMetaObject::invokeMethod(this, [this, reply] { onVersionReply(reply); });
    };
    const auto onError = [this](const HttpApiResult &result) {
        qWarning() << "check upgrade return error!"
                   << "Status code:" << result.status << result.error;
        QMetaObject::invokeMethod(this, &UpgradeService::onVersionError);
    };
    const QJsonObject body{{QStringLiteral("platform"), QStringLiteral("linux")}};
    request.send(HttpPayload(body), onReply, onError, nullptr, &httpPostMethod);
}

void UpgradeService::onVersionReply(const QJsonObject &reply)
{
    // Cleared first, so an empty reply counts as no new release.
    m_hasNew = false;
    if (reply.isEmpty()) {
        qWarning() << "check new version, return null";
    } else {
        m_serverVersionCode = reply.value(QStringLiteral("versionCode")).toInt();
        m_versionName = reply.value(QStringLiteral("versionName")).toString();
        m_info = reply.value(QStringLiteral("info")).toString();
        m_fileUrl = reply.value(QStringLiteral("fileUrl")).toString();
        m_lowestVersionCode = reply.value(QStringLiteral("supportedLowestVersionCode")).toInt();
        // With build 13, server version 15 and lowest 14 give a forced release, and 15 with lowest
        // 13 an optional one. Server version 13 is not new, so nothing is forced whatever the
        // lowest is. A missing code reads as 0 and is never new.
        m_hasNew = m_serverVersionCode > kBuildVersionCode;
        m_forceUpgrade = m_hasNew && m_lowestVersionCode > kBuildVersionCode;
        qInfo() << "Server version:" << m_serverVersionCode << ", min supported version:" << m_lowestVersionCode
                << ", force upgrade:" << m_forceUpgrade << ", current build version:" << kBuildVersionCode
                << ", fileSize:" << reply.value(QStringLiteral("fileSize")).toInt();
    }
    // Armed after an empty reply too; otherwise the cycle would end there.
    emit startVersionCheckTimer(kReplyIntervalMs);
    emit versionCheckFinished();
}

// Leaves the last answer as it was, so a network failure does not withdraw a release already
// found. Listeners are still told that the check is over.
void UpgradeService::onVersionError()
{
    emit startVersionCheckTimer(kRetryIntervalMs);
    emit versionCheckFinished();
}

void UpgradeService::onVersionCheckTimerExpired()
{
    // The timer repeats, so it is stopped here to keep it from firing again while the check is
    // under way; the reply or the error arms it anew.
    m_timer.stop();
    checkVersion();
}

void UpgradeService::login(int64_t account)
{
    m_account = account;
    // Must be set before checkVersion(), which reads it to decide on the token.
    m_loggedIn = true;
    checkVersion();
}

void UpgradeService::logout()
{
    m_loggedIn = false;
}

bool UpgradeService::download(const QString &installerPath)
{
    if (installerPath.isEmpty()) {
        qWarning() << "Refuse to download an installer without a safe file name";
        return false;
    }
    if (m_download && m_download->isRunning()) {
        qWarning() << "An installer download runs already";
        return false;
    }
    auto download = std::make_shared<Download>(QUrl(m_fileUrl));
    download->request.worker->needsToken = false;
    m_download = download;
    // Data goes to a separate name first, so installerPath never holds a half-written installer.
    const QString temporary = installerPath + QStringLiteral(".tmp");
    // The callbacks hold a weak pointer, so they do not themselves keep the Download, and the
    // request inside it, alive.
    const std::weak_ptr<Download> weak = download;
    const auto failed = [this, weak](const HttpApiResult &result) {
        qWarning() << "Installer download failed:" << result.status << result.error;
        // finish() comes before the signal, so a receiver that answers downloadError with a new
        // download() is not refused as already running.
        if (auto running = weak.lock())
            running->finish();
        emit downloadError();
    };
    const auto done = [weak, temporary, installerPath, failed](const HttpApiResult &result) {
        // QFile::rename does not overwrite, so an installer left from an earlier download has to
        // go first. If the rename fails, the temporary file is removed and the caller sees an
        // ordinary download failure.
        QFile::remove(installerPath);
        if (!QFile::rename(temporary, installerPath)) {
            QFile::remove(temporary);
            failed(result);
            return;
        }
        qCDebug(sensitiveCategory) << "download suc" << installerPath;
        if (auto running = weak.lock())
            running->finish();
    };
    const auto progress = [this](qint64 received, qint64 total) { emit downloadProgress(received, total); };
    download->request.download(temporary, done, failed, progress);
    return true;
}

void UpgradeService::abort()
{
    qInfo() << "UpgradeService abort";
    if (m_download)
        m_download->abort();
}

} // namespace velmora
