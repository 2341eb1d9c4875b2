// The message cache over a real encrypted database: creation and its ids, storing and
// looking up, the columns that win over the JSON, shrinking, retiring at sign-out and
// restoring at sign-in, and the queries that turn rows into cached records.

#include "MessageTestSupport.h"

#include "DbTestSupport.h"
#include "StoreWriteFault.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// Runs a MessageCache against its table and compares three views of a message: the pointer the
// cache holds, the row as plain SQL reads it, and the record a second MessageCache on the same
// database loads. A record goes from create to store, is altered through change, and reaches its
// row again through update or through updateLater and a flush. It leaves memory by shrink, evict
// or retire, and restoreRetired can bring retired ones back. store answers 2 for a new row, 1 for
// an id that has one already and 0 on failure.
const QRegularExpression kGlobalId(QStringLiteral("^[0-9a-f]{32}$"));

class MessageCacheTest : public MessageDbTest {
protected:
    // An unstored record of conversation (type, dialogId) in the given states.
    Message *record(const char *id, MessageType type, int64_t dialogId, MessageState state,
                    AttachmentState attachment = AttachmentNone, MessageCache *in = nullptr)
    {
        // create refuses an id that is already cached, so a repeated id gives null here; the check
        // is an EXPECT because ASSERT cannot be used in a function that returns a value. The
        // direction is 1 whatever the state, and the fields are set directly, without change,
        // before any store.
        Message *m = (in ? in : &cache)->create(1, type, QString::fromLatin1(id));
        EXPECT_NE(m, nullptr) << id;
        if (m) {
            m->dialogId = dialogId;
            m->state = state;
            m->body.attachment.state = attachment;
        }
        return m;
    }

    // Compares pointers, not contents. A lookup of an uncached id loads a new record from its row,
    // so finding the id would not show that the original record is the one held.
    bool cachedAs(const char *id, const Message *expected)
    {
        return cache.message(QString::fromLatin1(id)) == expected;
    }
};

// The first create passes no id and gets two generated ones, for the message and for its
// attachment file. The refusals that follow must leave the cached record as it was: the second
// create asks for direction 1, yet the record keeps direction 0 and its content.
TEST_F(MessageCacheTest, CreateGivesFreshIdsAndRefusesACachedOne)
{
    Message *m = cache.create(0, MessageTypeP2P);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(kGlobalId.match(m->messageId).hasMatch()) << m->messageId.toStdString();
    EXPECT_TRUE(kGlobalId.match(m->body.attachment.fileId).hasMatch());
    EXPECT_NE(m->body.attachment.fileId, m->messageId);
    m->body.content = "kept";

    LogCapture log;
    EXPECT_EQ(cache.create(1, MessageTypeGroup, m->messageId), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("Can't create message")));
    EXPECT_EQ(cache.message(m->messageId), m);
    EXPECT_EQ(m->direction, 0);
    EXPECT_EQ(m->body.content, QByteArray("kept"));
    EXPECT_EQ(cache.createFromJson(QJsonDocument(m->toJson()).toJson()), nullptr);
}

// store, update and remove take an id and tolerate one that is not cached, logging two lines per
// call, hence 6 for the three calls. remove deletes the row but leaves the record in memory, so
// the old pointer is still found afterwards.
TEST_F(MessageCacheTest, StoreUpdateRemoveAndLookUp)
{
    const QString id = QStringLiteral("m1");
    {
        LogCapture log;
        EXPECT_EQ(cache.store(id), 0);
        cache.update(id);
        cache.remove(id);
        EXPECT_EQ(log.lines().filter(QStringLiteral("No cached message")).size(), 6);   // warning and detail
    }
    Message *m = record("m1", MessageTypeP2P, 7, MessageDecrypted);
    EXPECT_EQ(cache.store(id), 2);

    cache.change(m, [](Message &r) { r.state = MessageFailed; });
    LogCapture log;
    // A second store is not an update: it answers 1, and the row keeps MessageDecrypted although
    // the record in memory is MessageFailed by now.
    EXPECT_EQ(cache.store(id), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Duplicate message")));
    EXPECT_EQ(scalar(QStringLiteral("SELECT state FROM message WHERE global_id='m1'")).toInt(), MessageDecrypted);

    cache.remove(id);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM message")).toInt(), 0);
    EXPECT_EQ(cache.message(id), m);
    EXPECT_EQ(cache.message(QString()), nullptr);
    EXPECT_EQ(cache.message(QStringLiteral("unknown")), nullptr);
    EXPECT_FALSE(cache.copy(QStringLiteral("unknown")).has_value());
    EXPECT_FALSE(cache.change(QStringLiteral("unknown"), [](Message &) {}));

    signOut();
    EXPECT_EQ(cache.store(id), 0);
}

TEST_F(MessageCacheTest, EveryContentTypeRoundTripsThroughTheDatabase)
{
    for (NormalContentType type :
         {ContentNone, ContentText, ContentImage, ContentVoice, ContentVideo, ContentWordDocument, ContentLink,
          ContentOtherFile, ContentUnsupported, ContentLocation, ContentAppShare, ContentTip, ContentAudioFile,
          ContentKeptTip}) {
        for (qint32 direction : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "content type " << type << " direction " << direction);
            Message *m = cache.create(direction, MessageTypeGroup);
            m->normalContentType = type;
            fillStoredFields(*m);
            ASSERT_EQ(cache.store(m->messageId), 2);

            // The reader starts empty and has to build the message from its row. Asking cache
            // instead would return m itself, and the comparison would hold whatever had been
            // written.
            MessageCache reader(db);
            const Message *read = reader.message(m->messageId);
            ASSERT_NE(read, nullptr);
            expectStoredFieldsEqual(*m, *read);
        }
    }
}

TEST_F(MessageCacheTest, ColumnsWinOverTheJsonUnlessTheRecordIsCached)
{
    Message *m = record("c1", MessageTypeP2P, 7, MessageDecrypted);
    m->normalContentType = ContentText;
    m->unread = true;
    ASSERT_EQ(cache.store(m->messageId), 2);
    // Changes the columns alone and leaves the JSON as store wrote it, so the values expected
    // below can come just from the columns: 13 is ContentOtherFile, 9 is MessageFailed and 14 is
    // AttachmentFailed.
    ASSERT_TRUE(run(QStringLiteral("UPDATE message SET normal_content_type=13, state=9, need_receipt=1, "
                                   "is_recall=1, att_state=14, unread=0")));

    MessageCache reader(db);
    const Message *read = reader.message(QStringLiteral("c1"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->normalContentType, ContentOtherFile);
    EXPECT_EQ(read->state, MessageFailed);
    EXPECT_TRUE(read->needReceipt);
    EXPECT_TRUE(read->isRecall);
    EXPECT_EQ(read->body.attachment.state, AttachmentFailed);
    EXPECT_FALSE(read->unread);

    // The record in memory wins over its row.
    QSqlQuery row = db.messageTable().selectByGlobalId(QStringLiteral("c1"));
    // The query has to stand on a row before fromRow can read it. That row now says MessageFailed,
    // but cache still holds m and gives it back untouched; otherwise an older row could overwrite
    // changes in memory that are not written yet.
    ASSERT_TRUE(row.next());
    EXPECT_EQ(cache.fromRow(row), m);
    EXPECT_TRUE(m->unread);
    EXPECT_EQ(m->state, MessageDecrypted);
}

// The threshold is 10. A record may go when its message state and its attachment state are both
// finished and it is outside the conversation named in the call. Type and dialog id together make
// a conversation, which is why group-7 goes while sent-7 stays.
TEST_F(MessageCacheTest, ShrinkWaitsForTheThresholdThenFreesFinishedRecordsOfOtherConversations)
{
    MessageCache small(db, 10);
    const auto add = [&](const char *id, MessageType type, int64_t dialog, MessageState state,
                         AttachmentState att = AttachmentNone) { return record(id, type, dialog, state, att, &small); };
    Message *sentElsewhere = add("sent-8", MessageTypeP2P, 8, MessageSent);
    Message *sending = add("sending-8", MessageTypeP2P, 8, MessageSending);
    Message *finishedHere = add("sent-7", MessageTypeP2P, 7, MessageSent);
    Message *downloading = add("downloading-8", MessageTypeP2P, 8, MessageDecrypted, AttachmentDownloading);
    Message *pending = add("pending-8", MessageTypeP2P, 8, MessageDecrypted, AttachmentPending);
    add("group-7", MessageTypeGroup, 7, MessageDecrypted, AttachmentDecrypted);
    add("failed-8", MessageTypeP2P, 8, MessageFailed, AttachmentFailed);
    add("forwarded-8", MessageTypeP2P, 8, MessageSent, AttachmentForwarded);
    add("uploading-8", MessageTypeP2P, 8, MessageSent, AttachmentUploading);
    ASSERT_EQ(small.liveCount(), 9);

    small.shrink(MessageTypeP2P, 7);
    EXPECT_EQ(small.liveCount(), 9);

    // The tenth record reaches the threshold, so the same call now frees four: sent-8, group-7,
    // failed-8 and forwarded-8. Besides the four records looked up below, uploading-8 and
    // created-8 remain, which makes six.
    add("created-8", MessageTypeP2P, 8, MessageCreated);
    small.shrink(MessageTypeP2P, 7);
    EXPECT_EQ(small.liveCount(), 6);
    for (const char *gone : {"sent-8", "group-7", "failed-8", "forwarded-8"})
        EXPECT_EQ(small.message(QString::fromLatin1(gone)), nullptr) << gone;
    EXPECT_EQ(small.message(QStringLiteral("sending-8")), sending);
    EXPECT_EQ(small.message(QStringLiteral("sent-7")), finishedHere);
    EXPECT_EQ(small.message(QStringLiteral("downloading-8")), downloading);
    EXPECT_EQ(small.message(QStringLiteral("pending-8")), pending);
    // sentElsewhere points to a freed record by now, so change must look the pointer up among the
    // records it holds and must not read through it.
    EXPECT_FALSE(small.change(sentElsewhere, [](Message &) {}));

    // Below the threshold again: nothing more goes.
    small.shrink(MessageTypeP2P, 1);
    EXPECT_EQ(small.liveCount(), 6);
}

// retire sets all four records aside for the account and leaves none live. restoreRetired for the
// same account takes back the three with work left and frees the failed one, which is finished and
// was never passed to store.
TEST_F(MessageCacheTest, SignInOfTheSameAccountTakesUnfinishedRecordsBack)
{
    Message *failed = record("failed", MessageTypeP2P, 7, MessageFailed);
    Message *encrypting = record("encrypting", MessageTypeP2P, 7, MessageEncrypting);
    Message *downloading = record("downloading", MessageTypeGroup, 3, MessageDecrypted, AttachmentDownloading);
    Message *stored = record("stored", MessageTypeP2P, 7, MessageEncrypted);
    ASSERT_EQ(cache.store(QStringLiteral("stored")), 2);

    cache.retire(kAccount);
    EXPECT_EQ(cache.liveCount(), 0);
    EXPECT_EQ(cache.retiredCount(), 4);
    EXPECT_EQ(cache.message(QStringLiteral("encrypting")), nullptr);

    // A lookup between sign-in and the restore loads its own record of a stored row; the
    // retired one, newer in memory, takes its place.
    Message *loaded = cache.message(QStringLiteral("stored"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(loaded, stored);

    // From here on loaded must not be used: its id belongs to stored again. The live count is
    // therefore 3, not 4.
    cache.restoreRetired(kAccount);
    EXPECT_EQ(cache.retiredCount(), 0);
    EXPECT_EQ(cache.liveCount(), 3);
    EXPECT_TRUE(cachedAs("encrypting", encrypting));
    EXPECT_TRUE(cachedAs("downloading", downloading));
    EXPECT_TRUE(cachedAs("stored", stored));
    EXPECT_FALSE(cache.change(failed, [](Message &) {}));
    EXPECT_EQ(cache.message(QStringLiteral("failed")), nullptr);
}

// None of these records was passed to store, so none has a refused insert to remember. A record
// that has one outlives the sign-in of another account, as
// ARecordThatCouldNotBeStoredIsInsertedByItsNextWrite shows.
TEST_F(MessageCacheTest, SignInOfAnotherAccountFreesEveryRetiredRecord)
{
    record("encrypting", MessageTypeP2P, 7, MessageEncrypting);
    record("downloading", MessageTypeP2P, 7, MessageDecrypted, AttachmentDownloading);
    record("sent", MessageTypeP2P, 7, MessageSent);
    cache.retire(kAccount);

    signIn(kAccount + 1);
    cache.restoreRetired(kAccount + 1);
    EXPECT_EQ(cache.liveCount(), 0);
    EXPECT_EQ(cache.retiredCount(), 0);
    EXPECT_EQ(cache.message(QStringLiteral("encrypting")), nullptr);

    // Nor does a later sign-in of the first account bring anything back.
    cache.retire(kAccount + 1);
    signIn(kAccount);
    cache.restoreRetired(kAccount);
    EXPECT_EQ(cache.liveCount(), 0);
}

TEST_F(MessageCacheTest, SecondSignOutKeepsTheNewerRecordOfAnId)
{
    Message *first = record("twice", MessageTypeP2P, 7, MessageEncrypting);
    cache.retire(kAccount);
    // create refuses the ids of live records, not of retired ones, so the same id can be taken
    // again after a sign-out.
    Message *second = record("twice", MessageTypeP2P, 7, MessageSending);
    ASSERT_NE(second, nullptr);
    record("only-second", MessageTypeP2P, 7, MessageSending);
    cache.retire(kAccount);
    // Two sign-outs retired three records, but the count is 2: the newer record of "twice"
    // replaced the first, which was freed. An id has at most one retired record, so a restore has
    // no choice to make.
    EXPECT_EQ(cache.retiredCount(), 2);
    EXPECT_FALSE(cache.change(first, [](Message &) {}));
    cache.restoreRetired(kAccount);
    EXPECT_TRUE(cachedAs("twice", second));
}

// evict ignores null and pointers it does not hold, and it reaches retired records as well as live
// ones. The live count of 1 after the first eviction is the record named "retired", which is still
// live until retire is called.
TEST_F(MessageCacheTest, EvictFreesAHeldRecordOnce)
{
    Message *live = record("live", MessageTypeP2P, 7, MessageSent);
    Message *retired = record("retired", MessageTypeP2P, 7, MessageSending);
    cache.evict(nullptr);
    cache.evict(live);
    EXPECT_EQ(cache.liveCount(), 1);
    EXPECT_EQ(cache.message(QStringLiteral("live")), nullptr);
    cache.evict(live);   // no longer held: left alone, not freed again
    EXPECT_EQ(cache.liveCount(), 1);

    cache.retire(kAccount);
    cache.evict(retired);
    EXPECT_EQ(cache.retiredCount(), 0);
    cache.restoreRetired(kAccount);
    EXPECT_EQ(cache.liveCount(), 0);
}

TEST_F(MessageCacheTest, QueriesLoadTheirRowsAsCachedRecordsAndSkipBrokenOnes)
{
    addAll({
        {"u1", 0, MessageTypeP2P, 7, ContentText, MessageCreated},
        {"img", 1, MessageTypeP2P, 7, ContentImage, MessageDecrypted, AttachmentDecrypted},
        {"in1", 1, MessageTypeP2P, 7, ContentText, MessageRecvd, AttachmentNone, true},
        {"gimg", 1, MessageTypeGroup, 7, ContentImage, MessageDecrypted, AttachmentDecrypted},
        {"u2", 0, MessageTypeP2P, 8, ContentText, MessageCreated},
    });
    // The columns are filled in and just the json text cannot be parsed, so a count can include
    // this row while a query that has to build a record from it must leave it out.
    ASSERT_TRUE(run(QStringLiteral("INSERT INTO message (global_id, dialog_id, type, direction, normal_content_type, "
                                   "state, att_state, json) VALUES ('broken', '7', 1, 0, 1, 1, 1, 'no json')")));
    MessageCache reader(db);

    const std::vector<Message *> unsent = reader.unsentMessages();
    ASSERT_EQ(unsent.size(), 2u);
    EXPECT_EQ(unsent[0]->messageId, QStringLiteral("u1"));
    EXPECT_EQ(unsent[1]->messageId, QStringLiteral("u2"));
    EXPECT_EQ(reader.message(QStringLiteral("u1")), unsent[0]);

    const std::vector<Message *> pending = reader.pendingIncomingMessages();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0]->messageId, QStringLiteral("in1"));

    const Message *last = reader.lastReceivedMessage(MessageTypeP2P, 7);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->messageId, QStringLiteral("in1"));
    EXPECT_EQ(reader.lastReceivedMessage(MessageTypeP2P, 9), nullptr);

    EXPECT_EQ(reader.mediaMessageIds(MessageTypeP2P, 7), std::vector<QString>{QStringLiteral("img")});
    EXPECT_EQ(reader.mediaMessageIds(MessageTypeGroup, 7), std::vector<QString>{QStringLiteral("gimg")});
    EXPECT_EQ(reader.messageIdsBefore(MessageTypeP2P, 7, 5, QStringLiteral("img")),
              std::vector<QString>{QStringLiteral("u1")});
    EXPECT_EQ(reader.latestMessageIds(MessageTypeP2P, 7, -1), std::vector<QString>{});
    // Four rows belong to this conversation: u1, img, in1 and broken. in1 is left out, here as in
    // the id list below, which gives 3.
    EXPECT_EQ(reader.messageCount(MessageTypeP2P, 7), 3);   // counts rows, the broken one too

    // Id lists load their records too.
    MessageCache pages(db);
    EXPECT_EQ(pages.latestMessageIds(MessageTypeP2P, 7, 5),
              (std::vector<QString>{QStringLiteral("img"), QStringLiteral("u1")}));
    EXPECT_EQ(pages.liveCount(), 2);
}

TEST_F(MessageCacheTest, TransactionsBracketStores)
{
    record("t1", MessageTypeP2P, 7, MessageRecvd);
    record("t2", MessageTypeP2P, 7, MessageRecvd);
    ASSERT_TRUE(cache.beginTransaction());
    EXPECT_EQ(cache.store(QStringLiteral("t1")), 2);
    // Passing false rolls the insert of t1 back and still answers true: the answer tells whether
    // ending the transaction worked, not whether rows were kept. Both stores answer 2, so the
    // table has to show the difference.
    EXPECT_TRUE(cache.endTransaction(false));
    ASSERT_TRUE(cache.beginTransaction());
    EXPECT_EQ(cache.store(QStringLiteral("t2")), 2);
    EXPECT_TRUE(cache.endTransaction(true));
    EXPECT_EQ(scalar(QStringLiteral("SELECT group_concat(global_id) FROM message")).toString(), QStringLiteral("t2"));
}

TEST_F(MessageCacheTest, StoreAllInsertsInOrderAndStopsAtTheFirstFailure)
{
    for (const char *id : {"a", "b", "c", "d", "bad", "e"})
        record(id, MessageTypeP2P, 7, MessageRecvd);
    ASSERT_EQ(cache.store(QStringLiteral("b")), 2);
    // The trigger makes SQLite refuse the insert of this one id and accept the others, so the
    // batch fails in the middle.
    ASSERT_TRUE(run(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON message WHEN NEW.global_id='bad' "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    const auto ids = [](std::initializer_list<const char *> names) {
        std::vector<QString> list;
        for (const char *name : names)
            list.push_back(QString::fromLatin1(name));
        return list;
    };
    // b has a row already and answers 1; a duplicate does not stop the batch.
    EXPECT_EQ(cache.storeAll(ids({"a", "b", "c"})), (std::vector<int>{2, 1, 2}));
    // The result has one entry per id tried, so a list shorter than the request shows where it
    // stopped. d stays written although bad fails after it, and e is not tried.
    EXPECT_EQ(cache.storeAll(ids({"d", "bad", "e"})), (std::vector<int>{2, 0}));
    EXPECT_EQ(cache.storeAll(ids({"unknown", "e"})), (std::vector<int>{0}));
    // The inner query sorts by row id, so the string shows the order of insertion: b from the
    // single store, a and c from the first batch, d from the second. e is missing because it stood
    // behind a failure both times.
    EXPECT_EQ(scalar(QStringLiteral("SELECT group_concat(global_id) FROM (SELECT global_id FROM message ORDER BY id)"))
                  .toString(),
              QStringLiteral("b,a,c,d"));
}

// update writes at once; updateLater just notes the id, and flushUpdates writes the noted records
// and answers how many it wrote. The state 8 counted here is MessageDecrypted.
TEST_F(MessageCacheTest, WriteBacksWaitForAFlushThatWritesTheRecordsAsTheyAreThen)
{
    const auto stateOf = [this](const QString &id) {
        return scalar(QStringLiteral("SELECT state FROM message WHERE global_id='%1'").arg(id)).toInt();
    };
    const auto decryptedRows = [this] {
        return scalar(QStringLiteral("SELECT count(*) FROM message WHERE state=8")).toInt();
    };
    // Twenty stored as received, then decrypted in memory.
    std::vector<QString> ids;
    for (int i = 0; i < 20; ++i) {
        ids.push_back(QStringLiteral("w%1").arg(i));
        Message *m = record(qPrintable(ids.back()), MessageTypeP2P, 7, MessageRecvd);
        ASSERT_EQ(cache.store(ids.back()), 2);
        cache.change(m, [](Message &r) { r.state = MessageDecrypted; });
    }

    // Asked twice, written once; a change after the request is written too.
    cache.updateLater(ids[0]);
    cache.updateLater(ids[1]);
    cache.updateLater(ids[0]);
    cache.change(ids[1], [](Message &r) { r.state = MessageFailed; });
    EXPECT_EQ(stateOf(ids[0]), MessageRecvd);
    // Three requests name two ids, hence 2. ids[1] is written as MessageFailed, the state it was
    // given after its request.
    EXPECT_EQ(cache.flushUpdates(), 2);
    EXPECT_EQ(stateOf(ids[0]), MessageDecrypted);
    EXPECT_EQ(stateOf(ids[1]), MessageFailed);
    EXPECT_EQ(cache.flushUpdates(), 0);

    // A direct update takes a waiting write-back with it.
    cache.updateLater(ids[2]);
    cache.update(ids[2]);
    EXPECT_EQ(stateOf(ids[2]), MessageDecrypted);
    EXPECT_EQ(cache.waitingUpdates(), 0);

    // The twentieth waiting write-back flushes the batch by itself.
    for (int i = 3; i < 19; ++i)
        cache.updateLater(ids[size_t(i)]);
    // The loop queued ids 3 to 18, sixteen of them; these three make nineteen, one short of a
    // batch.
    cache.updateLater(ids[0]);
    cache.updateLater(ids[1]);
    cache.updateLater(ids[2]);
    // The 2 are ids[0] and ids[2] from the earlier writes, as ids[1] is stored as MessageFailed.
    // For the same reason the full batch of twenty brings the count to 19 and not to 20.
    EXPECT_EQ(decryptedRows(), 2);
    cache.updateLater(ids[19]);
    EXPECT_EQ(cache.waitingUpdates(), 0);
    EXPECT_EQ(decryptedRows(), 19);

    // A sign-out keeps the waiting write-backs for the account's next sign-in; without a
    // database they keep waiting, with a warning.
    cache.updateLater(ids[1]);
    cache.retire(kAccount);
    EXPECT_EQ(cache.waitingUpdates(), 0);
    cache.restoreRetired(kAccount);
    EXPECT_EQ(cache.waitingUpdates(), 1);
    Message *late = record("late", MessageTypeP2P, 7, MessageRecvd);
    ASSERT_EQ(cache.store(QStringLiteral("late")), 2);
    cache.change(late, [](Message &r) { r.state = MessageDecrypted; });
    cache.updateLater(QStringLiteral("late"));
    signOut();
    LogCapture log;
    EXPECT_EQ(cache.flushUpdates(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Fail to write back")));
    // The two are ids[1], whose request came back with the restore, and late.
    EXPECT_EQ(cache.waitingUpdates(), 2);
    cache.retire(kAccount);
    EXPECT_EQ(cache.waitingUpdates(), 0);
}

// The store refuses writes (a full disk, a database turned read-only): a flush keeps what
// it could not write waiting, and writes it once the store takes writes again.
TEST_F(MessageCacheTest, AFlushThatCannotWriteKeepsItsRowsWaiting)
{
    const QStringList ids{QStringLiteral("f0"), QStringLiteral("f1"), QStringLiteral("f2")};
    for (const QString &id : ids) {
        Message *m = record(qPrintable(id), MessageTypeP2P, 7, MessageRecvd);
        ASSERT_EQ(cache.store(id), 2);
        cache.change(m, [](Message &r) { r.state = MessageDecrypted; });
        cache.updateLater(id);
    }
    StoreWriteFault fault(databaseFile(kAccount, QStringLiteral("message")), kAccount);
    // Armed after the stores, because the rows have to exist before an update of them can be
    // refused. Three requests are well below the batch of twenty, so none has been flushed yet.
    ASSERT_TRUE(fault.arm(StoreWriteFault::Updates));
    EXPECT_EQ(cache.flushUpdates(), 0);
    EXPECT_EQ(cache.waitingUpdates(), 3);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM message WHERE state=8")).toInt(), 0);

    ASSERT_TRUE(fault.lift());
    EXPECT_EQ(cache.flushUpdates(), 3);
    EXPECT_EQ(cache.waitingUpdates(), 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM message WHERE state=8")).toInt(), 3);
}

// A record whose insert was refused lives on in the cache: its next write inserts it as it
// is then (a direct update or a flush) and shrinking keeps it. A sign-out keeps it for the
// account's next sign-in, whoever signs in between; what is still unwritten is named, by
// conversation, for the end of the program.
TEST_F(MessageCacheTest, ARecordThatCouldNotBeStoredIsInsertedByItsNextWrite)
{
    StoreWriteFault fault(databaseFile(kAccount, QStringLiteral("message")), kAccount);
    ASSERT_TRUE(fault.arm(StoreWriteFault::Inserts));
    MessageCache small(db, 1);
    Message *direct = record("u1", MessageTypeP2P, 7, MessageCreated, AttachmentNone, &small);
    Message *flushed = record("u2", MessageTypeP2P, 7, MessageCreated, AttachmentNone, &small);
    Message *dropped = record("u3", MessageTypeP2P, 7, MessageCreated, AttachmentNone, &small);
    for (const char *id : {"u1", "u2", "u3"})
        EXPECT_EQ(small.store(QString::fromLatin1(id)), 0) << id;
    // MessageFailed is a finished state, so without the refused inserts the shrink below would
    // free all three. It also differs from the MessageCreated they had when store was called, so
    // the rows show which moment was written.
    for (Message *m : {direct, flushed, dropped})
        small.change(m, [](Message &r) { r.state = MessageFailed; });
    small.shrink(MessageTypeP2P, 8);
    EXPECT_EQ(small.liveCount(), 3);

    ASSERT_TRUE(fault.lift());
    small.update(QStringLiteral("u1"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT state FROM message WHERE global_id='u1'")).toInt(), MessageFailed);
    // No updateLater was called for u2 and u3: the refused insert alone makes them wait for a
    // flush. u1 is not among the 2, as update has inserted it already.
    EXPECT_EQ(small.flushUpdates(), 2);
    EXPECT_EQ(scalar(QStringLiteral("SELECT group_concat(global_id) FROM (SELECT global_id FROM message ORDER BY id)"))
                  .toString(),
              QStringLiteral("u1,u2,u3"));
    EXPECT_EQ(small.flushUpdates(), 0);
    small.shrink(MessageTypeP2P, 8);
    EXPECT_EQ(small.liveCount(), 0);

    ASSERT_TRUE(fault.arm(StoreWriteFault::Inserts));
    Message *kept = record("u4", MessageTypeP2P, 7, MessageFailed, AttachmentNone, &small);
    EXPECT_EQ(small.store(QStringLiteral("u4")), 0);
    small.retire(kAccount);
    small.restoreRetired(kAccount + 1);
    // u4 is held for its own account, so it is neither counted nor found by id while the other
    // account is in. reportUnwritten still names it, since it covers the records set aside for
    // other accounts too.
    EXPECT_EQ(small.unwrittenCount(), 0);
    EXPECT_EQ(small.message(QStringLiteral("u4")), nullptr);
    LogCapture log;
    small.reportUnwritten();
    EXPECT_TRUE(log.contains(QStringLiteral("1 messages never written to the store, conversation 7 of type 1")));
    small.retire(kAccount + 1);

    ASSERT_TRUE(fault.lift());
    small.restoreRetired(kAccount);
    // The restore brings back the same record, not a copy, so the pointer taken before the
    // sign-out works again.
    EXPECT_TRUE(small.change(kept, [](Message &) {}));
    EXPECT_EQ(small.flushUpdates(), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT state FROM message WHERE global_id='u4'")).toInt(), MessageFailed);
    log.clear();
    small.reportUnwritten();
    EXPECT_FALSE(log.contains(QStringLiteral("never written")));
}

// Both records are finished and outside conversation 7, so the shrink may free them while their
// newest state exists just in memory. Freed first, they would leave their rows at MessageRecvd,
// and a later flush would look for ids that are no longer cached, which the log check rules out.
TEST_F(MessageCacheTest, ShrinkWritesBackWaitingRecordsBeforeFreeingThem)
{
    MessageCache small(db, 2);
    for (const char *id : {"s1", "s2"}) {
        Message *m = record(id, MessageTypeP2P, 8, MessageRecvd, AttachmentNone, &small);
        ASSERT_EQ(small.store(QString::fromLatin1(id)), 2);
        small.change(m, [](Message &r) { r.state = MessageDecrypted; });
        small.updateLater(QString::fromLatin1(id));
    }
    LogCapture log;
    small.shrink(MessageTypeP2P, 7);
    EXPECT_EQ(small.liveCount(), 0);
    EXPECT_EQ(small.flushUpdates(), 0);
    EXPECT_FALSE(log.contains(QStringLiteral("No cached message")));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM message WHERE state=8")).toInt(), 2);
}

} // namespace
} // namespace velmora::test
