/*
 * Serves group keys to a test's clients out of one mutex-guarded State, which the pull route, the
 * maker threads and the public methods share. A pull goes through answer(), which parses the
 * request, asks the access check and has blobLocked() find or make the blob. addMember() starts
 * threads running makeBlobs() to fill the same cache ahead of the pulls, so a blob they have not
 * reached is simply made on demand. Key number n of a group sits at index n-1 of its vector, and
 * the vector's size is the current version.
 */
#include "FakeKeyService.h"

#include "business/proto/MessageSignal.pb.h"

#include <algorithm>

namespace velmora::test {

namespace {

// Threads that make a new member's blobs; a handful of groups takes one.
constexpr size_t kBlobMakers = 4;
constexpr size_t kGroupsPerMaker = 64;

// The NUL separators keep the parts apart: without them group "a1" at version 2 and group "a" at
// version 12 would both end in "a12" and share a cache entry.
std::string blobKey(const std::string &memberPublicKey, const std::string &groupId, uint32_t version)
{
    return memberPublicKey + '\0' + groupId + '\0' + std::to_string(version);
}

// An empty blob is the one sign of failure here, so blobLocked() and answer() need no separate
// error value.
std::string gkRes(const std::string &blob)
{
    proto::GKRes reply;
    reply.mutable_result()->set_code(blob.empty() ? proto::Result::RESULT_FAILED : proto::Result::RESULT_OK);
    if (!blob.empty())
        reply.set_group_key(blob);
    return reply.SerializeAsString();
}

} // namespace

FakeKeyService::State::State(const std::string &serviceKeyPem)
    : kit(serviceKeyPem.empty() ? nullptr : std::make_unique<mirocrypt::ServerKit>(serviceKeyPem))
{
    // A key that was given but does not load ends up here as well, so kit is never null
    // afterwards.
    if (!kit || !kit->valid())
        kit = std::make_unique<mirocrypt::ServerKit>();
}

FakeKeyService::FakeKeyService(FakeService &fake, const std::string &serviceKeyPem)
    : m_fake(fake), m_state(std::make_shared<State>(serviceKeyPem))
{
    // The lambda holds its own shared_ptr to the state and not this object, which is what lets the
    // route outlive it.
    m_fake.on("POST", kPullPath, [state = m_state](const FakeRequest &request) { return state->answer(request); });
}

bool FakeKeyService::addMember(const std::string &accessToken, const std::string &signingPublicKey,
                               mirocrypt::ServerKit::BaseKey &baseKey)
{
    // Done before anything is stored, so a signing key that is refused leaves no member behind.
    if (!m_state->kit->makeBaseKey(signingPublicKey, baseKey))
        return false;
    size_t groups = 0;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->memberKeys[accessToken] = baseKey.memberPublicKey;
        groups = m_state->groupKeys.size();
    }
    // One maker per started block of 64 groups, at most four: 0 to 63 groups give 1, 64 give 2,
    // and 192 or more give 4.
    const size_t makers = std::min(kBlobMakers, groups / kGroupsPerMaker + 1);
    std::lock_guard<std::mutex> lock(m_makersMutex);
    for (size_t first = 0; first < makers; ++first) {
        // The key is captured by value because baseKey belongs to the caller and may be gone while
        // the thread still runs.
        m_makers.emplace_back([state = m_state, key = baseKey.memberPublicKey, first, makers] {
            state->makeBlobs(key, first, makers);
        });
    }
    return true;
}

FakeKeyService::~FakeKeyService()
{
    // Makers take only the state's mutex, never this one, so joining them while holding it cannot
    // deadlock.
    std::lock_guard<std::mutex> lock(m_makersMutex);
    for (std::thread &maker : m_makers)
        maker.join();
}

// Works in two phases: it copies its share of the groups under the lock, then makes each blob
// unlocked and takes the lock again just to store it. Pulls can therefore be answered between the
// slow key operations.
void FakeKeyService::State::makeBlobs(const std::string &memberPublicKey, size_t first, size_t share)
{
    struct Wanted {
        std::string groupId;
        uint32_t version;
        std::string key;
    };
    std::vector<Wanted> wanted;
    {
        std::lock_guard<std::mutex> lock(mutex);
        size_t index = 0;
        for (const auto &group : groupKeys) {
            // The index advances for groups without keys too. With a share of 3, the maker whose
            // first is 1 takes groups 1, 4, 7 and so on in map order.
            if (index++ % share == first && !group.second.empty())
                wanted.push_back({group.first, uint32_t(group.second.size()), group.second.back()});
        }
    }
    for (const Wanted &group : wanted) {
        const std::string blob = kit->makeGroupKeyBlob(group.groupId, group.version, group.key, memberPublicKey);
        std::lock_guard<std::mutex> lock(mutex);
        // A restore in between may have given the version another key.
        const auto keys = groupKeys.find(group.groupId);
        // A rotation in between does no harm, since it appends and leaves this version's key in
        // place. emplace keeps a blob that a pull has stored meanwhile.
        if (!blob.empty() && keys != groupKeys.end() && keys->second.size() >= group.version
            && keys->second[group.version - 1] == group.key)
            blobs.emplace(blobKey(memberPublicKey, group.groupId, group.version), blob);
    }
}

// Blobs are cached by public key and not by token, so those already made stay valid under the new
// token. A member already registered under newToken is replaced.
bool FakeKeyService::renameMember(const std::string &oldToken, const std::string &newToken)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const auto member = m_state->memberKeys.find(oldToken);
    if (member == m_state->memberKeys.end())
        return false;
    // Copied first, because erasing the entry invalidates member.
    const std::string key = member->second;
    m_state->memberKeys.erase(member);
    m_state->memberKeys[newToken] = key;
    return true;
}

void FakeKeyService::removeMember(const std::string &accessToken)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->memberKeys.erase(accessToken);
}

// A pull that has already copied the previous check in answer() still finishes with that one.
void FakeKeyService::setAccessCheck(AccessCheck check)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->accessCheck = std::move(check);
}

uint32_t FakeKeyService::currentVersion(const std::string &groupId) const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const auto group = m_state->groupKeys.find(groupId);
    return group == m_state->groupKeys.end() ? 0 : uint32_t(group->second.size());
}

// The first call for an unknown group creates it and returns 1. Earlier versions stay available,
// and the new version's blobs are made when they are first asked for.
uint32_t FakeKeyService::rotateGroupKey(const std::string &groupId)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    std::vector<std::string> &keys = m_state->groupKeys[groupId];
    keys.push_back(mirocrypt::ServerKit::makeGroupKey());
    return uint32_t(keys.size());
}

// Bypasses the access check and the hold flag, which apply to pulls alone. It may still add to the
// blob cache, as const does not reach through the state pointer.
std::string FakeKeyService::blobFor(const std::string &accessToken, const std::string &groupId,
                                    uint32_t version) const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const auto member = m_state->memberKeys.find(accessToken);
    return member == m_state->memberKeys.end() ? std::string()
                                               : m_state->blobLocked(member->second, groupId, version);
}

// Both maps are copied under one lock, so they show the same moment.
FakeKeyService::Kept FakeKeyService::kept() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return {m_state->memberKeys, m_state->groupKeys};
}

void FakeKeyService::restore(const Kept &kept)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->memberKeys = kept.memberKeys;
    m_state->groupKeys = kept.groupKeys;
    // The cache key names a version but not its key, so blobs of the replaced keys would otherwise
    // be served for restored versions of the same number.
    m_state->blobs.clear();
}

void FakeKeyService::setHoldAnswers(bool hold)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->hold = hold;
}

size_t FakeKeyService::pullCount() const { return m_fake.requestCount("POST", kPullPath); }

// The caller must hold the mutex, also while a missing blob is made. An unknown group or a version
// beyond the newest gives an empty string.
std::string FakeKeyService::State::blobLocked(const std::string &memberPublicKey, const std::string &groupId,
                                              uint32_t version)
{
    const auto group = groupKeys.find(groupId);
    if (group == groupKeys.end() || version > group->second.size())
        return std::string();
    // Resolved before the cache key is built, so that 0 and the explicit number share one entry:
    // with three keys 0 becomes 3, which reads index 2.
    if (version == 0)
        version = uint32_t(group->second.size());
    const std::string key = blobKey(memberPublicKey, groupId, version);
    const auto made = blobs.find(key);
    if (made != blobs.end())
        return made->second;
    const std::string blob = kit->makeGroupKeyBlob(groupId, version, group->second[version - 1], memberPublicKey);
    // A failed attempt is not cached, so the next request tries again.
    if (!blob.empty())
        blobs.emplace(key, blob);
    return blob;
}

FakeResponse FakeKeyService::State::answer(const FakeRequest &request)
{
    std::string groupId;
    uint32_t version = 0;
    std::string blob;
    bool holdAnswer = false;
    const std::string token = request.bearerToken();
    const bool parsed = mirocrypt::ServerKit::parseGroupKeyRequest(request.body, groupId, version);
    AccessCheck check;
    {
        std::lock_guard<std::mutex> lock(mutex);
        check = accessCheck;
    }
    // The check may consult other locks: it runs outside this one.
    const bool allowed = parsed && (!check || check(token, groupId));
    {
        // The member is looked up after the check has run, so one removed meanwhile gets no key.
        // The hold flag applies to refusals as well.
        std::lock_guard<std::mutex> lock(mutex);
        holdAnswer = hold;
        const auto member = memberKeys.find(token);
        if (member != memberKeys.end() && allowed)
            blob = blobLocked(member->second, groupId, version);
    }
    FakeResponse response = FakeResponse::ok(gkRes(blob), "application/x-protobuf");
    response.hang = holdAnswer;
    return response;
}

} // namespace velmora::test
