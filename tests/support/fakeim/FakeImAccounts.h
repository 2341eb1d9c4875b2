#pragma once
// The accounts of the fake IM service and their signed-in sessions, shared by its route
// files. A session belongs to one account on one device and is known by its access token
// (and renewed by its refresh token); the bearer token of a request decides whose data it
// reaches. Thread-safe: the routes call it from the fake service's threads.

#include "FakeAccount.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora::test {

struct FakeSession {
    std::string accessToken;
    std::string refreshToken;
    int64_t accountId = 0;
    FakeDevice device = FakeDevice::Pc;
};

class FakeImAccounts {
public:
    // The sender of the service's control messages unless set otherwise.
    static constexpr int64_t kDefaultServiceAccountId = 10000;

    // Adds the account, or replaces the one with the same id.
    void add(const FakeAccount &account);
    std::optional<FakeAccount> find(int64_t id) const;
    // By mobile number, full ("+86...") or plain form.
    std::optional<FakeAccount> findByMobile(const std::string &mobile) const;
    std::vector<FakeAccount> all() const;

    // Friends are mutual. Until friends are set for any account, every account is a friend
    // of every other.
    void setFriends(int64_t a, int64_t b, bool friends);
    std::vector<int64_t> friendsOf(int64_t id) const;
    bool areFriends(int64_t a, int64_t b) const;

    int64_t serviceAccountId() const;
    void setServiceAccountId(int64_t id);

    // A new session with fresh random tokens.
    FakeSession openSession(int64_t accountId, FakeDevice device);
    std::optional<FakeSession> session(const std::string &accessToken) const;
    // New tokens for the session of refreshToken; its old tokens stop working, and the old
    // access token goes to *oldAccessToken. Empty for a refresh token that no session holds.
    std::optional<FakeSession> refresh(const std::string &refreshToken, std::string *oldAccessToken);
    // Ends the session; false when no session holds the token.
    bool closeSession(const std::string &accessToken);
    size_t sessionCount() const;
    // Every open session, and one of an earlier run of a service that keeps them.
    std::vector<FakeSession> sessions() const;
    void restoreSession(const FakeSession &session);

private:
    bool friendsLocked(int64_t a, int64_t b) const;

    mutable std::mutex m_mutex;
    std::map<int64_t, FakeAccount> m_accounts;
    std::set<std::pair<int64_t, int64_t>> m_friendships; // (lower id, higher id)
    bool m_friendsSet = false;
    int64_t m_serviceAccountId = kDefaultServiceAccountId;
    std::map<std::string, FakeSession> m_sessions; // by access token
};

// 32 random bytes as hexadecimal text.
std::string randomToken();

} // namespace velmora::test
