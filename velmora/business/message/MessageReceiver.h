#pragma once
// The receiving half of the messaging engine, the only door for messages coming from the
// server. It pulls the account's queue at the server page by page (20 envelopes), stores
// each page in one transaction, and hands every stored message to its decrypt queue, one
// message at a time: decryption by message type and cipher version (the peer's virtual
// group for one-to-one messages of the library format), the content read by content type,
// the final state written back and the message announced. It also applies recalls of
// received messages and retries a failed reception.
//
// Pulls. A push notice, a local deletion (priv::MessageSignals::pullMessage), the start
// and a countdown of 60 application ticks without a pull each start one. Requests that come
// during a pull make exactly one follow-up pull. A page with a control message, or with
// more waiting behind it, asks for the next page at once, as long as the read pointer moves.
// A page that cannot be stored leaves the read pointer and the cache as they were, so the
// next pull fetches it again; so does a page that cannot be read, or whose read pointer
// lies above the signed 64-bit range, which is refused whole.
//
// Write-backs. A decrypted content message is written back DECRYPTED in batches
// (MessageCache::updateLater): the waiting rows go to the database when the decrypt queue
// runs dry, when a batch is full, before the notifier announces (MessageService sets that
// hook) and at stop(). Control messages and failures are written back at once. A sign-out
// finds the account's database closed already: rows still waiting then stay RECVD and are
// taken up again at the account's next sign-in.
//
// Decrypting ahead. The queue takes one message at a time, but a stored page's messages go to
// the crypto worker at once, each with the key its turn would choose (a one-to-one message
// of the library format only when its peer's virtual group is known already). When the
// message's turn comes and its key is still the same, it takes that answer (or waits for
// it) instead of asking again; otherwise it asks as before. So the worker decrypts while
// this thread stores and announces, and the messages still go through their steps in order.
//
// Queues. The decrypt queue is the parent of the download queue: a waiting decryption goes
// first, a download starts only when the decrypt queue is idle and empty. Control messages
// are read by ControlDispatcher (which checks their senders), attachments fetched by
// AttachmentDownloader.
//
// Threads. Made by MessageService as its child; lives and works on "Message Service
// Thread". HTTP and crypto callbacks run elsewhere and only emit the signals below, whose
// slots run queued on the message thread.
//
// Sign-ins. Every answer carries the sign-in generation of its request; an answer of an
// earlier sign-in is dropped before it touches the cache, the database, the read pointer
// or a queue. stop() therefore also ends the pull in flight and the running marks of both
// queues.
//
// Failures are logged: a failed pull or store ends the pull, a failed decryption ends the
// message FAILED with its MessageReason; nothing is thrown.

#include "business/message/AttachmentDownloader.h"
#include "business/message/ControlDispatcher.h"
#include "business/message/MessageEnums.h"
#include "business/message/MessageReceiveReplies.h"
#include "business/message/SerialTaskQueue.h"
#include "secure/EncDecOperation.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

namespace proto {
class MessageContent;
class MessageSignalList;
} // namespace proto

class Message;
class MessageCache;
class MessageNotifier;
class MessageService;

class MessageReceiver : public QObject {
    Q_OBJECT
public:
    static constexpr int kPageSize = 20;
    static constexpr int kPullTicks = 60;

    MessageReceiver(MessageService &service, const std::atomic<int64_t> &account, MessageCache &cache,
                    MessageNotifier &notifier, QObject *parent = nullptr);

    // At sign-in: queues the messages left RECVD, or whose attachment waits for its download
    // or was left in one, newest first, without running anything. An attachment's download
    // starts over: what an earlier run or sign-in left at its path is removed first.
    void prepare();
    // When the quiet after the sign-in is over: runs the queues and pulls.
    void start();
    // At sign-out: the download in flight is ended (its transfer aborted, its answer
    // dropped); the downloads waiting or in work are put back (PENDING, their partial
    // files removed) for the next sign-in; the waiting write-backs are flushed (or dropped
    // when the database is closed already); no more pulls or queue runs; the queues, their
    // running marks and the pull in flight are dropped, and the next sign-in pulls from the
    // server's own position.
    void stop();

    // A recall of a received message; put off while its attachment is in work.
    void recallMessage(const QString &messageId);
    // Applies a recall put off for the message; true when there was one (the attachment
    // work for the message then stops).
    bool applyPendingRecall(Message *message);
    // Takes a received message whose reception failed (or is still waiting) up again; also
    // one whose attachment no download of this sign-in waits for or works on, although its
    // state says it is in work.
    void retryReceiving(Message *message);

signals:
    void pullMessageApiResponse(const velmora::PullMessageApiResponse &response);
    void messageDecryptionResponse(const velmora::DecryptionResponse &response);
    void decryptedAhead(const QString &messageId, int code, const QByteArray &plain, quint64 signInGeneration);

public slots:
    void onPullMessage();
    void onAppTick();

private slots:
    void onPullMessageApiResponse(const velmora::PullMessageApiResponse &response);
    void onMessageDecryptionResponse(const velmora::DecryptionResponse &response);
    void onDecryptedAhead(const QString &messageId, int code, const QByteArray &plain, quint64 signInGeneration);

private:
    static void registerMetaTypes();

    // Pulling.
    void doPull();
    void requestPage();
    void finishPull();
    // A record for one envelope of a page; null for an envelope that is unreadable or whose
    // message is already cached.
    Message *parseMessage(const std::string &bytes);
    // Stores the page in one transaction, dropping duplicates from it; false when it failed.
    bool storePage(std::vector<Message *> &batch);
    // A message the user's other device has read arrives read.
    void applyReadPosition(Message *message);

    // Processing, on the decrypt queue.
    void processReceived(Message *message, bool reloaded);
    void onDecrypted(Message *message, bool reloaded);
    bool handleMessage(Message *message);
    bool dispatchControl(Message *message, const proto::MessageContent &content);
    void saveThumb(Message *message, const QByteArray &thumb);
    void enqueueDownload(Message *message);
    void downloadAttachment(Message *message);
    // The end of the running download task: frees the download queue.
    void endDownloadTask();
    // Sets the attachment PENDING at 0 % after removing what a download left of it.
    void restartDownload(Message *message);
    void applyRecall(Message *message);

    // Decryption.
    // The key of a message by its type and cipher version: a group's, a peer's, or (peer set)
    // the peer's virtual group, still to be found. reason is set when there is none.
    struct KeyChoice {
        bool group = false;
        QString keyId;
        int64_t virtualGroupPeer = -1;
        MessageReason reason = ReasonNone;
    };
    KeyChoice keyOf(const Message &message, bool log) const;
    void decryptMessage(Message *message, bool reloaded, const std::function<void(bool)> &continuation);
    void decryptWith(Message *message, bool group, const QString &keyId, bool reloaded,
                     const std::function<void(bool)> &continuation);
    void decryptAhead(Message *message);
    void startDecryption(const Message &message, bool group, const QString &keyId, const DecryptCallback &done);
    // Goes on with a message's turn with its decryption's answer.
    void finishTurn(DecryptionResponse turn, int code, const QByteArray &plain);
    void failDecode(Message *message, MessageReason reason, bool reloaded);

    // The end of a message's use of its queue. The next task runs from the event loop, so
    // that tasks that end at once never nest.
    void freeQueue(SerialTaskQueue &queue);
    void announce(Message *message, bool reloaded);
    void edit(Message *message, const std::function<void(Message &)> &change);
    int64_t account() const { return m_account.load(); }

    MessageService &m_service;
    const std::atomic<int64_t> &m_account;
    MessageCache &m_cache;
    MessageNotifier &m_notifier;

    bool m_stopped = true;
    int64_t m_readPointer = -1;
    int m_tickCountdown = kPullTicks;
    bool m_pulling = false;
    int m_pendingPulls = 0;
    QSet<QString> m_pendingRecalls;
    // Messages whose attachment the download queue holds or works on in this sign-in, and the
    // one it works on.
    QSet<QString> m_downloads;
    QString m_downloadInWork;
    // Decryptions started ahead, by message id: the key used, and the answer once it came or
    // the message's turn that waits for it.
    struct Answer {
        int code = -1;
        QByteArray plain;
    };
    struct Ahead {
        QString keyId;
        std::optional<Answer> answer;
        std::optional<DecryptionResponse> waiting;
    };
    QHash<QString, Ahead> m_ahead;
    QMetaObject::Connection m_tick;
    SerialTaskQueue m_decryptQueue;
    SerialTaskQueue m_downloadQueue{&m_decryptQueue};
    ControlDispatcher m_control;
    AttachmentDownloader *m_downloader = nullptr;
};

} // namespace velmora
