#pragma once
// The workbench panel's model (context property "workBenchModel"): the enterprises of the
// account, the apps of the chosen enterprise by category (the rows), the apps the server
// marks as frequent, and the action that opens an app in the workbench program.
//
// Choosing an enterprise shows its stored apps and categories at once and asks the server
// for fresh ones; each reply reloads from the store (WorkBenchService::appUpdated and
// categoryUpdated). Category 0 is "all apps"; another category selects the apps whose
// category name is that category's name.
//
// Threads: GUI thread only; the service's signals from other threads arrive queued.
// Failures: logged only. An app id that is not among the enterprise's apps opens nothing.

#include "business/workbench/WorkbenchRecords.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>

namespace velmora {

class WorkBenchService;
class WorkbenchProxy;

class WorkBenchModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QVariantMap enterpriseInfo READ enterpriseInfo NOTIFY enterpriseInfoChanged)
    Q_PROPERTY(QString currentEnterprise READ currentEnterprise WRITE setCurrentEnterprise NOTIFY
                   currentEnterpriseChanged)
    Q_PROPERTY(int categoryList READ categoryList NOTIFY categoryListChanged)
    Q_PROPERTY(int appCount READ appCount NOTIFY appCountChanged)
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        PublisherRole,
        TypeRole,
        FrequentRole,
        IconRole,
        AppKeyRole,
        VersionCodeRole,
        HomePageRole,
        CategoryIdRole,
        CategoryNameRole,
    };

    // proxy: where apps open; null for WorkbenchProxy::instance().
    explicit WorkBenchModel(WorkBenchService *service, QObject *parent = nullptr, WorkbenchProxy *proxy = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QVariantMap enterpriseInfo() const { return m_enterpriseInfo; }
    // The chosen enterprise's name from the enterprise map; "" when it is not there.
    QString currentEnterprise() const;
    // The decimal id of the enterprise to show; the same id again reloads too.
    void setCurrentEnterprise(const QString &enterpriseId);
    int categoryList() const { return m_categoryNames.size(); }
    int appCount() const { return m_allApps.size(); }

    Q_INVOKABLE void openWorkBench();
    Q_INVOKABLE void openWorkBenchApp(const QString &id);
    Q_INVOKABLE int frequentAppCount() const { return m_frequentApps.size(); }
    Q_INVOKABLE QString frequentAppName(int index) const;
    Q_INVOKABLE QString frequentAppIcon(int index) const;
    Q_INVOKABLE QString frequentAppId(int index) const;
    Q_INVOKABLE QString categoryName(int index) const { return m_categoryNames.value(index); }
    Q_INVOKABLE void setCurrentCategoryIndex(int index);
    Q_INVOKABLE qint64 currentEnterpriseId() const;
    Q_INVOKABLE void setAppAuthorize(const QString &id);

signals:
    void enterpriseInfoChanged();
    void currentEnterpriseChanged();
    void fetchFrequentApp();
    void loadFrequentApp();
    void categoryListChanged();
    void fetchCategoryApp();
    void appCountChanged();

public slots:
    void onApplogin(int64_t accountId);
    void onCurrentEntepriseChanged();
    void onFetchFrequentApp();
    void onFetchCategoryApp();
    void onAppUpdated();

private:
    // Refills all apps and the categories of the current enterprise from the store; unless
    // cacheOnly, fresh lists are asked for too.
    void reload(bool cacheOnly);
    void resetRows(const QList<WorkbenchApp> &rows);
    WorkbenchProxy *proxy() const;

    QList<WorkbenchApp> m_allApps;
    QList<WorkbenchApp> m_frequentApps;
    QList<WorkbenchApp> m_rows;
    QStringList m_categoryNames;
    WorkBenchService *m_service;
    WorkbenchProxy *m_proxy;
    QVariantMap m_enterpriseInfo;
    QString m_currentEnterprise;
    int m_categoryIndex = 0;
};

} // namespace velmora
