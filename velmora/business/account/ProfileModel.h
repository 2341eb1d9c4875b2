#pragma once
// The signed-in user's own profile for the QML screens (the context property
// "profileModel"): nick name, staff name, mobile number, enterprises, portrait and account
// id, each read on demand from the account, address-book and portrait services, and two
// actions that refresh the profile and the portrait.
//
// Lives in the GUI thread; it keeps only the signed-in account id (-1 before the first
// sign-in, 0 after a logout). The services' notices (accountRefreshed from the account
// service thread, personalPortraitUpdated) arrive queued in the GUI thread and become
// nickNameChanged and portraitChanged; no other notify signal is ever emitted, so QML
// reads the rest when a binding is next evaluated. Failures are the services': a missing
// value reads empty.

#include <QObject>
#include <QString>
#include <QVariantList>

#include <cstdint>

namespace velmora {

class ProfileModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString nickName READ nickName NOTIFY nickNameChanged)
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString mobile READ mobile NOTIFY mobileChanged)
    Q_PROPERTY(QVariantList organizations READ organizations NOTIFY organizationsChanged)
    Q_PROPERTY(QString portrait READ portrait NOTIFY portraitChanged)
    // qint64, not int64_t: QML takes a qlonglong as a number, an int64_t (long) not.
    Q_PROPERTY(qint64 account READ account NOTIFY accountChanged)

public:
    explicit ProfileModel(QObject *parent = nullptr);

    QString nickName() const;
    QString name() const;
    QString mobile() const;
    QVariantList organizations() const;
    QString portrait() const;
    qint64 account() const { return m_account; }

    Q_INVOKABLE void refreshPortrait();
    Q_INVOKABLE void refreshAccount();

signals:
    void nickNameChanged(QString name);
    void nameChanged(QString name);
    void mobileChanged(QString mobile);
    void organizationsChanged(QString org);
    void portraitChanged(QString portrait);
    void accountChanged(qint64 accountId);

public slots:
    void onAccountLogin(int64_t accountId);
    void onAppLogout();
    void onPersonalPortraitUpdated(int64_t accountId);
    void onAccountRefreshed(int64_t account);

private:
    qint64 m_account = -1;
};

} // namespace velmora
