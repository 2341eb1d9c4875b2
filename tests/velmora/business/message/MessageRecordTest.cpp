// The message record on its own: construction, log names, content predicates, display
// time and wire state, @-mentions, and the JSON column written and read back.

#include "MessageTestSupport.h"

#include "DbTestSupport.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <set>

namespace velmora::test {
namespace {

// Pins down how a message record starts out, answers questions about itself and survives storage.
// The fixture's tests take records from a cache, overwrite their public fields and compare the
// results with literal tables, while the name and content-type checks call free or static
// functions and need no database. For storage, a record goes through toJson() to bytes and back
// through createFromJson() in a second cache, and toCompactJson() is held to the same bytes.
// Tables run inside a single test, so a trace or a streamed value names the failing row.
class MessageRecordTest : public ::testing::Test {
protected:
    MessageDB db;
    MessageCache cache{db};
    MessageCache otherCache{db};
};

// The first four fields after the name are input and expected values mixed: direction and type go
// into create(), while state, durationType and warns are what must come out.
struct ConstructionCase {
    const char *name;
    qint32 direction;
    MessageType type;
    MessageState state;
    qint32 durationType;
    bool warns;
};

// Directions 0 and 1 pick the starting state. Direction 2 is accepted without a warning but leaves
// the state invalid, whereas -1 or an invalid type also logs a warning and leaves durationType at
// 0 instead of 1. Even a rejected pair yields a record, not null.
TEST_F(MessageRecordTest, ConstructionSetsStateByDirection)
{
    const ConstructionCase cases[] = {
        {"outgoing", 0, MessageTypeP2P, MessageCreated, 1, false},
        {"incoming", 1, MessageTypeGroup, MessageRecvd, 1, false},
        {"other direction", 2, MessageTypeP2P, MessageStateInvalid, 1, false},
        {"invalid direction", -1, MessageTypeP2P, MessageStateInvalid, 0, true},
        {"invalid type", 0, MessageTypeInvalid, MessageStateInvalid, 0, true},
    };
    for (const ConstructionCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so that a warning logged by one row is not counted for the next.
        LogCapture log;
        // The clock is read on both sides of create(), so the creation time can be checked as a
        // range without a fixed clock.
        const int64_t before = QDateTime::currentMSecsSinceEpoch();
        const Message *m = cache.create(c.direction, c.type);
        const int64_t after = QDateTime::currentMSecsSinceEpoch();
        // A failure here leaves the whole table, not just this row, because the checks below
        // dereference the pointer.
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->state, c.state);
        EXPECT_EQ(m->durationType, c.durationType);
        EXPECT_EQ(m->controlType, 0);
        EXPECT_EQ(log.contains(QStringLiteral("Invalid message direction or type")), c.warns);
        // Only a record that starts as MessageCreated is stamped at construction; an incoming one
        // keeps 0 here.
        if (c.state == MessageCreated) {
            EXPECT_GE(m->createdTimestamp, before);
            EXPECT_LE(m->createdTimestamp, after);
        } else {
            EXPECT_EQ(m->createdTimestamp, 0);
        }
        // Initial values of the table of fields.
        EXPECT_EQ(m->dialogId, -1);
        // These hold for the rejected rows too. A record read from JSON differs: a missing workId
        // comes out as 0 there, not -1.
        EXPECT_EQ(m->workId, -1);
        EXPECT_TRUE(m->unread);
        EXPECT_EQ(m->body.attachment.width, -1);
        EXPECT_EQ(m->body.attachment.thumbHeight, -1);
        EXPECT_EQ(m->body.attachment.state, AttachmentInvalid);
    }
}

// The valid numbers have gaps: type 4 is unknown although 100 has a name, so a single upper bound
// would not do for types. States end at 9 and attachment states at 14, and the next number up
// gives the error text.
TEST(MessageNames, LogNamesAndTheirOutOfRangeText)
{
    const QString internal = QStringLiteral("<INTERNAL ERROR>");
    EXPECT_EQ(messageTypeName(0), QStringLiteral("<INVALID>"));
    EXPECT_EQ(messageTypeName(3), QStringLiteral("<BROADCAST>"));
    EXPECT_EQ(messageTypeName(100), QStringLiteral("<NOTIFICATION>"));
    EXPECT_EQ(messageTypeName(4), internal);
    EXPECT_EQ(messageTypeName(-1), internal);
    EXPECT_EQ(messageStateName(6), QStringLiteral("<RECVD>"));
    EXPECT_EQ(messageStateName(9), QStringLiteral("<FAILED>"));
    EXPECT_EQ(messageStateName(10), internal);
    EXPECT_EQ(attachmentStateName(13), QStringLiteral("<FORWARDED>"));
    EXPECT_EQ(attachmentStateName(14), QStringLiteral("<FAILED>"));
    EXPECT_EQ(attachmentStateName(15), internal);
    EXPECT_EQ(attachmentStateName(-3), internal);
}

// The two predicates are independent: 2, 4 and 5 have both a file and a thumbnail, 17 and 21 a
// thumbnail only, 102 a file only. The unlisted value 200 must give false for both.
TEST(MessagePredicates, FileAndThumbnailByContentType)
{
    const std::set<int> files = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 102};
    const std::set<int> thumbs = {2, 4, 5, 17, 21};
    for (int type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 21, 100, 101, 102, 103, 200}) {
        EXPECT_EQ(Message::hasFile(type), files.count(type) == 1) << type;
        EXPECT_EQ(Message::hasThumbnail(type), thumbs.count(type) == 1) << type;
    }
}

// The fields timestamp and wireState are the expected results; the others are set on the record
// before asking.
struct TimeCase {
    qint32 direction;
    MessageState state;
    int64_t sent;
    int64_t created;
    int64_t timestamp;
    qint32 wireState;
};

// An outgoing record shows its creation time until it is sending, then the sent time, then the
// server's reply time. A failed one falls back from sent to created to 0: with sent 0 and created
// 1000 it shows 1000. An incoming one shows the wire time in each state listed. Direction 2 has no
// display time, yet MessageSent still gives wire state 3.
TEST_F(MessageRecordTest, DisplayTimeAndWireStateFollowTheState)
{
    // created 1000 (unless given), sent as given, server reply 3000, wire time 4000.
    const TimeCase cases[] = {
        {0, MessageCreated, 2000, 1000, 1000, 1},
        {0, MessageEncrypting, 2000, 1000, 1000, 1},
        {0, MessageEncrypted, 2000, 1000, 1000, 1},
        {0, MessageSending, 2000, 1000, 2000, 2},
        {0, MessageSent, 2000, 1000, 3000, 3},
        {0, MessageFailed, 2000, 1000, 2000, 3},
        {0, MessageFailed, 0, 1000, 1000, 3},
        {0, MessageFailed, 0, 0, 0, 3},
        {0, MessageDecrypted, 2000, 1000, 0, 0},
        {1, MessageRecvd, 2000, 1000, 4000, 0},
        {1, MessageDecrypting, 2000, 1000, 4000, 0},
        {1, MessageDecrypted, 2000, 1000, 4000, 0},
        {1, MessageStateInvalid, 2000, 1000, 4000, 0},
        {2, MessageSent, 2000, 1000, 0, 3},
    };
    for (const TimeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "direction " << c.direction << " state " << c.state << " sent " << c.sent
                                        << " created " << c.created);
        Message *m = cache.create(c.direction, MessageTypeP2P);
        ASSERT_NE(m, nullptr);
        m->state = c.state;
        // Replaces the clock time that create() stored for outgoing records, which would make the
        // expected values unpredictable.
        m->createdTimestamp = c.created;
        m->sentTimestamp = c.sent;
        m->serverReplyTimestamp = 3000;
        m->recvTimestamp = 4000;
        EXPECT_EQ(m->timestamp(), c.timestamp);
        EXPECT_EQ(m->wireState(), c.wireState);
    }
}

// The member pointer selects which time is written. The value returned must be the one stored, and
// another time, here the server's reply, must stay 0.
TEST_F(MessageRecordTest, StampNowSetsTheChosenTime)
{
    Message *m = cache.create(0, MessageTypeP2P);
    const int64_t before = QDateTime::currentMSecsSinceEpoch();
    const int64_t stamped = m->stampNow(&Message::sentTimestamp);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, QDateTime::currentMSecsSinceEpoch());
    EXPECT_EQ(m->sentTimestamp, stamped);
    EXPECT_EQ(m->serverReplyTimestamp, 0);
}

TEST_F(MessageRecordTest, MentionsOfOneAccountOrOfEverybody)
{
    // A mention is the visible name, byte 6, the account number in parentheses, then byte 5. The
    // number counts only between those two bytes, as the row with plain "(42)" shows.
    const QByteArray mention42 = QByteArray("hi @张三") + '\x06' + "(42)" + '\x05' + " there";
    struct Case {
        QByteArray text;
        NormalContentType type;
        bool of42;
        // Account 43 is never named, so it is true only for the two texts that address everybody.
        bool of43;
    } cases[] = {
        {mention42, ContentText, true, false},
        {"@all please", ContentText, true, true},
        {"请@所有人 注意", ContentText, true, true},
        {"@张三 (42)", ContentText, false, false},    // without the two markers
        {mention42, ContentLink, false, false},
        {"@all", ContentLink, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.constData());
        Message *m = cache.create(1, MessageTypeGroup);
        m->normalContentType = c.type;
        m->body.content = c.text;
        EXPECT_EQ(m->mentions(42), c.of42);
        EXPECT_EQ(m->mentions(43), c.of43);
    }

    const QString text = QString::fromUtf8(mention42);
    // The text names account 42, yet the patterns for 0 and -5 find it, so such a number stands
    // for any account rather than a literal one.
    EXPECT_TRUE(text.contains(QRegularExpression(Message::mentionPattern(0))));
    EXPECT_TRUE(text.contains(QRegularExpression(Message::mentionPattern(-5))));
    EXPECT_TRUE(text.contains(QRegularExpression(Message::mentionIdPattern(42))));
    // 4 is a prefix of 42 and must not match: the pattern has to cover the whole number.
    EXPECT_FALSE(text.contains(QRegularExpression(Message::mentionIdPattern(4))));
    // Group 1 holds the name with its @ sign but without the marker bytes or the number.
    const QRegularExpressionMatch match = QRegularExpression(Message::mentionPattern(42)).match(text);
    ASSERT_TRUE(match.hasMatch());
    EXPECT_EQ(match.captured(1), QStringLiteral("@张三"));
}

struct ShapeCase {
    const char *name;
    qint32 direction;
    NormalContentType type;
    const char *attachmentKeys;   // sorted, "" when there is no "attachment"
    bool web;
    bool location;
};

// A missing "attachment" reads as an empty object and so gives "", which is what the rows without
// one expect.
QString keysOf(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys.join(QLatin1Char(','));
}

// Direction decides between "send" and "recv"; the content type decides the rest. Location and app
// share carry only the thumbnail keys and fileId, and of the two only location adds its own
// object.
TEST_F(MessageRecordTest, JsonObjectsDependOnDirectionAndContentType)
{
    // Compared as one string, so a new key has to be inserted here at its sorted place.
    const char fileKeys[] = "cipherTextVersion,duration,fileId,filename,height,id,key,listened,state,width";
    const char bothKeys[] = "cipherTextVersion,duration,fileId,filename,height,id,key,listened,state,thumbHeight,"
                            "thumbState,thumbWidth,width";
    const ShapeCase cases[] = {
        {"incoming text", 1, ContentText, "", false, false},
        {"outgoing image", 0, ContentImage, bothKeys, false, false},
        {"voice", 1, ContentVoice, fileKeys, false, false},
        {"audio file", 0, ContentAudioFile, fileKeys, false, false},
        {"link", 1, ContentLink, "", true, false},
        {"location", 0, ContentLocation, "fileId,thumbHeight,thumbState,thumbWidth", false, true},
        {"app share", 1, ContentAppShare, "fileId,thumbHeight,thumbState,thumbWidth", false, false},
        {"control", 1, ContentNone, "", false, false},
    };
    for (const ShapeCase &c : cases) {
        SCOPED_TRACE(c.name);
        Message *m = cache.create(c.direction, MessageTypeP2P);
        m->normalContentType = c.type;
        fillStoredFields(*m);
        const QJsonObject json = m->toJson();
        EXPECT_EQ(json.contains(QLatin1String("send")), c.direction == 0);
        EXPECT_EQ(json.contains(QLatin1String("recv")), c.direction == 1);
        EXPECT_EQ(json.contains(QLatin1String("web")), c.web);
        EXPECT_EQ(json.contains(QLatin1String("location")), c.location);
        EXPECT_EQ(keysOf(json.value(QLatin1String("attachment")).toObject()), QString::fromLatin1(c.attachmentKeys));
        // Written for readers of the row; never read back.
        EXPECT_EQ(json.value(QLatin1String("timestamp")).toString(), QString::number(m->timestamp()));
        // This is 2^53 + 1, the first whole number a double cannot hold. Written as a JSON number
        // it could come back as 9007199254740992, hence the decimal text.
        EXPECT_EQ(json.value(QLatin1String("dialogId")).toString(), QStringLiteral("9007199254740993"));
        EXPECT_EQ(json.value(QLatin1String("content")).toString(), QStringLiteral("dGV4dCAA/yDlvKDkuIk="));
    }
}

// Both directions are run because each one stores its times under a different object, "send" or
// "recv".
TEST_F(MessageRecordTest, EveryContentTypeRoundTripsThroughTheJsonColumn)
{
    for (NormalContentType type :
         {ContentNone, ContentText, ContentImage, ContentVoice, ContentVideo, ContentImageAlt, ContentWordDocument,
          ContentPdf, ContentSpreadsheet, ContentPresentation, ContentArchive, ContentTextFile, ContentLink,
          ContentOtherFile, ContentUnsupported, ContentLocation, ContentAppShare, ContentTip, ContentNotification,
          ContentAudioFile, ContentKeptTip}) {
        for (qint32 direction : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "content type " << type << " direction " << direction);
            Message *m = cache.create(direction, MessageTypeGroup);
            m->normalContentType = type;
            fillStoredFields(*m);
            const QByteArray json = QJsonDocument(m->toJson()).toJson(QJsonDocument::Compact);
            // Read through a cache that did not create the original, so the comparison is between
            // two separate records.
            const Message *read = otherCache.createFromJson(json);
            ASSERT_NE(read, nullptr);
            expectStoredFieldsEqual(*m, *read);
        }
    }
}

// The column is written straight as text: byte for byte what QJsonDocument writes of
// toJson(), for every shape of record and for texts that need escapes or several bytes.
TEST_F(MessageRecordTest, CompactJsonIsWhatQJsonDocumentWrites)
{
    // The reference text, built from the same record at the moment of the call.
    const auto qtText = [](const Message &m) { return QJsonDocument(m.toJson()).toJson(QJsonDocument::Compact); };
    for (NormalContentType type : {ContentNone, ContentText, ContentImage, ContentVoice, ContentLink, ContentLocation,
                                   ContentAppShare, ContentAudioFile}) {
        for (qint32 direction : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "content type " << type << " direction " << direction);
            Message *m = cache.create(direction, MessageTypeP2P);
            // Compared before any field is filled, so that initial values such as -1 and empty
            // texts are covered as well as filled ones.
            EXPECT_EQ(m->toCompactJson(), qtText(*m));
            m->normalContentType = type;
            fillStoredFields(*m);
            EXPECT_EQ(m->toCompactJson(), qtText(*m));
        }
    }
    // Covers short escapes, control characters and surrogates without a partner at the start, at
    // the end and before nothing. The last text sits on the UTF-8 length limits: the pair dbff
    // dfff is the highest code point, 0800 the lowest of three bytes, 07ff and 0080 the highest
    // and lowest of two.
    const QString texts[] = {
        QString(),
        QStringLiteral("quote \" backslash \\ slash / tab \t newline \n return \r"),
        QString::fromUtf16(u"\u0001\u0008\u000c\u001f\u007f del"),
        QStringLiteral("é 中文 😀 ∑"),
        QString(QChar(0xd83d)) + QStringLiteral("lone high"),
        QStringLiteral("lone low") + QChar(0xde00),
        QStringLiteral("high at the end") + QChar(0xd83d),
        QString(QChar(0xdbff)) + QChar(0xdfff) + QChar(0xffff) + QChar(0x0800) + QChar(0x07ff) + QChar(0x0080),
    };
    Message *m = cache.create(0, MessageTypeGroup);
    // A link is the type that writes the "web" object, so the title set below reaches the output.
    m->normalContentType = ContentLink;
    for (const QString &text : texts) {
        // Shown as hex because several of the texts hold control characters or unpaired surrogates
        // that would not print.
        SCOPED_TRACE(text.toUtf8().toHex().toStdString());
        m->body.title = text;
        m->body.originName = text;
        m->reserved = text;
        // Doubling moves the last character to the middle: the high surrogate that ended the text
        // is now followed by an ordinary letter.
        m->body.extension = text + text;
        EXPECT_EQ(m->toCompactJson(), qtText(*m));
    }
}

TEST_F(MessageRecordTest, ReadingKeepsOnlyWhatTheContentTypeCarries)
{
    // A text message whose JSON carries web, location and attachment keys: web and
    // location are read whatever the type, the attachment only for types that have one.
    const QByteArray json = R"({"messageId":"m1","type":1,"direction":1,"normalContentType":1,
        "web":{"title":"T","url":"U"},"location":{"address":"A%@#%B"},
        "attachment":{"id":"5","filename":"f","thumbWidth":9,"fileId":"F"},
        "recv":{"timestamp":"77"},"timestamp":"123"})";
    const Message *m = cache.createFromJson(json);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->body.title, QStringLiteral("T"));
    EXPECT_EQ(m->body.url, QStringLiteral("U"));
    // The address is kept as one string, with the characters between A and B untouched.
    EXPECT_EQ(m->body.address, QStringLiteral("A%@#%B"));
    EXPECT_EQ(m->body.attachment.id, 0u);
    EXPECT_TRUE(m->body.attachment.filename.isEmpty());
    // The JSON says 9, but for a text message the attachment keeps its initial -1.
    EXPECT_EQ(m->body.attachment.thumbWidth, -1);
    EXPECT_NE(m->body.attachment.fileId, QStringLiteral("F"));
    // Taken from the text "77" inside "recv"; the top-level "timestamp" of 123 has no effect.
    EXPECT_EQ(m->recvTimestamp, 77);
    EXPECT_TRUE(m->unread);   // "recv" without "unread" keeps the initial value
    // Missing top-level numbers read 0, not the initial values.
    EXPECT_EQ(m->dialogId, 0);
    EXPECT_EQ(m->sourceId, 0);
    EXPECT_EQ(m->workId, 0);
    // The stored state wins over the one create() would choose: direction 1 would start as
    // MessageRecvd, but a missing state reads as invalid.
    EXPECT_EQ(m->state, MessageStateInvalid);
    EXPECT_EQ(m->durationType, 0);
}

// Empty input, broken text, an array and an object without fields all give null. One bad field
// does not: with an id, type and direction present, the unreadable dialogId becomes 0 and the
// record is still returned.
TEST_F(MessageRecordTest, UnusableJsonGivesNoRecord)
{
    EXPECT_EQ(cache.createFromJson(QByteArray()), nullptr);
    EXPECT_EQ(cache.createFromJson("not json"), nullptr);
    EXPECT_EQ(cache.createFromJson("[1, 2]"), nullptr);
    EXPECT_EQ(cache.createFromJson("{}"), nullptr);
    const Message *m = cache.createFromJson(R"({"messageId":"m2","type":2,"direction":0,"dialogId":"x12"})");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->dialogId, 0);   // unparsable decimal text
    EXPECT_EQ(m->messageId, QStringLiteral("m2"));
    EXPECT_EQ(m->type, MessageTypeGroup);
}

// The extension is kept as text and parsed on request, so a caller gets an empty object, not an
// error, for empty text, an array, broken JSON or a bare string.
TEST_F(MessageRecordTest, ExtensionObjectIsEmptyWhenNotAnObject)
{
    Message *m = cache.create(1, MessageTypeP2P);
    m->body.extension = QStringLiteral("{\"appId\":\"7\",\"n\":2}");
    EXPECT_EQ(m->body.extensionObject().value(QLatin1String("appId")).toString(), QStringLiteral("7"));
    for (const char *text : {"", "[1]", "{broken", "\"text\""}) {
        m->body.extension = QString::fromLatin1(text);
        EXPECT_TRUE(m->body.extensionObject().isEmpty()) << text;
    }
}

} // namespace
} // namespace velmora::test
