#pragma once
// "staff_sectors": the sectors each staff member belongs to, with the member's place,
// title and manager value in each. Nothing makes (staff_id, sector_id) unique: the
// writers delete a member's rows before they insert them again.
//
// Writers run inside AddressBookDB's transactions; readers are called from any thread,
// each on its own connection, and give empty values when a statement fails.

#include "business/addressbook/EnterpriseRowsTable.h"
#include "business/proto/address_book.pb.h"

#include <QList>
#include <QVector>

namespace velmora {

class StaffSectorsTable : public EnterpriseRowsTable {
public:
    static constexpr int32_t kVersion = 0x10000;

    explicit StaffSectorsTable(DBBase &db);

    bool create() override;
    int32_t upgrade(int32_t from) override { return defaultUpgrade(from); }

    bool storeStaffSectors(const proto::EnterpriseStruct &book);
    // Replaces the memberships of each changed member in the change's enterprise by the
    // list it carries.
    bool applyChange(const proto::EnterpriseChange &change);
    bool deleteStaffSectors(const proto::EnterpriseChange &change);

    // The member's sectors in every enterprise, a sector twice when stored twice.
    QList<qint64> sectorsOfStaff(qint64 staffId);
    // The number of distinct members of any of the sectors, for any number of sectors; 0
    // when a statement fails.
    int staffCount(const QVector<qint64> &sectorIds);
    int staffCount(qint64 sectorId);

private:
    bool insertMemberships(const google::protobuf::RepeatedPtrField<proto::Staff> &staff);
    // The distinct members of the sectors, gathered over statements of at most
    // kMaxBoundValues ids each; nothing when one fails.
    std::optional<int> countAcrossStatements(const QVector<qint64> &sectorIds);
};

} // namespace velmora
