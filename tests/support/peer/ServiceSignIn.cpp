/*
 * Walks an account through sign-in in a fixed order: crypto login, session at the fake, key
 * exchange, base key import, HTTP tokens, and the accountLogin signal last. The signing key from
 * the crypto library goes to the fake's key service, and the base key that comes back goes into
 * the crypto library. A refusal at either step returns an empty token before any HTTP token is set
 * or the signal is emitted.
 */
#include "ServiceSignIn.h"

#include "FakeImAccounts.h"
#include "FakeImService.h"
#include "FakeKeyService.h"
#include "Peer.h"

#include "app/AppSignals.h"
#include "business/db/DatabaseService.h"
#include "network/HttpController.h"
#include "secure/SecureService.h"

#include <QMetaObject>

#include <gtest/gtest.h>

namespace velmora::test {

bool prepareServiceProcess(const FakeImService &service)
{
    return Peer::prepareProcess(Peer::Server{QString::fromStdString(service.baseUrl()),
                                             QString::fromStdString(service.caPath()), service.mqttPort()});
}

std::string signInToService(FakeImService &service, const FakeAccount &account)
{
    SecureService *crypto = SecureService::instance();
    EXPECT_TRUE(crypto->login(QString::fromStdString(account.cid)));
    const FakeSession session = service.accounts().openSession(account.id, FakeDevice::Pc);
    mirocrypt::ServerKit::BaseKey key;
    if (!service.keys().addMember(session.accessToken, crypto->signingPublicKey().toStdString(), key)) {
        ADD_FAILURE() << "the key service refuses the signing key";
        return {};
    }
    const auto bytes = [](const std::string &text) { return QByteArray::fromStdString(text); };
    if (!crypto->importBaseKey(bytes(key.cPuk), bytes(key.ecPrk), bytes(key.eKdk), bytes(key.espk))) {
        ADD_FAILURE() << "the base key does not import";
        return {};
    }
    DatabaseService::instance(); // opens the account's databases at accountLogin
    // The HTTP layer clears its tokens at a sign-out on its own thread: one emitted just
    // before must not clear the tokens set here.
    HttpController *http = HttpController::instance();
    // The empty call returns once the HTTP thread has handled the events queued before it. The
    // caller must be on another thread, because a blocking queued call to one's own thread
    // deadlocks.
    QMetaObject::invokeMethod(http, [] {}, Qt::BlockingQueuedConnection);
    http->setTokens(QString::fromStdString(session.accessToken), QString::fromStdString(session.refreshToken));
    emit AppSignals::instance()->accountLogin(account.id);
    return session.accessToken;
}

} // namespace velmora::test
