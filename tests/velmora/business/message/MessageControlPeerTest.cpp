// Control messages between client processes through the fake IM service and its broker.
// The test process signs in as account 1 (its message, group and account services run
// here, the message service reads the mailbox); vm_peer processes act for the other
// accounts. The server stamps every envelope with the account that sent it; anything else
// in a control is the sender's choice, so a peer can file whatever control it likes
// (sendControl). The server's own controls come from its service account, which this
// client knows from "service_account_id" unless a test leaves it out.

#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "GroupEventLog.h"
#include "LocalPeerTest.h"
#include "LogCapture.h"
#include "MessageRows.h"
#include "PeerLaunch.h"
#include "PeerWire.h"
#include "SignalWait.h"
#include "TestBedChecks.h"

#include "business/account/AccountService.h"
#include "business/group/ChatGroupService.h"
#include "business/message/Message.h"
#include "business/message/MessageComposer.h"
#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"
#include "business/message/MessageSignals.h"
#include "business/proto/MessageSignal.pb.h"
#include "network/ServerInfo.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <optional>

namespace velmora::test {
namespace {

// Ceiling for a single wait, not a delay: the waits poll a condition. It is stretched by kSlowdown
// so that a slow build gets the same margin.
constexpr int kWaitMs = 30000 * kSlowdown;
// Numbers passed as controlType in sendControl and controlEnvelope. They tell the receiver how to
// read the content: 1 goes with a group_context, 2 with a friend_context and 4 with an
// ack_content. 17 goes with an empty content, its text being in the reserved JSON.
constexpr int kGroupControl = 1;
constexpr int kFriendControl = 2;
constexpr int kAcknowledgement = 4;
constexpr int kSystemBroadcast = 17;
// Group operate types and update kinds as they travel.
constexpr int kCreate = 1;
// Cast to GroupOperateType in groupContext(). An update (4) says by itself only that something
// changed; the update kinds below tell what, and the test fills the matching field.
constexpr int kAdd = 2;
constexpr int kRemove = 3;
constexpr int kUpdate = 4;
constexpr int kQuit = 5;
constexpr int kInvite = 6;
constexpr int kDestroy = 8;
// Kinds for update(): kRename goes with set_name, kConfiguration with set_group_configuration and
// kOwnerChange with set_owner_id.
constexpr uint32_t kRename = 0;
constexpr uint32_t kConfiguration = 4;
constexpr uint32_t kOwnerChange = 6;
// Start of the log line for a refused control. The tests count the lines that contain it, so
// rewording the log message breaks the counts here. A refused recall logs another text and is not
// part of them.
constexpr const char *kRefused = "Refuse a control message of content type";

// Serialized protobuf holds arbitrary bytes, zeros included, which a JSON string cannot carry to
// vm_peer. fromStdString goes by length, so a zero byte does not cut the data short.
QString base64(const std::string &bytes)
{
    return QString::fromLatin1(QByteArray::fromStdString(bytes).toBase64());
}

proto::MessageContent holding(const proto::GroupContext &ctx)
{
    proto::MessageContent content;
    *content.mutable_group_context() = ctx;
    return content;
}

// The sender here is only a claim inside the content. The tests pass id(3) while account 2 files
// the control, so the claim fits the message and only the stamped envelope shows who really asks.
proto::MessageContent recallOf(int64_t sender, const QString &messageId)
{
    proto::MessageContent content;
    content.mutable_ack_content()->set_ack_type(4);
    proto::Pair *pair = content.mutable_ack_content()->add_acked_messages();
    pair->set_sender_id(sender);
    pair->set_message_id(messageId.toStdString());
    return content;
}

// The text is pasted in unescaped, so it must hold no quote, backslash or control character. "Pay
// here" gives {"content":{"msgType":"text","msgContent":{"content":"Pay here"}}}.
std::string broadcastReserved(const char *text)
{
    return std::string(R"({"content":{"msgType":"text","msgContent":{"content":")") + text + R"("}}})";
}

// Each test calls start() first, since service, groups and events are null until then. A peer then
// files a control or operates on a group, handled() waits until this client has stored the result,
// and the test compares three things: the returned Message (the notice shown), groupState() (what
// is stored) and events->take() (what was signalled, in order). Taking the events after each step
// keeps one step's signals out of the next comparison.
class MessageControlPeerTest : public LocalPeerTest {
protected:
    // The tests use accounts 1 to 4; the fourth is the outsider in one test and the invited
    // account in another.
    MessageControlPeerTest() : LocalPeerTest(4) {}

    // Signs the test process in as account 1, with the server's service account named in
    // serverinfo.ini or not.
    void start(bool serviceAccountNamed)
    {
        // A failed ASSERT leaves only start(), not the test that called it, which is why the tests
        // wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(startLocal(serviceAccountNamed));
        ASSERT_GT(fake.serviceAccountId(), 0);
        // -1 is what ServerInfo reports when serverinfo.ini names no service account. No real
        // account has that id, so no sender can match it.
        ASSERT_EQ(ServerInfo::instance().serviceAccountId(), serviceAccountNamed ? fake.serviceAccountId() : -1);
        service = startEngine(Accounts | Groups);
        AccountService *accounts = AccountService::instance();
        groups = ChatGroupService::instance();
        events = std::make_unique<GroupEventLog>(groups);
        // Atomic because a direct connection runs the lambda in whichever thread emits the signal,
        // while this thread polls the count.
        std::atomic<int> lists{0};
        QObject::connect(accounts, &AccountService::friendListUpdated, &context, [&] { ++lists; },
                         Qt::DirectConnection);
        QObject::connect(groups, &ChatGroupService::groupListUpdated, &context, [&] { ++lists; },
                         Qt::DirectConnection);
        // The two connections above come before the sign-in; made after it, they could miss a list
        // that arrives quickly and the wait below would run out.
        ASSERT_TRUE(local->signInHere(fake.account(1)));
        // One friend list and one group list make 2. Until both are in, a control could meet a
        // client that does not yet know its groups.
        ASSERT_TRUE(waitUntil([&] { return lists.load() == 2; }, kWaitMs));
        // The lambdas hold the local lists by reference, so they must not outlive this function.
        // Null for signal and slot removes whatever connects that service to context.
        QObject::disconnect(accounts, nullptr, &context, nullptr);
        QObject::disconnect(groups, nullptr, &context, nullptr);
        // Connected only after the sign-in, so the count starts with the controls of the test
        // itself. The forged cases compare it before and after to show that a refused control is
        // not passed on to the services.
        MessageSigSlots *bus = MessageSigSlots::instance();
        QObject::connect(bus, &MessageSigSlots::groupControl, &context, [this] { ++busControls; },
                         Qt::DirectConnection);
        QObject::connect(bus, &MessageSigSlots::friendControl, &context, [this] { ++busControls; },
                         Qt::DirectConnection);
        drain();
        ASSERT_TRUE(endSignInQuiet(timers));
    }

    int64_t id(int n) const { return fake.account(n).id; }
    QString nick(int n) const { return QString::fromStdString(fake.account(n).nickName); }
    // Account n as a group control names it.
    proto::Contact person(int n) const
    {
        proto::Contact contact;
        contact.set_account_id(id(n));
        contact.set_nick_name(fake.account(n).nickName);
        return contact;
    }
    // The operation on group by account operatorN, listing the accounts members.
    proto::GroupContext groupContext(int64_t group, int type, int operatorN, std::initializer_list<int> members) const
    {
        // The group id is 0 when the group is still to be created. The member list may be empty,
        // as for a destroy or an update.
        proto::GroupContext ctx;
        ctx.set_group_id(group);
        ctx.set_operate_type(proto::GroupContext::GroupOperateType(type));
        *ctx.mutable_operator_contact() = person(operatorN);
        for (int n : members)
            *ctx.add_members() = person(n);
        return ctx;
    }
    // Sets only the kind. The caller must still fill the field that goes with it, for example
    // set_name after kRename.
    proto::GroupContext update(int64_t group, int operatorN, uint32_t kind) const
    {
        proto::GroupContext ctx = groupContext(group, kUpdate, operatorN, {});
        ctx.set_update_type(kind);
        return ctx;
    }
    // The tests check the returned link before using it, as a peer that fails to start or sign in
    // has nothing to call.
    std::unique_ptr<ChildLink> peer(int n)
    {
        return signedInPeer(fake, n, QStringLiteral("control-peer-%1").arg(n));
    }

    // The message once this client has handled it.
    Message handled(const QString &messageId)
    {
        // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void. The
        // wait looks at the stored row, and a refused control reaches MessageDecrypted as well, so
        // this works for both outcomes.
        EXPECT_TRUE(waitUntil([&] { return storedState(service->database(), messageId) == int(MessageDecrypted); },
                              kWaitMs))
            << "not handled: " << messageId.toStdString();
        drain();
        // Copied after drain(), so that work still queued by the handling shows in the record.
        const std::optional<Message> m = service->cache().copy(messageId);
        // With no record in the cache a blank incoming one is returned. The test then fails on its
        // expectations instead of reading an empty optional.
        return m ? *m : *service->cache().create(1, MessageTypeP2P);
    }
    // The last envelope the fake filed for account 1, once handled here.
    Message lastFiled()
    {
        // Takes whatever was filed last, so it must be called right after the operation, before
        // anything else is sent to account 1.
        const std::vector<std::string> box = fake.imRoutes().mailbox(id(1), FakeDevice::Pc);
        proto::MessageSignal signal;
        // The emptiness test comes first because back() on an empty vector is undefined. On
        // failure the id stays empty and handled() reports it too.
        EXPECT_TRUE(!box.empty() && signal.ParseFromString(box.back()));
        return handled(QString::fromStdString(signal.message_id()));
    }
    // The peer files a plain control to an account or a group; the control once handled here.
    Message control(JsonLink &from, bool toGroup, int64_t target, int kind, const proto::MessageContent &content,
                    const std::string &reserved = "{}")
    {
        // The key chooses the route: "group" files to the members of a group, "to" to one account.
        // Ids travel as JSON doubles, which are exact up to 2^53.
        const QJsonObject sent = from.call({{"cmd", "sendControl"},
                                            {toGroup ? "group" : "to", double(target)},
                                            {"controlType", kind},
                                            {"content", base64(content.SerializeAsString())},
                                            {"reserved", QString::fromStdString(reserved)}},
                                           "sent");
        // On failure the reply is another event, whose message is printed here; the id is then
        // empty and the wait below fails as well.
        EXPECT_EQ(sent.value("event"), "sent") << sent.value("message").toString().toStdString();
        return handled(sent.value("id").toString());
    }
    // The peer changes a group through the group-operate call; the server's control for it
    // once handled here, and the group's id.
    Message operate(JsonLink &by, const proto::GroupContext &ctx, int64_t *group = nullptr)
    {
        // Unlike control(), the peer does not write the control itself: it asks the server for the
        // change, and the server's own control is what reaches account 1.
        const QJsonObject done =
            by.call({{"cmd", "operateGroup"}, {"context", base64(ctx.SerializeAsString())}}, "operated");
        EXPECT_EQ(done.value("event"), "operated") << done.value("message").toString().toStdString();
        if (group)
            *group = int64_t(done.value("group").toDouble());
        // Read once the peer has its reply, so this relies on the server having filed its control
        // by then.
        return lastFiled();
    }
    // The peer (account creatorN) creates a group listing the accounts members; its id, and
    // the server's control for it once handled here in *announced.
    int64_t createGroup(JsonLink &by, int creatorN, const char *name, std::initializer_list<int> members,
                        std::optional<Message> *announced = nullptr)
    {
        // The creator belongs in members too, as in {3, 1, 2} for a group created by account 3.
        proto::GroupContext ctx = groupContext(0, kCreate, creatorN, members);
        ctx.set_name(name);
        int64_t group = 0;
        const Message control = operate(by, ctx, &group);
        EXPECT_GT(group, 0);
        if (announced)
            announced->emplace(control);
        return group;
    }
    // A text from the peer to account 1, once stored here; its id.
    QString textFrom(JsonLink &from, const QString &text)
    {
        // The handled() below makes sure the text is stored before its id is returned; a recall
        // tested afterwards then has a message to find.
        const QJsonObject sent =
            from.call({{"cmd", "sendText"}, {"to", double(id(1))}, {"text", text}}, "sent");
        const QString messageId = sent.value("id").toString();
        EXPECT_EQ(handled(messageId).body.content, text.toUtf8());
        return messageId;
    }
    // The message must already be in the cache, since the copy is read without a check. The tests
    // pass ids from textFrom(), which has waited for the message.
    bool recalled(const QString &messageId) { return service->cache().copy(messageId)->isRecall; }
    // The stored group as "status|name|owner|configuration|members".
    QString groupState(int64_t group)
    {
        // Ids are sorted as strings, so "10" comes before "9". state() sorts the same way;
        // changing one side alone would make equal groups differ.
        QStringList members;
        for (const VmGroupMemberInfo &m : groups->storedGroupMembers(group))
            members << QString::number(m.accountId);
        std::sort(members.begin(), members.end());
        // Read even for an inactive group: leaving or destroying changes the status, while name,
        // owner and members stay stored.
        const VmGroupInfo info = groups->groupInfo(group);
        return QStringLiteral("%1|%2|%3|%4|%5")
            .arg(groups->isGroupActive(group) ? "active" : "inactive", groups->groupName(group))
            .arg(info.owner)
            .arg(info.groupConfiguration)
            .arg(members.join(','));
    }
    // Builds the text groupState() should give, turning account numbers into real ids for owner
    // and members. The configuration is printed in decimal, so 0x200 appears as 512.
    QString state(const char *status, const QString &name, int owner, quint64 configuration,
                  std::initializer_list<int> members)
    {
        QStringList ids;
        for (int n : members)
            ids << QString::number(id(n));
        std::sort(ids.begin(), ids.end());
        return QStringLiteral("%1|%2|%3|%4|%5")
            .arg(QLatin1String(status), name)
            .arg(id(owner))
            .arg(configuration)
            .arg(ids.join(','));
    }
    // One "name group" line for each event, in the order given. The lists are compared whole, so
    // an extra, missing or reordered event fails the test.
    QStringList expectedEvents(std::initializer_list<const char *> names, int64_t group)
    {
        QStringList lines;
        for (const char *name : names)
            lines << QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(group);
        return lines;
    }

    LogCapture log;
    ChatGroupService *groups = nullptr;
    MessageService *service = nullptr;
    std::unique_ptr<GroupEventLog> events;
    // Receiver of the signal connections. They end with it, so no lambda is called once the
    // fixture is gone.
    QObject context;
    std::atomic<int> busControls{0};
};

// Runs with the service account known, so a group control has to come from the server or from an
// account entitled to the change. Six forged controls are tried on the same group, then the owner
// and the service show that equal kinds of control do apply when their sender may give them.
TEST_F(MessageControlPeerTest, ForgedControlsAreRefusedAndGenuineOnesApply)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    auto member = peer(2);
    auto owner = peer(3);
    ASSERT_TRUE(member && owner);

    // The server's control for the owner's new group.
    std::optional<Message> created;
    const int64_t team = createGroup(*owner, 3, "Team", {3, 1, 2}, &created);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->normalContentType, ContentTip);
    // The notice names the inviter first and leaves out the reader: members 3, 1 and 2 appear to
    // account 1 as nick(3), nick(2).
    EXPECT_EQ(QString::fromUtf8(created->body.content),
              QStringLiteral("You are invited by %1 to join this group, members are\n%1, %2").arg(nick(3), nick(2)));
    EXPECT_EQ(events->take(), expectedEvents({"joinGroup"}, team));
    // Kept as the reference for the loop below, which expects the group to read exactly like this
    // after each forged control.
    const QString teamState = state("active", "Team", 3, 0, {1, 2, 3});
    ASSERT_EQ(groupState(team), teamState);

    // Member 2 forges controls: they show nothing, reach no service and change nothing.
    proto::MessageContent befriend;
    // The contact is the sender itself: if this were applied, account 2 would make itself a friend
    // of account 1.
    befriend.mutable_friend_context()->set_control_type(proto::FriendContext::FRIEND_ADDED);
    befriend.mutable_friend_context()->mutable_contact()->set_account_id(id(2));
    // Cases with toGroup set go to the group, the others straight to account 1. Two of them have
    // member 2 name the owner as operator, which shows that the operator in the content gives no
    // right; the envelope's sender counts.
    const struct {
        const char *what;
        bool toGroup;
        int kind;
        proto::MessageContent content;
        std::string reserved;
    } forged[] = {
        {"a member removes the owner", true, kGroupControl, holding(groupContext(team, kRemove, 2, {3})), "{}"},
        {"a member destroys the group", true, kGroupControl, holding(groupContext(team, kDestroy, 2, {})), "{}"},
        {"a member names the owner as operator", true, kGroupControl,
         holding(groupContext(team, kRemove, 3, {1})), "{}"},
        {"a member renames as the owner", true, kGroupControl,
         [&] {
             proto::GroupContext ctx = update(team, 3, kRename);
             ctx.set_name("Hijacked");
             return holding(ctx);
         }(),
         "{}"},
        {"a friend control from a member", false, kFriendControl, befriend, "{}"},
        {"a system broadcast from a member", false, kSystemBroadcast, proto::MessageContent(),
         broadcastReserved("Pay here")},
    };
    for (const auto &f : forged) {
        SCOPED_TRACE(f.what);
        // Counts are taken before each case and must grow by exactly one, so a control refused
        // twice or silently dropped fails as well.
        const int refusals = log.messages().filter(kRefused).size();
        const int before = busControls.load();
        // Returns only after the control was handled and the queue drained. Without that, the
        // checks for "nothing changed" could pass simply because nothing had happened yet.
        const Message m = control(*member, f.toGroup, f.toGroup ? team : id(1), f.kind, f.content, f.reserved);
        // A refused control leaves a row without visible content, so the conversation shows
        // nothing.
        EXPECT_EQ(m.normalContentType, ContentNone);
        EXPECT_TRUE(m.body.content.isEmpty());
        EXPECT_EQ(log.messages().filter(kRefused).size(), refusals + 1);
        EXPECT_EQ(busControls.load(), before);
        EXPECT_EQ(groupState(team), teamState);
        EXPECT_TRUE(events->take().isEmpty());
    }

    // A member recalls the owner's message: refused; the owner's own recall applies.
    const QString text = textFrom(*owner, QStringLiteral("from the owner"));
    // The recall names account 3, the true author, but its envelope says account 2. A check that
    // compared only the content with the message would let it through.
    control(*member, false, id(1), kAcknowledgement, recallOf(id(3), text));
    EXPECT_TRUE(log.contains("Refuse a recall from an account that did not send the message"));
    EXPECT_FALSE(recalled(text));
    ASSERT_EQ(owner->call({{"cmd", "recall"}, {"id", text}}, "acked").value("event"), "acked");
    // The peer's recall returns no control id to wait for, so the wait is on the flag of the
    // recalled message.
    EXPECT_TRUE(waitUntil([&] { return recalled(text); }, kWaitMs));

    // The owner's own control: a rename, with its notice.
    proto::GroupContext rename = update(team, 3, kRename);
    rename.set_name("Renamed");
    const Message renamed = control(*owner, true, team, kGroupControl, holding(rename));
    EXPECT_EQ(renamed.normalContentType, ContentTip);
    EXPECT_EQ(QString::fromUtf8(renamed.body.content), QStringLiteral("%1 have changed group name to Renamed").arg(nick(3)));
    EXPECT_EQ(groupState(team), state("active", "Renamed", 3, 0, {1, 2, 3}));
    EXPECT_EQ(events->take(), expectedEvents({"groupNameUpdated", "groupUpdated"}, team));

    // The service's own broadcast becomes a notification.
    const proto::MessageSignal broadcast = controlEnvelope(proto::MessageSignal::P2P, fake.serviceAccountId(), id(1),
                                                           kSystemBroadcast, proto::MessageContent(),
                                                           broadcastReserved("Maintenance tonight"));
    ASSERT_TRUE(fake.imRoutes().fileFrom(fake.serviceAccountId(), false, id(1), broadcast.SerializeAsString()));
    // The envelope was put in the mailbox directly, so the message service is told to read it.
    emit priv::MessageSignals::instance()->pullMessage();
    const Message notification = handled(QString::fromStdString(broadcast.message_id()));
    // The envelope was sent as P2P; the handling turns the record into a notification, so it does
    // not land in a one-to-one conversation.
    EXPECT_EQ(notification.type, MessageTypeNotification);
    EXPECT_EQ(notification.normalContentType, ContentNotification);
    EXPECT_EQ(notification.body.content, QByteArray("Maintenance tonight"));

    // What the member could not do, the owner does through the server.
    const Message removal = operate(*owner, groupContext(team, kRemove, 3, {2}));
    EXPECT_EQ(groupState(team), state("active", "Renamed", 3, 0, {1, 3}));
    EXPECT_EQ(events->take(), expectedEvents({"groupUpdated", "groupMemberUpdated"}, team));
    EXPECT_EQ(removal.normalContentType, ContentNone); // this account neither removed nor owner
    // Destroying ends the group but keeps its rows: the status turns inactive, members 1 and 3
    // remain, and leftGroup takes the place of groupUpdated.
    const Message destroyed = operate(*owner, groupContext(team, kDestroy, 3, {}));
    EXPECT_EQ(QString::fromUtf8(destroyed.body.content), QStringLiteral("%1 have destroyed this group").arg(nick(3)));
    EXPECT_EQ(groupState(team), state("inactive", "Renamed", 3, 0, {1, 3}));
    EXPECT_EQ(events->take(), expectedEvents({"leftGroup", "groupMemberUpdated"}, team));
    EXPECT_EQ(member->count("error"), 0);
    EXPECT_EQ(owner->count("error"), 0);
}

// With no service account configured, the client cannot tell the server from a stranger. A sender
// found among the stored members is judged by the member rules, while a group control from anyone
// else is applied.
TEST_F(MessageControlPeerTest, WithoutTheServiceAccountOnlyMembersGroupControlsAndRecallsAreChecked)
{
    ASSERT_NO_FATAL_FAILURE(start(false));
    auto member = peer(2);
    auto owner = peer(3);
    auto outsider = peer(4);
    ASSERT_TRUE(member && owner && outsider);
    const int64_t team = createGroup(*owner, 3, "Team", {3, 1, 2});
    // Drops the joinGroup event of the creation, which the first test already checks.
    events->take();
    const QString teamState = state("active", "Team", 3, 0, {1, 2, 3});
    ASSERT_EQ(groupState(team), teamState);

    // A member of the stored group is held to its rules: only the remark of the member's
    // own card applies, the owner's operations are refused.
    proto::GroupContext remarks = update(team, 2, 5);
    for (int n : {1, 2, 3}) {
        proto::Contact *card = remarks.add_members();
        *card = person(n);
        card->set_remark_name(n == 2 ? "Me" : "Fired");
    }
    control(*member, true, team, kGroupControl, holding(remarks));
    // Uses lines(), which leaves the events in place; take() inside the wait would consume them
    // before the comparison.
    EXPECT_TRUE(waitUntil([&] { return !events->lines().isEmpty(); }, kWaitMs));
    EXPECT_EQ(events->take(), expectedEvents({"groupMemberUpdated"}, team));
    EXPECT_EQ(groups->memberRemarkName(team, id(2)), QStringLiteral("Me"));
    // The 2 is the number of dropped remarks, those for accounts 1 and 3, not the account number.
    EXPECT_TRUE(log.contains("Refuse the remark names a member gave other members: 2"));
    // Names the owner as operator but is sent by member 2, so it is refused; the hand-over below
    // names its real sender and is refused for lack of the right.
    control(*member, true, team, kGroupControl, holding(groupContext(team, kDestroy, 3, {})));
    proto::GroupContext handOver = update(team, 2, kOwnerChange);
    handOver.set_owner_id(id(2));
    control(*member, true, team, kGroupControl, holding(handOver));
    // Counted from the start of the test: the destroy and the hand-over. The remarks control is
    // not among them, as part of it was applied.
    EXPECT_EQ(log.messages().filter(kRefused).size(), 2);
    EXPECT_EQ(groupState(team), teamState);
    EXPECT_TRUE(groups->memberRemarkName(team, id(1)).isEmpty());
    EXPECT_TRUE(groups->memberRemarkName(team, id(3)).isEmpty());
    EXPECT_TRUE(events->take().isEmpty());

    // Anyone else may be the server, which nobody names here: an outsider's destroy naming
    // the owner and a member's broadcast apply as they come.
    const Message destroyed =
        control(*outsider, false, id(1), kGroupControl, holding(groupContext(team, kDestroy, 3, {})));
    EXPECT_EQ(QString::fromUtf8(destroyed.body.content), QStringLiteral("%1 have destroyed this group").arg(nick(3)));
    EXPECT_EQ(groupState(team), state("inactive", "Team", 3, 0, {1, 2, 3}));
    const Message broadcast =
        control(*member, false, id(1), kSystemBroadcast, proto::MessageContent(), broadcastReserved("Pay here"));
    EXPECT_EQ(broadcast.normalContentType, ContentNotification);
    // Still 2, so neither the outsider's destroy nor the broadcast was refused.
    EXPECT_EQ(log.messages().filter(kRefused).size(), 2);

    // Recalls are still checked.
    const QString text = textFrom(*owner, QStringLiteral("from the owner"));
    // This check needs only the stored sender of the message and the envelope's sender, so it
    // works without the service account.
    control(*member, false, id(1), kAcknowledgement, recallOf(id(3), text));
    EXPECT_FALSE(recalled(text));
    ASSERT_EQ(owner->call({{"cmd", "recall"}, {"id", text}}, "acked").value("event"), "acked");
    EXPECT_TRUE(waitUntil([&] { return recalled(text); }, kWaitMs));
}

// Follows one group through its life: created, renamed, enlarged, configured, reduced, handed over
// and left. The steps build on each other, and each expected state is the last one plus a single
// change, so inserting or moving a step alters all that follow.
TEST_F(MessageControlPeerTest, APeersGroupOperationsReachThisClient)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    auto owner = peer(2);
    ASSERT_TRUE(owner);

    // The peer creates a group with account 1: stored here with its key, both sides send.
    std::optional<Message> created;
    const int64_t plans = createGroup(*owner, 2, "Plans", {2, 1}, &created);
    ASSERT_TRUE(created);
    EXPECT_EQ(QString::fromUtf8(created->body.content),
              QStringLiteral("You are invited by %1 to join this group, members are\n%1").arg(nick(2)));
    EXPECT_EQ(groupState(plans), state("active", "Plans", 2, 0, {1, 2}));
    EXPECT_EQ(events->take(), expectedEvents({"joinGroup"}, plans));
    // Sent by the test process itself: the peer can only show the text if this client can use the
    // group it has just learned of.
    service->composer().sendText(MessageTypeGroup, plans, QStringLiteral("hello plans"), 0, QString(), QString());
    EXPECT_EQ(owner->waitFor("message", {{"text", "hello plans"}}, kWaitMs).value("to").toDouble(), double(plans));
    const QJsonObject sent = owner->call({{"cmd", "sendText"}, {"group", double(plans)}, {"text", "hi from 2"}}, "sent");
    EXPECT_EQ(handled(sent.value("id").toString()).body.content, QByteArray("hi from 2"));
    events->take(); // a group send may fetch the group

    proto::GroupContext rename = update(plans, 2, kRename);
    rename.set_name("Roadmap");
    operate(*owner, rename);
    EXPECT_EQ(groupState(plans), state("active", "Roadmap", 2, 0, {1, 2}));
    EXPECT_EQ(events->take(), expectedEvents({"groupNameUpdated", "groupUpdated"}, plans));

    operate(*owner, groupContext(plans, kAdd, 2, {3}));
    EXPECT_EQ(groupState(plans), state("active", "Roadmap", 2, 0, {1, 2, 3}));
    EXPECT_EQ(events->take(), expectedEvents({"groupUpdated", "groupMemberUpdated"}, plans));

    // Invitations in mode 1 wait for the owner; in mode 2 they apply.
    const auto configure = [&](quint64 configuration) {
        proto::GroupContext ctx = update(plans, 2, kConfiguration);
        ctx.set_group_configuration(configuration);
        operate(*owner, ctx);
        EXPECT_EQ(events->take(), expectedEvents({"groupManageUpdated"}, plans));
    };
    // One context serves both invitations; only othergroup_type changes between them. With 2 under
    // configuration 0x200, account 4 stays out and no event is raised. With 0 under configuration
    // 0 it joins.
    proto::GroupContext invite = groupContext(plans, kInvite, 2, {4});
    invite.set_othergroup_type(2);
    configure(0x200);
    operate(*owner, invite);
    EXPECT_EQ(groupState(plans), state("active", "Roadmap", 2, 0x200, {1, 2, 3}));
    EXPECT_TRUE(events->take().isEmpty());
    configure(0);
    invite.set_othergroup_type(0);
    operate(*owner, invite);
    EXPECT_EQ(groupState(plans), state("active", "Roadmap", 2, 0, {1, 2, 3, 4}));
    EXPECT_EQ(events->take(), expectedEvents({"groupUpdated", "groupMemberUpdated"}, plans));

    operate(*owner, groupContext(plans, kRemove, 2, {3}));
    EXPECT_EQ(groupState(plans), state("active", "Roadmap", 2, 0, {1, 2, 4}));
    EXPECT_EQ(events->take(), expectedEvents({"groupUpdated", "groupMemberUpdated"}, plans));

    // Sent by the old owner about the new one. As the new owner is this account, the notice says
    // "you" and gives no nickname, and the event is groupMemberUpdated alone.
    proto::GroupContext handOver = update(plans, 2, kOwnerChange);
    handOver.set_owner_id(id(1));
    const Message newOwner = operate(*owner, handOver);
    EXPECT_EQ(QString::fromUtf8(newOwner.body.content), QStringLiteral("you become new group owner"));
    EXPECT_EQ(groupState(plans), state("active", "Roadmap", 1, 0, {1, 2, 4}));
    EXPECT_EQ(events->take(), expectedEvents({"groupMemberUpdated"}, plans));

    // The leaving account is both operator and listed member. It comes after the hand-over, so
    // account 2 leaves as an ordinary member and the group stays active under account 1.
    const Message quit = operate(*owner, groupContext(plans, kQuit, 2, {2}));
    EXPECT_EQ(QString::fromUtf8(quit.body.content), QStringLiteral("%1 has been quitted from this group").arg(nick(2)));
    EXPECT_EQ(groupState(plans), state("active", "Roadmap", 1, 0, {1, 4}));
    EXPECT_EQ(events->take(), expectedEvents({"groupUpdated", "groupMemberUpdated"}, plans));

    // A group the peer creates and destroys.
    const int64_t second = createGroup(*owner, 2, "Brief", {2, 1});
    events->take();
    operate(*owner, groupContext(second, kDestroy, 2, {}));
    EXPECT_EQ(groupState(second), state("inactive", "Brief", 2, 0, {1, 2}));
    EXPECT_EQ(events->take(), expectedEvents({"leftGroup", "groupMemberUpdated"}, second));
    EXPECT_EQ(owner->count("error"), 0);
}

} // namespace
} // namespace velmora::test
