/*
 * Builds address-book messages from a few ids and fills the remaining fields with values derived
 * from them, so that expected texts can be written down by hand. Callers overwrite single fields
 * afterwards where a test needs a special value. Memberships travel inside the staff message by
 * sector id alone, and nothing here checks that such a sector exists.
 */
#pragma once
// Small hand-made address-book messages for the table and store tests.

#include "business/proto/address_book.pb.h"

#include <cstdint>
#include <vector>
#include <string>

namespace velmora::test {

inline proto::Sector makeSector(int64_t id, int64_t enterprise, int64_t parent, const std::string &code, int flag = 0)
{
    proto::Sector sector;
    sector.set_sector_id(id);
    sector.set_enterprise_id(enterprise);
    sector.set_parent_sector_id(parent);
    sector.set_tree_code(code);
    sector.set_sector_flag(flag);
    sector.set_name("sector " + std::to_string(id));
    // Wraps at seven, so the show order can differ from the id order: sector 4 gets 4, but 21 gets
    // 0 and 22 gets 1.
    sector.set_show_order(int(id % 7));
    return sector;
}

inline proto::Staff makeStaff(int64_t id, int64_t enterprise, int64_t account, const std::vector<int64_t> &sectors = {})
{
    proto::Staff staff;
    staff.set_staff_id(id);
    staff.set_enterprise_id(enterprise);
    staff.set_account_id(account);
    staff.set_real_name("staff " + std::to_string(id));
    staff.set_active_status(1);
    for (const int64_t sector : sectors) {
        proto::SectorStaff *membership = staff.add_sectors();
        membership->set_sector_id(sector);
        membership->set_title("title");
    }
    return staff;
}

inline proto::AddressBookRule ruleOfType(int type)
{
    proto::AddressBookRule rule;
    rule.set_type(type);
    return rule;
}

inline proto::AddressBookRule customizedRule(std::initializer_list<int64_t> ids)
{
    proto::AddressBookRule rule;
    proto::customizedRule *customized = rule.mutable_customized();
    for (const int64_t id : ids)
        customized->add_sector_ids(id);
    return rule;
}

} // namespace velmora::test
