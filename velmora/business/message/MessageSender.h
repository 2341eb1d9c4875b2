#pragma once
// Carries every outgoing message to the server: it stores the message, prepares its file
// (AttachmentPreparation), checks a one-to-one recipient, creates, encrypts and uploads
// the attachment (or re-keys a forwarded one), fixes the conversation's cipher settings,
// encrypts the content and sends it. Every message ends SENT, or FAILED with its reason;
// every step the user can see is announced through the notifier. It also retries failed
// messages and, at each sign-in, resends the messages stored but never sent.
//
// Two serial queues keep one message in preparation and one in sending at a time: the
// step that ends a message's use of a queue releases it (the hand-over to the send queue,
// a failure, or the server's answer), so the next message goes on whatever happened.
//
// Threads. Made by MessageService as its child; lives and works on "Message Service
// Thread". HTTP and crypto callbacks run elsewhere and only emit the signals below, whose
// slots run queued on the message thread.
//
// Sign-ins. Every answer carries the sign-in generation of its request. An answer of an
// earlier sign-in touches no record and releases no queue; logout() therefore drops the
// tasks of both queues and their running marks too. A message the sign-out cut (one whose
// answer it dropped, or one still queued) is never left under way: it takes the state of
// its row again, so a first send (stored CREATED) goes out again under its id at the
// account's next sign-in, and a retry (its row FAILED) shows FAILED for another retry.
//
// Storage. A message goes out only once its row is stored: a message that cannot be
// stored (a full disk, an unwritable database) ends FAILED with ReasonStorage before any
// step, and its retry stores it first.
//
// Failures end the message FAILED with its MessageReason (logged); nothing is thrown.

#include "business/message/AttachmentPreparation.h"
#include "business/message/MessageEnums.h"
#include "business/message/MessageSendReplies.h"
#include "business/message/SerialTaskQueue.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>

namespace velmora {

class Message;
class MessageCache;
class MessageNotifier;
class MessageService;

class MessageSender : public QObject {
    Q_OBJECT
public:
    MessageSender(MessageService &service, const std::atomic<int64_t> &account, MessageCache &cache,
                  MessageNotifier &notifier, QObject *parent = nullptr);

    // A new outgoing message made by MessageCache::create: attachment is the local path of
    // its file or thumbnail source.
    void send(Message *msg, const QString &attachment, bool removeOrigin);
    // A FAILED message again; any other state changes nothing.
    void retry(Message *msg);
    // At sign-in: queues the stored unsent messages, without starting.
    void login();
    // When the quiet after the sign-in is over: the queued messages go.
    void start();
    // At sign-out: both queues are dropped with their running marks, and the messages
    // under way are set back as their rows have them.
    void logout();

    // The tip saved in a conversation whose recipient is refused.
    static QString recipientTip(bool active);

signals:
    void newAttachmentApiResponse(const velmora::NewAttachmentApiResponse &response);
    void uploadAttachmentApiResponse(const velmora::UploadAttachmentApiResponse &response);
    void uploadAttachmentApiProgress(const velmora::UploadAttachmentApiProgress &progress);
    void attachmentEncryptionResponse(const velmora::MessageEncryptionResponse &response);
    void forwardAttachmentEncryptionResponse(const velmora::ForwardAttachmentEncryptionResponse &response);
    void messageEncryptionResponse(const velmora::MessageEncryptionResponse &response);
    void messageSendApiResponse(const velmora::MessageSendApiResponse &response);

private slots:
    void onNewAttachmentApiResponse(const velmora::NewAttachmentApiResponse &response);
    void onUploadAttachmentApiResponse(const velmora::UploadAttachmentApiResponse &response);
    void onUploadAttachmentApiProgress(const velmora::UploadAttachmentApiProgress &progress);
    void onAttachmentEncryptionResponse(const velmora::MessageEncryptionResponse &response);
    void onForwardAttachmentEncryptionResponse(const velmora::ForwardAttachmentEncryptionResponse &response);
    void onMessageEncryptionResponse(const velmora::MessageEncryptionResponse &response);
    void onMessageSendApiResponse(const velmora::MessageSendApiResponse &response);

private:
    static void registerMetaTypes();
    void connectSignals();

    // Preparation queue.
    void prepare(Message *msg, bool again);
    void enterSendQueue(Message *msg, bool again);
    bool checkRecipient(Message *msg, bool silent);
    // Send queue.
    void sendTask(Message *msg);
    void prepareCipher(Message *msg, const NextStep &next);
    void encryptMessage(Message *msg);
    void postMessage(Message *msg, const QByteArray &body);
    // The attachment's creation, encryption and upload; the re-keying of a forwarded one.
    void createAndUpload(Message *msg);
    void encryptAttachment(Message *msg, const PathStep &next);
    void upload(Message *msg, const QString &location, const QString &path);
    void forwardAttachment(Message *msg, const NextStep &next);

    // Stores a message about to go; false, with the message FAILED for ReasonStorage (not
    // announced, no queue touched), when its row cannot be written.
    bool stored(Message *msg);
    // The FAILED ends: each writes the message back and releases the queue it holds.
    void fail(Message *msg, MessageReason reason);
    void failPreparation(Message *msg, MessageReason reason, bool updated);
    void failSending(Message *msg, MessageReason reason);
    // Fails the send and says true when the message has no usable cipher path.
    bool refusedCipherPath(Message *msg, const char *what);
    void notify(Message *msg, bool updated, bool immediate);
    // Writes to the record go through the cache, which guards them.
    void edit(Message *msg, const std::function<void(Message &)> &change);
    int64_t account() const { return m_account.load(); }

    MessageService &m_service;
    const std::atomic<int64_t> &m_account;
    MessageCache &m_cache;
    MessageNotifier &m_notifier;
    AttachmentPreparation m_files;
    SerialTaskQueue m_prepareQueue;
    SerialTaskQueue m_sendQueue;
    // The messages handed to a queue and not yet SENT or FAILED.
    QSet<Message *> m_underway;
};

} // namespace velmora
