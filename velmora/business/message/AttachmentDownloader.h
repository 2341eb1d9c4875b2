#pragma once
// The download task of the receiver's download queue: for a received image, video, voice
// or file message it asks the server where the attachment lies, downloads it into the
// account's attachment store, decrypts it in place (the plain file is written beside it
// with ".decrypted" appended and then moved onto the attachment path), gives images and
// videos the suffix of their content, refines the kind of a generic file from its name and
// announces every step. It also writes the thumbnail that came inside a message.
//
// One attachment is in work at a time; every path of a task ends in the queue's done
// function, which the receiver gives (it frees the download queue). A recall put off while
// the attachment was in work is applied when the task starts, fails or finishes (the
// receiver's applyPendingRecall).
//
// A download stops and fails as soon as its body passes the attachment's size (the size its
// message announced, else kUnannouncedSizeBound) with the cipher's overhead, whether or
// not the server announced a length.
//
// A sign-out ends the download in flight (endDownloads): its transfer is aborted, and its
// answer, whenever it comes, touches no file and no record. The HTTP layer still removes
// what lies at the path of a transfer that failed, before that answer reaches this thread:
// a download of the next sign-in to the same path therefore starts only once it came.
//
// An attachment becomes DECRYPTED only when its plain file lies at its path. Failures end
// FAILED with reason 5 (no location, failed or empty download), 1 (decryption, or the
// plain file could not be put in place) or 2 (a message that is neither one-to-one nor
// group); a failure removes every file the download left at the attachment's path.
//
// Threads: made by the receiver on "Message Service Thread" and used there. HTTP and
// crypto callbacks run on their threads and only emit the signals below, which reach the
// slots queued. Every answer carries the sign-in generation and is dropped after sign-out.

#include "business/message/AttachmentDownloadReplies.h"
#include "network/restapi/AttachmentApi.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

namespace velmora {

class Message;
class MessageAttachment;
class MessageCache;
class MessageNotifier;

class AttachmentDownloader : public QObject {
    Q_OBJECT
public:
    // True when a recall was waiting for the message and is now applied.
    using PendingRecall = std::function<bool(Message *message)>;
    // The end of a task: frees the download queue.
    using Done = std::function<void()>;
    // The size a thumbnail of an image of the given size is brought to.
    using ThumbSize = std::function<QSize(QSize source)>;

    // The plain size allowed to an attachment whose message gives none: five times the
    // 20 MiB files are sent with.
    static constexpr qint64 kUnannouncedSizeBound = 100 * 1024 * 1024;
    // The most bytes a download of the attachment may bring.
    static qint64 downloadBound(const MessageAttachment &attachment);
    // Puts another plain size in place of kUnannouncedSizeBound, from the next download on;
    // 0 or less restores it. For tests, which cut a body without end at a small bound.
    static void installUnannouncedSizeBound(qint64 bytes);

    AttachmentDownloader(const std::atomic<int64_t> &account, MessageCache &cache, MessageNotifier &notifier,
                         PendingRecall pendingRecall, Done done, QObject *parent = nullptr);

    // The task for one message of the download queue.
    void downloadAttachment(Message *message);
    // At sign-out: ends the download in flight, whose message goes back to the queue at
    // the next sign-in (the receiver's stop and prepare).
    void endDownloads();
    // Removes what a download of the attachment that did not end may have left: the bytes
    // at its path, a half-written decryption beside them and, when the attachment has a
    // folder of its own, every file in it (a plain file already named with its suffix).
    void discardPartial(const Message *message) const;
    // Writes the thumbnail bytes that came with a message and marks it ready; false (the
    // thumbnail left CREATED) when nobody is signed in, the state is not CREATED or the
    // bytes cannot be read or written.
    bool saveThumb(Message *message, const QByteArray &bytes);

    // The thumbnail size rule; without one a thumbnail keeps its size.
    static void installThumbSize(ThumbSize rule);

signals:
    void fetchAttachmentLocationApiResponse(const velmora::FetchAttachmentLocationApiResponse &response);
    void downloadAttachmentApiProgress(const velmora::DownloadAttachmentApiProgress &progress);
    void downloadAttachmentApiResponse(const velmora::DownloadAttachmentApiResponse &response);
    void attachmentDecryptionResponse(const velmora::AttachmentDecryptionResponse &response);

private slots:
    void onFetchAttachmentLocationApiResponse(const velmora::FetchAttachmentLocationApiResponse &response);
    void onDownloadAttachmentApiProgress(const velmora::DownloadAttachmentApiProgress &progress);
    void onDownloadAttachmentApiResponse(const velmora::DownloadAttachmentApiResponse &response);
    void onAttachmentDecryptionResponse(const velmora::AttachmentDecryptionResponse &response);

private:
    static void registerMetaTypes();
    void decryptAttachment(Message *message, const std::function<void()> &continuation);
    void finishAttachment(Message *message);
    void failDownload(Message *message, int reason);
    void startDownload(Message *message, const QString &location, const std::function<void()> &continuation);
    // Writes the message back and announces it, unless a waiting recall takes it.
    void settle(Message *message);
    void setState(Message *message, int state);
    void announce(Message *message);
    QString pathOf(const Message *message) const;
    int64_t account() const { return m_account.load(); }

    const std::atomic<int64_t> &m_account;
    MessageCache &m_cache;
    MessageNotifier &m_notifier;
    PendingRecall m_pendingRecall;
    Done m_done;
    // Downloads whose answer has not come yet, by path, of any sign-in; and the start of a
    // download of this sign-in that waits for one of them to end.
    QHash<QString, int> m_unanswered;
    QHash<QString, std::function<void()>> m_waitingStarts;
    // Ends the download of this sign-in in flight; empty when there is none.
    EndAttachmentDownload m_endRunning;
};

} // namespace velmora
