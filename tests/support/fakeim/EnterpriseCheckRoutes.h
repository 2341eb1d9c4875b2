#pragma once
// The enterprise-group member check of the IM server, answered from memory for the
// accounts of the fake IM service:
//   POST /enterprise/check/0   body: a JSON array of decimal account ids as strings, the
//                              caller first; answer {"code": 0, "valid": [...],
//                              "invalid": [...]}, the strings sorted by whether the fake
//                              knows the account, in the order sent
// 401 without a signed-in session, 400 (coded) for a body that is not such an array.
// Thread-safe: the route runs on the fake service's threads.

#include "FakeImContext.h"

#include <QStringList>

#include <mutex>
#include <vector>

namespace velmora::test {

class EnterpriseCheckRoutes : public FakeRouteFile {
public:
    explicit EnterpriseCheckRoutes(const FakeImContext &context);

    void install() override;

    // The lists checked so far, as sent, in order.
    std::vector<QStringList> checkedLists() const;

private:
    FakeImContext m_context;
    mutable std::mutex m_mutex;
    std::vector<QStringList> m_checked;
};

} // namespace velmora::test
