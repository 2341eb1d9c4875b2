#pragma once
// The enterprise-group member check of the IM server, answered from the books of the
// fake's address-book routes:
//   POST /enterprise/check/0   body: a JSON array of decimal account ids as strings, the
//                              caller first; answer: the enterprises whose members include
//                              every account named, as an object from the decimal
//                              enterprise id to its name ({"1001":"企业1001"}), or {} when
//                              they share none (or a string names no account)
// 401 without a signed-in session, 400 (coded) for a body that is not such an array.
// Thread-safe: the route runs on the fake service's threads.

#include "FakeImContext.h"

#include <QStringList>

#include <mutex>
#include <vector>

namespace velmora::test {

class AddressBookRoutes;

class EnterpriseCheckRoutes : public FakeRouteFile {
public:
    // books: the address-book routes of the same service, which outlive this object.
    EnterpriseCheckRoutes(const FakeImContext &context, const AddressBookRoutes &books);

    void install() override;

    // The lists checked so far, as sent, in order.
    std::vector<QStringList> checkedLists() const;

private:
    FakeImContext m_context;
    const AddressBookRoutes &m_books;
    mutable std::mutex m_mutex;
    std::vector<QStringList> m_checked;
};

} // namespace velmora::test
