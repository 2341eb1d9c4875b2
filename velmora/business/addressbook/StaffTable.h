#pragma once
// "staff": one row per staff member of each enterprise in the user's address book: ids,
// names and their pinyin forms, sex, job number, office address, the contact fields as a
// small JSON object (column value), the mobile-hiding flag, a tag and the activation
// status. A member of several enterprises has one row in each, all with the same
// account_id. Nothing makes rows unique: the writers delete before they insert.
//
// Writers run inside AddressBookDB's transactions; readers are called from any thread,
// each on its own connection, and give their default when a statement fails.

#include "business/addressbook/EnterpriseRowsTable.h"
#include "business/proto/PBAccount.pb.h"
#include "business/proto/address_book.pb.h"

#include <QList>
#include <QVector>

namespace velmora {

// One enterprise identity of an account.
struct EnterpriseStaffId {
    qint64 enterpriseId = 0;
    qint64 staffId = 0;
};

class StaffTable : public EnterpriseRowsTable {
public:
    static constexpr int32_t kVersion = 0x10001;

    explicit StaffTable(DBBase &db);

    bool create() override;
    // 1.0 lacks active_status.
    int32_t upgrade(int32_t from) override;

    bool storeStaff(const proto::EnterpriseStruct &book);
    // Deletes each changed member from the change's enterprise, then inserts it under its
    // own enterprise id.
    bool applyChange(const proto::EnterpriseChange &change);
    bool deleteStaff(const proto::EnterpriseChange &change);
    // Writes the account's new number into the contact JSON of each of its rows; a row
    // that fails is logged and the others are still written.
    void updateAccountMobile(const proto::PBAccount &account);
    // Links the account to every row whose contact "mobile_number" is exactly its number;
    // an empty number links nothing. A row that fails is logged and the others are still
    // written.
    void linkAccountByMobile(const proto::PBAccount &account);

    bool containsAccount(qint64 accountId);
    // Whether the account's first row is active; true when it has no row.
    bool isAccountActive(qint64 accountId);
    QVector<EnterpriseStaffId> enterpriseStaffOfAccount(qint64 accountId);
    QList<qint64> staffIdsInEnterprise(qint64 accountId, qint64 enterpriseId);

private:
    bool insertStaff(const google::protobuf::RepeatedPtrField<proto::Staff> &staff);
};

} // namespace velmora
