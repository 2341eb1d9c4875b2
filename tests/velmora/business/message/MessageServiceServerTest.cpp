// The message service against the fake IM service and its broker: the test process signs
// in through the headless peer (real tokens, base key, crypto library and push client).
// The service asks the fake for the virtual group shared with another account, whose key
// is a real blob of the fake's key service, and relays the broker's notices as pulls.

#include "FakeImService.h"
#include "FakeKeyService.h"
#include "FakeService.h"
#include "LocalPeerTest.h"
#include "LogCapture.h"
#include "PeerLaunch.h"
#include "SignalWait.h"

#include "business/message/MessageService.h"
#include "business/message/MessageSignals.h"
#include "business/proto/MessageSignal.pb.h"
#include "secure/SecureService.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velmora::test {
namespace {

constexpr const char *kFetchPath = "/v1/groups/create/p2p";

struct Answer {
    QString id;
    CipherTextVersion version = CipherNone;
    bool onMessageThread = false;
};

class VirtualGroupTest : public LocalPeerTest {
protected:
    VirtualGroupTest() : LocalPeerTest(3) {}

    void SetUp() override
    {
        ASSERT_TRUE(startLocal(false));
        service = startEngine();
    }

    void signIn(int n)
    {
        ASSERT_EQ(local->signIn(fake.account(n)).value("event"), "signedIn");
        drain();
        ASSERT_EQ(service->account(), accountId(n));
    }
    void signOut()
    {
        ASSERT_EQ(local->call({{"cmd", "signOut"}}, "signedOut").value("event"), "signedOut");
        drain();
    }

    // Asks on the message thread, as the sender and the receiver do.
    void request(int64_t peerId)
    {
        QMetaObject::invokeMethod(service, [this, peerId] {
            service->requestVirtualGroup(peerId, [this](const QString &id, CipherTextVersion version) {
                QMutexLocker locker(&lock);
                answers.push_back({id, version, QThread::currentThread() == service->messageThread()});
            });
        });
    }
    size_t answerCount()
    {
        QMutexLocker locker(&lock);
        return answers.size();
    }
    // The next answer, waited for.
    Answer answer(size_t n)
    {
        EXPECT_TRUE(waitUntil([&] { return answerCount() > n; }, 20000));
        QMutexLocker locker(&lock);
        return n < answers.size() ? answers[n] : Answer();
    }
    size_t fetches() { return fake.http().requestCount("GET", kFetchPath); }

    MessageService *service = nullptr;
    QMutex lock;
    std::vector<Answer> answers;
};

TEST_F(VirtualGroupTest, FetchedOnceWithItsKeyThenAnsweredFromTheTable)
{
    signIn(1);
    const int64_t other = accountId(2);
    request(other);
    const Answer first = answer(0);
    EXPECT_FALSE(first.id.isEmpty());
    EXPECT_EQ(first.version, CipherLibrary);
    EXPECT_TRUE(first.onMessageThread);
    EXPECT_EQ(fetches(), 1u);

    const VirtualGroupEntry stored = service->database().virtualGroupTable().select(other);
    EXPECT_EQ(stored.accountId, other);
    EXPECT_EQ(stored.virtualGroupId, first.id);
    EXPECT_EQ(stored.cipherTextVersion, CipherLibrary);

    // The key came with the answer: encrypting for the group needs no pull of it.
    std::atomic<int> code{-1};
    SecureService::instance()->encryptGroupMessage(CipherLibrary, first.id, "hello",
                                                   [&](int result, const QByteArray &, CipherTextVersion,
                                                       const QByteArray &) { code = result; });
    ASSERT_TRUE(waitUntil([&] { return code.load() != -1; }, 20000));
    EXPECT_EQ(code.load(), 0);
    EXPECT_EQ(fake.keys().pullCount(), 0u);

    request(other);
    const Answer second = answer(1);
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.version, CipherLibrary);
    EXPECT_EQ(fetches(), 1u);
}

TEST_F(VirtualGroupTest, FailuresGiveAnEmptyIdAndStoreNothing)
{
    signIn(1);
    const int64_t unknown = 99999;
    request(unknown);
    Answer got = answer(0);
    EXPECT_TRUE(got.id.isEmpty());
    EXPECT_EQ(got.version, CipherNone);

    // A stored entry without an id counts as none; an answer without an id stores nothing.
    const int64_t other = accountId(2);
    service->database().virtualGroupTable().store({other, QString(), CipherLibrary});
    fake.http().on("GET", kFetchPath, [](const FakeRequest &) {
        proto::GKRes reply;
        reply.mutable_result()->set_code(proto::Result::RESULT_OK);
        return FakeResponse::ok(reply.SerializeAsString());
    });
    request(other);
    got = answer(1);
    EXPECT_TRUE(got.id.isEmpty());
    EXPECT_EQ(got.version, CipherLibrary);
    EXPECT_EQ(fetches(), 2u);
    EXPECT_TRUE(service->database().virtualGroupTable().select(other).virtualGroupId.isEmpty());
    EXPECT_TRUE(service->database().virtualGroupTable().select(unknown).virtualGroupId.isEmpty());
}

// The first account asks; the answer comes only once the second account signed in. It
// belongs to nobody signed in now: no key import, no row in the second account's table,
// no call back into work that ended with the first sign-in.
TEST_F(VirtualGroupTest, AnAnswerDelayedPastSignOutStoresNothing)
{
    signIn(1);
    const int64_t third = accountId(3);
    fake.http().holdAnswers("GET", kFetchPath);
    request(third);
    ASSERT_TRUE(waitUntil([&] { return fake.http().heldCount() == 1; }, 20000));
    signOut();
    signIn(2);

    LogCapture log;
    fake.http().releaseHeld();
    // Either the answer is dropped or, wrongly, it reaches the caller.
    ASSERT_TRUE(waitUntil(
        [&] { return log.contains("Drop the virtual group answer of an earlier sign-in") || answerCount() > 0; },
        20000));
    drain();
    EXPECT_EQ(answerCount(), 0u);
    EXPECT_EQ(service->database().virtualGroupTable().select(third).accountId, -1);
}

// The service is made before the push client exists, as when the push thread has not
// started yet: the broker's notices still become pulls once it runs.
class PullRelayTest : public VirtualGroupTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.start()) << fake.error();
        service = startEngine();
        // Starts the push client's thread, among the rest.
        local = std::make_unique<LocalPeer>(server(false));
        ASSERT_TRUE(local->ok());
    }
};

TEST_F(PullRelayTest, NoticesOfThePushClientBecomePulls)
{
    std::atomic<int> pulls{0};
    QObject counter; // ends the connection with the test
    QObject::connect(priv::MessageSignals::instance(), &priv::MessageSignals::pullMessage, &counter,
                     [&] { ++pulls; }, Qt::DirectConnection);
    signIn(1);
    auto other = startPeer(server(false), QStringLiteral("relay-sender"));
    ASSERT_TRUE(other);
    ASSERT_EQ(other->signIn(fake.account(2)).value("event"), "signedIn");
    const QJsonObject sent =
        other->call({{"cmd", "sendText"}, {"to", double(accountId(1))}, {"text", "ping"}}, "sent");
    ASSERT_EQ(sent.value("event"), "sent");
    // The headless peer hears the same notice and reads the message; the relay made its
    // pull by then. (Waiting for the message also lets the peer's decryption end before
    // the peer goes.)
    ASSERT_EQ(local->waitFor("notice").value("event"), "notice");
    ASSERT_EQ(local->waitFor("message").value("event"), "message");
    EXPECT_TRUE(waitUntil([&] { return pulls.load() == 1; }, 20000));
}

} // namespace
} // namespace velmora::test
