/*
 * Produces serialized one-to-one envelopes by really signing the sender in, fetching the pair's
 * group key and encrypting each text through the crypto service. The steps depend on each other:
 * crypto login, session, base key, HTTP tokens, login signal, group key, then encryption.
 * Callbacks report through atomics that the calling thread waits on. The sender is signed out
 * again before the envelopes are returned, and a step that is seen to fail gives an empty list.
 */
#include "SealedTexts.h"

#include "FakeImAccounts.h"
#include "FakeImService.h"
#include "FakeKeyService.h"
#include "SignalWait.h"

#include "app/AppSignals.h"
#include "business/message/MessageEnums.h"
#include "business/proto/MessageSignal.pb.h"
#include "network/HttpController.h"
#include "network/restapi/MessageApi.h"
#include "secure/SecureService.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <atomic>
#include <cstdio>

namespace velmora::bench {

namespace {

constexpr int kWaitMs = 300000;

std::vector<std::string> failed(const char *why)
{
    std::fprintf(stderr, "%s\n", why);
    return {};
}

QByteArray bytes(const std::string &text)
{
    return QByteArray::fromStdString(text);
}

// Wraps one ciphertext as a normal one-to-one text. Each envelope gets a fresh random id of 32 hex
// digits, so equal contents still make distinct messages.
std::string envelopeOf(const std::string &ciphertext)
{
    proto::MessageSignal envelope;
    envelope.set_type(proto::MessageSignal::P2P);
    envelope.set_control_type(proto::MessageSignal::NORMAL);
    envelope.set_cipher_text_type(proto::MessageSignal::CIPHER_3);
    envelope.set_duration_type(proto::MessageSignal::DURATION_NORMAL);
    envelope.set_cipher_text_version(CipherLibrary);
    envelope.set_normal_content_type(ContentText);
    envelope.set_message_id(QUuid::createUuid().toString(QUuid::Id128).toStdString());
    envelope.set_content(ciphertext);
    return envelope.SerializeAsString();
}

// The pair's virtual group, its key imported; empty when the fake gives none.
QString pairGroup(int64_t receiver)
{
    std::atomic<bool> fetched{false};
    QString groupId;
    fetchP2pGroup(receiver, [&](bool ok, const proto::GKRes &reply) {
        if (ok) {
            // The key goes in before the id is handed back, because the caller encrypts for that
            // group next.
            SecureService::instance()->importPushGroupKey(bytes(reply.group_key()));
            groupId = QString::fromStdString(reply.virtual_group_id());
        }
        // Set last, on failure too: the waiting thread reads groupId only after seeing this flag,
        // and a refused fetch ends the wait at once with an empty id.
        fetched = true;
    });
    if (!test::waitUntil([&] { return fetched.load(); }, kWaitMs))
        return QString();
    return groupId;
}

} // namespace

std::vector<std::string> sealedTexts(test::FakeImService &im, const test::FakeAccount &sender,
                                     const test::FakeAccount &receiver, int count)
{
    SecureService *crypto = SecureService::instance();
    if (!crypto->login(QString::fromStdString(sender.cid)))
        return failed("the crypto library does not sign in");
    const test::FakeSession session = im.accounts().openSession(sender.id, test::FakeDevice::Pc);
    mirocrypt::ServerKit::BaseKey key;
    // The service is given the public signing key that login made available, and the base key it
    // returns is imported. If the service refuses, the import is not attempted.
    if (!im.keys().addMember(session.accessToken, crypto->signingPublicKey().toStdString(), key)
        || !crypto->importBaseKey(bytes(key.cPuk), bytes(key.ecPrk), bytes(key.eKdk), bytes(key.espk)))
        return failed("no base key");
    // The group fetch below goes through the HTTP layer, so the sender's tokens are set before it.
    HttpController::instance()->setTokens(QString::fromStdString(session.accessToken),
                                          QString::fromStdString(session.refreshToken));
    // The crypto worker takes jobs of a signed-in account only.
    emit AppSignals::instance()->accountLogin(sender.id);

    const QString groupId = pairGroup(receiver.id);
    if (groupId.isEmpty())
        return failed("no virtual group");

    // Sized up front, one slot per message: callbacks may finish in any order without moving the
    // vector, and the result keeps the order of the message numbers.
    std::vector<std::string> ciphertexts(size_t(count > 0 ? count : 0));
    std::atomic<int> encrypted{0};
    std::atomic<int> refused{0};
    for (int i = 0; i < count; ++i) {
        proto::MessageContent content;
        content.mutable_message()->set_text("benchmark message number " + std::to_string(i));
        crypto->encryptPeerMessage(CipherLibrary, groupId, bytes(content.SerializeAsString()),
                                   [&, i](int code, const QByteArray &out, CipherTextVersion, const QByteArray &) {
                                       ciphertexts[size_t(i)] = out.toStdString();
                                       // Counts refusals, not code values: codes 0, 5, 0 leave
                                       // refused at 1 and encrypted at 3. The slot and this count
                                       // are written before encrypted goes up, so a waiter that
                                       // sees the full count sees them as well.
                                       refused += code != 0;
                                       ++encrypted;
                                   });
    }
    // One refusal rejects the whole batch, as a receiving benchmark expects exactly the number of
    // messages it asked for.
    if (!test::waitUntil([&] { return encrypted.load() == count; }, kWaitMs) || refused.load() != 0)
        return failed("the messages were not all encrypted");

    std::vector<std::string> envelopes;
    envelopes.reserve(ciphertexts.size());
    for (const std::string &ciphertext : ciphertexts)
        envelopes.push_back(envelopeOf(ciphertext));
    // Signing out comes after the wait, when no encryption job is outstanding; the caller can then
    // set another account's tokens.
    emit AppSignals::instance()->appLogout();
    if (!im.accounts().closeSession(session.accessToken))
        return failed("the sender's session does not close");
    return envelopes;
}

} // namespace velmora::bench
