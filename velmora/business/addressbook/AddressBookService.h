#pragma once
// The enterprise address-book service: it loads the signed-in account's address book and
// announces when it has loaded (addressBookUpdated) or failed to load (addressBookError).
// Receivers connect automatically and get the signals in their own thread. Its queries
// may be called from any thread.
//
// No address book is loaded yet: every account answers as one that is no staff.

#include <QObject>
#include <QString>

namespace velmora {

class AddressBookService : public QObject {
    Q_OBJECT
public:
    static AddressBookService *instance();

    // Whether a staff row of the address book carries the account.
    bool isStaffAccount(qint64 accountId) const;
    // The staff name of the account's row in that enterprise (-1: its first row); empty
    // without a row.
    QString staffName(qint64 accountId, qint64 enterpriseId) const;
    // Whether the account's staff row is active; true without one.
    bool isAccountActive(qint64 accountId) const;

signals:
    void addressBookUpdated();
    void addressBookError();

private:
    AddressBookService() = default;
};

} // namespace velmora
