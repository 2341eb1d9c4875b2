#include "LocalPeer.h"

namespace velmora::test {

LocalPeer::LocalPeer(const Peer::Server &server)
{
    if (!Peer::prepareProcess(server))
        return;
    m_peer = std::make_unique<Peer>();
    QObject::connect(m_peer.get(), &Peer::event, [this](const QJsonObject &event) { add(event); });
}

LocalPeer::~LocalPeer() = default;

void LocalPeer::command(const QJsonObject &command)
{
    if (m_peer)
        m_peer->handle(command);
}

} // namespace velmora::test
