#pragma once
// The app-store part of the service endpoint, answered from memory, per enterprise (the
// request's "X-ENTID" header):
//   GET  /api/sdk/v1/apps/store         {"err_code": 0, "apps": [...]} as set with setApps
//   GET  /api/sdk/v1/apps/categories    {"err_code": 0, "categories": [...]}
//   POST /api/sdk/v1/sso/authorize      {"err_code": 0, "code": "<new code>"} for an app key of
//                                       the enterprise; {"err_code": 40004, ...} otherwise
// Every route answers {"err_code": 40001, "err_msg": "invalid token"} unless "X-TOKEN" is the
// access token of a signed-in session. Routes a test adds afterwards take precedence.
// Thread-safe: the routes run on the fake service's threads.

#include "FakeImContext.h"

#include <QJsonArray>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::test {

class AppStoreRoutes : public FakeRouteFile {
public:
    explicit AppStoreRoutes(const FakeImContext &context);

    void install() override;

    void setApps(int64_t enterpriseId, const QJsonArray &apps);
    void setCategories(int64_t enterpriseId, const QJsonArray &categories);
    // The codes issued so far, in order.
    std::vector<std::string> issuedCodes() const;

private:
    bool tokenValid(const std::string &token) const;

    FakeImContext m_context;
    mutable std::mutex m_mutex;
    std::map<int64_t, QJsonArray> m_apps;
    std::map<int64_t, QJsonArray> m_categories;
    std::vector<std::string> m_codes;
};

} // namespace velmora::test
