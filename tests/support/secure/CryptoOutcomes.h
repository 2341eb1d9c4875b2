#pragma once
// Collects the outcomes of crypto jobs from whatever thread calls back, in arrival order,
// with the thread each callback ran on.

#include "secure/EncDecOperation.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

namespace velmora::test {

struct CryptoOutcome {
    QString tag;
    int code = 0;
    QByteArray result;
    int version = -1; // -1: a decryption callback
    QByteArray key;
    QThread *thread = nullptr;
};

class CryptoOutcomes {
public:
    EncryptCallback encrypt(const QString &tag);
    DecryptCallback decrypt(const QString &tag);

    // Waits (spinning the caller's event loop) until count outcomes have arrived.
    bool waitFor(int count, int timeoutMs = 20000) const;
    QList<CryptoOutcome> all() const;
    CryptoOutcome at(int i) const;
    QStringList tags() const;
    int count() const;

private:
    void add(CryptoOutcome outcome);

    mutable QMutex m_mutex;
    QList<CryptoOutcome> m_outcomes;
};

} // namespace velmora::test
