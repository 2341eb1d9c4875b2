// The receiver against the fake IM service: the test process signs in as one account
// (without MQTT) and answers the pulls itself with pages of envelopes made here, plain or
// with ciphertext the crypto library cannot open. What a page leaves is read back from the
// account's message database, the cache, the announcements and the log.

#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "FakeService.h"
#include "LogCapture.h"
#include "ManualTimers.h"
#include "MessageRows.h"
#include "ProgramReset.h"
#include "QtPrinters.h"
#include "ServiceSignIn.h"
#include "SignalWait.h"
#include "ThreadHold.h"

#include "app/AppSignals.h"
#include "business/message/Message.h"
#include "business/message/MessageReceiver.h"
#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"
#include "business/message/MessageSignals.h"
#include "business/proto/MessageSignal.pb.h"
#include "business/proto/MessageSignalList.pb.h"
#include "network/HttpController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace velmora::test {
namespace {

constexpr int kWaitMs = 20000 * kSlowdown;
constexpr const char *kPullRoute = "/v1/messages/pull/*";
constexpr const char *kVirtualGroupRoute = "/v1/groups/create/p2p";
constexpr int64_t kGroup = 5555;

// One envelope as the server files it: plain text from the peer unless changed.
struct Envelope {
    Envelope(const char *messageId) : id(messageId) {}
    Envelope(std::string messageId) : id(std::move(messageId)) {}

    Envelope &controlOf(uint32_t kind) { control = 1; controlContent = kind; return *this; }
    Envelope &encrypted(uint32_t cipherVersion)
    {
        cipher = proto::MessageSignal::CIPHER_3;
        version = cipherVersion;
        return *this;
    }
    Envelope &ofType(proto::MessageSignal::Type kind) { type = kind; return *this; }
    Envelope &contentOf(uint32_t kind) { contentType = kind; return *this; }
    Envelope &restricted() { duration = 2; return *this; }
    Envelope &between(int64_t sender, int64_t receiver) { realSource = sender; target = receiver; return *this; }
    Envelope &work(std::string text) { workId = std::move(text); return *this; }
    Envelope &body(std::string bytes) { content = std::move(bytes); return *this; }
    Envelope &at(int64_t ms) { time = ms; return *this; }

    std::string bytes(int64_t self, int64_t peer) const
    {
        proto::MessageSignal s;
        s.set_type(type);
        s.set_control_type(proto::MessageSignal::ControlType(control));
        s.set_cipher_text_type(cipher);
        s.set_duration_type(proto::MessageSignal::DurationType(duration));
        s.set_real_source_id(realSource ? realSource : peer);
        s.set_source_id(s.real_source_id());
        s.set_target_id(target ? target : self);
        s.set_cipher_text_version(version);
        s.set_timestamp(time);
        s.set_message_id(id);
        s.set_normal_content_type(control ? 0 : contentType);
        s.set_control_content_type(controlContent);
        s.set_work_id(workId);
        if (content.empty()) {
            proto::MessageContent c;
            c.mutable_message()->set_text("text of " + id);
            s.set_content(c.SerializeAsString());
        } else {
            s.set_content(content);
        }
        return s.SerializeAsString();
    }

    std::string id;
    proto::MessageSignal::Type type = proto::MessageSignal::P2P;
    int control = 0;
    uint32_t controlContent = 0;
    uint32_t contentType = 1;
    int duration = 1;
    proto::MessageSignal::CipherTextType cipher = proto::MessageSignal::PLAIN;
    uint32_t version = 0;
    int64_t realSource = 0; // 0: the peer
    int64_t target = 0;     // 0: the signed-in account
    std::string workId = "100";
    int64_t time = 1700000000000;
    std::string content;    // empty: a text content "text of <id>"
};

struct Page {
    std::vector<std::string> envelopes;
    uint64_t unpulled = 0;
    uint64_t readPointer = 0;
    bool gated = false; // answered only once the test opens the gate

    std::string serialized() const
    {
        proto::MessageSignalList list;
        for (const std::string &envelope : envelopes)
            list.add_envelopes(envelope);
        list.set_unpulled_count(unpulled);
        list.set_read_pointer(readPointer);
        return list.SerializeAsString();
    }
};

// Answers the pull route from a script; an empty script gives empty pages at pointer 0.
class PullScript {
public:
    explicit PullScript(FakeService &http)
    {
        http.on("POST", kPullRoute, [this](const FakeRequest &) { return answer(); });
    }
    ~PullScript() { openGate(); }

    void add(Page page)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pages.push_back(std::move(page));
    }
    void openGate()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_gate.notify_all();
    }
    bool waiting()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }

private:
    FakeResponse answer()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        Page page;
        if (!m_pages.empty()) {
            page = m_pages.front();
            m_pages.pop_front();
        }
        if (page.gated) {
            m_waiting = true;
            m_gate.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return m_open; });
            m_waiting = false;
        }
        return FakeResponse::ok(page.serialized());
    }

    std::mutex m_mutex;
    std::condition_variable m_gate;
    std::deque<Page> m_pages;
    bool m_open = false;
    bool m_waiting = false;
};

class MessageReceiverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.start()) << fake.error();
        ASSERT_TRUE(prepareServiceProcess(fake));
        service = MessageService::instance();
        ProgramReset::drainAtReset(service);
        dropLeftAnnouncements();
        script = std::make_unique<PullScript>(fake.http());
        QObject::connect(MessageSigSlots::instance(), &MessageSigSlots::messageReady, &context,
                         [this](const QVector<QString> &ids) { note(ready, ids); }, Qt::DirectConnection);
        QObject::connect(MessageSigSlots::instance(), &MessageSigSlots::messageUpdated, &context,
                         [this](const QVector<QString> &ids) { note(updated, ids); }, Qt::DirectConnection);
        signIn(1);
    }
    // The service stops answering first: a pull still in flight (the message thread keeps
    // its connection alive and pulls on) would otherwise reach the script after it is gone.
    // A late pull can still announce on the message thread while the test ends.
    void TearDown() override
    {
        if (script)
            script->openGate();
        fake.http().stop();
        stopHearing(&context, {MessageSigSlots::instance()}, {service});
    }

    // The service outlives the case, and so do the ids an earlier case left waiting in its
    // notifier (nobody fires the quiet timers after its sign-out). Flushed now, with nobody
    // signed in, they are dropped; kept, they would fill this case's batches and announce
    // them before their time.
    void dropLeftAnnouncements()
    {
        for (const char *name : {"notifier ready", "notifier update"}) {
            if (ManualTimer *timer = timers.find(name))
                timer->fire();
        }
    }

    int64_t self() const { return fake.account(signedIn).id; }
    int64_t peer() const { return fake.account(signedIn == 1 ? 2 : 1).id; }

    void signIn(int n)
    {
        signedIn = n;
        ASSERT_FALSE(signInToService(fake, fake.account(n)).empty());
        drain();
    }
    void signOut()
    {
        emit AppSignals::instance()->appLogout();
        drain();
    }
    // The quiet after the sign-in is over: the receiver runs its queues and pulls.
    void start() { QMetaObject::invokeMethod(service, &MessageService::onSilenceTimeout, Qt::BlockingQueuedConnection); }
    void drain() { QMetaObject::invokeMethod(service, [] {}, Qt::BlockingQueuedConnection); }
    void onMessageThread(const std::function<void()> &fn)
    {
        QMetaObject::invokeMethod(service, fn, Qt::BlockingQueuedConnection);
    }

    Page page(const std::vector<Envelope> &envelopes, uint64_t readPointer, uint64_t unpulled = 0)
    {
        Page p;
        for (const Envelope &e : envelopes)
            p.envelopes.push_back(e.bytes(self(), peer()));
        p.readPointer = readPointer;
        p.unpulled = unpulled;
        return p;
    }
    static std::vector<Envelope> texts(const std::string &prefix, int count)
    {
        std::vector<Envelope> list;
        for (int i = 0; i < count; ++i)
            list.emplace_back(prefix + std::to_string(i));
        return list;
    }

    // The pointers of the pulls so far, in order.
    std::vector<std::string> pulls()
    {
        std::vector<std::string> pointers;
        for (const FakeRequest &r : fake.http().requests("POST", kPullRoute))
            pointers.push_back(r.path.substr(std::string("/v1/messages/pull/").size()));
        return pointers;
    }
    // Waits until n pulls have ended ("No pending pull request"), then lets the message
    // thread finish what they queued.
    bool pullsEnded(int n)
    {
        const bool ended = waitUntil([&] { return log.messages().filter("No pending pull request").size() >= n; },
                                     kWaitMs);
        drain();
        return ended;
    }

    // The stored row of a message: its state column, or none.
    std::optional<int> storedState(const QString &id) { return test::storedState(service->database(), id); }
    int rowCount()
    {
        QSqlQuery query = service->database().createQuery(__FILE__, __LINE__);
        return query.exec(QStringLiteral("SELECT COUNT(*) FROM message")) && query.next() ? query.value(0).toInt()
                                                                                         : -1;
    }
    // Waits until every id has a row in one of the final states.
    bool finished(const QStringList &ids)
    {
        return waitUntil(
            [&] {
                for (const QString &id : ids) {
                    const std::optional<int> state = storedState(id);
                    if (!state || (*state != MessageDecrypted && *state != MessageFailed))
                        return false;
                }
                return true;
            },
            kWaitMs);
    }
    std::optional<Message> record(const QString &id) { return service->cache().copy(id); }

    // A page of plain texts and then a sealed message whose virtual group the fake holds
    // back: the queue stops there, the texts decrypted in memory. The ids, sealed last.
    QStringList textsBeforeAHeldDecryption(const std::string &prefix, int count)
    {
        fake.http().holdAnswers("GET", kVirtualGroupRoute);
        std::vector<Envelope> envelopes = texts(prefix, count);
        envelopes.push_back(Envelope(prefix + "-sealed").encrypted(6).body("not a ciphertext"));
        script->add(page(envelopes, envelopes.size()));
        start();
        EXPECT_TRUE(waitUntil([&] { return fake.http().heldCount() == 1; }, kWaitMs));
        drain();
        QStringList ids;
        for (const Envelope &e : envelopes)
            ids << QString::fromStdString(e.id);
        return ids;
    }
    QVariant column(const char *name, const QString &id)
    {
        QSqlQuery query = service->database().createQuery(__FILE__, __LINE__);
        query.prepare(QStringLiteral("SELECT %1 FROM message WHERE global_id=:id").arg(QLatin1String(name)));
        query.bindValue(QStringLiteral(":id"), id);
        return query.exec() && query.next() ? query.value(0) : QVariant();
    }

    void note(std::set<QString> &set, const QVector<QString> &ids)
    {
        QMutexLocker locker(&lock);
        for (const QString &id : ids)
            set.insert(id);
    }
    // Whether the id was announced; the notifier's quiet time is cut short meanwhile.
    bool announced(std::set<QString> &set, const QString &id)
    {
        const auto seen = [&] {
            QMutexLocker locker(&lock);
            return set.count(id) > 0;
        };
        for (const char *name : {"notifier ready", "notifier update"})
            timers.find(name)->fire();
        return seen();
    }
    bool announcedSoon(std::set<QString> &set, const QString &id)
    {
        return waitUntil([&] { return announced(set, id); }, kWaitMs);
    }

    ManualTimers timers;
    LogCapture log;
    FakeImService fake{FakeImService::withAccounts(2)};
    std::unique_ptr<PullScript> script;
    MessageService *service = nullptr;
    int signedIn = 0;
    QObject context;
    QMutex lock;
    std::set<QString> ready;
    std::set<QString> updated;
};

TEST_F(MessageReceiverTest, PagesAreStoredProcessedAndFollowedWhileMoreWait)
{
    // A pull request before the start is ignored.
    emit priv::MessageSignals::instance()->pullMessage();
    drain();
    EXPECT_TRUE(pulls().empty());

    script->add(page(texts("a", 20), 20, 5));
    script->add(page(texts("b", 5), 25, 0));
    start();
    ASSERT_TRUE(pullsEnded(1));
    EXPECT_EQ(pulls(), (std::vector<std::string>{"-1/20", "20/20"}));
    QStringList ids;
    for (int i = 0; i < 20; ++i)
        ids << QStringLiteral("a%1").arg(i);
    for (int i = 0; i < 5; ++i)
        ids << QStringLiteral("b%1").arg(i);
    ASSERT_TRUE(finished(ids));
    for (const QString &id : ids) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(storedState(id), MessageDecrypted);
        const std::optional<Message> m = record(id);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->body.content, ("text of " + id).toUtf8());
        EXPECT_EQ(m->dialogId, peer());
        EXPECT_TRUE(m->unread);
        EXPECT_EQ(m->workId, 100);
    }
    ASSERT_TRUE(announcedSoon(ready, ids.last()));
    EXPECT_TRUE(announced(ready, ids.first()));

    // The next pull goes on from the last pointer; an empty page leaves it there.
    emit priv::MessageSignals::instance()->pullMessage();
    ASSERT_TRUE(pullsEnded(2));
    emit priv::MessageSignals::instance()->pullMessage();
    ASSERT_TRUE(pullsEnded(3));
    EXPECT_EQ(pulls(), (std::vector<std::string>{"-1/20", "20/20", "25/20", "25/20"}));
}

TEST_F(MessageReceiverTest, AControlMessageAsksForTheNextPageWhileThePointerMoves)
{
    // 20 messages and nothing waiting: the pull ends.
    script->add(page(texts("a", 20), 20));
    start();
    ASSERT_TRUE(pullsEnded(1));
    EXPECT_EQ(pulls().size(), 1u);

    // A control message among them asks for the next page at once.
    std::vector<Envelope> withControl = texts("b", 19);
    withControl.push_back(Envelope("control-1").controlOf(16));
    script->add(page(withControl, 40));
    emit priv::MessageSignals::instance()->pullMessage();
    ASSERT_TRUE(pullsEnded(2));
    EXPECT_EQ(pulls(), (std::vector<std::string>{"-1/20", "20/20", "40/20"}));

    // A server that repeats a page with a control message and the same pointer is asked
    // once more, not forever.
    const Page repeated = page({Envelope("control-2").controlOf(16)}, 40);
    for (int i = 0; i < 5; ++i)
        script->add(repeated);
    emit priv::MessageSignals::instance()->pullMessage();
    ASSERT_TRUE(pullsEnded(3));
    EXPECT_EQ(pulls(), (std::vector<std::string>{"-1/20", "20/20", "40/20", "40/20"}));
    ASSERT_TRUE(finished({"control-1", "control-2"}));
    // Control messages end read, and none is shown until a service takes them.
    const std::optional<Message> control = record("control-1");
    ASSERT_TRUE(control);
    EXPECT_FALSE(control->unread);
    EXPECT_FALSE(announced(ready, "control-1"));
}

TEST_F(MessageReceiverTest, RequestsDuringAPullMergeIntoOneFollowUp)
{
    Page first = page(texts("a", 1), 1);
    first.gated = true;
    script->add(first);
    start();
    ASSERT_TRUE(waitUntil([&] { return script->waiting(); }, kWaitMs));
    for (int i = 0; i < 3; ++i)
        emit priv::MessageSignals::instance()->pullMessage();
    drain();
    for (int count = 1; count <= 3; ++count)
        EXPECT_TRUE(log.contains(QStringLiteral("Still pulling, pending pull request %1").arg(count)));
    script->openGate();
    ASSERT_TRUE(pullsEnded(1));
    EXPECT_EQ(pulls(), (std::vector<std::string>{"-1/20", "1/20"}));
}

TEST_F(MessageReceiverTest, ASixtiethTickWithoutAPullForcesOne)
{
    start();
    ASSERT_TRUE(pullsEnded(1));
    const auto tick = [&](int count) {
        for (int i = 0; i < count; ++i)
            emit AppSignals::instance()->tick();
        drain();
    };
    tick(59);
    EXPECT_EQ(pulls().size(), 1u);
    EXPECT_FALSE(log.contains("Pull timeout"));
    tick(1);
    ASSERT_TRUE(pullsEnded(2));
    EXPECT_TRUE(log.contains("Pull timeout"));
    EXPECT_EQ(pulls().size(), 2u);

    // A pull request starts the count again.
    tick(30);
    emit priv::MessageSignals::instance()->pullMessage();
    ASSERT_TRUE(pullsEnded(3));
    tick(59);
    EXPECT_EQ(pulls().size(), 3u);
    tick(1);
    ASSERT_TRUE(pullsEnded(4));
    EXPECT_EQ(pulls().size(), 4u);
}

TEST_F(MessageReceiverTest, AFailedStoreKeepsThePointerAndLeavesNothingBehind)
{
    // The database refuses one row of the page.
    QSqlQuery trigger = service->database().createQuery(__FILE__, __LINE__);
    ASSERT_TRUE(trigger.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON message WHEN NEW.global_id='bad' "
                                            "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    script->add(page(texts("a", 3), 3));
    const Page failing = page({"x1", "bad", "x2"}, 6);
    script->add(failing);
    script->add(failing);
    start();
    ASSERT_TRUE(pullsEnded(1));
    ASSERT_TRUE(finished({"a0", "a1", "a2"}));

    emit priv::MessageSignals::instance()->pullMessage();
    ASSERT_TRUE(pullsEnded(2));
    EXPECT_TRUE(log.contains("Fail to store messages"));
    EXPECT_EQ(rowCount(), 3);
    onMessageThread([&] {
        EXPECT_EQ(service->cache().liveCount(), 3);
    });
    for (const char *id : {"x1", "bad", "x2"})
        EXPECT_FALSE(record(id)) << id;

    // The page comes again from the same pointer and is stored once the row is accepted.
    ASSERT_TRUE(trigger.exec(QStringLiteral("DROP TRIGGER refuse")));
    emit priv::MessageSignals::instance()->pullMessage();
    ASSERT_TRUE(pullsEnded(3));
    EXPECT_EQ(pulls(), (std::vector<std::string>{"-1/20", "3/20", "3/20"}));
    ASSERT_TRUE(finished({"x1", "bad", "x2"}));
}

// A page that cannot be read (cut short, a field claiming 4 GiB) or whose read pointer lies
// above the signed 64-bit range is a failed pull: nothing of it is stored, and the next
// pull asks from the same pointer.
TEST_F(MessageReceiverTest, AMalformedPageIsRefusedAndThePointerKept)
{
    script->add(page(texts("a", 3), 3));
    start();
    ASSERT_TRUE(pullsEnded(1));
    ASSERT_TRUE(finished({"a0", "a1", "a2"}));

    const std::pair<const char *, FakeResponse> broken[] = {
        {"cut in half", FakeResponse::cutInHalf(page(texts("b", 4), 9).serialized())},
        {"oversized field", FakeResponse::oversizedField()},
        {"pointer out of range", FakeResponse::ok(page(texts("c", 2), (uint64_t(1) << 63) + 5).serialized())},
    };
    int ended = 1;
    for (const auto &[name, answer] : broken) {
        SCOPED_TRACE(name);
        fake.http().failNext("POST", kPullRoute, answer);
        emit priv::MessageSignals::instance()->pullMessage();
        ASSERT_TRUE(pullsEnded(++ended));
        EXPECT_EQ(pulls().back(), "3/20");
    }
    EXPECT_EQ(rowCount(), 3);

    script->add(page(texts("d", 1), 4));
    emit priv::MessageSignals::instance()->pullMessage();
    ASSERT_TRUE(pullsEnded(++ended));
    EXPECT_EQ(pulls(), (std::vector<std::string>{"-1/20", "3/20", "3/20", "3/20", "3/20"}));
    ASSERT_TRUE(finished({"d0"}));
    EXPECT_EQ(rowCount(), 4);
}

TEST_F(MessageReceiverTest, AStoredDuplicateIsDroppedAlone)
{
    // A message stored earlier and no longer cached comes again between two new ones.
    Message *earlier = addRow(service->cache(), {"dup", 1, MessageTypeP2P, 77, ContentText, MessageDecrypted});
    ASSERT_TRUE(earlier);
    onMessageThread([&] { service->cache().evict(earlier); });
    script->add(page({"n1", "dup", "n2"}, 3));
    start();
    ASSERT_TRUE(pullsEnded(1));
    ASSERT_TRUE(finished({"n1", "n2"}));
    ASSERT_TRUE(announcedSoon(ready, "n2"));
    EXPECT_FALSE(announced(ready, "dup"));
    const std::optional<Message> dup = record("dup");
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->dialogId, 77);
    EXPECT_EQ(rowCount(), 3);
}

// The server hands out one message three times: twice in one page and once more in the
// page a push asks for. One row, one announcement.
TEST_F(MessageReceiverTest, AMessageDeliveredThreeTimesIsKeptOnce)
{
    std::atomic<int> announcements{0};
    QObject::connect(
        MessageSigSlots::instance(), &MessageSigSlots::messageReady, &context,
        [&](const QVector<QString> &ids) { announcements += int(ids.count(QStringLiteral("thrice"))); },
        Qt::DirectConnection);
    script->add(page({"thrice", "thrice"}, 2));
    start();
    ASSERT_TRUE(pullsEnded(1));
    script->add(page({"thrice", "other"}, 4));
    emit priv::MessageSignals::instance()->pullMessage();
    ASSERT_TRUE(pullsEnded(2));
    ASSERT_TRUE(finished({"thrice", "other"}));
    ASSERT_TRUE(announcedSoon(ready, "other"));
    EXPECT_EQ(rowCount(), 2);
    EXPECT_EQ(announcements.load(), 1);
}

struct Outcome {
    const char *id;
    std::optional<int> state; // none: no row
    MessageReason reason;
    bool shown;
};

TEST_F(MessageReceiverTest, EachKindOfMessageEndsInItsState)
{
    const int64_t me = self();
    proto::MessageContent group;
    group.mutable_group_context()->set_group_id(kGroup);
    const std::vector<Envelope> kinds = {
        Envelope("text"),
        Envelope("bad-work-id").work("12x"),
        Envelope("control").controlOf(16).body(group.SerializeAsString()),
        Envelope("v5").encrypted(5),
        Envelope("after-v5"),
        Envelope("broadcast").ofType(proto::MessageSignal::BROADCAST).encrypted(6),
        Envelope("plain-broadcast").ofType(proto::MessageSignal::BROADCAST),
        Envelope("garbled-v1").encrypted(1).body("not a ciphertext"),
        Envelope("restricted").contentOf(2).restricted(),
        Envelope("own-restricted").restricted().between(me, peer()),
        Envelope("type-15").contentOf(15),
    };
    Page p = page(kinds, uint64_t(kinds.size()));
    p.envelopes.insert(p.envelopes.begin() + 1, "not an envelope");
    script->add(p);
    start();
    ASSERT_TRUE(pullsEnded(1));

    const Outcome outcomes[] = {
        {"text", MessageDecrypted, ReasonNone, true},
        {"bad-work-id", MessageDecrypted, ReasonNone, true},
        {"control", MessageDecrypted, ReasonNone, false},
        {"v5", MessageFailed, ReasonCipher, true},
        {"after-v5", MessageDecrypted, ReasonNone, true},
        {"broadcast", MessageFailed, ReasonNoCipherPath, true},
        {"plain-broadcast", MessageDecrypted, ReasonNone, false},
        {"garbled-v1", MessageFailed, ReasonCipher, true},
        {"restricted", MessageDecrypted, ReasonNone, true},
        {"own-restricted", std::nullopt, ReasonNone, false},
        {"type-15", MessageDecrypted, ReasonNone, true},
    };
    QStringList stored;
    for (const Outcome &o : outcomes) {
        if (o.state)
            stored << QString::fromLatin1(o.id);
    }
    ASSERT_TRUE(finished(stored));
    ASSERT_TRUE(announcedSoon(ready, "type-15"));
    for (const Outcome &o : outcomes) {
        SCOPED_TRACE(o.id);
        EXPECT_EQ(storedState(o.id), o.state);
        EXPECT_EQ(announced(ready, o.id), o.shown);
        if (!o.state) {
            EXPECT_FALSE(record(o.id));
            continue;
        }
        const std::optional<Message> m = record(o.id);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->reason, o.reason);
    }
    EXPECT_EQ(record("bad-work-id")->workId, -1);
    EXPECT_EQ(record("text")->workId, 100);
    for (const char *id : {"restricted", "type-15"}) {
        const std::optional<Message> m = record(id);
        EXPECT_TRUE(m->unsupported) << id;
        EXPECT_EQ(m->body.content, QByteArray("Unsupported message is received")) << id;
    }
    EXPECT_EQ(record("garbled-v1")->cipherGroupId, QString::number(peer()));
    EXPECT_TRUE(log.contains("Unsupported cipher text version"));
    EXPECT_TRUE(log.contains("Unknown message type for decryption:"));
    EXPECT_TRUE(log.contains("Fail to decrypt message(QV): code"));
    EXPECT_TRUE(log.contains("Ignore broadcast with normal content type"));
}

// Rows left by an earlier run: a retry takes them up again as far as their states allow.
TEST_F(MessageReceiverTest, RetriesFollowTheStatesAndRecallsWaitForTheAttachment)
{
    MessageCache &cache = service->cache();
    ASSERT_TRUE(addRow(cache, {"failed-text", 1, MessageTypeP2P, 77, ContentText, MessageFailed}));
    ASSERT_TRUE(addRow(cache, {"failed-file", 1, MessageTypeP2P, 77, ContentPdf, MessageDecrypted,
                               AttachmentFailed}));
    ASSERT_TRUE(addRow(cache, {"broadcast-file", 1, MessageTypeBroadcast, 77, ContentPdf, MessageDecrypted,
                               AttachmentFailed}));
    ASSERT_TRUE(addRow(cache, {"done-file", 1, MessageTypeP2P, 77, ContentPdf, MessageDecrypted,
                               AttachmentDecrypted}));
    ASSERT_TRUE(addRow(cache, {"shown-text", 1, MessageTypeP2P, 77, ContentText, MessageDecrypted}));
    ASSERT_TRUE(addRow(cache, {"pending-image", 1, MessageTypeP2P, 77, ContentImage, MessageDecrypted,
                               AttachmentPending}));
    cache.change(QStringLiteral("failed-text"), [](Message &m) {
        m.cipherTextType = CipherTextPlain;
        proto::MessageContent content;
        content.mutable_message()->set_text("again");
        m.body.content = QByteArray::fromStdString(content.SerializeAsString());
    });
    cache.update(QStringLiteral("failed-text"));
    start();
    ASSERT_TRUE(pullsEnded(1));

    MessageSigSlots *bus = MessageSigSlots::instance();
    for (const char *id : {"failed-text", "broadcast-file", "failed-file", "done-file"})
        bus->retryMessage(QString::fromLatin1(id));
    drain();
    ASSERT_TRUE(waitUntil([&] { return storedState("failed-text") == MessageDecrypted; }, kWaitMs));
    EXPECT_EQ(record("failed-text")->body.content, QByteArray("again"));
    EXPECT_TRUE(log.contains("Retry receiving"));
    // Only the download is taken up again for a file whose content was read; the row names
    // no attachment, so the download fails again at once.
    EXPECT_EQ(record("failed-file")->state, MessageDecrypted);
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::optional<Message> file = record("failed-file");
            return file->body.attachment.state == AttachmentFailed && !file->retrying;
        },
        kWaitMs));
    EXPECT_EQ(record("failed-file")->state, MessageDecrypted);
    EXPECT_EQ(record("failed-file")->reason, ReasonHttp);
    // A file of a message that is neither one-to-one nor group has no key to open it: it
    // fails before it, and the queue goes on to the next.
    EXPECT_EQ(record("broadcast-file")->body.attachment.state, AttachmentFailed);
    EXPECT_EQ(record("broadcast-file")->reason, ReasonNoCipherPath);
    EXPECT_TRUE(announcedSoon(updated, "failed-file"));
    EXPECT_TRUE(log.contains("Abort retry receiving message"));
    EXPECT_EQ(record("done-file")->body.attachment.state, AttachmentDecrypted);
    EXPECT_FALSE(record("done-file")->retrying);

    // A recall applies at once to a message at rest and waits for an attachment in work.
    onMessageThread([&] {
        service->receiver().recallMessage(QStringLiteral("shown-text"));
        service->receiver().recallMessage(QStringLiteral("pending-image"));
        service->receiver().recallMessage(QStringLiteral("unknown"));
    });
    const std::optional<Message> recalled = record("shown-text");
    EXPECT_TRUE(recalled->isRecall);
    EXPECT_FALSE(recalled->needReceipt);
    EXPECT_EQ(recalled->body.attachment.state, AttachmentNone);
    EXPECT_FALSE(record("pending-image")->isRecall);
    bool applied = false;
    onMessageThread([&] {
        Message *image = service->cache().message(QStringLiteral("pending-image"));
        applied = service->receiver().applyPendingRecall(image);
    });
    EXPECT_TRUE(applied);
    const std::optional<Message> image = record("pending-image");
    EXPECT_TRUE(image->isRecall);
    EXPECT_EQ(image->body.attachment.state, AttachmentNone);
    EXPECT_EQ(image->body.attachment.thumbState, AttachmentNone);
}

// The first account's pull is answered only after it signed out and the second signed
// in: the answer is dropped, and the second account pulls from the start on its own.
TEST_F(MessageReceiverTest, APullAnsweredAfterTheNextSignInIsDropped)
{
    Page late = page({"old-1", "old-2"}, 2);
    late.gated = true;
    script->add(late);
    start();
    ASSERT_TRUE(waitUntil([&] { return script->waiting(); }, kWaitMs));
    signOut();
    signIn(2);
    script->add(page({"new-1"}, 1));
    start();
    ASSERT_TRUE(pullsEnded(1));
    ASSERT_TRUE(finished({"new-1"}));

    script->openGate();
    ASSERT_TRUE(waitUntil([&] { return log.contains("Drop the pull answer of an earlier sign-in"); }, kWaitMs));
    drain();
    EXPECT_EQ(pulls(), (std::vector<std::string>{"-1/20", "-1/20"}));
    EXPECT_EQ(rowCount(), 1);
    EXPECT_FALSE(storedState("old-1"));
    EXPECT_FALSE(record("old-1"));

    // The second account's pulls go on from its own pointer.
    emit priv::MessageSignals::instance()->pullMessage();
    ASSERT_TRUE(pullsEnded(2));
    EXPECT_EQ(pulls().back(), "1/20");
}

} // namespace
} // namespace velmora::test

namespace velmora::test {
namespace {

TEST_F(MessageReceiverTest, MessagesUpToThePhonesReadPositionArriveRead)
{
    // The phone read the conversation up to T, on the wire as session type 2.
    constexpr int64_t kT = 1700000000500;
    emit AppSignals::instance()->messageSync(readPositionPayload({{2, peer(), kT}}));
    drain();

    script->add(page({Envelope("before").at(kT - 400), Envelope("at").at(kT), Envelope("after").at(kT + 1),
                      Envelope("in-group").at(kT - 400).ofType(proto::MessageSignal::GROUP).between(peer(), kGroup)},
                     4));
    start();
    ASSERT_TRUE(finished({"before", "at", "after", "in-group"}));
    for (const auto &[id, unread] : {std::pair{"before", false}, {"at", false}, {"after", true}, {"in-group", true}}) {
        SCOPED_TRACE(id);
        const std::optional<Message> message = record(QString::fromLatin1(id));
        ASSERT_TRUE(message);
        EXPECT_EQ(message->unread, unread);
    }
}

} // namespace
} // namespace velmora::test

namespace velmora::test {
namespace {

// Decrypted rows are written back in batches; whatever reads them sees them as announced.
TEST_F(MessageReceiverTest, AnnouncedMessagesAreStoredAsAnnounced)
{
    std::map<QString, std::optional<int>> atAnnouncement;
    QObject::connect(
        MessageSigSlots::instance(), &MessageSigSlots::messageReady, &context,
        [&](const QVector<QString> &ids) {
            for (const QString &id : ids)
                atAnnouncement[id] = storedState(id);
        },
        Qt::DirectConnection);
    QStringList ids = textsBeforeAHeldDecryption("t", 5);
    const QString sealed = ids.takeLast();
    // The batch waits behind the held decryption.
    ASSERT_EQ(storedState(ids.first()), MessageRecvd);

    ASSERT_TRUE(timers.find("notifier ready")->fire());
    for (const QString &id : ids)
        EXPECT_EQ(atAnnouncement[id], MessageDecrypted) << id.toStdString();

    fake.http().releaseHeld();
    ASSERT_TRUE(finished({sealed}));
    ASSERT_TRUE(announcedSoon(ready, sealed));
    drain();
    EXPECT_EQ(atAnnouncement[sealed], MessageFailed);
}

TEST_F(MessageReceiverTest, MarkingAsReadWhileWriteBacksWaitLeavesTheMessagesRead)
{
    const QStringList ids = textsBeforeAHeldDecryption("r", 3);
    emit priv::MessageSignals::instance()->markMessagesAsRead(MessageTypeP2P, peer());
    drain();
    fake.http().releaseHeld();
    ASSERT_TRUE(finished(ids));
    for (const QString &id : ids.mid(0, 3))
        EXPECT_EQ(column("unread", id).toInt(), 0) << id.toStdString();
}

// The database is closed for the account before the receiver stops: the rows still waiting,
// and the message whose decryption was in flight, are taken up again at its next sign-in
// and end as they would have.
TEST_F(MessageReceiverTest, WriteBacksWaitingAtSignOutAreNotLost)
{
    const QStringList ids = textsBeforeAHeldDecryption("s", 4);
    signOut();
    fake.http().releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return fake.http().heldCount() == 0; }, kWaitMs));
    signIn(1);
    start();
    // The fake still holds the virtual group back, now for this sign-in's request.
    ASSERT_TRUE(waitUntil([&] { return fake.http().heldCount() == 1; }, kWaitMs));
    fake.http().releaseHeld();
    ASSERT_TRUE(finished(ids));
    EXPECT_EQ(rowCount(), ids.size());
    for (const QString &id : ids.mid(0, 4)) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(storedState(id), MessageDecrypted);
        EXPECT_EQ(record(id)->body.content, ("text of " + id).toUtf8());
    }
    EXPECT_EQ(storedState(ids.last()), MessageFailed);
}

} // namespace
} // namespace velmora::test

namespace velmora::test {
namespace {

constexpr const char *kDocumentRoute = "/document/*";

// Received files, plain (cipher version 0) so that what arrives is the stored bytes
// themselves, served by the fake's attachment routes.
class ReceivedFileTest : public MessageReceiverTest {
protected:
    // Bytes the fake keeps as an uploaded attachment; its id.
    uint64_t stored(const QByteArray &bytes) { return fake.imRoutes().putAttachment(bytes.toStdString()); }
    // An envelope of a generic file with the attachment.
    static Envelope fileEnvelope(const char *id, uint64_t attachment, const QByteArray &bytes)
    {
        proto::MessageContent content;
        proto::Message *m = content.mutable_message();
        m->set_attachment_id(attachment);
        m->set_file_name(std::string(id) + ".bin");
        m->set_file_size(uint64_t(bytes.size()));
        m->set_attachment_cipher_version(0);
        return Envelope(id).contentOf(ContentOtherFile).body(content.SerializeAsString());
    }
    static QByteArray randomBytes(int size)
    {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i)
            bytes[i] = char((quint32(i) * 7919u + quint32(i) / 251u) & 0xffu);
        return bytes;
    }
    QString pathOf(const QString &id) { return record(id)->body.attachment.filePath(self()); }
    static QByteArray contentOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static qint64 sizeOf(const QString &path) { return QFileInfo(path).size(); }
    AttachmentState attachmentOf(const QString &id) { return record(id)->body.attachment.state; }
    bool settles(const QString &id, AttachmentState state)
    {
        return waitUntil([&] { return attachmentOf(id) == state; }, kWaitMs);
    }
    // Requests for the attachment's location (not the creation of new ones).
    size_t locationFetches(uint64_t attachment)
    {
        return fake.http().requestCount("GET", "/v1/attachments/" + std::to_string(attachment));
    }
};

// A sign-out ends the download in flight and puts the attachment back as waiting, with
// nothing of it left on disk. The next sign-in fetches the file again at once, though the
// server still holds the first answer; that answer, let go while the second download
// writes the same path, leaves the new file and its record alone.
TEST_F(ReceivedFileTest, ASignOutEndsItsDownloadAndTheNextSignInFetchesTheFileWhole)
{
    const QByteArray bytes = randomBytes(300000);
    const uint64_t attachment = stored(bytes);
    std::atomic<int> documents{0};
    // Every answer stalls after a third of the file until the test lets it go.
    fake.http().on("GET", kDocumentRoute, [&](const FakeRequest &) {
        ++documents;
        FakeResponse held = FakeResponse::ok(bytes.toStdString());
        held.stallAfterBytes = 100000;
        return held;
    });
    script->add(page({fileEnvelope("cut", attachment, bytes)}, 1));
    start();
    const QString id = QStringLiteral("cut");
    ASSERT_TRUE(waitUntil([&] { return fake.http().heldCount() == 1 && record(id) && sizeOf(pathOf(id)) > 0; },
                          kWaitMs));
    const QString path = pathOf(id);
    EXPECT_EQ(attachmentOf(id), AttachmentDownloading);

    signOut();
    EXPECT_FALSE(QFile::exists(path));

    signIn(1);
    EXPECT_EQ(attachmentOf(id), AttachmentPending);
    EXPECT_EQ(record(id)->body.attachment.progress, 0);
    start();
    ASSERT_TRUE(waitUntil([&] { return fake.http().heldCount() == 2 && sizeOf(path) > 0; }, kWaitMs));
    fake.http().releaseHeld();
    ASSERT_TRUE(settles(id, AttachmentDecrypted));
    drain();
    EXPECT_EQ(documents.load(), 2);
    EXPECT_EQ(pathOf(id), path);
    EXPECT_EQ(contentOf(path), bytes);
    EXPECT_FALSE(QFile::exists(path + ".decrypted"));
    EXPECT_EQ(column("att_state", id).toInt(), int(AttachmentDecrypted));
    EXPECT_EQ(log.count("Fail to remove empty attachment"), 0);
}

// A download whose transfer is over at the sign-out, its answer not yet handed over, is
// ended as well: the answer neither weighs nor removes what lies at the attachment's path
// (nothing, or the file of the next sign-in), and the file comes whole at the next sign-in.
TEST_F(ReceivedFileTest, AnAnswerOnItsWayAtSignOutLooksAtNoFile)
{
    const QByteArray bytes = randomBytes(120000);
    const uint64_t attachment = stored(bytes);
    std::atomic<int> documents{0};
    // The first answer waits for the test, whole; later ones come at once.
    fake.http().on("GET", kDocumentRoute, [&](const FakeRequest &) {
        FakeResponse answer = FakeResponse::ok(bytes.toStdString());
        answer.hang = ++documents == 1;
        return answer;
    });
    script->add(page({fileEnvelope("late", attachment, bytes)}, 1));
    start();
    const QString id = QStringLiteral("late");
    ASSERT_TRUE(waitUntil([&] { return fake.http().heldCount() == 1 && record(id); }, kWaitMs));
    const QString path = pathOf(id);
    {
        // The transfer ends while the HTTP layer cannot hand its outcome over.
        ThreadHold hold(HttpController::instance(), kWaitMs);
        ASSERT_TRUE(hold.held());
        const int transactions = log.count("HTTP Transaction");
        fake.http().releaseHeld();
        const QString whole = QStringLiteral("received(%1), total(%1)").arg(bytes.size());
        ASSERT_TRUE(waitUntil([&] { return log.count(whole) > 0 && log.count("HTTP Transaction") > transactions; },
                              kWaitMs));
        signOut();
    }
    ASSERT_TRUE(waitUntil([&] { return log.contains("Drop the attachment download answer of an earlier sign-in"); },
                          kWaitMs));
    EXPECT_EQ(log.count("is empty"), 0);
    EXPECT_EQ(log.count("Fail to remove empty attachment"), 0);
    EXPECT_FALSE(QFile::exists(path));

    signIn(1);
    start();
    ASSERT_TRUE(settles(id, AttachmentDecrypted));
    drain();
    EXPECT_EQ(documents.load(), 2);
    EXPECT_EQ(contentOf(path), bytes);
}

// A retry takes up an attachment whose state says it is in work when no download of this
// sign-in waits for it or works on it (rows an earlier run left, stored after this
// sign-in's start): whatever lies in the attachment's folder goes and the file comes whole. A retry of the
// attachment being downloaded is refused and leaves that download alone.
TEST_F(ReceivedFileTest, ARetryFetchesAnAttachmentNoDownloadWorksOnAndLeavesARunningOneAlone)
{
    const QByteArray bytes = randomBytes(120000);
    const uint64_t attachment = stored(bytes);
    MessageCache &cache = service->cache();
    start();
    ASSERT_TRUE(pullsEnded(1));

    const struct {
        const char *id;
        AttachmentState state;
    } stuck[] = {
        {"left-pending", AttachmentPending},
        {"left-downloading", AttachmentDownloading},
        {"left-downloaded", AttachmentDownloaded},
        {"left-decrypting", AttachmentDecrypting},
    };
    for (const auto &row : stuck) {
        ASSERT_TRUE(addRow(cache, {row.id, 1, MessageTypeP2P, 77, ContentOtherFile, MessageDecrypted, row.state}));
        const QString id = QString::fromLatin1(row.id);
        cache.change(id, [&](Message &m) {
            m.body.attachment.id = attachment;
            m.body.attachment.filename = id + ".bin";
            m.body.attachment.announcedSize = bytes.size();
            m.body.attachment.cipherTextVersion = CipherNone;
        });
        cache.update(id);
        const QString path = pathOf(id);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        // Bytes of the download, a half-decrypted file, and a plain file already renamed
        // with the suffix of its content.
        for (const QString &partial : {path, path + ".decrypted", path + ".png"}) {
            QFile file(partial);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes.left(5000));
        }
    }
    for (const auto &row : stuck)
        MessageSigSlots::instance()->retryMessage(QString::fromLatin1(row.id));
    for (const auto &row : stuck) {
        SCOPED_TRACE(row.id);
        const QString id = QString::fromLatin1(row.id);
        ASSERT_TRUE(settles(id, AttachmentDecrypted));
        EXPECT_EQ(contentOf(pathOf(id)), bytes);
        EXPECT_EQ(QFileInfo(pathOf(id)).dir().entryList(QDir::Files | QDir::Hidden),
                  QStringList{QFileInfo(pathOf(id)).fileName()});
    }

    // A download in work: the retry is refused and the download ends whole.
    fake.http().on("GET", kDocumentRoute, [&](const FakeRequest &) {
        FakeResponse held = FakeResponse::ok(bytes.toStdString());
        held.stallAfterBytes = 40000;
        return held;
    });
    fake.http().clearRequests();
    script->add(page({fileEnvelope("running", attachment, bytes)}, 1));
    emit priv::MessageSignals::instance()->pullMessage();
    const QString running = QStringLiteral("running");
    ASSERT_TRUE(waitUntil([&] { return fake.http().heldCount() == 1 && record(running); }, kWaitMs));
    log.clear();
    MessageSigSlots::instance()->retryMessage(running);
    drain();
    EXPECT_EQ(attachmentOf(running), AttachmentDownloading);
    EXPECT_TRUE(log.contains("Abort retry receiving message"));
    fake.http().releaseHeld();
    ASSERT_TRUE(settles(running, AttachmentDecrypted));
    drain();
    EXPECT_EQ(contentOf(pathOf(running)), bytes);
    EXPECT_EQ(fake.http().requestCount("GET", kDocumentRoute), 1u);
}

} // namespace
} // namespace velmora::test
