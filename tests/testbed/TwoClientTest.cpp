// Two and more clients exchanging real cipher text through the fake IM service and a real
// broker over TLS: the test process signed in as A through the crypto service, and peers
// in processes of their own; then the same with the fake service as a process. Also the
// peer's handling of bad input and that nothing it starts outlives it.

#include "ChildProcess.h"
#include "FakeImAccounts.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "LocalPeer.h"
#include "PeerLaunch.h"
#include "SignalWait.h"
#include "TestBedChecks.h"
#include "business/proto/MessageSignal.pb.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Both texts hold characters outside ASCII, so comparing them at the receiver also checks that the
// encoding survives JSON, encryption and decryption. They are also what the filed envelopes are
// searched for.
const QString kTextToB = QStringLiteral("Guten Tag, B \u4f60\u597d");
const QString kTextToA = QStringLiteral("Reply to A: \u00e9t\u00e9");

double id(const FakeAccount &account)
{
    // Ids travel in the commands and events as JSON numbers, which are compared as doubles here. A
    // double holds whole numbers exactly up to 2^53.
    return double(account.id);
}

// Position of the first event named name, or -1.
int firstIndex(const QList<QJsonObject> &events, const QString &name, const QJsonObject &matching = {})
{
    for (int i = 0; i < events.size(); ++i) {
        // Starts as the name check and then takes in each wanted field. The inner loop stops at
        // the first mismatch, and with an empty matching the name alone decides. A field the event
        // lacks reads as undefined and so differs from a wanted value.
        bool all = events[i].value("event").toString() == name;
        for (auto it = matching.constBegin(); all && it != matching.constEnd(); ++it)
            all = events[i].value(it.key()) == it.value();
        if (all)
            return i;
    }
    return -1;
}

// GoogleTest builds a new fixture for each test, so each has its own service and the session
// counts start from zero. Peers are locals of the test body and are gone before the service member
// is destroyed.
class TwoClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.start()) << service.error(); }

    std::unique_ptr<ChildLink> signedInPeer(int n, const QString &device = QStringLiteral("pc"))
    {
        // The device is part of the name, so two devices of one account get different names:
        // account 1 gives "peer-1-pc" and "peer-1-phone".
        auto peer = startPeer(serverOf(service), QStringLiteral("peer-%1-").arg(n) + device);
        if (!peer) {
            // The ASSERT macros need a function returning void, so the failure is recorded here
            // and the null pointer handed back. Callers must check it before using the peer.
            ADD_FAILURE() << "vm_peer did not start";
            return peer;
        }
        // A refused sign-in is recorded as a failure, but the peer is still returned: a pointer
        // that is not null does not prove that the account is signed in.
        EXPECT_EQ(peer->signIn(service.account(n), device).value("event"), "signedIn");
        return peer;
    }

    FakeImService service;
};

} // namespace

// A (this process) and B (vm_peer) write to each other: each opens the other's cipher
// text, the fake holds no plain text, the receiver sees the server's time and work id of
// the sender's reply, and B pulls because of the broker's notice.
TEST_F(TwoClientTest, TextsBothWaysThroughTheFakeAndTheBroker)
{
    LocalPeer a(serverOf(service));
    ASSERT_TRUE(a.ok());
    ASSERT_EQ(a.signIn(service.account(1)).value("event"), "signedIn");
    auto b = signedInPeer(2);
    ASSERT_TRUE(b);

    const QJsonObject sent = a.call({{"cmd", "sendText"}, {"to", id(service.account(2))}, {"text", kTextToB}}, "sent");
    // A command that fails comes back as an error event, so the event's name is checked before its
    // fields are used; the whole event is printed to show the reason.
    ASSERT_EQ(sent.value("event"), "sent") << QJsonDocument(sent).toJson().constData();
    EXPECT_EQ(sent.value("result").toInt(), 1);
    const QJsonObject got = b->waitFor("message", {{"id", sent.value("id")}});
    ASSERT_FALSE(got.isEmpty());
    EXPECT_EQ(got.value("text").toString(), kTextToB);
    EXPECT_EQ(got.value("from").toDouble(), id(service.account(1)));
    EXPECT_EQ(got.value("workId"), sent.value("workId"));
    EXPECT_EQ(got.value("time"), sent.value("time"));
    // Times are in milliseconds: 1.6e12 lies in September 2020. A missing time reads as 0 and one
    // in seconds would be near 1.7e9, and both fail here.
    EXPECT_GT(sent.value("time").toDouble(), 1.6e12);
    // Copied only after the wait for the message has returned, so the list already holds it and
    // the two positions can be compared.
    const QList<QJsonObject> bEvents = b->events();
    const int notice = firstIndex(bEvents, "notice");
    ASSERT_GE(notice, 0);
    // If the message were not in the list, firstIndex would give -1, which is below any valid
    // notice position, and this would fail too.
    EXPECT_LT(notice, firstIndex(bEvents, "message", {{"id", sent.value("id")}}));

    const QJsonObject reply = b->call({{"cmd", "sendText"}, {"to", id(service.account(1))}, {"text", kTextToA}}, "sent");
    ASSERT_EQ(reply.value("event"), "sent");
    const QJsonObject back = a.waitFor("message", {{"id", reply.value("id")}});
    EXPECT_EQ(back.value("text").toString(), kTextToA);
    EXPECT_EQ(back.value("workId"), reply.value("workId"));

    // Comes last so that the envelopes of both directions have been filed by the time they are
    // searched.
    expectNoPlaintext(filedEnvelopes(service), {kTextToB, kTextToA});
}

// A group of A, B and C: A's message reaches B and C and not D; a file from B reaches A
// with the same SHA-256.
TEST_F(TwoClientTest, GroupMessageReachesItsMembersAndAFileArrivesWhole)
{
    LocalPeer a(serverOf(service));
    ASSERT_TRUE(a.ok());
    ASSERT_EQ(a.signIn(service.account(1)).value("event"), "signedIn");
    auto b = signedInPeer(2);
    auto c = signedInPeer(3);
    auto d = signedInPeer(4);
    ASSERT_TRUE(b && c && d);

    // The group is made directly at the service, with A as owner and B and C as members. D is
    // signed in but left out, to show who must not be reached.
    const int64_t group =
        service.imRoutes().createGroup(service.account(1).id, "Team", {service.account(2).id, service.account(3).id});
    ASSERT_GT(group, 0);
    // Both members must have learned of the group before A writes to it, so that the message does
    // not race the news of the group.
    for (ChildLink *member : {b.get(), c.get()})
        EXPECT_FALSE(member->waitFor("groupControl", {{"group", double(group)}}).isEmpty());

    const QString text = QStringLiteral("to the team");
    const QJsonObject sent = a.call({{"cmd", "sendText"}, {"group", double(group)}, {"text", text}}, "sent");
    ASSERT_EQ(sent.value("event"), "sent") << QJsonDocument(sent).toJson().constData();
    for (ChildLink *member : {b.get(), c.get()}) {
        const QJsonObject got = member->waitFor("message", {{"id", sent.value("id")}});
        EXPECT_EQ(got.value("text").toString(), text);
        EXPECT_EQ(got.value("type"), "group");
    }
    // Looks into D's mailbox for each device at the service, since a client that has shown nothing
    // might just not have fetched yet. An envelope that does not parse fails the test instead of
    // being passed over.
    for (FakeDevice device : allDevices()) {
        for (const std::string &envelope : service.imRoutes().mailbox(service.account(4).id, device)) {
            proto::MessageSignal signal;
            ASSERT_TRUE(signal.ParseFromString(envelope));
            EXPECT_NE(signal.message_id(), sent.value("id").toString().toStdString());
        }
    }
    EXPECT_EQ(d->count("message"), 0);

    QString sha256;
    // 300 * 1024 + 7 is 307207 bytes, which leaves 7 over when divided by 16, so the file does not
    // end on a whole cipher block.
    const QString path = writeRandomFile("from-b.bin", 300 * 1024 + 7, &sha256);
    const QJsonObject file = b->call({{"cmd", "sendFile"}, {"to", id(service.account(1))}, {"path", path}}, "sent");
    ASSERT_EQ(file.value("event"), "sent") << QJsonDocument(file).toJson().constData();
    const QJsonObject arrived = a.waitFor("message", {{"id", file.value("id")}});
    ASSERT_FALSE(arrived.isEmpty());
    EXPECT_EQ(arrived.value("file").toObject().value("sha256").toString(), sha256);
    EXPECT_EQ(arrived.value("file").toObject().value("name").toString(), "from-b.bin");
    expectNoPlaintext(filedEnvelopes(service), {text});
}

// Receipts and recalls reach the other side; read positions go between A's PC (this
// process) and A's phone (a peer), which also gets a copy of what A sent.
TEST_F(TwoClientTest, ReceiptsRecallsAndReadPositions)
{
    LocalPeer a(serverOf(service));
    ASSERT_TRUE(a.ok());
    ASSERT_EQ(a.signIn(service.account(1)).value("event"), "signedIn");
    auto b = signedInPeer(2);
    // The same account as A, signed in a second time as another device while the PC stays signed
    // in.
    auto phone = signedInPeer(1, QStringLiteral("phone"));
    ASSERT_TRUE(b && phone);

    const QJsonObject sent =
        b->call({{"cmd", "sendText"}, {"to", id(service.account(1))}, {"text", "read me"}, {"receipt", true}}, "sent");
    const QJsonObject got = a.waitFor("message", {{"id", sent.value("id")}});
    EXPECT_TRUE(got.value("receipt").toBool());
    // The command names the message by its id alone, so it must come after A has received it; an
    // unknown id is answered with an error.
    EXPECT_EQ(a.call({{"cmd", "receipt"}, {"id", sent.value("id")}}, "acked").value("event"), "acked");
    // The receipt and the later recall concern the same message id, so ackType tells them apart: 2
    // is awaited for the receipt, 4 for the recall.
    const QJsonObject receipt = b->waitFor("ack", {{"id", sent.value("id")}, {"ackType", 2}});
    EXPECT_EQ(receipt.value("from").toDouble(), id(service.account(1)));

    EXPECT_EQ(b->call({{"cmd", "recall"}, {"id", sent.value("id")}}, "acked").value("event"), "acked");
    const QJsonObject recall = a.waitFor("ack", {{"id", sent.value("id")}, {"ackType", 4}});
    EXPECT_EQ(recall.value("ackedSender").toDouble(), id(service.account(2)));

    const QJsonObject own = a.call({{"cmd", "sendText"}, {"to", id(service.account(2))}, {"text", "copy"}}, "sent");
    EXPECT_EQ(phone->waitFor("message", {{"id", own.value("id")}}).value("text"), "copy");

    // Kept apart from the command built from it, so that the received detail can be compared as a
    // whole: an extra, lost or changed field makes the objects differ. The odd milliseconds in
    // readTs would reveal rounding to seconds.
    const QJsonObject position{{"session", id(service.account(2))}, {"sessionType", 2}, {"readTs", 1700000001234.0}};
    QJsonObject publish = position;
    publish.insert("cmd", "readPosition");
    EXPECT_TRUE(a.call(publish, "published").value("delivered").toBool());
    const QJsonArray details = phone->waitFor("readPosition").value("details").toArray();
    ASSERT_EQ(details.size(), 1);
    EXPECT_EQ(details[0].toObject(), position);
    // The same position now goes the other way, from the phone to the PC.
    EXPECT_TRUE(phone->call(publish, "published").value("delivered").toBool());
    EXPECT_EQ(a.waitFor("readPosition").value("details").toArray().size(), 1);
}

// Bad commands give error events and the peer goes on; a refused sign-in carries the
// server's code; at the end of its input the peer signs out and ends.
TEST_F(TwoClientTest, PeerSurvivesBadInputAndSignsOutAtTheEnd)
{
    auto peer = startPeer(serverOf(service), "bad-input");
    ASSERT_TRUE(peer);
    // Written raw, because the other calls take a JSON object and could not produce a malformed
    // line.
    peer->write("this is no JSON\n");
    EXPECT_EQ(peer->waitFor("error").value("message"), "not a JSON object");
    // An unknown command, a send before any sign-in, and a sign-in without a password.
    const QJsonObject badCommands[] = {
        {{"cmd", "fly"}},
        {{"cmd", "sendText"}, {"to", 20001}, {"text", "early"}},
        {{"cmd", "signIn"}, {"mobile", "+8613800000002"}},
    };
    // The awaited event is "none" because no success is expected; call returns with the error
    // event instead.
    for (const QJsonObject &command : badCommands)
        EXPECT_EQ(peer->call(command, "none").value("event"), "error") << command.value("cmd").toString().toStdString();

    // A copy, so the service's own account keeps its right password for the sign-in further down.
    FakeAccount wrong = service.account(2);
    wrong.password = "not the password";
    const QJsonObject refused = peer->signIn(wrong);
    EXPECT_EQ(refused.value("event"), "error");
    EXPECT_EQ(refused.value("code").toInt(), 10000200);
    EXPECT_EQ(service.accounts().sessionCount(), 0u);

    ASSERT_EQ(peer->signIn(service.account(2)).value("event"), "signedIn");
    // With a session in place these fail for their content: no text, no recipient, an unknown
    // account, an unknown message and an unreadable path.
    const QJsonObject signedInBad[] = {
        {{"cmd", "sendText"}, {"to", id(service.account(1))}},
        {{"cmd", "sendText"}, {"text", "to nobody"}},
        {{"cmd", "sendText"}, {"to", 777}, {"text", "to an unknown account"}},
        {{"cmd", "receipt"}, {"id", "no-such-message"}},
        {{"cmd", "sendFile"}, {"to", id(service.account(1))}, {"path", "/no/such/file"}},
    };
    for (const QJsonObject &command : signedInBad)
        EXPECT_EQ(peer->call(command, "none").value("event"), "error") << QJsonDocument(command).toJson().constData();
    EXPECT_EQ(peer->call({{"cmd", "sendText"}, {"to", id(service.account(1))}, {"text", "still here"}}, "sent")
                  .value("event"),
              "sent");

    // Exactly one session: neither the refused sign-in nor the failed commands left another
    // behind.
    EXPECT_EQ(service.accounts().sessionCount(), 1u);
    EXPECT_EQ(peer->finish(), 0);
    // The session is gone at the service too, so the peer really signed out and did not merely
    // exit.
    EXPECT_EQ(service.accounts().sessionCount(), 0u);
    EXPECT_GE(peer->count("signedOut"), 1);
}

// vm_fake_service as a process with two peers: text, group and file; its envelopes hold
// no plain text.
TEST(TwoClientProcesses, PeersThroughTheFakeServiceProgram)
{
    FakeServiceProcess fake(4);
    ASSERT_TRUE(fake.ready());
    auto b = startPeer(fake.server(), "b");
    auto c = startPeer(fake.server(), "c");
    auto d = startPeer(fake.server(), "d");
    ASSERT_TRUE(b && c && d);
    ASSERT_EQ(b->signIn(fake.account(2)).value("event"), "signedIn");
    ASSERT_EQ(c->signIn(fake.account(3)).value("event"), "signedIn");
    ASSERT_EQ(d->signIn(fake.account(4)).value("event"), "signedIn");

    const QJsonObject sent = b->call({{"cmd", "sendText"}, {"to", id(fake.account(3))}, {"text", kTextToB}}, "sent");
    ASSERT_EQ(sent.value("event"), "sent");
    const QJsonObject got = c->waitFor("message", {{"id", sent.value("id")}});
    EXPECT_EQ(got.value("text").toString(), kTextToB);
    EXPECT_EQ(got.value("workId"), sent.value("workId"));

    // The service runs in another process, so its routes cannot be called directly as in the
    // fixture's tests; groups and filed envelopes are asked for by command.
    const QJsonObject created = fake.call({{"cmd", "createGroup"},
                                           {"owner", id(fake.account(2))},
                                           {"name", "Pair"},
                                           {"members", QJsonArray{id(fake.account(3))}}},
                                          "groupCreated");
    ASSERT_EQ(created.value("event"), "groupCreated");
    const double group = created.value("group").toDouble();
    // C is the one who writes to the group next, so it must know of the group first.
    ASSERT_FALSE(c->waitFor("groupControl", {{"group", group}}).isEmpty());
    const QJsonObject toGroup = c->call({{"cmd", "sendText"}, {"group", group}, {"text", kTextToA}}, "sent");
    EXPECT_EQ(b->waitFor("message", {{"id", toGroup.value("id")}}).value("text").toString(), kTextToA);

    QString sha256;
    // 65536 bytes, an exact multiple of 16, so this file ends on a whole cipher block.
    const QString path = writeRandomFile("from-c.bin", 64 * 1024, &sha256);
    const QJsonObject file = c->call({{"cmd", "sendFile"}, {"to", id(fake.account(2))}, {"path", path}}, "sent");
    ASSERT_EQ(file.value("event"), "sent");
    EXPECT_EQ(b->waitFor("message", {{"id", file.value("id")}}).value("file").toObject().value("sha256").toString(),
              sha256);
    EXPECT_EQ(d->count("message"), 0);

    std::vector<std::string> envelopes;
    // The envelopes come as base64 because JSON cannot carry raw bytes. They must be decoded
    // before the search: plain text inside base64 would not be found, and the check would pass
    // whatever they held.
    for (const QJsonValue &filed : fake.call({{"cmd", "filed"}}, "filed").value("envelopes").toArray())
        envelopes.push_back(QByteArray::fromBase64(filed.toObject().value("envelope").toString().toLatin1()).toStdString());
    expectNoPlaintext(envelopes, {kTextToB, kTextToA});
    EXPECT_EQ(fake.call({{"cmd", "burn"}}, "none").value("event"), "error");

    EXPECT_EQ(b->finish(), 0);
    EXPECT_EQ(fake.finish(), 0);
    // The broker is a process of its own, so the service's exit code says nothing about it. Its
    // end may lag a little, hence the polling for up to 10 seconds.
    EXPECT_TRUE(waitUntil([&] { return processGone(fake.brokerPid()); }, 10000));
}

// Killed outright, the fake service program takes its broker with it.
TEST(TwoClientProcesses, KilledFakeServiceLeavesNoBroker)
{
    FakeServiceProcess fake(2);
    ASSERT_TRUE(fake.ready());
    // This and the next check establish that the broker was running; otherwise one that never
    // started would count as gone and the test would prove nothing.
    ASSERT_GT(fake.brokerPid(), 0);
    ASSERT_FALSE(processGone(fake.brokerPid()));
    ::kill(pid_t(fake.pid()), SIGKILL);
    // SIGKILL cannot be caught, so no cleanup code in the service program can have ended the
    // broker.
    EXPECT_TRUE(waitUntil([&] { return processGone(fake.brokerPid()); }, 10000));
}
