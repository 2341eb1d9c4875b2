#pragma once
// "enterprise": one row per enterprise of the user, with its name, type, logo, version,
// admin flag and the staff fields withheld from its members (visible_fields, a JSON array
// stored as bytes). Writers run inside AddressBookDB's transactions; readers are called
// from any thread, each on its own connection, and give empty values when a statement
// fails or finds no row.

#include "business/addressbook/EnterpriseRowsTable.h"
#include "business/proto/address_book.pb.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

namespace velmora {

class EnterpriseTable : public EnterpriseRowsTable {
public:
    static constexpr int32_t kVersion = 0x10000;

    explicit EnterpriseTable(DBBase &db);

    bool create() override;
    int32_t upgrade(int32_t from) override { return defaultUpgrade(from); }

    // The staff fields an enterprise may withhold, in the order they are shown.
    static const QStringList &staffFieldNames();

    // Inserts e with book's withheld fields; an enterprise already stored stays unchanged.
    bool storeEnterprise(const proto::Enterprise &e, const proto::EnterpriseStruct &book);
    // Rewrites the listed columns of e's row, if any; visible_fields stays.
    bool updateEnterprise(const proto::Enterprise &e);
    bool storeFieldConfig(const proto::StaffFieldConfig &config);

    QString logoPath(qint64 enterpriseId);
    // (id, name) of every enterprise, in ascending id.
    QVector<QPair<qint64, QString>> enterpriseList();
    QString enterpriseName(qint64 enterpriseId);
    // The staff fields members of the enterprise may see; none without a row.
    QStringList shownStaffFields(qint64 enterpriseId);
    // The staff fields shown under a stored visible_fields value.
    static QStringList shownFieldsOf(const QByteArray &visibleFields);

private:
    QString selectText(const QString &statement, qint64 enterpriseId);
};

} // namespace velmora
