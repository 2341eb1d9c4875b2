#pragma once
// Asks the IM server whether a newer release for this platform ("linux") exists and
// downloads it into the upgrade directory, for the user to install. The check runs when the
// service is made, at every login, 10 minutes after each answered check, 10 seconds after a
// failed one, and at once when the server pushes a version notice. A release is new when
// its version code is above this build's (13); it is forced when the lowest version the
// server still accepts is above it too.
//
// The installer's file name carries the release's version name, which comes from the
// server: a name of anything but letters, digits, dots and dashes is refused (empty
// installerPath) so that it can never leave the upgrade directory.
//
// Threads: made and used in the GUI thread. Replies, progress and download outcomes arrive
// in "HTTP Control Thread"; the check's answer is applied in the GUI thread (queued) before
// versionCheckFinished, and downloadProgress / downloadError are emitted from the HTTP
// thread (receivers in the GUI thread get them queued). Failures: a failed check is logged
// and retried; a failed download reaches the caller as downloadError and leaves no file.

#include "app/ServiceInstance.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>

namespace velmora {

class UpgradeService : public QObject {
    Q_OBJECT
public:
    static constexpr int kBuildVersionCode = 13;
    static constexpr int kReplyIntervalMs = 10 * 60 * 1000;
    static constexpr int kRetryIntervalMs = 10 * 1000;

    static UpgradeService *instance();
    // The shutdown hook: stops the timer and aborts a running download.
    void stop();
    // Back to the state of a service just made: stops as stop() does, forgets the last
    // answer and the sign-in, and sends the check made at creation. For a host that starts
    // its work over (tests, each case).
    void startOver();

    bool hasNew() const { return m_hasNew; }
    bool forceUpgrade() const { return m_forceUpgrade; }
    int serverVersionCode() const { return m_serverVersionCode; }
    QString versionName() const { return m_versionName; }
    QString info() const { return m_info; }
    QString fileUrl() const { return m_fileUrl; }

    // Whether a version name may name an installer file.
    static bool isSafeVersionName(const QString &versionName);
    // upgradeDir()/velmora_<versionName>.exe; empty for a name isSafeVersionName refuses.
    static QString installerPath(const QString &versionName);

    // Sends the version check (with the access token only while logged in).
    void checkVersion();
    // Downloads the last reply's file URL into installerPath + ".tmp" and renames it to
    // installerPath once complete. False, with nothing sent, when a download runs already
    // or the path is empty.
    bool download(const QString &installerPath);
    // Cancels the running download, if any; its downloadError follows.
    void abort();

signals:
    void versionCheckFinished();
    void startVersionCheckTimer(int intervalMs);
    void downloadProgress(qint64 received, qint64 total);
    void downloadError();

public slots:
    void onVersionCheckTimerExpired();
    void login(int64_t account);
    void logout();

private:
    struct Download;

    UpgradeService();
    friend UpgradeService *keptServiceInstance<UpgradeService>();

    void onVersionReply(const QJsonObject &reply);
    void onVersionError();

    bool m_forceUpgrade = false;
    bool m_hasNew = false;
    int m_serverVersionCode = 0;
    std::shared_ptr<Download> m_download;
    QString m_fileUrl;
    QString m_versionName;
    QString m_info;
    int m_lowestVersionCode = 0;
    QTimer m_timer;
    bool m_loggedIn = false;
    int64_t m_account = -1;
};

} // namespace velmora
