#pragma once
// The account service's cache of account summaries, by account id, with the accounts
// known to have no row, the accounts whose record is being fetched and those whose fetch
// failed in a sign-in. One non-recursive read-write lock guards them all: lookups under
// the read lock, changes under the write lock. No size limit and no expiry; it is emptied
// at sign-out.
//
// Readers on any thread fill it from the table while the service thread stores newer
// records. Each store, and the sign-out, moves the epoch on; a reader's brief is cached
// only while the epoch is still the one it read before its table read, so a brief read
// before a store (or before a sign-out) never lands in the cache after it. An account
// known to have no row, and the deregistered status read from a row, are known only
// until the epoch moves on: any store may change them.

#include "business/account/AccountBrief.h"

#include <QHash>
#include <QReadWriteLock>
#include <QSet>

#include <cstdint>
#include <optional>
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
    // Whether the account was found to have no row since the epoch last moved on.
    bool isAbsent(qint64 id) const;
    // Records that the table has no row of the account, unless the epoch moved on since
    // epoch was read.
    void putAbsentIfUnchanged(qint64 id, uint64_t epoch);
    // Whether the account's stored status is deregistered, as read since the epoch last
    // moved on; none when not read since.
    std::optional<bool> cancelled(qint64 id) const;
    // Records the stored status, unless the epoch moved on since epoch was read.
    void putCancelledIfUnchanged(qint64 id, bool cancelled, uint64_t epoch);
    // Moves the epoch on: the table changed, briefs read before are outdated.
    void invalidate();
    // Empties the cache, forgets every fetch and moves the epoch on.
    void clear();

    // Marks the account as being fetched in that sign-in; false when a fetch of it is on
    // its way already or failed in that sign-in.
    bool startFetch(qint64 id, uint64_t generation);
    // Ends the fetch of that sign-in; a fetch of a later sign-in stays marked. A failed
    // fetch is remembered for its sign-in, so lookups do not fetch the account again.
    void endFetch(qint64 id, uint64_t generation, bool failed = false);
    // Forgets a failed fetch of the account: news of it came, the next lookup may fetch.
    void forgetFailure(qint64 id);
    // Whether a fetch of the account is on its way, in any sign-in.
    bool isFetching(qint64 id) const;

private:
    mutable QReadWriteLock m_lock;
    QHash<qint64, AccountBrief> m_briefs;
    QSet<qint64> m_absent;
    QHash<qint64, bool> m_cancelled;
    QHash<qint64, uint64_t> m_fetching;
    QHash<qint64, uint64_t> m_failed;
    uint64_t m_epoch = 0;
};

} // namespace velmora
