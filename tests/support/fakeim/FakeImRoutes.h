#pragma once
// The IM and account servers as far as the message, attachment, chat-group, account and
// log calls reach them, answered from memory on a FakeService:
//   POST /v1/messages/pull/<pointer>/<count>   a page of the queued envelopes
//   PUT  /v1/messages/<peer>, /v1/groups/send/<group>   stores the message, JSON receipt
//   POST /v1/messages/ack                      stores the acknowledgement
//   GET  /v1/groups/create/p2p?destinationId=  GKRes of the peer's virtual group
//   PUT  /v1/groups/operate                    applies the GroupContext, echoes it back
//   GET  /v1/attachments/?type=                a new attachment with its /document/ location
//   PUT  /document/<id>, GET /document/<id>    the stored attachment bytes (GET streamed)
//   GET  /v1/attachments/<id>                  the attachment's location
//   GET  /accounts/<enciphered id>/status      PBAccount of a known account
//   GET  /api/v1/user/userinfo                 the signed-in user's profile (JSON)
//   POST /logging/log                          records {"fileId": "<id>"}
// Every route but the /document/ ones answers 401 unless the request carries the bearer
// token set with setToken(). Routes a test adds afterwards take precedence.

#include "FakeService.h"
#include "business/proto/MessageSignal.pb.h"
#include "business/proto/PBAccount.pb.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::test {

class FakeImRoutes {
public:
    struct SentMessage {
        bool toGroup = false;
        int64_t targetId = 0;
        std::string body;
    };

    // baseUrl: where the service is reached ("https://127.0.0.1:<port>"); accountIdKey:
    // the 24-byte key of the account-id cipher.
    FakeImRoutes(FakeService &service, std::string baseUrl, std::string accountIdKey);

    void install();

    void setToken(const std::string &token);
    void queueEnvelope(const std::string &serializedSignal);
    void addAccount(const proto::PBAccount &account);
    void setProfile(const std::string &json);
    // Downloads go out in pieces of this size, delayMs apart.
    void setDownloadPacing(size_t bytes, int delayMs);

    std::vector<SentMessage> sentMessages() const;
    std::vector<std::string> acknowledgements() const;
    std::vector<proto::GroupContext> groupOperations() const;
    // The stored bytes of an attachment; empty when none was uploaded.
    std::string attachment(uint64_t id) const;
    std::vector<uint64_t> loggedFileIds() const;

    // The id that the account-id cipher hides in text; false when it does not decipher.
    bool decipherAccountId(const std::string &text, int64_t *id) const;

private:
    FakeResponse pull(const FakeRequest &request);
    FakeResponse send(const FakeRequest &request);
    FakeResponse acknowledge(const FakeRequest &request);
    FakeResponse p2pGroup(const FakeRequest &request);
    FakeResponse operateGroup(const FakeRequest &request);
    FakeResponse createAttachment(const FakeRequest &request);
    FakeResponse attachmentLocation(const FakeRequest &request);
    FakeResponse storeDocument(const FakeRequest &request);
    FakeResponse serveDocument(const FakeRequest &request);
    FakeResponse accountStatus(const FakeRequest &request);
    FakeResponse userInfo(const FakeRequest &request);
    FakeResponse uploadLog(const FakeRequest &request);

    // Wraps a route so that it answers 401 to a request without the bearer token.
    FakeService::Handler guarded(FakeResponse (FakeImRoutes::*route)(const FakeRequest &));
    std::string documentUrl(uint64_t id) const;

    FakeService &m_service;
    std::string m_baseUrl;
    std::string m_accountIdKey;

    mutable std::mutex m_mutex;
    std::string m_token;
    std::vector<std::string> m_envelopes;
    std::vector<SentMessage> m_sent;
    std::vector<std::string> m_acks;
    std::vector<proto::GroupContext> m_groupOperations;
    std::map<uint64_t, std::string> m_attachments; // created ids; bytes once uploaded
    std::map<int64_t, proto::PBAccount> m_accounts;
    std::vector<uint64_t> m_loggedFileIds;
    std::string m_profile = "{}";
    size_t m_chunkSize = 256 * 1024;
    int m_chunkDelayMs = 0;
    uint64_t m_nextAttachmentId = 1000;
    int64_t m_nextGroupId = 5000;
    int64_t m_nextWorkId = 1;
};

} // namespace velmora::test
