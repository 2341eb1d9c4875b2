/*
 * Answers one POST route that intersects enterprise memberships. A request passes the session
 * check, has its body parsed and recorded, has its ids resolved to accounts, and then takes its
 * answer from the address-book routes. The recorded lists sit behind m_mutex, which the handler
 * and checkedLists() share because they may run on different threads.
 */
#include "EnterpriseCheckRoutes.h"

#include "AddressBookRoutes.h"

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
    // Strings read before a non-string element stay in *strings, so the list counts only when the
    // result is true.
    for (const QJsonValue &value : document.array()) {
        if (!value.isString())
            return false;
        strings->append(value.toString());
    }
    return true;
}

} // namespace

EnterpriseCheckRoutes::EnterpriseCheckRoutes(const FakeImContext &context, const AddressBookRoutes &books)
    : m_context(context), m_books(books)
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
        {
            // Recorded before the ids are resolved, so a list naming an unknown account still
            // shows in checkedLists(). The lock ends with this block and is not held during the
            // lookups.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_checked.push_back(ids);
        }
        std::vector<int64_t> accounts;
        for (const QString &id : qAsConst(ids)) {
            int64_t account = 0;
            // One unparsable or unknown id empties the whole answer, even if the other accounts
            // share an enterprise.
            if (!parseNumber(id.toStdString(), &account) || !m_context.accounts.find(account))
                return FakeResponse::json(200, "{}");
            accounts.push_back(account);
        }
        QJsonObject shared;
        // An empty array is a valid body: it gets here with no accounts and is answered {}.
        if (!accounts.empty()) {
            for (const auto &[id, name] : m_books.enterprisesOfAll(accounts))
                shared.insert(QString::number(id), QString::fromStdString(name));
        }
        return FakeResponse::json(200, jsonText(shared));
    });
}

std::vector<QStringList> EnterpriseCheckRoutes::checkedLists() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_checked;
}

} // namespace velmora::test
