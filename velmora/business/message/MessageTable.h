#pragma once
// Table "message": one row per message record, a few columns that queries filter on plus
// the whole record as JSON. The columns normal_content_type, state, need_receipt,
// is_recall, att_state and unread are authoritative over the JSON (marking as read
// changes only unread). Rows are numbered in insertion order and every order is by id.
//
// Statements run on the calling thread's connection of the "message" database (any
// thread). Those of the conversation's pages and its count, run for every page of a long
// history, stay prepared on that connection (DatabaseService::keptQuery): their results are
// read to the end or finished before the next call. A failed statement is logged by DBBase::execQuery; inserts then give 0, selects
// a query without rows, counts 0 and ids empty text.

#include "business/db/TableBase.h"
#include "business/message/MessageEnums.h"

#include <QByteArray>
#include <QSqlQuery>
#include <QString>

#include <cstdint>

namespace velmora {

class Message;

class MessageTable : public TableBase {
public:
    static constexpr int32_t kVersion = 0x10001;

    // What insert() reports.
    enum InsertResult { InsertFailed = 0, InsertDuplicate = 1, Inserted = 2 };

    explicit MessageTable(DBBase &db);

    bool create() override;
    // The index of the conversations' pages, for a table made before it existed; true when
    // it is there.
    bool createPageIndex();
    // From 1.0: adds the columns unread and timestamp; their old rows hold no value there.
    int32_t upgrade(int32_t from) override;

    // Inserts the record as a new row; a row with its global id stays as it was.
    InsertResult insert(const Message &message, const QByteArray &json);
    // Writes every column but id and global_id over the row of the record's global id;
    // false when the statement failed.
    bool update(const Message &message, const QByteArray &json);
    // The same two statements prepared once, for a batch of rows on the calling thread's
    // connection: each insert(query, ...) or update(query, ...) binds the row and runs it.
    QSqlQuery prepareInsert();
    QSqlQuery prepareUpdate();
    InsertResult insert(QSqlQuery &prepared, const Message &message, const QByteArray &json);
    bool update(QSqlQuery &prepared, const Message &message, const QByteArray &json);
    void remove(const QString &globalId);
    // Deletes the conversation's rows with a content type below 200.
    void clearDialog(MessageType type, int64_t dialogId);
    // The same, keeping the conversation's newest row of any content type.
    void clearDialogKeepLast(MessageType type, int64_t dialogId);
    // Unread DECRYPTED and FAILED rows of the conversation become read; false when the
    // statement failed.
    bool markAsRead(MessageType type, int64_t dialogId);

    QSqlQuery selectByGlobalId(const QString &globalId);
    // The conversation's newest incoming content row.
    QSqlQuery selectLastReceived(MessageType type, int64_t dialogId);
    // Incoming rows still RECVD, or whose attachment waits for its download or was left in
    // one (PENDING, DOWNLOADING, DOWNLOADED, DECRYPTING), newest first.
    QSqlQuery selectPendingIncoming();
    // Outgoing rows still CREATED, oldest first.
    QSqlQuery selectUnsent();
    // The conversation's images and videos for the media viewer, oldest first: sent,
    // decrypted or failed outgoing, never recalled. The type keeps a group and an account
    // with the same id apart.
    QSqlQuery selectMedia(MessageType type, int64_t dialogId);
    // The global ids (column global_id alone) of the conversation's newest count content
    // rows that are neither RECVD nor DECRYPTING.
    QSqlQuery selectLatest(MessageType type, int64_t dialogId, int count);
    // The same, older than the row of globalId (no rows when it has none).
    QSqlQuery selectBefore(MessageType type, int64_t dialogId, int count, const QString &globalId);
    // The first unread DECRYPTED content row newer than afterTime (ms); empty when none.
    QString firstUnreadId(MessageType type, int64_t dialogId, int64_t afterTime);
    // The number of those rows.
    int unreadCount(MessageType type, int64_t dialogId, int64_t afterTime);
    // The conversation's content rows not in state RECVD.
    int messageCount(MessageType type, int64_t dialogId);

private:
    // A statement with %1 the table name and the conversation bound to :dialog_id and
    // :type, prepared on the thread's connection.
    QSqlQuery prepareForDialog(const QString &sql, MessageType type, int64_t dialogId);
    // The same, kept prepared.
    QSqlQuery keptForDialog(const QString &sql, MessageType type, int64_t dialogId);
    void bindDialog(QSqlQuery &query, MessageType type, int64_t dialogId);
    void bindRow(QSqlQuery &query, const Message &message, const QByteArray &json);
    int count(QSqlQuery &query, int line);
};

} // namespace velmora
