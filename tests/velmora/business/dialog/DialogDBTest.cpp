// The "dialog" database of a signed-in account on its real encrypted file: the tables a
// fresh file gets, the upgrades of files written at 1.0 and 1.1, what each write of the
// conversation table sets, lenient loading, and the mention rows of every kind of dialog.

#include "DbTestSupport.h"
#include "DialogRecords.h"
#include "QtPrinters.h"
#include "business/dialog/DialogDB.h"
#include "business/message/MessageCache.h"
#include "business/message/MessageDB.h"

#include <QFile>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace velmora::test {
namespace {

// Drives the conversation and mention tables of one database object and compares whole rows, read
// back with plain SQL as text, so that a change to an unrelated column or row fails too. The
// fixture signs in and creates the tables before each of its tests. The upgrade test instead
// writes older schemas by hand under accounts of its own and lets createTables() bring them
// forward. Loading and mention queries go through the table classes, because their conversions and
// ordering are what is checked.
constexpr int64_t kAccount = 48001;

// Also runs statements that yield nothing, such as the DELETE and INSERT ones below. A failure is
// recorded without ending the test, and the list is then empty.
QStringList rows(DBBase &db, const QString &sql)
{
    QSqlQuery query = db.createQuery(__FILE__, __LINE__);
    EXPECT_TRUE(query.exec(sql)) << sql.toStdString();
    return rowsOf(query);
}

QStringList columnsOf(DBBase &db, const char *table)
{
    QStringList names;
    for (const QString &row : rows(db, QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(table))))
        names << row.section(QLatin1Char('|'), 1, 1);
    return names;
}

// The order matters: rows are inserted by position without a column list, and the two columns that
// upgrades add stand last, in the order they were added.
const QStringList kDialogColumns = {"id",      "type",           "top",   "silent",
                                    "unreads", "touch_timestamp", "draft", "first_unread_message"};

class DialogDBTest : public ::testing::Test {
protected:
    // createTables() needs the signed-in account, whose file it fills. A failed assertion here
    // keeps the test body from running.
    void SetUp() override
    {
        signIn(kAccount);
        ASSERT_TRUE(db.createTables());
    }

    // Sorted because SQL promises no order otherwise; id is a text column, so ids of one type sort
    // as text.
    QStringList dialogRows()
    {
        return rows(db, QStringLiteral("SELECT * FROM dialog ORDER BY type, id"));
    }

    DialogDB db;
    // Both references point into db, so they must stay declared after it.
    DialogTable &dialogs = db.dialogTable();
    UnreadAtTable &mentions = db.unreadAtTable();
};

TEST_F(DialogDBTest, FreshFileIsEncryptedWithBothTablesAtTheirVersions)
{
    EXPECT_EQ(columnsOf(db, "dialog"), kDialogColumns);
    EXPECT_EQ(columnsOf(db, "unread_at"), QStringList({"msg_id", "dialog_id", "type", "author_id", "timestamp"}));
    // seq|name|unique|..., then seqno|cid|name
    const QStringList indexes = rows(db, QStringLiteral("PRAGMA index_list(dialog)"));
    // A single index also shows that the table has no separate primary key index; uniqueness rests
    // on id and type together.
    ASSERT_EQ(indexes.size(), 1);
    EXPECT_TRUE(indexes[0].startsWith(QStringLiteral("0|dialog_tag_id_type|1|"))) << indexes[0].toStdString();
    EXPECT_EQ(rows(db, QStringLiteral("PRAGMA index_info(dialog_tag_id_type)")), QStringList({"0|0|id", "1|1|type"}));
    // The major version sits above the low 16 bits: 0x10002 is 65538, or 1.2, and 0x10000 is
    // 65536, or 1.0.
    EXPECT_EQ(db.versionTable().version(QStringLiteral("dialog")), 0x10002);
    EXPECT_EQ(db.versionTable().version(QStringLiteral("unread_at")), 0x10000);

    QFile file(databaseFile(kAccount, QStringLiteral("dialog")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A plain SQLite file starts with this text, so its absence shows that even the header is
    // encrypted.
    EXPECT_FALSE(file.read(16).startsWith("SQLite format 3"));
}

struct UpgradeCase {
    const char *name;
    // Run in order on the empty file; the version rows tell createTables() where the upgrade has
    // to start.
    std::vector<const char *> schema;
    // Whether the step from 1.0 to 1.1 is expected in the log; the step to 1.2 is expected for
    // both files.
    bool fromOneZero;
    const char *loadedRow;   // the old row after loading: id|type|top|silent|unreads|touch|draft|first
};

TEST(DialogDBUpgrade, OlderFilesGainTheMissingColumnsInOrderAndKeepTheirRows)
{
    const UpgradeCase cases[] = {
        {"written at 1.0",
         {"CREATE TABLE table_version (table_name TEXT PRIMARY KEY, version INTEGER)",
          "CREATE TABLE dialog (\"id\" TEXT, \"type\" INTEGER NOT NULL, \"top\" BOOLEAN, \"silent\" BOOLEAN, "
          "\"unreads\" INTEGER, \"touch_timestamp\" INTEGER)",
          "CREATE UNIQUE INDEX dialog_tag_id_type ON dialog (\"id\", \"type\")",
          "INSERT INTO table_version VALUES ('table_version', 65536)",
          "INSERT INTO table_version VALUES ('dialog', 65536)",
          "INSERT INTO dialog VALUES ('7', 1, 1, 0, 3, 500)"},
         true,
         "7|1|1|0|3|500||"},
        {"written at 1.1",
         {"CREATE TABLE table_version (table_name TEXT PRIMARY KEY, version INTEGER)",
          "CREATE TABLE dialog (\"id\" TEXT, \"type\" INTEGER NOT NULL, \"top\" BOOLEAN, \"silent\" BOOLEAN, "
          "\"unreads\" INTEGER, \"touch_timestamp\" INTEGER, \"draft\" TEXT)",
          "CREATE UNIQUE INDEX dialog_tag_id_type ON dialog (\"id\", \"type\")",
          "INSERT INTO table_version VALUES ('table_version', 65536)",
          "INSERT INTO table_version VALUES ('dialog', 65537)",
          "INSERT INTO dialog VALUES ('8', 2, 0, 1, 0, 600, 'typed')"},
         false,
         "8|2|0|1|0|600|typed|"},
    };
    // Every case gets its own account, 48002 and then 48003, and with it a file that no other case
    // has touched.
    int64_t account = kAccount + 1;
    for (const UpgradeCase &c : cases) {
        SCOPED_TRACE(c.name);
        signIn(account++);
        // Made after the sign-in, and also used to write the old schema, so that the old file
        // carries the account's key like a real one.
        DialogDB db;
        for (const char *sql : c.schema) {
            QSqlQuery query = db.createQuery(__FILE__, __LINE__);
            ASSERT_TRUE(query.exec(QString::fromLatin1(sql))) << sql;
        }

        LogCapture log;
        ASSERT_TRUE(db.createTables());
        // Upgrades go one version at a time: a file at 65536 logs a step to 65537 and another to
        // 65538, while one at 65537 logs only the second.
        EXPECT_EQ(log.contains(QStringLiteral("Upgrade dialog from 65536 to 65537")), c.fromOneZero);
        EXPECT_TRUE(log.contains(QStringLiteral("Upgrade dialog from 65537 to 65538")));
        EXPECT_EQ(columnsOf(db, "dialog"), kDialogColumns);
        EXPECT_EQ(db.versionTable().version(QStringLiteral("dialog")), 0x10002);
        EXPECT_EQ(db.versionTable().version(QStringLiteral("unread_at")), 0x10000);

        // The insert without a column list fits the upgraded table.
        db.dialogTable().insert(dialogOf(DialogTypeGroup, 99, 700));
        QStringList loaded;
        for (const Dialog &d : db.dialogTable().loadAll())
            loaded << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
                          .arg(d.id)
                          .arg(d.type)
                          .arg(int(d.top))
                          .arg(int(d.silent))
                          .arg(d.unreads)
                          .arg(d.touch_timestamp)
                          .arg(d.draft, d.first_unread_message);
        // The columns an upgrade added hold nothing for the old row and load as empty strings,
        // hence the two trailing bars of "7|1|1|0|3|500||". The old row comes first, ahead of the
        // one inserted after the upgrade.
        EXPECT_EQ(loaded, QStringList({QString::fromLatin1(c.loadedRow), QStringLiteral("99|2|0|0|0|700||")}));
    }
}

TEST_F(DialogDBTest, InsertTakesOnlyTheKeyAndTimeAndNeverReplacesARow)
{
    Dialog dialog = filledDialog(DialogTypeGroup, 9);
    dialog.touch_timestamp = 1000;
    dialogs.insert(dialog);
    // The record also had its flags, a count of 4, a draft and a first unread message set; none of
    // them reaches the row.
    EXPECT_EQ(dialogRows(), QStringList({"9|2|0|0|0|1000|NULL|NULL"}));

    dialog.touch_timestamp = 2000;
    LogCapture log;
    // The second insert meets the unique index on id and type. It fails and is logged, and the row
    // keeps the time 1000 rather than 2000.
    dialogs.insert(dialog);
    EXPECT_TRUE(log.contains(QStringLiteral("Fail to exec query")));
    EXPECT_EQ(dialogRows(), QStringList({"9|2|0|0|0|1000|NULL|NULL"}));
}

struct UpdateCase {
    const char *name;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*write)(DialogTable &, const Dialog &);
    const char *row;
};

TEST_F(DialogDBTest, EachWriteSetsItsColumnsOfThatDialogOnly)
{
    // Every field differs from the rows made by reset, whose flags and count are 0 and whose time
    // is 100, so any column a write touches shows up in the comparison.
    const Dialog changed = filledDialog(DialogTypeP2P, 7);
    // The same id as another type, and another id of the same type.
    const QStringList neighbours = {"8|1|0|0|0|100|NULL|NULL", "7|2|0|0|0|100|NULL|NULL"};

    const UpdateCase cases[] = {
        {"top", [](DialogTable &t, const Dialog &d) { t.setTop(d); }, "7|1|1|0|0|100|NULL|NULL"},
        {"silent", [](DialogTable &t, const Dialog &d) { t.setSilent(d); }, "7|1|0|1|0|100|NULL|NULL"},
        {"touch", [](DialogTable &t, const Dialog &d) { t.setTouchTimestamp(d); }, "7|1|0|0|0|900|NULL|NULL"},
        {"unreads", [](DialogTable &t, const Dialog &d) { t.setUnreads(d); }, "7|1|0|0|4|100|NULL|NULL"},
        {"draft", [](DialogTable &t, const Dialog &d) { t.setDraft(d); }, "7|1|0|0|0|100|hello|NULL"},
        {"unreads and first unread", [](DialogTable &t, const Dialog &d) { t.setUnreadsAndFirstUnread(d); },
         "7|1|0|0|4|100|NULL|g1"},
        {"on message", [](DialogTable &t, const Dialog &d) { t.updateOnMessage(d); }, "7|1|0|0|4|900|NULL|g1"},
    };
    // Puts back the same three rows before every case, so that no write shows up in the result of
    // the next.
    const auto reset = [this] {
        rows(db, QStringLiteral("DELETE FROM dialog"));
        dialogs.insert(dialogOf(DialogTypeP2P, 7, 100));
        dialogs.insert(dialogOf(DialogTypeP2P, 8, 100));
        dialogs.insert(dialogOf(DialogTypeGroup, 7, 100));
    };
    for (const UpdateCase &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.write(dialogs, changed);
        // The target sorts first as type 1, id 7. An update that matched on the id alone would
        // alter "7|2", and one that matched on the type alone would alter "8|1".
        EXPECT_EQ(dialogRows(), QStringList({QString::fromLatin1(c.row)}) + neighbours);
    }

    reset();
    dialogs.setDraft(changed);
    // Clearing leaves NULL, which the row text keeps apart from an empty string. The bare key is
    // enough to find the row.
    dialogs.clearDraft(dialogOf(DialogTypeP2P, 7));
    EXPECT_EQ(dialogRows().first(), QStringLiteral("7|1|0|0|0|100|NULL|NULL"));

    dialogs.setUnreads(changed);
    EXPECT_EQ(dialogs.unreads(dialogOf(DialogTypeP2P, 7)), 4);
    // There is no row for this type and id, which counts as zero unread rather than as an error.
    EXPECT_EQ(dialogs.unreads(dialogOf(DialogTypeSelf, 7)), 0);

    dialogs.remove(dialogOf(DialogTypeP2P, 7));
    EXPECT_EQ(dialogRows(), neighbours);
}

TEST_F(DialogDBTest, LoadingToleratesOddRows)
{
    const char *const inserts[] = {
        "INSERT INTO dialog VALUES ('12', 2, 1, 1, 6, 300, 'draft', 'g9')",
        "INSERT INTO dialog VALUES ('not a number', 1, 0, 0, -3, 5, NULL, '')",
        "INSERT INTO dialog VALUES ('9007199254740993', 0, 0, 0, 0, 1700000000123, NULL, NULL)",
    };
    // Written with plain SQL, since insert() could not store such values.
    for (const char *sql : inserts)
        rows(db, QString::fromLatin1(sql));

    const QVector<Dialog> loaded = dialogs.loadAll();
    ASSERT_EQ(loaded.size(), 3);
    EXPECT_EQ(loaded[0].id, 12);
    EXPECT_EQ(loaded[0].type, DialogTypeGroup);
    EXPECT_TRUE(loaded[0].top);
    EXPECT_TRUE(loaded[0].silent);
    EXPECT_EQ(loaded[0].unreads, 6);
    EXPECT_EQ(loaded[0].touch_timestamp, 300);
    EXPECT_EQ(loaded[0].draft, QStringLiteral("draft"));
    EXPECT_EQ(loaded[0].first_unread_message, QStringLiteral("g9"));
    // The table has no column for the last message, so a loaded record starts without one.
    EXPECT_TRUE(loaded[0].last_message_id.isEmpty());

    // The row is kept rather than skipped: an id that is not a number becomes 0, and the negative
    // count -3 becomes 0.
    EXPECT_EQ(loaded[1].id, 0);
    EXPECT_EQ(loaded[1].unreads, 0);
    EXPECT_TRUE(loaded[1].draft.isEmpty());
    EXPECT_TRUE(loaded[1].first_unread_message.isEmpty());

    // This is 2^53 + 1, which a double would round to 9007199254740992, so the id has to be read
    // as an integer. The time below likewise needs more than 32 bits.
    EXPECT_EQ(loaded[2].id, Q_INT64_C(9007199254740993));
    EXPECT_EQ(loaded[2].type, DialogTypeSelf);
    EXPECT_EQ(loaded[2].touch_timestamp, Q_INT64_C(1700000000123));
}

UnreadAt mention(const char *id, qint64 dialogId, qint32 type, qint64 author, qint64 timestamp)
{
    UnreadAt row;
    row.msg_id = QString::fromLatin1(id);
    row.dialog_id = dialogId;
    row.type = type;
    row.author_id = author;
    row.timestamp = timestamp;
    return row;
}

// Keeps the order that list() returned, so callers check the sorting too. The type is left out of
// the text.
QStringList listed(UnreadAtTable &table, const Dialog &dialog)
{
    QStringList result;
    for (const UnreadAt &row : table.list(dialog))
        result << QStringLiteral("%1|%2|%3|%4").arg(row.msg_id).arg(row.dialog_id).arg(row.author_id).arg(row.timestamp);
    return result;
}

TEST_F(DialogDBTest, MentionRowsAreKeptPerDialogNewestFirstAndRemovedUpToATime)
{
    const Dialog group = dialogOf(DialogTypeGroup, 7);
    const Dialog peer = dialogOf(DialogTypeP2P, 7);
    mentions.insert(mention("m1", 7, DialogTypeGroup, 5, 100));
    mentions.insert(mention("m2", 7, DialogTypeGroup, 6, 300));
    mentions.insert(mention("m3", 7, DialogTypeGroup, 5, 200));
    mentions.insert(mention("m4", 7, DialogTypeP2P, 7, 150));
    mentions.insert(mention("m1", 7, DialogTypeGroup, 8, 999));   // ignored: m1 has its row

    EXPECT_EQ(listed(mentions, group), QStringList({"m2|7|6|300", "m3|7|5|200", "m1|7|5|100"}));
    EXPECT_TRUE(mentions.hasRows(group));
    EXPECT_FALSE(mentions.hasRows(dialogOf(DialogTypeGroup, 8)));

    mentions.removeUpTo(group, 200);   // m3 sits exactly at the time
    // The rows at 100 and 200 go and the one at 300 stays, as the limit includes its own time.
    EXPECT_EQ(listed(mentions, group), QStringList({"m2|7|6|300"}));
    // The one-to-one dialog shares the id 7, and its row at 150 lies below the limit, but its type
    // keeps it out of the removal.
    EXPECT_EQ(listed(mentions, peer), QStringList({"m4|7|7|150"}));

    // A message id needs no dialog beside it, since a message has at most one mention row.
    mentions.removeByMessage(QStringLiteral("m2"));
    EXPECT_FALSE(mentions.hasRows(group));
    mentions.removeAll(peer);
    EXPECT_FALSE(mentions.hasRows(peer));
}

// The message type cannot stand in for the dialog type: the own dialog and a one-to-one dialog
// both hold MessageTypeP2P messages.
struct MentionCase {
    const char *name;
    MessageType messageType;
    Dialog dialog;
};

// A mention in the user's own dialog or the notification dialog is found by that dialog's
// queries, as in one-to-one and group dialogs.
TEST_F(DialogDBTest, MentionRowOfAMessageIsFoundByItsDialogOfEveryKind)
{
    MessageDB messages;
    ASSERT_TRUE(messages.createTables());
    MessageCache cache(messages);
    const MentionCase cases[] = {
        {"own", MessageTypeP2P, dialogOf(DialogTypeSelf, kAccount)},
        {"notification", MessageTypeNotification, dialogOf(DialogTypeNotification, 77)},
        {"one-to-one", MessageTypeP2P, dialogOf(DialogTypeP2P, 5)},
        {"group", MessageTypeGroup, dialogOf(DialogTypeGroup, 9)},
    };
    for (const MentionCase &c : cases) {
        SCOPED_TRACE(c.name);
        Message *message = cache.create(1, c.messageType);
        message->dialogId = c.dialog.id;
        message->realSourceId = 31;
        message->recvTimestamp = 5000;

        // The dialog is passed along so that the row is filed under the type its queries will ask
        // for.
        mentions.insert(UnreadAt::of(*message, c.dialog));
        EXPECT_EQ(listed(mentions, c.dialog), QStringList({message->messageId + QStringLiteral("|%1|31|5000").arg(c.dialog.id)}));
        EXPECT_TRUE(mentions.hasRows(c.dialog));
        mentions.removeUpTo(c.dialog, 5000);
        EXPECT_FALSE(mentions.hasRows(c.dialog));
        // Counts the whole table, so a row filed under another type or id would be noticed even
        // though the dialog's own query misses it.
        EXPECT_EQ(rows(db, QStringLiteral("SELECT count(*) FROM unread_at")), QStringList({"0"}));
    }
}

} // namespace
} // namespace velmora::test
