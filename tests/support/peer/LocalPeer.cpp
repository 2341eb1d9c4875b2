/*
 * Drives a Peer inside the test process through the same interface as a child process. Commands go
 * straight to the peer's handle(), and its event signal fills the list that the waits search.
 * signInHere() goes further than a plain sign-in: it also waits for the message service and can
 * end its quiet period.
 */
#include "LocalPeer.h"

#include "FakeAccount.h"
#include "ManualTimers.h"

#include "business/message/MessageService.h"

#include <QMetaObject>

namespace velmora::test {

LocalPeer::LocalPeer(const Peer::Server &server)
{
    // A failed preparation leaves m_peer null, which is what ok() reports. Commands are then
    // dropped, so a call() returns an empty object only after its full timeout.
    if (!Peer::prepareProcess(server))
        return;
    m_peer = std::make_unique<Peer>();
    QObject::connect(m_peer.get(), &Peer::event, [this](const QJsonObject &event) { add(event); });
}

LocalPeer::~LocalPeer()
{
    // Answers to its calls can still be on their way from the HTTP and crypto threads.
    if (m_peer)
        Peer::retire(std::move(m_peer));
}

void LocalPeer::command(const QJsonObject &command)
{
    if (m_peer)
        m_peer->handle(command);
}

::testing::AssertionResult LocalPeer::signInHere(const FakeAccount &account, const ManualTimers *timers)
{
    const QJsonObject reply = signInForMessageService(account);
    if (reply.value("event") != "signedIn")
        return ::testing::AssertionFailure() << "sign-in of account " << account.id << " failed";
    // The service takes the sign-in in on its own thread.
    MessageService *messages = MessageService::instance();
    // The empty call returns after what was already queued to the service, so account() is read
    // afterwards. It must not run on the service's own thread, where it would wait for itself.
    QMetaObject::invokeMethod(messages, [] {}, Qt::BlockingQueuedConnection);
    if (messages->account() != account.id)
        return ::testing::AssertionFailure() << "the message service holds account " << messages->account();
    if (timers && !endSignInQuiet(*timers))
        return ::testing::AssertionFailure() << "no quiet after the sign-in to end";
    return ::testing::AssertionSuccess();
}

bool endSignInQuiet(const ManualTimers &timers)
{
    ManualTimer *silence = timers.find(QStringLiteral("message silence"));
    // A timer that is not found gives false instead of a null access, and signInHere() turns that
    // into a failure.
    return silence && silence->fire();
}

} // namespace velmora::test
