#pragma once
// The peer of the test process itself: the test signs in and acts as one client through
// the same Peer that vm_peer runs, with its events kept like those of a child. Make at
// most one per test, before anything else of the HTTP, crypto and MQTT layers is used.

#include "JsonLink.h"
#include "Peer.h"

#include <gtest/gtest.h>

#include <memory>

namespace velmora::test {

class ManualTimers;

class LocalPeer : public JsonLink {
public:
    explicit LocalPeer(const Peer::Server &server);
    ~LocalPeer() override;

    // False when the process could not be prepared for the server.
    bool ok() const { return m_peer != nullptr; }
    void command(const QJsonObject &command) override;

    // Signs in as the account's PC with the mailbox left to this process's message service,
    // and returns once that service has taken the account in; with timers, its quiet after
    // the sign-in is then ended as by endSignInQuiet.
    ::testing::AssertionResult signInHere(const FakeAccount &account, const ManualTimers *timers = nullptr);

private:
    std::unique_ptr<Peer> m_peer;
};

// Ends the message service's quiet after a sign-in (its "message silence" timer, made
// under timers), so that it pulls and sends at once. False when that timer is not running.
bool endSignInQuiet(const ManualTimers &timers);

} // namespace velmora::test
