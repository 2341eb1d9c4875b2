// Control messages after decryption: the notices they leave (texts as the product shows
// them before translation), the configurations remembered per group, who may send which
// control, recalls, broadcasts and application notifications. The group and account facts
// come from a small in-memory directory; the records live in a real message cache.

#include "MessageTestSupport.h"

#include "LogCapture.h"
#include "ManualTimers.h"

#include "app/AppSignals.h"
#include "business/message/ControlDispatcher.h"
#include "business/message/MessageNotifier.h"
#include "business/message/MessageSigSlots.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>

#include <gtest/gtest.h>

#include <initializer_list>

namespace velmora::test {
namespace {

constexpr int64_t kSelf = kAccount;
constexpr int64_t kOwner = 7001;
constexpr int64_t kMember = 7002;
constexpr int64_t kOther = 7003;
constexpr int64_t kService = 10000;
constexpr int64_t kGroup = 900;
// Has no entry in groups, so a control for it meets a group the account does not know.
constexpr int64_t kNewGroup = 901;

// The nickname is "N" and the id, so a notice text such as "N7001 have destroyed this group" can
// be traced back to the account.
proto::Contact contact(int64_t id)
{
    proto::Contact c;
    c.set_account_id(id);
    c.set_nick_name("N" + std::to_string(id));
    return c;
}

// A group context: operation, operator, listed members, and the fields a case adds.
proto::GroupContext group(int type, int64_t op, std::initializer_list<int64_t> members, int64_t groupId = kGroup)
{
    // Owner, group type, join kind and update type stay at their protobuf defaults unless a case
    // sets them. The cast lets a case give the operation as a plain number, such as 42 for one the
    // dispatcher does not know.
    proto::GroupContext ctx;
    ctx.set_group_id(groupId);
    ctx.set_operate_type(proto::GroupContext::GroupOperateType(type));
    *ctx.mutable_operator_contact() = contact(op);
    for (int64_t id : members)
        *ctx.add_members() = contact(id);
    return ctx;
}

// Works on its own copy and returns it, so a table entry can be written as a single expression.
proto::GroupContext with(proto::GroupContext ctx, const std::function<void(proto::GroupContext &)> &change)
{
    change(ctx);
    return ctx;
}

// A test builds a context, control() wraps it in a cached message, and the dispatcher turns it
// into a notice, a signal or a refusal. The signals are counted here, so tests check both the
// return value of dispatch and what was handed on.
class ControlDispatcherTest : public MessageDbTest {
protected:
    void SetUp() override
    {
        MessageDbTest::SetUp();
        VmGroupInfo stored;
        stored.groupType = 0;
        stored.id = kGroup;
        stored.owner = kOwner;
        groups[kGroup] = stored;
        active = {kOwner, kMember, kSelf};
        // The signals come from process-wide singletons. With context as the receiver, the
        // connections end with the fixture, so a later test does not call into one that is gone.
        QObject::connect(MessageSigSlots::instance(), &MessageSigSlots::groupControl, &context,
                         [this](const proto::GroupContext &ctx) {
                             ++groupControls;
                             handedCards.clear();
                             for (const proto::Contact &c : ctx.members())
                                 handedCards << c.account_id();
                         });
        // Friend, version and address book controls share one counter: a test sees that one of
        // them was handed on, not which.
        QObject::connect(MessageSigSlots::instance(), &MessageSigSlots::friendControl, &context,
                         [this](const proto::FriendContext &) { ++otherControls; });
        QObject::connect(MessageSigSlots::instance(), &MessageSigSlots::versionUpdateControl, &context,
                         [this] { ++otherControls; });
        QObject::connect(MessageSigSlots::instance(), &MessageSigSlots::addressBookNotificationControl, &context,
                         [this](const QJsonObject &) { ++otherControls; });
        QObject::connect(AppSignals::instance(), &AppSignals::appUpdated, &context, [this] { ++appUpdates; });
    }

    // The answers are read from the fixture at the time of the call, so a test may change groups
    // or active after the dispatcher is built.
    NoticeSources sources()
    {
        NoticeSources s;
        s.groupInfo = [this](int64_t id) {
            // An unknown group yields a record that carries only the id asked for, with no owner
            // set.
            VmGroupInfo missing;
            missing.id = id;
            return groups.value(id, missing);
        };
        s.inviteMode = [this](int64_t id) {
            const uint64_t bits = groups.value(id).groupConfiguration;
            // 0x200 wins over 0x100, and neither gives 2. So 0x210 gives 1, 0x110 gives 0 and
            // 0x010 gives 2.
            return bits & 0x200 ? 1 : bits & 0x100 ? 0 : 2;
        };
        // The group is ignored: an account in active counts as a member of whatever group is asked
        // about, kNewGroup included.
        s.isActiveMember = [this](int64_t, int64_t id) { return active.contains(id); };
        // The three name sources answer with different first letters, N, M and K, so the expected
        // text also fixes which source was used: a new owner is shown as M7002, an operator as
        // N7002.
        s.contactName = [](const proto::GroupContext &, const proto::Contact &c) {
            return QString::fromStdString(c.nick_name());
        };
        s.memberDisplayName = [](int64_t, int64_t id) { return QStringLiteral("M%1").arg(id); };
        s.nickName = [](int64_t id) { return QStringLiteral("K%1").arg(id); };
        return s;
    }

    // A decrypted control message of the kind, from realSource, in the cache.
    Message *control(int kind, int64_t realSource, MessageType type = MessageTypeGroup)
    {
        // Both source ids are set to the sender. The decrypted content is not part of the message;
        // dispatch takes it as a separate argument.
        Message *m = cache.create(1, type);
        m->controlType = 1;
        m->controlContentType = kind;
        m->realSourceId = realSource;
        m->sourceId = realSource;
        m->state = MessageDecrypting;
        return m;
    }
    // Dispatches a group control from realSource; the notice text, or "-" for none.
    QString groupNotice(const proto::GroupContext &ctx, int64_t realSource)
    {
        // Keeps two outcomes apart: "-" means dispatch left no notice, while an empty text means a
        // notice was left with nothing in it. A case that expects QString() expects the second.
        Message *m = control(1, realSource);
        proto::MessageContent content;
        *content.mutable_group_context() = ctx;
        if (!dispatcher.dispatch(m, content))
            return QStringLiteral("-");
        EXPECT_EQ(m->normalContentType, ContentTip);
        return QString::fromUtf8(m->body.content);
    }

    ManualTimers timers;
    // Members are constructed in the order written. The notifier takes account, and the dispatcher
    // takes account and notifier, so both must stay above it.
    std::atomic<int64_t> account{kSelf};
    MessageNotifier notifier{account};
    QMap<int64_t, VmGroupInfo> groups;
    QSet<int64_t> active;
    // -1 means the service account is not known yet. The dispatcher asks through a callback, so a
    // test can switch this between two messages.
    int64_t serviceAccount = -1;
    // The recall callback only writes down ids; the messages themselves stay in the cache.
    QStringList recalled;
    ControlDispatcher dispatcher{account, cache, notifier, [this](const QString &id) { recalled << id; }, sources(),
                                 [this] { return serviceAccount; }};
    QObject context;
    int groupControls = 0;
    QList<int64_t> handedCards; // the members of the last group control handed on
    int otherControls = 0;
    int appUpdates = 0;
};

TEST_F(ControlDispatcherTest, GroupNoticesFollowTheOperatorAndTheSignedInAccount)
{
    struct Case {
        const char *name;
        proto::GroupContext ctx;
        QString text; // "-": no notice
    };
    // These helpers take and return a context by value, so they nest: typed(owned(group(...),
    // kSelf), 1) sets first the owner, then the group type.
    const auto named = [](proto::GroupContext ctx, const char *name) {
        ctx.set_name(name);
        return ctx;
    };
    const auto owned = [](proto::GroupContext ctx, int64_t owner) {
        ctx.set_owner_id(owner);
        return ctx;
    };
    const auto typed = [](proto::GroupContext ctx, uint32_t type) {
        ctx.set_group_type(type);
        return ctx;
    };
    const auto joinKind = [](proto::GroupContext ctx, uint32_t kind) {
        ctx.set_othergroup_type(kind);
        return ctx;
    };
    // Operation 4 is split further by the update kind: 0 renames, 4 changes the configuration, 5
    // sets remark names and 6 changes the owner.
    const auto update = [](uint32_t kind, int64_t op) {
        return with(group(4, op, {}), [kind](proto::GroupContext &c) { c.set_update_type(kind); });
    };
    // This account is left out of the member lists: a group created with {4242, 1, 2, 3} lists N1,
    // N2, N3, and with {4242} alone the list is dropped. A removal with operator 0 takes its text
    // from the group type, and without a type it leaves no notice to the removed account. Removals
    // and departures of others are shown only when this account owns the group.
    const Case cases[] = {
        {"created by me", named(group(1, kSelf, {kSelf, 1, 2, 3}), "Team"),
         QStringLiteral("N4242 have created group \u201cTeam\u201d, members are\nN1, N2, N3")},
        {"created by me alone", named(group(1, kSelf, {kSelf}), "Solo"),
         QStringLiteral("N4242 have created group \u201cSolo\u201d")},
        {"created by another", named(group(1, kOwner, {kSelf, kMember}), "Team"),
         QStringLiteral("You are invited by N7001 to join this group, members are\nN7002")},
        {"I added", group(2, kSelf, {1, 2}), QStringLiteral("You have invited N1, N2 to join group")},
        {"I was added", group(2, kOwner, {kSelf}), QStringLiteral("You have been invited by N7001 to join group")},
        {"others added", group(2, kOwner, {1}), QStringLiteral("N7001 have invited N1 to join group")},
        {"I removed", group(3, kSelf, {1, 2}), QStringLiteral("N1, N2 have been removed by you from this group")},
        {"I was removed", group(3, kOwner, {kSelf}), QStringLiteral("You have been removed by N7001 from this group")},
        {"I left an enterprise group", typed(group(3, 0, {kSelf}), 1),
         QStringLiteral("You has been left from this enterprise group")},
        {"I left a sector group", typed(group(3, 0, {kSelf}), 2),
         QStringLiteral("You has been left from this sector group")},
        {"I was dropped without reason", group(3, 0, {kSelf}), QStringLiteral("-")},
        {"others removed, I own it", owned(group(3, kMember, {1}), kSelf),
         QStringLiteral("N7002 have removed N1 from this group")},
        {"others left my enterprise group", typed(owned(group(3, 0, {1}), kSelf), 1),
         QStringLiteral("N1 has been left from this enterprise group")},
        {"others removed, not mine", owned(group(3, kOwner, {1}), kOwner), QStringLiteral("-")},
        {"I renamed", named(update(0, kSelf), "New"), QStringLiteral("You have changed group name to New")},
        {"another renamed", named(update(0, kMember), "New"), QStringLiteral("N7002 have changed group name to New")},
        {"I own it now", owned(update(6, kOwner), kSelf), QStringLiteral("you become new group owner")},
        {"another owns it now", owned(update(6, kOwner), kMember), QStringLiteral("M7002 becomes new group owner")},
        {"remark update", update(5, kMember), QStringLiteral("-")},
        {"a member quit, I own it", owned(group(5, kMember, {kMember}), kSelf),
         QStringLiteral("N7002 has been quitted from this group")},
        {"a member quit", owned(group(5, kMember, {kMember}), kOwner), QStringLiteral("-")},
        {"joined myself", joinKind(group(6, kOwner, {kSelf, 1}), 1),
         QStringLiteral("You have joined group, members are\nN1")},
        {"invited myself", group(6, kOwner, {kSelf}), QStringLiteral("You are invited by N7001 to join group")},
        {"another joined", joinKind(group(6, kMember, {}), 1), QStringLiteral("N7002 have joined group")},
        {"I invite, waiting", joinKind(group(6, kSelf, {1}), 2),
         QStringLiteral("You have invited N1 to join group, wait group owner to confirm")},
        {"another invites, waiting", joinKind(group(6, kMember, {1, 2, 3}), 2),
         QStringLiteral("N7002 want to invite 3 members to join group, confirm on mobile app")},
        {"another invited", group(6, kMember, {1}), QStringLiteral("N7002 have invited N1 to join group")},
        {"type 7", group(7, kOwner, {}), QStringLiteral("-")},
        {"destroyed by the owner", group(8, kOwner, {}), QStringLiteral("N7001 have destroyed this group")},
        {"destroyed by me", group(8, kSelf, {}), QStringLiteral("-")},
        {"unknown operation", group(42, kOwner, {}), QString()},
    };
    // The server relays them all.
    serviceAccount = kService;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The counter runs on through the cases, so each is measured by the difference. Even a
        // control without a notice, or with an unknown operation, must be handed on exactly once.
        const int before = groupControls;
        EXPECT_EQ(groupNotice(c.ctx, kService), c.text);
        EXPECT_EQ(groupControls, before + 1);
    }
    // A name that looks like a placeholder stays as typed.
    EXPECT_EQ(groupNotice(named(update(0, kMember), "%1 %2"), kService),
              QStringLiteral("N7002 have changed group name to %1 %2"));
}

TEST_F(ControlDispatcherTest, ConfigurationNoticesCompareWithTheLastConfigurationSeen)
{
    // Builds an update of kind 4 that carries the whole configuration, not just the bits that
    // changed.
    const auto config = [](uint64_t bits, int64_t op = kOwner) {
        return with(group(4, op, {}), [bits](proto::GroupContext &c) {
            c.set_update_type(4);
            c.set_group_configuration(bits);
        });
    };
    // This stored value stays as it is during the test, so later comparisons can only work from
    // what the dispatcher remembers itself.
    groups[kGroup].groupConfiguration = 0x10;
    LogCapture log;
    // Against the stored 0x10, then against what each update left.
    EXPECT_EQ(groupNotice(config(0x210), kOwner),
              QStringLiteral("Group owner has enabled \"Owner Confirm Invite\", member invitations need be confirmed "
                             "by owner"));
    // From 0x210 to 0x110 the invitation mode goes from 1 to 0, while the rename bit 0x10 stays.
    EXPECT_EQ(groupNotice(config(0x110), kOwner),
              QStringLiteral("Group owner has enabled \"Owner Invite Only\", only group owner can invite members"));
    EXPECT_EQ(groupNotice(config(0x010), kOwner),
              QStringLiteral("Group owner has enabled default configuration, member can be invited by anyone"));
    // Checked before the repeated value is sent, so the log line found afterwards must come from
    // the repeat. The repeat still leaves a notice, with empty text.
    EXPECT_FALSE(log.contains("No difference between current config"));
    EXPECT_EQ(groupNotice(config(0x010), kOwner), QString());
    EXPECT_TRUE(log.contains("No difference between current config"));
    // Rename permission and invitation changed together: only the rename text.
    EXPECT_EQ(groupNotice(config(0x200), kOwner), QStringLiteral("Group owner have disabled group name updated by owner only"));
    // Only 0x10 is new here. This account is the operator without owning the group, so the control
    // comes from kService, which is not an active member and passes while the service account is
    // unknown.
    EXPECT_EQ(groupNotice(config(0x210, kSelf), kService), QStringLiteral("You have enabled group name updated by owner only"));
    // A new sign-in forgets what was seen: the stored value counts again.
    dispatcher.reset();
    // The last value seen was 0x210, which would give the text for the default configuration.
    // After the reset the comparison is with the stored 0x10, so nothing differs.
    EXPECT_EQ(groupNotice(config(0x010), kOwner), QString());
}

TEST_F(ControlDispatcherTest, AControlWithoutNoticeFlushesTheWaitingMessagesFirst)
{
    // Both signals write into one list. It is compared whole, so a control handed on before the
    // waiting message, or either signal sent twice, fails the test.
    QStringList order;
    QObject::connect(MessageSigSlots::instance(), &MessageSigSlots::messageReady, &context,
                     [&](const QVector<QString> &) { order << "ready"; });
    QObject::connect(MessageSigSlots::instance(), &MessageSigSlots::groupControl, &context,
                     [&](const proto::GroupContext &) { order << "control"; });
    notifier.notifyReady(QStringLiteral("waiting"), false);
    // The owner removes somebody else from a group this account does not own, which is one of the
    // operations that leave no notice.
    EXPECT_EQ(groupNotice(with(group(3, kOwner, {1}), [](proto::GroupContext &c) { c.set_owner_id(kOwner); }), kOwner),
              QStringLiteral("-"));
    EXPECT_EQ(order, (QStringList{"ready", "control"}));
}

TEST_F(ControlDispatcherTest, GroupMembersAreHeldToTheGroupRulesWithOrWithoutTheServiceAccount)
{
    struct Case {
        const char *name;
        proto::GroupContext ctx;
        int64_t realSource;
        bool withService;    // applies with the service account known
        bool withoutService; // applies with it unknown
        // The cards handed on when it applies; empty: those it lists.
        QList<int64_t> cards;
    };
    // With 0x10 set only the owner may rename, which is what makes the rename by a member a
    // refusal.
    groups[kGroup].groupConfiguration = 0x10;
    // Sets the update kind first and then lets the case fill in the field that belongs to it.
    const auto updated = [](int64_t op, uint32_t kind, const std::function<void(proto::GroupContext &)> &change) {
        return with(group(4, op, {}), [&](proto::GroupContext &c) {
            c.set_update_type(kind);
            change(c);
        });
    };
    const auto rename = [&](int64_t op) { return updated(op, 0, [](proto::GroupContext &c) { c.set_name("x"); }); };
    const auto handOver = [&](int64_t op, int64_t to) {
        return updated(op, 6, [to](proto::GroupContext &c) { c.set_owner_id(to); });
    };
    // 0x210 differs from the stored 0x10, so this is a real change and not a repeat.
    const auto configure = [&](int64_t op) {
        return updated(op, 4, [](proto::GroupContext &c) { c.set_group_configuration(0x210); });
    };
    // Every card listed gets a new remark name, so the outcome depends on whose cards they are and
    // on who sent them.
    const auto remarks = [](int64_t op, std::initializer_list<int64_t> cards) {
        return with(group(4, op, cards), [](proto::GroupContext &c) {
            c.set_update_type(5);
            for (proto::Contact &card : *c.mutable_members())
                card.set_remark_name("SYSTEM");
        });
    };
    // kOwner and kMember (and this account) are active members; kOther is not. Without the
    // service account, what a non-member sends may be the server's and applies as it comes.
    const Case cases[] = {
        {"the service removes", group(3, kOther, {kMember}), kService, true, true, {}},
        {"the owner removes", group(3, kOwner, {kMember}), kOwner, true, true, {}},
        {"a member removes me", group(3, kMember, {kSelf}), kMember, false, false, {}},
        {"a member removes an outsider", group(3, kMember, {kOther}), kMember, false, false, {}},
        {"a member destroys", group(8, kMember, {}), kMember, false, false, {}},
        {"the owner destroys", group(8, kOwner, {}), kOwner, true, true, {}},
        {"a member names the owner as operator", group(3, kOwner, {kSelf}), kMember, false, false, {}},
        {"a member destroys as the owner", group(8, kOwner, {}), kMember, false, false, {}},
        {"an outsider destroys as the owner", group(8, kOwner, {}), kOther, false, true, {}},
        {"a member renames under owner-only renaming", rename(kMember), kMember, false, false, {}},
        {"the owner renames", rename(kOwner), kOwner, true, true, {}},
        {"a member makes themselves owner", handOver(kMember, kMember), kMember, false, false, {}},
        {"a member hands the owner's group to me", handOver(kMember, kSelf), kMember, false, false, {}},
        {"the owner hands the group over", handOver(kOwner, kMember), kOwner, true, true, {}},
        {"a member changes the configuration", configure(kMember), kMember, false, false, {}},
        {"a member quits", group(5, kMember, {kMember}), kMember, true, true, {}},
        {"a member quits for another", group(5, kMember, {kOther}), kMember, false, false, {}},
        {"a member quits for me", group(5, kMember, {kMember, kSelf}), kMember, false, false, {}},
        {"a member invites", group(6, kMember, {kOther}), kMember, true, true, {}},
        {"an outsider invites", group(6, kOther, {1}), kOther, false, true, {}},
        {"an unknown group that adds me", group(1, kOther, {kSelf}, kNewGroup), kOther, true, true, {}},
        {"an unknown group without me", group(1, kOther, {1}, kNewGroup), kOther, false, true, {}},
        {"an unknown group destroyed", group(8, kOther, {}, kNewGroup), kOther, false, true, {}},
        {"a member renames themselves", remarks(kMember, {kMember}), kMember, true, true, {}},
        {"a member renames another", remarks(kMember, {kOwner}), kMember, false, false, {}},
        {"a member renames me", remarks(kMember, {kSelf}), kMember, false, false, {}},
        {"a member renames nobody", remarks(kMember, {}), kMember, false, false, {}},
        {"a member renames themselves and others", remarks(kMember, {kOwner, kMember, kSelf}), kMember, true, true,
         {kMember}},
        {"a member renames others as the owner", remarks(kOwner, {kOwner, kSelf}), kMember, false, false, {}},
        {"the owner renames others", remarks(kOwner, {kMember, kSelf}), kOwner, true, true, {}},
        {"an outsider renames themselves", remarks(kOther, {kOther}), kOther, false, true, {}},
        {"an outsider renames me", remarks(kOther, {kSelf}), kOther, false, true, {}},
    };
    // The whole table runs once with the service account known and once without. The real sender
    // decides, not the operator named in the content: a group destroyed in the owner's name by
    // kMember is refused both times, and by kOther only while the service account is known. The
    // fixture's groups do not change, so a hand-over in one case leaves kOwner the owner for the
    // next.
    for (bool known : {true, false}) {
        serviceAccount = known ? kService : -1;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (known ? " (service known)" : " (service unknown)"));
            // One capture for each case, so a refusal logged earlier cannot satisfy the checks of
            // this one.
            LogCapture log;
            const int before = groupControls;
            const QString text = groupNotice(c.ctx, c.realSource);
            const bool applied = groupControls == before + 1;
            EXPECT_EQ(applied, known ? c.withService : c.withoutService);
            // A refusal must be logged, and a control that applies must not log one.
            EXPECT_EQ(log.contains("Refuse a control message"), !applied);
            if (!applied) {
                EXPECT_EQ(text, QStringLiteral("-"));
                continue;
            }
            // An empty cards column means that the list is handed on unchanged and in order. In
            // the case with kOwner, kMember and kSelf only {kMember} is left: the control applies,
            // but the cards of the others are taken out, and that is logged.
            QList<int64_t> listed;
            for (const proto::Contact &card : c.ctx.members())
                listed << card.account_id();
            EXPECT_EQ(handedCards, c.cards.isEmpty() ? listed : c.cards);
            EXPECT_EQ(log.contains("Refuse the remark names"), !c.cards.isEmpty());
        }
    }

    // Friend, broadcast and version controls only from the service account.
    serviceAccount = kService;
    struct Plain {
        int kind;
        MessageType type;
        const char *reserved;
    };
    const Plain plain[] = {
        {2, MessageTypeP2P, ""},
        {17, MessageTypeP2P, R"({"content":{"msgType":"text","msgContent":{"content":"hi"}}})"},
        {0, MessageTypeBroadcast, ""},
        {16, MessageTypeP2P, R"({"origin":"vm_app_org_admin"})"},
    };
    for (const Plain &p : plain) {
        SCOPED_TRACE(p.kind);
        // The same control is sent by an active member and then by the service account, so only
        // the sender differs.
        for (int64_t source : {kMember, kService}) {
            Message *m = control(p.kind, source, p.type);
            m->reserved = QString::fromUtf8(p.reserved);
            proto::MessageContent content;
            content.mutable_broadcast_context()->set_broadcast_type(1);
            const int before = otherControls;
            const bool shown = dispatcher.dispatch(m, content);
            // A control has its effect either as a signal or as a notice: kind 17 makes dispatch
            // return true, the address book one raises a signal and returns false. Adding the two
            // gives 1 for the service account and 0 for the member.
            EXPECT_EQ(otherControls - before + int(shown), source == kService ? 1 : 0);
        }
    }
}

TEST_F(ControlDispatcherTest, ARecallAppliesOnlyToMessagesOfItsOwnSender)
{
    // Stores a decrypted message with its real sender, which is what a later recall is measured
    // against.
    const auto received = [this](const char *id, int64_t from) {
        Message *m = cache.create(1, MessageTypeP2P, QString::fromLatin1(id));
        m->realSourceId = from;
        m->state = MessageDecrypted;
        ASSERT_EQ(cache.store(m->messageId), 2);
    };
    received("a1", kMember);
    received("a2", kMember);
    received("b1", kOther);
    // The sender is written into every pair as the one recalling, also for messages that are not
    // theirs. For b1 the pair therefore claims kMember while the stored message says kOther, and
    // the stored one must count. The recall itself never shows as a notice.
    const auto recall = [this](int64_t from, std::initializer_list<const char *> ids, uint32_t type = 4) {
        Message *m = control(4, from, MessageTypeP2P);
        proto::MessageContent content;
        content.mutable_ack_content()->set_ack_type(type);
        for (const char *id : ids) {
            proto::Pair *pair = content.mutable_ack_content()->add_acked_messages();
            pair->set_sender_id(from);
            pair->set_message_id(id);
        }
        EXPECT_FALSE(dispatcher.dispatch(m, content));
    };
    for (int64_t service : {int64_t(-1), kService}) {
        serviceAccount = service;
        // The list only grows, so it is emptied before the second round expects the same two ids
        // again.
        recalled.clear();
        // A foreign id in the middle is skipped without stopping the rest: b1 is left out, and a2
        // after it is still recalled.
        recall(kMember, {"a1", "b1", "a2"});
        EXPECT_EQ(recalled, (QStringList{"a1", "a2"}));
        // Even the service account cannot recall a message that somebody else sent.
        recall(kService, {"b1"});
        recall(kMember, {"a1"}, 2); // a read receipt recalls nothing
        EXPECT_EQ(recalled, (QStringList{"a1", "a2"}));
    }
}

TEST_F(ControlDispatcherTest, BroadcastsAndApplicationNotificationsBecomeNotices)
{
    // Hands the message out even when dispatch returns false. The service account stays unknown in
    // this test, and these controls from kService apply all the same.
    const auto dispatch = [this](int kind, const QString &reserved, Message **out) {
        Message *m = control(kind, kService, MessageTypeP2P);
        m->reserved = reserved;
        *out = m;
        return dispatcher.dispatch(m, proto::MessageContent());
    };
    // The outer object is written indented, with line breaks, while text() below writes compact
    // JSON for objects embedded as strings.
    const auto json = [](const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson()); };
    const auto text = [](const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); };
    Message *m = nullptr;

    const QJsonObject textBroadcast{{"content", QJsonObject{{"msgType", "text"},
                                                            {"msgContent", QJsonObject{{"content", "Maintenance"},
                                                                                       {"subject", "S"}}}}}};
    ASSERT_TRUE(dispatch(17, json(textBroadcast), &m));
    EXPECT_EQ(m->body.content, QByteArray("Maintenance"));
    // The control came in as a P2P message; dispatch changes its type as well as its content.
    EXPECT_EQ(m->type, MessageTypeNotification);
    EXPECT_EQ(m->normalContentType, ContentNotification);
    const QJsonObject linkBroadcast{{"content", QJsonObject{{"msgType", "link"},
                                                            {"msgContent", QJsonObject{{"content", "C"},
                                                                                       {"subject", "Subject"}}}}}};
    // A link broadcast shows its subject, where the text broadcast above showed its content.
    ASSERT_TRUE(dispatch(17, json(linkBroadcast), &m));
    EXPECT_EQ(m->body.content, QByteArray("Subject"));
    EXPECT_FALSE(dispatch(17, QStringLiteral("not json"), &m));

    // cmd is a string holding JSON, and native_payload inside it is another one, so the type is
    // found only after decoding twice. An application update raises the signal and leaves no
    // notice.
    const QJsonObject update{{"origin", "vm_app_3rd"},
                             {"cmd", text({{"native_payload", text({{"type", "APP_UPDATE"}})}})}};
    EXPECT_FALSE(dispatch(16, json(update), &m));
    EXPECT_EQ(appUpdates, 1);

    // Here msgContent, message and cmd are each JSON packed into a string, one inside the other.
    const QJsonObject msgContent{{"content", "Approve leave"}, {"subject", "Leave"}};
    const QJsonObject inner{{"msgType", "text"}, {"msgContent", text(msgContent)}};
    const QJsonObject notification{{"origin", "vm_app_3rd"},
                                   {"cmd", text({{"native_payload", text({{"type", "OTHER"}})},
                                                 {"message", text(inner)}})}};
    ASSERT_TRUE(dispatch(16, json(notification), &m));
    EXPECT_EQ(m->body.content, QByteArray("Approve leave"));
    EXPECT_EQ(int(m->normalContentType), 103);
    EXPECT_TRUE(m->unread);
    // The reserved text must have been rewritten with real objects in place of the packed strings:
    // toObject() on a string gives an empty object, and the subject would then come out empty.
    const QJsonObject rewritten = QJsonDocument::fromJson(m->reserved.toUtf8()).object();
    EXPECT_EQ(rewritten["cmd"].toObject()["message"].toObject()["msgContent"].toObject()["subject"].toString(),
              QStringLiteral("Leave"));
    // The text went in indented, so the absence of line breaks shows that it was written again in
    // compact form.
    EXPECT_FALSE(m->reserved.contains('\n'));

    // This origin is handed on as a signal without a notice, and must not count as an application
    // update, hence the second look at appUpdates.
    const int before = otherControls;
    EXPECT_FALSE(dispatch(16, json({{"origin", "vm_app_org_admin"}}), &m));
    EXPECT_EQ(otherControls, before + 1);
    EXPECT_EQ(appUpdates, 1);
}

} // namespace
} // namespace velmora::test
