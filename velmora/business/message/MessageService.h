#pragma once
// The owner and front door of the messaging engine. It builds the engine's parts on
// "Message Service Thread" and follows the account's sign-in: at AppSignals::accountLogin
// it prepares the account's message tables; 5 s after AppSignals::appLogin (the silence
// timer) it starts sending and pulling (MessageReceiver); at AppSignals::appLogout it drops
// the account's state; at application quit it stops the engine and releases the push
// client's wait. It answers which virtual group encrypts a one-to-one conversation, fetching it from the
// server once per peer.
// Its parts beside the sender and the receiver: the receipt sender (read receipts and
// recalls) and the read-position sync with the user's other device (MessageSync), which
// signs in and out with the service and flushes its last position at quit.
//
// Threads. The service, its parts and its timers live on the message thread, where every
// slot runs; its signals may be emitted from any thread and reach their slots there. The
// plain queries and deletions run on the caller's thread against the cache (MessageCache's
// threading rule holds). waitQuit blocks its caller and must not be called on the
// message thread.
//
// Sign-ins. Every HTTP reply carries the sign-in generation of its request; a reply of an
// earlier sign-in is dropped: it imports no key, stores nothing and calls back nobody, as
// the work that asked for it ended with that sign-in.
//
// Writes the store refused (a full disk, a database turned read-only) are not given up:
// the records that owe their rows a write, and the conversations whose read marks did not
// reach their rows, are written again by the write-retry timer, first after
// kWriteRetryFirstMs, then at doubling intervals up to kWriteRetryLastMs, while the account
// is signed in; a sign-in of the same account takes them up at once. At quit, what is still
// unwritten is logged per conversation.
//
// Failures are logged; a failed virtual-group fetch gives the caller an empty id.

#include "app/ServiceInstance.h"
#include "business/message/MessageCache.h"
#include "business/message/MessageDB.h"
#include "business/message/MessageEnums.h"
#include "business/message/VirtualGroupRequest.h"

#include <QObject>
#include <QPair>
#include <QSet>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace velmora {

class Message;
class MessageComposer;
class MessageNotifier;
class MessageReceiver;
class MessageSender;
class MessageSync;
class MqttClient;
class ReceiptSender;
class SingleShotTimer;

class MessageService : public QObject {
    Q_OBJECT
public:
    enum class EngineState { SignedOut, Idle, Running };

    static constexpr int kSilenceMs = 5000;
    static constexpr int kWriteRetryFirstMs = 1000;
    static constexpr int kWriteRetryLastMs = 32000;

    // Made on first use, on the calling thread (start-up's GUI thread); lives until the
    // process ends, its thread until the application object goes.
    static MessageService *instance();
    ~MessageService() override;
    // The shutdown hook: ends the service's thread and waits for it.
    void stop();

    // The signed-in account, -1 while nobody is signed in; any thread.
    int64_t account() const { return m_account.load(); }
    // Signed out, signed in with the engine idle, or sending and pulling; any thread.
    EngineState engineState() const { return m_state.load(); }
    MessageCache &cache() { return *m_cache; }
    MessageNotifier &notifier() { return *m_notifier; }
    MessageSender &sender() { return *m_sender; }
    MessageReceiver &receiver() { return *m_receiver; }
    // Composing, forwarding, group-operation bodies and tips; any thread.
    MessageComposer &composer() { return *m_composer; }
    ReceiptSender &receiptSender() { return *m_receipts; }
    MessageSync &readSync() { return *m_sync; }
    MessageDB &database() { return m_db; }
    QThread *messageThread() { return &m_thread; }

    // The newest content message of the conversation; empty when it has none.
    QString lastMessageId(MessageType type, int64_t dialogId);
    // Images and videos of the conversation, oldest first, for the media viewer.
    std::vector<QString> mediaMessages(int64_t dialogId, MessageType type);
    // count ids, newest first: the newest ones, or those older than beforeId.
    std::vector<QString> messagePage(MessageType type, int64_t dialogId, int count, const QString &beforeId);
    // Each deletes rows, then asks for a pull.
    void removeMessage(const QString &messageId);
    void clearMessages(MessageType type, int64_t dialogId);
    void clearMessagesKeepLast(MessageType type, int64_t dialogId);
    // Waits at most timeoutMs for onQuit to have run; true once it has.
    bool waitQuit(int timeoutMs);
    // Drops what waits, signed out, to be written for any account (kept records and read
    // marks), as a fresh process has nothing of the kind: for a host that starts over
    // (tests). Message thread.
    void forgetUnwritten();

    // Which virtual group encrypts the conversation with peerId: from table virtual_group,
    // else fetched from the server (its key imported into the crypto library, the answer
    // stored). Call on the message thread; the callback runs there, once, unless the
    // sign-in ends first.
    void requestVirtualGroup(int64_t peerId, VirtualGroupCallback callback);
    // The virtual group of peerId when table virtual_group has it, else empty; never asks the
    // server. Message thread.
    QString knownVirtualGroup(int64_t peerId, CipherTextVersion *version = nullptr);

    // Local tips in a conversation: a text of this client's own (kept when the conversation
    // is cleared with keep), and the "you are friends now" notice (MessageComposer).
    void saveLocalTip(MessageType type, int64_t dialogId, const QString &text, bool keep);
    void saveFriendTip(int64_t peer);

signals:
    void sendMessage(velmora::Message *msg, const QString &attachment, bool removeOrigin);
    void forwardMessage(velmora::Message *msg);
    void saveMessage(velmora::Message *msg);
    void virtualGroupRequest(const velmora::VirtualGroupReq &request);
    void virtualGroupResponse(const velmora::VirtualGroupResp &response);

public slots:
    void login(int64_t account);
    void startSilenceTimer(int64_t account);
    void logout();
    void onQuit();
    void onSilenceTimeout();
    void onRetryMessage(const QString &messageId);
    void onActivateMessages(MessageType type, int64_t dialogId);
    void onMarkMessagesAsRead(MessageType type, int64_t dialogId);
    void doSendReadSync(MessageType type, int64_t dialogId, bool pending);
    void onVirtualGroupRequest(const velmora::VirtualGroupReq &request);
    void onVirtualGroupResponse(const velmora::VirtualGroupResp &response);

private slots:
    void onSendMessage(velmora::Message *msg, const QString &attachment, bool removeOrigin);
    void onForwardMessage(velmora::Message *msg);
    void onSaveMessage(velmora::Message *msg);

private:
    MessageService();
    friend MessageService *keptServiceInstance<MessageService>();

    static void registerMetaTypes();
    void connectSignals();
    // Relays the push client's notices as pulls and its read-position outcomes to the
    // read-position sync, once the client exists.
    void connectPullRelay(MqttClient *client);
    void fetchVirtualGroup(int64_t peerId, VirtualGroupCallback callback);
    // Message thread: starts the write-retry timer unless it runs.
    void scheduleWriteRetry();
    void onWriteRetry();
    // Writes what waits: the records' rows and the read marks; true when nothing is left.
    bool writeWaiting();
    bool markAsRead(MessageType type, int64_t dialogId);

    std::atomic<int64_t> m_account{-1};
    std::atomic<EngineState> m_state{EngineState::SignedOut};
    MessageDB m_db;
    QSemaphore m_quitSemaphore;
    QThread m_thread;
    SingleShotTimer *m_silenceTimer = nullptr;
    SingleShotTimer *m_writeRetryTimer = nullptr;
    // Conversations (type, id) whose rows could not be marked read, by account.
    std::map<int64_t, QSet<QPair<int, int64_t>>> m_unmarkedRead;
    std::unique_ptr<MessageCache> m_cache;
    MessageNotifier *m_notifier = nullptr;
    MessageSender *m_sender = nullptr;
    MessageReceiver *m_receiver = nullptr;
    std::unique_ptr<MessageComposer> m_composer;
    ReceiptSender *m_receipts = nullptr;
    MessageSync *m_sync = nullptr;
};

} // namespace velmora
