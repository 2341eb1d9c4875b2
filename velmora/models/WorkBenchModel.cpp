/*
 * Holds the apps of one enterprise in m_allApps and derives two views from it: the rows, filtered
 * by category, and the frequent apps, read by index. Choosing an enterprise or receiving a service
 * update leads to reload(), which refills the base lists and then emits the fetch signals. These
 * signals are connected to the model's own slots, which rebuild the derived lists. openWorkBench()
 * has to fill the enterprise map before currentEnterprise() can give a name.
 */
#include "models/WorkBenchModel.h"

#include "app/AppSignals.h"
#include "business/addressbook/AddressBookService.h"
#include "business/workbench/WorkBenchService.h"
#include "business/workbench/WorkbenchProxy.h"
#include "network/ServerInfo.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>

namespace velmora {

namespace {

QString iconUrl(const WorkbenchApp &app)
{
    // Plain concatenation: a slash needed between the two has to be part of one of them.
    return ServerInfo::instance().serviceUrl() + app.icon;
}

} // namespace

WorkBenchModel::WorkBenchModel(WorkBenchService *service, QObject *parent, WorkbenchProxy *proxy)
    : QAbstractListModel(parent)
    , m_service(service)
    , m_proxy(proxy)
{
    // Needed so that signals carrying an int64_t can be delivered through a queued connection.
    qRegisterMetaType<int64_t>("int64_t");
    connect(AppSignals::instance(), &AppSignals::appLogin, this, &WorkBenchModel::onApplogin);
    connect(this, &WorkBenchModel::currentEnterpriseChanged, this, &WorkBenchModel::onCurrentEntepriseChanged,
            Qt::DirectConnection);
    // Direct connections run the slot inside the emit, so when reload() or a setter returns, the
    // derived lists already match the new state.
    connect(this, &WorkBenchModel::fetchFrequentApp, this, &WorkBenchModel::onFetchFrequentApp, Qt::DirectConnection);
    connect(this, &WorkBenchModel::fetchCategoryApp, this, &WorkBenchModel::onFetchCategoryApp, Qt::DirectConnection);
    connect(m_service, &WorkBenchService::appUpdated, this, &WorkBenchModel::onAppUpdated);
    connect(m_service, &WorkBenchService::categoryUpdated, this, &WorkBenchModel::onAppUpdated);
}

WorkbenchProxy *WorkBenchModel::proxy() const
{
    // Looked up on use rather than in the constructor, so the shared proxy is not requested before
    // an app is opened.
    return m_proxy ? m_proxy : WorkbenchProxy::instance();
}

int WorkBenchModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, which is a row, has no children.
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant WorkBenchModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return QVariant();
    const WorkbenchApp &app = m_rows.at(index.row());
    switch (role) {
    case IdRole: return app.appId;
    case NameRole: return app.name;
    case PublisherRole: return app.publisher;
    case TypeRole: return app.type;
    case FrequentRole: return app.frequent;
    case IconRole: return iconUrl(app);
    case AppKeyRole: return app.appKey;
    case VersionCodeRole: return app.versionCode;
    case HomePageRole: return app.homePage;
    case CategoryIdRole: return app.categoryId;
    case CategoryNameRole: return app.categoryName;
    default: return QVariant();
    }
}

QHash<int, QByteArray> WorkBenchModel::roleNames() const
{
    return {{IdRole, "id"},
            {NameRole, "name"},
            {PublisherRole, "publisher"},
            {TypeRole, "type"},
            {FrequentRole, "frequent"},
            {IconRole, "icon"},
            {AppKeyRole, "app_key"},
            {VersionCodeRole, "version_code"},
            {HomePageRole, "home_page"},
            {CategoryIdRole, "category_id"},
            {CategoryNameRole, "category_name"}};
}

QString WorkBenchModel::currentEnterprise() const
{
    // The property is written with an id but read as a name.
    return m_enterpriseInfo.value(m_currentEnterprise).toString();
}

void WorkBenchModel::setCurrentEnterprise(const QString &enterpriseId)
{
    m_currentEnterprise = enterpriseId;
    // Runs reload() through the direct connection, so the id must be stored before this line.
    emit currentEnterpriseChanged();
}

// "42" gives 42; an empty or non-numeric id gives 0, which is then the enterprise id passed to the
// service.
qint64 WorkBenchModel::currentEnterpriseId() const
{
    bool ok = false;
    const qint64 id = m_currentEnterprise.toLongLong(&ok);
    return ok ? id : 0;
}

// Works in two rounds. The first announces empty lists, so the frequent apps and counts of the
// previous enterprise disappear before the service is asked; the second announces the new content.
// The rows are replaced just once, by the last signal.
void WorkBenchModel::reload(bool cacheOnly)
{
    m_allApps.clear();
    m_categoryNames.clear();
    emit appCountChanged();
    emit fetchFrequentApp();
    emit categoryListChanged();

    const qint64 enterprise = currentEnterpriseId();
    m_allApps = m_service->allApps(enterprise, cacheOnly);
    qDebug() << "app count:" << m_allApps.size();
    // Takes position 0, so three categories from the service give a list of four and the service's
    // first category has index 1.
    m_categoryNames.append(tr("all apps"));
    for (const WorkbenchCategory &category : m_service->allCategories(enterprise, cacheOnly))
        m_categoryNames.append(category.categoryName);
    qDebug() << "app category:" << m_categoryNames.size();

    emit appCountChanged();
    emit fetchFrequentApp();
    emit categoryListChanged();
    // An old index could point to another category in the new list, so each reload returns to all
    // apps. It is set before the signal because the slot reads it.
    m_categoryIndex = 0;
    emit fetchCategoryApp();
}

void WorkBenchModel::onCurrentEntepriseChanged()
{
    reload(false);
}

void WorkBenchModel::onAppUpdated()
{
    qDebug() << "app updated";
    // Reads the store only: asking the server again would bring another reply, another update
    // signal and so an endless round of reloads.
    reload(true);
}

void WorkBenchModel::onFetchFrequentApp()
{
    qDebug() << "frequent app load";
    m_frequentApps.clear();
    for (const WorkbenchApp &app : qAsConst(m_allApps)) {
        if (app.frequent != 0)
            m_frequentApps.append(app);
    }
    // The frequent apps are not rows of the model, so the reset signals do not cover them; this
    // tells the view to read them again by index.
    emit loadFrequentApp();
}

void WorkBenchModel::resetRows(const QList<WorkbenchApp> &rows)
{
    // Rows may change only between these two calls, so that attached views drop their old indexes.
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

void WorkBenchModel::onFetchCategoryApp()
{
    qDebug() << "category app load";
    if (m_categoryIndex == 0) {
        resetRows(m_allApps);
        return;
    }
    // Stays empty for an index outside the list, such as -1, so a wrong index shows no apps. With
    // the names "all apps", "Office" and "Finance", index 2 keeps the apps whose categoryName is
    // "Finance".
    QList<WorkbenchApp> rows;
    if (m_categoryIndex > 0 && m_categoryIndex < m_categoryNames.size()) {
        const QString name = m_categoryNames.at(m_categoryIndex);
        for (const WorkbenchApp &app : qAsConst(m_allApps)) {
            if (app.categoryName == name)
                rows.append(app);
        }
    }
    resetRows(rows);
}

void WorkBenchModel::setCurrentCategoryIndex(int index)
{
    m_categoryIndex = index;
    emit fetchCategoryApp();
}

QString WorkBenchModel::frequentAppName(int index) const
{
    // value() returns a default-constructed app for an index out of range, so the name is then
    // empty.
    return m_frequentApps.value(index).name;
}

QString WorkBenchModel::frequentAppIcon(int index) const
{
    // Checked explicitly, since iconUrl() of a default app would return the bare service URL
    // instead of an empty string.
    if (index < 0 || index >= m_frequentApps.size())
        return QString();
    return iconUrl(m_frequentApps.at(index));
}

QString WorkBenchModel::frequentAppId(int index) const
{
    return m_frequentApps.value(index).appId;
}

void WorkBenchModel::openWorkBench()
{
    qDebug() << "open work bench";
    m_enterpriseInfo.clear();
    // Keys are decimal text, the same form as m_currentEnterprise, which is looked up here. The
    // map sorts them as text, so "10" comes before "9".
    for (const auto &[id, name] : AddressBookService::instance()->enterprises())
        m_enterpriseInfo.insert(QString::number(id), name);
    emit enterpriseInfoChanged();
}

void WorkBenchModel::openWorkBenchApp(const QString &id)
{
    const auto found = std::find_if(m_allApps.cbegin(), m_allApps.cend(),
                                    [&id](const WorkbenchApp &app) { return app.appId == id; });
    if (found == m_allApps.cend()) {
        qWarning() << "Open nothing: the app is not among the current enterprise's apps";
        qCDebug(sensitiveCategory) << "app id:" << id;
        return;
    }
    // A copy for the callback, which captures values and not the model, so it logs the enterprise
    // the app was opened for even if another has been chosen since.
    const QString enterprise = m_currentEnterprise;
    const QString url = found->homePage + QStringLiteral("?vm_platform_enterprise_id=") + enterprise;
    const bool authorized = m_service->authorizedApp(currentEnterpriseId(), id);
    proxy()->open(enterprise, id, found->name, iconUrl(*found), url, authorized, [enterprise, id, url](bool result) {
        qCDebug(sensitiveCategory) << "Open Enterprise Id:" << enterprise << " app Id:" << id << " url:" << url << ":"
                                   << result;
    });
}

void WorkBenchModel::setAppAuthorize(const QString &id)
{
    const qint64 enterprise = currentEnterpriseId();
    // An empty name stands for no stored authorization; once there is one, further calls do
    // nothing.
    if (m_service->authorizedAppInfo(enterprise, id).name.isEmpty())
        m_service->authorizeApp(enterprise, id);
}

void WorkBenchModel::onApplogin(int64_t accountId)
{
    Q_UNUSED(accountId)
    qDebug() << "work bench model login";
    // Cleared directly rather than through setCurrentEnterprise(), which would start a reload for
    // enterprise id 0.
    m_allApps.clear();
    m_enterpriseInfo.clear();
    m_categoryNames.clear();
    m_categoryIndex = 0;
    m_currentEnterprise.clear();
    resetRows({});
}

} // namespace velmora
