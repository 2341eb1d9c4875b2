#pragma once
// The key service of the fake service: it knows each member by the access token the
// member's requests carry, keeps the versions of every group key, and answers the
// library's group-key pull (POST "/v1/groups/getGroupKey") with a GKRes holding the
// requested key as a blob for the asking member. An unknown member, group or version
// gets a GKRes with a failed result and no key.

#include "FakeService.h"
#include "mirocrypt/ServerKit.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::test {

class FakeKeyService {
public:
    static constexpr const char *kPullPath = "/v1/groups/getGroupKey";

    // Installs the pull route on fake.
    explicit FakeKeyService(FakeService &fake);

    FakeKeyService(const FakeKeyService &) = delete;
    FakeKeyService &operator=(const FakeKeyService &) = delete;

    const mirocrypt::ServerKit &kit() const { return m_kit; }

    // Registers a member who signs in with accessToken and whose library holds
    // signingPublicKey; baseKey receives what the login reply would carry.
    bool addMember(const std::string &accessToken, const std::string &signingPublicKey,
                   mirocrypt::ServerKit::BaseKey &baseKey);
    // Adds a fresh key as the group's next version and returns that version.
    uint32_t rotateGroupKey(const std::string &groupId);
    // The blob the service would push to a member for a version (0: the current one).
    std::string blobFor(const std::string &accessToken, const std::string &groupId, uint32_t version = 0) const;

    // While held, pull answers wait until FakeService::releaseHeld().
    void setHoldAnswers(bool hold);
    size_t pullCount() const;

private:
    FakeResponse answer(const FakeRequest &request) const;
    std::string blobLocked(const std::string &memberPublicKey, const std::string &groupId, uint32_t version) const;

    FakeService &m_fake;
    mirocrypt::ServerKit m_kit;
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_memberKeys;            // access token -> member public key
    std::map<std::string, std::vector<std::string>> m_groupKeys; // group id -> keys of versions 1..n
    bool m_hold = false;
};

} // namespace velmora::test
