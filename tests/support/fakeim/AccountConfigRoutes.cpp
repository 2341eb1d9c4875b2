/*
 * Serves small per-account settings over HTTP from one mutex-guarded map. Requests pass through a
 * wrapper that turns the bearer token into an account id, and the routes that address a single
 * item pass through a second wrapper that extracts its name. The handlers then read and write
 * through the same public methods a test calls, so both sides see one state. Those methods take
 * the lock themselves, and the mutex is not recursive, so none of them may be called with it held.
 * The registered handlers keep a pointer to this object, which must outlive their use.
 */
#include "AccountConfigRoutes.h"

#include "FakeImAccounts.h"
#include "FakeRouteText.h"
#include "FakeService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace velmora::test {

namespace {

const char kItemPath[] = "/api/v1/account/config";

// Decodes percent sequences alone: "a%20b" becomes "a b", while a plus sign stays a plus.
std::string queryName(const FakeRequest &request)
{
    return QUrl::fromPercentEncoding(QByteArray::fromStdString(request.queryValue("name"))).toStdString();
}

// The (name, value) pairs of a POST body; false unless it is an array of objects with a
// string name.
bool itemsOf(const std::string &body, AccountConfigRoutes::Items *items)
{
    // A body that does not parse gives a null document, which is no array and so fails the same
    // test.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body));
    if (!document.isArray())
        return false;
    // An entry that is no object converts to an empty one and fails the name check. A value that
    // is no string is stored as an empty string, and a repeated name keeps its last value. On
    // false, items may already hold the entries before the bad one.
    for (const QJsonValue &value : document.array()) {
        const QJsonObject object = value.toObject();
        if (!object.value("name").isString())
            return false;
        (*items)[object.value("name").toString().toStdString()] = object.value("value").toString().toStdString();
    }
    return true;
}

FakeResponse done()
{
    return FakeResponse::json(200, jsonText({{"code", 0}}));
}

} // namespace

AccountConfigRoutes::AccountConfigRoutes(const FakeImContext &context)
    : m_context(context)
{
}

// Zero doubles as "nobody signed in", which the guard in install() tests for, so no real account
// may have id 0.
int64_t AccountConfigRoutes::accountOf(const std::string &token) const
{
    if (token.empty())
        return 0;
    const auto session = m_context.accounts.session(token);
    return session ? session->accountId : 0;
}

void AccountConfigRoutes::install()
{
    // A route's answer for the request's signed-in account; 401 without one.
    const auto guarded = [this](auto answer) {
        return [this, answer](const FakeRequest &request) {
            const int64_t account = accountOf(request.bearerToken());
            return account ? answer(request, account) : FakeResponse::codedError(401, 401, "unauthorized");
        };
    };
    // The same for a route that reads the query's item name; 400 without one.
    const auto named = [guarded](auto answer) {
        // The name is checked inside the guard, so a request lacking both session and name gets
        // 401, not 400.
        return guarded([answer](const FakeRequest &request, int64_t account) {
            const std::string name = queryName(request);
            return name.empty() ? FakeResponse::codedError(400, 400, "no name") : answer(account, name);
        });
    };
    FakeService &service = m_context.service;

    service.on("GET", "/api/v1/account/config/all", guarded([this](const FakeRequest &, int64_t account) {
        QJsonArray list;
        for (const auto &[name, value] : items(account))
            list.append(QJsonObject{{"name", QString::fromStdString(name)}, {"value", QString::fromStdString(value)}});
        return FakeResponse::json(200, QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString());
    }));
    service.on("GET", kItemPath, named([this](int64_t account, const std::string &name) {
        // A copy, so the iterator stays valid after the lock is released, even if another thread
        // removes the item meanwhile.
        const Items held = items(account);
        const auto found = held.find(name);
        if (found == held.end())
            return FakeResponse::json(200, "{}");
        return FakeResponse::json(
            200, jsonText({{"name", QString::fromStdString(name)}, {"value", QString::fromStdString(found->second)}}));
    }));
    service.on("POST", kItemPath, guarded([this](const FakeRequest &request, int64_t account) {
        // The whole body is parsed before anything is stored, so one bad entry leaves the account
        // unchanged. The items are then stored under separate locks, and a concurrent read may see
        // part of them.
        Items posted;
        if (!itemsOf(request.body, &posted))
            return FakeResponse::codedError(400, 400, "bad config items");
        for (const auto &[name, value] : posted)
            setItem(account, name, value);
        return done();
    }));
    // Deleting a name that is not held succeeds too.
    service.on("DELETE", kItemPath, named([this](int64_t account, const std::string &name) {
        removeItem(account, name);
        return done();
    }));
}

void AccountConfigRoutes::setItem(int64_t accountId, const std::string &name, const std::string &value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items[accountId][name] = value;
}

void AccountConfigRoutes::removeItem(int64_t accountId, const std::string &name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items[accountId].erase(name);
}

AccountConfigRoutes::Items AccountConfigRoutes::items(int64_t accountId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_items.find(accountId);
    return found == m_items.end() ? Items() : found->second;
}

AccountConfigRoutes::Kept AccountConfigRoutes::kept() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items;
}

// Replaces the whole map; items set before this call are lost, not merged.
void AccountConfigRoutes::restore(const Kept &kept)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items = kept;
}

} // namespace velmora::test
