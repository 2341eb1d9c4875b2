#pragma once
// The apps the user authorised for one enterprise (context property
// "authorizeManageModel"), with their names and icons from the enterprise's app list, and
// the withdrawal of an authorisation. A new authorisation (WorkBenchService::addAppAuthorize)
// is appended as the last row.
//
// Threads: GUI thread only; addAppAuthorize from the workbench proxy's thread and the
// service's updates from "HTTP Control Thread" arrive queued. Failures: none reported.

#include "business/workbench/WorkbenchRecords.h"

#include <QAbstractListModel>
#include <QList>

#include <cstdint>

namespace velmora {

class WorkBenchService;

class AuthorizeManageModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, IconRole, TimestampRole };

    explicit AuthorizeManageModel(WorkBenchService *service, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void setEnterpriseInfo(qint64 entId);
    Q_INVOKABLE void removeAppAuthorize(const QString &id);

signals:
    void enterpriseInfoChanged();

public slots:
    void onApplogin(int64_t accountId);
    void onCurrentEntepriseChanged();
    void onAddAppAuthorize(int64_t entId, QString id);
    void onAppUpdated();

private:
    WorkBenchService *m_service;
    QList<AuthorizedApp> m_rows;
    qint64 m_enterpriseId = 0;
};

} // namespace velmora
