#pragma once
// Starting the programs of the two-client test bed as children of a test: vm_peer and the
// headless velmora vm_client for a server, and vm_fake_service in its multi-account mode (which reports its ports, CA and
// accounts in its first event).

#include "ChildLink.h"
#include "FakeAccount.h"
#include "Peer.h"

#include <memory>
#include <vector>

namespace velmora::test {

// The command line that points vm_peer or vm_client at the server.
QStringList serverArguments(const Peer::Server &server);
// program (vm_peer, vm_client) for the server, in a private home named after name; waits
// at most timeoutMs for its ready event and returns null without it.
std::unique_ptr<ChildLink> startJsonProgram(const QString &program, const Peer::Server &server, const QString &name,
                                            int timeoutMs = 20000);
// vm_peer for the server.
std::unique_ptr<ChildLink> startPeer(const Peer::Server &server, const QString &name);
// vm_client for the server, in a private home named after name, signed in as the account on
// the password road; null without its ready or signedIn event.
std::unique_ptr<ChildLink> startSignedInClient(const Peer::Server &server, const FakeAccount &account,
                                               const QString &name, int timeoutMs = 60000);

class FakeServiceProcess : public ChildLink {
public:
    // vm_fake_service with the numbered accounts 1 to accounts and the further options of
    // its multi-account mode (FakeImServiceMode.h); check ready().
    explicit FakeServiceProcess(int accounts, const QStringList &options = {});

    // Waits for the ready event; false without it.
    bool ready(int timeoutMs = 30000);
    Peer::Server server() const { return m_server; }
    // The n-th account, from 1, as the program reports it.
    const FakeAccount &account(int n) const { return m_accounts.at(size_t(n - 1)); }
    int64_t serviceAccountId() const { return m_serviceAccountId; }
    qint64 brokerPid() const { return m_brokerPid; }

private:
    Peer::Server m_server;
    std::vector<FakeAccount> m_accounts;
    int64_t m_serviceAccountId = 0;
    qint64 m_brokerPid = 0;
};

} // namespace velmora::test
