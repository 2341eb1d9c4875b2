#include "ThreadCryptoState.h"

#include <QThread>

#include <QDebug>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace velmora {

void initialiseCryptoLibrary()
{
    // The TLS half too: Qt's network module initialises it on the thread of the first
    // connection otherwise, which loads the configuration there.
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1)
        qWarning() << "OpenSSL could not be initialised; it runs on its defaults";
}

void releaseCryptoStateWhenFinished(QThread &thread)
{
    QObject::connect(&thread, &QThread::finished, &thread, [] { releaseThisThreadsCryptoState(); },
                     Qt::DirectConnection);
}

void releaseThisThreadsCryptoState()
{
    OPENSSL_thread_stop();
}

} // namespace velmora
