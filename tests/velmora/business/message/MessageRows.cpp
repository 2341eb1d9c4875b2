/*
 * Seeds message rows for tests and reads the database back with plain SQL. Rows go in through a
 * MessageCache, while the readers query a MessageDB directly, so a test compares what was really
 * written with what the cache holds. The payload builder touches neither; it only turns read
 * positions into protobuf bytes.
 */
#include "MessageRows.h"

#include "business/proto/sync.pb.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

namespace velmora::test {

Message *addRow(MessageCache &cache, const RowSpec &spec)
{
    Message *record = cache.create(spec.direction, spec.type, QString::fromLatin1(spec.id));
    EXPECT_NE(record, nullptr) << spec.id;
    // EXPECT_NE records the failure but lets the function run on, so this return keeps the writes
    // below off a null record.
    if (!record)
        return nullptr;
    record->dialogId = spec.dialogId;
    record->normalContentType = spec.contentType;
    record->state = spec.state;
    record->body.attachment.state = spec.attachmentState;
    record->unread = spec.unread;
    record->isRecall = spec.recalled;
    record->createdTimestamp = record->sentTimestamp = record->serverReplyTimestamp = spec.time;
    record->recvTimestamp = spec.time;
    // Stored last, once the fields are filled. A result other than 2 fails the test, yet the
    // record is still returned.
    EXPECT_EQ(cache.store(record->messageId), 2) << spec.id;
    return record;
}

std::optional<int> storedState(MessageDB &db, const QString &globalId)
{
    QSqlQuery query = db.createQuery(__FILE__, __LINE__);
    query.prepare(QStringLiteral("SELECT state FROM message WHERE global_id=?"));
    query.addBindValue(globalId);
    // A failed query and a missing row both give none; next() must also run first, as the query
    // starts before its first row.
    if (!query.exec() || !query.next())
        return std::nullopt;
    return query.value(0).toInt();
}

QJsonObject storedJson(MessageDB &db, const QString &globalId)
{
    QSqlQuery query = db.createQuery(__FILE__, __LINE__);
    query.prepare(QStringLiteral("SELECT json FROM message WHERE global_id=?"));
    query.addBindValue(globalId);
    if (!query.exec() || !query.next())
        return {};
    // Text that is not a JSON object also gives an empty object, just like a missing row.
    return QJsonDocument::fromJson(query.value(0).toByteArray()).object();
}

QByteArray readPositionPayload(const std::vector<ReadPosition> &positions, uint32_t type)
{
    proto::MessageSync sync;
    sync.set_type(type);
    // Order and duplicates are kept: {1, 42, 1700} becomes one detail with session type 1, session
    // 42 and read time 1700.
    for (const auto &[sessionType, session, readTs] : positions) {
        proto::MessageSyncDetail *detail = sync.add_details();
        detail->set_read_ts(readTs);
        detail->set_session_id(session);
        detail->set_session_type(sessionType);
    }
    return QByteArray::fromStdString(sync.SerializeAsString());
}

QStringList readPositionRows(MessageDB &db)
{
    QSqlQuery query = db.createQuery(__FILE__, __LINE__);
    // Type 1, session 42, read time 1700, synced 0 reads "1/42/1700/0"; the fixed order lets a
    // test compare whole lists.
    query.exec(QStringLiteral("SELECT session_type || '/' || session_id || '/' || read_ts || '/' || synced "
                              "FROM message_sync ORDER BY session_type, session_id"));
    QStringList rows;
    while (query.next())
        rows << query.value(0).toString();
    return rows;
}

} // namespace velmora::test
