#pragma once
// The IM and account servers as far as the message, attachment, chat-group, friend,
// account and log calls reach them, answered from memory on a FakeService:
//   POST /v1/messages/pull/<pointer>/<count>   a page of the caller's mailbox
//   PUT  /v1/messages/<peer>, /v1/groups/send/<group>   files the message, JSON receipt
//   POST /v1/messages/ack                      files the acknowledgement
//   GET  /v1/groups/create/p2p?destinationId=  GKRes of the pair's virtual group
//   PUT  /v1/groups/operate                    applies the GroupContext, echoes it back
//   GET  /v1/groups/get/all/-1, .../<group>    GroupList of the caller's groups, or of one
//   GET  /v1/friend/get/all/v2                 FriendListSignal of the caller's friends
//   GET  /v1/attachments/?type=                a new attachment with its /document/ location
//   PUT  /document/<id>, GET /document/<id>    the stored attachment bytes (GET streamed);
//                                              in memory, or in a folder (keepAttachmentsIn)
//   GET  /v1/attachments/<id>                  the attachment's location
//   GET  /accounts/<enciphered id>/status      PBAccount of a known account
//   GET  /api/v1/user/userinfo                 the caller's profile (JSON)
//   POST /logging/log                          records {"fileId": "<id>"}
// Every route but the /document/ ones answers 401 unless the request's bearer token is
// the token set with setToken() or a signed-in session of the accounts (see LoginRoutes).
// Routes a test adds afterwards take precedence.
//
// Accounts. The bearer token decides the account and device; nobody reads another's
// mailbox. Each account has a mailbox per device (FakeDevice). A message sent to a peer is
// filed for each device of the peer and the sender's other device; to a group, for each
// device of every member but the sending one. Every filed envelope gets the sender fields
// (5, 6) from the token, the target (7) from the path, the server's time (9) and a work id
// (24), and each filing publishes a notice on the device's topic. A pull pages the
// caller's mailbox: pointer -1 starts where the last pull that named a pointer left off.
// Group operations are applied and sent to the members concerned as control messages of
// the service account (FakeImAccounts::serviceAccountId), plain, with notices. The answer
// and the control messages name the operator and every member concerned (of a new group:
// every member) by a whole contact (id, mobile number, nick name), as the group list does;
// in an enterprise group a contact also carries the member's real name, the name of the
// member's staff record in the group's enterprise (from the books given, when any).
//
// The one-account case: with the token of setToken() a request acts for no account. Its
// sends and acknowledgements are recorded and answered but reach no mailbox, its pulls read
// the envelopes of queueEnvelope(), virtual groups have placeholder keys, group operations
// are echoed without effect and the profile is the one of setProfile().
//
// Bad input: a body or path that does not parse gets a coded 400 and changes nothing;
// an unknown peer or group 404, a group the caller may not act on 403.

#include "FakeImContext.h"
#include "FakeService.h"
#include "business/proto/MessageSignal.pb.h"
#include "business/proto/PBAccount.pb.h"

#include "FakeAccount.h"
#include "FakeAttachmentStore.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

class AddressBookRoutes;

class FakeImRoutes : public FakeRouteFile {
public:
    struct SentMessage {
        bool toGroup = false;
        int64_t targetId = 0;
        std::string body;
    };
    // One envelope as the fake filed it.
    struct Filed {
        int64_t accountId = 0;
        FakeDevice device = FakeDevice::Pc;
        std::string envelope;
    };

    // The one-account case. baseUrl: where the service is reached
    // ("https://127.0.0.1:<port>"); accountIdKey: the 24-byte key of the account-id cipher.
    FakeImRoutes(FakeService &service, std::string baseUrl, std::string accountIdKey);
    // The routes of a multi-account service; books (when given, outliving the routes) name
    // the staff of enterprise groups.
    explicit FakeImRoutes(const FakeImContext &context, const AddressBookRoutes *books = nullptr);
    ~FakeImRoutes() override;

    void install() override;

    void setToken(const std::string &token);
    void queueEnvelope(const std::string &serializedSignal);
    void addAccount(const proto::PBAccount &account);
    void setProfile(const std::string &json);
    // Keeps the attachments in folder from now on, with those an earlier run kept there
    // (FakeAttachmentStore); before the first request. False when the folder is unusable.
    bool keepAttachmentsIn(const std::string &folder);
    // Downloads go out in pieces of this size, delayMs apart.
    void setDownloadPacing(size_t bytes, int delayMs);

    // A group made by the service for owner and members (owner included), announced to
    // every device of each member; its id.
    int64_t createGroup(int64_t owner, const std::string &name, const std::vector<int64_t> &members);

    // A chat group as the service keeps it.
    struct Group {
        int64_t id = 0;
        std::string name;
        int64_t owner = 0;
        std::vector<int64_t> members;
        uint64_t timestamp = 0;
        uint64_t configuration = 0;
        uint32_t memberConfiguration = 0;
        // 0 for an ordinary group; an enterprise group keeps the type and enterprise it was made with.
        uint32_t groupType = 0;
        int64_t enterpriseId = 0;
    };
    // A device's mailbox as the service keeps it.
    struct KeptMailbox {
        int64_t accountId = 0;
        FakeDevice device = FakeDevice::Pc;
        std::vector<std::string> envelopes;
        uint64_t confirmed = 0;
    };
    // What a service that outlives its process keeps: the groups and the mailboxes, and the
    // counters that must not repeat; restored in a later run before any request.
    struct Kept {
        std::vector<Group> groups;
        int64_t nextGroupId = 0;
        std::vector<KeptMailbox> mailboxes;
        int64_t nextWorkId = 0;
    };
    Kept kept() const;
    void restore(const Kept &kept);
    std::vector<int64_t> groupMembers(int64_t groupId) const;
    // Whether the account may hold the keys of a group or virtual group (key-service id).
    bool mayHoldGroupKey(int64_t accountId, const std::string &groupId) const;

    // Files a serialised MessageSignal as the send route files what the sender's PC sends to
    // a peer or group, without notices unless withNotice: for filling mailboxes in bulk.
    // False when the target is unknown or closed to the sender.
    bool fileFrom(int64_t sender, bool toGroup, int64_t target, const std::string &serializedSignal,
                  bool withNotice = false);

    std::vector<SentMessage> sentMessages() const;
    std::vector<std::string> acknowledgements() const;
    std::vector<proto::GroupContext> groupOperations() const;
    // Every envelope filed so far, in filing order.
    std::vector<Filed> filed() const;
    std::vector<std::string> mailbox(int64_t accountId, FakeDevice device) const;
    // The stored bytes of an attachment; empty when none was uploaded.
    std::string attachment(uint64_t id) const;
    // The bytes of every attachment uploaded or put so far.
    std::vector<std::string> storedAttachments() const;
    // An attachment as if already uploaded (a portrait, say); its id.
    uint64_t putAttachment(const std::string &bytes);
    std::vector<uint64_t> loggedFileIds() const;

private:
    // Who a request acts for: a session's account and device, or the one-account token.
    struct Caller {
        int64_t accountId = 0;
        FakeDevice device = FakeDevice::Pc;
        std::string token;
        bool oneAccount = false;
    };
    struct Mailbox {
        std::vector<std::string> envelopes;
        uint64_t confirmed = 0; // where a pull with pointer -1 starts
    };
    // A device that gets an envelope.
    using Recipient = std::pair<int64_t, FakeDevice>;
    // The outcome of applying one group operation.
    struct GroupChange {
        int status = 200;
        std::string error;
        proto::GroupContext applied;
        std::vector<int64_t> audience;
    };
    using Route = FakeResponse (FakeImRoutes::*)(const FakeRequest &, const Caller &);

    FakeResponse pull(const FakeRequest &request, const Caller &caller);
    FakeResponse send(const FakeRequest &request, const Caller &caller);
    FakeResponse acknowledge(const FakeRequest &request, const Caller &caller);
    FakeResponse p2pGroup(const FakeRequest &request, const Caller &caller);
    FakeResponse operateGroup(const FakeRequest &request, const Caller &caller);
    FakeResponse groupList(const FakeRequest &request, const Caller &caller);
    FakeResponse friendList(const FakeRequest &request, const Caller &caller);
    FakeResponse createAttachment(const FakeRequest &request, const Caller &caller);
    FakeResponse attachmentLocation(const FakeRequest &request, const Caller &caller);
    FakeResponse storeDocument(const FakeRequest &request);
    FakeResponse serveDocument(const FakeRequest &request);
    FakeResponse accountStatus(const FakeRequest &request, const Caller &caller);
    FakeResponse userInfo(const FakeRequest &request, const Caller &caller);
    FakeResponse uploadLog(const FakeRequest &request, const Caller &caller);

    // Wraps a route so that it answers 401 to a request of no session.
    FakeService::Handler guarded(Route route);
    std::optional<Caller> callerOf(const FakeRequest &request) const;
    std::string documentUrl(uint64_t id) const;

    // Under m_mutex. Who gets what the caller sends to a peer or a group; false (with the
    // answer in *refusal) when the target is unknown or closed to the caller.
    bool recipientsLocked(const Caller &caller, bool toGroup, int64_t target, std::vector<Recipient> *recipients,
                          FakeResponse *refusal) const;
    // Every device of the accounts but the one excluded.
    static std::vector<Recipient> devicesOf(const std::vector<int64_t> &accounts,
                                            const std::optional<Recipient> &excluded);
    // Sets the server's fields on signal and files it for the recipients; the notice
    // topics to publish once the lock is released.
    std::vector<std::string> fileLocked(proto::MessageSignal &signal, int64_t sender,
                                        const std::vector<Recipient> &recipients);
    GroupChange applyGroupOperationLocked(int64_t actor, const proto::GroupContext &operation);
    // Applies the operation and announces it to its audience but the excluded device.
    GroupChange operateAndAnnounce(int64_t actor, const proto::GroupContext &operation,
                                   const std::optional<Recipient> &excluded);
    proto::GroupContext groupRecordLocked(const Group &group, const std::string &token) const;
    // The member's card; enterpriseId 0 for an ordinary group.
    proto::Contact contactOf(int64_t accountId, int64_t enterpriseId) const;
    std::string ensureVirtualGroupLocked(int64_t a, int64_t b);
    void publish(const std::vector<std::string> &topics) const;

    std::unique_ptr<FakeImAccounts> m_ownAccounts; // the one-account case only
    FakeImContext m_context;
    const AddressBookRoutes *m_books = nullptr;

    mutable std::mutex m_mutex;
    std::string m_token;
    std::vector<SentMessage> m_sent;
    std::vector<std::string> m_acks;
    std::vector<proto::GroupContext> m_groupOperations;
    std::map<Recipient, Mailbox> m_mailboxes;
    std::vector<Filed> m_filed;
    std::map<int64_t, Group> m_groups;
    FakeAttachmentStore m_attachments; // its own lock
    std::map<int64_t, proto::PBAccount> m_accounts;
    std::vector<uint64_t> m_loggedFileIds;
    std::string m_profile = "{}";
    size_t m_chunkSize = 256 * 1024;
    int m_chunkDelayMs = 0;
    int64_t m_nextGroupId = 5000;
    int64_t m_nextWorkId = 1;
    int64_t m_lastTime = 0;
};

} // namespace velmora::test
