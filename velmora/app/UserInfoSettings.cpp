/*
 * Keeps three values about the last user in an INI file through QSettings. Reads, writes and
 * clearing all take their key names from userInfoKeyName(), so a changed name there loses sight of
 * values stored before. instance() serves the shared store, while the constructor accepts any
 * path.
 */
#include "UserInfoSettings.h"

#include "AppDirectories.h"

#include <QDebug>
#include <QFile>
#include <QSettings>

namespace velmora {

namespace {

QString userInfoFilePath()
{
    const QString dir = appDataDir();
    if (dir.isEmpty()) {
        qWarning() << "No application data directory: the last user is not remembered";
        return QString();
    }
    return dir + QStringLiteral("/userinfo.ini");
}

} // namespace

QString userInfoKeyName(UserInfoKey key)
{
    switch (key) {
    case UserInfoUserId:
        return QStringLiteral("userid");
    case UserInfoNickname:
        return QStringLiteral("nickname");
    case UserInfoCid:
        return QStringLiteral("cid");
    }
    return QStringLiteral("unknown");
}

UserInfoSettings *UserInfoSettings::instance()
{
    // The path is worked out once, on the first call; a directory that is unavailable then is not
    // tried again later.
    static UserInfoSettings settings(userInfoFilePath());
    return &settings;
}

UserInfoSettings::UserInfoSettings(const QString &filePath)
    : m_filePath(filePath)
{
    // Opening for ReadWrite creates the missing file. A failure is only logged, and the QSettings
    // object is still made, so the other methods can rely on m_settings.
    if (!m_filePath.isEmpty() && !QFile::exists(m_filePath)) {
        QFile file(m_filePath);
        if (!file.open(QIODevice::ReadWrite))
            qWarning() << "Fail to create" << m_filePath << file.errorString();
    }
    m_settings = std::make_unique<QSettings>(m_filePath, QSettings::IniFormat);
}

UserInfoSettings::~UserInfoSettings() = default;

QVariant UserInfoSettings::value(UserInfoKey key) const
{
    return m_settings->value(userInfoKeyName(key));
}

void UserInfoSettings::setValue(UserInfoKey key, const QVariant &value)
{
    m_settings->setValue(userInfoKeyName(key), value);
}

void UserInfoSettings::clear()
{
    for (UserInfoKey key : {UserInfoUserId, UserInfoNickname, UserInfoCid})
        m_settings->setValue(userInfoKeyName(key), QString());
}

} // namespace velmora
