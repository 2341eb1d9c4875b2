/*
 * Serves the message, group, friend, attachment and account routes of the fake IM service.
 * guarded() turns a bearer token into a Caller, and the handler then works on mailboxes and groups
 * under m_mutex. Sending, acknowledging and changing a group all end in fileLocked(), which stamps
 * an envelope and files it per device; the returned topics go to publish() once the lock is
 * released, and devices fetch the envelopes through pull(). A caller known by the fixed token
 * instead of a session gets simplified answers, and its messages are recorded but delivered to
 * nobody.
 */
#include "FakeImRoutes.h"

#include "AddressBookRoutes.h"
#include "FakeIdCipher.h"
#include "FakeImAccounts.h"
#include "FakeKeyService.h"
#include "FakeRouteText.h"
#include "business/proto/FriendSignal.pb.h"
#include "business/proto/MessageSignalList.pb.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <memory>

namespace velmora::test {

namespace {

// The notice carries no envelope and no sender; a device learns what arrived by pulling.
constexpr char kNoticePayload[] = "new-message";

bool contains(const std::vector<int64_t> &ids, int64_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// "p2p-<lower id>-<higher id>": one virtual group per pair, the same for both.
std::string virtualGroupId(int64_t a, int64_t b)
{
    // mayHoldGroupKey() takes this form apart again, so the two must change together.
    return "p2p-" + std::to_string(std::min(a, b)) + "-" + std::to_string(std::max(a, b));
}

// Key failures travel inside the protobuf reply, under HTTP status 200, not as a coded HTTP error.
proto::GKRes failedGkRes(int errorCode)
{
    proto::GKRes reply;
    reply.mutable_result()->set_code(proto::Result::RESULT_FAILED);
    reply.mutable_result()->set_error_code(errorCode);
    return reply;
}

FakeResponse protoAnswer(const google::protobuf::MessageLite &message)
{
    return FakeResponse::ok(message.SerializeAsString());
}

} // namespace

// Sets up the simplified form with a registry of its own. The context refers to *m_ownAccounts, so
// the registry must exist before m_context is built and live as long as it. There is no key
// service and no publisher: keys are placeholders and no notices go out.
FakeImRoutes::FakeImRoutes(FakeService &service, std::string baseUrl, std::string accountIdKey)
    : m_ownAccounts(std::make_unique<FakeImAccounts>())
    , m_context{service, std::move(baseUrl), std::move(accountIdKey), *m_ownAccounts, nullptr, nullptr}
{
}

// Works on the registry, keys and publisher of the shared context. books may be null; contact
// cards then carry no real names.
FakeImRoutes::FakeImRoutes(const FakeImContext &context, const AddressBookRoutes *books)
    : m_context(context), m_books(books)
{
}

FakeImRoutes::~FakeImRoutes() = default;

void FakeImRoutes::install()
{
    FakeService &service = m_context.service;
    service.on("POST", "/v1/messages/pull/*", guarded(&FakeImRoutes::pull));
    service.on("PUT", "/v1/messages/*", guarded(&FakeImRoutes::send));
    service.on("PUT", "/v1/groups/send/*", guarded(&FakeImRoutes::send));
    service.on("POST", "/v1/messages/ack", guarded(&FakeImRoutes::acknowledge));
    service.on("GET", "/v1/groups/create/p2p", guarded(&FakeImRoutes::p2pGroup));
    service.on("PUT", "/v1/groups/operate", guarded(&FakeImRoutes::operateGroup));
    service.on("GET", "/v1/groups/get/all/*", guarded(&FakeImRoutes::groupList));
    service.on("GET", "/v1/friend/get/all/v2", guarded(&FakeImRoutes::friendList));
    service.on("GET", "/v1/attachments/*", guarded(&FakeImRoutes::attachmentLocation));
    // Added after the wildcard, since later routes take precedence: the bare path makes an
    // attachment, a path with a number looks one up.
    service.on("GET", "/v1/attachments/", guarded(&FakeImRoutes::createAttachment));
    // The two document routes skip guarded(): they take no Caller and go by the number in the path
    // alone.
    service.on("PUT", "/document/*", [this](const FakeRequest &r) { return storeDocument(r); });
    service.on("GET", "/document/*", [this](const FakeRequest &r) { return serveDocument(r); });
    service.on("GET", "/accounts/*", guarded(&FakeImRoutes::accountStatus));
    service.on("GET", "/api/v1/user/userinfo", guarded(&FakeImRoutes::userInfo));
    service.on("POST", "/logging/log", guarded(&FakeImRoutes::uploadLog));
}

// Sessions are tried first, then the fixed token of setToken(). The latter gives account 0 on the
// PC with oneAccount set, the mark by which handlers choose the simplified behaviour.
std::optional<FakeImRoutes::Caller> FakeImRoutes::callerOf(const FakeRequest &request) const
{
    const std::string token = request.bearerToken();
    if (token.empty())
        return std::nullopt;
    // The registry locks itself, so this lookup needs no m_mutex; the lock below is for m_token.
    if (const auto session = m_context.accounts.session(token))
        return Caller{session->accountId, session->device, token, false};
    std::lock_guard<std::mutex> lock(m_mutex);
    if (token == m_token)
        return Caller{0, FakeDevice::Pc, token, true};
    return std::nullopt;
}

FakeService::Handler FakeImRoutes::guarded(Route route)
{
    // The handler keeps the bare this pointer, so the object must outlive the serving of its
    // routes. The caller is worked out afresh per request, and a closed or refreshed session is
    // noticed at once.
    return [this, route](const FakeRequest &request) {
        const std::optional<Caller> caller = callerOf(request);
        if (!caller)
            return FakeResponse::codedError(401, 401, "unauthorized");
        return (this->*route)(request, *caller);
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
    // Account 0 on the PC is the mailbox that a caller with the fixed token pulls from. No notice
    // is published.
    m_mailboxes[{0, FakeDevice::Pc}].envelopes.push_back(serializedSignal);
}

void FakeImRoutes::addAccount(const proto::PBAccount &account)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // accountStatus() looks at these records before the registry, so one added here hides a
    // registered account with the same id.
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
    // Read when a download is answered, so the change applies to documents served from then on.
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

std::vector<FakeImRoutes::Filed> FakeImRoutes::filed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_filed;
}

std::vector<std::string> FakeImRoutes::mailbox(int64_t accountId, FakeDevice device) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Uses find() so that asking about a device does not create a mailbox for it.
    const auto it = m_mailboxes.find({accountId, device});
    return it == m_mailboxes.end() ? std::vector<std::string>() : it->second.envelopes;
}

std::string FakeImRoutes::attachment(uint64_t id) const
{
    return m_attachments.bytes(id);
}

std::vector<std::string> FakeImRoutes::storedAttachments() const
{
    std::vector<std::string> stored;
    for (const uint64_t id : m_attachments.ids()) {
        std::string bytes = m_attachments.bytes(id);
        // Leaves out numbers that were handed out but hold no bytes, so positions in the result do
        // not correspond to attachment numbers.
        if (!bytes.empty())
            stored.push_back(std::move(bytes));
    }
    return stored;
}

uint64_t FakeImRoutes::putAttachment(const std::string &bytes)
{
    const uint64_t id = m_attachments.create();
    // If the bytes cannot be written the answer is 0, though the number stays taken and exists as
    // an empty attachment.
    return id != 0 && m_attachments.store(id, bytes) ? id : 0;
}

bool FakeImRoutes::keepAttachmentsIn(const std::string &folder)
{
    return m_attachments.open(folder);
}

std::vector<uint64_t> FakeImRoutes::loggedFileIds() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loggedFileIds;
}

std::vector<int64_t> FakeImRoutes::groupMembers(int64_t groupId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_groups.find(groupId);
    return it == m_groups.end() ? std::vector<int64_t>() : it->second.members;
}

// Tells whether an account belongs to the group a key is for. Virtual groups are judged by their
// id alone, others by the current member list, so an account that was removed is refused from then
// on.
bool FakeImRoutes::mayHoldGroupKey(int64_t accountId, const std::string &groupId) const
{
    int64_t a = 0;
    int64_t b = 0;
    const std::string prefix = "p2p-";
    // "p2p-20001-20002" leaves "20001-20002"; the first dash splits it into 20001 and 20002, and
    // either account passes. This branch reads no shared state and so takes no lock.
    if (groupId.compare(0, prefix.size(), prefix) == 0) {
        const std::string pair = groupId.substr(prefix.size());
        const size_t dash = pair.find('-');
        return dash != std::string::npos && parseNumber(pair.substr(0, dash), &a)
            && parseNumber(pair.substr(dash + 1), &b) && (accountId == a || accountId == b);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Here a holds the group's number. Text that is no number is treated like an unknown group.
    const auto group = parseNumber(groupId, &a) ? m_groups.find(a) : m_groups.end();
    return group != m_groups.end() && contains(group->second.members, accountId);
}

std::string FakeImRoutes::documentUrl(uint64_t id) const
{
    return m_context.baseUrl + "/document/" + std::to_string(id);
}

// Call it without m_mutex: the publisher is foreign code, and the context promises that it runs
// after the route's locks are released.
void FakeImRoutes::publish(const std::vector<std::string> &topics) const
{
    if (!m_context.publish)
        return;
    for (const std::string &topic : topics)
        m_context.publish(topic, kNoticePayload);
}

// Spreads accounts over their devices, in the order given. For {20002, 20001} with the PC of 20001
// excluded, the result is the PC and phone of 20002, then the phone of 20001.
std::vector<FakeImRoutes::Recipient> FakeImRoutes::devicesOf(const std::vector<int64_t> &accounts,
                                                             const std::optional<Recipient> &excluded)
{
    std::vector<Recipient> recipients;
    for (int64_t account : accounts) {
        for (FakeDevice device : allDevices()) {
            const Recipient recipient{account, device};
            // An empty excluded equals no recipient, so nobody is left out. The search drops
            // repeats, as when an account writes to itself and is listed twice.
            if (recipient != excluded && std::find(recipients.begin(), recipients.end(), recipient) == recipients.end())
                recipients.push_back(recipient);
        }
    }
    return recipients;
}

// Decides who gets a message, or why it is refused; *refusal is filled when the result is false.
// The caller holds m_mutex because m_groups is read. The registry's own lock is taken inside it,
// so the order is m_mutex first, then the registry.
bool FakeImRoutes::recipientsLocked(const Caller &caller, bool toGroup, int64_t target,
                                    std::vector<Recipient> *recipients, FakeResponse *refusal) const
{
    const Recipient sender{caller.accountId, caller.device};
    // Success with no recipients: the message is accepted and recorded, but filed in no mailbox.
    if (caller.oneAccount) {
        recipients->clear();
        return true;
    }
    if (!toGroup) {
        // A direct message goes to both devices of the target and to the sender's other device,
        // which keeps the sender's two devices in step.
        if (!m_context.accounts.find(target)) {
            *refusal = FakeResponse::codedError(404, 404, "no such account");
            return false;
        }
        *recipients = devicesOf({target, caller.accountId}, sender);
        return true;
    }
    const auto group = m_groups.find(target);
    if (group == m_groups.end()) {
        *refusal = FakeResponse::codedError(404, 404, "no such group");
        return false;
    }
    // Membership is checked at sending time, so someone who left can no longer write to the group.
    if (!contains(group->second.members, caller.accountId)) {
        *refusal = FakeResponse::codedError(403, 403, "not a member of the group");
        return false;
    }
    *recipients = devicesOf(group->second.members, sender);
    return true;
}

std::vector<std::string> FakeImRoutes::fileLocked(proto::MessageSignal &signal, int64_t sender,
                                                  const std::vector<Recipient> &recipients)
{
    // The server's clock never runs backwards and never repeats a time.
    m_lastTime = std::max<int64_t>(QDateTime::currentMSecsSinceEpoch(), m_lastTime + 1);
    // Sender, time and work id are the server's to set; whatever the client put there is
    // overwritten.
    signal.set_source_id(sender);
    signal.set_real_source_id(sender);
    signal.set_timestamp(m_lastTime);
    signal.set_work_id(std::to_string(m_nextWorkId++));
    // Serialised once after stamping, so all recipients get identical bytes with the same time and
    // work id.
    const std::string envelope = signal.SerializeAsString();
    std::vector<std::string> topics;
    for (const Recipient &recipient : recipients) {
        // The mailbox serves pull(), while m_filed is one log over all devices in filing order.
        // The topics are returned, not published, because the caller still holds m_mutex.
        m_mailboxes[recipient].envelopes.push_back(envelope);
        m_filed.push_back({recipient.first, recipient.second, envelope});
        topics.push_back(noticeTopic(recipient.first, recipient.second));
    }
    return topics;
}

// Reads a page of the caller's own mailbox; the path ends in "<pointer>/<count>". Envelopes are
// never removed, so a device may read the same ones again by naming an older pointer.
FakeResponse FakeImRoutes::pull(const FakeRequest &request, const Caller &caller)
{
    const std::string args = after(request.path, "/v1/messages/pull/");
    const size_t slash = args.find('/');
    int64_t pointer = 0;
    uint64_t count = 0;
    // A pointer of -1 asks to go on from the last confirmed place; anything lower is refused.
    if (slash == std::string::npos || !parseNumber(args.substr(0, slash), &pointer) || pointer < -1
        || !parseNumber(args.substr(slash + 1), &count))
        return FakeResponse::codedError(400, 400, "bad pull arguments");

    std::lock_guard<std::mutex> lock(m_mutex);
    // Creates an empty mailbox on a device's first pull, which then answers an empty page.
    Mailbox &box = m_mailboxes[{caller.accountId, caller.device}];
    const uint64_t size = box.envelopes.size();
    // With 5 envelopes and 2 confirmed, "-1/2" returns the envelopes at 2 and 3, read pointer 4
    // and 1 unpulled. They are not confirmed yet: the next pull, "4/2", does that and returns the
    // last one. A pointer past the end is cut to the mailbox size.
    uint64_t next = pointer < 0 ? box.confirmed : std::min<uint64_t>(uint64_t(pointer), size);
    // A pointer confirms everything before it.
    box.confirmed = std::max(box.confirmed, next);
    proto::MessageSignalList page;
    // A count of 0 gives no envelopes but still reports the pointer and how many are waiting.
    for (; next < size && uint64_t(page.envelopes_size()) < count; ++next)
        page.add_envelopes(box.envelopes[next]);
    page.set_read_pointer(next);
    page.set_unpulled_count(size - next);
    return protoAnswer(page);
}

FakeResponse FakeImRoutes::send(const FakeRequest &request, const Caller &caller)
{
    // 16 is the length of "/v1/groups/send/". Both send routes share this handler and differ by
    // that prefix.
    const bool toGroup = request.path.compare(0, 16, "/v1/groups/send/") == 0;
    const std::string target = after(request.path, toGroup ? "/v1/groups/send/" : "/v1/messages/");
    // Keeps the body as the client sent it, before the server stamps anything.
    SentMessage sent{toGroup, 0, request.body};
    proto::MessageSignal signal;
    if (!parseNumber(target, &sent.targetId) || !signal.ParseFromString(request.body))
        return FakeResponse::codedError(400, 400, "bad message");
    // A direct message on the group path, or the reverse, would be filed for the wrong kind of
    // target; callers with the fixed token are exempt.
    const auto expectedType = toGroup ? proto::MessageSignal::GROUP : proto::MessageSignal::P2P;
    if (!caller.oneAccount && signal.type() != expectedType)
        return FakeResponse::codedError(400, 400, "message type does not match the path");

    // Declared outside the locked block because they are used after it ends.
    std::vector<std::string> topics;
    QJsonObject map;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Recipient> recipients;
        FakeResponse refusal;
        // Refused messages return before m_sent is touched, so sentMessages() lists accepted ones.
        if (!recipientsLocked(caller, toGroup, sent.targetId, &recipients, &refusal))
            return refusal;
        m_sent.push_back(sent);
        // The target in the path decides; a different one inside the message is replaced.
        signal.set_target_id(sent.targetId);
        topics = fileLocked(signal, caller.accountId, recipients);
        // Built under the lock from the stamped signal, so the sender learns the same time and
        // work id that the recipients see. JSON numbers are doubles, which hold millisecond times
        // exactly.
        map = {{"time", static_cast<double>(signal.timestamp())}, {"workId", QString::fromStdString(signal.work_id())}};
    }
    publish(topics);
    return FakeResponse::json(200, jsonText({{"result", 1}, {"message", "success"}, {"map", map}}));
}

// Files a message as if the sender's PC had sent it, without a request: the sender's phone gets a
// copy, its PC does not. The same target and membership rules apply as in send(), but the message
// is not added to m_sent. Without a notice, a device finds the envelope on its next pull.
bool FakeImRoutes::fileFrom(int64_t sender, bool toGroup, int64_t target, const std::string &serializedSignal,
                            bool withNotice)
{
    proto::MessageSignal signal;
    if (!signal.ParseFromString(serializedSignal))
        return false;
    std::vector<std::string> topics;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Recipient> recipients;
        FakeResponse refusal;
        if (!recipientsLocked(Caller{sender, FakeDevice::Pc, {}, false}, toGroup, target, &recipients, &refusal))
            return false;
        signal.set_target_id(target);
        topics = fileLocked(signal, sender, recipients);
    }
    if (withNotice)
        publish(topics);
    return true;
}

FakeResponse FakeImRoutes::acknowledge(const FakeRequest &request, const Caller &caller)
{
    proto::MessageSignal signal;
    // A signed-in caller must send a control message that names at least one acknowledged message;
    // for the fixed token, anything that parses will do.
    if (!signal.ParseFromString(request.body)
        || (!caller.oneAccount
            && (signal.control_type() != proto::MessageSignal::CONTROL || signal.ack_content().acked_messages_size() == 0)))
        return FakeResponse::codedError(400, 400, "bad acknowledgement");

    std::vector<std::string> topics;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Recipient> recipients;
        FakeResponse refusal;
        // The path names no target, so the signal's own type and target id decide who is told.
        const bool toGroup = signal.type() == proto::MessageSignal::GROUP;
        if (!recipientsLocked(caller, toGroup, signal.target_id(), &recipients, &refusal))
            return refusal;
        // Recorded as received, and after the refusal check, so acknowledgements() leaves out
        // refused ones.
        m_acks.push_back(request.body);
        topics = fileLocked(signal, caller.accountId, recipients);
    }
    publish(topics);
    return FakeResponse::empty(200);
}

// Needs m_context.keys to be set, which p2pGroup() has checked. Version 0 is taken as "no key
// yet". As m_mutex is held, two peers asking at the same moment cannot both rotate, which would
// leave the first with an outdated key.
std::string FakeImRoutes::ensureVirtualGroupLocked(int64_t a, int64_t b)
{
    const std::string id = virtualGroupId(a, b);
    if (m_context.keys->currentVersion(id) == 0)
        m_context.keys->rotateGroupKey(id);
    return id;
}

FakeResponse FakeImRoutes::p2pGroup(const FakeRequest &request, const Caller &caller)
{
    int64_t peer = 0;
    if (!parseNumber(request.queryValue("destinationId"), &peer) || peer <= 0)
        return protoAnswer(failedGkRes(404));
    proto::GKRes reply;
    // Placeholder answer: for peer 20002 the key is "group-key-of-20002" and the group
    // "p2p-20002", which lacks the caller's id.
    if (caller.oneAccount || !m_context.keys) {
        reply.mutable_result()->set_code(proto::Result::RESULT_OK);
        reply.set_group_key("group-key-of-" + std::to_string(peer));
        reply.set_virtual_group_id("p2p-" + std::to_string(peer));
        return protoAnswer(reply);
    }
    if (!m_context.accounts.find(peer))
        return protoAnswer(failedGkRes(404));
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string id = ensureVirtualGroupLocked(caller.accountId, peer);
    // Asked for by the session's token, not by account, because the key blob is made for the
    // session that requests it.
    const std::string blob = m_context.keys->blobFor(caller.token, id);
    if (blob.empty())
        return protoAnswer(failedGkRes(500));
    reply.mutable_result()->set_code(proto::Result::RESULT_OK);
    reply.set_group_key(blob);
    reply.set_virtual_group_id(id);
    return protoAnswer(reply);
}

// Builds a contact card. An unknown account gives a card with the id alone, and a real name is
// added for a nonzero enterprise when there are address books. Touches nothing guarded by m_mutex,
// so it works with or without the lock.
proto::Contact FakeImRoutes::contactOf(int64_t accountId, int64_t enterpriseId) const
{
    proto::Contact contact;
    contact.set_account_id(accountId);
    if (const auto account = m_context.accounts.find(accountId)) {
        contact.set_number(account->mobile);
        contact.set_nick_name(account->nickName);
    }
    if (enterpriseId != 0 && m_books)
        contact.set_real_name(m_books->staffName(enterpriseId, accountId));
    return contact;
}

// Carries out one group operation for actor: checks it, changes the group, then fills in the
// answer and the list of accounts to tell. The caller holds m_mutex. The refusals all return
// before anything is changed, so a refused operation has no effect.
FakeImRoutes::GroupChange FakeImRoutes::applyGroupOperationLocked(int64_t actor, const proto::GroupContext &operation)
{
    GroupChange change;
    auto refuse = [&change](int status, const char *error) {
        change.status = status;
        change.error = error;
        return change;
    };
    std::vector<int64_t> concerned;
    // All named accounts are checked first, so one unknown id refuses the whole operation and no
    // group is half filled.
    for (const proto::Contact &member : operation.members()) {
        if (!m_context.accounts.find(member.account_id()))
            return refuse(404, "no such account");
        concerned.push_back(member.account_id());
    }
    const auto op = operation.operate_type();
    Group *group = nullptr;
    // A new group gets its first key; members who leave lose the keys from then on.
    bool rotate = false;
    if (op == proto::GroupContext::GROUP_CREATE) {
        Group created;
        created.id = m_nextGroupId++;
        created.name = operation.name();
        created.owner = actor;
        created.members.push_back(actor);
        created.configuration = operation.group_configuration();
        created.memberConfiguration = operation.member_configuration();
        created.groupType = operation.group_type();
        created.enterpriseId = operation.enterprise_id();
        // group points at the copy stored in the map, not at the local, so the edits below reach
        // the kept group. The named members are added by the switch.
        group = &(m_groups[created.id] = created);
        rotate = true;
    } else {
        const auto it = m_groups.find(operation.group_id());
        if (it == m_groups.end())
            return refuse(404, "no such group");
        group = &it->second;
        if (!contains(group->members, actor))
            return refuse(403, "not a member of the group");
    }
    // Update type 6 hands over ownership, as the switch below shows, so it is kept to the owner
    // like removing members and destroying. Other updates are open to any member.
    const bool ownerOnly = op == proto::GroupContext::GROUP_REMOVE_MEMBERS || op == proto::GroupContext::GROUP_DESTROY
        || (op == proto::GroupContext::GROUP_UPDATE && operation.update_type() == 6);
    if (ownerOnly && group->owner != actor)
        return refuse(403, "only the owner may do this");

    // Taken before the change so that removed members, and one who quits, are still told about it.
    const std::vector<int64_t> before = group->members;
    switch (op) {
    case proto::GroupContext::GROUP_CREATE:
    case proto::GroupContext::GROUP_ADD_MEMBERS:
    case proto::GroupContext::GROUP_INVITE:
        // Skips those already in, so a creator who lists itself, or an id named twice, appears
        // once.
        for (int64_t id : concerned) {
            if (!contains(group->members, id))
                group->members.push_back(id);
        }
        break;
    case proto::GroupContext::GROUP_REMOVE_MEMBERS:
        for (int64_t id : concerned)
            group->members.erase(std::remove(group->members.begin(), group->members.end(), id), group->members.end());
        rotate = true;
        break;
    case proto::GroupContext::GROUP_QUIT:
        group->members.erase(std::remove(group->members.begin(), group->members.end(), actor), group->members.end());
        // When the owner quits, the member who has been in the list longest takes over.
        if (group->owner == actor && !group->members.empty())
            group->owner = group->members.front();
        rotate = true;
        break;
    case proto::GroupContext::GROUP_UPDATE:
        // Type 0 replaces the name, 4 the configuration and 6 the owner, the last if the new owner
        // is a member. Any other type leaves these as they are, but is still given a new time and
        // announced.
        if (operation.update_type() == 0)
            group->name = operation.name();
        else if (operation.update_type() == 4)
            group->configuration = operation.group_configuration();
        else if (operation.update_type() == 6 && contains(group->members, operation.owner_id()))
            group->owner = operation.owner_id();
        break;
    case proto::GroupContext::GROUP_DESTROY:
        // The group is erased further down, because the answer is still built from it.
        break;
    default:
        return refuse(400, "unknown group operation");
    }
    // If the clock reads 5000 and the last time was 5003, this gives 5004. The control message
    // filed afterwards gets a later time still, at least 5005.
    m_lastTime = std::max<int64_t>(QDateTime::currentMSecsSinceEpoch(), m_lastTime + 1);
    group->timestamp = uint64_t(m_lastTime);

    // Starts from the request, so fields not set below go back as the client sent them.
    change.applied = operation;
    // A client names members by id alone; the server answers with their cards, and a new
    // group with all of its members, its owner among them.
    change.applied.clear_members();
    // Real names are looked up for groups whose type is not 0; an enterprise id on a plain group
    // is ignored.
    const int64_t enterpriseId = group->groupType != 0 ? group->enterpriseId : 0;
    for (int64_t id : op == proto::GroupContext::GROUP_CREATE ? group->members : concerned)
        *change.applied.add_members() = contactOf(id, enterpriseId);
    change.applied.set_group_id(group->id);
    change.applied.set_owner_id(group->owner);
    change.applied.set_timestamp(group->timestamp);
    *change.applied.mutable_operator_contact() = contactOf(actor, enterpriseId);
    // Old and new members together: adding 3 to {1, 2} tells 1, 2 and 3, and removing 2 from {1,
    // 2, 3} tells the same three.
    change.audience = before;
    for (int64_t id : group->members) {
        if (!contains(change.audience, id))
            change.audience.push_back(id);
    }
    // Comes last: after the erase, group points to nothing, while change holds its own copies. The
    // key is rotated after the members changed, so the new one is made for the new member list.
    if (op == proto::GroupContext::GROUP_DESTROY)
        m_groups.erase(group->id);
    else if (rotate && m_context.keys)
        m_context.keys->rotateGroupKey(std::to_string(group->id));
    return change;
}

// Applies an operation and tells everyone concerned by a control message. Both happen under one
// lock, so the order of envelopes in the mailboxes matches the order of the changes. A refused
// operation returns early, with nothing filed or published. Takes m_mutex itself, so call it
// without the lock.
FakeImRoutes::GroupChange FakeImRoutes::operateAndAnnounce(int64_t actor, const proto::GroupContext &operation,
                                                          const std::optional<Recipient> &excluded)
{
    std::vector<std::string> topics;
    GroupChange change;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        change = applyGroupOperationLocked(actor, operation);
        if (change.status != 200)
            return change;
        // The message body is the group context as applied, unencrypted and marked PLAIN, so
        // receivers need no group key to read it.
        proto::MessageContent content;
        *content.mutable_group_context() = change.applied;
        proto::MessageSignal control;
        control.set_type(proto::MessageSignal::GROUP);
        control.set_control_type(proto::MessageSignal::CONTROL);
        control.set_cipher_text_type(proto::MessageSignal::PLAIN);
        control.set_duration_type(proto::MessageSignal::DURATION_NORMAL);
        control.set_target_id(change.applied.group_id());
        control.set_cipher_text_version(0);
        control.set_content(content.SerializeAsString());
        control.set_send_state(proto::MessageSignal::SEND_FINISHED);
        // randomToken() gives 64 characters; the first 32 serve as message id.
        control.set_message_id(randomToken().substr(0, 32));
        control.set_control_content_type(1);
        control.set_reserved("{}");
        // Sent in the name of the service account, not of the member who acted. The excluded
        // device is the one that asked, as it gets the result in its HTTP answer.
        topics = fileLocked(control, m_context.accounts.serviceAccountId(), devicesOf(change.audience, excluded));
    }
    publish(topics);
    return change;
}

// Takes groups, mailboxes and counters under a single lock, so the snapshot is consistent. Test
// records such as m_sent, m_acks and m_filed are not part of it.
FakeImRoutes::Kept FakeImRoutes::kept() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Kept kept;
    for (const auto &[id, group] : m_groups)
        kept.groups.push_back(group);
    kept.nextGroupId = m_nextGroupId;
    for (const auto &[recipient, mailbox] : m_mailboxes)
        kept.mailboxes.push_back({recipient.first, recipient.second, mailbox.envelopes, mailbox.confirmed});
    kept.nextWorkId = m_nextWorkId;
    return kept;
}

// Merges a snapshot: a kept group or mailbox replaces one with the same key, and others stay.
void FakeImRoutes::restore(const Kept &kept)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Group &group : kept.groups)
        m_groups[group.id] = group;
    // The counters never move back: with 5 here and 8 kept, the next group is 8. A lower value
    // could give a new group the number of a restored one.
    m_nextGroupId = std::max(m_nextGroupId, kept.nextGroupId);
    for (const KeptMailbox &mailbox : kept.mailboxes)
        m_mailboxes[{mailbox.accountId, mailbox.device}] = {mailbox.envelopes, mailbox.confirmed};
    m_nextWorkId = std::max(m_nextWorkId, kept.nextWorkId);
}

// Takes the same way as a client's request, so the same checks and notices apply. No device is
// excluded, so the owner's PC and phone both get the control message. Returns 0 when refused, as
// for an unknown member.
int64_t FakeImRoutes::createGroup(int64_t owner, const std::string &name, const std::vector<int64_t> &members)
{
    proto::GroupContext operation;
    operation.set_operate_type(proto::GroupContext::GROUP_CREATE);
    operation.set_name(name);
    for (int64_t member : members)
        operation.add_members()->set_account_id(member);
    const GroupChange change = operateAndAnnounce(owner, operation, std::nullopt);
    return change.status == 200 ? change.applied.group_id() : 0;
}

FakeResponse FakeImRoutes::operateGroup(const FakeRequest &request, const Caller &caller)
{
    proto::MessageSignal signal;
    proto::MessageContent content;
    // Three layers must parse: the signal, the content inside it and the group context inside
    // that.
    if (!signal.ParseFromString(request.body) || !content.ParseFromString(signal.content())
        || !content.has_group_context())
        return FakeResponse::codedError(400, 400, "bad group operation");

    {
        // Recorded before it is applied, so groupOperations() includes refused ones. The lock must
        // end here because operateAndAnnounce() takes it again.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_groupOperations.push_back(content.group_context());
    }
    proto::GroupContext *group = content.mutable_group_context();
    // The simplified answer stores no group and tells nobody: a new group gets a number, and the
    // time is a fixed value that tests can rely on.
    if (caller.oneAccount || !m_context.keys) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (group->operate_type() == proto::GroupContext::GROUP_CREATE)
            group->set_group_id(m_nextGroupId++);
        group->set_timestamp(1700000000000ULL);
    } else {
        const GroupChange change = operateAndAnnounce(caller.accountId, *group, Recipient{caller.accountId, caller.device});
        if (change.status != 200)
            return FakeResponse::codedError(change.status, change.status, change.error);
        *group = change.applied;
    }
    // The answer is the client's own signal with the updated group context put back in, so its
    // remaining fields return unchanged.
    signal.set_content(content.SerializeAsString());
    signal.set_send_state(proto::MessageSignal::SEND_FINISHED);
    return protoAnswer(signal);
}

// Builds the full record of a group for one session. The token matters because the group key is
// wrapped for the session that asks; without a key service the field stays unset. The caller holds
// m_mutex, which guards the group.
proto::GroupContext FakeImRoutes::groupRecordLocked(const Group &group, const std::string &token) const
{
    proto::GroupContext record;
    record.set_group_id(group.id);
    record.set_name(group.name);
    for (int64_t member : group.members)
        *record.add_members() = contactOf(member, group.groupType != 0 ? group.enterpriseId : 0);
    record.set_owner_id(group.owner);
    record.set_timestamp(group.timestamp);
    record.set_group_type(group.groupType);
    if (group.groupType != 0)
        record.set_enterprise_id(group.enterpriseId);
    record.set_group_configuration(group.configuration);
    record.set_member_configuration(group.memberConfiguration);
    if (m_context.keys)
        record.set_group_key(m_context.keys->blobFor(token, std::to_string(group.id)));
    return record;
}

FakeResponse FakeImRoutes::groupList(const FakeRequest &request, const Caller &caller)
{
    int64_t wanted = 0;
    if (!parseNumber(after(request.path, "/v1/groups/get/all/"), &wanted))
        return FakeResponse::codedError(400, 400, "bad group id");
    proto::GroupList list;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &entry : m_groups) {
        const Group &group = entry.second;
        // -1 asks for all of the caller's groups. A group that is unknown, or that the caller is
        // not in, gives an empty list and not an error.
        if ((wanted == -1 || wanted == group.id) && contains(group.members, caller.accountId))
            *list.add_groups() = groupRecordLocked(group, caller.token);
    }
    return protoAnswer(list);
}

FakeResponse FakeImRoutes::friendList(const FakeRequest &, const Caller &caller)
{
    proto::FriendListSignal list;
    for (int64_t id : m_context.accounts.friendsOf(caller.accountId)) {
        // Not checked for emptiness: friendsOf() returns registered ids, and the registry has no
        // way to remove an account.
        const auto account = m_context.accounts.find(id);
        proto::FriendSignal *signal = list.add_friends();
        signal->set_id(id);
        signal->set_number(account->mobile);
        signal->set_nick_name(account->nickName);
        // A current friend: messages may be sent to it, and it is a normal account.
        signal->set_send_status(1);
        signal->set_account_status(1);
    }
    return protoAnswer(list);
}

FakeResponse FakeImRoutes::createAttachment(const FakeRequest &request, const Caller &)
{
    int type = 0;
    // The type has to be a number, but its value changes nothing here.
    if (!parseNumber(request.queryValue("type"), &type))
        return FakeResponse::codedError(400, 400, "bad attachment type");
    const uint64_t id = m_attachments.create();
    if (id == 0)
        return FakeResponse::codedError(500, 500, "attachment not kept");
    // The first attachment of a new store gets a location ending in "/document/1000?expires=600";
    // the client then uploads with a PUT to it.
    return FakeResponse::json(200, jsonText({{"location", QString::fromStdString(documentUrl(id) + "?expires=600")}}));
}

FakeResponse FakeImRoutes::attachmentLocation(const FakeRequest &request, const Caller &)
{
    uint64_t id = 0;
    // An attachment with nothing uploaded yet still gets a location, though fetching it answers
    // 404.
    if (!parseNumber(after(request.path, "/v1/attachments/"), &id) || !m_attachments.exists(id))
        return FakeResponse::codedError(404, 404, "no such attachment");
    return FakeResponse::json(200, jsonText({{"location", QString::fromStdString(documentUrl(id))}}));
}

FakeResponse FakeImRoutes::storeDocument(const FakeRequest &request)
{
    uint64_t id = 0;
    // Unlike the other routes, upload failures come with HTTP status 200 and are told by "code"
    // and "error" in the body, so a client must read the body.
    if (!parseNumber(after(request.path, "/document/"), &id) || !m_attachments.exists(id))
        return FakeResponse::json(200, jsonText({{"code", 404}, {"message", "no such attachment"}, {"error", true}}));
    if (!m_attachments.store(id, request.body))
        return FakeResponse::json(200, jsonText({{"code", 500}, {"message", "not stored"}, {"error", true}}));
    return FakeResponse::json(
        200, jsonText({{"code", 0}, {"message", "ok"}, {"data", static_cast<int>(request.body.size())}, {"error", false}}));
}

FakeResponse FakeImRoutes::serveDocument(const FakeRequest &request)
{
    uint64_t id = 0;
    // An unknown number and an attachment without bytes both read as empty, so both are answered
    // 404.
    std::string bytes = parseNumber(after(request.path, "/document/"), &id) ? m_attachments.bytes(id) : std::string();
    if (bytes.empty())
        return FakeResponse::codedError(404, 404, "no such document");
    FakeResponse answer = FakeResponse::ok(std::move(bytes));
    // Taken for the pacing fields alone; the bytes were read before, so a slow disk does not hold
    // up other routes.
    std::lock_guard<std::mutex> lock(m_mutex);
    answer.chunkSize = m_chunkSize;
    answer.chunkDelayMs = m_chunkDelayMs;
    return answer;
}

FakeResponse FakeImRoutes::accountStatus(const FakeRequest &request, const Caller &caller)
{
    std::string encoded = after(request.path, "/accounts/");
    const size_t slash = encoded.find('/');
    int64_t id = 0;
    // Expects "<enciphered id>/status". Cutting at the first slash works because the Base64url
    // alphabet has none.
    if (slash == std::string::npos || encoded.substr(slash) != "/status"
        || !decipherPathId(m_context.accountIdKey, encoded.substr(0, slash), &id))
        return FakeResponse::codedError(400, 400, "bad account id");
    {
        // Records set with addAccount() win. The block ends the lock before the registry is asked.
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_accounts.find(id);
        if (it != m_accounts.end())
            return protoAnswer(it->second);
    }
    const auto account = m_context.accounts.find(id);
    if (!account)
        return FakeResponse::codedError(404, 404, "no such account");
    proto::PBAccount record;
    record.set_id(account->id);
    record.set_number(account->mobile);
    record.set_nick_name(account->nickName);
    // This bit depends on who asks: 1 when the caller and the account are friends, 0 otherwise,
    // also for the caller's own account.
    record.set_state_bits(m_context.accounts.areFriends(caller.accountId, id) ? 1 : 0);
    record.set_send_status(1);
    record.set_active_status(1);
    return protoAnswer(record);
}

FakeResponse FakeImRoutes::userInfo(const FakeRequest &, const Caller &caller)
{
    const auto account = m_context.accounts.find(caller.accountId);
    // A caller with the fixed token has no registered account to describe, so it gets the JSON
    // given to setProfile().
    if (caller.oneAccount || !account) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return FakeResponse::json(200, m_profile);
    }
    return FakeResponse::json(200, jsonText({{"userId", QString::fromStdString(account->cid)},
                                             {"nickname", QString::fromStdString(account->nickName)},
                                             {"mobile", QString::fromStdString(account->mobile)},
                                             {"firstName", QString()},
                                             {"lastName", QString()},
                                             {"headimgurl", QString()},
                                             {"sex", QString()}}));
}

FakeResponse FakeImRoutes::uploadLog(const FakeRequest &request, const Caller &)
{
    // A body that is not a JSON object becomes an empty one, which then fails the check for
    // "fileId".
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
    uint64_t id = 0;
    // The id must be a JSON string of digits; a bare number is refused. Whether an attachment with
    // that id exists is not checked.
    if (!body.value("fileId").isString() || !parseNumber(body.value("fileId").toString().toStdString(), &id))
        return FakeResponse::codedError(400, 400, "bad file id");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loggedFileIds.push_back(id);
    return FakeResponse::json(200, "{\"code\":0}");
}

} // namespace velmora::test
