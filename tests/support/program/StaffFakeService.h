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

#include <QString>

#include <cstdint>

namespace velmora::test {

class StaffFakeService {
public:
    // The enterprise whose staff the accounts are.
    static constexpr int64_t kEnterpriseId = 7001;

    explicit StaffFakeService(int accounts = 2);

    bool start();
    Peer::Server server() const;
    const FakeAccount &account(int n) const { return m_service.account(n); }
    FakeImService &fake() { return m_service; }
    // The number as the login window and the book take it: without the "+86".
    static QString localNumber(const FakeAccount &account);

private:
    int m_accounts;
    FakeImService m_service;
};

} // namespace velmora::test
