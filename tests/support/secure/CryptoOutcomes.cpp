/*
 * Turns callbacks into a list that tests can read: encrypt() and decrypt() make lambdas that
 * append one tagged record through add(), and the readers copy from the list under the same mutex.
 * The lambdas hold a plain pointer to this object, so it must outlive the jobs they are given to.
 */
#include "CryptoOutcomes.h"

#include "SignalWait.h"

#include <QMutexLocker>
#include <QStringList>

namespace velmora::test {

EncryptCallback CryptoOutcomes::encrypt(const QString &tag)
{
    return [this, tag](int code, const QByteArray &result, CipherTextVersion version, const QByteArray &key) {
        add({tag, code, result, int(version), key, QThread::currentThread()});
    };
}

DecryptCallback CryptoOutcomes::decrypt(const QString &tag)
{
    return [this, tag](int code, const QByteArray &result) {
        add({tag, code, result, -1, QByteArray(), QThread::currentThread()});
    };
}

void CryptoOutcomes::add(CryptoOutcome outcome)
{
    QMutexLocker lock(&m_mutex);
    m_outcomes.append(std::move(outcome));
}

bool CryptoOutcomes::waitFor(int count, int timeoutMs) const
{
    // count() takes and frees the mutex for each check, so callbacks can add outcomes during the
    // wait.
    return waitUntil([&] { return this->count() >= count; }, timeoutMs);
}

QList<CryptoOutcome> CryptoOutcomes::all() const
{
    QMutexLocker lock(&m_mutex);
    return m_outcomes;
}

CryptoOutcome CryptoOutcomes::at(int i) const
{
    QMutexLocker lock(&m_mutex);
    // An index outside the list gives a default outcome: empty tag, code 0, version -1.
    return m_outcomes.value(i);
}

QStringList CryptoOutcomes::tags() const
{
    QMutexLocker lock(&m_mutex);
    QStringList tags;
    for (const CryptoOutcome &o : m_outcomes)
        tags << o.tag;
    return tags;
}

int CryptoOutcomes::count() const
{
    QMutexLocker lock(&m_mutex);
    return m_outcomes.size();
}

} // namespace velmora::test
