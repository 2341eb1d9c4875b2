#include "ThreadCryptoState.h"

#include <QThread>

#include <openssl/crypto.h>

namespace velmora {

void releaseCryptoStateWhenFinished(QThread &thread)
{
    QObject::connect(&thread, &QThread::finished, &thread, [] { OPENSSL_thread_stop(); }, Qt::DirectConnection);
}

} // namespace velmora
