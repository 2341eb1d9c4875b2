/*
 * Answers release checks and installer downloads from values set beforehand, and records the
 * accepted checks for reading back. install registers two handlers that read what setRelease and
 * setInstaller stored, so a later call to either changes the following answers. One mutex guards
 * the release, the installers and the recorded checks, because handlers and callers run on
 * different threads.
 */
#include "ReleaseRoutes.h"

#include "FakeImAccounts.h"
#include "FakeRouteText.h"
#include "FakeService.h"

namespace velmora::test {

namespace {

const char kInstallerPrefix[] = "/release/";

} // namespace

ReleaseRoutes::ReleaseRoutes(const FakeImContext &context) : m_context(context) {}

void ReleaseRoutes::install()
{
    // The handler captures this, so the object must outlive the service's use of its routes.
    m_context.service.on("POST", "/api/v1/release/version/latest", [this](const FakeRequest &request) {
        const std::string token = request.bearerToken();
        const bool signedIn = !token.empty() && m_context.accounts.session(token);
        // A request without a token goes on as a signed-out check. Both refusals return before the
        // recording below, so checks() holds no refused request.
        if (!token.empty() && !signedIn)
            return FakeResponse::codedError(401, 401, "unauthorized");
        const QJsonDocument body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body));
        if (!body.isObject() || !body.object().value("platform").isString())
            return FakeResponse::codedError(400, 400, "bad release query");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_checks.push_back({body.object().value("platform").toString().toStdString(), signedIn});
        return FakeResponse::json(200, jsonText(m_release));
    });
    m_context.service.on("GET", std::string(kInstallerPrefix) + "*", [this](const FakeRequest &request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_installers.find(after(request.path, kInstallerPrefix));
        if (found == m_installers.end())
            return FakeResponse::codedError(404, 404, "no such installer");
        return FakeResponse::ok(found->second);
    });
}

void ReleaseRoutes::setRelease(const QJsonObject &release)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_release = release;
}

std::string ReleaseRoutes::setInstaller(const std::string &name, const std::string &bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Setting the same name again replaces the earlier bytes.
    m_installers[name] = bytes;
    return m_context.baseUrl + kInstallerPrefix + name;
}

std::vector<ReleaseRoutes::Check> ReleaseRoutes::checks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_checks;
}

} // namespace velmora::test
