#pragma once
// Group records as the server sends them, built in one line each, for the group tests and
// the group benchmark.

#include "business/proto/MessageSignal.pb.h"

#include <QtGlobal>

#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

struct MemberSpec {
    MemberSpec(qint64 id, std::string name, std::string remark = {}, std::string realName = {})
        : id(id), name(std::move(name)), remark(std::move(remark)), realName(std::move(realName))
    {
    }
    qint64 id;
    std::string name;
    std::string remark;
    std::string realName;
};

proto::Contact contactOf(const MemberSpec &member);
// An ordinary group (type 0) owned by its first member, with the members in order.
proto::GroupContext groupRecord(qint64 id, const std::string &name, const std::vector<MemberSpec> &members,
                                quint64 timestamp = 1);
proto::GroupList groupListOf(const std::vector<proto::GroupContext> &groups);
// Groups first, first + 1, ... named "group <id>", each with memberCount members whose ids
// start at memberBase, timestamp 1.
proto::GroupList numberedGroups(qint64 first, int count, int memberCount, qint64 memberBase = 1);

} // namespace velmora::test
