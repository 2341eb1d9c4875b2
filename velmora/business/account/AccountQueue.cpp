/*
 * Holds the account maps and an epoch counter under one lock. A reader that misses takes epoch(),
 * reads the table and hands the result back with that epoch to an IfUnchanged call, which compares
 * and inserts in one locked step. put skips the comparison and always overwrites. Fetch marks
 * carry a sign-in generation instead of the epoch, so invalidate leaves them alone while clear
 * drops them.
 */
#include "business/account/AccountQueue.h"

#include <QReadLocker>
#include <QWriteLocker>

namespace velmora {

std::pair<bool, AccountBrief> AccountQueue::get(qint64 id) const
{
    QReadLocker locker(&m_lock);
    const auto it = m_briefs.constFind(id);
    if (it == m_briefs.constEnd())
        return {false, AccountBrief()};
    return {true, it.value()};
}

bool AccountQueue::contains(qint64 id) const
{
    QReadLocker locker(&m_lock);
    return m_briefs.contains(id);
}

uint64_t AccountQueue::epoch() const
{
    QReadLocker locker(&m_lock);
    return m_epoch;
}

void AccountQueue::put(qint64 id, const AccountBrief &brief)
{
    QWriteLocker locker(&m_lock);
    m_briefs.insert(id, brief);
}

bool AccountQueue::putIfUnchanged(qint64 id, const AccountBrief &brief, uint64_t epoch)
{
    QWriteLocker locker(&m_lock);
    // A reader takes epoch 4, a store moves it to 5: the brief read in between is refused here.
    if (epoch != m_epoch)
        return false;
    m_briefs.insert(id, brief);
    return true;
}

bool AccountQueue::isAbsent(qint64 id) const
{
    QReadLocker locker(&m_lock);
    return m_absent.contains(id);
}

void AccountQueue::putAbsentIfUnchanged(qint64 id, uint64_t epoch)
{
    QWriteLocker locker(&m_lock);
    if (epoch == m_epoch)
        m_absent.insert(id);
}

std::optional<bool> AccountQueue::cancelled(qint64 id) const
{
    QReadLocker locker(&m_lock);
    const auto it = m_cancelled.constFind(id);
    if (it == m_cancelled.constEnd())
        return std::nullopt;
    return it.value();
}

void AccountQueue::putCancelledIfUnchanged(qint64 id, bool cancelled, uint64_t epoch)
{
    QWriteLocker locker(&m_lock);
    if (epoch == m_epoch)
        m_cancelled.insert(id, cancelled);
}

void AccountQueue::invalidate()
{
    QWriteLocker locker(&m_lock);
    m_absent.clear();
    m_cancelled.clear();
    // The briefs stay cached, so whoever changed a row has to put its new brief as well.
    ++m_epoch;
}

void AccountQueue::clear()
{
    QWriteLocker locker(&m_lock);
    m_briefs.clear();
    m_absent.clear();
    m_cancelled.clear();
    m_fetching.clear();
    m_failed.clear();
    // Counted on rather than reset: a return to 0 could match an epoch that a reader took earlier.
    ++m_epoch;
}

bool AccountQueue::startFetch(qint64 id, uint64_t generation)
{
    QWriteLocker locker(&m_lock);
    // A mark blocks its own generation only: one left by generation 3 lets generation 4 start, and
    // the insert below then replaces it.
    for (const QHash<qint64, uint64_t> *marks : {&m_fetching, &m_failed}) {
        const auto it = marks->constFind(id);
        if (it != marks->constEnd() && it.value() == generation)
            return false;
    }
    m_fetching.insert(id, generation);
    return true;
}

void AccountQueue::endFetch(qint64 id, uint64_t generation, bool failed)
{
    QWriteLocker locker(&m_lock);
    const auto it = m_fetching.find(id);
    if (it == m_fetching.end() || it.value() != generation)
        return;
    m_fetching.erase(it);
    if (failed)
        m_failed.insert(id, generation);
}

void AccountQueue::forgetFailure(qint64 id)
{
    QWriteLocker locker(&m_lock);
    m_failed.remove(id);
}

bool AccountQueue::isFetching(qint64 id) const
{
    QReadLocker locker(&m_lock);
    return m_fetching.contains(id);
}

} // namespace velmora
