#pragma once
// The key service of the fake service: it knows each member by the access token the
// member's requests carry, keeps the versions of every group key, and answers the
// library's group-key pull (POST "/v1/groups/getGroupKey") with a GKRes holding the
// requested key as a blob for the asking member. An unknown member, group or version, or
// a member the access check refuses, gets a GKRes with a failed result and no key.
// A member's blob of a key version is made once and kept, as a real service stores it:
// those of every group known when the member signs in are made then, on a few threads of
// their own, so that a large group list is answered without a public-key operation per
// group at each request. The object waits for them when it goes.

#include "FakeService.h"
#include "mirocrypt/ServerKit.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

class FakeKeyService {
public:
    static constexpr const char *kPullPath = "/v1/groups/getGroupKey";

    // Installs the pull route on fake; the route keeps working after this object is gone.
    // The service signs with serviceKeyPem (ServerKit::serviceKeyPem of an earlier run), or
    // with a new key when it is empty or does not load.
    explicit FakeKeyService(FakeService &fake, const std::string &serviceKeyPem = std::string());

    ~FakeKeyService();
    FakeKeyService(const FakeKeyService &) = delete;
    FakeKeyService &operator=(const FakeKeyService &) = delete;

    const mirocrypt::ServerKit &kit() const { return *m_state->kit; }

    // Registers a member who signs in with accessToken and whose library holds
    // signingPublicKey; baseKey receives what the login reply would carry.
    bool addMember(const std::string &accessToken, const std::string &signingPublicKey,
                   mirocrypt::ServerKit::BaseKey &baseKey);
    // The member of oldToken goes on under newToken (a renewed session); false when
    // oldToken names no member.
    bool renameMember(const std::string &oldToken, const std::string &newToken);
    void removeMember(const std::string &accessToken);
    // Decides, for each pull, whether the member of the token may hold the group's keys;
    // without one every member may.
    using AccessCheck = std::function<bool(const std::string &accessToken, const std::string &groupId)>;
    void setAccessCheck(AccessCheck check);

    // Adds a fresh key as the group's next version and returns that version.
    uint32_t rotateGroupKey(const std::string &groupId);
    // The group's current version; 0 while it has no key.
    uint32_t currentVersion(const std::string &groupId) const;
    // The blob the service would push to a member for a version (0: the current one).
    std::string blobFor(const std::string &accessToken, const std::string &groupId, uint32_t version = 0) const;

    // What a service that outlives its process keeps: the members' public keys by access
    // token and every group's keys, and their restoring in a later run.
    struct Kept {
        std::map<std::string, std::string> memberKeys;
        std::map<std::string, std::vector<std::string>> groupKeys;
    };
    Kept kept() const;
    void restore(const Kept &kept);

    // While held, pull answers wait until FakeService::releaseHeld().
    void setHoldAnswers(bool hold);
    size_t pullCount() const;

private:
    // Shared with the route, which runs on the fake service's threads.
    struct State {
        explicit State(const std::string &serviceKeyPem);

        std::unique_ptr<mirocrypt::ServerKit> kit;
        std::mutex mutex;
        std::map<std::string, std::string> memberKeys;            // access token -> member public key
        std::map<std::string, std::vector<std::string>> groupKeys; // group id -> keys of versions 1..n
        AccessCheck accessCheck;
        bool hold = false;

        // Made blobs by member key, group id and version.
        std::map<std::string, std::string> blobs;

        FakeResponse answer(const FakeRequest &request);
        std::string blobLocked(const std::string &memberPublicKey, const std::string &groupId, uint32_t version);
        // Makes and keeps the member's blobs of the current keys of every share-th group
        // from the first'th on; the key work runs outside the lock.
        void makeBlobs(const std::string &memberPublicKey, size_t first, size_t share);
    };

    FakeService &m_fake;
    std::shared_ptr<State> m_state;
    std::mutex m_makersMutex;
    std::vector<std::thread> m_makers;
};

} // namespace velmora::test
