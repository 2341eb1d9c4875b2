#pragma once
// The texts of the notices that group and friend changes leave in a conversation: the
// receiver shows them for the group pushes it gets (ControlDispatcher), and the message
// service writes them as tips after the user's own group and friend operations. Texts are
// translated in the context "MessageReceiver".
//
// Names and stored group facts come from NoticeSources; live() asks the chat-group and
// account services, tests give their own. Every name a notice holds is cut as DisplayName
// cuts it for display (a member list after a bounded length too), so no name makes a notice
// long; the stores keep the names whole. Plain queries on the caller's thread, no state;
// nothing fails: an unknown name reads as empty.

#include "business/group/VmGroupInfo.h"
#include "business/proto/MessageSignal.pb.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace velmora {

struct NoticeSources {
    // The stored group; groupType -1 when it is not stored.
    std::function<VmGroupInfo(int64_t groupId)> groupInfo;
    // 0 or 1 when invitations wait for the owner, 2 when members add others directly.
    std::function<int(int64_t groupId)> inviteMode;
    std::function<bool(int64_t groupId, int64_t accountId)> isActiveMember;
    std::function<QString(const proto::GroupContext &ctx, const proto::Contact &contact)> contactName;
    std::function<QString(int64_t groupId, int64_t accountId)> memberDisplayName;
    std::function<QString(int64_t accountId)> nickName;

    // From ChatGroupService and AccountService.
    static NoticeSources live();
};

class NoticeTexts {
public:
    explicit NoticeTexts(NoticeSources sources);

    const NoticeSources &sources() const { return m_sources; }

    QString friendNoticeText(int64_t accountId) const;
    QString inviteNoticeText(const proto::GroupContext &ctx, int64_t own, bool waitConfirm) const;
    QString createdNoticeText(const proto::GroupContext &ctx, int64_t own) const;
    QString removedNoticeText(const proto::GroupContext &ctx, int64_t own) const;
    QString joinedNoticeText(const proto::GroupContext &ctx, int64_t own) const;
    QString renameNoticeText(const proto::GroupContext &ctx, int64_t own) const;
    QString configNoticeText(const proto::GroupContext &ctx, int64_t own, uint64_t current) const;
    QString ownerNoticeText(const proto::GroupContext &ctx, int64_t own) const;
    // "%1 has been quitted from this group" with every listed member.
    QString quitNoticeText(const proto::GroupContext &ctx) const;
    // "%1 have destroyed this group" with the operator.
    QString destroyedNoticeText(const proto::GroupContext &ctx) const;

    // The contact's name, cut for display.
    QString contactDisplayName(const proto::GroupContext &ctx, const proto::Contact &contact) const;
    // The names of the listed members in order, joined by ", ", without exceptId (-1: all);
    // cut with "…" once it passes a few hundred names' length.
    QString memberNames(const proto::GroupContext &ctx, int64_t exceptId) const;

private:
    QString operatorName(const proto::GroupContext &ctx) const;

    NoticeSources m_sources;
};

} // namespace velmora
