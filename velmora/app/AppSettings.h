#pragma once
// The user's preferences in "config.ini" of the application configuration directory:
// autostart, automatic updates, the data root, window and sound behaviour and the send
// shortcuts. Getters return the key's default while the key is absent; setters write at
// once. While an account is signed in the "quit_on_close" choice decides whether closing
// the last window ends the program; otherwise it always does.

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class QSettings;

namespace velmora {

class AppSettings : public QObject {
    Q_OBJECT
public:
    // The process-wide store over appConfigDir() + "/config.ini".
    static AppSettings *instance();

    // A store over the given INI file; an empty path keeps values in memory only.
    explicit AppSettings(const QString &filePath);
    ~AppSettings() override;

    QString filePath() const { return m_filePath; }

    bool autoUpdate() const;
    bool autorun() const;
    QString dataPath() const;
    // The "data_path" setting as stored; empty when the default applies. Makes no folder.
    QString storedDataPath() const;
    bool hide() const;
    bool muted() const;
    bool penNameVisible() const;
    bool quitOnClose() const;
    QString sendPrivateShortcut() const;
    QString sendPublicShortcut() const;
    QString sendShortcut() const;
    // Where the location card's map image and marker come from, and the map service key;
    // empty unless the deployment sets them.
    QString mapStaticUrl() const;
    QString mapMarkerUrl() const;
    QString mapKey() const;
    // The sign-in road the login window opens on: 0 the QR code, 1 the password, 2 the SMS
    // code. The QR code unless the key "login_mode" names another (a deployment without
    // the phone app sets it; the program itself never writes it).
    int loginMode() const;

    void setAutoUpdate(bool on);
    void setAutorun(bool on);
    // The data root cannot be moved from within the program: only logs a warning.
    void setDataPath(const QString &path);
    void setHide(bool on);
    void setMuted(bool on);
    void setPenNameVisible(bool on);
    void setQuitOnClose(bool on);
    void setSendPrivateShortcut(const QString &keys);
    void setSendPublicShortcut(const QString &keys);
    void setSendShortcut(const QString &keys);

    void resetSendPrivateShortcut();
    void resetSendPublicShortcut();
    void resetSendShortcut();

public slots:
    void login(int64_t account);
    void logout();

private:
    QString m_filePath;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace velmora
