#pragma once
// The workbench host's service: for every enterprise of the signed-in account it keeps the
// enterprise app store (apps and categories, as the service endpoint publishes them) and
// the apps the user authorised, in the per-account "workbench" database, and it obtains
// single-sign-on codes for the web apps of the workbench program. It is the only part that
// talks to the app-store API.
//
// Threads: the object belongs to the main thread, where login (AppSignals::appLogin) and
// onAppUpdated run. Everything else may be called from any thread on that thread's own
// database connection. Replies are handled in "HTTP Control Thread"; appUpdated and
// categoryUpdated are emitted there, addAppAuthorize on the thread that recorded the
// authorisation; ssoAuthorize calls back in "HTTP Control Thread". The access token and
// the current enterprise are guarded by one mutex.
//
// Single sign-on: a code is asked for only for the app of the page that asks, and only once
// the user authorised that app (or confirmed this request, which records the authorisation).
//
// Sign-ins: the token and the enterprise chosen are dropped at sign-out, so no request
// carries them afterwards; replies of an earlier sign-in store nothing.
//
// Failures: logged and swallowed; a failed request leaves the stored lists as they were and
// emits nothing (ssoAuthorize calls back false).

#include "business/workbench/WorkbenchDB.h"
#include "business/workbench/WorkbenchRecords.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class QJsonObject;

namespace velmora {

struct HttpApiResult;

class WorkBenchService : public QObject {
    Q_OBJECT
public:
    using SsoCallback = std::function<void(bool success, const QString &code)>;

    static WorkBenchService *instance();

    void setAccessToken(const QString &token);
    QString accessToken() const;
    // The enterprise of the latest allApps or allCategories; 0 before any.
    qint64 currentEnterprise() const;

    void fetchAllApps(qint64 enterpriseId);
    void fetchAllCategories(qint64 enterpriseId);
    // Make the enterprise the current one and give its stored apps (stored order) or
    // categories (by index); unless cacheOnly, fresh ones are requested too.
    QList<WorkbenchApp> allApps(qint64 enterpriseId, bool cacheOnly);
    QList<WorkbenchCategory> allCategories(qint64 enterpriseId, bool cacheOnly);
    bool hasApp(qint64 enterpriseId, const QString &appId);
    bool authorizedApp(qint64 enterpriseId, const QString &appId);
    // The stored authorisation with the app's name and icon; empty when none is stored.
    AuthorizedApp authorizedAppInfo(qint64 enterpriseId, const QString &appId);
    // The enterprise's authorisations whose app is still listed, with names and icons.
    QList<AuthorizedApp> authorizedApps(qint64 enterpriseId);
    // Records the authorisation (an existing one keeps its time) and emits addAppAuthorize.
    void authorizeApp(qint64 enterpriseId, const QString &appId);
    void removeAppAuthorize(qint64 enterpriseId, const QString &appId);
    // The single-sign-on request of a page of app appId, asking for the code of appKey;
    // confirmed: the user accepted the authorisation question for this request. Refused at
    // once (callback false, nothing sent) unless the stored app appId has that key and is
    // authorised or the request is confirmed; a confirmed request records the authorisation.
    // Otherwise the callback runs once, when the server answered, in "HTTP Control Thread".
    void ssoAuthorize(qint64 enterpriseId, const QString &appId, const QString &appKey, bool confirmed,
                      SsoCallback callback);

    WorkbenchDB &db() { return m_db; }

signals:
    void addAppAuthorize(int64_t entId, QString appId);
    void appUpdated();
    void categoryUpdated();

public slots:
    void login(int64_t account);
    void onAppUpdated();

private:
    WorkBenchService();

    void logout();
    void setCurrentEnterprise(qint64 enterpriseId);
    // A request of the app-store API with its four headers for the enterprise.
    void send(int apiId, qint64 enterpriseId, const QByteArray *body, std::function<void(const QJsonObject &)> onReply,
              std::function<void(const HttpApiResult &)> onError);
    // Deletes every authorisation whose app is not in its enterprise's stored list.
    void purgeAuthorizations();
    // Whether a code for the app may be asked for; records a confirmed first authorisation.
    bool allowSso(qint64 enterpriseId, const WorkbenchApp &app, const QString &appKey, bool confirmed);

    mutable QMutex m_mutex;
    QString m_accessToken;
    qint64 m_currentEnterprise = 0;
    WorkbenchDB m_db;
};

} // namespace velmora
