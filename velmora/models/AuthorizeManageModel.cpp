/*
 * Serves the authorised apps of one enterprise at a time from a local copy of the workbench
 * service's list. Choosing an enterprise or receiving an app update reads the whole copy again
 * inside a model reset, while a single new authorisation or withdrawal changes just one row. A
 * login empties the copy and forgets the enterprise until one is chosen again.
 */
#include "models/AuthorizeManageModel.h"

#include "app/AppSignals.h"
#include "business/workbench/WorkBenchService.h"
#include "network/ServerInfo.h"
#include "util/base/SensitiveCategory.h"

#include <QDateTime>
#include <QDebug>
#include <QLoggingCategory>

#include <algorithm>

namespace velmora {

AuthorizeManageModel::AuthorizeManageModel(WorkBenchService *service, QObject *parent)
    : QAbstractListModel(parent)
    , m_service(service)
{
    qRegisterMetaType<int64_t>("int64_t");
    connect(AppSignals::instance(), &AppSignals::appLogin, this, &AuthorizeManageModel::onApplogin);
    // Direct delivery means the rows already belong to the new enterprise when setEnterpriseInfo
    // returns, so a withdrawal made right after it pairs the new id with the right rows.
    connect(this, &AuthorizeManageModel::enterpriseInfoChanged, this, &AuthorizeManageModel::onCurrentEntepriseChanged,
            Qt::DirectConnection);
    connect(m_service, &WorkBenchService::appUpdated, this, &AuthorizeManageModel::onAppUpdated);
    connect(m_service, &WorkBenchService::addAppAuthorize, this, &AuthorizeManageModel::onAddAppAuthorize);
}

int AuthorizeManageModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant AuthorizeManageModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return QVariant();
    const AuthorizedApp &app = m_rows.at(index.row());
    switch (role) {
    case IdRole: return app.appId;
    case NameRole: return app.name;
    // The icon is joined to the service address as it stands, with no separator added.
    case IconRole: return ServerInfo::instance().serviceUrl() + app.icon;
    case TimestampRole:
        // The timestamp is in milliseconds and is shown in local time: 0 reads 1970-01-01 00:00:00
        // where local time is UTC.
        return QDateTime::fromMSecsSinceEpoch(app.timestamp).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    default: return QVariant();
    }
}

QHash<int, QByteArray> AuthorizeManageModel::roleNames() const
{
    return {{IdRole, "id"}, {NameRole, "name"}, {IconRole, "icon"}, {TimestampRole, "timestamp"}};
}

void AuthorizeManageModel::setEnterpriseInfo(qint64 entId)
{
    // The id must be stored before the signal, because the slot reads it. Setting the same id
    // again still forces a reload.
    m_enterpriseId = entId;
    emit enterpriseInfoChanged();
}

void AuthorizeManageModel::onCurrentEntepriseChanged()
{
    beginResetModel();
    m_rows = m_service->authorizedApps(m_enterpriseId);
    endResetModel();
    qDebug() << "auth app count:" << m_rows.size();
}

void AuthorizeManageModel::onAppUpdated()
{
    onCurrentEntepriseChanged();
}

void AuthorizeManageModel::onAddAppAuthorize(int64_t entId, QString id)
{
    qCDebug(sensitiveCategory) << "add app authorize" << entId << id;
    const AuthorizedApp app = m_service->authorizedAppInfo(entId, id);
    // With three rows present, first and last are both 3, the position the append then fills.
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
    m_rows.append(app);
    endInsertRows();
}

void AuthorizeManageModel::removeAppAuthorize(const QString &id)
{
    const auto found =
        std::find_if(m_rows.cbegin(), m_rows.cend(), [&id](const AuthorizedApp &app) { return app.appId == id; });
    // An app that is not listed ends here, before the service is asked to withdraw anything.
    if (found == m_rows.cend())
        return;
    // The row number is taken now because removing the element invalidates the iterator.
    const int row = int(found - m_rows.cbegin());
    m_service->removeAppAuthorize(m_enterpriseId, id);
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

void AuthorizeManageModel::onApplogin(int64_t accountId)
{
    Q_UNUSED(accountId)
    beginResetModel();
    // Rows and id are cleared in one reset without emitting enterpriseInfoChanged, so no reload
    // follows.
    m_rows.clear();
    m_enterpriseId = 0;
    endResetModel();
}

} // namespace velmora
