/*
 * Hands out the process-wide signal bus and tells whether a receiver is connected to its flush
 * signal.
 */
#include "business/message/MessageSignals.h"

#include <QMetaMethod>

namespace velmora::priv {

MessageSignals *MessageSignals::instance()
{
    static MessageSignals bus;
    return &bus;
}

bool MessageSignals::hasReadSyncFlusher() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&MessageSignals::invokeFlushReadSync));
}

} // namespace velmora::priv
