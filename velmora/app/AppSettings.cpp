/*
 * Maps each preference to a key in a QSettings INI store. Defaults are supplied at the moment of
 * reading, so reading a missing key does not write it to the file. Two slots, connected to the
 * application's sign-in and sign-out signals, carry the closing behaviour over to Qt's
 * application-wide flag. The shared store takes its path from the configuration directory, while a
 * store built directly works on whatever file it is given.
 */
#include "AppSettings.h"

#include "AppDirectories.h"
#include "AppSignals.h"

#include <QDebug>
#include <QGuiApplication>
#include <QSettings>

namespace velmora {

namespace {

// These names are the file format: renaming one makes values already stored under it unreachable,
// and the default applies again.
const QString kAutoUpdate = QStringLiteral("auto_update");
const QString kAutorun = QStringLiteral("autorun");
const QString kDataPath = QStringLiteral("data_path");
const QString kHide = QStringLiteral("hide");
const QString kLoginMode = QStringLiteral("login_mode");
const QString kMapKey = QStringLiteral("map_key");
const QString kMapMarkerUrl = QStringLiteral("map_marker_url");
const QString kMapStaticUrl = QStringLiteral("map_static_url");
const QString kMuted = QStringLiteral("muted");
const QString kPenNameVisible = QStringLiteral("pen_name_visible");
const QString kQuitOnClose = QStringLiteral("quit_on_close");
// QSettings reads the slash as a group, so the three shortcuts stand in a [Shortcut] section of
// the file.
const QString kSendPrivate = QStringLiteral("Shortcut/send_private");
const QString kSendPublic = QStringLiteral("Shortcut/send_public");
const QString kSend = QStringLiteral("Shortcut/send");

const QString kSendPrivateDefault = QStringLiteral("Ctrl+Enter");
const QString kSendPublicDefault = QStringLiteral("Enter");
const QString kSendDefault = QStringLiteral("Enter");

QString configFilePath()
{
    // Without a configuration directory the path would land at the file-system root.
    const QString dir = appConfigDir();
    if (dir.isEmpty()) {
        qWarning() << "No configuration directory: settings are kept in memory only";
        return QString();
    }
    return dir + QStringLiteral("/config.ini");
}

} // namespace

AppSettings *AppSettings::instance()
{
    // The path is worked out once, on the first call. If there was no configuration directory
    // then, this store stays in memory for the whole run, and forgetAppDirectories() does not move
    // it either.
    static AppSettings settings(configFilePath());
    return &settings;
}

AppSettings::AppSettings(const QString &filePath)
    : m_filePath(filePath)
    , m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
    // Every store connects, not just the shared one. With two alive, both set the same Qt flag,
    // each from its own file.
    connect(AppSignals::instance(), &AppSignals::appLogin, this, &AppSettings::login);
    connect(AppSignals::instance(), &AppSignals::appLogout, this, &AppSettings::logout);
}

// Defined here because the unique_ptr needs the complete QSettings type to delete it, and the
// header only declares the class.
AppSettings::~AppSettings() = default;

bool AppSettings::autoUpdate() const { return m_settings->value(kAutoUpdate, false).toBool(); }
// The one switch that is on while its key is absent.
bool AppSettings::autorun() const { return m_settings->value(kAutorun, true).toBool(); }
// defaultDataDir() is evaluated even when the key is set, so this getter can create that folder;
// storedDataPath() does not.
QString AppSettings::dataPath() const { return m_settings->value(kDataPath, defaultDataDir()).toString(); }
QString AppSettings::storedDataPath() const { return m_settings->value(kDataPath).toString(); }
bool AppSettings::hide() const { return m_settings->value(kHide, false).toBool(); }
bool AppSettings::muted() const { return m_settings->value(kMuted, false).toBool(); }
bool AppSettings::penNameVisible() const { return m_settings->value(kPenNameVisible, false).toBool(); }
bool AppSettings::quitOnClose() const { return m_settings->value(kQuitOnClose, false).toBool(); }
QString AppSettings::mapStaticUrl() const { return m_settings->value(kMapStaticUrl).toString(); }
QString AppSettings::mapMarkerUrl() const { return m_settings->value(kMapMarkerUrl).toString(); }
QString AppSettings::mapKey() const { return m_settings->value(kMapKey).toString(); }

int AppSettings::loginMode() const
{
    const int mode = m_settings->value(kLoginMode, 0).toInt();
    // A value outside 0 to 2 falls back to 0, so 3 and -1 both give 0, as does text that toInt()
    // cannot read.
    return mode >= 0 && mode <= 2 ? mode : 0;
}

QString AppSettings::sendPrivateShortcut() const
{
    return m_settings->value(kSendPrivate, kSendPrivateDefault).toString();
}

QString AppSettings::sendPublicShortcut() const
{
    return m_settings->value(kSendPublic, kSendPublicDefault).toString();
}

QString AppSettings::sendShortcut() const { return m_settings->value(kSend, kSendDefault).toString(); }

void AppSettings::setAutoUpdate(bool on) { m_settings->setValue(kAutoUpdate, on); }
void AppSettings::setAutorun(bool on) { m_settings->setValue(kAutorun, on); }

void AppSettings::setDataPath(const QString &)
{
    qWarning() << "Change data path is not supported";
}

void AppSettings::setHide(bool on) { m_settings->setValue(kHide, on); }
void AppSettings::setMuted(bool on) { m_settings->setValue(kMuted, on); }
void AppSettings::setPenNameVisible(bool on) { m_settings->setValue(kPenNameVisible, on); }
// Only stores the choice; login() is what hands it to Qt.
void AppSettings::setQuitOnClose(bool on) { m_settings->setValue(kQuitOnClose, on); }
void AppSettings::setSendPrivateShortcut(const QString &keys) { m_settings->setValue(kSendPrivate, keys); }
void AppSettings::setSendPublicShortcut(const QString &keys) { m_settings->setValue(kSendPublic, keys); }
void AppSettings::setSendShortcut(const QString &keys) { m_settings->setValue(kSend, keys); }

// Writes the default as an ordinary value rather than removing the key, so a later change of the
// constant would not reach a user who has reset.
void AppSettings::resetSendPrivateShortcut() { setSendPrivateShortcut(kSendPrivateDefault); }
void AppSettings::resetSendPublicShortcut() { setSendPublicShortcut(kSendPublicDefault); }
void AppSettings::resetSendShortcut() { setSendShortcut(kSendDefault); }

void AppSettings::login(int64_t)
{
    QGuiApplication::setQuitOnLastWindowClosed(quitOnClose());
}

void AppSettings::logout()
{
    // True is also Qt's own initial value, so signing out brings back the state from before the
    // first sign-in.
    QGuiApplication::setQuitOnLastWindowClosed(true);
}

} // namespace velmora
