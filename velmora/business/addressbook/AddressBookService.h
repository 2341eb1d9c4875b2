#pragma once
// The enterprise address-book service: it loads the signed-in account's address book and
// announces when it has loaded (addressBookUpdated) or failed to load (addressBookError).
// Receivers connect automatically and get the signals in their own thread.

#include <QObject>

namespace velmora {

class AddressBookService : public QObject {
    Q_OBJECT
public:
    static AddressBookService *instance();

signals:
    void addressBookUpdated();
    void addressBookError();

private:
    AddressBookService() = default;
};

} // namespace velmora
