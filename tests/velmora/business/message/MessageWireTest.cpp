// A record in its wire forms, against bytes written by hand from the field numbers and
// wire types: the content of each kind of message, the envelope of a text and of a read
// receipt, and the envelope fields that follow the record's state and cipher.

#include "MessageTestSupport.h"

#include "DbTestSupport.h"
#include "WireHex.h"

#include "business/message/MessageWire.h"
#include "business/proto/MessageSignal.pb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace velmora::test {
namespace {

std::string hexOf(const QByteArray &bytes)
{
    return toHex(bytes.toStdString());
}

// Passing the handwritten bytes through fromHex and toHex gives them the same layout as hexOf, so
// line breaks and spacing in the literals do not affect the comparison.
std::string normalized(const char *hex)
{
    return toHex(fromHex(hex));
}

// No account is signed in and no table is created here: the tests build records in the cache,
// serialize them and compare bytes. The database object is there to construct the cache.
class MessageWireTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        thumb = dir.filePath(QStringLiteral("thumb"));
        QFile file(thumb);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // These two bytes appear as "2a 02 54 48" (field 5, length 2) wherever a thumbnail is
        // expected. The QFile closes and flushes when it leaves scope, before a test reads the
        // file.
        file.write("TH");
    }

    Message *content(NormalContentType type)
    {
        Message *m = cache.create(0, MessageTypeP2P, QStringLiteral("m1"));
        m->normalContentType = type;
        return m;
    }

    // The thumbnail path is passed for every kind of content. The serializer decides whether to
    // use it: the text and voice cases expect no field 5.
    QByteArray encode(const Message &m, const QString &filePath = QString())
    {
        return serializeMessageContent(m, filePath, thumb);
    }

    // The envelope of a message from account 100 (real source 101) to 200, made at
    // 1700000000000 ms.
    Message *envelopeRecord(const char *id)
    {
        Message *m = cache.create(0, MessageTypeP2P, QString::fromLatin1(id));
        m->sourceId = 100;
        m->realSourceId = 101;
        m->targetId = 200;
        m->createdTimestamp = 1700000000000;
        return m;
    }

    // The partial parse accepts a message whose required fields are absent, so the caller can
    // examine whatever is there. The check is an EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    static proto::MessageSignal parsedEnvelope(const QByteArray &bytes)
    {
        proto::MessageSignal envelope;
        EXPECT_TRUE(envelope.ParsePartialFromArray(bytes.constData(), bytes.size()));
        return envelope;
    }

    QTemporaryDir dir;
    QString thumb;
    MessageDB db;
    // Must stay below db, since members are initialized in declaration order and the cache is
    // built from it.
    MessageCache cache{db};
};

struct ContentCase {
    const char *name;
    std::function<void(Message &)> fill;
    const char *hex;
};

// A location at 116.4, 39.9 with a 40 x 30 thumbnail.
std::function<void(Message &)> locationAt(const char *address)
{
    // The lambda keeps the pointer, not the text, so address must outlive the returned function.
    // String literals do.
    return [address](Message &m) {
        m.normalContentType = ContentLocation;
        m.body.longitude = QStringLiteral("116.4");
        m.body.latitude = QStringLiteral("39.9");
        m.body.address = QString::fromUtf8(address);
        m.body.attachment.thumbWidth = 40;
        m.body.attachment.thumbHeight = 30;
    };
}

// Each expected string starts with 0a, field 1 of the content, followed by its length. For the
// text case 0x17 is 23: four bytes of "hi", two each for fields 3 and 4, three for field 18, and
// twelve for field 19 with the origin. A change to one inner field therefore changes the outer
// length too.
TEST_F(MessageWireTest, ContentOfEachKindMatchesItsBytes)
{
    const ContentCase cases[] = {
        {"text",
         [](Message &m) {
             m.normalContentType = ContentText;
             m.body.content = "hi";
             m.body.originId = QStringLiteral("7");
             m.body.originName = QStringLiteral("Li");
             m.body.permission = 2;
         },
         "0a 17 12 02 68 69 18 01 22 00 90 01 00 9a 01 09 0a 01 37 12 02 4c 69 18 02"},
        {"gif image",
         [](Message &m) {
             // Of "a.gif" only "gif" travels, in field 9. The id is a fixed 64-bit value, so its
             // bytes appear lowest first, from 08 to 01. The thumbnail's height (30 1e) comes
             // before its width (38 28).
             m.normalContentType = ContentImage;
             m.body.attachment.filename = QStringLiteral("a.gif");
             m.body.attachment.id = 0x0102030405060708ULL;
             m.body.attachment.thumbWidth = 40;
             m.body.attachment.thumbHeight = 30;
             m.body.attachment.width = 800;   // not carried
             m.body.attachment.key = "K";
             m.body.attachment.cipherTextVersion = CipherLibrary;
         },
         "0a 27 09 08 07 06 05 04 03 02 01 18 02 22 01 4b 2a 02 54 48 30 1e 38 28 4a 03 67 69 66 90 01 06"
         " 9a 01 06 0a 00 12 00 18 00"},
        {"voice",
         [](Message &m) {
             // The duration 12 is the "40 0c" in field 8.
             m.normalContentType = ContentVoice;
             m.body.attachment.id = 9;
             m.body.attachment.duration = 12;
             m.body.attachment.filename = QStringLiteral("v.amr");   // not carried
             m.body.attachment.key = "K";
             m.body.attachment.cipherTextVersion = CipherLibrary;
         },
         "0a 1c 09 09 00 00 00 00 00 00 00 18 03 22 01 4b 40 0c 90 01 06 9a 01 06 0a 00 12 00 18 00"},
        {"location with both parts",
         locationAt("A%@#%B"),
         "0a 2e 18 11 22 00 2a 02 54 48 30 1e 38 28 82 01 13 0a 05 31 31 36 2e 34 12 04 33 39 2e 39 1a 01 42"
         " 22 01 41 90 01 00 9a 01 06 0a 00 12 00 18 00"},
        {"location without separator",
         locationAt("Harbour"),
         "0a 33 18 11 22 00 2a 02 54 48 30 1e 38 28 82 01 18 0a 05 31 31 36 2e 34 12 04 33 39 2e 39 1a 00"
         " 22 07 48 61 72 62 6f 75 72 90 01 00 9a 01 06 0a 00 12 00 18 00"},
    };
    // Each case gets a new record, so fields set by one cannot leak into the next.
    for (const ContentCase &c : cases) {
        SCOPED_TRACE(c.name);
        Message *m = cache.create(0, MessageTypeP2P);
        c.fill(*m);
        EXPECT_EQ(hexOf(encode(*m)), normalized(c.hex));
    }
}

TEST_F(MessageWireTest, AudioFileTravelsAsAFileWithItsSize)
{
    Message *m = envelopeRecord("f1");
    m->normalContentType = ContentAudioFile;
    m->body.attachment.id = 5;
    m->body.attachment.filename = QStringLiteral("song.mp3");
    m->body.attachment.cipherTextVersion = CipherLibrary;
    const QString path = m->body.attachment.filePath(kAccount);
    // The account's file directory may not exist yet, and opening a file does not create it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
    // Closing flushes the buffer. Otherwise the three bytes might not be on disk when the size is
    // read, and field 10 would not hold 3.
    file.close();

    EXPECT_EQ(hexOf(encode(*m, path)),
              normalized("0a 2c 09 05 00 00 00 00 00 00 00 18 0d 22 00 4a 08 73 6f 6e 67 2e 6d 70 33"
                         " 51 03 00 00 00 00 00 00 00 90 01 06 9a 01 06 0a 00 12 00 18 00"));
    // The same 13 stands in field 3 of the content above as "18 0d", so the envelope and the
    // content must agree on the type.
    EXPECT_EQ(parsedEnvelope(serializeMessageSignal(*m, "x")).normal_content_type(), 13u);

    // A file that is not there has size 0.
    proto::MessageContent missing;
    const QByteArray bytes = encode(*m, dir.filePath(QStringLiteral("gone")));
    ASSERT_TRUE(missing.ParsePartialFromArray(bytes.constData(), bytes.size()));
    // Presence is checked separately because reading an absent field also gives 0.
    EXPECT_TRUE(missing.message().has_file_size());
    EXPECT_EQ(missing.message().file_size(), 0u);
}

TEST_F(MessageWireTest, TextEnvelopeMatchesItsBytes)
{
    Message *m = envelopeRecord("m1");
    m->normalContentType = ContentText;
    m->cipherTextType = CipherTextEncrypted;
    m->cipherTextVersion = CipherLibrary;
    m->state = MessageEncrypted;
    // The bytes passed in go to field 10 unchanged; the record's own body is not used.
    // CipherLibrary shows up twice, as 6 in field 8 and as 14 (0e) in field 13. MessageEncrypted
    // becomes 1 in field 11, and the time is the created timestamp. Fields 19 to 23 are written
    // even though they are 0.
    EXPECT_EQ(hexOf(serializeMessageSignal(*m, QByteArray("\xc1\xc2\xc3"))),
              normalized("08 01 10 00 18 03 20 01 28 64 30 65 38 c8 01 40 06 48 80 d0 95 ff bc 31"
                         " 52 03 c1 c2 c3 58 01 62 02 6d 31 68 0e 70 01"
                         " 98 01 00 a0 01 00 a8 01 00 b0 01 00 b8 01 00"
                         " d2 01 02 7b 7d da 01 03 76 70 63"));
}

TEST_F(MessageWireTest, ReadReceiptContentAndEnvelopeMatchTheirBytes)
{
    Message *m = envelopeRecord("r1");
    m->controlType = 1;
    m->controlContentType = 4;
    m->cipherTextType = CipherTextPlain;
    m->ackType = AckReadReceipt;
    m->ackAccountId = 200;
    m->ackMessageId = QStringLiteral("m9");
    m->ackTimestamp = 1700000000001;

    // The acknowledgement is 18 bytes (0x12): type 2, a nested pair of account 200 (c8 01) and id
    // "m9", then the acknowledged time, which is one more than the envelope's and so begins with
    // 81 instead of 80. It is kept apart because the envelope carries it twice, inside the content
    // and again in field 16.
    const char ack[] = "08 02 12 07 08 c8 01 12 02 6d 39 18 81 d0 95 ff bc 31";
    const QByteArray body = serializeAckContent(*m);
    EXPECT_EQ(hexOf(body), normalized((std::string("32 12 ") + ack).c_str()));
    EXPECT_EQ(hexOf(serializeMessageSignal(*m, body)),
              normalized((std::string("08 01 10 01 18 04 20 01 28 64 30 65 38 c8 01 40 00 48 80 d0 95 ff bc 31"
                                      " 52 14 32 12 ")
                          + ack + " 58 01 62 02 72 31 68 00 70 00 82 01 12 " + ack
                          + " 88 01 04 d2 01 02 7b 7d da 01 03 76 70 63")
                             .c_str()));
}

TEST_F(MessageWireTest, EnvelopeFollowsStateAndCipher)
{
    // The state picks both the wire state and the time: sending and failed messages use the sent
    // time 2000, a sent one the server reply time 3000, received ones the receive time 4000. The
    // cipher code is 14 for CipherLibrary and 0 for the other two versions.
    struct Case {
        qint32 direction;
        MessageState state;
        CipherTextVersion version;
        quint32 wireState;
        quint32 cipherCode;
        int64_t time;
    } cases[] = {
        {0, MessageSending, CipherLibrary, 2, 14, 2000},
        {0, MessageSent, CipherV1Message, 3, 0, 3000},
        {0, MessageFailed, CipherLibrary, 3, 14, 2000},
        {1, MessageRecvd, CipherV1Message, 0, 0, 4000},
        {1, MessageDecrypted, CipherNone, 0, 0, 4000},
    };
    for (const Case &c : cases) {
        // The namespace is spelled out because plain Message means the record type here.
        SCOPED_TRACE(testing::Message() << "state " << c.state);
        Message *m = cache.create(c.direction, MessageTypeGroup);
        m->state = c.state;
        m->cipherTextVersion = c.version;
        m->sentTimestamp = 2000;
        m->serverReplyTimestamp = 3000;
        m->recvTimestamp = 4000;
        const QByteArray bytes = serializeMessageSignal(*m, QByteArray());
        // Field 11 right after the empty content (10) and before the id (12); a parser
        // would drop the 0, which its enumeration lacks, so the bytes are read.
        EXPECT_NE(hexOf(bytes).find("52 00 58 0" + std::to_string(c.wireState) + " 62"), std::string::npos)
            << hexOf(bytes);
        const proto::MessageSignal envelope = parsedEnvelope(bytes);
        // Some rows expect 0, which an absent field would also return, so presence needs its own
        // check.
        EXPECT_TRUE(envelope.has_cipher_code());
        EXPECT_EQ(envelope.cipher_code(), c.cipherCode);
        EXPECT_EQ(envelope.timestamp(), c.time);
        EXPECT_TRUE(envelope.has_content());
        EXPECT_FALSE(envelope.has_ack_content());
        EXPECT_FALSE(envelope.has_control_content_type());
    }
}

TEST_F(MessageWireTest, ImageNeedsItsThumbnailAndAnExactGifSuffix)
{
    Message *m = content(ContentImage);
    // The suffix match is case-sensitive: "A.GIF" sends no file name, while "a.gif" above sends
    // "gif". The thumbnail goes along in both cases.
    m->body.attachment.filename = QStringLiteral("A.GIF");
    const QByteArray bytes = encode(*m);
    proto::MessageContent parsed;
    ASSERT_TRUE(parsed.ParsePartialFromArray(bytes.constData(), bytes.size()));
    EXPECT_FALSE(parsed.message().has_file_name());
    EXPECT_EQ(parsed.message().thumbnail(), "TH");

    // The capture has to exist before the failing call for it to see the message. An image without
    // a readable thumbnail yields empty content.
    LogCapture log;
    EXPECT_TRUE(serializeMessageContent(*m, QString(), dir.filePath(QStringLiteral("no-thumb"))).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Fail to open thumb:")));
}

// Unlike an image, a location is still encoded. Dropping the four bytes of field 5 shortens the
// content from 0x2e (46) to 0x2a (42), but the thumbnail's height and width are still sent.
TEST_F(MessageWireTest, ALocationWhosePictureIsMissingGoesWithoutIt)
{
    Message *m = content(ContentLocation);
    locationAt("A%@#%B")(*m);
    const QByteArray bytes = serializeMessageContent(*m, QString(), dir.filePath(QStringLiteral("no-thumb")));
    // The location of "location with both parts" above without its picture (field 5).
    EXPECT_EQ(hexOf(bytes), normalized("0a 2a 18 11 22 00 30 1e 38 28 82 01 13 0a 05 31 31 36 2e 34 12 04 33 39 2e 39"
                                       " 1a 01 42 22 01 41 90 01 00 9a 01 06 0a 00 12 00 18 00"));
}

TEST_F(MessageWireTest, GroupOperationContentIsACopyOfTheGroup)
{
    proto::GroupContext group;
    group.set_group_id(77);
    group.set_operate_type(proto::GroupContext::GROUP_QUIT);
    group.set_name("团队");
    group.add_members()->set_account_id(5);
    const QByteArray bytes = serializeGroupContextContent(*content(ContentNone), group);
    // MessageContent field 2 around the group's own encoding.
    const std::string groupBytes = group.SerializeAsString();
    // A single length byte is correct while the group's encoding stays below 128 bytes. A larger
    // group would need a longer varint here.
    EXPECT_EQ(hexOf(bytes), toHex(std::string("\x12") + char(groupBytes.size()) + groupBytes));
}

} // namespace
} // namespace velmora::test
