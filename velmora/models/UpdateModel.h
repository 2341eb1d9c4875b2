#pragma once
// The update page and the new-version dialog (context property "updateModel"): whether a
// newer release exists and must be taken, its name and notes, the download progress as a
// percentage with two decimals ("37.00"), and the actions to check, download, install and
// abort. Updates are downloaded for the user to install: install opens the upgrade folder
// with the desktop's handler, and the program keeps running.
//
// Threads: GUI thread; the service's download signals arrive queued. Failures:
// downloadFailed (progress back to "0") and installFailed; the rest is logged.

#include <QObject>
#include <QString>

namespace velmora {

class UpgradeService;

class UpdateModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasNew READ hasNew NOTIFY versionChecked)
    Q_PROPERTY(QString progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(QString versionName READ versionName NOTIFY versionChecked)
    Q_PROPERTY(QString description READ description NOTIFY versionChecked)
    Q_PROPERTY(bool forceUpgrade READ forceUpgrade NOTIFY versionChecked)
    Q_PROPERTY(bool autoUpdate READ autoUpdate CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString versionDate READ versionDate CONSTANT)
public:
    explicit UpdateModel(UpgradeService *service, QObject *parent = nullptr);

    bool hasNew() const;
    QString progress() const { return m_progress; }
    void setProgress(const QString &progress);
    QString versionName() const;
    QString description() const;
    bool forceUpgrade() const;
    bool autoUpdate() const;
    QString version() const;
    QString versionDate() const;
    QString installerPath() const { return m_installerPath; }

    // received x 100 / total in whole percent, written with two decimals; empty when total
    // is not positive.
    static QString progressText(qint64 received, qint64 total);

    Q_INVOKABLE void checkVersion();
    Q_INVOKABLE void upgrade();
    Q_INVOKABLE void install();
    Q_INVOKABLE void abort();

signals:
    void progressChanged();
    void exitProcess();
    void versionChecked(bool hasNewVersion);
    void downloadFailed();
    void installFailed();

public slots:
    void onVersionCheckFinished();

private:
    void onDownloadProgress(qint64 received, qint64 total);
    void onDownloadError();

    QString m_progress;
    UpgradeService *m_service;
    QString m_installerPath;
};

} // namespace velmora
