// Notices name what group members chose (group names, nicks, remarks) without letting a
// name of any length make the notice long: each kind of notice with names of 1 MB, counted
// in what the notice holds.

#include "business/message/NoticeTexts.h"

#include <QString>

#include <gtest/gtest.h>

#include <functional>

namespace velmora::test {
namespace {

constexpr int64_t kSelf = 4242;
constexpr int64_t kOther = 7001;
// Counted in UTF-8 bytes. The ideograph takes three, so 1048576 / 3 gives 349525 characters, or
// 1048575 bytes.
constexpr int kMegabyte = 1024 * 1024;

// 1 MB of UTF-8 made of one ideograph; its first 128 and an ellipsis are what a notice shows.
const QString kHuge = QString(kMegabyte / 3, QChar(0x957F));
// 129 characters in total. As the ellipsis comes last and appears once, a shortened name matches
// exactly once, although its ideographs repeat.
const QString kExcerpt = QString(128, QChar(0x957F)) + QChar(0x2026);

NoticeSources hugeNames()
{
    NoticeSources s;
    s.groupInfo = [](int64_t) { return VmGroupInfo(); };
    s.inviteMode = [](int64_t) { return 2; };
    s.isActiveMember = [](int64_t, int64_t) { return true; };
    s.contactName = [](const proto::GroupContext &, const proto::Contact &c) {
        return QString::fromStdString(c.nick_name());
    };
    s.memberDisplayName = [](int64_t, int64_t) { return kHuge; };
    s.nickName = [](int64_t) { return kHuge; };
    return s;
}

// Puts the huge name on the group, its operator and each listed member, so whichever of them a
// notice mentions has to be shortened. Join kind and owner are left unset.
proto::GroupContext hugeGroup(int64_t op, std::initializer_list<int64_t> members)
{
    const std::string huge = kHuge.toStdString();
    proto::GroupContext ctx;
    ctx.set_group_id(900);
    ctx.set_name(huge);
    ctx.mutable_operator_contact()->set_account_id(op);
    ctx.mutable_operator_contact()->set_nick_name(huge);
    for (int64_t id : members) {
        proto::Contact *c = ctx.add_members();
        c->set_account_id(id);
        c->set_nick_name(huge);
    }
    return ctx;
}

TEST(NoticeTextsTest, EveryKindOfNoticeShowsAHugeNameAsABoundedExcerpt)
{
    const NoticeTexts texts(hugeNames());
    // Takes the group by value, so the join kind and owner are set on a copy made for that one
    // case.
    const auto kind = [](proto::GroupContext ctx, uint32_t joinKind, int64_t owner) {
        ctx.set_othergroup_type(joinKind);
        ctx.set_owner_id(owner);
        return ctx;
    };
    struct Case {
        const char *name;
        std::function<QString()> notice;
        int names; // how many huge names it holds
    };
    const Case cases[] = {
        {"friend", [&] { return texts.friendNoticeText(kOther); }, 1},
        {"I invited", [&] { return texts.inviteNoticeText(hugeGroup(kSelf, {1, 2}), kSelf, true); }, 2},
        {"I was invited", [&] { return texts.inviteNoticeText(hugeGroup(kOther, {kSelf}), kSelf, false); }, 1},
        {"others invited", [&] { return texts.inviteNoticeText(hugeGroup(kOther, {1}), kSelf, false); }, 2},
        {"I created", [&] { return texts.createdNoticeText(hugeGroup(kSelf, {kSelf, 1}), kSelf); }, 3},
        {"I created alone", [&] { return texts.createdNoticeText(hugeGroup(kSelf, {kSelf}), kSelf); }, 2},
        {"another created", [&] { return texts.createdNoticeText(hugeGroup(kOther, {kSelf, 1}), kSelf); }, 2},
        {"I removed", [&] { return texts.removedNoticeText(hugeGroup(kSelf, {1}), kSelf); }, 1},
        {"I was removed", [&] { return texts.removedNoticeText(hugeGroup(kOther, {kSelf}), kSelf); }, 1},
        {"removed from my group",
         [&] { return texts.removedNoticeText(kind(hugeGroup(kOther, {1}), 0, kSelf), kSelf); }, 2},
        {"I joined", [&] { return texts.joinedNoticeText(kind(hugeGroup(kOther, {kSelf, 1}), 1, 0), kSelf); }, 1},
        {"I was brought in", [&] { return texts.joinedNoticeText(hugeGroup(kOther, {kSelf}), kSelf); }, 1},
        {"another joined", [&] { return texts.joinedNoticeText(kind(hugeGroup(kOther, {}), 1, 0), kSelf); }, 1},
        {"I invite, waiting", [&] { return texts.joinedNoticeText(kind(hugeGroup(kSelf, {1}), 2, 0), kSelf); }, 1},
        {"another invites, waiting",
         [&] { return texts.joinedNoticeText(kind(hugeGroup(kOther, {1}), 2, 0), kSelf); }, 1},
        {"another brought in", [&] { return texts.joinedNoticeText(hugeGroup(kOther, {1}), kSelf); }, 2},
        {"I renamed", [&] { return texts.renameNoticeText(hugeGroup(kSelf, {}), kSelf); }, 1},
        {"another renamed", [&] { return texts.renameNoticeText(hugeGroup(kOther, {}), kSelf); }, 2},
        {"new owner", [&] { return texts.ownerNoticeText(kind(hugeGroup(kOther, {}), 0, kOther), kSelf); }, 1},
        {"quit", [&] { return texts.quitNoticeText(hugeGroup(kOther, {kOther})); }, 1},
        {"destroyed", [&] { return texts.destroyedNoticeText(hugeGroup(kOther, {})); }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = c.notice();
        // The exact count catches a name that is missing or cut at another length. The failure
        // text is itself limited to 200 characters, so a notice that was not shortened does not
        // flood the output.
        EXPECT_EQ(text.count(kExcerpt), c.names) << text.left(200).toStdString();
        // The excerpts and the sentence round them.
        EXPECT_LT(text.size(), c.names * kExcerpt.size() + 100);
    }
}

TEST(NoticeTextsTest, ALongMemberListEndsAfterAFewHundredNames)
{
    const NoticeTexts texts(hugeNames());
    proto::GroupContext ctx = hugeGroup(kOther, {});
    for (int i = 0; i < 5000; ++i) {
        proto::Contact *c = ctx.add_members();
        // Ids start at 10000, so no member is the operator or the signed-in account.
        c->set_account_id(10000 + i);
        c->set_nick_name("Member " + std::to_string(i));
    }
    const QString names = texts.memberNames(ctx, -1);
    EXPECT_TRUE(names.startsWith(QStringLiteral("Member 0, Member 1, Member 2, ")));
    EXPECT_TRUE(names.endsWith(QChar(0x2026)));
    // With its separator a name takes 10 characters up to "Member 9", 11 up to "Member 99" and 12
    // up to "Member 999". The first hundred take 1090, so the two limits allow roughly 130 to 180
    // of the 5000 names. The lower limit catches a list that is cut too early.
    EXPECT_GE(names.size(), 1500);
    EXPECT_LE(names.size(), 2049);
    // A short list stays whole.
    EXPECT_EQ(texts.memberNames(hugeGroup(kOther, {}), -1), QString());
    proto::GroupContext few = hugeGroup(kOther, {});
    for (const char *nick : {"A", "B&C", "孙秀"}) {
        proto::Contact *c = few.add_members();
        c->set_nick_name(nick);
    }
    // A list that fits has no ellipsis, keeps the order of the members, and leaves the ampersand
    // unescaped.
    EXPECT_EQ(texts.memberNames(few, -1), QStringLiteral("A, B&C, 孙秀"));
}

} // namespace
} // namespace velmora::test
