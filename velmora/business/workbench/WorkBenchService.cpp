/*
 * Serves app lists from the database at once and refreshes them in the background. A fetch notes
 * the current sign-in, sends a request and, if the reply is good and the sign-in unchanged,
 * replaces the enterprise's stored rows and emits a signal, on which callers can read again.
 * Authorisations hang on the stored app list: a new list removes those whose app has gone, and
 * single sign-on checks the stored app before anything is sent. The tables must exist before
 * replies are stored, so login creates them before it requests the lists.
 */
#include "business/workbench/WorkBenchService.h"

#include "app/AppSignals.h"
#include "app/SignInGeneration.h"
#include "business/addressbook/AddressBookService.h"
#include "business/db/DatabaseService.h"
#include "network/ApiPaths.h"
#include "network/HttpRequest.h"
#include "network/HttpWorker.h"
#include "network/ServerInfo.h"
#include "util/base/SensitiveCategory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QThread>

namespace velmora {

namespace {

// Whether a store list of the sign-in signIn may still be stored.
bool storable(uint64_t signIn)
{
    // The number was taken when the request was made. A reply that arrives after a change of
    // account would otherwise put one account's apps into another's database.
    if (SignInGeneration::isCurrent(signIn))
        return true;
    qDebug() << "App store reply of an earlier sign-in dropped";
    return false;
}

// Every reply: 0 is success, a missing code counts as 0.
bool replyOk(const QJsonObject &reply, const char *what)
{
    const int code = reply.value(QLatin1String("err_code")).toInt();
    if (code == 0)
        return true;
    qWarning().noquote() << what << code << " error message: " << reply.value(QLatin1String("err_msg")).toString();
    return false;
}

QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

QList<WorkbenchApp> appsOf(const QJsonObject &reply)
{
    QList<WorkbenchApp> apps;
    for (const QJsonValue &value : reply.value(QLatin1String("apps")).toArray()) {
        const QJsonObject element = value.toObject();
        WorkbenchApp app;
        app.appId = text(element, "id");
        app.name = text(element, "name");
        app.publisher = text(element, "publisher");
        app.type = text(element, "type");
        // Stored as 1 or 0; a missing or non-boolean value gives 0.
        app.frequent = element.value(QLatin1String("frequent")).toBool() ? 1 : 0;
        app.icon = text(element, "icon");
        app.appKey = text(element, "app_key");
        app.versionCode = element.value(QLatin1String("version_code")).toInt();
        app.homePage = text(element, "home_page");
        app.categoryId = text(element, "category_id");
        app.categoryName = text(element, "category_name");
        apps.append(app);
    }
    return apps;
}

QList<WorkbenchCategory> categoriesOf(const QJsonObject &reply)
{
    QList<WorkbenchCategory> categories;
    for (const QJsonValue &value : reply.value(QLatin1String("categories")).toArray()) {
        const QJsonObject element = value.toObject();
        categories.append({text(element, "id"), text(element, "name"), element.value(QLatin1String("item_index")).toInt()});
    }
    return categories;
}

void logFailure(const HttpApiResult &result)
{
    qWarning() << "error code: " << result.error << result.status;
}

} // namespace

WorkBenchService *WorkBenchService::instance()
{
    // Never freed: callers on any thread may still reach it while the process ends.
    static WorkBenchService *service = new WorkBenchService;
    return service;
}

WorkBenchService::WorkBenchService()
{
    // The main thread's object, whichever thread asked first.
    if (QCoreApplication *app = QCoreApplication::instance())
        moveToThread(app->thread());
    DatabaseService::instance();
    connect(AppSignals::instance(), &AppSignals::appLogin, this, &WorkBenchService::login);
    connect(AppSignals::instance(), &AppSignals::appUpdated, this, &WorkBenchService::onAppUpdated);
    // The token belongs to the sign-in; any thread, so the next request already lacks it.
    connect(AppSignals::instance(), &AppSignals::appLogout, this, [this] { logout(); }, Qt::DirectConnection);
}

void WorkBenchService::setAccessToken(const QString &token)
{
    QMutexLocker lock(&m_mutex);
    m_accessToken = token;
}

QString WorkBenchService::accessToken() const
{
    QMutexLocker lock(&m_mutex);
    return m_accessToken;
}

qint64 WorkBenchService::currentEnterprise() const
{
    QMutexLocker lock(&m_mutex);
    return m_currentEnterprise;
}

void WorkBenchService::setCurrentEnterprise(qint64 enterpriseId)
{
    QMutexLocker lock(&m_mutex);
    m_currentEnterprise = enterpriseId;
}

void WorkBenchService::logout()
{
    qDebug() << "Workbench access token dropped at sign-out";
    setAccessToken(QString());
    // The enterprise chosen belongs to the account signed out: the next one starts with none.
    setCurrentEnterprise(0);
}

void WorkBenchService::login(int64_t account)
{
    Q_UNUSED(account)
    m_db.createTables();
    // Runs after createTables, since each reply writes to those tables.
    for (const EnterpriseStaffId &pair : AddressBookService::instance()->staffOfAccount(account))
        fetchAllApps(pair.enterpriseId);
}

void WorkBenchService::onAppUpdated()
{
    // Read once, so that both requests concern the same enterprise even if another thread switches
    // it in between.
    const qint64 enterprise = currentEnterprise();
    fetchAllApps(enterprise);
    fetchAllCategories(enterprise);
}

// Shared by the list fetches and single sign-on: without a body it sends a GET, with one a POST.
// The token is read under the lock when the request is built, so a request built after sign-out
// carries an empty one. onReply gets the parsed JSON object and has to check err_code itself;
// onError gets the failed result.
void WorkBenchService::send(int apiId, qint64 enterpriseId, const QByteArray *body,
                            std::function<void(const QJsonObject &)> onReply,
                            std::function<void(const HttpApiResult &)> onError)
{
    HttpRequest request(ServerInfo::instance().serviceUrl(), apiId, QString(), QString());
    QNetworkRequest &headers = request.worker->request;
    headers.setRawHeader("X-PLATFORM", "WINDOWS");
    headers.setRawHeader("X-TOKEN", accessToken().toUtf8());
    headers.setRawHeader("X-ENTID", QByteArray::number(enterpriseId));
    headers.setRawHeader("X-ROVAN-TEST", "true");
    auto reply = [onReply](const HttpApiResult &result) {
        // Payloads can hold sign-on codes, so they are logged only in the sensitive category.
        qCDebug(sensitiveCategory).noquote() << "message: " << QString::fromUtf8(result.payload.data);
        onReply(result.payload.toJsonObject());
    };
    if (body)
        request.send(HttpPayload(3, *body), reply, onError, nullptr, httpPostMethod);
    else
        request.get(reply, onError);
}

void WorkBenchService::fetchAllApps(qint64 enterpriseId)
{
    // Taken before sending and captured by value; read inside the reply handler, it would always
    // match the current sign-in.
    const uint64_t signIn = SignInGeneration::current();
    send(
        ApiAppStore, enterpriseId, nullptr,
        [this, enterpriseId, signIn](const QJsonObject &reply) {
            if (!replyOk(reply, "fetchAllApps error: ") || !storable(signIn))
                return;
            // Deleting first drops apps that the store no longer lists. It happens only after both
            // checks, so a refused or outdated reply leaves the old list untouched.
            m_db.apps().deleteApps(enterpriseId);
            m_db.apps().insertApps(enterpriseId, appsOf(reply));
            // Must follow the insert: between delete and insert the enterprise has no apps, and
            // every authorisation of it would look orphaned.
            purgeAuthorizations();
            emit appUpdated();
        },
        logFailure);
}

void WorkBenchService::fetchAllCategories(qint64 enterpriseId)
{
    // The same guard as in fetchAllApps. Authorisations do not depend on categories, so nothing is
    // purged here.
    const uint64_t signIn = SignInGeneration::current();
    send(
        ApiAppCategories, enterpriseId, nullptr,
        [this, enterpriseId, signIn](const QJsonObject &reply) {
            if (!replyOk(reply, "fetchAllCategories error: ") || !storable(signIn))
                return;
            m_db.categories().deleteCategories(enterpriseId);
            m_db.categories().insertCategories(enterpriseId, categoriesOf(reply));
            emit categoryUpdated();
        },
        logFailure);
}

void WorkBenchService::purgeAuthorizations()
{
    // The loop runs over a list already read, so deleting rows does not disturb it. It covers all
    // enterprises, not just the one refreshed. If "a" is authorised for enterprise 7 and its new
    // list holds only "b", the row for "a" goes, and a later sign-on for "a" needs a new
    // confirmation.
    for (const AuthorizedApp &authorization : m_db.authorizations().allAuthorizations()) {
        if (m_db.apps().findApp(authorization.enterpriseId, authorization.appId).appId.isEmpty())
            m_db.authorizations().deleteAuthorization(authorization.enterpriseId, authorization.appId);
    }
}

QList<WorkbenchApp> WorkBenchService::allApps(qint64 enterpriseId, bool cacheOnly)
{
    // The enterprise becomes current even with cacheOnly, and onAppUpdated refreshes whichever was
    // set last.
    setCurrentEnterprise(enterpriseId);
    // Read before the request is made: the caller gets the stored list, and fresh data is
    // announced later by appUpdated.
    const QList<WorkbenchApp> apps = m_db.apps().appsOfEnterprise(enterpriseId);
    if (!cacheOnly)
        fetchAllApps(enterpriseId);
    return apps;
}

QList<WorkbenchCategory> WorkBenchService::allCategories(qint64 enterpriseId, bool cacheOnly)
{
    setCurrentEnterprise(enterpriseId);
    const QList<WorkbenchCategory> categories = m_db.categories().categoriesOfEnterprise(enterpriseId);
    if (!cacheOnly)
        fetchAllCategories(enterpriseId);
    return categories;
}

bool WorkBenchService::hasApp(qint64 enterpriseId, const QString &appId)
{
    // findApp reports a missing app by an empty appId, a convention the other lookups here rely on
    // too.
    return !m_db.apps().findApp(enterpriseId, appId).appId.isEmpty();
}

bool WorkBenchService::authorizedApp(qint64 enterpriseId, const QString &appId)
{
    return !m_db.authorizations().findAuthorization(enterpriseId, appId).appId.isEmpty();
}

AuthorizedApp WorkBenchService::authorizedAppInfo(qint64 enterpriseId, const QString &appId)
{
    AuthorizedApp found = m_db.authorizations().findAuthorization(enterpriseId, appId);
    if (found.appId.isEmpty())
        return found;
    const WorkbenchApp app = m_db.apps().findApp(enterpriseId, appId);
    // An authorisation whose app is not stored is still returned, without name and icon;
    // authorizedApps leaves such entries out.
    if (!app.appId.isEmpty()) {
        found.name = app.name;
        found.icon = app.icon;
    }
    return found;
}

QList<AuthorizedApp> WorkBenchService::authorizedApps(qint64 enterpriseId)
{
    QList<AuthorizedApp> listed;
    // Iterates by value because each copy is filled in with the app's name and icon before it is
    // listed.
    for (AuthorizedApp authorization : m_db.authorizations().authorizationsOfEnterprise(enterpriseId)) {
        const WorkbenchApp app = m_db.apps().findApp(enterpriseId, authorization.appId);
        if (app.appId.isEmpty())
            continue;
        authorization.name = app.name;
        authorization.icon = app.icon;
        listed.append(authorization);
    }
    return listed;
}

void WorkBenchService::authorizeApp(qint64 enterpriseId, const QString &appId)
{
    m_db.authorizations().insertAuthorization(enterpriseId, appId);
    // Emitted on the calling thread, also when the app was authorised before.
    emit addAppAuthorize(enterpriseId, appId);
}

void WorkBenchService::removeAppAuthorize(qint64 enterpriseId, const QString &appId)
{
    m_db.authorizations().deleteAuthorization(enterpriseId, appId);
}

// The checks run from the strictest down: the key must match, then a stored authorisation is
// enough, and only then does the confirmation count. A confirmed request with a wrong key
// therefore records nothing.
bool WorkBenchService::allowSso(qint64 enterpriseId, const WorkbenchApp &app, const QString &appKey, bool confirmed)
{
    // The test for an empty appId is needed: an app that was not found has an empty key, which
    // would equal an empty appKey.
    if (app.appId.isEmpty() || app.appKey != appKey) {
        qWarning() << "Refuse single sign-on: the key is not the app's; enterprise" << enterpriseId;
        qCDebug(sensitiveCategory) << " appkey:" << appKey << "app:" << app.appId;
        return false;
    }
    if (authorizedApp(enterpriseId, app.appId))
        return true;
    if (!confirmed) {
        qWarning() << "Refuse single sign-on: the app is not authorised and the user did not confirm";
        return false;
    }
    authorizeApp(enterpriseId, app.appId);
    return true;
}

void WorkBenchService::ssoAuthorize(qint64 enterpriseId, const QString &appId, const QString &appKey, bool confirmed,
                                    SsoCallback callback)
{
    const WorkbenchApp app = m_db.apps().findApp(enterpriseId, appId);
    if (!allowSso(enterpriseId, app, appKey, confirmed)) {
        // A refusal calls back on the caller's thread before this method returns, so the callback
        // must cope with both that and a later call from the HTTP thread.
        callback(false, QString());
        return;
    }
    // The state is built from the stored home page, not from anything the asking page sent. For
    // enterprise 7 it is the home page followed by "?vm_platform_enterprise_id=7".
    const QJsonObject body{
        {QStringLiteral("app_key"), appKey},
        {QStringLiteral("response_types"), QJsonArray{QStringLiteral("CODE"), QStringLiteral("ID_TOKEN")}},
        {QStringLiteral("state"),
         app.homePage + QStringLiteral("?vm_platform_enterprise_id=") + QString::number(enterpriseId)},
    };
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    send(
        ApiWorkbenchSsoAuthorize, enterpriseId, &json,
        [callback](const QJsonObject &reply) {
            // Each branch of the two handlers ends in one callback, so the asking page gets an
            // answer on failure as well.
            if (!replyOk(reply, "sso authorize error: ")) {
                callback(false, QString());
                return;
            }
            const QString code = text(reply, "code");
            qCDebug(sensitiveCategory) << "code: " << code;
            callback(true, code);
        },
        [callback](const HttpApiResult &result) {
            logFailure(result);
            callback(false, QString());
        });
}

} // namespace velmora
