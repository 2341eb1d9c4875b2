#pragma once
// The fixture base of tests in which this process is one client of an in-process fake IM
// service: it starts the fake, prepares the process for it through a LocalPeer and makes
// the engine's services in the order start-up makes them. The tests sign in and drive the
// services themselves.
//
// Thread: the test's (main) thread. Failures are reported as gtest assertion results.

#include "FakeImService.h"
#include "LocalPeer.h"
#include "ManualTimers.h"
#include "Peer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace velmora {
class MessageService;
}

namespace velmora::test {

class LocalPeerTest : public ::testing::Test {
protected:
    // The services startEngine makes beside the database and message services.
    enum EngineService {
        Thumbnails = 1, // the media library's thumbnail builders
        Login = 2,
        Accounts = 4,
        Groups = 8,
        Dialogs = 16,
    };

    // A fake with that many accounts.
    explicit LocalPeerTest(int accounts);

    // The fake's server as this process and peers reach it; with serviceAccountNamed its
    // service account is named in serverinfo.ini, else none is.
    Peer::Server server(bool serviceAccountNamed = true) const;
    // Starts the fake and prepares this process as a client of server(serviceAccountNamed).
    ::testing::AssertionResult startLocal(bool serviceAccountNamed = true);
    // Makes the services given (EngineService flags) with the database and message services,
    // in start-up order; the message service.
    MessageService *startEngine(int services = 0);

    int64_t accountId(int n) const { return fake.account(n).id; }
    // Returns once the message thread has handled what was queued to it before.
    static void drain();
    // Whether, within the common wait bound, the account service came to know account id
    // as active and one this client may write to: a one-to-one text sent before that
    // (the sign-in's friend list or the account's record still on its way) fails at once.
    static bool knownAsReachable(int64_t id);

    ManualTimers timers;
    FakeImService fake;
    std::unique_ptr<LocalPeer> local;
};

} // namespace velmora::test
