#include "LowDelaySockets.h"

#include <QAbstractSocket>
#include <QEvent>
#include <QVariant>

namespace velmora {

namespace {

void sendWithoutDelay(QObject *notifier)
{
    QObject *engine = notifier->parent();
    auto *socket = engine ? qobject_cast<QAbstractSocket *>(engine->parent()) : nullptr;
    if (!socket || socket->socketType() != QAbstractSocket::TcpSocket)
        return;
    // Read first: setting the option on a socket that has it still pushes its pending data.
    if (socket->socketOption(QAbstractSocket::LowDelayOption).toInt() == 0)
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

// Qt's hook gets receiver, event and a result; false lets the event go on as usual.
bool onEvent(void **data)
{
    if (static_cast<QEvent *>(data[1])->type() == QEvent::SockAct)
        sendWithoutDelay(static_cast<QObject *>(data[0]));
    return false;
}

const bool g_installed = QInternal::registerCallback(QInternal::EventNotifyCallback, &onEvent);

} // namespace

bool LowDelaySockets::installed()
{
    return g_installed;
}

} // namespace velmora
