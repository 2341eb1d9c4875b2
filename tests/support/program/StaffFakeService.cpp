/*
 * Runs a fake IM service and serves an address book that lists its numbered accounts as staff. A
 * change to the book is first stored, as a new name or an extra staff record, and putBook() then
 * builds the whole book again from the accounts and those two stores. start() comes first: it
 * checks that the address book routes are there, and putBook() relies on them.
 */
#include "StaffFakeService.h"

#include "AddressBookRoutes.h"
#include "TestBedChecks.h"

namespace velmora::test {

namespace proto = velmora::proto;

StaffFakeService::StaffFakeService(int accounts)
    : m_accounts(accounts)
    , m_service(FakeImService::withAccounts(accounts))
{
}

bool StaffFakeService::start()
{
    if (!m_service.start() || !m_service.routeFile<AddressBookRoutes>())
        return false;
    putBook();
    return true;
}

void StaffFakeService::setBookName(int n, const std::string &name)
{
    m_bookNames[n] = name;
    putBook();
}

void StaffFakeService::addStaff(int64_t accountId, const std::string &name, const std::string &mobile, bool active)
{
    proto::Staff staff;
    // Added staff are numbered from 1000 in the order they come: 1000, then 1001. The accounts'
    // own records use 1 to m_accounts, so the ids stay distinct with fewer than 1000 accounts.
    staff.set_staff_id(1000 + int64_t(m_extraStaff.size()));
    staff.set_enterprise_id(kEnterpriseId);
    staff.set_account_id(accountId);
    staff.set_real_name(name);
    staff.set_mobile_number(mobile);
    staff.set_mobile_hide(false);
    staff.set_active_status(active ? 1 : 0);
    staff.add_sectors()->set_sector_id(1);
    m_extraStaff.push_back(staff);
    putBook();
}

void StaffFakeService::putBook()
{
    proto::Enterprise enterprise;
    enterprise.set_enterprise_id(kEnterpriseId);
    enterprise.set_version(1);
    enterprise.set_name("Harbour Works");
    proto::EnterpriseStruct structure;
    structure.set_enterprise_id(kEnterpriseId);
    structure.set_version(1);
    structure.mutable_rule()->set_type(1); // everyone visible
    proto::Sector *root = structure.add_sectors();
    root->set_sector_id(1);
    root->set_parent_sector_id(-1);
    root->set_enterprise_id(kEnterpriseId);
    root->set_name(enterprise.name());
    root->set_tree_code("0001");
    std::vector<int64_t> members;
    for (int n = 1; n <= m_accounts; ++n) {
        const FakeAccount &account = m_service.account(n);
        proto::Staff *staff = structure.add_staffs();
        staff->set_staff_id(n);
        staff->set_enterprise_id(kEnterpriseId);
        staff->set_account_id(account.id);
        // A name stored for a number outside 1 to m_accounts is never looked up and changes
        // nothing.
        const auto renamed = m_bookNames.find(n);
        staff->set_real_name(renamed != m_bookNames.end() ? renamed->second : account.nickName);
        staff->set_mobile_number(localNumber(account).toStdString());
        staff->set_mobile_hide(false);
        staff->set_active_status(1);
        proto::SectorStaff *membership = staff->add_sectors();
        membership->set_sector_id(1);
        members.push_back(account.id);
    }
    // Added staff go into the structure alone; members keeps just the ids of the numbered
    // accounts.
    for (const proto::Staff &staff : m_extraStaff)
        *structure.add_staffs() = staff;
    m_service.routeFile<AddressBookRoutes>()->putBook(enterprise, structure, members);
}

Peer::Server StaffFakeService::server() const
{
    return serverOf(m_service);
}

QString StaffFakeService::localNumber(const FakeAccount &account)
{
    // Cuts the first three characters, so "+8613800000001" gives "13800000001". A number without
    // such a prefix would lose digits.
    return QString::fromStdString(account.mobile).mid(3);
}

} // namespace velmora::test
