/*
 * Prepares a signed-in account with its tables, lets tests insert records through a cache, and
 * reads the outcome back with plain SQL on the same database object. Records added through the
 * fixture therefore pass through the message code, while the SQL helpers look at the rows without
 * it. The two free functions work as a pair around a round trip: one loads a record with values
 * that are easy to lose or confuse, the other compares the copy that came back. That comparison
 * follows the expected record's content type and direction, so both must be set correctly on it
 * beforehand.
 */
#include "MessageTestSupport.h"

#include "DbTestSupport.h"

#include <QSqlQuery>
#include <QVariant>

namespace velmora::test {

// A fatal failure here makes GoogleTest skip the test body, so no test runs against tables that
// could not be created.
void MessageDbTest::SetUp()
{
    signIn(kAccount);
    ASSERT_TRUE(db.createTables());
}

Message *MessageDbTest::add(const RowSpec &spec)
{
    return addRow(cache, spec);
}

void MessageDbTest::addAll(const std::vector<RowSpec> &specs)
{
    for (const RowSpec &spec : specs)
        add(spec);
}

// The query must already be executed and must select a column called global_id. A failed query
// gives an empty list, just like one without rows, so an empty result alone does not prove that
// the SQL ran.
QStringList MessageDbTest::idsOf(QSqlQuery query)
{
    QStringList ids;
    while (query.next())
        ids << query.value(QStringLiteral("global_id")).toString();
    return ids;
}

// A failed statement and an empty result both return an invalid QVariant. Its toInt() is 0, so a
// test that expects 0 should check isValid() as well.
QVariant MessageDbTest::scalar(const QString &sql)
{
    QSqlQuery query = db.createQuery(__FILE__, __LINE__);
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

bool MessageDbTest::run(const QString &sql)
{
    QSqlQuery query = db.createQuery(__FILE__, __LINE__);
    return query.exec(sql);
}

// Direction, type, content type and message id are left as the caller set them. Set the direction
// first, because the state chosen below depends on it.
void fillStoredFields(Message &m)
{
    m.controlType = 1;
    m.controlContentType = 7;
    m.durationType = 2;
    m.cipherTextType = CipherTextEncrypted;
    m.cipherTextVersion = CipherLibrary;
    m.state = m.direction == 0 ? MessageSending : MessageDecrypting;
    m.reason = ReasonHttp;
    m.dialogId = 9007199254740993LL;   // not a double: decimal text keeps it exact
    m.sourceId = 11;
    m.realSourceId = 12;
    m.targetId = -13;
    // This is 2^62 + 1, which a double would round to 2^62, so a detour through floating point
    // shows up as a wrong last digit.
    m.workId = 4611686018427387905LL;
    m.reserved = QStringLiteral("{\"k\":1}");
    m.isReceipt = true;
    m.needReceipt = true;
    m.isRecall = true;
    m.unsupported = true;
    m.removeOrigin = true;
    // The five timestamps differ in their last digit, so two swapped fields fail the comparison.
    m.createdTimestamp = 1700000000001;
    m.sentTimestamp = 1700000000002;
    m.localReplyTimestamp = 1700000000003;
    m.serverReplyTimestamp = 1700000000004;
    m.unread = false;
    m.recvTimestamp = 1700000000005;

    MessageBody &b = m.body;
    static const char content[] = "text \x00\xff 张三";
    // The explicit length keeps the zero byte inside the text and drops just the terminator. Built
    // from the bare pointer, the array would end after "text ".
    b.content = QByteArray(content, sizeof(content) - 1);
    b.extension = QStringLiteral("{\"app\":\"x\"}");
    b.title = QStringLiteral("title");
    b.description = QStringLiteral("description");
    b.url = QStringLiteral("https://example.org/a");
    b.imageUrl = QStringLiteral("https://example.org/i.png");
    b.latitude = QStringLiteral("39.9");
    b.longitude = QStringLiteral("116.4");
    b.address = QStringLiteral("北京%@#%建国路");
    b.originId = QStringLiteral("77");
    b.originName = QStringLiteral("李四");
    b.permission = 3;

    MessageAttachment &a = b.attachment;
    a.state = AttachmentDownloading;
    a.id = 0xfedcba9876543210ULL;   // above the signed range
    a.fileId = QStringLiteral("0123456789abcdef0123456789abcdef");
    a.filename = QStringLiteral("报告 1.pdf");
    a.width = 640;
    a.height = 480;
    // The length is given because the third byte is zero; without it the key would shrink to two
    // bytes.
    a.key = QByteArray("\x01\x02\x00\xfe", 4);
    a.cipherTextVersion = CipherV1Attachment;
    a.thumbState = AttachmentDecrypted;
    a.thumbWidth = 64;
    a.thumbHeight = 48;
    a.listened = true;
    a.duration = 17;
}

// EXPECT rather than ASSERT lets one run report each field that differs. The branches test the
// expected record, so a wrong type or direction in the actual one cannot switch off a check.
void expectStoredFieldsEqual(const Message &e, const Message &a)
{
    EXPECT_EQ(a.direction, e.direction);
    EXPECT_EQ(a.type, e.type);
    EXPECT_EQ(a.controlType, e.controlType);
    EXPECT_EQ(a.normalContentType, e.normalContentType);
    EXPECT_EQ(a.controlContentType, e.controlContentType);
    EXPECT_EQ(a.durationType, e.durationType);
    EXPECT_EQ(a.cipherTextType, e.cipherTextType);
    EXPECT_EQ(a.cipherTextVersion, e.cipherTextVersion);
    EXPECT_EQ(a.state, e.state);
    EXPECT_EQ(a.reason, e.reason);
    EXPECT_EQ(a.messageId, e.messageId);
    EXPECT_EQ(a.dialogId, e.dialogId);
    EXPECT_EQ(a.sourceId, e.sourceId);
    EXPECT_EQ(a.realSourceId, e.realSourceId);
    EXPECT_EQ(a.targetId, e.targetId);
    EXPECT_EQ(a.workId, e.workId);
    EXPECT_EQ(a.reserved, e.reserved);
    EXPECT_EQ(a.isReceipt, e.isReceipt);
    EXPECT_EQ(a.needReceipt, e.needReceipt);
    EXPECT_EQ(a.isRecall, e.isRecall);
    EXPECT_EQ(a.unsupported, e.unsupported);

    const MessageBody &eb = e.body;
    const MessageBody &ab = a.body;
    EXPECT_EQ(ab.content, eb.content);
    EXPECT_EQ(ab.extension, eb.extension);
    EXPECT_EQ(ab.originId, eb.originId);
    EXPECT_EQ(ab.originName, eb.originName);
    EXPECT_EQ(ab.permission, eb.permission);
    if (e.normalContentType == ContentLink) {
        EXPECT_EQ(ab.title, eb.title);
        EXPECT_EQ(ab.description, eb.description);
        EXPECT_EQ(ab.url, eb.url);
        EXPECT_EQ(ab.imageUrl, eb.imageUrl);
    }
    if (e.normalContentType == ContentLocation) {
        EXPECT_EQ(ab.latitude, eb.latitude);
        EXPECT_EQ(ab.longitude, eb.longitude);
        EXPECT_EQ(ab.address, eb.address);
    }
    // Each direction has its own timestamps. What fillStoredFields put into the other direction's
    // fields is not compared.
    if (e.direction == 0) {
        EXPECT_EQ(a.removeOrigin, e.removeOrigin);
        EXPECT_EQ(a.createdTimestamp, e.createdTimestamp);
        EXPECT_EQ(a.sentTimestamp, e.sentTimestamp);
        EXPECT_EQ(a.localReplyTimestamp, e.localReplyTimestamp);
        EXPECT_EQ(a.serverReplyTimestamp, e.serverReplyTimestamp);
    } else {
        EXPECT_EQ(a.unread, e.unread);
        EXPECT_EQ(a.recvTimestamp, e.recvTimestamp);
    }

    const MessageAttachment &ea = eb.attachment;
    const MessageAttachment &aa = ab.attachment;
    if (e.hasFile()) {
        EXPECT_EQ(aa.state, ea.state);
        EXPECT_EQ(aa.id, ea.id);
        EXPECT_EQ(aa.filename, ea.filename);
        EXPECT_EQ(aa.width, ea.width);
        EXPECT_EQ(aa.height, ea.height);
        EXPECT_EQ(aa.key, ea.key);
        EXPECT_EQ(aa.cipherTextVersion, ea.cipherTextVersion);
        EXPECT_EQ(aa.listened, ea.listened);
        EXPECT_EQ(aa.duration, ea.duration);
    }
    if (e.hasThumbnail()) {
        EXPECT_EQ(aa.thumbState, ea.thumbState);
        EXPECT_EQ(aa.thumbWidth, ea.thumbWidth);
        EXPECT_EQ(aa.thumbHeight, ea.thumbHeight);
    }
    // The file id is shared by the file and its thumbnail, so either one is enough to require it.
    if (e.hasFile() || e.hasThumbnail()) {
        EXPECT_EQ(aa.fileId, ea.fileId);
    }
}

} // namespace velmora::test
