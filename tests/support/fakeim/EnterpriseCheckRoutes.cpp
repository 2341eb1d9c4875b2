#include "EnterpriseCheckRoutes.h"

#include "FakeImAccounts.h"
#include "FakeRouteText.h"
#include "FakeService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace velmora::test {

namespace {

// The strings of a JSON array of strings; false when the body is anything else.
bool stringsOf(const std::string &body, QStringList *strings)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return false;
    for (const QJsonValue &value : document.array()) {
        if (!value.isString())
            return false;
        strings->append(value.toString());
    }
    return true;
}

} // namespace

EnterpriseCheckRoutes::EnterpriseCheckRoutes(const FakeImContext &context)
    : m_context(context)
{
}

void EnterpriseCheckRoutes::install()
{
    m_context.service.on("POST", "/enterprise/check/0", [this](const FakeRequest &request) {
        const std::string token = request.bearerToken();
        if (token.empty() || !m_context.accounts.session(token))
            return FakeResponse::codedError(401, 401, "unauthorized");
        QStringList ids;
        if (!stringsOf(request.body, &ids))
            return FakeResponse::codedError(400, 400, "bad member list");
        QJsonArray valid;
        QJsonArray invalid;
        for (const QString &id : qAsConst(ids)) {
            int64_t account = 0;
            const bool known = parseNumber(id.toStdString(), &account) && m_context.accounts.find(account);
            (known ? valid : invalid).append(id);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_checked.push_back(ids);
        }
        return FakeResponse::json(200, jsonText({{"code", 0}, {"valid", valid}, {"invalid", invalid}}));
    });
}

std::vector<QStringList> EnterpriseCheckRoutes::checkedLists() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_checked;
}

} // namespace velmora::test
