// Two headless velmora clients (vm_client: the program's whole engine without screens)
// signed in as accounts 1 and 2 through the login's password road, against the fake IM
// service with its broker over TLS, and vm_peer as account 1's phone. One signed-in bed
// serves every case: what one side sends, the other stores decrypted (texts, pictures with
// their thumbnails, a voice note, a video, a file), in one-to-one conversations and in a
// group whose members change, across a sign-out; receipts, recalls, unread counts and
// read positions (with the phone) reach the other side; the fake keeps no plain text or
// file, and each account's databases open only with their key.

#include "ChildLink.h"
#include "ChildProcess.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "MediaTestClips.h"
#include "MqttBroker.h"
#include "PeerLaunch.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "TestBedChecks.h"
#include "ToolRun.h"

#include <QColor>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace velmora::test;

namespace {

constexpr int kWaitMs = 60000 * kSlowdown;
// Content types on the wire.
constexpr int kImage = 2;
constexpr int kVoice = 3;
constexpr int kVideo = 4;
constexpr int kOtherFile = 13;
// The notices a client writes into a conversation.
constexpr int kNotice = 100;
// The session type of a one-to-one conversation in read positions.
constexpr int kP2PSession = 2;

class EngineClientsTest : public ::testing::Test {
protected:
    // The bed every case shares; the children are declared after the service, so they end
    // before it stops.
    struct Bed {
        FakeImService service{FakeImService::withAccounts(3)};
        std::unique_ptr<ChildLink> one;
        std::unique_ptr<ChildLink> two;
        std::unique_ptr<ChildLink> phone; // vm_peer as account 1's phone
        std::string problem;              // why the bed is not ready; empty once it is

        void start()
        {
            if (!service.start()) {
                problem = "fake service: " + service.error();
                return;
            }
            const Peer::Server server = serverOf(service);
            one = startJsonProgram(QStringLiteral(VM_CLIENT_PATH), server, QStringLiteral("client-1"), kWaitMs);
            two = startJsonProgram(QStringLiteral(VM_CLIENT_PATH), server, QStringLiteral("client-2"), kWaitMs);
            phone = startPeer(server, QStringLiteral("phone-1"));
            if (!one || !two || !phone) {
                problem = "a program did not start";
                return;
            }
            // Both clients sign in at the same time.
            for (auto [client, n] : {std::pair{one.get(), 1}, std::pair{two.get(), 2}}) {
                QJsonObject signIn = signInCommand(service.account(n));
                signIn.insert("tag", "bed");
                client->command(signIn);
            }
            for (auto [client, n] : {std::pair{one.get(), 1}, std::pair{two.get(), 2}}) {
                const QJsonObject signedIn = client->waitFor(QStringLiteral("signedIn"), {{"tag", "bed"}}, kWaitMs);
                if (signedIn.value("account").toDouble() != double(service.account(n).id))
                    problem = "client " + std::to_string(n) + " did not sign in";
            }
            if (phone->signIn(service.account(1), QStringLiteral("phone")).value("event") != "signedIn")
                problem = "the phone did not sign in";
        }
    };

    static void SetUpTestSuite()
    {
        bed = new Bed;
        bed->start();
    }

    // No text any client saw is in the clear at the fake; both clients sign out and end by
    // themselves; nothing the bed started is left.
    static void TearDownTestSuite()
    {
        std::vector<qint64> pids;
        if (bed->problem.empty()) {
            const QStringList texts = textsSeen();
            EXPECT_FALSE(texts.isEmpty());
            expectNoPlaintext(filedEnvelopes(bed->service), texts);
            pids = {bed->one->pid(), bed->two->pid(), bed->phone->pid(), bed->service.broker().pid()};
            for (ChildLink *client : {bed->one.get(), bed->two.get()}) {
                EXPECT_EQ(client->call({{"cmd", "signOut"}}, QStringLiteral("signedOut"), kWaitMs).value("event"),
                          "signedOut");
                EXPECT_EQ(client->finish(), 0);
            }
        }
        delete bed;
        bed = nullptr;
        for (qint64 pid : pids)
            EXPECT_TRUE(processGone(pid)) << pid;
    }

    // Every text of a message either client reported, sent or received.
    static QStringList textsSeen()
    {
        QSet<QString> texts;
        for (ChildLink *client : {bed->one.get(), bed->two.get()}) {
            for (const QJsonObject &event : client->events()) {
                if (event.value("event") == QLatin1String("message") && event.value("contentType").toInt() != kNotice
                    && !event.value("text").toString().isEmpty())
                    texts.insert(event.value("text").toString());
            }
        }
        return texts.values();
    }

    void SetUp() override { ASSERT_TRUE(bed->problem.empty()) << bed->problem; }

    static QJsonObject signInCommand(const FakeAccount &account)
    {
        return {{"cmd", "signIn"},
                {"mobile", QString::fromStdString(account.mobile)},
                {"password", QString::fromStdString(account.password)}};
    }

    static double id(int n) { return double(bed->service.account(n).id); }
    static ChildLink &one() { return *bed->one; }
    static ChildLink &two() { return *bed->two; }
    static ChildLink &phone() { return *bed->phone; }

    // Sends text from a client; the sender's record once it is SENT.
    static QJsonObject sendText(ChildLink &from, const char *key, double target, const QString &text)
    {
        from.command({{"cmd", "sendText"}, {key, target}, {"text", text}});
        const QJsonObject sent = from.waitFor(QStringLiteral("message"),
                                              {{"direction", "out"}, {"text", text}, {"state", "SENT"}}, kWaitMs);
        EXPECT_FALSE(sent.isEmpty()) << text.toStdString();
        return sent;
    }
    // The receiving client's decrypted record of text.
    static QJsonObject received(ChildLink &to, const QString &text)
    {
        return to.waitFor(QStringLiteral("message"), {{"direction", "in"}, {"text", text}, {"state", "DECRYPTED"}},
                          kWaitMs);
    }
    // The text of the first notice in the group's conversation after mark.
    static QString notice(ChildLink &client, double group, int mark)
    {
        return client.waitFor(QStringLiteral("message"), {{"contentType", kNotice}, {"dialog", group}}, kWaitMs, mark)
            .value("text")
            .toString();
    }
    static QString nick(int n) { return QString::fromStdString(bed->service.account(n).nickName); }
    // What the client stores of the group, once it is what done says (or the last answer).
    static QJsonObject storedGroup(ChildLink &client, double group, const std::function<bool(const QJsonObject &)> &done)
    {
        QJsonObject stored;
        waitUntil(
            [&] {
                stored = client.call({{"cmd", "group"}, {"group", group}}, QStringLiteral("group"), kWaitMs);
                return done(stored);
            },
            kWaitMs);
        return stored;
    }
    // "id:name" of each stored member, sorted.
    static QStringList memberCards(const QJsonObject &stored)
    {
        QStringList cards;
        for (const QJsonValue &member : stored.value("members").toArray())
            cards << QStringLiteral("%1:%2")
                         .arg(qint64(member.toObject().value("id").toDouble()))
                         .arg(member.toObject().value("name").toString());
        cards.sort();
        return cards;
    }
    static QString card(int n) { return QStringLiteral("%1:%2").arg(qint64(id(n))).arg(nick(n)); }
    // The members the group settings' search finds for keyword.
    static QJsonArray foundMembers(ChildLink &client, double group, const QString &keyword)
    {
        return client.call({{"cmd", "searchMembers"}, {"group", group}, {"keyword", keyword}}, QStringLiteral("members"),
                           kWaitMs)
            .value("ids")
            .toArray();
    }
    // Opens the client's conversation with account peer, as the user does.
    static QJsonObject read(ChildLink &client, double peer)
    {
        return client.call({{"cmd", "read"}, {"dialog", peer}}, QStringLiteral("read"), kWaitMs);
    }

    static Bed *bed;
};

EngineClientsTest::Bed *EngineClientsTest::bed = nullptr;

// The hex SHA-256 of the file at path.
QString sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly) && hash.addData(&file)) << path.toStdString();
    return QString::fromLatin1(hash.result().toHex());
}

// A picture of one colour, as a PNG in the temporary folder.
QString writePicture(const QString &name)
{
    QImage image(640, 400, QImage::Format_RGB32);
    image.fill(QColor(0x30, 0x90, 0x50));
    const QString path = QDir::tempPath() + QLatin1Char('/') + name;
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

TEST_F(EngineClientsTest, TextsBothWays)
{
    const struct {
        ChildLink *from;
        ChildLink *to;
        int sender;
        int receiver;
        QString text;
    } sends[] = {
        {bed->one.get(), bed->two.get(), 1, 2, QStringLiteral("hello two \u4f60\u597d")},
        {bed->two.get(), bed->one.get(), 2, 1, QStringLiteral("hello one \u00e9t\u00e9")},
    };
    for (const auto &s : sends) {
        SCOPED_TRACE(s.text.toStdString());
        const QJsonObject sent = sendText(*s.from, "to", id(s.receiver), s.text);
        const QJsonObject got = received(*s.to, s.text);
        ASSERT_FALSE(got.isEmpty());
        EXPECT_EQ(got.value("id"), sent.value("id"));
        EXPECT_EQ(got.value("from").toDouble(), id(s.sender));
        EXPECT_EQ(got.value("dialog").toDouble(), id(s.sender));
    }
    expectNoPlaintext(filedEnvelopes(bed->service), {sends[0].text, sends[1].text});
}

// A picture, a video and a file from client 1, a voice note from its phone: each arrives
// whole at client 2, the pictures' thumbnails with them; client 1 keeps the same files,
// also the voice note its phone sent, and the phone gets client 1's files too. The fake
// stores none of them in the clear.
TEST_F(EngineClientsTest, FilesArriveWholeOnEverySide)
{
    QString fileSha;
    const struct {
        ChildLink *from;
        QString path;
        int contentType;
        bool thumbnail;
    } sends[] = {
        {bed->one.get(), writePicture(QStringLiteral("meadow.png")), kImage, true},
        {bed->one.get(), clipPath("portrait.mp4"), kVideo, true},
        {bed->one.get(), writeRandomFile(QStringLiteral("figures.bin"), 50000, &fileSha), kOtherFile, false},
        {bed->phone.get(), clipPath("voice-1.ogg"), kVoice, false},
    };
    QStringList paths;
    for (const auto &s : sends) {
        const QString name = QFileInfo(s.path).fileName();
        SCOPED_TRACE(name.toStdString());
        paths << s.path;
        const QString sha = sha256Of(s.path);
        const int atPhone = phone().mark();
        // Client 1's own record: of what it sent, once uploaded; of what its phone sent (a
        // voice note carries no file name), once pulled and decrypted.
        QJsonObject mine;
        if (s.from == &phone()) {
            const QJsonObject sent =
                phone().call({{"cmd", "sendFile"}, {"to", id(2)}, {"path", s.path}, {"contentType", s.contentType}},
                             QStringLiteral("sent"), kWaitMs);
            ASSERT_EQ(sent.value("event"), "sent");
            mine = one().waitFor(QStringLiteral("message"),
                                 {{"id", sent.value("id")}, {"direction", "out"}, {"fileState", "DECRYPTED"}}, kWaitMs);
        } else {
            one().command({{"cmd", "sendFile"}, {"to", id(2)}, {"path", s.path}});
            mine = one().waitFor(QStringLiteral("message"),
                                 {{"direction", "out"}, {"filename", name}, {"fileState", "UPLOADED"}}, kWaitMs);
        }
        ASSERT_FALSE(mine.isEmpty());
        EXPECT_EQ(mine.value("contentType").toInt(), s.contentType);
        EXPECT_EQ(mine.value("sha256").toString(), sha);
        // Client 2: the decrypted file.
        const QJsonObject theirs = two().waitFor(
            QStringLiteral("message"), {{"id", mine.value("id")}, {"direction", "in"}, {"fileState", "DECRYPTED"}}, kWaitMs);
        ASSERT_FALSE(theirs.isEmpty());
        EXPECT_EQ(theirs.value("state"), "DECRYPTED");
        EXPECT_EQ(theirs.value("contentType").toInt(), s.contentType);
        EXPECT_EQ(theirs.value("from").toDouble(), id(1));
        EXPECT_EQ(theirs.value("sha256").toString(), sha);
        if (s.thumbnail) {
            // The thumbnail travels inside the message: the same bytes on both sides.
            EXPECT_FALSE(mine.value("thumbSha256").toString().isEmpty());
            EXPECT_EQ(theirs.value("thumbSha256"), mine.value("thumbSha256"));
        }
        if (s.from != &phone()) {
            const QJsonObject copy = phone().waitFor(QStringLiteral("message"), {{"id", mine.value("id")}}, kWaitMs, atPhone);
            EXPECT_EQ(copy.value("file").toObject().value("sha256").toString(), sha);
        }
    }
    expectNoFileBytes(storedAttachments(bed->service), paths);
    expectNoFileBytes(filedEnvelopes(bed->service), paths);
    expectNoPlaintext(filedEnvelopes(bed->service), {QStringLiteral("meadow.png"), QStringLiteral("figures.bin")});
}

// Client 2 counts what arrives unread and reading clears the count; the receipt the phone
// asked for reaches it when client 2 reads; client 1's recall reaches client 2.
TEST_F(EngineClientsTest, UnreadCountsReceiptsAndRecalls)
{
    // Client 2 has read everything of account 1 and looks at its own conversation.
    ASSERT_EQ(read(two(), id(1)).value("unreads").toInt(), 0);
    ASSERT_EQ(read(two(), id(2)).value("event"), "read");
    const int atTwo = two().mark();

    const QString asking = QStringLiteral("please confirm");
    const QJsonObject sent =
        phone().call({{"cmd", "sendText"}, {"to", id(2)}, {"text", asking}, {"receipt", true}}, "sent", kWaitMs);
    ASSERT_EQ(sent.value("event"), "sent");
    const QString plain = QStringLiteral("no receipt for this one");
    sendText(one(), "to", id(2), plain);

    const QJsonObject withReceipt = received(two(), asking);
    ASSERT_FALSE(withReceipt.isEmpty());
    EXPECT_EQ(withReceipt.value("id"), sent.value("id"));
    EXPECT_TRUE(withReceipt.value("receiptAsked").toBool());
    EXPECT_TRUE(withReceipt.value("needReceipt").toBool());
    EXPECT_TRUE(withReceipt.value("unread").toBool());
    ASSERT_FALSE(received(two(), plain).isEmpty());
    EXPECT_FALSE(two().waitFor(QStringLiteral("dialog"), {{"id", id(1)}, {"unreads", 2}}, kWaitMs, atTwo).isEmpty());
    // Client 1 keeps what its phone sent as its own, owing no receipt.
    const QJsonObject copy = one().waitFor(QStringLiteral("message"), {{"id", sent.value("id")}}, kWaitMs);
    EXPECT_EQ(copy.value("direction"), "out");
    EXPECT_FALSE(copy.value("needReceipt").toBool());

    const int beforeRead = two().mark();
    EXPECT_EQ(read(two(), id(1)).value("unreads").toInt(), 0);
    EXPECT_FALSE(two()
                     .waitFor(QStringLiteral("message"), {{"id", sent.value("id")}, {"needReceipt", false}}, kWaitMs,
                              beforeRead)
                     .isEmpty());
    const QJsonObject receipt = phone().waitFor(QStringLiteral("ack"), {{"id", sent.value("id")}, {"ackType", 2}}, kWaitMs);
    EXPECT_EQ(receipt.value("from").toDouble(), id(2));
    ASSERT_EQ(read(two(), id(2)).value("event"), "read");

    // A recall, well within the time a sender may recall.
    const QString regret = QStringLiteral("take this back");
    const QJsonObject regretted = sendText(one(), "to", id(2), regret);
    ASSERT_FALSE(received(two(), regret).isEmpty());
    EXPECT_FALSE(two().waitFor(QStringLiteral("dialog"), {{"id", id(1)}, {"unreads", 1}}, kWaitMs, beforeRead).isEmpty());
    ASSERT_EQ(one().call({{"cmd", "recall"}, {"id", regretted.value("id")}}, "recalling", kWaitMs).value("event"),
              "recalling");
    EXPECT_FALSE(one()
                     .waitFor(QStringLiteral("message"), {{"id", regretted.value("id")}, {"recalled", true}}, kWaitMs)
                     .isEmpty());
    EXPECT_FALSE(two()
                     .waitFor(QStringLiteral("message"), {{"id", regretted.value("id")}, {"recalled", true}}, kWaitMs)
                     .isEmpty());
}

// Reading on the phone clears client 1's count; reading on client 1 moves the phone's
// read position to the newest message read. First the phone tells client 1 that it is
// online (a login sync newer than client 1's sign-in): until then client 1 keeps its read
// positions back.
TEST_F(EngineClientsTest, ReadPositionsGoBetweenClientAndPhone)
{
    ASSERT_TRUE(phone().call({{"cmd", "announceOnline"}}, QStringLiteral("announced"), kWaitMs).value("delivered").toBool());
    ASSERT_EQ(read(one(), id(2)).value("unreads").toInt(), 0);
    ASSERT_EQ(read(one(), id(1)).value("event"), "read");

    const int atOne = one().mark();
    const int atPhone = phone().mark();
    const QString first = QStringLiteral("are you there");
    sendText(two(), "to", id(1), first);
    ASSERT_FALSE(received(one(), first).isEmpty());
    EXPECT_FALSE(one().waitFor(QStringLiteral("dialog"), {{"id", id(2)}, {"unreads", 1}}, kWaitMs, atOne).isEmpty());
    const QJsonObject atThePhone = phone().waitFor(QStringLiteral("message"), {{"text", first}}, kWaitMs, atPhone);
    ASSERT_FALSE(atThePhone.isEmpty());

    const int beforePhoneRead = one().mark();
    EXPECT_TRUE(phone()
                    .call({{"cmd", "readPosition"},
                           {"session", id(2)},
                           {"sessionType", kP2PSession},
                           {"readTs", atThePhone.value("time")}},
                          QStringLiteral("published"), kWaitMs)
                    .value("delivered")
                    .toBool());
    EXPECT_FALSE(
        one().waitFor(QStringLiteral("dialog"), {{"id", id(2)}, {"unreads", 0}}, kWaitMs, beforePhoneRead).isEmpty());

    const QString second = QStringLiteral("and now?");
    const QJsonObject newest = sendText(two(), "to", id(1), second);
    const QJsonObject atOneNow = received(one(), second);
    ASSERT_FALSE(atOneNow.isEmpty());
    EXPECT_FALSE(
        one().waitFor(QStringLiteral("dialog"), {{"id", id(2)}, {"unreads", 1}}, kWaitMs, beforePhoneRead).isEmpty());
    const QJsonObject secondAtPhone = phone().waitFor(QStringLiteral("message"), {{"text", second}}, kWaitMs, atPhone);
    ASSERT_FALSE(secondAtPhone.isEmpty());
    EXPECT_EQ(atOneNow.value("time"), secondAtPhone.value("time"));

    const int beforeRead = phone().mark();
    EXPECT_EQ(read(one(), id(2)).value("unreads").toInt(), 0);
    const QJsonObject expected{{"session", id(2)}, {"sessionType", kP2PSession}, {"readTs", secondAtPhone.value("time")}};
    EXPECT_TRUE(waitUntil(
        [&] {
            const QList<QJsonObject> events = phone().events();
            for (int i = beforeRead; i < events.size(); ++i) {
                if (events.at(i).value("event") == QLatin1String("readPosition")
                    && events.at(i).value("details").toArray().contains(expected))
                    return true;
            }
            return false;
        },
        kWaitMs))
        << "no read position " << QJsonDocument(expected).toJson().toStdString();
    ASSERT_EQ(read(one(), id(1)).value("event"), "read");
}

// One client makes a group with the other; vm_peer (account 3) joins and leaves it; group
// texts reach every member of the moment.
TEST_F(EngineClientsTest, GroupTextsFollowTheMembers)
{
    auto three = startPeer(serverOf(bed->service), QStringLiteral("peer-3"));
    ASSERT_TRUE(three);
    ASSERT_EQ(three->signIn(bed->service.account(3)).value("event"), "signedIn");

    const QJsonObject created = one().call({{"cmd", "createGroup"}, {"name", "team"}, {"members", QJsonArray{id(2)}}},
                                           QStringLiteral("groupCreated"), kWaitMs);
    ASSERT_EQ(created.value("event"), "groupCreated");
    const double group = created.value("group").toDouble();

    const QString first = QStringLiteral("team, hello");
    sendText(one(), "group", group, first);
    const QJsonObject atTwo = received(two(), first);
    ASSERT_FALSE(atTwo.isEmpty());
    EXPECT_EQ(atTwo.value("type"), "GROUP");
    EXPECT_EQ(atTwo.value("dialog").toDouble(), group);
    EXPECT_EQ(atTwo.value("from").toDouble(), id(1));

    ASSERT_EQ(one().call({{"cmd", "addMembers"}, {"group", group}, {"members", QJsonArray{id(3)}}},
                         QStringLiteral("membersAdded"), kWaitMs)
                  .value("event"),
              "membersAdded");
    EXPECT_FALSE(three->waitFor(QStringLiteral("groupControl"), {{"group", group}}, kWaitMs).isEmpty());
    const QString second = QStringLiteral("welcome, three");
    sendText(two(), "group", group, second);
    EXPECT_FALSE(received(one(), second).isEmpty());
    EXPECT_FALSE(three->waitFor(QStringLiteral("message"), {{"text", second}, {"type", "group"}}, kWaitMs).isEmpty());

    ASSERT_EQ(one().call({{"cmd", "removeMembers"}, {"group", group}, {"members", QJsonArray{id(3)}}},
                         QStringLiteral("membersRemoved"), kWaitMs)
                  .value("event"),
              "membersRemoved");
    EXPECT_TRUE(waitUntil([&] { return three->count(QStringLiteral("groupControl"), {{"group", group}}) >= 2; }, kWaitMs));
    const QString third = QStringLiteral("just us two again");
    sendText(one(), "group", group, third);
    EXPECT_FALSE(received(two(), third).isEmpty());
    expectNoPlaintext(filedEnvelopes(bed->service), {first, second, third});
    const qint64 pid = three->pid();
    EXPECT_EQ(three->finish(), 0);
    EXPECT_TRUE(processGone(pid)) << pid;
}

// The group notices on both sides name the members concerned, the member search finds
// them by name, and a client added to a group by another stores it whole and joined.
TEST_F(EngineClientsTest, GroupNoticesNameTheMembersAndAnAddedClientHasTheWholeGroup)
{
    int atOne = one().mark();
    const QJsonObject created = one().call(
        {{"cmd", "createGroup"}, {"name", "names"}, {"members", QJsonArray{id(3)}}}, QStringLiteral("groupCreated"),
        kWaitMs);
    ASSERT_EQ(created.value("event"), "groupCreated");
    const double group = created.value("group").toDouble();
    QString text = notice(one(), group, atOne);
    EXPECT_TRUE(text.contains(nick(3))) << text.toStdString();
    EXPECT_EQ(memberCards(storedGroup(one(), group, [](const QJsonObject &) { return true; })),
              (QStringList{card(1), card(3)}));
    EXPECT_EQ(foundMembers(one(), group, nick(3)), QJsonArray{id(3)});

    // A member of a new group is told who else is in it.
    const int atTwoBefore = two().mark();
    const double trio = one().call({{"cmd", "createGroup"}, {"name", "trio"}, {"members", QJsonArray{id(2), id(3)}}},
                                   QStringLiteral("groupCreated"), kWaitMs)
                            .value("group")
                            .toDouble();
    text = notice(two(), trio, atTwoBefore);
    EXPECT_TRUE(text.contains(nick(3))) << text.toStdString();

    // Client 2 is added: the adder's notice names it, its own names the adder, and it holds
    // the group, active and with every member, not only those the push listed.
    atOne = one().mark();
    const int atTwo = two().mark();
    ASSERT_EQ(one().call({{"cmd", "addMembers"}, {"group", group}, {"members", QJsonArray{id(2)}}},
                         QStringLiteral("membersAdded"), kWaitMs)
                  .value("event"),
              "membersAdded");
    text = notice(one(), group, atOne);
    EXPECT_TRUE(text.contains(nick(2))) << text.toStdString();
    text = notice(two(), group, atTwo);
    EXPECT_TRUE(text.contains(nick(1))) << text.toStdString();
    const QJsonObject atClientTwo = storedGroup(two(), group, [](const QJsonObject &stored) {
        return stored.value("active").toBool() && stored.value("members").toArray().size() == 3;
    });
    EXPECT_TRUE(atClientTwo.value("active").toBool());
    EXPECT_EQ(atClientTwo.value("name"), "names");
    EXPECT_EQ(memberCards(atClientTwo), (QStringList{card(1), card(2), card(3)}));
    EXPECT_EQ(foundMembers(two(), group, nick(1)), QJsonArray{id(1)});
    // Its texts to the group arrive under the group.
    const QString welcome = QStringLiteral("thanks for adding me");
    sendText(two(), "group", group, welcome);
    EXPECT_EQ(received(one(), welcome).value("dialog").toDouble(), group);
    // The search ignores the case of Latin letters.
    EXPECT_EQ(foundMembers(two(), group, nick(2).toLower()), QJsonArray{id(2)});

    atOne = one().mark();
    ASSERT_EQ(one().call({{"cmd", "removeMembers"}, {"group", group}, {"members", QJsonArray{id(3)}}},
                         QStringLiteral("membersRemoved"), kWaitMs)
                  .value("event"),
              "membersRemoved");
    text = notice(one(), group, atOne);
    EXPECT_TRUE(text.contains(nick(3))) << text.toStdString();

    // The owner's notice of a member who leaves names that member.
    atOne = one().mark();
    ASSERT_EQ(two().call({{"cmd", "quitGroup"}, {"group", group}}, QStringLiteral("quitGroup"), kWaitMs).value("event"),
              "quitGroup");
    text = notice(one(), group, atOne);
    EXPECT_TRUE(text.contains(nick(2))) << text.toStdString();
}

// Texts sent while a client is signed out arrive once when it signs in again.
TEST_F(EngineClientsTest, TextsSentWhileSignedOutArriveOnceAtTheNextSignIn)
{
    ASSERT_EQ(two().call({{"cmd", "signOut"}}, QStringLiteral("signedOut"), kWaitMs).value("event"), "signedOut");

    const QString away = QStringLiteral("while you were away");
    sendText(one(), "to", id(2), away);
    ASSERT_EQ(two().call(signInCommand(bed->service.account(2)), QStringLiteral("signedIn"), kWaitMs).value("event"),
              "signedIn");
    ASSERT_FALSE(received(two(), away).isEmpty());
    // Once more in the other direction, so that everything pulled before it has been seen.
    const QString back = QStringLiteral("back again");
    sendText(two(), "to", id(1), back);
    ASSERT_FALSE(received(one(), back).isEmpty());
    // One record of it: every report of the text names the same message.
    QSet<QString> records;
    for (const QJsonObject &event : two().events()) {
        if (event.value("event") == QLatin1String("message") && event.value("text") == away)
            records.insert(event.value("id").toString());
    }
    EXPECT_EQ(records.size(), 1);
}

// Each account's database files, with messages in them, are SQLCipher files: the sqlite3
// tool cannot read them, the sqlcipher tool can with the key of the account (the hex
// SHA-256 of its decimal id, 27 characters from offset 17), and no text is in the clear.
TEST_F(EngineClientsTest, EachAccountsDatabasesOpenOnlyWithItsKey)
{
    const QString text = QStringLiteral("kept only sealed");
    sendText(one(), "to", id(2), text);
    ASSERT_FALSE(received(two(), text).isEmpty());

    for (auto [client, n] : {std::pair{bed->one.get(), 1}, std::pair{bed->two.get(), 2}}) {
        SCOPED_TRACE("account " + std::to_string(n));
        const QString key = QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::number(qlonglong(id(n))), QCryptographicHash::Sha256).toHex().mid(17, 27));
        int databases = 0;
        QDirIterator files(client->root(), {QStringLiteral("*.db"), QStringLiteral("*.db-wal")},
                           QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_FALSE(file.readAll().contains(text.toUtf8())) << path.toStdString();
            if (!path.endsWith(QLatin1String(".db")))
                continue;
            ++databases;
            const ToolRun plain =
                runTool(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), path}, "SELECT count(*) FROM sqlite_master;\n");
            EXPECT_TRUE(plain.err.contains(QStringLiteral("file is not a database"))) << path.toStdString();
            const ToolRun keyed = runTool(QStringLiteral("sqlcipher"), {path},
                                          QStringLiteral("PRAGMA key = '%1';\nSELECT count(*) > 0 FROM sqlite_master;\n")
                                              .arg(key)
                                              .toUtf8());
            EXPECT_EQ(keyed.exitCode, 0) << path.toStdString() << ": " << keyed.err.toStdString();
            EXPECT_TRUE(keyed.out.trimmed().endsWith(QLatin1Char('1'))) << path.toStdString() << ": " << keyed.out.toStdString();
        }
        // The account, message and dialog stores at least.
        EXPECT_GE(databases, 3);
    }
}

} // namespace
