// The crypto service through the real worker thread, the HTTP layer and the fake key
// service: two members exchanging real cipher text, the group-key pull with its failures,
// the order of jobs around a pull, and the version checks of every request.

#include "CryptoOutcomes.h"
#include "FakeKeyService.h"
#include "LogCapture.h"
#include "NetworkTestBed.h"
#include "SignalWait.h"
#include "app/AppDirectories.h"
#include "app/AppSignals.h"
#include "business/proto/MessageSignal.pb.h"
#include "network/HttpController.h"
#include "secure/EncDecThread.h"
#include "secure/SecureService.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace velmora {
namespace {

using test::CryptoOutcome;
using test::CryptoOutcomes;
using test::FakeKeyService;
using test::FakeResponse;
using test::LogCapture;
using test::NetworkTestBed;

QByteArray bytes(const std::string &s) { return QByteArray::fromStdString(s); }

QByteArray pullRequest(const std::string &groupId, int version = 0)
{
    proto::GKReq request;
    request.set_field_1(groupId);
    request.set_field_2(version);
    return bytes(request.SerializeAsString());
}

// One fake service for the suite, as the program has one server per run; each case gets
// it without routes, requests or held answers of an earlier case, and a key service of its
// own.
class SecureServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bed = new NetworkTestBed; }
    static void TearDownTestSuite()
    {
        delete bed;
        bed = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(bed->ok());
        bed->fake().clearRoutes();
        bed->fake().clearRequests();
        keys = std::make_unique<FakeKeyService>(bed->fake());
        worker = EncDecThread::instance();
        if (!worker->isRunning())
            worker->start();
        service = SecureService::instance();
    }
    void TearDown() override
    {
        bed->fake().releaseHeld();
        keys.reset();
    }

    // What sign-in does with the crypto service, then the account's announcement.
    void signIn(const QString &user, const std::string &token)
    {
        HttpController::instance()->setTokens(QString::fromStdString(token), QString());
        ASSERT_TRUE(service->login(user));
        mirocrypt::ServerKit::BaseKey baseKey;
        ASSERT_TRUE(keys->addMember(token, service->signingPublicKey().toStdString(), baseKey));
        ASSERT_TRUE(service->importBaseKey(bytes(baseKey.cPuk), bytes(baseKey.ecPrk), bytes(baseKey.eKdk),
                                           bytes(baseKey.espk)));
        emit AppSignals::instance()->accountLogin(user.size());
        syncWorker();
    }
    void signOut()
    {
        emit AppSignals::instance()->appLogout();
        syncWorker();
        // The HTTP layer drops its tokens on its own thread: let it finish first.
        QMetaObject::invokeMethod(HttpController::instance(), [] {}, Qt::BlockingQueuedConnection);
    }
    void syncWorker() { QMetaObject::invokeMethod(worker, [] {}, Qt::BlockingQueuedConnection); }

    QString write(const QString &name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        return path;
    }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Alice, holding the pushed key of g1, seals a message for g1 and signs out.
    QByteArray aliceSeals(const QByteArray &plain)
    {
        signIn("alice", "token-alice");
        keys->rotateGroupKey("g1");
        service->importPushGroupKey(bytes(keys->blobFor("token-alice", "g1")));
        CryptoOutcomes sealed;
        service->encryptGroupMessage(CipherLibrary, "g1", plain, sealed.encrypt("alice"));
        EXPECT_TRUE(sealed.waitFor(1));
        signOut();
        EXPECT_EQ(sealed.at(0).code, 0);
        return sealed.at(0).result;
    }

    static inline NetworkTestBed *bed = nullptr;
    std::unique_ptr<FakeKeyService> keys;
    EncDecThread *worker = nullptr;
    SecureService *service = nullptr;
    QTemporaryDir dir;
    CryptoOutcomes outcomes;
};

// Bob never had the group key: his first decryption pulls it over HTTP with his own token,
// and everything after that opens with the key the library now holds.
TEST_F(SecureServiceTest, TwoMembersExchangeAMessageAndAnAttachment)
{
    signIn("alice", "token-alice");
    keys->rotateGroupKey("g1");
    service->importPushGroupKey(bytes(keys->blobFor("token-alice", "g1")));
    const QByteArray text = "\xe4\xbd\xa0\xe5\xa5\xbd Bob";
    QByteArray content(700000, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i % 251);
    const QString source = write("report.pdf", content);
    service->encryptGroupMessage(CipherLibrary, "g1", text, outcomes.encrypt("message"));
    service->encryptGroupAttachment(CipherLibrary, "g1", source, source + ".encrypted", outcomes.encrypt("file"));
    service->encryptPeerMessage(CipherV1Message, "1002", "v1 text", outcomes.encrypt("v1"));
    ASSERT_TRUE(outcomes.waitFor(3));
    for (const CryptoOutcome &o : outcomes.all())
        ASSERT_EQ(o.code, 0) << o.tag.toStdString();
    EXPECT_EQ(keys->pullCount(), 0u);
    signOut();

    signIn("bob", "token-bob");
    QSignalSpy replies(service, &SecureService::pullGkReply);
    const QString plainPath = dir.filePath("report.pdf.decrypted");
    service->decryptGroupMessage(CipherLibrary, "g1", outcomes.at(0).result, outcomes.decrypt("message"));
    service->decryptGroupAttachment(CipherLibrary, outcomes.at(1).key, source + ".encrypted", plainPath,
                                    outcomes.decrypt("file"));
    service->decryptPeerMessage(CipherV1Message, "1002", outcomes.at(2).result, outcomes.decrypt("v1"));
    ASSERT_TRUE(outcomes.waitFor(6));

    EXPECT_EQ(outcomes.tags().mid(3), QStringList({"message", "file", "v1"}));
    EXPECT_EQ(outcomes.at(3).code, 0);
    EXPECT_EQ(outcomes.at(3).result, text);
    EXPECT_EQ(outcomes.at(4).code, 0);
    EXPECT_EQ(outcomes.at(4).result, plainPath.toUtf8());
    EXPECT_EQ(read(plainPath), content);
    EXPECT_EQ(outcomes.at(5).result, "v1 text");

    ASSERT_EQ(keys->pullCount(), 1u);
    EXPECT_EQ(replies.count(), 1);
    const test::FakeRequest pull = bed->fake().requests().back();
    EXPECT_EQ(pull.header("Authorization"), "Bearer token-bob");
    std::string group;
    uint32_t version = 99;
    ASSERT_TRUE(mirocrypt::ServerKit::parseGroupKeyRequest(pull.body, group, version));
    EXPECT_EQ(group, "g1");
    EXPECT_EQ(version, 1u);
}

// While the pull of one job is under way, the jobs queued after it stay queued; they run
// after it in their order, and a logout queued between them takes effect in its place.
TEST_F(SecureServiceTest, JobsQueuedDuringAPullRunAfterItInOrder)
{
    const QByteArray sealed = aliceSeals("first text");
    signIn("bob", "token-bob");
    keys->setHoldAnswers(true);

    service->decryptGroupMessage(CipherLibrary, "g1", sealed, outcomes.decrypt("first"));
    ASSERT_TRUE(test::waitUntil([&] { return bed->fake().heldCount() == 1; }, 20000));
    service->encryptPeerMessage(CipherV1Message, "5", "second", outcomes.encrypt("second"));
    service->decryptGroupMessage(CipherLibrary, "g1", sealed, outcomes.decrypt("third"));
    emit AppSignals::instance()->appLogout();
    syncWorker();
    service->encryptPeerMessage(CipherV1Message, "5", "fourth", outcomes.encrypt("fourth"));
    syncWorker();
    EXPECT_EQ(outcomes.count(), 0);

    bed->fake().releaseHeld();
    ASSERT_TRUE(outcomes.waitFor(4));
    EXPECT_EQ(outcomes.tags(), QStringList({"first", "second", "third", "fourth"}));
    EXPECT_EQ(outcomes.at(0).result, "first text");
    EXPECT_EQ(outcomes.at(1).code, 0);
    EXPECT_EQ(outcomes.at(2).result, "first text");
    EXPECT_EQ(outcomes.at(3).code, -1);
    EXPECT_EQ(keys->pullCount(), 1u);
}

// However the pull fails, the waiting job ends with a failure and the worker goes on.
TEST_F(SecureServiceTest, AFailedPullEndsTheWaitingJobWithAFailure)
{
    const QByteArray sealed = aliceSeals("secret");
    signIn("bob", "token-bob");
    const std::string path = FakeKeyService::kPullPath;
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QString logLine;
    };
    const Case cases[] = {
        {"server error", [&] { bed->fake().on("POST", path, FakeResponse::codedError(500, 7, "busy")); },
         "1|pull group key return error: InternalServerError"},
        {"not a GKRes", [&] { bed->fake().on("POST", path, FakeResponse::garbled(200)); },
         "1|Fail to parse data to protobuf object"},
        {"failed result", [&] { bed->fake().on("POST", path, FakeResponse::ok(std::string("\x0a\x02\x08\x01", 4))); },
         ""},
        {"no route", [&] { bed->fake().on("POST", path, FakeResponse::empty(404)); },
         "1|pull group key return error: ContentNotFoundError"},
        // Refused by the HTTP layer while the request is still being issued.
        {"no token", [&] { HttpController::instance()->setTokens(QString(), QString()); },
         "1|pull group key return error: AuthenticationRequiredError"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        c.arrange();
        const int before = outcomes.count();
        service->decryptGroupMessage(CipherLibrary, "g1", sealed, outcomes.decrypt(c.name));
        service->encryptPeerMessage(CipherV1Message, "5", "after", outcomes.encrypt("after"));
        ASSERT_TRUE(outcomes.waitFor(before + 2));
        EXPECT_EQ(outcomes.at(before).code, -1);
        EXPECT_TRUE(outcomes.at(before).result.isEmpty());
        EXPECT_EQ(outcomes.at(before + 1).code, 0);
        if (!c.logLine.isEmpty()) {
            EXPECT_TRUE(log.lines().contains(c.logLine)) << log.lines().join('\n').toStdString();
        }
    }
}

// The out length on entry is the buffer's capacity: a key that does not fit is not copied.
TEST_F(SecureServiceTest, PullCopiesOnlyAKeyThatFitsTheBuffer)
{
    signIn("bob", "token-bob");
    keys->rotateGroupKey("g1");
    const QByteArray request = pullRequest("g1");
    QByteArray out(8192, '\0');
    int length = out.size();
    EXPECT_EQ(SecureService::pullGroupKey(request.constData(), request.size(), out.data(), &length), 0);
    ASSERT_GT(length, 0);
    service->importPushGroupKey(out.left(length)); // a blob the library takes

    LogCapture log;
    QByteArray small(64, 'u'); // far below any blob
    int smallLength = small.size();
    EXPECT_EQ(SecureService::pullGroupKey(request.constData(), request.size(), small.data(), &smallLength), 0);
    EXPECT_EQ(smallLength, 0);
    EXPECT_EQ(small, QByteArray(64, 'u'));
    EXPECT_TRUE(log.anyContains("exceeds the buffer"));
}

// Two pulls in flight on two threads each end with their own answer.
TEST_F(SecureServiceTest, TwoPullsInFlightEachGetTheirOwnAnswer)
{
    HttpController::instance()->setTokens("token", QString());
    bed->fake().on("POST", FakeKeyService::kPullPath, [](const test::FakeRequest &r) {
        std::string group;
        uint32_t version = 0;
        mirocrypt::ServerKit::parseGroupKeyRequest(r.body, group, version);
        proto::GKRes reply;
        reply.mutable_result()->set_code(proto::Result::RESULT_OK);
        reply.set_group_key("key of " + group);
        FakeResponse response = FakeResponse::ok(reply.SerializeAsString());
        response.hang = true;
        return response;
    });
    QSignalSpy replies(service, &SecureService::pullGkReply);
    QByteArray answers[2];
    std::unique_ptr<QThread> threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i].reset(QThread::create([&answers, i] {
            const QByteArray request = pullRequest(i == 0 ? "g1" : "g2");
            QByteArray out(64, '\0');
            int length = out.size();
            SecureService::pullGroupKey(request.constData(), request.size(), out.data(), &length);
            answers[i] = out.left(length);
        }));
        threads[i]->start();
    }
    ASSERT_TRUE(test::waitUntil([&] { return bed->fake().heldCount() == 2; }, 20000));
    EXPECT_TRUE(answers[0].isEmpty() && answers[1].isEmpty());
    bed->fake().releaseHeld();
    for (auto &t : threads)
        ASSERT_TRUE(t->wait(20000));
    EXPECT_EQ(answers[0], "key of g1");
    EXPECT_EQ(answers[1], "key of g2");
    EXPECT_EQ(replies.count(), 2);
}

// A sign-in whose library initialisation fails says so, and still registers the pull.
TEST_F(SecureServiceTest, FailedInitialisationIsReportedAndThePullStillRegistered)
{
    // An earlier case may have made the directory, and the program keeps the paths it made.
    ASSERT_TRUE(QDir(appDataDir() + "/qv").removeRecursively());
    forgetAppDirectories();
    QFile blocker(appDataDir() + "/qv"); // where the crypto working directory would go
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LogCapture log;
    EXPECT_FALSE(service->login("bob"));
    EXPECT_TRUE(log.has(QtWarningMsg, "[QV] V6 init is failed!"));

    // Initialised by hand elsewhere, the library pulls through the registered callback.
    HttpController::instance()->setTokens("token-bob", QString());
    ASSERT_TRUE(worker->initLibrary("velmora_pc", "bob", dir.path(), dir.path()));
    mirocrypt::ServerKit::BaseKey baseKey;
    ASSERT_TRUE(keys->addMember("token-bob", service->signingPublicKey().toStdString(), baseKey));
    ASSERT_TRUE(service->importBaseKey(bytes(baseKey.cPuk), bytes(baseKey.ecPrk), bytes(baseKey.eKdk),
                                       bytes(baseKey.espk)));
    keys->rotateGroupKey("g1");
    emit AppSignals::instance()->accountLogin(3);
    syncWorker();
    service->encryptGroupMessage(CipherLibrary, "g1", "hi", outcomes.encrypt("pulled"));
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(outcomes.at(0).code, 0);
    EXPECT_EQ(keys->pullCount(), 1u);
}

TEST_F(SecureServiceTest, KeyOperationsReportTheLibrarysResult)
{
    signIn("alice", "token-alice");
    const QByteArray spuk = service->signingPublicKey();
    EXPECT_EQ(spuk.size(), 65);
    EXPECT_TRUE(mirocrypt::ServerKit::verifyLoginSignature(spuk.toStdString(), "body",
                                                           service->sm2Signature("body").toStdString()));
    EXPECT_EQ(service->mac("abc").toHex(), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");

    mirocrypt::ServerKit::BaseKey baseKey;
    ASSERT_TRUE(keys->addMember("token-alice", spuk.toStdString(), baseKey));
    ASSERT_TRUE(service->importBaseKey(bytes(baseKey.cPuk), bytes(baseKey.ecPrk), bytes(baseKey.eKdk),
                                       bytes(baseKey.espk)));
    QByteArray password;
    EXPECT_TRUE(service->decryptMqttPassword(
        bytes(keys->kit().encryptMqttPassword(baseKey.keyDecryptionKey, "mq-pass")), password));
    EXPECT_EQ(password, "mq-pass");
    LogCapture log;
    EXPECT_FALSE(service->decryptMqttPassword("not base64 !", password));
    EXPECT_TRUE(log.has(QtDebugMsg, "[QV] QV V6 decryptMqtt is failed! "));
    EXPECT_FALSE(service->importBaseKey("AAAA", "AAAA", "AAAA", "AAAA"));
}

// A version an operation does not take is refused on the caller's thread, before the call
// returns, with the warning and the refusal values of that operation; nothing is queued.
TEST_F(SecureServiceTest, UnsupportedVersionsAreRefusedAtOnce)
{
    const QString forGroup = "[QV] cipher version %1 is not supported for group g7 !!!";
    const QString plain = "[QV] cipher version %1 is not supported !!!";
    using Call = std::function<void(CipherTextVersion, CryptoOutcomes &)>;
    struct Case {
        const char *name;
        Call call;
        QList<int> refused;
        QString warning;
        int refusalVersion; // -1: a decryption; 0: the requested version
    };
    SecureService *s = service;
    const Case cases[] = {
        {"encryptGroupMessage", [s](CipherTextVersion v, CryptoOutcomes &o) { s->encryptGroupMessage(v, "g7", "x", o.encrypt("")); },
         {0, 4, 5, 7}, forGroup, 1},
        {"encryptPeerMessage", [s](CipherTextVersion v, CryptoOutcomes &o) { s->encryptPeerMessage(v, "g7", "x", o.encrypt("")); },
         {0, 4, 5}, forGroup, 1},
        {"decryptGroupMessage", [s](CipherTextVersion v, CryptoOutcomes &o) { s->decryptGroupMessage(v, "g7", "x", o.decrypt("")); },
         {0, 4, 5}, plain, -1},
        {"decryptPeerMessage", [s](CipherTextVersion v, CryptoOutcomes &o) { s->decryptPeerMessage(v, "g7", "x", o.decrypt("")); },
         {0, 4, 5}, plain, -1},
        {"encryptGroupAttachment", [s](CipherTextVersion v, CryptoOutcomes &o) { s->encryptGroupAttachment(v, "g7", "/a", "/b", o.encrypt("")); },
         {0, 4, 5}, forGroup, 1},
        {"encryptPeerAttachment", [s](CipherTextVersion v, CryptoOutcomes &o) { s->encryptPeerAttachment(v, "g7", "/a", "/b", o.encrypt("")); },
         {0, 4, 5}, forGroup, 0},
        {"decryptGroupAttachment", [s](CipherTextVersion v, CryptoOutcomes &o) { s->decryptGroupAttachment(v, "k", "/a", "/b", o.decrypt("")); },
         {0, 1, 5}, plain, -1},
        {"decryptPeerAttachment", [s](CipherTextVersion v, CryptoOutcomes &o) { s->decryptPeerAttachment(v, "k", "/a", "/b", o.decrypt("")); },
         {0, 1, 5}, plain, -1},
        {"forwardGroupAttachment", [s](CipherTextVersion v, CryptoOutcomes &o) { s->forwardGroupAttachment(v, "g7", "k", o.encrypt("")); },
         {0, 1, 4, 5}, plain, 0},
        {"forwardPeerAttachment", [s](CipherTextVersion v, CryptoOutcomes &o) { s->forwardPeerAttachment(v, "g7", "k", o.encrypt("")); },
         {0, 1, 4, 5}, plain, 0},
    };
    for (const Case &c : cases) {
        for (int version : c.refused) {
            SCOPED_TRACE(std::string(c.name) + " version " + std::to_string(version));
            LogCapture log;
            CryptoOutcomes refused;
            c.call(CipherTextVersion(version), refused);
            ASSERT_EQ(refused.count(), 1); // called back inside the call
            const CryptoOutcome o = refused.at(0);
            EXPECT_EQ(o.code, -1);
            EXPECT_TRUE(o.result.isEmpty());
            EXPECT_TRUE(o.key.isEmpty());
            EXPECT_EQ(o.version, c.refusalVersion == 0 ? version : c.refusalVersion);
            EXPECT_EQ(o.thread, QThread::currentThread());
            EXPECT_TRUE(log.has(QtWarningMsg, c.warning.arg(version)));
        }
    }
}

} // namespace
} // namespace velmora
