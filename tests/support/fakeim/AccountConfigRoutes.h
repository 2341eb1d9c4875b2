#pragma once
// The account settings of the IM server (pins and do-not-disturb of conversations): config
// items kept per account by name, answered from memory:
//   GET    /api/v1/account/config/all     a JSON array of {"name", "value"}, in name order
//   GET    /api/v1/account/config?name=N  {"name": N, "value": v} when the item exists, else {}
//   POST   /api/v1/account/config         body: a JSON array of {"name", "value"} objects,
//                                         each stored; answer {"code": 0}
//   DELETE /api/v1/account/config?name=N  removes the item; answer {"code": 0}
// The name of a query is percent-decoded. 401 without a signed-in session; 400 (coded) for
// a POST body that is not such an array, or a query without a name. Routes a test adds
// afterwards take precedence.
// Thread-safe: the routes run on the fake service's threads, the setters on the test's.

#include "FakeImContext.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace velmora::test {

class AccountConfigRoutes : public FakeRouteFile {
public:
    using Items = std::map<std::string, std::string>; // name -> value
    using Kept = std::map<int64_t, Items>;           // account -> its items

    explicit AccountConfigRoutes(const FakeImContext &context);

    void install() override;

    // As the user's other device would have written or deleted it.
    void setItem(int64_t accountId, const std::string &name, const std::string &value = "1");
    void removeItem(int64_t accountId, const std::string &name);
    Items items(int64_t accountId) const;
    // Every account's items, for a service that outlives its process; restored in a later
    // run before any request.
    Kept kept() const;
    void restore(const Kept &kept);

private:
    // The signed-in account of the request's bearer token; 0 without one.
    int64_t accountOf(const std::string &token) const;

    FakeImContext m_context;
    mutable std::mutex m_mutex;
    Kept m_items;
};

} // namespace velmora::test
