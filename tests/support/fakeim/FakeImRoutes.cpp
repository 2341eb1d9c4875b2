#include "FakeImRoutes.h"

#include "business/proto/MessageSignalList.pb.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/evp.h>

#include <charconv>
#include <memory>

namespace velmora::test {

namespace {

template <typename Int>
bool parseNumber(const std::string &text, Int *value)
{
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// The last path segment, or the text after prefix.
std::string after(const std::string &path, const std::string &prefix)
{
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : std::string();
}

std::string queryValue(const std::string &target, const std::string &name)
{
    const size_t query = target.find('?');
    if (query == std::string::npos)
        return {};
    const std::string key = name + "=";
    size_t pos = query + 1;
    while (pos < target.size()) {
        const size_t end = std::min(target.find('&', pos), target.size());
        if (target.compare(pos, key.size(), key) == 0)
            return target.substr(pos + key.size(), end - pos - key.size());
        pos = end + 1;
    }
    return {};
}

std::string jsonText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::string tripleDesDecrypt(const std::string &key, const std::string &cipher)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    std::string plain(cipher.size() + 8, '\0');
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    int updated = 0;
    int finished = 0;
    if (key.size() != 24 || !ctx
        || EVP_DecryptInit_ex(ctx.get(), EVP_des_ede3(), nullptr, reinterpret_cast<const unsigned char *>(key.data()),
                              nullptr) != 1
        || EVP_DecryptUpdate(ctx.get(), out, &updated, reinterpret_cast<const unsigned char *>(cipher.data()),
                             static_cast<int>(cipher.size())) != 1
        || EVP_DecryptFinal_ex(ctx.get(), out + updated, &finished) != 1)
        return {};
    plain.resize(static_cast<size_t>(updated + finished));
    return plain;
}

} // namespace

FakeImRoutes::FakeImRoutes(FakeService &service, std::string baseUrl, std::string accountIdKey)
    : m_service(service)
    , m_baseUrl(std::move(baseUrl))
    , m_accountIdKey(std::move(accountIdKey))
{
}

void FakeImRoutes::install()
{
    m_service.on("POST", "/v1/messages/pull/*", guarded(&FakeImRoutes::pull));
    m_service.on("PUT", "/v1/messages/*", guarded(&FakeImRoutes::send));
    m_service.on("PUT", "/v1/groups/send/*", guarded(&FakeImRoutes::send));
    m_service.on("POST", "/v1/messages/ack", guarded(&FakeImRoutes::acknowledge));
    m_service.on("GET", "/v1/groups/create/p2p", guarded(&FakeImRoutes::p2pGroup));
    m_service.on("PUT", "/v1/groups/operate", guarded(&FakeImRoutes::operateGroup));
    m_service.on("GET", "/v1/attachments/*", guarded(&FakeImRoutes::attachmentLocation));
    m_service.on("GET", "/v1/attachments/", guarded(&FakeImRoutes::createAttachment));
    m_service.on("PUT", "/document/*", [this](const FakeRequest &r) { return storeDocument(r); });
    m_service.on("GET", "/document/*", [this](const FakeRequest &r) { return serveDocument(r); });
    m_service.on("GET", "/accounts/*", guarded(&FakeImRoutes::accountStatus));
    m_service.on("GET", "/api/v1/user/userinfo", guarded(&FakeImRoutes::userInfo));
    m_service.on("POST", "/logging/log", guarded(&FakeImRoutes::uploadLog));
}

FakeService::Handler FakeImRoutes::guarded(FakeResponse (FakeImRoutes::*route)(const FakeRequest &))
{
    return [this, route](const FakeRequest &request) {
        std::string token;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            token = m_token;
        }
        if (request.header("Authorization") != "Bearer " + token)
            return FakeResponse::codedError(401, 401, "unauthorized");
        return (this->*route)(request);
    };
}

void FakeImRoutes::setToken(const std::string &token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_token = token;
}

void FakeImRoutes::queueEnvelope(const std::string &serializedSignal)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_envelopes.push_back(serializedSignal);
}

void FakeImRoutes::addAccount(const proto::PBAccount &account)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accounts[account.id()] = account;
}

void FakeImRoutes::setProfile(const std::string &json)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_profile = json;
}

void FakeImRoutes::setDownloadPacing(size_t bytes, int delayMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chunkSize = bytes;
    m_chunkDelayMs = delayMs;
}

std::vector<FakeImRoutes::SentMessage> FakeImRoutes::sentMessages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

std::vector<std::string> FakeImRoutes::acknowledgements() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_acks;
}

std::vector<proto::GroupContext> FakeImRoutes::groupOperations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_groupOperations;
}

std::string FakeImRoutes::attachment(uint64_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_attachments.find(id);
    return it == m_attachments.end() ? std::string() : it->second;
}

std::vector<uint64_t> FakeImRoutes::loggedFileIds() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loggedFileIds;
}

bool FakeImRoutes::decipherAccountId(const std::string &text, int64_t *id) const
{
    const auto urlSafe = QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors;
    const auto outer = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), urlSafe);
    if (!outer)
        return false;
    const auto inner = QByteArray::fromBase64Encoding(outer.decoded, urlSafe);
    if (!inner)
        return false;
    return parseNumber(tripleDesDecrypt(m_accountIdKey, inner.decoded.toStdString()), id);
}

std::string FakeImRoutes::documentUrl(uint64_t id) const
{
    return m_baseUrl + "/document/" + std::to_string(id);
}

FakeResponse FakeImRoutes::pull(const FakeRequest &request)
{
    const std::string args = after(request.path, "/v1/messages/pull/");
    const size_t slash = args.find('/');
    uint64_t pointer = 0;
    uint64_t count = 0;
    if (slash == std::string::npos || !parseNumber(args.substr(0, slash), &pointer)
        || !parseNumber(args.substr(slash + 1), &count))
        return FakeResponse::codedError(400, 400, "bad pull arguments");

    std::lock_guard<std::mutex> lock(m_mutex);
    proto::MessageSignalList page;
    uint64_t next = std::min<uint64_t>(pointer, m_envelopes.size());
    for (; next < m_envelopes.size() && page.envelopes_size() < static_cast<int>(count); ++next)
        page.add_envelopes(m_envelopes[next]);
    page.set_read_pointer(next);
    page.set_unpulled_count(m_envelopes.size() - next);
    return FakeResponse::ok(page.SerializeAsString());
}

FakeResponse FakeImRoutes::send(const FakeRequest &request)
{
    const bool toGroup = request.path.compare(0, 16, "/v1/groups/send/") == 0;
    const std::string target = after(request.path, toGroup ? "/v1/groups/send/" : "/v1/messages/");
    SentMessage sent{toGroup, 0, request.body};
    proto::MessageSignal signal;
    if (!parseNumber(target, &sent.targetId) || !signal.ParseFromString(request.body))
        return FakeResponse::codedError(400, 400, "bad message");

    std::lock_guard<std::mutex> lock(m_mutex);
    m_sent.push_back(sent);
    const QJsonObject map{{"time", static_cast<double>(1700000000000LL + m_nextWorkId)},
                          {"workId", QString::number(m_nextWorkId++)}};
    return FakeResponse::json(200, jsonText({{"result", 0}, {"message", "success"}, {"map", map}}));
}

FakeResponse FakeImRoutes::acknowledge(const FakeRequest &request)
{
    proto::MessageSignal signal;
    if (!signal.ParseFromString(request.body))
        return FakeResponse::codedError(400, 400, "bad acknowledgement");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_acks.push_back(request.body);
    return FakeResponse::empty(200);
}

FakeResponse FakeImRoutes::p2pGroup(const FakeRequest &request)
{
    proto::GKRes reply;
    int64_t peer = 0;
    if (!parseNumber(queryValue(request.target, "destinationId"), &peer) || peer <= 0) {
        reply.mutable_result()->set_code(proto::Result::RESULT_FAILED);
        reply.mutable_result()->set_error_code(404);
        return FakeResponse::ok(reply.SerializeAsString());
    }
    reply.mutable_result()->set_code(proto::Result::RESULT_OK);
    reply.set_group_key("group-key-of-" + std::to_string(peer));
    reply.set_virtual_group_id("p2p-" + std::to_string(peer));
    return FakeResponse::ok(reply.SerializeAsString());
}

FakeResponse FakeImRoutes::operateGroup(const FakeRequest &request)
{
    proto::MessageSignal signal;
    proto::MessageContent content;
    if (!signal.ParseFromString(request.body) || !content.ParseFromString(signal.content())
        || !content.has_group_context())
        return FakeResponse::codedError(400, 400, "bad group operation");

    std::lock_guard<std::mutex> lock(m_mutex);
    proto::GroupContext *group = content.mutable_group_context();
    m_groupOperations.push_back(*group);
    if (group->operate_type() == proto::GroupContext::GROUP_CREATE)
        group->set_group_id(m_nextGroupId++);
    group->set_timestamp(1700000000000ULL);
    signal.set_content(content.SerializeAsString());
    signal.set_send_state(proto::MessageSignal::SEND_FINISHED);
    return FakeResponse::ok(signal.SerializeAsString());
}

FakeResponse FakeImRoutes::createAttachment(const FakeRequest &request)
{
    int type = 0;
    if (!parseNumber(queryValue(request.target, "type"), &type))
        return FakeResponse::codedError(400, 400, "bad attachment type");
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t id = m_nextAttachmentId++;
    m_attachments[id];
    return FakeResponse::json(200, jsonText({{"location", QString::fromStdString(documentUrl(id) + "?expires=600")}}));
}

FakeResponse FakeImRoutes::attachmentLocation(const FakeRequest &request)
{
    uint64_t id = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!parseNumber(after(request.path, "/v1/attachments/"), &id) || m_attachments.count(id) == 0)
        return FakeResponse::codedError(404, 404, "no such attachment");
    return FakeResponse::json(200, jsonText({{"location", QString::fromStdString(documentUrl(id))}}));
}

FakeResponse FakeImRoutes::storeDocument(const FakeRequest &request)
{
    uint64_t id = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!parseNumber(after(request.path, "/document/"), &id) || m_attachments.count(id) == 0)
        return FakeResponse::json(200, jsonText({{"code", 404}, {"message", "no such attachment"}, {"error", true}}));
    m_attachments[id] = request.body;
    return FakeResponse::json(
        200, jsonText({{"code", 0}, {"message", "ok"}, {"data", static_cast<int>(request.body.size())}, {"error", false}}));
}

FakeResponse FakeImRoutes::serveDocument(const FakeRequest &request)
{
    uint64_t id = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = parseNumber(after(request.path, "/document/"), &id) ? m_attachments.find(id) : m_attachments.end();
    if (it == m_attachments.end() || it->second.empty())
        return FakeResponse::codedError(404, 404, "no such document");
    FakeResponse answer = FakeResponse::ok(it->second);
    answer.chunkSize = m_chunkSize;
    answer.chunkDelayMs = m_chunkDelayMs;
    return answer;
}

FakeResponse FakeImRoutes::accountStatus(const FakeRequest &request)
{
    std::string encoded = after(request.path, "/accounts/");
    const size_t slash = encoded.find('/');
    int64_t id = 0;
    if (slash == std::string::npos || encoded.substr(slash) != "/status"
        || !decipherAccountId(encoded.substr(0, slash), &id))
        return FakeResponse::codedError(400, 400, "bad account id");
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_accounts.find(id);
    if (it == m_accounts.end())
        return FakeResponse::codedError(404, 404, "no such account");
    return FakeResponse::ok(it->second.SerializeAsString());
}

FakeResponse FakeImRoutes::userInfo(const FakeRequest &)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return FakeResponse::json(200, m_profile);
}

FakeResponse FakeImRoutes::uploadLog(const FakeRequest &request)
{
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
    uint64_t id = 0;
    if (!body.value("fileId").isString() || !parseNumber(body.value("fileId").toString().toStdString(), &id))
        return FakeResponse::codedError(400, 400, "bad file id");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loggedFileIds.push_back(id);
    return FakeResponse::json(200, "{\"code\":0}");
}

} // namespace velmora::test
