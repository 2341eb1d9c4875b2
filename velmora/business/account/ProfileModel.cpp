/*
 * Hands a profile to QML by asking the services afresh on each read, so no profile value is stored
 * that could go stale. The signed-in account id is the one piece of state: login and logout set
 * it, and the getters and refresh actions pass it on. The refresh notices are compared with it
 * before a change signal goes out.
 */
#include "business/account/ProfileModel.h"

#include "app/AppSignals.h"
#include "business/account/AccountService.h"
#include "business/addressbook/AddressBookService.h"
#include "business/addressbook/PortraitService.h"

#include <QDebug>

namespace velmora {

ProfileModel::ProfileModel(QObject *parent) : QObject(parent)
{
    connect(AppSignals::instance(), &AppSignals::accountLogin, this, &ProfileModel::onAccountLogin);
    connect(AppSignals::instance(), &AppSignals::appLogout, this, &ProfileModel::onAppLogout);
    connect(PortraitService::instance(), &PortraitService::personalPortraitUpdated, this,
            &ProfileModel::onPersonalPortraitUpdated);
    connect(AccountService::instance(), &AccountService::accountRefreshed, this, &ProfileModel::onAccountRefreshed);
}

QString ProfileModel::nickName() const { return AccountService::instance()->nickName(m_account); }
// AddressBookQueries::staffName takes -1 as any enterprise.
QString ProfileModel::name() const { return AddressBookService::instance()->staffName(m_account, -1); }
QString ProfileModel::mobile() const { return AccountService::instance()->number(m_account); }
QString ProfileModel::portrait() const { return PortraitService::instance()->personalPortrait(m_account); }

QVariantList ProfileModel::organizations() const
{
    QVariantList names;
    for (const auto &enterprise : AddressBookService::instance()->enterprises())
        names.append(QVariant::fromValue(enterprise.second));
    return names;
}

void ProfileModel::refreshPortrait() { PortraitService::instance()->refreshPersonalPortrait(m_account); }
void ProfileModel::refreshAccount() { AccountService::instance()->refreshAccount(m_account); }

void ProfileModel::onAccountLogin(int64_t accountId)
{
    qDebug() << "logged in";
    m_account = accountId;
}

// With 0 stored, a late notice about the account that has just signed out matches nothing and
// emits nothing.
void ProfileModel::onAppLogout() { m_account = 0; }

void ProfileModel::onPersonalPortraitUpdated(int64_t accountId)
{
    // The notice brings only an id, so the path sent to QML is read here, at the moment of the
    // signal.
    if (accountId == m_account)
        emit portraitChanged(portrait());
}

void ProfileModel::onAccountRefreshed(int64_t account)
{
    if (account == m_account)
        emit nickNameChanged(nickName());
}

} // namespace velmora
