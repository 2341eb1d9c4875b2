#pragma once
// The settings screens' face of the user's preferences in "config.ini" (context property
// "settingModel"): mute, start at login, quit when the window closes, pen names, automatic
// update, hide, the three send shortcuts and the data directory (which cannot be moved).
// Each property reads the setting; each setter writes it and announces the change. It also
// opens the licence notices of the software the program uses and uploads the program's
// logs for support (LogUploader).
//
// Threads: GUI thread. The upload's outcome arrives in "HTTP Control Thread" and is handed
// to the GUI thread before it changes logUploading or emits. Failures: a failed upload ends
// in logUploadingFinished(false); everything else is logged.

#include "models/LogUploader.h"

#include <QObject>
#include <QString>

namespace velmora {

class AppSettings;

class SettingModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool muted READ muted WRITE setMuted NOTIFY mutedChanged)
    Q_PROPERTY(bool start READ start WRITE setStart NOTIFY autoStartChanged)
    Q_PROPERTY(bool quit READ quit WRITE setQuit NOTIFY autoQuitChanged)
    Q_PROPERTY(bool penNameVisible READ penNameVisible WRITE setPenNameVisible NOTIFY penNameVisibleChange)
    Q_PROPERTY(QString storePath READ storePath WRITE setStorePath NOTIFY storePathChanged)
    Q_PROPERTY(bool update READ update WRITE setUpdate NOTIFY autoUpdateChanged)
    Q_PROPERTY(QString sendShortcut READ sendShortcut WRITE setSendShortcut NOTIFY shortcutChanged)
    Q_PROPERTY(QString sendPublicShortcut READ sendPublicShortcut WRITE setSendPublicShortcut NOTIFY shortcutChanged)
    Q_PROPERTY(
        QString sendPrivateShortcut READ sendPrivateShortcut WRITE setSendPrivateShortcut NOTIFY shortcutChanged)
    Q_PROPERTY(bool logUploading READ logUploading NOTIFY logUploadingChanged)
    Q_PROPERTY(bool hide READ hide NOTIFY hideChanged)
public:
    // The licence notices beside the program.
    static constexpr char kLicenceFile[] = "/velmorapro_license.txt";

    // settings: null for AppSettings::instance().
    explicit SettingModel(QObject *parent = nullptr, AppSettings *settings = nullptr);

    bool muted() const;
    // Reading also applies the choice to the application's quit-on-last-window flag.
    bool quit() const;
    bool start() const;
    bool penNameVisible() const;
    QString storePath() const;
    bool update() const;
    QString sendShortcut() const;
    QString sendPublicShortcut() const;
    QString sendPrivateShortcut() const;
    bool logUploading() const { return m_logUploading; }
    bool hide() const;

    void setMuted(bool muted);
    void setQuit(bool quit);
    // Also creates or removes the autostart entry.
    void setStart(bool start);
    void setPenNameVisible(bool visible);
    // The data directory cannot move: the settings refuse; the request is still announced.
    void setStorePath(const QString &path);
    void setUpdate(bool update);
    void setSendShortcut(const QString &keys);
    void setSendPublicShortcut(const QString &keys);
    void setSendPrivateShortcut(const QString &keys);

    // Makes the "autorun" setting follow whether the autostart entry really exists.
    Q_INVOKABLE void checkAutoStart();
    Q_INVOKABLE void setDefaultShortcuts();
    // Starts a log upload; a second one while one runs starts another.
    Q_INVOKABLE void uploadLog();
    Q_INVOKABLE void setHide(bool hide);
    Q_INVOKABLE void thirdpartCopyRight();

signals:
    void mutedChanged(bool muted);
    void autoStartChanged(bool start);
    void autoQuitChanged(bool quit);
    void penNameVisibleChange(bool visible);
    void storePathChanged(QString path);
    void autoUpdateChanged(bool update);
    void hideChanged(bool hide);
    void shortcutChanged();
    void logUploadingChanged(bool uploading);
    void logUploadingFinished(bool success);

private:
    void setLogUploading(bool uploading);
    void onUploadDone(bool success);

    AppSettings *m_settings;
    bool m_logUploading = false;
    LogUploader m_logUploader;
};

} // namespace velmora
