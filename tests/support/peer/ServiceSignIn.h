#pragma once
// Signs the test process in to an in-process fake IM service the way a finished sign-in
// leaves a client, without the login controller and without MQTT: a session of the
// account's PC at the fake, that session's base key imported into the crypto library, its
// tokens in the HTTP client, and AppSignals::accountLogin, on which the services load
// their state. For tests of one service against the server.
//
// Thread: the test's (main) thread. prepareServiceProcess() once per test, before the
// HTTP, crypto or MQTT layers are used (ProgramReset signs out when the test ends).

#include "FakeAccount.h"

#include <string>

namespace velmora::test {

class FakeImService;

// Trusts only the service's CA, names it in serverinfo.ini and starts the crypto and MQTT
// threads (Peer::prepareProcess); false when that fails.
bool prepareServiceProcess(const FakeImService &service);
// The session's access token; empty (with a test failure) when the fake refuses the
// account's key or the crypto library the base key.
std::string signInToService(FakeImService &service, const FakeAccount &account);

} // namespace velmora::test
