#pragma once
// The single owner of every Message record: it makes them (nothing else does), keeps them
// in memory by global id, writes them to table "message" and turns rows back into records.
// The message service creates one and keeps it; it lives on "Message Service Thread".
//
// Threads. Any thread may call any operation; one lock guards the live and retired sets
// and the fields of every record in them. The rule for records:
//  - Only the message thread frees records (evict, shrink, restoreRetired), and only a
//    record the cache holds at that moment, never one twice.
//  - Every write to a held record goes through change(), which holds the lock. The
//    message thread writes the records it works on; the thread that created a record
//    (composing) writes it until it hands it over; other threads (the models) write only
//    the in-memory flags that belong to them (the unread and listened flags).
//  - The message thread, and a creating thread until the hand-over, read their records
//    directly through the pointer. Every other thread reads a record only as a copy
//    (copy()), taken under the lock; it never dereferences a pointer the cache gave out.
//  - Callers keep global ids, not pointers, past the call.
// The functions given to change() run under the lock, must not call back into the cache and
// never change messageId, the key of the record.
// Statements run on the calling thread's connection of the "message" database, never
// under the lock. Failures are logged: creation gives null, store() 0, queries nothing.

#include "business/message/Message.h"
#include "business/message/MessageEnums.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QSqlQuery>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class MessageDB;

class MessageCache {
public:
    using Edit = std::function<void(Message &)>;

    static constexpr int kShrinkThreshold = 100000;

    // shrink() frees records only once the live set holds shrinkThreshold of them.
    explicit MessageCache(MessageDB &db, int shrinkThreshold = kShrinkThreshold);
    ~MessageCache();

    MessageCache(const MessageCache &) = delete;
    MessageCache &operator=(const MessageCache &) = delete;

    // A new record under globalId (a fresh id when empty), with a fresh attachment fileId;
    // null when the id is already cached.
    Message *create(qint32 direction, MessageType type, const QString &globalId = QString());
    // A new record from the text of column "json"; null when it holds no JSON object or
    // its id is already cached.
    Message *createFromJson(const QByteArray &json);
    // The record of the current row of a query over table "message": the cached one when
    // there is one, else a new record from the row. Null when the row gives none.
    Message *fromRow(const QSqlQuery &query);
    // The cached record, else the stored one (now cached), else null.
    Message *message(const QString &globalId);

    // A copy of the record of globalId, loaded from its row when not cached.
    std::optional<Message> copy(const QString &globalId);
    // Runs edit on a held record under the lock; false when the cache does not hold it.
    bool change(Message *record, const Edit &edit);
    // The same for the record of globalId, loaded from its row when not cached.
    bool change(const QString &globalId, const Edit &edit);
    // Runs read on the record of globalId under the lock, loaded from its row when not
    // cached, for a few of its fields without a copy of it all; false when there is none.
    bool read(const QString &globalId, const std::function<void(const Message &)> &read);

    // Inserts the cached record as a new row: 0 not stored (not cached, or the statement
    // failed), 1 ignored as a row with its id exists, 2 stored. A cached record whose
    // insert failed stays "unstored": update() and flushUpdates() insert it whole instead
    // of writing over a row it does not have, until one succeeds.
    int store(const QString &globalId);
    // store() for each id in order with one prepared statement, inside the caller's
    // transaction; it stops at the first 0. The results of the ids tried, in order.
    std::vector<int> storeAll(const std::vector<QString> &globalIds);
    // Writes the cached record over its row (a write-back it had waiting is then done).
    void update(const QString &globalId);

    // Write-backs in batches (message thread only). updateLater() lets the write of the
    // record over its row wait; flushUpdates() writes every waiting record, as it is in
    // memory then, in one transaction with one prepared statement, and is run by the
    // cache itself once kWriteBackBatch wait and before shrink() frees records. Callers
    // flush before anything that reads or changes those rows (announcing the messages,
    // SQL-only changes such as marking as read). Rows keep their old columns until then.
    // A flush also inserts the unstored records. Whatever a write could not write (no
    // database, a full disk, a failed commit), a direct update() as much as a flush, waits
    // for the next flush, and the owner hears of it through the unwritten callback, so it
    // can flush again once the store may take writes. flushUpdates() gives the number of
    // rows written.
    static constexpr int kWriteBackBatch = 20;
    void updateLater(const QString &globalId);
    int flushUpdates();
    int waitingUpdates() const;
    // Called, on the thread whose write failed and outside the lock, whenever a record is
    // left owing its row a write. Set once, before the cache is used.
    void setOnUnwritten(std::function<void()> callback);
    // The records of the signed-in account that owe their rows a write (an insert or a
    // write-back).
    int unwrittenCount() const;
    // Logs, per conversation, how many records (of any account) never reached their rows;
    // nothing when none. For the end of the program.
    void reportUnwritten() const;
    // Deletes the row of a cached record; the record stays cached.
    void remove(const QString &globalId);
    // Drops a held record and frees it; anything else is left alone.
    void evict(Message *record);
    void clearDialog(MessageType type, int64_t dialogId);
    void clearDialogKeepLast(MessageType type, int64_t dialogId);

    // Once the live set holds the threshold, flushes the waiting write-backs and frees every
    // finished record (SENT, DECRYPTED or FAILED, its attachment at rest) that is not of the
    // given conversation and has its row.
    void shrink(MessageType type, int64_t dialogId);
    // At sign-out: the live records of account move to the retired set, except those that
    // owe their rows a write (unstored, or waiting for a write-back): they are kept apart
    // for that account's next sign-in, whoever signs in between.
    void retire(int64_t account);
    // At sign-in: when account is the one that retired them, finished retired records are
    // freed and the others live again under the same pointers (displacing a live record of
    // the same id); for any other account every retired record is freed. The records the
    // account kept apart at its sign-outs live again, with the writes they owe waiting.
    void restoreRetired(int64_t account);
    // Frees every record kept apart for a later sign-in, of every account, with a warning
    // naming how many: for a host that starts over as a fresh process would (tests).
    void discardOwed();

    bool beginTransaction();
    bool endTransaction(bool commit);

    Message *lastReceivedMessage(MessageType type, int64_t dialogId);
    std::vector<Message *> pendingIncomingMessages();
    // Outgoing records still CREATED: rows in that state whose record, when cached, is too
    // (one the server took may still wait for the write of its new state).
    std::vector<Message *> unsentMessages();
    // Images and videos of the conversation for the media viewer, oldest first.
    std::vector<QString> mediaMessageIds(MessageType type, int64_t dialogId);
    // The conversation's newest count readable content messages, newest first.
    std::vector<QString> latestMessageIds(MessageType type, int64_t dialogId, int count);
    // The same, older than globalId.
    std::vector<QString> messageIdsBefore(MessageType type, int64_t dialogId, int count, const QString &globalId);
    QString firstUnreadMessageId(MessageType type, int64_t dialogId, int64_t afterTime);
    int unreadCountAfter(MessageType type, int64_t dialogId, int64_t afterTime);
    int messageCount(MessageType type, int64_t dialogId);

    int liveCount() const;
    int retiredCount() const;

private:
    using Records = QHash<QString, Message *>;
    // The records of one account that owed their rows a write at its sign-out.
    struct Owed {
        Records records;
        std::vector<QString> waiting;
        std::vector<QString> unstored;
    };

    std::unique_ptr<Message> build(qint32 direction, MessageType type, const QString &globalId) const;
    std::unique_ptr<Message> parseJson(const QByteArray &json) const;
    std::unique_ptr<Message> recordOfRow(const QSqlQuery &query) const;
    // With the lock held: caches the record and returns it. When its id is cached already,
    // the new record is dropped and the result is the cached one (takeCached) or null.
    Message *adopt(std::unique_ptr<Message> record, bool takeCached);
    // With the lock held: frees a held record that is no longer in either set.
    void release(Message *record);
    // Finds or loads the record of globalId and runs use on it under the lock.
    bool withRecord(const QString &globalId, const Edit &use);
    struct Row {
        Message record;
        QByteArray json;
    };
    // A copy of the cached record with its compact JSON, taken under the lock for a
    // statement run outside it; none (and the warning "No cached message ... to <purpose>")
    // when the id is not cached.
    std::optional<Row> rowOf(const QString &globalId, const char *purpose);
    // store() and update() with a statement prepared by the caller.
    int storeWith(QSqlQuery &insert, const QString &globalId);
    // The unstored set, under the lock.
    void markUnstored(const QString &globalId);
    void takeUnstored(const std::vector<QString> &globalIds);
    bool isUnstored(const QString &globalId) const;
    // Puts ids a flush could not write back in front of the waiting ones.
    void requeue(const std::vector<QString> &globalIds);
    bool updateWith(QSqlQuery &statement, const QString &globalId);
    void notifyUnwritten() const;
    // With the lock held: whether the live record of globalId owes its row a write.
    bool owesWrite(const QString &globalId) const;
    // With the lock held: takes a held record out of whichever set holds it.
    void detach(Message *record);
    std::vector<Message *> records(QSqlQuery query);
    std::vector<QString> ids(QSqlQuery query, int reserve);

    static bool isFinished(const Message &record);

    MessageDB &m_db;
    const int m_shrinkThreshold;
    mutable QMutex m_lock;
    Records m_live;
    Records m_retired;
    QSet<const Message *> m_held;  // every record of either set
    std::vector<QString> m_waitingUpdates; // in the order they were asked for, each once
    std::vector<QString> m_unstored;       // cached records whose insert failed, each once
    int64_t m_retiredAccount = -1;
    std::map<int64_t, Owed> m_owed; // by account, from its sign-outs until its next sign-in
    std::function<void()> m_onUnwritten;
};

} // namespace velmora
