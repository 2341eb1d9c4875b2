/*
 * Brings incoming messages from the server's pages to readable records: it pulls a page, stores
 * it, decrypts its messages, acts on or fills in their content, announces them and fetches their
 * attachments. Two serial queues, one for decryption and one for downloads, order the work; a task
 * frees its queue when it ends, and those behind it wait for that. prepare() queues what earlier
 * runs left, start() sets the work and the pulling going, and stop() puts unfinished downloads
 * back. Answers carry the generation of their sign-in, and late ones are dropped before they touch
 * any record.
 */
#include "business/message/MessageReceiver.h"

#include "app/AppSignals.h"
#include "app/SignInGeneration.h"
#include "business/message/IncomingMessage.h"
#include "business/message/Message.h"
#include "business/message/MessageCache.h"
#include "business/message/MessageNotifier.h"
#include "business/message/MessageService.h"
#include "business/message/MessageSignals.h"
#include "business/message/MessageSync.h"
#include "business/proto/MessageSignal.pb.h"
#include "network/ServerInfo.h"
#include "network/restapi/MessageApi.h"
#include "secure/SecureService.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QMetaType>

#include <limits>
#include <utility>

namespace velmora {

namespace {

// Control types; a message of any other type is marked decrypted but not announced.
constexpr qint32 kContentMessage = 0;
constexpr qint32 kControlMessage = 1;
constexpr qint32 kRestrictedDuration = 2;

// The states of an attachment whose download has not ended: waiting for it, or left in it
// by an earlier run or sign-in when no download of this sign-in works on it.
bool attachmentInWork(AttachmentState state)
{
    // DOWNLOADED counts as unfinished, because the file still has to be decrypted.
    return state == AttachmentPending || state == AttachmentDownloading || state == AttachmentDownloaded
           || state == AttachmentDecrypting;
}

// The attachment work is over: recalls apply at once.
bool attachmentAtRest(const Message &message)
{
    // A message without a file is at rest whatever its attachment state says. One whose download
    // failed is not, so its recall is kept until applyPendingRecall() runs for it.
    const AttachmentState state = message.body.attachment.state;
    return !message.hasFile() || state == AttachmentUploaded || state == AttachmentDecrypted
           || state == AttachmentForwarded;
}

} // namespace

MessageReceiver::MessageReceiver(MessageService &service, const std::atomic<int64_t> &account, MessageCache &cache,
                                 MessageNotifier &notifier, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_account(account)
    , m_cache(cache)
    , m_notifier(notifier)
    , m_control(account, cache, notifier, [this](const QString &id) { recallMessage(id); }, NoticeSources::live(),
                [] { return ServerInfo::instance().serviceAccountId(); })
{
    // Qt must know the answer types before a queued connection can copy them from one thread to
    // another.
    registerMetaTypes();
    // The downloader calls back for two things: to apply a recall that waited for the attachment,
    // and to end the task, which frees the download queue for the next file.
    m_downloader = new AttachmentDownloader(
        account, cache, notifier, [this](Message *message) { return applyPendingRecall(message); },
        [this] { endDownloadTask(); }, this);
    connect(this, &MessageReceiver::pullMessageApiResponse, this, &MessageReceiver::onPullMessageApiResponse);
    // Queued even when a refused request calls back at once on this thread.
    connect(this, &MessageReceiver::messageDecryptionResponse, this, &MessageReceiver::onMessageDecryptionResponse,
            Qt::QueuedConnection);
    connect(this, &MessageReceiver::decryptedAhead, this, &MessageReceiver::onDecryptedAhead, Qt::QueuedConnection);
    connect(priv::MessageSignals::instance(), &priv::MessageSignals::pullMessage, this,
            &MessageReceiver::onPullMessage);
}

void MessageReceiver::registerMetaTypes()
{
    const auto log = [](const char *name, int id) {
        qDebug().noquote() << QStringLiteral("Meta type ID (%1):").arg(QLatin1String(name)) << id;
    };
    log("PullMessageApiResponse", qRegisterMetaType<PullMessageApiResponse>("PullMessageApiResponse"));
    log("DecryptionResponse", qRegisterMetaType<DecryptionResponse>("DecryptionResponse"));
}

// --- life cycle --------------------------------------------------------------------------

void MessageReceiver::prepare()
{
    // Keeps onPullMessage() from pulling until start() clears it.
    m_stopped = true;
    m_control.reset();
    for (Message *message : m_cache.pendingIncomingMessages()) {
        // A record whose decryption was in flight at the last sign-out keeps DECRYPTING in
        // memory (its row says RECVD): it is decrypted again too.
        if (message->state == MessageRecvd || message->state == MessageDecrypting) {
            // The true marks the message as reloaded: it is later announced as changed, not as
            // new.
            m_decryptQueue.push([this, message] { processReceived(message, true); });
            continue;
        }
        // The record wins over its row: one whose attachment arrived since still owes the
        // row that write.
        if (!attachmentInWork(message->body.attachment.state))
            continue;
        // No download of this sign-in has begun: whatever lies at the attachment's path is
        // what one of an earlier run or sign-in left, and the file comes again whole.
        restartDownload(message);
        m_cache.update(message->messageId);
        enqueueDownload(message);
    }
}

void MessageReceiver::start()
{
    // Without this, a second start() would leave two tick connections, and the countdown would run
    // at double speed.
    disconnect(m_tick);
    m_tick = connect(AppSignals::instance(), &AppSignals::tick, this, &MessageReceiver::onAppTick);
    m_stopped = false;
    m_decryptQueue.runNext();
    // A task run by runNext() may lead to stop(); going on would begin a pull for a sign-in that
    // is over.
    if (m_stopped)
        return;
    m_tickCountdown = kPullTicks;
    doPull();
}

void MessageReceiver::stop()
{
    // The download in flight ends: its answer then leaves alone what is discarded below and
    // what the next sign-in writes. The downloads waiting or in work are put back, to be
    // taken up at the next sign-in.
    m_downloader->endDownloads();
    for (const QString &id : std::as_const(m_downloads)) {
        Message *message = m_cache.message(id);
        if (!message || !attachmentInWork(message->body.attachment.state))
            continue;
        restartDownload(message);
        m_cache.updateLater(id);
    }
    m_downloads.clear();
    m_downloadInWork.clear();
    // The rows put back above were only noted for a later write; they are written here, before the
    // sign-in's state is cleared.
    m_cache.flushUpdates();
    m_stopped = true;
    m_pendingPulls = 0;
    disconnect(m_tick);
    m_decryptQueue.reset();
    m_downloadQueue.reset();
    // The first pull of the next sign-in then sends -1 and not a position reached in this one.
    m_readPointer = -1;
    // The reply in flight belongs to this sign-in and is dropped when it comes.
    m_pulling = false;
    // An answer still on its way finds no entry here and is ignored.
    m_ahead.clear();
}

// --- pulling -----------------------------------------------------------------------------

void MessageReceiver::onPullMessage()
{
    if (m_stopped)
        return;
    // This pull stands in for the timed one, so the countdown starts over.
    m_tickCountdown = kPullTicks;
    doPull();
}

void MessageReceiver::onAppTick()
{
    // With a countdown of 3, two ticks pass and the third one pulls.
    if (--m_tickCountdown > 0)
        return;
    qDebug() << "Pull timeout";
    m_tickCountdown = kPullTicks;
    doPull();
}

void MessageReceiver::doPull()
{
    if (m_pulling) {
        // Counted and not sent: a second request with the same read pointer would only ask for the
        // same page again.
        ++m_pendingPulls;
        qDebug() << "Still pulling, pending pull request" << m_pendingPulls;
        return;
    }
    m_pulling = true;
    requestPage();
}

void MessageReceiver::requestPage()
{
    // Taken when the request is made, not in the callback, so that the answer carries the sign-in
    // that asked for it.
    const uint64_t generation = SignInGeneration::current();
    pullMessages(m_readPointer, kPageSize, [this, generation](bool ok, const proto::MessageSignalList &list) {
        emit pullMessageApiResponse({ok, list, generation});
    });
}

void MessageReceiver::finishPull()
{
    if (m_pendingPulls <= 0) {
        qDebug() << "No pending pull request";
        m_pulling = false;
        return;
    }
    // One request answers all that waited: a count of 3 falls to 0 and a single page is asked for.
    // m_pulling stays true, so that no other pull slips in between.
    m_pendingPulls = 0;
    requestPage();
}

void MessageReceiver::onPullMessageApiResponse(const PullMessageApiResponse &response)
{
    // A late answer must not even call finishPull(), since m_pulling may by now belong to a pull
    // of the next sign-in.
    if (!SignInGeneration::accepts(response.signInGeneration, "pull"))
        return;
    if (!response.success) {
        // The read pointer has not moved, so the next pull asks for the same page.
        finishPull();
        return;
    }
    const proto::MessageSignalList &list = response.list;
    // The pointer goes back to the server as a signed 64-bit number: one above that range
    // would turn negative and every later pull would be refused.
    if (list.read_pointer() > uint64_t(std::numeric_limits<int64_t>::max())) {
        qWarning() << "Refuse a pulled page whose read pointer is out of range:" << list.read_pointer();
        finishPull();
        return;
    }
    qDebug().nospace() << "Message count: " << list.envelopes_size() << ", unpull message count: "
                       << list.unpulled_count() << ", read pointer: " << list.read_pointer();
    if (list.envelopes_size() == 0) {
        finishPull();
        return;
    }
    std::vector<Message *> batch;
    batch.reserve(size_t(list.envelopes_size()));
    bool control = false;
    for (const std::string &bytes : list.envelopes()) {
        Message *message = parseMessage(bytes);
        // Unreadable envelopes and messages already in the cache are left out, yet the read
        // pointer moves past them together with the page.
        if (!message)
            continue;
        // This account's own restricted message, sent from its other device, stays there.
        if (message->controlType == kContentMessage && message->durationType == kRestrictedDuration
            && message->effectiveDirection(account()) == 0) {
            // parseMessage() has already put the record into the cache, so skipping it here also
            // means taking it out again.
            m_cache.evict(message);
            continue;
        }
        // One control message is enough to ask for a further page below, even when the server
        // reports nothing left to pull.
        control = control || message->controlType == kControlMessage;
        // Done before storePage(), so that the row is written with the read mark already in it.
        applyReadPosition(message);
        batch.push_back(message);
    }
    // The page must be stored before its messages are decrypted and before the read pointer moves.
    // On failure the pointer stays and the page comes again; its records have to leave the cache,
    // because parseMessage() would otherwise skip them as known.
    if (!storePage(batch)) {
        qWarning() << "Fail to store messages";
        for (Message *message : batch)
            m_cache.evict(message);
        finishPull();
        return;
    }
    // storePage() has taken the duplicates out, so only newly stored messages are processed.
    for (Message *message : batch) {
        qCDebug(sensitiveCategory) << "Enqueue received message" << message->messageId;
        m_decryptQueue.push([this, message] { processReceived(message, false); });
        // Asks for the plaintext now, while the message waits for its turn. Answers may come in
        // any order; the queue still handles the messages in the order of the page.
        decryptAhead(message);
    }
    m_decryptQueue.runNext();

    const int64_t previous = m_readPointer;
    m_readPointer = int64_t(list.read_pointer());
    // A server that answers the same page again must not keep the client pulling.
    if ((control || list.unpulled_count() != 0) && m_readPointer != previous) {
        // m_pulling stays true from page to page, so pulls asked for in the meantime are still
        // counted and not sent.
        requestPage();
        return;
    }
    finishPull();
}

Message *MessageReceiver::parseMessage(const std::string &bytes)
{
    proto::MessageSignal envelope;
    if (!envelope.ParseFromString(bytes) || envelope.message_id().empty()) {
        qWarning() << "Skip a received envelope that cannot be read";
        return nullptr;
    }
    const QString id = QString::fromStdString(envelope.message_id());
    Message *message = m_cache.create(1, MessageType(envelope.type()), id);
    // No record comes back for an id that the cache holds, which keeps a message that is pulled
    // twice from being processed twice.
    if (!message) {
        qCDebug(sensitiveCategory) << "Received message" << id << "is already in cache";
        return nullptr;
    }
    const int64_t self = account();
    edit(message, [&](Message &m) { readEnvelope(m, envelope, self); });
    return message;
}

bool MessageReceiver::storePage(std::vector<Message *> &batch)
{
    if (account() == -1 || !m_cache.beginTransaction())
        return false;
    std::vector<QString> ids;
    ids.reserve(batch.size());
    for (const Message *message : batch)
        ids.push_back(message->messageId);
    const std::vector<int> results = m_cache.storeAll(ids);
    // An empty batch passes as stored, so a page whose envelopes were all skipped still moves the
    // read pointer. Otherwise every message needs a result, and the last one must not be 0.
    const bool ok = results.size() == batch.size() && (results.empty() || results.back() != 0);
    if (ok) {
        // Duplicates leave the page and the cache alone.
        std::vector<Message *> stored;
        stored.reserve(batch.size());
        for (size_t i = 0; i < batch.size(); ++i) {
            // Result 1 stands for a duplicate. Its new record is dropped, and the remaining
            // messages keep their order.
            if (results[i] == 1)
                m_cache.evict(batch[i]);
            else
                stored.push_back(batch[i]);
        }
        batch.swap(stored);
    }
    // endTransaction() stands first on purpose: with ok in front, && would skip the call after a
    // failed store and leave the transaction open. If ending it fails, the page counts as not
    // stored.
    return m_cache.endTransaction(ok) && ok;
}

void MessageReceiver::applyReadPosition(Message *message)
{
    if (m_service.readSync().readOnOtherDevice(*message))
        edit(message, [](Message &m) { m.unread = false; });
}

// --- processing --------------------------------------------------------------------------

void MessageReceiver::processReceived(Message *message, bool reloaded)
{
    // Both ways end in onDecrypted(): plain text goes there at once, encrypted text when its
    // answer has come. The decrypt queue stays taken until then.
    const std::function<void(bool)> next = [this, message](bool again) { onDecrypted(message, again); };
    if (message->cipherTextType != CipherTextPlain) {
        decryptMessage(message, reloaded, next);
        return;
    }
    next(reloaded);
}

void MessageReceiver::onDecrypted(Message *message, bool reloaded)
{
    const bool ok = handleMessage(message);
    // Set even when handleMessage() could not use the content, so that the message is not
    // decrypted again at the next sign-in; it is then just not announced.
    edit(message, [](Message &m) { m.state = MessageDecrypted; });
    // A control message has acted already: its row says so at once, so that a sign-out
    // before the next flush never has it acted on twice.
    if (message->controlType == kControlMessage)
        m_cache.update(message->messageId);
    else
        m_cache.updateLater(message->messageId);
    if (account() != -1 && ok) {
        announce(message, reloaded);
        const MessageAttachment &attachment = message->body.attachment;
        qCDebug(sensitiveCategory) << "Message" << message->messageId << "of normal content type"
                                   << message->normalContentType << "is decrypted, attachment state"
                                   << attachment.stateName() << ", attachment ID" << attachment.id;
        if (message->hasFile() && attachment.state == AttachmentPending) {
            qCDebug(sensitiveCategory) << "Add message" << message->messageId << "to downloading queue";
            // The file waits in a queue of its own and the decrypt queue is freed right after, so
            // a slow download does not hold up the messages behind it.
            enqueueDownload(message);
            freeQueue(m_decryptQueue);
            return;
        }
        // Nothing is left to fetch, so a retry ends here. With a download pending, the return
        // above leaves the flag set.
        edit(message, [](Message &m) { m.retrying = false; });
    }
    freeQueue(m_decryptQueue);
}

bool MessageReceiver::handleMessage(Message *message)
{
    proto::MessageContent content;
    // A failed parse does not end the handling: the fields that were read are still used.
    if (!content.ParseFromString(message->body.content.toStdString()))
        qWarning() << "Received message content cannot be read whole";
    // Cleared before the switch, so that nothing fillContent() writes into the record is wiped
    // again.
    edit(message, [](Message &m) { m.body.content.clear(); });
    switch (message->controlType) {
    case kContentMessage: {
        QByteArray thumb;
        bool ok = false;
        const int64_t self = account();
        edit(message, [&](Message &m) { ok = fillContent(m, content.message(), self, &thumb); });
        if (!thumb.isEmpty())
            saveThumb(message, thumb);
        return ok;
    }
    case kControlMessage:
        return dispatchControl(message, content);
    default:
        qWarning() << "Unknown control type:" << message->controlType;
        return false;
    }
}

bool MessageReceiver::dispatchControl(Message *message, const proto::MessageContent &content)
{
    return m_control.dispatch(message, content);
}

void MessageReceiver::saveThumb(Message *message, const QByteArray &thumb)
{
    m_downloader->saveThumb(message, thumb);
}

void MessageReceiver::enqueueDownload(Message *message)
{
    // Holds the downloads that wait or are in work. stop() puts back those found here, and
    // retryReceiving() takes an attachment in work as stuck only if its id is missing.
    m_downloads.insert(message->messageId);
    m_downloadQueue.push([this, message] {
        // Remembered because endDownloadTask() gets no argument and must know which id to take out
        // of m_downloads.
        m_downloadInWork = message->messageId;
        downloadAttachment(message);
    });
}

void MessageReceiver::downloadAttachment(Message *message)
{
    m_downloader->downloadAttachment(message);
}

void MessageReceiver::endDownloadTask()
{
    m_downloads.remove(m_downloadInWork);
    m_downloadInWork.clear();
    freeQueue(m_downloadQueue);
}

void MessageReceiver::restartDownload(Message *message)
{
    // The partial file goes first; with the state pending and the progress at 0, the download then
    // begins from the start.
    m_downloader->discardPartial(message);
    edit(message, [](Message &m) {
        m.body.attachment.state = AttachmentPending;
        m.body.attachment.progress = 0;
    });
}

// --- recalls and retries -----------------------------------------------------------------

void MessageReceiver::recallMessage(const QString &messageId)
{
    Message *message = m_cache.message(messageId);
    if (!message) {
        qCDebug(sensitiveCategory) << "No message" << messageId << "to recall";
        return;
    }
    if (!attachmentAtRest(*message)) {
        // The attachment may still be in work, so its state is left alone until the downloader
        // calls applyPendingRecall(). A repeated recall of the same id adds nothing.
        m_pendingRecalls.insert(messageId);
        return;
    }
    applyRecall(message);
}

bool MessageReceiver::applyPendingRecall(Message *message)
{
    // remove() tells whether a recall was waiting and takes it out in the same step, so it is
    // applied once. For other messages nothing changes and the downloader gets false.
    if (!m_pendingRecalls.remove(message->messageId))
        return false;
    applyRecall(message);
    return true;
}

void MessageReceiver::applyRecall(Message *message)
{
    // With the attachment state at NONE, attachmentInWork() no longer holds, so prepare() does not
    // queue the recalled file again.
    edit(message, [](Message &m) {
        m.isReceipt = false;
        m.needReceipt = false;
        m.isRecall = true;
        m.retrying = false;
        m.body.attachment.state = AttachmentNone;
        m.body.attachment.thumbState = AttachmentNone;
    });
    m_cache.update(message->messageId);
    if (account() != -1)
        m_notifier.notifyUpdated(message->messageId, false);
}

void MessageReceiver::retryReceiving(Message *message)
{
    const MessageState state = message->state;
    const AttachmentState attachment = message->body.attachment.state;
    const bool contentFailed = state == MessageRecvd || state == MessageFailed;
    // An attachment left in its download by an earlier run or sign-in, which no download of
    // this sign-in waits for or works on, would otherwise never move again.
    const bool attachmentStuck = message->hasFile() && attachmentInWork(attachment)
                                 && !m_downloads.contains(message->messageId);
    // There are two kinds of retry. Content that was never decoded goes through decryption again;
    // a readable message only gets its file again. A DECRYPTED message whose attachment is
    // DECRYPTED too is refused here, while one whose attachment is DOWNLOADING is taken up if its
    // id is not in m_downloads.
    if (!contentFailed && attachment != AttachmentInvalid && attachment != AttachmentFailed && !attachmentStuck) {
        qCDebug(sensitiveCategory) << "Abort retry receiving message" << message->messageId
                                   << "because of wrong states: message state" << message->stateName()
                                   << "attachment state" << message->body.attachment.stateName();
        return;
    }
    qCDebug(sensitiveCategory) << "Retry receiving" << message->messageId << ": message state"
                               << message->stateName() << ", attachment state"
                               << message->body.attachment.stateName();
    edit(message, [](Message &m) { m.retrying = true; });
    if (!contentFailed) {
        restartDownload(message);
        enqueueDownload(message);
        // Announced immediately, so that the retrying mark shows without waiting for the
        // notifier's quiet time.
        if (account() != -1)
            m_notifier.notifyUpdated(message->messageId, true);
        m_downloadQueue.runNext();
        return;
    }
    // From RECVD, prepare() can take the message up again if the sign-in ends before its turn
    // comes.
    edit(message, [](Message &m) { m.state = MessageRecvd; });
    m_decryptQueue.push([this, message] { processReceived(message, true); });
    if (account() != -1)
        m_notifier.notifyUpdated(message->messageId, true);
    m_decryptQueue.runNext();
}

// --- decryption --------------------------------------------------------------------------

MessageReceiver::KeyChoice MessageReceiver::keyOf(const Message &message, bool log) const
{
    // The result has one of three forms: a keyId ready for use, a virtualGroupPeer other than -1
    // whose group id must still be found, or a reason why the message cannot be decrypted.
    KeyChoice key;
    const CipherTextVersion version = message.cipherTextVersion;
    if (version != CipherV1Message && version != CipherLibrary) {
        // decryptAhead() asks without logging, since the message's own turn meets the same failure
        // and logs it then.
        if (log)
            qWarning() << "Unsupported cipher text version" << version;
        key.reason = ReasonCipher;
        return key;
    }
    switch (message.type) {
    case MessageTypeP2P:
        // The older version is keyed by the sender, the library version by the virtual group
        // shared with the other party. For account 7, a message it sent to 9 has direction 0 and
        // gives peer 9 from targetId; one received from 9 gives peer 9 from realSourceId. Both
        // thus lead to the same group.
        if (version == CipherV1Message)
            key.keyId = QString::number(message.sourceId);
        else
            key.virtualGroupPeer =
                message.effectiveDirection(account()) == 0 ? message.targetId : message.realSourceId;
        return key;
    case MessageTypeGroup:
        key.group = true;
        key.keyId = QString::number(version == CipherLibrary ? message.targetId : message.sourceId);
        return key;
    default:
        if (log)
            qWarning() << "Unknown message type for decryption:" << message.type;
        key.reason = ReasonNoCipherPath;
        return key;
    }
}

void MessageReceiver::decryptMessage(Message *message, bool reloaded, const std::function<void(bool)> &continuation)
{
    // Only the record says DECRYPTING; the row keeps RECVD until the outcome is written, so a
    // program that ends in between decrypts the message again at the next sign-in.
    edit(message, [](Message &m) { m.state = MessageDecrypting; });
    const KeyChoice key = keyOf(*message, true);
    if (key.reason != ReasonNone) {
        failDecode(message, key.reason, reloaded);
        return;
    }
    if (key.virtualGroupPeer == -1) {
        decryptWith(message, key.group, key.keyId, reloaded, continuation);
        return;
    }
    const uint64_t generation = SignInGeneration::current();
    m_service.requestVirtualGroup(key.virtualGroupPeer, [=](const QString &groupId, CipherTextVersion) {
        // Tested before message is used, because the pointer belongs to the sign-in that made the
        // request.
        if (!SignInGeneration::accepts(generation, "virtual group"))
            return;
        if (groupId.isEmpty()) {
            qWarning() << "Fail to get virtual group ID of peer";
            qCWarning(sensitiveCategory) << "Fail to get virtual group ID of" << message->realSourceId;
            failDecode(message, ReasonCipher, reloaded);
            return;
        }
        decryptWith(message, false, groupId, reloaded, continuation);
    });
}

void MessageReceiver::decryptWith(Message *message, bool group, const QString &keyId, bool reloaded,
                                  const std::function<void(bool)> &continuation)
{
    edit(message, [&keyId](Message &m) { m.cipherGroupId = keyId; });
    // Holds all that is needed to finish the message later; the code stays -1 until an answer
    // replaces it.
    DecryptionResponse turn{-1, QByteArray(), continuation, message, reloaded, SignInGeneration::current()};
    // Looks for an answer asked for by decryptAhead(). If it is here, it is used at once. If it is
    // still to come, the turn is left in the entry, the queue stays taken and onDecryptedAhead()
    // goes on with it. If it was asked for with another key, the entry is dropped and decryption
    // starts anew.
    const auto ahead = m_ahead.find(message->messageId);
    if (ahead != m_ahead.end() && ahead->keyId == keyId) {
        if (!ahead->answer) {
            ahead->waiting = turn;
            return;
        }
        // Copied before erase(), which destroys the entry that holds the answer.
        const Answer answer = *ahead->answer;
        m_ahead.erase(ahead);
        finishTurn(turn, answer.code, answer.plain);
        return;
    }
    // An answer for another key, still to come, finds no entry and is dropped.
    if (ahead != m_ahead.end())
        m_ahead.erase(ahead);
    startDecryption(*message, group, keyId, [this, turn](int code, const QByteArray &plain) {
        DecryptionResponse answer = turn;
        answer.code = code;
        answer.plain = plain;
        emit messageDecryptionResponse(answer);
    });
}

void MessageReceiver::decryptAhead(Message *message)
{
    if (message->cipherTextType == CipherTextPlain)
        return;
    // A message that cannot be prepared here is passed over without marking it failed:
    // decryptMessage() chooses the key again in its turn and deals with the case there.
    KeyChoice key = keyOf(*message, false);
    if (key.reason != ReasonNone)
        return;
    if (key.virtualGroupPeer != -1) {
        // Only a known one: asking the server is the message's own turn's to do.
        key.keyId = m_service.knownVirtualGroup(key.virtualGroupPeer);
        if (key.keyId.isEmpty())
            return;
    }
    const QString id = message->messageId;
    // Both slots start empty. The answer and the message's turn may come in either order: the
    // first to arrive fills its slot, and the second takes the entry out and finishes the message.
    m_ahead.insert(id, Ahead{key.keyId, std::nullopt, std::nullopt});
    const uint64_t generation = SignInGeneration::current();
    startDecryption(*message, key.group, key.keyId, [this, id, generation](int code, const QByteArray &plain) {
        emit decryptedAhead(id, code, plain, generation);
    });
}

void MessageReceiver::startDecryption(const Message &message, bool group, const QString &keyId,
                                      const DecryptCallback &done)
{
    SecureService *secure = SecureService::instance();
    if (group)
        secure->decryptGroupMessage(message.cipherTextVersion, keyId, message.body.content, done);
    else
        secure->decryptPeerMessage(message.cipherTextVersion, keyId, message.body.content, done);
}

void MessageReceiver::onDecryptedAhead(const QString &messageId, int code, const QByteArray &plain,
                                       quint64 signInGeneration)
{
    if (!SignInGeneration::accepts(signInGeneration, "decryption"))
        return;
    const auto ahead = m_ahead.find(messageId);
    if (ahead == m_ahead.end())
        return;
    if (!ahead->waiting) {
        ahead->answer = Answer{code, plain};
        return;
    }
    // The turn came first and still holds the decrypt queue, so the message goes on from here.
    const DecryptionResponse turn = *ahead->waiting;
    m_ahead.erase(ahead);
    finishTurn(turn, code, plain);
}

void MessageReceiver::finishTurn(DecryptionResponse turn, int code, const QByteArray &plain)
{
    turn.code = code;
    turn.plain = plain;
    // Called directly and not through the queued signal, so a plaintext that is already here is
    // used without another round of the event loop.
    onMessageDecryptionResponse(turn);
}

void MessageReceiver::onMessageDecryptionResponse(const DecryptionResponse &response)
{
    // A request made in decryptWith() can be answered after a sign-out, so this comes before
    // response.message is touched.
    if (!SignInGeneration::accepts(response.signInGeneration, "decryption"))
        return;
    Message *message = response.message;
    if (response.code != 0) {
        qWarning() << "Fail to decrypt message(QV): code" << response.code;
        qCWarning(sensitiveCategory) << "Fail to decrypt message" << message->messageId << "(QV): code"
                                     << response.code;
        failDecode(message, ReasonCipher, response.reloaded);
        return;
    }
    // The plaintext takes the place of the encrypted content only on success. A failed message
    // keeps its encrypted content, which is what lets retryReceiving() decrypt it again.
    edit(message, [&response](Message &m) { m.body.content = response.plain; });
    response.continuation(response.reloaded);
}

// Ends a message's turn when it has no usable key or its decryption failed. The failed state is
// written and announced like a success, and the queue is freed, so that one unreadable message
// does not stop those behind it.
void MessageReceiver::failDecode(Message *message, MessageReason reason, bool reloaded)
{
    qWarning() << "Fail to decode message: reason" << reason;
    qCWarning(sensitiveCategory) << "Fail to decode message" << message->messageId << ": reason" << reason;
    edit(message, [reason](Message &m) {
        m.state = MessageFailed;
        m.reason = reason;
        m.retrying = false;
    });
    m_cache.update(message->messageId);
    announce(message, reloaded);
    freeQueue(m_decryptQueue);
}

// --- shared ends -------------------------------------------------------------------------

void MessageReceiver::freeQueue(SerialTaskQueue &queue)
{
    const uint64_t generation = SignInGeneration::current();
    // Posted and not called directly: the next task starts after the current handlers have
    // returned, so a long run of plain messages does not nest one inside the other.
    QMetaObject::invokeMethod(
        this,
        [this, &queue, generation] {
            // stop() has reset the queue, which may already run a task of the next sign-in; a late
            // release would free it under that task.
            if (!SignInGeneration::accepts(generation, "queue run"))
                return;
            // Released before the test below, which asks whether a decryption is still running. It
            // looks at the decrypt queue even when the download queue was the one freed.
            queue.release();
            // Nothing more to decrypt for now: the write-backs that wait go to their rows.
            if (!m_decryptQueue.isRunning())
                m_cache.flushUpdates();
        },
        Qt::QueuedConnection);
}

void MessageReceiver::announce(Message *message, bool reloaded)
{
    if (account() == -1)
        return;
    // A control message asks for an immediate flush, which also sends out the new ids waiting
    // before it; other new messages wait for the batch.
    if (reloaded)
        m_notifier.notifyUpdated(message->messageId, false);
    else
        m_notifier.notifyReady(message->messageId, message->controlType == kControlMessage);
}

void MessageReceiver::edit(Message *message, const std::function<void(Message &)> &change)
{
    // The receiver changes its records through this one call, so that the cache takes part in each
    // change.
    m_cache.change(message, change);
}

} // namespace velmora
