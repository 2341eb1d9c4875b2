#pragma once
// The last user who signed in, remembered in "userinfo.ini" of the application data
// directory for the login controller. All values are strings; an absent key reads as an
// invalid QVariant, a cleared one as an empty string.

#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

namespace velmora {

enum UserInfoKey {
    UserInfoUserId = 0,
    UserInfoNickname = 1,
    UserInfoCid = 2,
};

// "userid", "nickname", "cid"; "unknown" for any other value.
QString userInfoKeyName(UserInfoKey key);

class UserInfoSettings {
public:
    // The process-wide store over appDataDir() + "/userinfo.ini".
    static UserInfoSettings *instance();

    // A store over the given INI file, created empty when missing; an empty path keeps
    // values in memory only.
    explicit UserInfoSettings(const QString &filePath);
    ~UserInfoSettings();

    UserInfoSettings(const UserInfoSettings &) = delete;
    UserInfoSettings &operator=(const UserInfoSettings &) = delete;

    QVariant value(UserInfoKey key) const;
    void setValue(UserInfoKey key, const QVariant &value);
    // Empties the three keys; they stay in the file.
    void clear();

private:
    std::unique_ptr<QSettings> m_settings;
    QString m_filePath;
};

} // namespace velmora
