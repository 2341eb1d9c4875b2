#pragma once
// The peer of the test process itself: the test signs in and acts as one client through
// the same Peer that vm_peer runs, with its events kept like those of a child. Make at
// most one per process, before anything else of the HTTP, crypto and MQTT layers is used.

#include "JsonLink.h"
#include "Peer.h"

#include <memory>

namespace velmora::test {

class LocalPeer : public JsonLink {
public:
    explicit LocalPeer(const Peer::Server &server);
    ~LocalPeer() override;

    // False when the process could not be prepared for the server.
    bool ok() const { return m_peer != nullptr; }
    void command(const QJsonObject &command) override;

private:
    std::unique_ptr<Peer> m_peer;
};

} // namespace velmora::test
