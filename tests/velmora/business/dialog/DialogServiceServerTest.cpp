// The dialog service behind the real message engine: the test process signs in through
// the headless peer against the fake IM service, sends through the message service and
// receives what a vm_peer process sends; a scripted phone (a second MQTT client of the
// account on the broker) reports read positions and setting changes. The bus reaches the
// service on this (the GUI) thread from the message thread, settings replies from the HTTP
// thread.

#include "AccountConfigRoutes.h"
#include "DialogRecords.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "LocalPeerTest.h"
#include "LogCapture.h"
#include "MessageRows.h"
#include "MqttPeer.h"
#include "PeerLaunch.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "TestBedChecks.h"

#include "app/AppSignals.h"
#include "business/account/AccountService.h"
#include "business/dialog/DialogDB.h"
#include "business/dialog/DialogService.h"
#include "business/message/Message.h"
#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

namespace velmora::test {
namespace {

constexpr int kWaitMs = 30000 * kSlowdown;

class DialogServiceServerTest : public LocalPeerTest {
protected:
    DialogServiceServerTest() : LocalPeerTest(2) {}

    void SetUp() override
    {
        ASSERT_TRUE(startLocal());
        messages = startEngine(Login | Dialogs);
        service = DialogService::instance();
        for (auto signal : {&DialogService::dialogAdded, &DialogService::dialogUpdated}) {
            QObject::connect(service, signal, &receiver,
                             [this](const Dialog &dialog) { latest.insert({dialog.type, dialog.id}, dialog); });
        }
    }

    void signIn(int n)
    {
        ASSERT_TRUE(local->signInHere(fake.account(n)));
        // The list is loaded once the services that own the stores it reads made their tables.
        ASSERT_TRUE(test::waitUntil([&] { return service->account() == accountId(n); }));
    }

    // This client signed in as account 1 with its engine started, and a vm_peer process
    // signed in as account n on device; null, with a failure, when either did not work.
    std::unique_ptr<ChildLink> signInWithPeer(const QString &name, int n, const QString &device = QStringLiteral("pc"))
    {
        signIn(1);
        if (HasFatalFailure())
            return nullptr;
        if (!endSignInQuiet(timers)) {
            ADD_FAILURE() << "no quiet after the sign-in to end";
            return nullptr;
        }
        return signedInPeer(fake, n, name, device);
    }

    // A text as the composer hands it to the service.
    QString sendText(MessageType type, int64_t target, const QString &text)
    {
        Message *msg = messages->cache().create(0, type);
        msg->targetId = msg->dialogId = target;
        msg->normalContentType = ContentText;
        msg->state = MessageCreated;
        msg->createdTimestamp = QDateTime::currentMSecsSinceEpoch();
        msg->body.content = text.toUtf8();
        const QString id = msg->messageId;
        emit messages->sendMessage(msg, QString(), false);
        return id;
    }
    // The dialog as last announced, once its last message is id, sent, and places it.
    std::optional<Dialog> placedBySent(qint32 type, qint64 dialogId, const QString &id)
    {
        const auto found = latest.constFind({type, dialogId});
        const std::optional<Message> sent = messages->cache().copy(id);
        if (found == latest.constEnd() || !sent || sent->state != MessageSent || found->last_message_id != id
            || found->touch_timestamp != sent->timestamp())
            return std::nullopt;
        return *found;
    }

    // The dialog as last announced, once cond holds for it; the engine's announcements are
    // not held back meanwhile.
    bool dialogBecomes(qint32 type, qint64 id, const std::function<bool(const Dialog &)> &cond)
    {
        ManualTimer *ready = timers.find("notifier ready");
        ManualTimer *update = timers.find("notifier update");
        if (!ready || !update) {
            ADD_FAILURE() << "the engine's announcements are not held by manual timers";
            return false;
        }
        return waitUntil(
            [&] {
                for (ManualTimer *timer : {ready, update})
                    timer->fire();
                const auto found = latest.constFind({type, id});
                return found != latest.constEnd() && cond(*found);
            },
            kWaitMs);
    }

    MessageService *messages = nullptr;
    DialogService *service = nullptr;
    QObject receiver;
    QHash<QPair<qint32, qint64>, Dialog> latest;
};

TEST_F(DialogServiceServerTest, OwnSendsPlaceTheirDialogsAtTheServerTimeAndCountNothing)
{
    const int64_t to = accountId(2);
    const int64_t group = fake.imRoutes().createGroup(accountId(1), "Team", {to});
    signIn(1);
    ASSERT_TRUE(endSignInQuiet(timers));
    // The service's notice of the new group comes first.
    ASSERT_TRUE(waitUntil([&] { return !messages->lastMessageId(MessageTypeGroup, group).isEmpty(); }, kWaitMs));
    ASSERT_TRUE(knownAsReachable(to));
    QSignalSpy alerts(AppSignals::instance(), &AppSignals::messageArrived);

    const QString oneToOne = sendText(MessageTypeP2P, to, QStringLiteral("hello"));
    const QString inGroup = sendText(MessageTypeGroup, group, QStringLiteral("hello team"));
    ASSERT_TRUE(waitUntil(
        [&] { return placedBySent(DialogTypeP2P, to, oneToOne) && placedBySent(DialogTypeGroup, group, inGroup); },
        kWaitMs));
    for (const Dialog &dialog : {*placedBySent(DialogTypeP2P, to, oneToOne),
                                 *placedBySent(DialogTypeGroup, group, inGroup)}) {
        SCOPED_TRACE(dialog.type);
        EXPECT_EQ(dialog.unreads, 0);
        EXPECT_EQ(dialog.first_unread_message, "");
        EXPECT_EQ(service->storedUnreads(dialog), 0);
    }
    EXPECT_EQ(alerts.count(), 0);
}

} // namespace
} // namespace velmora::test

namespace velmora::test {
namespace {

TEST_F(DialogServiceServerTest, APeersMessagesCountUntilReadHereOrOnThePhone)
{
    const int64_t self = accountId(1);
    const int64_t from = accountId(2);
    const int64_t group = fake.imRoutes().createGroup(from, "Team", {self});
    auto other = signInWithPeer(QStringLiteral("dialog-peer"), 2);
    ASSERT_TRUE(other);
    QSignalSpy alerts(AppSignals::instance(), &AppSignals::messageArrived);
    const auto send = [&](const char *key, int64_t target, const QString &text) {
        return other->call({{"cmd", "sendText"}, {key, double(target)}, {"text", text}}, "sent");
    };

    const QJsonObject one = send("to", self, QStringLiteral("one"));
    send("to", self, QStringLiteral("two"));
    const QString token = QStringLiteral("@User 1%1(%2)%3").arg(QChar(6)).arg(self).arg(QChar(5));
    const QJsonObject mention = send("group", group, QStringLiteral("hi ") + token);
    ASSERT_TRUE(dialogBecomes(DialogTypeP2P, from, [](const Dialog &d) { return d.unreads == 2; }));
    ASSERT_TRUE(dialogBecomes(DialogTypeGroup, group, [](const Dialog &d) { return d.unreads == 1; }));
    EXPECT_EQ(latest.value({DialogTypeP2P, from}).first_unread_message, one.value("id").toString());
    const Dialog groupDialog = latest.value({DialogTypeGroup, group});
    EXPECT_EQ(groupDialog.first_unread_message, mention.value("id").toString());
    EXPECT_TRUE(service->hasUnreadAt(groupDialog));
    EXPECT_GE(alerts.count(), 1);
    QVector<Dialog> order = service->dialogs();
    ASSERT_GE(order.size(), 3);
    EXPECT_EQ(order[1].id, group);  // after the own dialog, newest first
    EXPECT_EQ(order[2].id, from);

    // Read here: the open dialog counts nothing, and what arrives in it is read at the next flush.
    service->activateDialog(latest.value({DialogTypeP2P, from}), false);
    const QJsonObject three = send("to", self, QStringLiteral("three"));
    ASSERT_TRUE(dialogBecomes(DialogTypeP2P, from,
                              [&](const Dialog &d) { return d.last_message_id == three.value("id").toString(); }));
    EXPECT_EQ(latest.value({DialogTypeP2P, from}).unreads, 0);
    ASSERT_TRUE(MessageSigSlots::instance()->flushReadSync(true));
    const std::vector<ReadPositionRow> positions = messages->database().messageSyncTable().selectAll();
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].sessionType, 2);
    EXPECT_EQ(positions[0].sessionId, from);
    EXPECT_EQ(positions[0].readTs, int64_t(three.value("time").toDouble()));

    // Read on the phone: its position reaches the group's dialog through the engine.
    const FakeAccount &account = fake.account(1);
    auto phone = connectedPeer(fake.mqttPort(), QString::fromStdString(account.mqttUser),
                               QString::fromStdString(account.mqttPassword), QStringLiteral("scripted-phone"));
    ASSERT_TRUE(phone);
    const QByteArray position = readPositionPayload({{1, group, int64_t(mention.value("time").toDouble())}});
    ASSERT_TRUE(publishFrom(*phone, QString::fromStdString(account.syncPublishTopic(FakeDevice::Phone)),
                            syncPacket(0, position)));
    ManualTimer *peerTimer = timers.find("peer read sync");
    ASSERT_NE(peerTimer, nullptr);
    ASSERT_TRUE(waitUntil([&] { return peerTimer->isActive(); }, kWaitMs));
    ASSERT_TRUE(peerTimer->fire());
    ASSERT_TRUE(dialogBecomes(DialogTypeGroup, group, [](const Dialog &d) { return d.unreads == 0; }));
    EXPECT_EQ(latest.value({DialogTypeGroup, group}).first_unread_message, "");
    EXPECT_FALSE(service->hasUnreadAt(groupDialog));
}

} // namespace
} // namespace velmora::test

namespace velmora::test {
namespace {

// What a phone of the account does on the broker.
class ScriptedPhone {
public:
    explicit ScriptedPhone(FakeImService &fake, int n)
        : m_account(fake.account(n))
        , m_client(connectedPeer(fake.mqttPort(), QString::fromStdString(m_account.mqttUser),
                                 QString::fromStdString(m_account.mqttPassword), QStringLiteral("scripted-phone")))
    {
    }
    bool ok() const { return m_client != nullptr; }
    bool publishSync(quint32 type, const QByteArray &data)
    {
        return publishFrom(*m_client, QString::fromStdString(m_account.syncPublishTopic(FakeDevice::Phone)),
                           syncPacket(type, data));
    }

private:
    const FakeAccount &m_account;
    std::unique_ptr<QMQTT::Client> m_client;
};

TEST_F(DialogServiceServerTest, ItemNamesAreWrittenAsTheServerKeepsThem)
{
    using Kind = DialogService::ConfigKind;
    const struct {
        Kind kind;
        qint32 type;
        qint64 id;
        const char *name;
    } cases[] = {
        {Kind::Top, DialogTypeSelf, 48100, "Top:2:48100"},       {Kind::Disturb, DialogTypeP2P, 7, "Disturb:2:7"},
        {Kind::Top, DialogTypeGroup, 7, "Top:1:7"},              {Kind::Disturb, DialogTypeNotification, 555, "Disturb:10:-1"},
        {Kind::Top, DialogTypeBroadcast, 7, ""},                 {Kind::Top, DialogTypeNone, 7, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DialogService::configItemName(c.kind, dialogOf(c.type, c.id)), c.name) << c.type;
}

TEST_F(DialogServiceServerTest, PinsAndSilencesFollowTheServersItemsAndThePhone)
{
    const int64_t self = accountId(1);
    const int64_t peer = accountId(2);
    constexpr int64_t group = 48377;
    constexpr int64_t quiet = 48388;
    constexpr int64_t notice = 555;
    const auto item = [](const char *kind, int session, int64_t id) {
        return QStringLiteral("%1:%2:%3").arg(QLatin1String(kind)).arg(session).arg(id).toStdString();
    };
    AccountConfigRoutes *config = fake.routeFile<AccountConfigRoutes>();
    ASSERT_TRUE(config);
    for (const std::string &name : {item("Top", 2, self), item("Top", 1, group), item("Disturb", 10, -1),
                                    item("Disturb", 2, quiet), item("Top", 3, 5), item("Pin", 2, peer)})
        config->setItem(self, name);
    const auto is = [this](qint32 type, qint64 id, bool Dialog::*flag, bool on) {
        return dialogBecomes(type, id, [flag, on](const Dialog &d) { return d.*flag == on; });
    };

    // The first sign-in makes the own dialog, whose item pins it.
    signIn(1);
    ASSERT_TRUE(is(DialogTypeSelf, self, &Dialog::top, true));

    // Stored flags that the server contradicts, and one it agrees with, loaded by a new sign-in.
    {
        DialogDB db;
        for (Dialog row : {dialogOf(DialogTypeP2P, peer, 900), dialogOf(DialogTypeGroup, group, 900),
                           dialogOf(DialogTypeNotification, notice, 900), dialogOf(DialogTypeP2P, quiet, 900)}) {
            db.dialogTable().insert(row);
            row.top = row.id == peer;
            row.silent = row.id == quiet;
            db.dialogTable().setTop(row);
            db.dialogTable().setSilent(row);
        }
    }
    service->logout();
    QSignalSpy updated(service, &DialogService::dialogUpdated);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    service->login(self);
    ASSERT_TRUE(is(DialogTypeP2P, peer, &Dialog::top, false));
    ASSERT_TRUE(is(DialogTypeGroup, group, &Dialog::top, true));
    ASSERT_TRUE(is(DialogTypeNotification, notice, &Dialog::silent, true)); // whatever its id
    EXPECT_EQ(latest.value({DialogTypeP2P, peer}).touch_timestamp, 0);    // unpinned without a message
    EXPECT_GE(latest.value({DialogTypeGroup, group}).touch_timestamp, before);
    EXPECT_TRUE(latest.value({DialogTypeP2P, quiet}).silent);
    QMap<QPair<qint32, qint64>, int> counts;
    for (const QList<QVariant> &arguments : updated)
        ++counts[{arguments.at(0).value<Dialog>().type, arguments.at(0).value<Dialog>().id}];
    EXPECT_EQ(counts.value({DialogTypeP2P, peer}), 1);
    EXPECT_EQ(counts.value({DialogTypeGroup, group}), 1);
    EXPECT_EQ(counts.value({DialogTypeNotification, notice}), 1);
    EXPECT_EQ(counts.value({DialogTypeP2P, quiet}), 0); // already as the server says

    // This client's own changes: a DELETE and a POST of the item.
    service->sendConfig(DialogService::configItemName(DialogService::ConfigKind::Top, dialogOf(DialogTypeGroup, group)), false);
    service->sendConfig(DialogService::configItemName(DialogService::ConfigKind::Disturb, dialogOf(DialogTypeP2P, peer)), true);
    ASSERT_TRUE(waitUntil([&] {
        const AccountConfigRoutes::Items items = config->items(self);
        return !items.count(item("Top", 1, group)) && items.count(item("Disturb", 2, peer));
    }, kWaitMs));
    const std::vector<FakeRequest> deletes = fake.http().requests("DELETE", "/api/v1/account/config");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].target, "/api/v1/account/config?name=" + item("Top", 1, group));
    const std::vector<FakeRequest> posts = fake.http().requests("POST", "/api/v1/account/config");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, R"([{"name":")" + item("Disturb", 2, peer) + R"(","value":"1"}])");
    EXPECT_EQ(posts[0].header("Content-Type").rfind("application/json", 0), 0u) << posts[0].header("Content-Type");

    // The phone pins, then lifts a silence; this client reads each item again.
    ScriptedPhone phone(fake, 1);
    ASSERT_TRUE(phone.ok());
    config->setItem(self, item("Top", 2, quiet));
    ASSERT_TRUE(phone.publishSync(3, configSync(QString::fromStdString(item("Top", 2, quiet)))));
    ASSERT_TRUE(is(DialogTypeP2P, quiet, &Dialog::top, true));
    config->removeItem(self, item("Disturb", 10, -1));
    ASSERT_TRUE(phone.publishSync(3, configSync(QString::fromStdString(item("Disturb", 10, -1)))));
    ASSERT_TRUE(is(DialogTypeNotification, notice, &Dialog::silent, false));

    // Names without the item form never reach a URL.
    LogCapture log;
    const size_t asked = fake.http().requestCount("GET", "/api/v1/account/config");
    for (const char *name : {"Top:2:1&name=Top:1:5", "Top:2:5/../all", "Top:3:5", "Top:2:", "Top:2:5:6"})
        ASSERT_TRUE(phone.publishSync(3, configSync(QString::fromLatin1(name))));
    config->removeItem(self, item("Disturb", 2, quiet));
    ASSERT_TRUE(phone.publishSync(3, configSync(QString::fromStdString(item("Disturb", 2, quiet)))));
    ASSERT_TRUE(is(DialogTypeP2P, quiet, &Dialog::silent, false));
    EXPECT_EQ(log.messages().count("Config sync dropped: not a config item name"), 5);
    EXPECT_EQ(fake.http().requestCount("GET", "/api/v1/account/config"), asked + 1);

    // A reply that is no list changes nothing: the group stays pinned here although the server
    // lost its item.
    fake.http().failNext("GET", "/api/v1/account/config/all", FakeResponse::json(200, R"({"code":0})"));
    service->logout();
    service->login(self);
    const auto groupPinned = [&] { return latest.value({DialogTypeGroup, group}).top; };
    ASSERT_TRUE(waitUntil([&] { return log.contains("Config list reply is not a JSON array") || !groupPinned(); }, kWaitMs));
    EXPECT_TRUE(groupPinned());

    // The reply of an earlier sign-in is dropped when it comes late.
    fake.http().holdAnswers("GET", "/api/v1/account/config/all");
    service->logout();
    service->login(self);
    ASSERT_TRUE(waitUntil([&] { return fake.http().heldCount() == 1; }, kWaitMs));
    fake.http().on("GET", "/api/v1/account/config/all", FakeResponse::codedError(500, 500, "busy"));
    service->logout();
    service->login(self);
    ASSERT_TRUE(waitUntil([&] { return fake.http().heldCount() == 2; }, kWaitMs));
    fake.http().releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return log.contains("Drop a settings reply of an earlier sign-in") || !groupPinned(); }, kWaitMs));
    EXPECT_TRUE(groupPinned());
}

// The server's answers to what was asked when the dialog appeared come back only after the
// user changed the flags here: they are older than the user's change and leave it.
TEST_F(DialogServiceServerTest, AnAnswerAskedBeforeTheUsersChangeLeavesIt)
{
    const int64_t self = accountId(1);
    const std::string pinned = "Top:2:" + std::to_string(self);
    AccountConfigRoutes *config = fake.routeFile<AccountConfigRoutes>();
    ASSERT_TRUE(config);
    config->setItem(self, pinned);
    fake.http().holdAnswers("GET", "/api/v1/account/config*");
    const Dialog own = dialogOf(DialogTypeSelf, self);
    const auto flags = [&] {
        const Dialog dialog = latest.value({DialogTypeSelf, self});
        return std::make_pair(dialog.top, dialog.silent);
    };

    // The new own dialog's two items and the list of all items are asked for and held.
    signIn(1);
    ASSERT_TRUE(waitUntil([&] { return fake.http().heldCount() == 3; }, kWaitMs)) << fake.http().heldCount();
    service->setTop(own, false);
    service->setSilent(own, true);
    LogCapture log;
    fake.http().releaseHeld();
    // The pin item found, and the list's pin and missing silence: three late values.
    const auto kept = [&] { return log.messages().count("Keep a local pin or silence over an older fetched value"); };
    ASSERT_TRUE(waitUntil([&] { return kept() == 3 || flags() != std::make_pair(false, true); }, kWaitMs));
    EXPECT_EQ(flags(), std::make_pair(false, true));

    // A value asked for after the change applies.
    ScriptedPhone phone(fake, 1);
    ASSERT_TRUE(phone.ok());
    ASSERT_TRUE(phone.publishSync(3, configSync(QString::fromStdString(pinned))));
    ASSERT_TRUE(waitUntil([&] { return fake.http().heldCount() == 1; }, kWaitMs));
    fake.http().releaseHeld();
    ASSERT_TRUE(dialogBecomes(DialogTypeSelf, self, [](const Dialog &d) { return d.top; }));
    EXPECT_TRUE(flags().second);
}

} // namespace
} // namespace velmora::test

namespace velmora::test {
namespace {

TEST_F(DialogServiceServerTest, WhatTheOwnPhoneSendsPlacesItsDialogsAndCountsNothing)
{
    const int64_t self = accountId(1);
    const int64_t to = accountId(2);
    auto phone = signInWithPeer(QStringLiteral("own-phone"), 1, QStringLiteral("phone"));
    ASSERT_TRUE(phone);
    QSignalSpy alerts(AppSignals::instance(), &AppSignals::messageArrived);
    const auto send = [&](int64_t target, const char *text) {
        return phone->call({{"cmd", "sendText"}, {"to", double(target)}, {"text", text}}, "sent");
    };

    const QJsonObject note = send(self, "note to self");
    const QJsonObject hello = send(to, "hello from the phone");
    for (const auto &[type, id, sent] : {std::make_tuple(DialogTypeSelf, self, note), std::make_tuple(DialogTypeP2P, to, hello)}) {
        SCOPED_TRACE(type);
        const QString messageId = sent.value("id").toString();
        ASSERT_TRUE(dialogBecomes(type, id, [&](const Dialog &d) { return d.last_message_id == messageId; }));
        const Dialog dialog = latest.value({type, id});
        EXPECT_EQ(dialog.unreads, 0);
        EXPECT_EQ(dialog.first_unread_message, "");
        EXPECT_EQ(dialog.touch_timestamp, int64_t(sent.value("time").toDouble()));
        EXPECT_EQ(service->storedUnreads(dialog), 0);
    }
    EXPECT_EQ(service->messageSnippet(note.value("id").toString()), "note to self");
    EXPECT_EQ(alerts.count(), 0);
    EXPECT_EQ(service->dialogs().value(0).id, self);
}

TEST_F(DialogServiceServerTest, ASilencedPeerCountsWithoutAlertingAndItsRecallTakesTheCountBack)
{
    const int64_t self = accountId(1);
    const int64_t from = accountId(2);
    fake.routeFile<AccountConfigRoutes>()->setItem(self, QStringLiteral("Disturb:2:%1").arg(from).toStdString());
    auto other = signInWithPeer(QStringLiteral("dialog-peer"), 2);
    ASSERT_TRUE(other);
    const auto send = [&](const char *text) {
        return other->call({{"cmd", "sendText"}, {"to", double(self)}, {"text", text}}, "sent");
    };

    // The first message makes the dialog, which then learns its silence from the server.
    send("one");
    ASSERT_TRUE(dialogBecomes(DialogTypeP2P, from, [](const Dialog &d) { return d.unreads == 1 && d.silent; }));
    QSignalSpy alerts(AppSignals::instance(), &AppSignals::messageArrived);
    const QJsonObject two = send("two");
    ASSERT_TRUE(dialogBecomes(DialogTypeP2P, from, [](const Dialog &d) { return d.unreads == 2; }));
    EXPECT_EQ(alerts.count(), 0);

    other->call({{"cmd", "recall"}, {"id", two.value("id")}}, "acked");
    ASSERT_TRUE(dialogBecomes(DialogTypeP2P, from, [](const Dialog &d) { return d.unreads == 1; }));
    const Dialog dialog = latest.value({DialogTypeP2P, from});
    EXPECT_EQ(service->storedUnreads(dialog), 1);
    EXPECT_EQ(dialog.last_message_id, two.value("id").toString());
    EXPECT_TRUE(service->snippet(dialog).endsWith(QStringLiteral(" has recalled this message"))) << service->snippet(dialog).toStdString();
    EXPECT_EQ(alerts.count(), 0);
}

} // namespace
} // namespace velmora::test
