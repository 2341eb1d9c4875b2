#include "MessageSigSlots.h"

#include <QMutexLocker>

namespace velmora {

MessageSigSlots *MessageSigSlots::instance()
{
    static MessageSigSlots bus;
    return &bus;
}

void MessageSigSlots::setServiceQuitWait(QuitWait wait)
{
    QMutexLocker locker(&quitWaitLock);
    quitWait = std::move(wait);
}

bool MessageSigSlots::waitServiceQuit(int timeoutMs)
{
    QuitWait wait;
    {
        QMutexLocker locker(&quitWaitLock);
        wait = quitWait;
    }
    return !wait || wait(timeoutMs);
}

} // namespace velmora
