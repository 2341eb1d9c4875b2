/*
 * Keeps one live Message per id in memory and carries it to and from its row in MessageDB. A
 * record built new, from JSON or from a row passes through adopt() into m_live and m_held, is
 * edited under m_lock, and reaches the table as a snapshot that rowOf() takes, so the database
 * work runs outside the lock. A write that failed or was put off leaves its id in m_unstored or
 * m_waitingUpdates for flushUpdates(), and shrink() frees no record listed there. At sign-out
 * retire() parks the records in m_retired or m_owed, from where restoreRetired() brings back those
 * still needed.
 */
#include "business/message/MessageCache.h"

#include "business/message/MessageDB.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMap>
#include <QPair>
#include <QMutexLocker>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>

namespace velmora {

namespace {

bool holds(const std::vector<QString> &ids, const QString &id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// An id already listed keeps its earlier place, so asking twice for a write neither doubles it nor
// moves it back.
void appendOnce(std::vector<QString> &ids, const QString &id)
{
    if (!holds(ids, id))
        ids.push_back(id);
}

void dropId(std::vector<QString> &ids, const QString &id)
{
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

} // namespace

MessageCache::MessageCache(MessageDB &db, int shrinkThreshold)
    : m_db(db)
    , m_shrinkThreshold(shrinkThreshold)
{
}

// The three containers share no record, so each is deleted once; m_held lists the same pointers
// again and must not be deleted from. Nothing is flushed here: changes still waiting are lost
// unless flushUpdates() ran before.
MessageCache::~MessageCache()
{
    qDeleteAll(m_live);
    qDeleteAll(m_retired);
    for (const auto &entry : m_owed)
        qDeleteAll(entry.second.records);
}

// Needs no lock, since the record is not shared until adopt() takes it.
std::unique_ptr<Message> MessageCache::build(qint32 direction, MessageType type, const QString &globalId) const
{
    const QString id = globalId.isEmpty() ? Message::generateGlobalId() : globalId;
    // Plain new, because the constructor is private and the friendship covers MessageCache, not
    // std::make_unique.
    std::unique_ptr<Message> record(new Message(direction, type, id));
    record->body.attachment.fileId = Message::generateGlobalId();
    return record;
}

// Gives null for text that is malformed, not an object, or an empty object. Missing keys do not
// fail: direction and type read as 0, and a missing "messageId" makes build() generate a fresh id.
std::unique_ptr<Message> MessageCache::parseJson(const QByteArray &json) const
{
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    if (object.isEmpty())
        return nullptr;
    std::unique_ptr<Message> record =
        build(object.value(QLatin1String("direction")).toInt(), MessageType(object.value(QLatin1String("type")).toInt()),
              object.value(QLatin1String("messageId")).toString());
    record->readJson(object);
    return record;
}

// The query must stand on a row and select "json" and all six columns read below. A column left
// out reads as an invalid QVariant, so 0 or false would replace the value just taken from the
// JSON.
std::unique_ptr<Message> MessageCache::recordOfRow(const QSqlQuery &query) const
{
    std::unique_ptr<Message> record = parseJson(query.value(QStringLiteral("json")).toByteArray());
    if (!record)
        return nullptr;
    // The columns win: marking as read, for one, changes only the column.
    record->normalContentType = NormalContentType(query.value(QStringLiteral("normal_content_type")).toInt());
    record->state = MessageState(query.value(QStringLiteral("state")).toInt());
    record->needReceipt = query.value(QStringLiteral("need_receipt")).toBool();
    record->isRecall = query.value(QStringLiteral("is_recall")).toBool();
    record->body.attachment.state = AttachmentState(query.value(QStringLiteral("att_state")).toInt());
    record->unread = query.value(QStringLiteral("unread")).toBool();
    return record;
}

// The caller holds m_lock. When the id is already live the new record is destroyed with the
// parameter, and takeCached decides the answer: the live record for loads, null for creation,
// where a second record under one id is refused. The pointer returned stays owned by the cache.
Message *MessageCache::adopt(std::unique_ptr<Message> record, bool takeCached)
{
    if (Message *cached = m_live.value(record->messageId)) {
        if (takeCached)
            return cached;
        qCDebug(sensitiveCategory) << "Can't create message" << record->messageId << "which is already cached";
        return nullptr;
    }
    Message *held = record.release();
    m_live.insert(held->messageId, held);
    m_held.insert(held);
    return held;
}

// The caller holds m_lock and takes the pointer out of its map itself, or overwrites or clears
// that entry before letting the lock go; otherwise the map would keep a pointer to freed memory.
void MessageCache::release(Message *record)
{
    m_held.remove(record);
    delete record;
}

// Null when globalId is already live; an empty globalId gets a generated one. The new record has
// no row until store() or storeAll() inserts it.
Message *MessageCache::create(qint32 direction, MessageType type, const QString &globalId)
{
    std::unique_ptr<Message> record = build(direction, type, globalId);
    QMutexLocker locker(&m_lock);
    return adopt(std::move(record), false);
}

Message *MessageCache::createFromJson(const QByteArray &json)
{
    std::unique_ptr<Message> record = parseJson(json);
    if (!record)
        return nullptr;
    QMutexLocker locker(&m_lock);
    return adopt(std::move(record), false);
}

// A live record wins over the row and is returned unchanged, because it may hold changes the row
// has not received yet. The lock is let go while the JSON is parsed, so other threads need not
// wait for that.
Message *MessageCache::fromRow(const QSqlQuery &query)
{
    const QString globalId = query.value(QStringLiteral("global_id")).toString();
    {
        QMutexLocker locker(&m_lock);
        if (Message *cached = m_live.value(globalId))
            return cached;
    }
    std::unique_ptr<Message> record = recordOfRow(query);
    if (!record)
        return nullptr;
    // Another thread may have loaded the same row meanwhile: both get its record.
    QMutexLocker locker(&m_lock);
    return adopt(std::move(record), true);
}

// Looks in m_live first and reads the table only on a miss. Null means there is no such row or its
// JSON gave no record.
Message *MessageCache::message(const QString &globalId)
{
    {
        QMutexLocker locker(&m_lock);
        if (Message *cached = m_live.value(globalId))
            return cached;
    }
    if (globalId.isEmpty())
        return nullptr;
    QSqlQuery query = m_db.messageTable().selectByGlobalId(globalId);
    return query.next() ? fromRow(query) : nullptr;
}

// Finds the record as message() does, but runs the callback with m_lock still held, so no other
// thread can free or edit the record meanwhile. Other users of the cache wait until the callback
// returns. False means that it was not called.
bool MessageCache::withRecord(const QString &globalId, const Edit &use)
{
    {
        QMutexLocker locker(&m_lock);
        if (Message *cached = m_live.value(globalId)) {
            use(*cached);
            return true;
        }
    }
    if (globalId.isEmpty())
        return false;
    QSqlQuery query = m_db.messageTable().selectByGlobalId(globalId);
    if (!query.next())
        return false;
    std::unique_ptr<Message> record = recordOfRow(query);
    if (!record)
        return false;
    // Adopted and used in one hold of the lock, so no shrink comes in between.
    QMutexLocker locker(&m_lock);
    // With takeCached set, adopt() gives either the new record or the live one, never null, so the
    // result can be dereferenced.
    use(*adopt(std::move(record), true));
    return true;
}

// The copy is made under the lock and is then independent of the record: later edits do not show
// in it, and it outlives an eviction.
std::optional<Message> MessageCache::copy(const QString &globalId)
{
    std::optional<Message> result;
    withRecord(globalId, [&result](Message &record) { result = record; });
    return result;
}

// The lookup in m_held compares addresses and reads nothing through the pointer, so a record no
// longer held is turned away before it is touched. Unlike the overload by id, this one also
// reaches records parked by retire(), which are in m_held but not in m_live.
bool MessageCache::change(Message *record, const Edit &edit)
{
    QMutexLocker locker(&m_lock);
    if (!m_held.contains(record))
        return false;
    edit(*record);
    return true;
}

// Changes the record in memory only; the row follows when update() or updateLater() is called for
// the id.
bool MessageCache::change(const QString &globalId, const Edit &edit)
{
    return withRecord(globalId, edit);
}

bool MessageCache::read(const QString &globalId, const std::function<void(const Message &)> &read)
{
    return withRecord(globalId, [&read](Message &record) { read(record); });
}

// Copies the record under the lock and serializes the copy after it, so the columns and the JSON
// of one write come from the same moment even if another thread edits the record meanwhile. Only
// live records count: nothing is loaded from the table, and purpose serves the log alone.
std::optional<MessageCache::Row> MessageCache::rowOf(const QString &globalId, const char *purpose)
{
    std::optional<Row> row;
    {
        QMutexLocker locker(&m_lock);
        if (const Message *cached = m_live.value(globalId))
            row.emplace(Row{*cached, QByteArray()});
    }
    if (row) {
        row->json = row->record.toCompactJson();
        return row;
    }
    qWarning() << "No cached message" << "to" << purpose;
    qCDebug(sensitiveCategory) << "No cached message" << globalId << "to" << purpose;
    return std::nullopt;
}

int MessageCache::store(const QString &globalId)
{
    QSqlQuery insert = m_db.messageTable().prepareInsert();
    const int result = storeWith(insert, globalId);
    // A duplicate also means that the row exists, so the id leaves m_unstored just as after a
    // fresh insert.
    if (result != MessageTable::InsertFailed) {
        takeUnstored({globalId});
        return result;
    }
    markUnstored(globalId);
    notifyUnwritten();
    return result;
}

// From here on update() and flushUpdates() insert this record instead of updating a row it does
// not have.
void MessageCache::markUnstored(const QString &globalId)
{
    QMutexLocker locker(&m_lock);
    // Only a record the cache holds can be written later.
    if (m_live.contains(globalId))
        appendOnce(m_unstored, globalId);
}

void MessageCache::takeUnstored(const std::vector<QString> &globalIds)
{
    QMutexLocker locker(&m_lock);
    for (const QString &id : globalIds)
        dropId(m_unstored, id);
}

bool MessageCache::isUnstored(const QString &globalId) const
{
    QMutexLocker locker(&m_lock);
    return holds(m_unstored, globalId);
}

void MessageCache::setOnUnwritten(std::function<void()> callback)
{
    QMutexLocker locker(&m_lock);
    m_onUnwritten = std::move(callback);
}

// The callback is copied under the lock and called without it, so it can use the cache itself. It
// runs on the thread whose write failed.
void MessageCache::notifyUnwritten() const
{
    std::function<void()> callback;
    {
        QMutexLocker locker(&m_lock);
        callback = m_onUnwritten;
    }
    if (callback)
        callback();
}

// InsertFailed stands for a refused insert and for an id that is not live. The prepared statement
// comes from the caller, so a batch prepares it once.
int MessageCache::storeWith(QSqlQuery &insert, const QString &globalId)
{
    const std::optional<Row> row = rowOf(globalId, "store");
    if (!row)
        return MessageTable::InsertFailed;
    const MessageTable::InsertResult result = m_db.messageTable().insert(insert, row->record, row->json);
    if (result == MessageTable::InsertDuplicate)
        qCDebug(sensitiveCategory) << "Duplicate message" << globalId << "ignored to store";
    return result;
}

// Stops at the first failure, so the result can be shorter than the input: with three ids of which
// the second fails, it holds two entries, the last being InsertFailed. Unlike store(), it leaves
// m_unstored alone and notifies nobody.
std::vector<int> MessageCache::storeAll(const std::vector<QString> &globalIds)
{
    std::vector<int> results;
    results.reserve(globalIds.size());
    QSqlQuery insert = m_db.messageTable().prepareInsert();
    for (const QString &id : globalIds) {
        results.push_back(storeWith(insert, id));
        if (results.back() == MessageTable::InsertFailed)
            break;
    }
    return results;
}

// The id leaves the waiting list before the snapshot is taken. An updateLater() from another
// thread during the write then lists it again, and its newer change is not lost.
void MessageCache::update(const QString &globalId)
{
    {
        QMutexLocker locker(&m_lock);
        dropId(m_waitingUpdates, globalId);
    }
    // A record that never got its row gets it now, as it is.
    if (isUnstored(globalId)) {
        store(globalId);
        return;
    }
    QSqlQuery statement = m_db.messageTable().prepareUpdate();
    if (updateWith(statement, globalId))
        return;
    // The row keeps its old state (a message the server took would still read as unsent):
    // the write waits for the next flush.
    requeue({globalId});
    notifyUnwritten();
}

bool MessageCache::updateWith(QSqlQuery &statement, const QString &globalId)
{
    const std::optional<Row> row = rowOf(globalId, "update");
    return row && m_db.messageTable().update(statement, row->record, row->json);
}

// Collects ids until kWriteBackBatch of them wait, then writes them all on the calling thread.
// Several changes to one record before that cost a single write, since the row is built from the
// record's state at flush time.
void MessageCache::updateLater(const QString &globalId)
{
    {
        QMutexLocker locker(&m_lock);
        appendOnce(m_waitingUpdates, globalId);
        if (int(m_waitingUpdates.size()) < kWriteBackBatch)
            return;
    }
    // Called after the block has released the lock, because flushUpdates() takes it again.
    flushUpdates();
}

// Writes the waiting records in one transaction and returns how many rows were written. With a, b
// and c waiting and c and d unstored, c and d are inserted, c is skipped in the update loop, and
// if a fails while b succeeds the result is 1 + 2 = 3 and only a waits again.
int MessageCache::flushUpdates()
{
    std::vector<QString> ids;
    std::vector<QString> unstored;
    {
        QMutexLocker locker(&m_lock);
        // The waiting ids are taken out, so requests arriving during the flush gather in a fresh
        // list. The unstored ids are only copied: they stay listed until the commit has succeeded.
        ids.swap(m_waitingUpdates);
        unstored = m_unstored;
    }
    if (ids.empty() && unstored.empty())
        return 0;
    if (!m_db.beginTransaction()) {
        qWarning() << "Fail to write back" << ids.size() << "messages";
        requeue(ids);
        notifyUnwritten();
        return 0;
    }
    // A record without its row is inserted whole, which also writes its waiting changes.
    int written = 0;
    std::vector<QString> stored;
    QSqlQuery insert = m_db.messageTable().prepareInsert();
    for (const QString &id : unstored) {
        if (storeWith(insert, id) != MessageTable::InsertFailed)
            stored.push_back(id);
    }
    std::vector<QString> failed;
    QSqlQuery statement = m_db.messageTable().prepareUpdate();
    for (const QString &id : ids) {
        // Skipped even if its insert just failed: the id is still in m_unstored, and the later
        // insert will carry its changes too.
        if (holds(unstored, id))
            continue;
        if (updateWith(statement, id))
            ++written;
        else
            failed.push_back(id);
    }
    // Without the commit none of the writes above count, so all waiting ids go back, including
    // those whose statement succeeded.
    if (!m_db.endTransaction(true)) {
        qWarning() << "Fail to write back" << ids.size() << "messages";
        requeue(ids);
        notifyUnwritten();
        return 0;
    }
    // Only after the commit; dropped earlier, a failed commit would leave these records without a
    // row and unlisted.
    takeUnstored(stored);
    requeue(failed);
    if (!failed.empty() || stored.size() < unstored.size())
        notifyUnwritten();
    return written + int(stored.size());
}

// With a and b handed back while b and c were asked for meanwhile, the list becomes a, b, c.
void MessageCache::requeue(const std::vector<QString> &globalIds)
{
    if (globalIds.empty())
        return;
    QMutexLocker locker(&m_lock);
    // Ahead of those asked for meanwhile, each once; a record no longer cached has nothing
    // left to write.
    std::vector<QString> waiting;
    waiting.reserve(globalIds.size() + m_waitingUpdates.size());
    for (const QString &id : globalIds) {
        if (m_live.contains(id))
            waiting.push_back(id);
    }
    for (const QString &id : m_waitingUpdates)
        appendOnce(waiting, id);
    m_waitingUpdates.swap(waiting);
}

int MessageCache::waitingUpdates() const
{
    QMutexLocker locker(&m_lock);
    return int(m_waitingUpdates.size());
}

// An id in both lists counts once: with a and b unstored and b and c waiting, the result is 3, as
// b needs a single insert.
int MessageCache::unwrittenCount() const
{
    QMutexLocker locker(&m_lock);
    int count = int(m_unstored.size());
    for (const QString &id : m_waitingUpdates)
        count += holds(m_unstored, id) ? 0 : 1;
    return count;
}

// Takes no lock itself; callers hold m_lock across this check and what they do with the answer.
bool MessageCache::owesWrite(const QString &globalId) const
{
    return holds(m_unstored, globalId) || holds(m_waitingUpdates, globalId);
}

// Counts the live records that owe a write and those kept in m_owed for any account, and logs a
// total per conversation without message ids or text.
void MessageCache::reportUnwritten() const
{
    // Conversation (type, id) -> records that never reached their rows.
    QMap<QPair<int, int64_t>, int> counts;
    const auto count = [&counts](const Message *record) { ++counts[qMakePair(int(record->type), record->dialogId)]; };
    QMutexLocker locker(&m_lock);
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it) {
        if (owesWrite(it.key()))
            count(it.value());
    }
    for (const auto &entry : m_owed) {
        for (const Message *record : entry.second.records)
            count(record);
    }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        qWarning().nospace() << it.value() << " messages never written to the store, conversation " << it.key().second
                             << " of type " << it.key().first;
    }
}

// Deletes the row of a live message only; for an id that is not live it warns and leaves the table
// alone. The record itself stays in the cache until evict() or shrink() frees it.
void MessageCache::remove(const QString &globalId)
{
    {
        QMutexLocker locker(&m_lock);
        if (!m_live.contains(globalId)) {
            locker.unlock();
            qWarning() << "No cached message" << "to" << "remove";
            qCDebug(sensitiveCategory) << "No cached message" << globalId << "to" << "remove";
            return;
        }
    }
    m_db.messageTable().remove(globalId);
}

// Frees the record and forgets the writes it still owed; its row is not touched. Pointers to it
// held elsewhere are invalid afterwards.
void MessageCache::evict(Message *record)
{
    if (!record)
        return;
    QMutexLocker locker(&m_lock);
    if (!m_held.contains(record)) {
        qDebug() << "Evict a message the cache does not hold";
        return;
    }
    detach(record);
    release(record);
}

// Each lookup compares the pointer as well as the id, since a parked record and a live one can
// share an id and only the one passed in may be unlinked. The caller holds m_lock and frees the
// record afterwards.
void MessageCache::detach(Message *record)
{
    // A held record is in exactly one of the sets, under its id.
    const QString id = record->messageId;
    if (m_live.value(id) == record) {
        m_live.remove(id);
        dropId(m_unstored, id);
        dropId(m_waitingUpdates, id);
        return;
    }
    if (m_retired.value(id) == record) {
        m_retired.remove(id);
        return;
    }
    for (auto &entry : m_owed) {
        Owed &owed = entry.second;
        if (owed.records.value(id) == record) {
            owed.records.remove(id);
            dropId(owed.unstored, id);
            dropId(owed.waiting, id);
            return;
        }
    }
}

// Reaches the table only: live records of the conversation and their waiting writes stay as they
// are.
void MessageCache::clearDialog(MessageType type, int64_t dialogId)
{
    m_db.messageTable().clearDialog(type, dialogId);
}

void MessageCache::clearDialogKeepLast(MessageType type, int64_t dialogId)
{
    m_db.messageTable().clearDialogKeepLast(type, dialogId);
}

// True when neither the message nor its attachment has a step under way, so the record can be
// dropped and read again from its row. A sent message whose attachment is still in transfer is not
// finished; a failed one is. States not listed count as unfinished, which keeps the record in
// memory.
bool MessageCache::isFinished(const Message &record)
{
    switch (record.state) {
    case MessageSent:
    case MessageDecrypted:
    case MessageFailed:
        break;
    default:
        return false;
    }
    switch (record.body.attachment.state) {
    case AttachmentInvalid:
    case AttachmentNone:
    case AttachmentUploaded:
    case AttachmentDecrypted:
    case AttachmentForwarded:
    case AttachmentFailed:
        return true;
    default:
        return false;
    }
}

// Frees finished records outside the given conversation once the live count reaches the threshold.
// Message pointers kept from before may be invalid after this call, so ids are the lasting way to
// refer to a record.
void MessageCache::shrink(MessageType type, int64_t dialogId)
{
    if (liveCount() < m_shrinkThreshold)
        return;
    // A finished record may still wait for its write-back: it goes to its row first.
    flushUpdates();
    QMutexLocker locker(&m_lock);
    qDebug() << "Shrink message cache" << m_live.size();
    for (auto it = m_live.begin(); it != m_live.end();) {
        Message *record = it.value();
        const bool active = record->type == type && record->dialogId == dialogId;
        // A record without its row, or whose row lacks its last state, lives only here.
        if (active || owesWrite(record->messageId) || !isFinished(*record)) {
            ++it;
            continue;
        }
        // The entry is erased before the record is deleted, and erase() gives the next position,
        // so the loop goes on without the old iterator.
        it = m_live.erase(it);
        release(record);
    }
}

// Empties m_live at sign-out without freeing its records: those that owe a write go to m_owed
// under their account, the others to m_retired. All stay in m_held, so work still running can go
// on editing them by pointer.
void MessageCache::retire(int64_t account)
{
    QMutexLocker locker(&m_lock);
    Owed &owed = m_owed[account];
    // A second sign-out without a sign-in between keeps the newer record of an id.
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it) {
        const QString &id = it.key();
        const bool owes = owesWrite(id);
        if (Message *older = m_retired.take(id))
            release(older);
        if (owes) {
            if (Message *older = owed.records.take(id))
                release(older);
            owed.records.insert(id, it.value());
            if (holds(m_unstored, id))
                appendOnce(owed.unstored, id);
            if (holds(m_waitingUpdates, id))
                appendOnce(owed.waiting, id);
            // Both lists are copied, not merged, so after the next sign-in a record without a row
            // is still inserted and one with an outdated row is still updated.
            continue;
        }
        // The newer record owes nothing, so the older one must go together with its pending write,
        // which would otherwise put outdated content over the row.
        if (Message *older = owed.records.take(id)) {
            release(older);
            dropId(owed.unstored, id);
            dropId(owed.waiting, id);
        }
        m_retired.insert(id, it.value());
    }
    m_live.clear();
    m_unstored.clear();
    m_waitingUpdates.clear();
    m_retiredAccount = account;
    if (owed.records.isEmpty()) {
        // The reference owed is invalid from here on, hence the return.
        m_owed.erase(account);
        return;
    }
    // Their rows are written once the account signs in again and its store takes writes.
    qWarning() << "Keep" << owed.records.size() << "messages not written to the store for the next sign-in";
}

// For the same account, unfinished retired records become live again as the same objects, so
// pointers to them stay good; finished ones are freed, as their rows are complete. For another
// account all retired records are freed. Owed records are taken back only for the account given,
// and those of others keep waiting.
void MessageCache::restoreRetired(int64_t account)
{
    QMutexLocker locker(&m_lock);
    const bool sameAccount = account == m_retiredAccount;
    qDebug() << "Restore" << m_retired.size() << "retired messages:" << (sameAccount ? "same" : "another")
             << "account";
    for (Message *record : qAsConst(m_retired)) {
        if (!sameAccount || isFinished(*record)) {
            release(record);
            continue;
        }
        // A record loaded from the row before this call gives way to the parked one, which may be
        // further along than its row.
        Message *displaced = m_live.value(record->messageId);
        if (displaced && displaced != record)
            release(displaced);
        m_live.insert(record->messageId, record);
    }
    m_retired.clear();
    m_retiredAccount = -1;

    const auto owed = m_owed.find(account);
    if (owed == m_owed.end())
        return;
    qDebug() << "Take back" << owed->second.records.size() << "messages not written to the store";
    for (Message *record : qAsConst(owed->second.records)) {
        Message *displaced = m_live.value(record->messageId);
        if (displaced && displaced != record)
            release(displaced);
        m_live.insert(record->messageId, record);
    }
    // Nothing is written here; the ids join the live lists and go out with the next flush.
    for (const QString &id : owed->second.unstored)
        appendOnce(m_unstored, id);
    for (const QString &id : owed->second.waiting)
        appendOnce(m_waitingUpdates, id);
    m_owed.erase(owed);
}

// Gives up the unwritten changes of all signed-out accounts for good. Live and retired records are
// not affected.
void MessageCache::discardOwed()
{
    QMutexLocker locker(&m_lock);
    for (auto &entry : m_owed) {
        qWarning() << "Discard" << entry.second.records.size() << "messages not written to the store";
        for (Message *record : qAsConst(entry.second.records))
            release(record);
    }
    m_owed.clear();
}

// flushUpdates() begins a transaction of its own on the same MessageDB, and updateLater() and
// shrink() can call it.
bool MessageCache::beginTransaction()
{
    return m_db.beginTransaction();
}

bool MessageCache::endTransaction(bool commit)
{
    return m_db.endTransaction(commit);
}

// Rows whose JSON gives no record are skipped, so the result can be shorter than the query's.
std::vector<Message *> MessageCache::records(QSqlQuery query)
{
    std::vector<Message *> result;
    while (query.next()) {
        if (Message *record = fromRow(query))
            result.push_back(record);
    }
    return result;
}

// Loads each record into the cache on the way, so the ids returned can be used without another
// read unless a shrink comes between. The query is passed by value, but copies of a QSqlQuery
// share one result, so finish() below also ends the caller's.
std::vector<QString> MessageCache::ids(QSqlQuery query, int reserve)
{
    // The page statements select the ids alone, from an index; a record not cached yet is
    // then read by its id. Ids whose row gives no record are left out either way.
    const QSqlRecord columns = query.record();
    const int idColumn = columns.indexOf(QStringLiteral("global_id"));
    const bool wholeRows = columns.contains(QStringLiteral("json"));
    std::vector<QString> result;
    result.reserve(size_t(qMax(reserve, 0)));
    while (query.next()) {
        const QString id = query.value(idColumn).toString();
        if (wholeRows ? fromRow(query) != nullptr : message(id) != nullptr)
            result.push_back(id);
    }
    // The page statements stay prepared: theirs must not hold a read of the file.
    query.finish();
    return result;
}

Message *MessageCache::lastReceivedMessage(MessageType type, int64_t dialogId)
{
    QSqlQuery query = m_db.messageTable().selectLastReceived(type, dialogId);
    return query.next() ? fromRow(query) : nullptr;
}

std::vector<Message *> MessageCache::pendingIncomingMessages()
{
    return records(m_db.messageTable().selectPendingIncoming());
}

// A message already sent, whose row still says created because its update waits, is selected by
// the table but dropped by the check of the record's state.
std::vector<Message *> MessageCache::unsentMessages()
{
    std::vector<Message *> unsent = records(m_db.messageTable().selectUnsent());
    // The record wins over its row: one sent (or failed) since, whose row still waits for
    // that state, must not go out again.
    QMutexLocker locker(&m_lock);
    unsent.erase(std::remove_if(unsent.begin(), unsent.end(),
                                [](const Message *record) { return record->state != MessageCreated; }),
                 unsent.end());
    return unsent;
}

std::vector<QString> MessageCache::mediaMessageIds(MessageType type, int64_t dialogId)
{
    return ids(m_db.messageTable().selectMedia(type, dialogId), 0);
}

std::vector<QString> MessageCache::latestMessageIds(MessageType type, int64_t dialogId, int count)
{
    return ids(m_db.messageTable().selectLatest(type, dialogId, count), count);
}

std::vector<QString> MessageCache::messageIdsBefore(MessageType type, int64_t dialogId, int count,
                                                    const QString &globalId)
{
    return ids(m_db.messageTable().selectBefore(type, dialogId, count, globalId), count);
}

// Answered from the rows alone, as are the two counts below, so changes still waiting for a flush
// are not reflected.
QString MessageCache::firstUnreadMessageId(MessageType type, int64_t dialogId, int64_t afterTime)
{
    return m_db.messageTable().firstUnreadId(type, dialogId, afterTime);
}

int MessageCache::unreadCountAfter(MessageType type, int64_t dialogId, int64_t afterTime)
{
    return m_db.messageTable().unreadCount(type, dialogId, afterTime);
}

int MessageCache::messageCount(MessageType type, int64_t dialogId)
{
    return m_db.messageTable().messageCount(type, dialogId);
}

// Takes the lock itself, which is why shrink() asks for the count before locking.
int MessageCache::liveCount() const
{
    QMutexLocker locker(&m_lock);
    return m_live.size();
}

int MessageCache::retiredCount() const
{
    QMutexLocker locker(&m_lock);
    return m_retired.size();
}

} // namespace velmora
