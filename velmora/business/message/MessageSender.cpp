/*
 * Drives an outgoing message through a chain of continuations. A task in the preparation queue
 * ends in enterSendQueue(), which pushes sendTask() on the send queue; there the attachment's
 * state picks the route through creation, encryption and upload, or through re-keying, to
 * encryptMessage() and postMessage(). Outside answers become signals whose slots check the sign-in
 * generation, change the record and call the next step. Apart from a sign-out, a send has to end
 * once in onMessageSendApiResponse() or failSending(), which release the queue. The steps share
 * the record, so each relies on the state, cipher settings and key written by earlier ones.
 */
#include "business/message/MessageSender.h"

#include "app/SignInGeneration.h"
#include "business/account/AccountService.h"
#include "business/message/Message.h"
#include "business/message/MessageCache.h"
#include "business/message/MessageNotifier.h"
#include "business/message/MessageService.h"
#include "business/message/MessageTable.h"
#include "business/message/MessageWire.h"
#include "network/restapi/AttachmentApi.h"
#include "network/restapi/MessageApi.h"
#include "secure/SecureService.h"
#include "util/base/SensitiveCategory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaType>

namespace velmora {

namespace {

constexpr qint32 kAttachmentType = 4;
// Marks the encrypted work copy beside its source: photo.jpg is encrypted into
// photo.jpg.encrypted. onUploadAttachmentApiResponse() tells by this ending which file to delete,
// so both uses have to agree.
const QLatin1String kEncryptedSuffix(".encrypted");

// The listed types go through file preparation whatever hasFile() says; any other type goes there
// only when it has a file.
bool needsFileSteps(const Message &msg)
{
    switch (msg.normalContentType) {
    case ContentImage:
    case ContentVideo:
    case ContentImageAlt:
    case ContentLocation:
    case ContentAppShare:
        return true;
    default:
        return msg.hasFile();
    }
}

} // namespace

MessageSender::MessageSender(MessageService &service, const std::atomic<int64_t> &account, MessageCache &cache,
                             MessageNotifier &notifier, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_account(account)
    , m_cache(cache)
    , m_notifier(notifier)
    , m_files(cache, account)
{
    // The meta types come first because Qt copies the arguments of a queued signal by their meta
    // type, and the signals connected next carry these structs between threads.
    registerMetaTypes();
    connectSignals();
}

void MessageSender::registerMetaTypes()
{
    const auto log = [](const char *name, int id) {
        qDebug().noquote() << QStringLiteral("Meta type ID (%1):").arg(QLatin1String(name)) << id;
    };
    log("NewAttachmentApiResponse", qRegisterMetaType<NewAttachmentApiResponse>("NewAttachmentApiResponse"));
    log("UploadAttachmentApiResponse", qRegisterMetaType<UploadAttachmentApiResponse>("UploadAttachmentApiResponse"));
    log("UploadAttachmentApiProgress", qRegisterMetaType<UploadAttachmentApiProgress>("UploadAttachmentApiProgress"));
    log("UploadAttachmentResponse", qRegisterMetaType<UploadAttachmentResponse>("UploadAttachmentResponse"));
    log("MessageEncryptionResponse", qRegisterMetaType<MessageEncryptionResponse>("MessageEncryptionResponse"));
    log("ForwardAttachmentEncryptionResponse",
        qRegisterMetaType<ForwardAttachmentEncryptionResponse>("ForwardAttachmentEncryptionResponse"));
    log("MessageSendApiResponse", qRegisterMetaType<MessageSendApiResponse>("MessageSendApiResponse"));
}

void MessageSender::connectSignals()
{
    // The sender is both emitter and receiver here. Qt's automatic connection compares threads at
    // each emit: an answer emitted on an HTTP or crypto thread is queued to the message thread,
    // while one emitted on the message thread runs its slot before the emit returns.
    connect(this, &MessageSender::newAttachmentApiResponse, this, &MessageSender::onNewAttachmentApiResponse);
    connect(this, &MessageSender::uploadAttachmentApiResponse, this, &MessageSender::onUploadAttachmentApiResponse);
    connect(this, &MessageSender::uploadAttachmentApiProgress, this, &MessageSender::onUploadAttachmentApiProgress);
    connect(this, &MessageSender::attachmentEncryptionResponse, this,
            &MessageSender::onAttachmentEncryptionResponse);
    connect(this, &MessageSender::forwardAttachmentEncryptionResponse, this,
            &MessageSender::onForwardAttachmentEncryptionResponse);
    connect(this, &MessageSender::messageEncryptionResponse, this, &MessageSender::onMessageEncryptionResponse);
    connect(this, &MessageSender::messageSendApiResponse, this, &MessageSender::onMessageSendApiResponse);
}

// active picks the cause: true for a recipient that is activated but that canSendTo() turned down,
// false for one that is not activated, whatever canSendTo() would say.
QString MessageSender::recipientTip(bool active)
{
    return active ? QCoreApplication::translate(
                        "MessageSender", "You are not friends or in the same enterprise, please add friend first")
                  : QCoreApplication::translate("MessageSender", "Recipient is not activated, can't send message");
}

// --- entries -----------------------------------------------------------------------------

void MessageSender::send(Message *msg, const QString &attachment, bool removeOrigin)
{
    // The record is completed before stored() writes it, so the row is made with the source ids,
    // the path and the origin already in place.
    const int64_t self = account();
    const bool carriesPath = msg->hasFile() || msg->normalContentType == ContentLocation
                             || msg->normalContentType == ContentAppShare;
    // Looked up before edit(), so the change handed to the cache only assigns values. A message
    // that already has an origin keeps it, and no name is asked for.
    const QString nickName = msg->body.originId.isEmpty() ? AccountService::instance()->nickName(self) : QString();
    edit(msg, [&](Message &m) {
        if (carriesPath)
            m.body.content = attachment.toUtf8();
        m.sourceId = self;
        m.realSourceId = self;
        m.removeOrigin = removeOrigin;
        if (m.body.originId.isEmpty()) {
            m.body.originId = QString::number(self);
            m.body.originName = nickName;
        }
    });
    // Announced as ready, not as updated, because this is the first news of the message. The
    // return comes before m_underway and the queue know it, so there is nothing to release.
    if (!stored(msg)) {
        notify(msg, false, false);
        return;
    }
    // Entered before the task can run: should preparation fail inside runNext(), fail() has to
    // find the message here to take it out, or logout() would later reset a message that had
    // already ended.
    m_underway.insert(msg);
    m_prepareQueue.push([this, msg] { prepare(msg, false); });
    m_prepareQueue.runNext();
}

bool MessageSender::stored(Message *msg)
{
    // Any result but InsertFailed passes. The failure is not announced here because the two
    // callers differ: send() announces the message as new, retry() as changed.
    if (m_cache.store(msg->messageId) != MessageTable::InsertFailed)
        return true;
    // Nothing goes out that the history could not keep: the message shows as failed, and
    // the cache writes its row as soon as it can.
    qWarning() << "Fail to store message: reason" << ReasonStorage;
    fail(msg, ReasonStorage);
    return false;
}

void MessageSender::retry(Message *msg)
{
    // This also stops a second retry of a message already under way: the edit below takes it out
    // of FAILED, so it cannot be queued twice.
    if (msg->state != MessageFailed) {
        qCDebug(sensitiveCategory) << "Abort retry sending message" << msg->messageId
                                   << "because of wrong states: message state" << msg->stateName()
                                   << "attachment state" << msg->body.attachment.stateName();
        return;
    }
    qCDebug(sensitiveCategory) << "Retry sending" << msg->messageId << ": message state" << msg->stateName()
                               << ", attachment state" << msg->body.attachment.stateName();
    // The reason is left as it was, because the tests below read why the last attempt failed. The
    // progress goes back to 0 so that the percentage of an earlier upload is not shown for the new
    // attempt.
    edit(msg, [](Message &m) {
        m.state = MessageCreated;
        m.body.attachment.progress = 0;
    });
    m_underway.insert(msg);
    notify(msg, true, true);
    // Only a message refused for its recipient is checked again here, silently, so that repeated
    // retries add no further tips to the conversation. On a new refusal checkRecipient() has
    // already marked and announced it, and no queue is held.
    if (msg->reason == ReasonRecipient && !checkRecipient(msg, true))
        return;
    // While this is true, MessageService ignores further retry requests and logout() sets the
    // message back to FAILED instead of CREATED. Success and fail() both clear it.
    edit(msg, [](Message &m) { m.retrying = true; });
    if (msg->reason == ReasonStorage && !stored(msg)) {
        notify(msg, true, false);
        return;
    }
    // These two reasons send the message back through preparation. With any other, for example
    // ReasonHttp after a failed upload, it goes straight to the send queue, where sendTask()
    // decides from the attachment's state what is left to do.
    if (msg->reason == ReasonAttachmentFile || msg->reason == ReasonStorage) {
        m_prepareQueue.push([this, msg] { prepare(msg, true); });
        m_prepareQueue.runNext();
        return;
    }
    m_sendQueue.push([this, msg] { sendTask(msg); });
    m_sendQueue.runNext();
}

void MessageSender::login()
{
    // The tasks are only pushed, since runNext() here would begin before the quiet time is over.
    // They run with again set because the messages are already in the store: they are announced as
    // updated, and a refused recipient gets no new tip.
    for (Message *msg : m_cache.unsentMessages()) {
        m_underway.insert(msg);
        m_prepareQueue.push([this, msg] { prepare(msg, true); });
    }
}

void MessageSender::start()
{
    m_prepareQueue.runNext();
}

void MessageSender::logout()
{
    // Both queues are emptied before the records are set back, so no waiting task can pick up a
    // message afterwards. Answers still on their way are stopped by the generation check in their
    // slots.
    m_prepareQueue.reset();
    m_sendQueue.reset();
    // Nothing of the ended sign-in answers these messages any more. Their rows still hold
    // the state they had before the send: CREATED for a first send, which the next
    // sign-in's resend takes up, FAILED for a retry, which the person may retry again.
    for (Message *msg : qAsConst(m_underway)) {
        // retrying is read before it is cleared, as it alone tells a retry from a first send or a
        // resend. No m_cache.update() follows because the rows already hold these states.
        edit(msg, [](Message &m) {
            qCDebug(sensitiveCategory) << "Sign-out cut the send of message" << m.messageId << "in state"
                                       << m.stateName();
            m.state = m.retrying ? MessageFailed : MessageCreated;
            m.retrying = false;
        });
    }
    m_underway.clear();
}

// --- preparation -------------------------------------------------------------------------

void MessageSender::prepare(Message *msg, bool again)
{
    // Both ends of the file steps give up the preparation queue: enterSendQueue() on success,
    // failPreparation() on failure. A message without file steps reaches enterSendQueue() within
    // the same task.
    if (!needsFileSteps(*msg)) {
        enterSendQueue(msg, again);
        return;
    }
    m_files.prepareFile(
        msg, [this, msg, again] { enterSendQueue(msg, again); },
        [this, msg, again](MessageReason reason) { failPreparation(msg, reason, again); });
}

void MessageSender::enterSendQueue(Message *msg, bool again)
{
    // A first send is announced as ready only now, with its file prepared; a resend or retry is
    // announced as updated. A refusal by the recipient check then follows as an update of a
    // message already shown.
    notify(msg, again, false);
    // The send queue gets this message before the preparation queue lets the next one
    // go: otherwise a queued message prepared at once would be sent ahead of this one.
    const bool allowed = checkRecipient(msg, again);
    if (allowed)
        m_sendQueue.push([this, msg] { sendTask(msg); });
    else
        qDebug() << "Recipient not valid";
    // Released for a refused message too, or the preparation queue would stand still behind it.
    m_prepareQueue.release();
    if (allowed)
        m_sendQueue.runNext();
}

bool MessageSender::checkRecipient(Message *msg, bool silent)
{
    // Only one-to-one messages to somebody else are checked; group messages and those to the own
    // account pass. No queue is released in here, since enterSendQueue() does that itself and
    // retry() holds none.
    const int64_t target = msg->targetId;
    if (msg->type != MessageTypeP2P || target == account())
        return true;
    AccountService *accounts = AccountService::instance();
    const bool active = accounts->isActive(target);
    if (active && accounts->canSendTo(target))
        return true;
    if (!silent) {
        qDebug() << "Save the tip of a refused recipient";
        m_service.saveLocalTip(msg->type, target, recipientTip(active), false);
    }
    qWarning() << "Fail to process message: reason" << ReasonRecipient;
    fail(msg, ReasonRecipient);
    notify(msg, true, false);
    return false;
}

// --- sending -----------------------------------------------------------------------------

void MessageSender::sendTask(Message *msg)
{
    // The attachment's state decides how much is left. If a send failed after its upload, the
    // state is AttachmentUploaded and the retry needs only the cipher settings and the content.
    // States such as AttachmentCreated or AttachmentEncrypted start over with a new attachment,
    // because the upload location travels only in the callbacks.
    const AttachmentState state = msg->body.attachment.state;
    if (!msg->hasFile() || state == AttachmentUploaded) {
        prepareCipher(msg, [this, msg] { encryptMessage(msg); });
        return;
    }
    if (state == AttachmentForwarded) {
        prepareCipher(msg, [this, msg] { forwardAttachment(msg, [this, msg] { encryptMessage(msg); }); });
        return;
    }
    createAndUpload(msg);
}

void MessageSender::prepareCipher(Message *msg, const NextStep &next)
{
    // Outside one-to-one chats the target itself is the cipher group: target 77 gives
    // cipherGroupId "77", and next runs before this method returns.
    if (msg->type != MessageTypeP2P) {
        edit(msg, [](Message &m) {
            m.cipherGroupId = QString::number(m.targetId);
            m.cipherTextType = CipherTextEncrypted;
            m.cipherTextVersion = CipherLibrary;
        });
        next();
        return;
    }
    const uint64_t generation = SignInGeneration::current();
    // The answer can come at once or after a server request during which the sign-in ends, so the
    // generation is checked before the record is touched. An empty group id is how the service
    // reports failure.
    m_service.requestVirtualGroup(msg->targetId, [=](const QString &groupId, CipherTextVersion version) {
        if (!SignInGeneration::accepts(generation, "virtual group"))
            return;
        if (groupId.isEmpty()) {
            failSending(msg, ReasonCipher);
            return;
        }
        // The version belongs to the virtual group: CipherNone makes the message plain, a higher
        // one encrypted. This is the one place that chooses plain text, so it occurs in one-to-one
        // messages only.
        edit(msg, [&](Message &m) {
            m.cipherGroupId = groupId;
            m.cipherTextVersion = version;
            m.cipherTextType = version > CipherNone ? CipherTextEncrypted : CipherTextPlain;
        });
        next();
    });
}

void MessageSender::encryptMessage(Message *msg)
{
    // Comes after the attachment steps because the content is built from the record, which by now
    // holds the attachment's id, key and cipher version.
    const MessageAttachment &attachment = msg->body.attachment;
    const QByteArray content =
        serializeMessageContent(*msg, attachment.filePath(account()), attachment.thumbPath(account()));
    if (content.isEmpty()) {
        failSending(msg, ReasonEmptyContent);
        return;
    }
    // Plain content skips the library but takes the same MessageEncrypted state and sent time as
    // the encrypted way, so postMessage() gets the record in the same form from both.
    if (msg->cipherTextType == CipherTextPlain) {
        edit(msg, [](Message &m) {
            m.state = MessageEncrypted;
            m.stampNow(&Message::sentTimestamp);
        });
        postMessage(msg, serializeMessageSignal(*msg, content));
        return;
    }
    if (refusedCipherPath(msg, "message"))
        return;
    edit(msg, [](Message &m) { m.state = MessageEncrypting; });
    const uint64_t generation = SignInGeneration::current();
    // The empty braces leave the next step unset. The attachment path fills that field of the same
    // struct; the slot for messages does not call it.
    const EncryptCallback done = [this, msg, generation](int code, const QByteArray &output,
                                                          CipherTextVersion version, const QByteArray &key) {
        emit messageEncryptionResponse({code, output, version, key, {}, msg, generation});
    };
    SecureService *secure = SecureService::instance();
    if (msg->type == MessageTypeP2P)
        secure->encryptPeerMessage(msg->cipherTextVersion, msg->cipherGroupId, content, done);
    else
        secure->encryptGroupMessage(msg->cipherTextVersion, msg->cipherGroupId, content, done);
}

void MessageSender::onMessageEncryptionResponse(const MessageEncryptionResponse &response)
{
    if (!SignInGeneration::accepts(response.signInGeneration, "message encryption"))
        return;
    Message *msg = response.record;
    if (response.code != 0) {
        qWarning() << "Fail to encrypt message(QV):" << response.code;
        failSending(msg, ReasonCipher);
        return;
    }
    // The version is taken from the answer, not from the request. The edit has to come before
    // serializeMessageSignal(), or the signal would be built from a record with the old version
    // and without the new sent time.
    edit(msg, [&response](Message &m) {
        m.cipherTextVersion = response.version;
        m.state = MessageEncrypted;
        m.stampNow(&Message::sentTimestamp);
    });
    postMessage(msg, serializeMessageSignal(*msg, response.output));
}

void MessageSender::postMessage(Message *msg, const QByteArray &body)
{
    edit(msg, [](Message &m) { m.state = MessageSending; });
    notify(msg, true, false);
    const uint64_t generation = SignInGeneration::current();
    const MessageSendCallback done = [this, msg, generation](bool ok, const MessageSendResponse &reply) {
        emit messageSendApiResponse({ok, reply.result, reply.message, reply.time, reply.workId, msg, generation});
    };
    // The second branch is reached by group messages alone: refusedCipherPath() turned other types
    // away, and prepareCipher() never makes them plain.
    if (msg->type == MessageTypeP2P)
        sendMessageToPeer(msg->targetId, body, done);
    else
        sendMessageToGroup(msg->targetId, body, done);
}

void MessageSender::onMessageSendApiResponse(const MessageSendApiResponse &response)
{
    if (!SignInGeneration::accepts(response.signInGeneration, "send"))
        return;
    Message *msg = response.record;
    // ok tells whether the request went through, result whether the server took the message: ok
    // with result 0 ends as ReasonServerRefused, not as ReasonHttp.
    if (!response.ok) {
        failSending(msg, ReasonHttp);
        return;
    }
    if (response.result != 1) {
        qWarning() << "Message sending reply:" << response.message;
        failSending(msg, ReasonServerRefused);
        return;
    }
    // workId arrives as text, and toLongLong() yields 0 when it is not a number.
    edit(msg, [&response](Message &m) {
        m.stampNow(&Message::localReplyTimestamp);
        m.serverReplyTimestamp = response.time;
        m.workId = response.workId.toLongLong();
        m.state = MessageSent;
        m.retrying = false;
    });
    // The message leaves m_underway so that a later sign-out does not turn it from SENT back to
    // CREATED. The release comes last because it lets the next message go.
    m_underway.remove(msg);
    m_cache.update(msg->messageId);
    notify(msg, true, true);
    m_sendQueue.release();
}

// --- attachments -------------------------------------------------------------------------

void MessageSender::createAndUpload(Message *msg)
{
    edit(msg, [](Message &m) { m.body.attachment.state = AttachmentCreating; });
    const uint64_t generation = SignInGeneration::current();
    // The rest of the upload as one nested continuation. The data fixes its order:
    // encryptAttachment() reads the cipher fields that prepareCipher() sets, and upload() needs
    // the path that encryptAttachment() yields.
    const PathStep onCreated = [this, msg](const QString &location) {
        prepareCipher(msg, [this, msg, location] {
            encryptAttachment(msg, [this, msg, location](const QString &path) { upload(msg, location, path); });
        });
    };
    const FailStep onFailure = [this, msg](MessageReason reason) { failSending(msg, reason); };
    // onCreated and onFailure travel inside the signal, so they run in the slot on the message
    // thread and not in this HTTP callback.
    createAttachment(kAttachmentType, [=](bool ok, const NewAttachmentResponse &reply) {
        emit newAttachmentApiResponse({ok, reply.id, reply.location, onCreated, onFailure, msg, generation});
    });
}

void MessageSender::onNewAttachmentApiResponse(const NewAttachmentApiResponse &response)
{
    if (!SignInGeneration::accepts(response.signInGeneration, "attachment creation"))
        return;
    Message *msg = response.record;
    if (!response.ok) {
        qWarning() << "Fail to create new attachment";
        response.onFailure(ReasonHttp);
        return;
    }
    edit(msg, [&response](Message &m) {
        m.body.attachment.state = AttachmentCreated;
        m.body.attachment.id = response.id;
    });
    m_cache.update(msg->messageId);
    response.onSuccess(response.location);
}

void MessageSender::encryptAttachment(Message *msg, const PathStep &next)
{
    const QString source = msg->body.attachment.filePath(account());
    if (!msg->hasFile()) {
        next(QString());
        return;
    }
    // No work copy is made for a plain attachment: the path handed on for the upload is the source
    // file itself.
    if (msg->cipherTextType == CipherTextPlain) {
        edit(msg, [](Message &m) {
            m.body.attachment.cipherTextVersion = CipherNone;
            m.body.attachment.state = AttachmentEncrypted;
        });
        next(source);
        return;
    }
    if (refusedCipherPath(msg, "attachment"))
        return;
    // A work file left at this path by an earlier attempt is removed first, so the library gets a
    // free target.
    const QString target = source + kEncryptedSuffix;
    if (QFileInfo::exists(target))
        QFile::remove(target);
    edit(msg, [](Message &m) { m.body.attachment.state = AttachmentEncrypting; });
    const uint64_t generation = SignInGeneration::current();
    const EncryptCallback done = [this, msg, next, generation](int code, const QByteArray &output,
                                                                CipherTextVersion version, const QByteArray &key) {
        emit attachmentEncryptionResponse({code, output, version, key, next, msg, generation});
    };
    SecureService *secure = SecureService::instance();
    if (msg->type == MessageTypeP2P)
        secure->encryptPeerAttachment(msg->cipherTextVersion, msg->cipherGroupId, source, target, done);
    else
        secure->encryptGroupAttachment(msg->cipherTextVersion, msg->cipherGroupId, source, target, done);
}

void MessageSender::onAttachmentEncryptionResponse(const MessageEncryptionResponse &response)
{
    if (!SignInGeneration::accepts(response.signInGeneration, "attachment encryption"))
        return;
    Message *msg = response.record;
    if (response.code != 0) {
        qWarning() << "Fail to encrypt attachment(QV): code" << response.code;
        failSending(msg, ReasonCipher);
        return;
    }
    // The key and version have to be in the record before the next step, since the message content
    // is built from it after the upload.
    edit(msg, [&response](Message &m) {
        m.body.attachment.cipherTextVersion = response.version;
        m.body.attachment.key = response.key;
        m.body.attachment.state = AttachmentEncrypted;
    });
    // For a file, the output is the path of the encrypted copy in UTF-8; for a message, it is the
    // encrypted content itself.
    response.next(QString::fromUtf8(response.output));
}

void MessageSender::upload(Message *msg, const QString &location, const QString &path)
{
    if (!msg->hasFile()) {
        encryptMessage(msg);
        return;
    }
    edit(msg, [](Message &m) { m.body.attachment.state = AttachmentUploading; });
    const uint64_t generation = SignInGeneration::current();
    const NextStep next = [this, msg] { encryptMessage(msg); };
    // path comes back with the answer so that the slot can delete the work file, while next is
    // called only after a success.
    uploadAttachment(
        path, location,
        [=](bool ok, const UploadAttachmentResponse &reply) {
            emit uploadAttachmentApiResponse({ok, reply, path, next, msg, generation});
        },
        [=](qint64 sent, qint64 total) { emit uploadAttachmentApiProgress({sent, total, msg, generation}); });
}

void MessageSender::onUploadAttachmentApiProgress(const UploadAttachmentApiProgress &progress)
{
    if (!SignInGeneration::accepts(progress.signInGeneration, "upload progress"))
        return;
    const int percent = AttachmentPreparation::progressPercent(progress.sent, progress.total);
    qDebug().nospace() << "attachment uploading progress: " << percent << "% (" << progress.sent << "/"
                       << progress.total << ")";
    // The percentage goes into the record only. No m_cache.update() is asked for, so a long upload
    // does not request a row write at every step.
    edit(progress.record, [percent](Message &m) { m.body.attachment.progress = percent; });
    notify(progress.record, true, false);
}

void MessageSender::onUploadAttachmentApiResponse(const UploadAttachmentApiResponse &response)
{
    // Only an encrypted attachment is uploaded from its work file, which goes in any case.
    if (response.path.endsWith(kEncryptedSuffix))
        QFile::remove(response.path);
    if (!SignInGeneration::accepts(response.signInGeneration, "upload"))
        return;
    Message *msg = response.record;
    if (!response.ok) {
        qWarning() << "Fail to upload attachment";
        qCWarning(sensitiveCategory) << "Fail to upload attachment" << response.path;
        failSending(msg, ReasonHttp);
        return;
    }
    // Recorded and written back before the content is encrypted: if a later step fails, the retry
    // sees this state and does not upload the file again.
    edit(msg, [](Message &m) { m.body.attachment.state = AttachmentUploaded; });
    m_cache.update(msg->messageId);
    response.next();
}

void MessageSender::forwardAttachment(Message *msg, const NextStep &next)
{
    const MessageAttachment &attachment = msg->body.attachment;
    // An attachment that is not encrypted has no key to re-wrap. For the others only the key is
    // handed to the library; no file is read or uploaded on this route.
    if (attachment.cipherTextVersion == CipherNone) {
        next();
        return;
    }
    if (msg->type != MessageTypeP2P && msg->type != MessageTypeGroup) {
        qWarning() << "Unknown message type" << msg->typeName();
        failSending(msg, ReasonNoCipherPath);
        return;
    }
    const uint64_t generation = SignInGeneration::current();
    // The re-wrapped key comes as the key of the answer; its result is empty.
    const EncryptCallback done = [this, msg, next, generation](int code, const QByteArray &,
                                                                CipherTextVersion, const QByteArray &key) {
        emit forwardAttachmentEncryptionResponse({code, key, next, msg, generation});
    };
    SecureService *secure = SecureService::instance();
    if (msg->type == MessageTypeP2P)
        secure->forwardPeerAttachment(msg->cipherTextVersion, msg->cipherGroupId, attachment.key, done);
    else
        secure->forwardGroupAttachment(msg->cipherTextVersion, msg->cipherGroupId, attachment.key, done);
}

void MessageSender::onForwardAttachmentEncryptionResponse(const ForwardAttachmentEncryptionResponse &response)
{
    if (!SignInGeneration::accepts(response.signInGeneration, "attachment forwarding"))
        return;
    if (response.code != 0) {
        qWarning() << "Fail to encrypt forward attachment(QV): code" << response.code;
        failSending(response.record, ReasonCipher);
        return;
    }
    // In this answer output holds the re-wrapped key. It has to replace the old one before next
    // runs, because encryptMessage() builds the content from the record.
    edit(response.record, [&response](Message &m) { m.body.attachment.key = response.output; });
    response.next();
}

// --- ends --------------------------------------------------------------------------------

void MessageSender::fail(Message *msg, MessageReason reason)
{
    // The part shared by all failures. It neither announces the message nor releases a queue, so
    // each caller does both as its own stage requires. Clearing retrying lets MessageService
    // accept the next retry request.
    edit(msg, [reason](Message &m) {
        m.state = MessageFailed;
        m.reason = reason;
        m.retrying = false;
    });
    m_underway.remove(msg);
    m_cache.update(msg->messageId);
}

void MessageSender::failPreparation(Message *msg, MessageReason reason, bool updated)
{
    qWarning() << "Fail to process message: reason" << reason;
    fail(msg, reason);
    // updated is false for a first send, which fails here before it was ever announced and so has
    // to appear as a new message.
    notify(msg, updated, false);
    m_prepareQueue.release();
}

// V1 encryption is no longer written, and only one-to-one and group messages have a key to
// encrypt with: either refusal ends the send.
bool MessageSender::refusedCipherPath(Message *msg, const char *what)
{
    // After a true result the message is already FAILED and the send queue released, so the caller
    // must return without another step.
    if (msg->cipherTextVersion == CipherV1Message) {
        qWarning() << "Encrypt" << what << "with V1 is deprecated";
        failSending(msg, ReasonCipher);
        return true;
    }
    if (msg->type != MessageTypeP2P && msg->type != MessageTypeGroup) {
        qWarning() << "Unknown message type" << msg->typeName();
        failSending(msg, ReasonNoCipherPath);
        return true;
    }
    return false;
}

void MessageSender::failSending(Message *msg, MessageReason reason)
{
    // Only for a message that holds the send queue, and once per send: a second release could
    // start another message beside the one running.
    qWarning() << "Fail to send message: reason" << reason;
    fail(msg, reason);
    notify(msg, true, false);
    m_sendQueue.release();
}

void MessageSender::notify(Message *msg, bool updated, bool immediate)
{
    // With no account signed in nothing is announced. immediate matters for updates only; a ready
    // notice is passed on with true in any case.
    if (account() == -1)
        return;
    if (updated) {
        qCDebug(sensitiveCategory) << "Notify message" << msg->messageId << "state:" << msg->stateName();
        m_notifier.notifyUpdated(msg->messageId, immediate);
        return;
    }
    qCDebug(sensitiveCategory) << "Notify message" << msg->messageId << "ready";
    m_notifier.notifyReady(msg->messageId, true);
}

void MessageSender::edit(Message *msg, const std::function<void(Message &)> &change)
{
    m_cache.change(msg, change);
}

} // namespace velmora
