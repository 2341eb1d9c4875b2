/*
 * Imitates an app store that lists apps and categories per enterprise and issues sign-in codes for
 * known app keys. The token and the enterprise id come from request headers, and the lists from
 * maps the test sets. Issued codes are collected in order, which lets another test server check a
 * code it is handed. The maps and the codes share one mutex.
 */
#include "AppStoreRoutes.h"

#include "FakeImAccounts.h"
#include "FakeRouteText.h"
#include "FakeService.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velmora::test {

namespace {

// Refusals go out with HTTP status 200; the client has to read err_code to notice them.
FakeResponse refusal(int code, const char *message)
{
    return FakeResponse::json(200, jsonText({{"err_code", code}, {"err_msg", QString::fromLatin1(message)}}));
}

// A header that does not parse as a number gives -1, which finds no list unless one was set under
// that id.
int64_t enterpriseOf(const FakeRequest &request)
{
    int64_t id = 0;
    return parseNumber(request.header("X-ENTID"), &id) ? id : -1;
}

} // namespace

AppStoreRoutes::AppStoreRoutes(const FakeImContext &context)
    : m_context(context)
{
}

bool AppStoreRoutes::tokenValid(const std::string &token) const
{
    return !token.empty() && m_context.accounts.session(token).has_value();
}

void AppStoreRoutes::install()
{
    // The map is captured by reference and read at request time, so lists set after install() are
    // served too. An enterprise without an entry gets an empty array, not an error.
    const auto list = [this](const std::map<int64_t, QJsonArray> &lists, const char *key) {
        return [this, &lists, key](const FakeRequest &request) {
            if (!tokenValid(request.header("X-TOKEN")))
                return refusal(40001, "invalid token");
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = lists.find(enterpriseOf(request));
            return FakeResponse::json(
                200, jsonText({{"err_code", 0}, {QLatin1String(key), it == lists.end() ? QJsonArray() : it->second}}));
        };
    };
    m_context.service.on("GET", "/api/sdk/v1/apps/store", list(m_apps, "apps"));
    m_context.service.on("GET", "/api/sdk/v1/apps/categories", list(m_categories, "categories"));
    m_context.service.on("POST", "/api/sdk/v1/sso/authorize", [this](const FakeRequest &request) {
        if (!tokenValid(request.header("X-TOKEN")))
            return refusal(40001, "invalid token");
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
        const QString key = body.value(QLatin1String("app_key")).toString();
        // Held until the code is stored, so two requests at once cannot take the same sequence
        // number.
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto apps = m_apps.find(enterpriseOf(request));
        bool known = false;
        if (apps != m_apps.end()) {
            // An empty key never matches; otherwise a request without app_key would match an app
            // that has none.
            for (const QJsonValue &app : apps->second)
                known = known || (!key.isEmpty() && app.toObject().value(QLatin1String("app_key")).toString() == key);
        }
        if (!known)
            return refusal(40004, "unknown app key");
        // The number is the count so far plus one: after two codes the next starts with "code-3-".
        // It keeps codes distinct even if the random part repeats.
        m_codes.push_back("code-" + std::to_string(m_codes.size() + 1) + "-" + randomToken().substr(0, 8));
        return FakeResponse::json(200, jsonText({{"err_code", 0}, {"code", QString::fromStdString(m_codes.back())}}));
    });
}

void AppStoreRoutes::setApps(int64_t enterpriseId, const QJsonArray &apps)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_apps[enterpriseId] = apps;
}

void AppStoreRoutes::setCategories(int64_t enterpriseId, const QJsonArray &categories)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_categories[enterpriseId] = categories;
}

std::vector<std::string> AppStoreRoutes::issuedCodes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_codes;
}

} // namespace velmora::test
