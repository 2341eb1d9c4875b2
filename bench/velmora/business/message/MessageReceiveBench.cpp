// Messages received per second through the message service against the fake IM service
// over TLS on loopback: 10,000 one-to-one text messages wait in the account's mailbox,
// encrypted beforehand by the crypto library signed in as their sender. The timed part
// starts the service's pulls and ends when the last message is announced: each one is
// pulled (pages of 20, one transaction each), decrypted by the crypto library with the
// virtual group of the pair, read and written back DECRYPTED.

#include "FakeImAccounts.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "FakeKeyService.h"
#include "ServiceSignIn.h"
#include "SignalWait.h"
#include "TempHomeBench.h"

#include "app/AppSignals.h"
#include "business/message/Message.h"
#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"
#include "business/proto/MessageSignal.pb.h"
#include "network/HttpController.h"
#include "network/restapi/MessageApi.h"
#include "secure/SecureService.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace velmora;

constexpr int kMessages = 10000;
constexpr int kWaitMs = 300000;

std::unique_ptr<test::FakeImService> g_im;

void BM_ReceiveTextMessages(benchmark::State &state)
{
    MessageService *service = MessageService::instance();
    std::atomic<int> announced{0};
    QObject context;
    QObject::connect(MessageSigSlots::instance(), &MessageSigSlots::messageReady, &context,
                     [&](const QVector<QString> &ids) { announced += ids.size(); }, Qt::DirectConnection);
    for (auto _ : state) {
        QMetaObject::invokeMethod(service, &MessageService::onSilenceTimeout, Qt::QueuedConnection);
        if (!test::waitUntil([&] { return announced.load() >= kMessages; }, kWaitMs)) {
            state.SkipWithError("the messages were not all received");
            return;
        }
    }
    state.SetItemsProcessed(announced.load());
}
BENCHMARK(BM_ReceiveTextMessages)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

bool failed(const char *why)
{
    std::fprintf(stderr, "%s\n", why);
    return false;
}

template <typename Done>
bool waitFor(Done &done)
{
    return test::waitUntil([&] { return done.load(); }, kWaitMs);
}

// As the sender: the pair's virtual group with its key, then every message encrypted
// and filed in the receiver's mailbox.
bool fillMailbox(const test::FakeAccount &sender, const test::FakeAccount &receiver)
{
    SecureService *crypto = SecureService::instance();
    if (!crypto->login(QString::fromStdString(sender.cid)))
        return failed("the crypto library does not sign in");
    const test::FakeSession session = g_im->accounts().openSession(sender.id, test::FakeDevice::Pc);
    mirocrypt::ServerKit::BaseKey key;
    const auto bytes = [](const std::string &text) { return QByteArray::fromStdString(text); };
    if (!g_im->keys().addMember(session.accessToken, crypto->signingPublicKey().toStdString(), key)
        || !crypto->importBaseKey(bytes(key.cPuk), bytes(key.ecPrk), bytes(key.eKdk), bytes(key.espk)))
        return failed("no base key");
    HttpController::instance()->setTokens(QString::fromStdString(session.accessToken),
                                          QString::fromStdString(session.refreshToken));
    // The crypto worker takes jobs of a signed-in account only.
    emit AppSignals::instance()->accountLogin(sender.id);

    std::atomic<bool> fetched{false};
    QString groupId;
    fetchP2pGroup(receiver.id, [&](bool ok, const proto::GKRes &reply) {
        if (ok) {
            crypto->importPushGroupKey(QByteArray::fromStdString(reply.group_key()));
            groupId = QString::fromStdString(reply.virtual_group_id());
        }
        fetched = true;
    });
    if (!waitFor(fetched) || groupId.isEmpty())
        return failed("no virtual group");

    std::vector<std::string> ciphertexts(kMessages);
    std::atomic<int> encrypted{0};
    std::atomic<int> refused{0};
    for (int i = 0; i < kMessages; ++i) {
        proto::MessageContent content;
        content.mutable_message()->set_text("benchmark message number " + std::to_string(i));
        crypto->encryptPeerMessage(CipherLibrary, groupId, QByteArray::fromStdString(content.SerializeAsString()),
                                   [&, i](int code, const QByteArray &out, CipherTextVersion, const QByteArray &) {
                                       ciphertexts[size_t(i)] = out.toStdString();
                                       refused += code != 0;
                                       ++encrypted;
                                   });
    }
    if (!test::waitUntil([&] { return encrypted.load() == kMessages; }, kWaitMs) || refused.load() != 0)
        return failed("the messages were not all encrypted");

    for (const std::string &ciphertext : ciphertexts) {
        proto::MessageSignal envelope;
        envelope.set_type(proto::MessageSignal::P2P);
        envelope.set_control_type(proto::MessageSignal::NORMAL);
        envelope.set_cipher_text_type(proto::MessageSignal::CIPHER_3);
        envelope.set_duration_type(proto::MessageSignal::DURATION_NORMAL);
        envelope.set_cipher_text_version(CipherLibrary);
        envelope.set_normal_content_type(ContentText);
        envelope.set_message_id(QUuid::createUuid().toString(QUuid::Id128).toStdString());
        envelope.set_content(ciphertext);
        if (!g_im->imRoutes().fileFrom(sender.id, false, receiver.id, envelope.SerializeAsString()))
            return failed("the fake refuses the envelope");
    }
    emit AppSignals::instance()->appLogout();
    return g_im->accounts().closeSession(session.accessToken);
}

// Fills the mailbox of the fake's first account from the second, then signs in as the
// first; the service is not started yet.
bool prepare()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nvelmora.sensitive=false"));
    g_im = std::make_unique<test::FakeImService>(test::FakeImService::withAccounts(2));
    if (!g_im->start() || !test::prepareServiceProcess(*g_im)) {
        std::fprintf(stderr, "cannot start the fake IM service: %s\n", g_im->error().c_str());
        return false;
    }
    if (!fillMailbox(g_im->account(2), g_im->account(1))) {
        std::fprintf(stderr, "cannot fill the mailbox\n");
        return false;
    }
    MessageService *service = MessageService::instance();
    if (test::signInToService(*g_im, g_im->account(1)).empty()) {
        std::fprintf(stderr, "cannot sign in\n");
        return false;
    }
    QMetaObject::invokeMethod(service, [] {}, Qt::BlockingQueuedConnection);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksInTemporaryHome(argc, argv,
                                        "items_per_second: one-to-one text messages received (pulled, stored, "
                                        "decrypted, written back DECRYPTED and announced) per second against the "
                                        "fake IM service on loopback.",
                                        &prepare, [] { g_im.reset(); });
}
