// The "message" database of a signed-in account, on its real encrypted file: the rows
// each query selects, the writes, the 1.0 to 1.1 upgrade and the virtual groups.

#include "MessageTestSupport.h"

#include "DbTestSupport.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>

namespace velmora::test {
namespace {

using Table = MessageTable;

// Tests fill the table through addAll(), call one method of table() and compare global ids.
// idsOf() keeps the order of the result, so each expected list checks the sorting as well as the
// selection. The upgrade tests further down do without this fixture, because they must write an
// old schema before createTables() runs.
class MessageDBTest : public MessageDbTest {
protected:
    Table &table() { return db.messageTable(); }

    // Reads the column with its own SQL, so the check does not depend on the unread queries under
    // test. Ordering by id gives the order of insertion.
    QStringList unreadIds()
    {
        QSqlQuery query = db.createQuery(__FILE__, __LINE__);
        query.exec(QStringLiteral("SELECT global_id FROM message WHERE unread=1 ORDER BY id"));
        return idsOf(query);
    }

    // Rows of one-to-one conversation 7 and its neighbours: group 7 and peer 8.
    void addConversation()
    {
        const MessageType p2p = MessageTypeP2P;
        // The columns are id, direction (1 incoming, 0 outgoing), type, conversation, content,
        // message state, attachment state, unread, recalled and time. Most rows differ from a
        // neighbour in one respect that some query must notice: r3 is recalled, r12 has no
        // content, r6 and r7 are not decrypted yet, and r10 has the number 7 but is a group.
        // Adding a row changes several expected lists.
        addAll({
            {"r1", 1, p2p, 7, ContentText, MessageDecrypted, AttachmentNone, true, false, 100},
            {"r2", 0, p2p, 7, ContentImage, MessageSent, AttachmentUploaded, false, false, 200},
            {"r3", 1, p2p, 7, ContentImage, MessageDecrypted, AttachmentDecrypted, false, true, 300},
            {"r4", 0, p2p, 7, ContentVideo, MessageFailed, AttachmentFailed, false, false, 400},
            {"r5", 1, p2p, 7, ContentVideo, MessageFailed, AttachmentFailed, true, false, 500},
            {"r6", 1, p2p, 7, ContentText, MessageRecvd, AttachmentNone, true, false, 600},
            {"r7", 1, p2p, 7, ContentText, MessageDecrypting, AttachmentNone, true, false, 700},
            {"r8", 1, p2p, 7, ContentImageAlt, MessageDecrypted, AttachmentPending, true, false, 800},
            {"r9", 0, p2p, 7, ContentText, MessageCreated, AttachmentNone, false, false, 900},
            {"r10", 1, MessageTypeGroup, 7, ContentImage, MessageDecrypted, AttachmentDecrypted, true, false, 1000},
            {"r11", 1, p2p, 8, ContentText, MessageDecrypted, AttachmentNone, true, false, 1100},
            {"r12", 1, p2p, 7, ContentNone, MessageDecrypted, AttachmentNone, true, false, 1200},
            {"r13", 1, p2p, 7, ContentTip, MessageDecrypted, AttachmentNone, false, false, 1300},
            {"r14", 0, p2p, 8, ContentText, MessageCreated, AttachmentNone, false, false, 1400},
        });
    }
};

// The query is a function, so it runs inside the loop, under the trace that names its case.
struct QueryCase {
    const char *name;
    std::function<QSqlQuery(Table &)> query;
    QStringList ids;
};

TEST_F(MessageDBTest, EachQuerySelectsItsRowsInItsOrder)
{
    addConversation();
    const MessageType p2p = MessageTypeP2P;
    // Conversation pages run newest first and leave out r6, r7 (not decrypted) and r12 (no
    // content). Media and unsent rows run oldest first. Media drops the recalled r3 and the failed
    // incoming r5 but keeps r4, a failed message of one's own. Unsent takes created rows, not the
    // failed r4. "before r8" excludes r8 itself, and an unknown id gives no rows instead of the
    // newest page.
    const QueryCase cases[] = {
        {"last received", [=](Table &t) { return t.selectLastReceived(p2p, 7); }, {"r13"}},
        {"last received of peer 8", [=](Table &t) { return t.selectLastReceived(p2p, 8); }, {"r11"}},
        {"pending incoming", [](Table &t) { return t.selectPendingIncoming(); }, {"r8", "r6"}},
        {"unsent", [](Table &t) { return t.selectUnsent(); }, {"r9", "r14"}},
        {"media", [=](Table &t) { return t.selectMedia(p2p, 7); }, {"r2", "r4", "r8"}},
        {"media of the group with the same id", [](Table &t) { return t.selectMedia(MessageTypeGroup, 7); }, {"r10"}},
        {"latest", [=](Table &t) { return t.selectLatest(p2p, 7, 100); },
         {"r13", "r9", "r8", "r5", "r4", "r3", "r2", "r1"}},
        {"latest three", [=](Table &t) { return t.selectLatest(p2p, 7, 3); }, {"r13", "r9", "r8"}},
        {"latest none", [=](Table &t) { return t.selectLatest(p2p, 7, 0); }, {}},
        {"before r8", [=](Table &t) { return t.selectBefore(p2p, 7, 2, QStringLiteral("r8")); }, {"r5", "r4"}},
        {"before an unknown id", [=](Table &t) { return t.selectBefore(p2p, 7, 10, QStringLiteral("nope")); }, {}},
        {"by global id", [](Table &t) { return t.selectByGlobalId(QStringLiteral("r4")); }, {"r4"}},
    };
    for (const QueryCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idsOf(c.query(table())), c.ids);
    }

    // Unread counts look at DECRYPTED content rows only, newer than the time given.
    EXPECT_EQ(table().firstUnreadId(p2p, 7, 0), QStringLiteral("r1"));
    // The time is exclusive: with 100, r1 itself no longer counts and r8 is the first. With 800
    // none is left, and the result is an empty string.
    EXPECT_EQ(table().firstUnreadId(p2p, 7, 100), QStringLiteral("r8"));
    EXPECT_EQ(table().firstUnreadId(p2p, 7, 800), QString());
    EXPECT_EQ(table().unreadCount(p2p, 7, 0), 2);
    EXPECT_EQ(table().unreadCount(p2p, 7, 100), 1);
    EXPECT_EQ(table().unreadCount(MessageTypeGroup, 7, 0), 1);
    // Nine of the eleven rows of this conversation, one more than selectLatest returns. The count
    // and the pages do not use the same filter, so one cannot stand in for the other.
    EXPECT_EQ(table().messageCount(p2p, 7), 9);
    EXPECT_EQ(table().messageCount(MessageTypeGroup, 7), 1);
    EXPECT_EQ(table().messageCount(p2p, 9), 0);
}

// An attachment whose download an earlier run left unfinished (killed or signed out in
// its download, decryption or renaming) is taken up again like one still waiting;
// finished, failed and outgoing ones are not.
TEST_F(MessageDBTest, PendingIncomingRowsIncludeAttachmentsLeftInTheirDownload)
{
    const MessageType p2p = MessageTypeP2P;
    // Fields left out at the end take their defaults. The messages themselves are decrypted in all
    // incoming rows, so only direction and attachment state decide here.
    addAll({
        {"waiting", 1, p2p, 7, ContentPdf, MessageDecrypted, AttachmentPending},
        {"downloading", 1, p2p, 7, ContentImage, MessageDecrypted, AttachmentDownloading},
        {"downloaded", 1, p2p, 7, ContentVideo, MessageDecrypted, AttachmentDownloaded},
        {"decrypting", 1, p2p, 7, ContentVoice, MessageDecrypted, AttachmentDecrypting},
        {"decrypted", 1, p2p, 7, ContentPdf, MessageDecrypted, AttachmentDecrypted},
        {"failed", 1, p2p, 7, ContentPdf, MessageDecrypted, AttachmentFailed},
        {"recalled", 1, p2p, 7, ContentPdf, MessageDecrypted, AttachmentNone, false, true},
        {"uploading", 0, p2p, 7, ContentPdf, MessageCreated, AttachmentUploading},
        {"sent-downloading", 0, p2p, 7, ContentPdf, MessageSent, AttachmentDownloading},
    });
    // The reverse of the order of insertion, newest first. "sent-downloading" has a matching
    // attachment state but is outgoing, which shows that the direction is checked too.
    EXPECT_EQ(idsOf(table().selectPendingIncoming()),
              QStringList({"decrypting", "downloaded", "downloading", "waiting"}));
}

TEST_F(MessageDBTest, MarkAsReadClearsOnlyDecryptedAndFailedRows)
{
    addConversation();
    // Unread before the call are r1, r5, r6, r7, r8, r10, r11 and r12. Cleared are r1, r8 and r12
    // (decrypted, r12 even without content) and r5 (failed). r6 and r7 stay unread because they
    // have not been shown yet; r10 and r11 belong to other conversations.
    table().markAsRead(MessageTypeP2P, 7);
    EXPECT_EQ(unreadIds(), QStringList({"r6", "r7", "r10", "r11"}));
}

TEST_F(MessageDBTest, ClearingKeepsKeptTipsAndOptionallyTheNewestRow)
{
    // Each call adds a text (a), a kept tip (b), a text of peer 8 (c) and an ordinary tip (d), in
    // that order, so d is the newest row of conversation 7.
    const auto fill = [this](const char *prefix) {
        const QString p = QString::fromLatin1(prefix);
        const MessageType p2p = MessageTypeP2P;
        // The rows hold plain char pointers, so the byte arrays need a name and must live until
        // addAll() returns.
        const std::vector<QByteArray> ids = {(p + "a").toLatin1(), (p + "b").toLatin1(), (p + "c").toLatin1(),
                                             (p + "d").toLatin1()};
        addAll({
            {ids[0].constData(), 1, p2p, 7, ContentText, MessageDecrypted},
            {ids[1].constData(), 1, p2p, 7, ContentKeptTip, MessageDecrypted},
            {ids[2].constData(), 1, p2p, 8, ContentText, MessageDecrypted},
            {ids[3].constData(), 1, p2p, 7, ContentTip, MessageDecrypted},
        });
    };
    const auto remaining = [this] {
        QSqlQuery query = db.createQuery(__FILE__, __LINE__);
        query.exec(QStringLiteral("SELECT global_id FROM message ORDER BY id"));
        return idsOf(query);
    };

    fill("k");
    table().clearDialogKeepLast(MessageTypeP2P, 7);
    // ka is deleted. kb stays as a kept tip, kc belongs to peer 8, and kd stays only because it is
    // the newest row.
    EXPECT_EQ(remaining(), QStringList({"kb", "kc", "kd"}));

    fill("c");
    table().clearDialog(MessageTypeP2P, 7);
    // The same kd goes now, along with ca and cd: without the keep-last rule an ordinary tip has
    // no protection. Both kept tips and both rows of peer 8 remain.
    EXPECT_EQ(remaining(), QStringList({"kb", "kc", "cb", "cc"}));
}

TEST_F(MessageDBTest, InsertReportsDuplicatesAndKeepsTheFirstRow)
{
    // A second cache on the same database gives two separate records with one id, so the collision
    // happens in the table.
    MessageCache other(db);
    Message *first = cache.create(1, MessageTypeP2P, QStringLiteral("dup"));
    first->state = MessageDecrypted;
    Message *second = other.create(1, MessageTypeP2P, QStringLiteral("dup"));
    second->state = MessageFailed;

    EXPECT_EQ(table().insert(*first, "{}"), Table::Inserted);
    EXPECT_EQ(table().insert(*second, "{}"), Table::InsertDuplicate);
    // The first record was decrypted and the second failed, so the state shows which one the table
    // holds: the duplicate overwrote nothing.
    EXPECT_EQ(scalar(QStringLiteral("SELECT state FROM message WHERE global_id='dup'")).toInt(), MessageDecrypted);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM message")).toInt(), 1);

    // Signed out, the same record reports InsertFailed and not InsertDuplicate. Callers can thus
    // tell a message they already have from one that could not be written.
    signOut();
    EXPECT_EQ(table().insert(*second, "{}"), Table::InsertFailed);
}

TEST_F(MessageDBTest, RowsCarryTheRecordsColumns)
{
    Message *out = cache.create(0, MessageTypeGroup, QStringLiteral("out"));
    out->dialogId = 1234567890123;
    out->unread = true;   // never stored for an outgoing row
    out->needReceipt = true;
    out->body.attachment.state = AttachmentUploading;
    out->state = MessageSending;
    out->sentTimestamp = 1700000000123;
    ASSERT_EQ(cache.store(QStringLiteral("out")), 2);

    QSqlQuery row = table().selectByGlobalId(QStringLiteral("out"));
    ASSERT_TRUE(row.next());
    // dialog_id is a text column. The value is beyond 32 bits, so a cut to int on the way would
    // show here, as it would in the time below.
    EXPECT_EQ(row.value(QStringLiteral("dialog_id")).toString(), QStringLiteral("1234567890123"));
    // The numbers are spelled out on purpose where enum names would do: they are what existing
    // files contain, so renumbering an enum must fail here.
    EXPECT_EQ(row.value(QStringLiteral("type")).toInt(), 2);
    EXPECT_EQ(row.value(QStringLiteral("direction")).toInt(), 0);
    EXPECT_EQ(row.value(QStringLiteral("state")).toInt(), 4);
    EXPECT_EQ(row.value(QStringLiteral("need_receipt")).toInt(), 1);
    EXPECT_EQ(row.value(QStringLiteral("is_recall")).toInt(), 0);
    EXPECT_EQ(row.value(QStringLiteral("att_state")).toInt(), 7);
    EXPECT_EQ(row.value(QStringLiteral("unread")).toInt(), 0);
    // Taken from sentTimestamp, as the server has not answered yet.
    EXPECT_EQ(row.value(QStringLiteral("timestamp")).toLongLong(), 1700000000123);

    // update writes every column again.
    cache.change(out, [](Message &m) {
        m.state = MessageSent;
        m.serverReplyTimestamp = 1700000000999;
        m.isRecall = true;
    });
    cache.update(QStringLiteral("out"));
    // 5 is MessageSent. The time column has moved from the sending time ending in 123 to the
    // server's ending in 999, so a sent message is sorted by the server's clock.
    EXPECT_EQ(scalar(QStringLiteral("SELECT state || ',' || is_recall || ',' || timestamp FROM message")).toString(),
              QStringLiteral("5,1,1700000000999"));
}

QStringList columnsOf(DBBase &db, const char *table)
{
    QSqlQuery query = db.createQuery(__FILE__, __LINE__);
    query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(table)));
    QStringList names;
    while (query.next())
        names << query.value(QStringLiteral("name")).toString();
    return names;
}

// Runs the statements in order on this thread's connection; false (with a failure) at the
// first that fails.
template <size_t N>
bool runAll(DBBase &db, const char *const (&statements)[N])
{
    for (const char *sql : statements) {
        // A query object of its own for each statement, so none is still open when the next one
        // alters the schema.
        QSqlQuery query = db.createQuery(__FILE__, __LINE__);
        if (!query.exec(QString::fromLatin1(sql))) {
            ADD_FAILURE() << sql;
            return false;
        }
    }
    return true;
}

TEST(MessageDBUpgrade, VersionOneZeroKeepsItsMessagesAndEmptiesVirtualGroups)
{
    // The database as version 1.0 wrote it: message without unread and timestamp, an
    // older virtual_group, both recorded at 0x10000.
    const char *const oldSchema[] = {
        "CREATE TABLE table_version (table_name TEXT PRIMARY KEY, version INTEGER)",
        "CREATE TABLE message (id INTEGER PRIMARY KEY, global_id TEXT NOT NULL, dialog_id TEXT, type INTEGER, "
        "direction INTEGER NOT NULL, normal_content_type INTEGER, state INTEGER, need_receipt BOOLEAN, "
        "is_recall BOOLEAN, att_state INTEGER, json TEXT)",
        "CREATE UNIQUE INDEX idx_message_global_id ON message (global_id)",
        "CREATE INDEX idx_message_dialog_id_type ON message (dialog_id, type)",
        "CREATE INDEX idx_message_normal_content_type_dialog_id ON message (normal_content_type, dialog_id)",
        "CREATE TABLE virtual_group (account_id INTEGER PRIMARY KEY, virtual_group_id TEXT NOT NULL)",
        "INSERT INTO table_version VALUES ('table_version', 65536)",
        "INSERT INTO table_version VALUES ('message', 65536)",
        "INSERT INTO table_version VALUES ('virtual_group', 65536)",
        "INSERT INTO message (global_id, dialog_id, type, direction, normal_content_type, state, need_receipt, "
        "is_recall, att_state, json) VALUES ('old1', '7', 1, 1, 1, 8, 0, 0, 1, "
        "'{\"messageId\":\"old1\",\"type\":1,\"direction\":1,\"normalContentType\":1,\"state\":8,"
        "\"content\":\"aGk=\",\"dialogId\":\"7\",\"recv\":{\"unread\":true,\"timestamp\":\"5\"}}')",
        "INSERT INTO message (global_id, dialog_id, type, direction, normal_content_type, state, need_receipt, "
        "is_recall, att_state, json) VALUES ('old2', '7', 1, 0, 1, 5, 0, 0, 1, "
        "'{\"messageId\":\"old2\",\"type\":1,\"direction\":0,\"normalContentType\":1,\"state\":5}')",
        "INSERT INTO virtual_group VALUES (7, 'vg-old')",
    };
    // The sign-in comes first because the database belongs to the signed-in account. The old
    // schema is then written before createTables(), which has to find it in place in order to
    // upgrade.
    signIn(kAccount);
    MessageDB db;
    ASSERT_TRUE(runAll(db, oldSchema));

    ASSERT_TRUE(db.createTables());
    // 0x10001 is version 1.1; the old schema recorded 65536, which is 0x10000.
    EXPECT_EQ(db.versionTable().version(QStringLiteral("message")), 0x10001);
    EXPECT_EQ(db.versionTable().version(QStringLiteral("virtual_group")), 0x10001);
    EXPECT_TRUE(columnsOf(db, "message").contains(QStringLiteral("unread")));
    EXPECT_TRUE(columnsOf(db, "message").contains(QStringLiteral("timestamp")));
    EXPECT_TRUE(columnsOf(db, "virtual_group").contains(QStringLiteral("cipher_text_version")));
    // -1 means no entry: vg-old is gone, although the messages were kept.
    EXPECT_EQ(db.virtualGroupTable().select(7).accountId, -1);

    // The rows stay. They have no unread or time value: the unread queries never pick
    // them, and their records read as read.
    MessageCache cache(db);
    EXPECT_EQ(db.messageTable().messageCount(MessageTypeP2P, 7), 2);
    // Even from -1 nothing counts: the added columns are NULL in old rows, and a comparison with
    // NULL is not true in SQL.
    EXPECT_EQ(db.messageTable().unreadCount(MessageTypeP2P, 7, -1), 0);
    const std::optional<Message> old1 = cache.copy(QStringLiteral("old1"));
    ASSERT_TRUE(old1.has_value());
    // The JSON carries the content in base64: "aGk=" is "hi". The received time comes from the
    // JSON as well, where 5 is written as a string.
    EXPECT_EQ(old1->body.content, QByteArray("hi"));
    EXPECT_EQ(old1->recvTimestamp, 5);
    // The JSON of old1 says unread is true, but the column decides. Otherwise the upgrade could
    // bring back long-read messages as new.
    EXPECT_FALSE(old1->unread);
    // The JSON of old2 has neither content nor conversation, and the record must load all the
    // same.
    ASSERT_NE(cache.message(QStringLiteral("old2")), nullptr);
}

TEST(MessageDBUpgrade, AVersionOneOneFileGetsThePageIndexAndPagesReadItAlone)
{
    // Version 1.1 as files were made before the page index: the three indexes only.
    const char *const oldSchema[] = {
        "CREATE TABLE table_version (table_name TEXT PRIMARY KEY, version INTEGER)",
        "CREATE TABLE message (id INTEGER PRIMARY KEY, global_id TEXT NOT NULL, dialog_id TEXT, type INTEGER, "
        "direction INTEGER NOT NULL, normal_content_type INTEGER, state INTEGER, need_receipt BOOLEAN, "
        "is_recall BOOLEAN, att_state INTEGER, unread BOOLEAN, timestamp INTEGER, json TEXT)",
        "CREATE UNIQUE INDEX idx_message_global_id ON message (global_id)",
        "CREATE INDEX idx_message_dialog_id_type ON message (dialog_id, type)",
        "CREATE INDEX idx_message_normal_content_type_dialog_id ON message (normal_content_type, dialog_id)",
        "INSERT INTO table_version VALUES ('table_version', 65536)",
        "INSERT INTO table_version VALUES ('message', 65537)",
    };
    signIn(kAccount);
    MessageDB db;
    ASSERT_TRUE(runAll(db, oldSchema));
    // Returns -1 when the query gives no row, so a failed lookup is not taken for a missing index,
    // which is 0.
    const auto indexCount = [&db] {
        QSqlQuery query = db.createQuery(__FILE__, __LINE__);
        query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name='idx_message_dialog_page'"));
        return query.next() ? query.value(0).toInt() : -1;
    };
    // Makes sure the index really is absent beforehand; otherwise the check after createTables()
    // would prove nothing.
    ASSERT_EQ(indexCount(), 0);

    ASSERT_TRUE(db.createTables());
    EXPECT_EQ(indexCount(), 1);
    // The version was 65537, which is 0x10001, before the call too. The index is therefore added
    // without a version step, and a file already at 1.1 still receives it.
    EXPECT_EQ(db.versionTable().version(QStringLiteral("message")), 0x10001);

    // A page is answered by the index, without reading a row of the table.
    const QString page = db.messageTable().selectBefore(MessageTypeP2P, 7, 10, QStringLiteral("m")).lastQuery();
    QSqlQuery plan = db.createQuery(__FILE__, __LINE__);
    // The placeholders are replaced by 1 because nothing is bound here.
    ASSERT_TRUE(plan.exec(QStringLiteral("EXPLAIN QUERY PLAN ")
                          + QString(page).replace(QRegularExpression(QStringLiteral(":\\w+")), QStringLiteral("1"))));
    ASSERT_TRUE(plan.next());
    // Column 3 holds the description of the plan step. COVERING is the word that counts: SQLite
    // uses it when the index alone supplies the columns, while a plain INDEX would mean a table
    // lookup for each row.
    EXPECT_TRUE(plan.value(3).toString().contains(QStringLiteral("COVERING INDEX idx_message_dialog_page")))
        << plan.value(3).toString().toStdString();
}

TEST(MessageDBUpgrade, VersionOneZeroReadPositionsAreDroppedAndLearnedAgain)
{
    const char *const oldSchema[] = {
        "CREATE TABLE table_version (table_name TEXT PRIMARY KEY, version INTEGER)",
        "CREATE TABLE message_sync (session_type INTEGER, session_id INTEGER, read_ts INTEGER)",
        "INSERT INTO table_version VALUES ('table_version', 65536)",
        "INSERT INTO table_version VALUES ('message_sync', 65536)",
        "INSERT INTO message_sync VALUES (2, 7, 1000)",
    };
    signIn(kAccount);
    MessageDB db;
    ASSERT_TRUE(runAll(db, oldSchema));

    // The one old position, for conversation 7 of type 2, is discarded by this upgrade and not
    // converted.
    ASSERT_TRUE(db.createTables());
    EXPECT_EQ(db.versionTable().version(QStringLiteral("message_sync")), 0x10001);
    // Compares the full list in order, so a leftover or renamed column is noticed too.
    EXPECT_EQ(columnsOf(db, "message_sync"), QStringList({"session_type", "session_id", "read_ts", "synced"}));
    EXPECT_TRUE(db.messageSyncTable().selectAll().empty());
    // A row written without a synced value counts as synced; one position per conversation.
    QSqlQuery plain = db.createQuery(__FILE__, __LINE__);
    ASSERT_TRUE(plain.exec(QStringLiteral("INSERT INTO message_sync (session_type, session_id, read_ts) VALUES (1, 7, 5)")));
    // The pair (1, 7) exists already and must be rejected; a second row would leave it open which
    // read position holds.
    EXPECT_FALSE(plain.exec(QStringLiteral("INSERT INTO message_sync (session_type, session_id) VALUES (1, 7)")));
    ASSERT_EQ(db.messageSyncTable().selectAll().size(), 1u);
    EXPECT_TRUE(db.messageSyncTable().selectAll().front().synced);
    // A version above the known ones is returned as it came, with no step run.
    EXPECT_EQ(db.messageSyncTable().upgrade(0x10002), 0x10002);
}

TEST_F(MessageDBTest, UpgradeStepsReportWhatTheyReached)
{
    // upgrade() takes the version a table has and returns the one it reached. Beyond the last step
    // (0x10002) or before the first (0x0ffff) there is nothing to do, so the input comes back.
    EXPECT_EQ(table().upgrade(0x10002), 0x10002);
    EXPECT_EQ(db.virtualGroupTable().upgrade(0x0ffff), 0x0ffff);
    // The columns exist already, so adding them fails and the version stays.
    EXPECT_EQ(table().upgrade(0x10000), 0x10000);
    // Succeeds on a table that is already current, unlike the message table: this step does not
    // depend on the new column being absent.
    EXPECT_EQ(db.virtualGroupTable().upgrade(0x10000), 0x10001);
}

TEST_F(MessageDBTest, VirtualGroupsAreStoredPerPeer)
{
    VirtualGroupTable &groups = db.virtualGroupTable();
    // A peer without an entry gives a filled-in default and no error, so callers must test
    // accountId for -1 before using the rest.
    const VirtualGroupEntry none = groups.select(5);
    EXPECT_EQ(none.accountId, -1);
    EXPECT_TRUE(none.virtualGroupId.isEmpty());
    EXPECT_EQ(none.cipherTextVersion, 0);

    groups.store({5, QStringLiteral("vg-5"), 6});
    groups.store({6, QStringLiteral("vg-6"), 6});
    // Replaces the whole entry of peer 5. The text version falls from 6 to 1, so the last store
    // wins and versions are not compared.
    groups.store({5, QStringLiteral("vg-5b"), 1});
    const VirtualGroupEntry five = groups.select(5);
    EXPECT_EQ(five.accountId, 5);
    EXPECT_EQ(five.virtualGroupId, QStringLiteral("vg-5b"));
    EXPECT_EQ(five.cipherTextVersion, 1);
    EXPECT_EQ(groups.select(6).virtualGroupId, QStringLiteral("vg-6"));
    groups.remove(6);
    EXPECT_EQ(groups.select(6).accountId, -1);

    // The entries kept in memory are the rows of the file: another object reads the same.
    MessageDB other;
    // A second object has no entries from the stores above, so what it reads comes from the file:
    // both the replacement and the removal were written through.
    EXPECT_EQ(other.virtualGroupTable().select(5).virtualGroupId, QStringLiteral("vg-5b"));
    EXPECT_EQ(other.virtualGroupTable().select(6).accountId, -1);
    // What the file holds once the kept entries are forgotten.
    QSqlQuery change = db.createQuery(__FILE__, __LINE__);
    // Changes the row behind the object's back. Until forget() is called, select() may still
    // answer from memory with vg-5b; afterwards it must read the file again.
    ASSERT_TRUE(change.exec(QStringLiteral("UPDATE virtual_group SET virtual_group_id='vg-5c' WHERE account_id=5")));
    groups.forget();
    EXPECT_EQ(groups.select(5).virtualGroupId, QStringLiteral("vg-5c"));
}

} // namespace
} // namespace velmora::test
