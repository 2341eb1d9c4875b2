#include "FakeKeyService.h"

#include "business/proto/MessageSignal.pb.h"

namespace velmora::test {

namespace {

std::string bearerToken(const FakeRequest &request)
{
    const std::string value = request.header("Authorization");
    const std::string prefix = "Bearer ";
    return value.compare(0, prefix.size(), prefix) == 0 ? value.substr(prefix.size()) : std::string();
}

std::string gkRes(const std::string &blob)
{
    proto::GKRes reply;
    reply.mutable_result()->set_code(blob.empty() ? proto::Result::RESULT_FAILED : proto::Result::RESULT_OK);
    if (!blob.empty())
        reply.set_group_key(blob);
    return reply.SerializeAsString();
}

} // namespace

FakeKeyService::FakeKeyService(FakeService &fake) : m_fake(fake)
{
    m_fake.on("POST", kPullPath, [this](const FakeRequest &request) { return answer(request); });
}

bool FakeKeyService::addMember(const std::string &accessToken, const std::string &signingPublicKey,
                               mirocrypt::ServerKit::BaseKey &baseKey)
{
    if (!m_kit.makeBaseKey(signingPublicKey, baseKey))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_memberKeys[accessToken] = baseKey.memberPublicKey;
    return true;
}

uint32_t FakeKeyService::rotateGroupKey(const std::string &groupId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> &keys = m_groupKeys[groupId];
    keys.push_back(mirocrypt::ServerKit::makeGroupKey());
    return uint32_t(keys.size());
}

std::string FakeKeyService::blobFor(const std::string &accessToken, const std::string &groupId,
                                    uint32_t version) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto member = m_memberKeys.find(accessToken);
    return member == m_memberKeys.end() ? std::string() : blobLocked(member->second, groupId, version);
}

std::string FakeKeyService::blobLocked(const std::string &memberPublicKey, const std::string &groupId,
                                       uint32_t version) const
{
    const auto group = m_groupKeys.find(groupId);
    if (group == m_groupKeys.end() || version > group->second.size())
        return std::string();
    if (version == 0)
        version = uint32_t(group->second.size());
    return m_kit.makeGroupKeyBlob(groupId, version, group->second[version - 1], memberPublicKey);
}

void FakeKeyService::setHoldAnswers(bool hold)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hold = hold;
}

size_t FakeKeyService::pullCount() const { return m_fake.requestCount("POST", kPullPath); }

FakeResponse FakeKeyService::answer(const FakeRequest &request) const
{
    std::string groupId;
    uint32_t version = 0;
    std::string blob;
    bool hold = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hold = m_hold;
        const auto member = m_memberKeys.find(bearerToken(request));
        if (member != m_memberKeys.end() && mirocrypt::ServerKit::parseGroupKeyRequest(request.body, groupId, version))
            blob = blobLocked(member->second, groupId, version);
    }
    FakeResponse response = FakeResponse::ok(gkRes(blob), "application/x-protobuf");
    response.hang = hold;
    return response;
}

} // namespace velmora::test
