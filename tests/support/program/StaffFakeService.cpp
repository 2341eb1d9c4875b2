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
    if (!m_service.start())
        return false;
    auto *book = m_service.routeFile<AddressBookRoutes>();
    if (!book)
        return false;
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
        staff->set_real_name(account.nickName);
        staff->set_mobile_number(localNumber(account).toStdString());
        staff->set_mobile_hide(false);
        staff->set_active_status(1);
        proto::SectorStaff *membership = staff->add_sectors();
        membership->set_sector_id(1);
        members.push_back(account.id);
    }
    book->putBook(enterprise, structure, members);
    return true;
}

Peer::Server StaffFakeService::server() const
{
    return serverOf(m_service);
}

QString StaffFakeService::localNumber(const FakeAccount &account)
{
    return QString::fromStdString(account.mobile).mid(3);
}

} // namespace velmora::test
