/*
 * Keeps accounts, friendships and sessions in maps behind one mutex that each public method takes
 * for itself. Sessions are keyed by access token, so a refresh moves the session to a new key, and
 * holders of the old token find nothing. Lookups return copies, which later changes to the
 * registry do not reach.
 */
#include "FakeImAccounts.h"

#include <openssl/rand.h>

#include <algorithm>

namespace velmora::test {

namespace {

std::pair<int64_t, int64_t> pairOf(int64_t a, int64_t b)
{
    // Puts the lower id first, so pairOf(7, 3) and pairOf(3, 7) name the same friendship.
    return {std::min(a, b), std::max(a, b)};
}

} // namespace

std::string randomToken()
{
    unsigned char bytes[32];
    // A failed generator gives an empty token, which session() and refresh() refuse to look up.
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        // High half first: the byte 0xa3 becomes "a3", and 32 bytes become 64 characters.
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

void FakeImAccounts::add(const FakeAccount &account)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accounts[account.id] = account;
}

std::optional<FakeAccount> FakeImAccounts::find(int64_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_accounts.find(id);
    if (it == m_accounts.end())
        return std::nullopt;
    return it->second;
}

std::optional<FakeAccount> FakeImAccounts::findByMobile(const std::string &mobile) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &entry : m_accounts) {
        // Without the emptiness test, an empty number would match an account that has no mobile.
        // Where several accounts share a number, the lowest id wins.
        if (!mobile.empty() && (entry.second.mobile == mobile || entry.second.plainMobile() == mobile))
            return entry.second;
    }
    return std::nullopt;
}

std::vector<FakeAccount> FakeImAccounts::all() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<FakeAccount> accounts;
    for (const auto &entry : m_accounts)
        accounts.push_back(entry.second);
    return accounts;
}

void FakeImAccounts::setFriends(int64_t a, int64_t b, bool friends)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Runs on the first call alone. With accounts 1, 2 and 3, setFriends(1, 2, false) first stores
    // all three pairs and then erases (1, 2). An account added after that has no friends until
    // they are set.
    if (!m_friendsSet) {
        // Leaving "everyone is a friend": keep what that meant for every other pair.
        for (const auto &x : m_accounts) {
            for (const auto &y : m_accounts) {
                // The comparison skips an account paired with itself and stores each pair once, in
                // pairOf() order.
                if (x.first < y.first)
                    m_friendships.insert({x.first, y.first});
            }
        }
        m_friendsSet = true;
    }
    if (friends)
        m_friendships.insert(pairOf(a, b));
    else
        m_friendships.erase(pairOf(a, b));
}

// The caller holds m_mutex, which is not recursive; that is why friendsOf() and areFriends() share
// this helper instead of calling each other. An unknown id has no friends, and neither is an
// account its own friend.
bool FakeImAccounts::friendsLocked(int64_t a, int64_t b) const
{
    if (a == b || !m_accounts.count(a) || !m_accounts.count(b))
        return false;
    return !m_friendsSet || m_friendships.count(pairOf(a, b)) > 0;
}

std::vector<int64_t> FakeImAccounts::friendsOf(int64_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int64_t> friends;
    for (const auto &entry : m_accounts) {
        if (friendsLocked(id, entry.first))
            friends.push_back(entry.first);
    }
    return friends;
}

bool FakeImAccounts::areFriends(int64_t a, int64_t b) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return friendsLocked(a, b);
}

int64_t FakeImAccounts::serviceAccountId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serviceAccountId;
}

void FakeImAccounts::setServiceAccountId(int64_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serviceAccountId = id;
}

FakeSession FakeImAccounts::openSession(int64_t accountId, FakeDevice device)
{
    // The tokens are drawn before the lock is taken, so other calls don't wait for the generator.
    FakeSession session{randomToken(), randomToken(), accountId, device};
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions[session.accessToken] = session;
    return session;
}

std::vector<FakeSession> FakeImAccounts::sessions() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<FakeSession> all;
    for (const auto &[token, session] : m_sessions)
        all.push_back(session);
    return all;
}

void FakeImAccounts::restoreSession(const FakeSession &session)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Files the session under the token it already had, so a client of the earlier run can go on
    // using it.
    m_sessions[session.accessToken] = session;
}

std::optional<FakeSession> FakeImAccounts::session(const std::string &accessToken) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_sessions.find(accessToken);
    // An empty token is refused even if a session was stored under one.
    if (accessToken.empty() || it == m_sessions.end())
        return std::nullopt;
    return it->second;
}

std::optional<FakeSession> FakeImAccounts::refresh(const std::string &refreshToken, std::string *oldAccessToken)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A linear search, because the map is keyed by access token and not by refresh token.
    const auto it = std::find_if(m_sessions.begin(), m_sessions.end(),
                                 [&](const auto &entry) { return entry.second.refreshToken == refreshToken; });
    if (refreshToken.empty() || it == m_sessions.end())
        return std::nullopt;
    // Copied before the erase, which destroys the entry. The session must be inserted anew because
    // its key changes; account and device carry over.
    FakeSession renewed = it->second;
    *oldAccessToken = renewed.accessToken;
    m_sessions.erase(it);
    renewed.accessToken = randomToken();
    renewed.refreshToken = randomToken();
    m_sessions[renewed.accessToken] = renewed;
    return renewed;
}

bool FakeImAccounts::closeSession(const std::string &accessToken)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessions.erase(accessToken) > 0;
}

size_t FakeImAccounts::sessionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessions.size();
}

} // namespace velmora::test
