#pragma once
// The fake IM service of the program tests: numbered accounts that are all staff of one
// enterprise whose book everyone may see, so that the program's search box and address
// book find each by name and mobile number. The demo service of scripts/run gives the
// same.
//
// Owned and driven by the test's main thread; start() reports failure by false, the
// reason in fake().error().

#include "FakeImService.h"
#include "Peer.h"

#include "business/proto/address_book.pb.h"

#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velmora::test {

class StaffFakeService {
public:
    // The enterprise whose staff the accounts are.
    static constexpr int64_t kEnterpriseId = 7001;

    explicit StaffFakeService(int accounts = 2);

    bool start();
    // Before the clients sign in: the n-th account's staff record takes another name than
    // the account's nick name, or the book gains a member of the given account whose
    // account is activated or not.
    void setBookName(int n, const std::string &name);
    void addStaff(int64_t accountId, const std::string &name, const std::string &mobile, bool active);
    Peer::Server server() const;
    const FakeAccount &account(int n) const { return m_service.account(n); }
    FakeImService &fake() { return m_service; }
    // The number as the login window and the book take it: without the "+86".
    static QString localNumber(const FakeAccount &account);

private:
    // Serves the book as it stands.
    void putBook();

    int m_accounts;
    FakeImService m_service;
    std::map<int, std::string> m_bookNames; // by account number
    std::vector<proto::Staff> m_extraStaff;
};

} // namespace velmora::test
