/*
 * Builds the protobuf records the group tests store. Each member spec becomes a contact, contacts
 * fill a group and groups fill a list; everything is returned by value, so a test can go on to
 * change its own copy.
 */
#include "GroupRecords.h"

namespace velmora::test {

proto::Contact contactOf(const MemberSpec &member)
{
    proto::Contact contact;
    contact.set_account_id(member.id);
    contact.set_nick_name(member.name);
    contact.set_remark_name(member.remark);
    contact.set_real_name(member.realName);
    return contact;
}

proto::GroupContext groupRecord(qint64 id, const std::string &name, const std::vector<MemberSpec> &members,
                                quint64 timestamp)
{
    proto::GroupContext group;
    group.set_group_id(id);
    group.set_name(name);
    group.set_timestamp(timestamp);
    group.set_group_type(0);
    // The first member becomes the owner; with no members the field stays unset, as front() needs
    // an element.
    if (!members.empty())
        group.set_owner_id(members.front().id);
    for (const MemberSpec &member : members)
        *group.add_members() = contactOf(member);
    return group;
}

proto::GroupList groupListOf(const std::vector<proto::GroupContext> &groups)
{
    proto::GroupList list;
    for (const proto::GroupContext &group : groups)
        *list.add_groups() = group;
    return list;
}

proto::GroupList numberedGroups(qint64 first, int count, int memberCount, qint64 memberBase)
{
    proto::GroupList list;
    for (qint64 id = first; id < first + count; ++id) {
        std::vector<MemberSpec> members;
        // The numbering restarts for each group, so all the groups share the same members.
        for (int m = 0; m < memberCount; ++m)
            members.emplace_back(memberBase + m, "member " + std::to_string(memberBase + m));
        *list.add_groups() = groupRecord(id, "group " + std::to_string(id), members);
    }
    return list;
}

} // namespace velmora::test
