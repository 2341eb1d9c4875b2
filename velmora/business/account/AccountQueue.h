#pragma once
// The account service's cache of account summaries, by account id, with the accounts
// whose record is being fetched. One non-recursive read-write lock guards both: lookups
// under the read lock, changes under the write lock. No size limit and no expiry; it is
// emptied at sign-out.
//
// Readers on any thread fill it from the table while the service thread stores newer
// records. Each store, and the sign-out, moves the epoch on; a reader's brief is cached
// only while the epoch is still the one it read before its table read, so a brief read
// before a store (or before a sign-out) never lands in the cache after it.

#include "business/account/AccountBrief.h"

#include <QHash>
#include <QReadWriteLock>

#include <cstdint>
#include <utility>

namespace velmora {

class AccountQueue {
public:
    // Found flag and a copy; the empty brief when absent.
    std::pair<bool, AccountBrief> get(qint64 id) const;
    bool contains(qint64 id) const;
    uint64_t epoch() const;
    // Inserts the brief or overwrites every field of the cached one.
    void put(qint64 id, const AccountBrief &brief);
    // put, unless the cache changed since epoch was read; false then.
    bool putIfUnchanged(qint64 id, const AccountBrief &brief, uint64_t epoch);
    // Moves the epoch on: the table changed, briefs read before are outdated.
    void invalidate();
    // Empties the cache, forgets every fetch and moves the epoch on.
    void clear();

    // Marks the account as being fetched in that sign-in; false when a fetch of it is on
    // its way already.
    bool startFetch(qint64 id, uint64_t generation);
    // Ends the fetch of that sign-in; a fetch of a later sign-in stays marked.
    void endFetch(qint64 id, uint64_t generation);

private:
    mutable QReadWriteLock m_lock;
    QHash<qint64, AccountBrief> m_briefs;
    QHash<qint64, uint64_t> m_fetching;
    uint64_t m_epoch = 0;
};

} // namespace velmora
