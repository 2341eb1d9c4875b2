// A pulled envelope read into a record, and a content message's fields by content type,
// against envelopes and contents set field by field.

#include "MessageTestSupport.h"

#include "business/message/IncomingMessage.h"
#include "business/proto/MessageSignal.pb.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::test {
namespace {

// Feeds protobuf input to the two steps that fill a received message record. readEnvelope copies
// the outer envelope and derives dialog, unread and receipt fields from it; fillContent then reads
// the decoded content according to the content type already set on the record. Most tests run a
// table of cases, each on a fresh record from the fixture's cache. Both functions take the
// signed-in account's id, here kSelf, since a message this account sent from another device also
// arrives as a pulled one.
constexpr int64_t kSelf = 7001;
constexpr int64_t kOther = 7002;
constexpr int64_t kGroup = 9001;

class IncomingMessageTest : public ::testing::Test {
protected:
    // The running count gives each record its own text id ("in-1", "in-2" and so on), so table
    // rows within one test never meet on the same record. The tests use the returned pointer
    // without deleting it.
    Message *record(MessageType type)
    {
        return cache.create(1, type, QStringLiteral("in-%1").arg(++count));
    }

    MessageDB db;
    // Built from db, so db has to stay declared above it: members are constructed in declaration
    // order and destroyed in reverse.
    MessageCache cache{db};
    int count = 0;
};

// One row holds the envelope values to set, from type to receiptFlag, followed by the fields
// expected to be derived from them, from dialog to needReceipt.
struct EnvelopeCase {
    const char *name;
    MessageType type;
    int controlType;
    int controlContentType;
    int64_t realSource;
    int64_t target;
    uint32_t receiptFlag;
    int64_t dialog;
    bool unread;
    bool isReceipt;
    bool needReceipt;
};

TEST_F(IncomingMessageTest, DerivedFieldsFollowSenderTypeAndControl)
{
    // A one-to-one dialog is named by the other party: the real source when a peer wrote, the
    // target when kSelf did. A group dialog is always the target. isReceipt follows a non-zero
    // flag, while needReceipt also wants a sender other than kSelf. An ordinary message from kSelf
    // is already read, but control content 17 counts as unread even from kSelf, and 16 does not
    // even from a peer.
    const EnvelopeCase cases[] = {
        {"from a peer, receipt asked", MessageTypeP2P, 0, 0, kOther, kSelf, 1, kOther, true, true, true},
        {"from the other device", MessageTypeP2P, 0, 0, kSelf, kOther, 1, kOther, false, true, false},
        {"group from a member", MessageTypeGroup, 0, 0, kOther, kGroup, 0, kGroup, true, false, false},
        {"group from the other device", MessageTypeGroup, 0, 0, kSelf, kGroup, 3, kGroup, false, true, false},
        {"control notice 17", MessageTypeP2P, 1, 17, kOther, kSelf, 0, kOther, true, false, false},
        {"control 16", MessageTypeP2P, 1, 16, kOther, kSelf, 0, kOther, false, false, false},
        {"control from the other device", MessageTypeP2P, 1, 17, kSelf, kOther, 0, kOther, true, false, false},
    };
    for (const EnvelopeCase &c : cases) {
        SCOPED_TRACE(c.name);
        proto::MessageSignal envelope;
        envelope.set_type(proto::MessageSignal::Type(c.type));
        envelope.set_control_type(proto::MessageSignal::ControlType(c.controlType));
        envelope.set_cipher_text_type(proto::MessageSignal::CIPHER_3);
        envelope.set_duration_type(proto::MessageSignal::DURATION_NORMAL);
        envelope.set_control_content_type(uint32_t(c.controlContentType));
        // Content type 1 goes only with rows that carry no control type, so a control row has just
        // its control content type set.
        envelope.set_normal_content_type(c.controlType == 0 ? 1 : 0);
        // Differs from the real source on purpose, so mixing up the two shows. In the first row
        // the source is 7003 and the real source 7002, and the dialog must be 7002.
        envelope.set_source_id(c.realSource + 1);
        envelope.set_real_source_id(c.realSource);
        envelope.set_target_id(c.target);
        envelope.set_cipher_text_version(6);
        envelope.set_timestamp(1700000000123);
        // The explicit length keeps the zero byte in the middle; built from a plain C string, the
        // content would end after its first byte.
        envelope.set_content(std::string("\x01\x00\x02", 3));
        envelope.set_reserved("{\"k\":1}");
        envelope.set_receipt_flag(c.receiptFlag);
        envelope.set_work_id("77");

        Message *m = record(c.type);
        readEnvelope(*m, envelope, kSelf);
        // Every pulled envelope is stored with direction 1, even one from kSelf. Only
        // effectiveDirection, given the account id, tells the two apart and yields 0 for the
        // account's own message.
        EXPECT_EQ(m->direction, 1);
        EXPECT_EQ(m->state, MessageRecvd);
        EXPECT_EQ(m->dialogId, c.dialog);
        EXPECT_EQ(m->unread, c.unread);
        EXPECT_EQ(m->isReceipt, c.isReceipt);
        EXPECT_EQ(m->needReceipt, c.needReceipt);
        EXPECT_EQ(m->effectiveDirection(kSelf), c.realSource == kSelf ? 0 : 1);
        EXPECT_EQ(m->controlType, c.controlType);
        EXPECT_EQ(m->controlContentType, c.controlContentType);
        EXPECT_EQ(m->cipherTextType, CipherTextEncrypted);
        EXPECT_EQ(m->cipherTextVersion, CipherLibrary);
        EXPECT_EQ(m->sourceId, c.realSource + 1);
        EXPECT_EQ(m->realSourceId, c.realSource);
        EXPECT_EQ(m->targetId, c.target);
        // The envelope's single timestamp serves as the receive time and is also what timestamp()
        // reports.
        EXPECT_EQ(m->recvTimestamp, 1700000000123);
        EXPECT_EQ(m->timestamp(), 1700000000123);
        EXPECT_EQ(m->body.content, QByteArray("\x01\x00\x02", 3));
        EXPECT_EQ(m->reserved, "{\"k\":1}");
        EXPECT_EQ(m->workId, 77);
    }
}

TEST_F(IncomingMessageTest, WorkIdIsASignedDecimalOrMinusOne)
{
    // The whole string must be a decimal number that fits int64_t. INT64_MAX passes, while one
    // more gives -1 rather than a clamped value. A leading minus is accepted; a leading space,
    // trailing letters, a hex prefix and empty text are not.
    const std::pair<const char *, int64_t> cases[] = {
        {"9223372036854775807", INT64_MAX}, {"-12", -12},         {"", -1},
        {"12a", -1},                        {"0x10", -1},          {"9223372036854775808", -1},
        {" 5", -1},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text);
        proto::MessageSignal envelope;
        envelope.set_work_id(text);
        Message *m = record(MessageTypeP2P);
        readEnvelope(*m, envelope, kSelf);
        EXPECT_EQ(m->workId, expected);
    }
}

// One content with every field set; each type reads its own fields of it.
proto::Message fullContent()
{
    // Filling every field at once lets a test also catch a type that reads too much: a text
    // message, for example, must leave the attachment id at 0 although one is present here.
    proto::Message m;
    m.set_attachment_id(0x1122334455667788ULL);
    m.set_text("hello text");
    // Three bytes with a zero in the middle, so a key handled as a C string would come out as "K"
    // alone.
    m.set_attachment_key(std::string("K\0Y", 3));
    m.set_thumbnail("THUMB");
    m.set_height(480);
    m.set_width(640);
    m.set_duration(12);
    m.set_file_name("report.pdf");
    m.set_title("T");
    m.set_description("D");
    m.set_image_url("IU");
    m.set_url("U");
    m.mutable_location()->set_longitude("116.4");
    m.mutable_location()->set_latitude("39.9");
    m.mutable_location()->set_address_part2("B");
    m.mutable_location()->set_address_part1("A");
    m.set_attachment_cipher_version(6);
    m.mutable_source()->set_origin_id("123");
    m.mutable_source()->set_origin_name("Origin");
    m.mutable_source()->set_permission(2);
    m.set_extension("{\"app\":1}");
    return m;
}

// The two states and the flags are expectations; name only labels the row in a failure, and
// contentType is the sole input that varies.
struct ContentCase {
    const char *name;
    qint32 contentType;
    AttachmentState file;
    AttachmentState thumb;
    const char *filename;   // null: none
    bool attachment;        // id, version and key read
    bool thumbnail;         // thumbnail size and bytes read
    bool unsupported;
};

TEST_F(IncomingMessageTest, ContentFieldsByContentType)
{
    // Images and videos get the fixed names "image" and "video" although the content carries
    // "report.pdf"; only the file types 7 and 13 take the sender's name. Location and app share
    // have a thumbnail without an attachment, so only their thumbnail state moves on from
    // AttachmentNone.
    const ContentCase cases[] = {
        {"text", 1, AttachmentNone, AttachmentNone, nullptr, false, false, false},
        {"image", 2, AttachmentPending, AttachmentCreated, "image", true, true, false},
        {"image, second code", 5, AttachmentPending, AttachmentCreated, "image", true, true, false},
        {"video", 4, AttachmentPending, AttachmentCreated, "video", true, true, false},
        {"voice", 3, AttachmentPending, AttachmentNone, nullptr, true, false, false},
        {"pdf", 7, AttachmentPending, AttachmentNone, "report.pdf", true, false, false},
        {"other file", 13, AttachmentPending, AttachmentNone, "report.pdf", true, false, false},
        {"link", 12, AttachmentNone, AttachmentNone, nullptr, false, false, false},
        {"location", 17, AttachmentNone, AttachmentCreated, nullptr, false, true, false},
        {"app share", 21, AttachmentNone, AttachmentCreated, nullptr, false, true, false},
        {"type 15", 15, AttachmentNone, AttachmentNone, nullptr, false, false, true},
        {"type 16", 16, AttachmentNone, AttachmentNone, nullptr, false, false, true},
        {"type 14", 14, AttachmentNone, AttachmentNone, nullptr, false, false, true},
    };
    for (const ContentCase &c : cases) {
        SCOPED_TRACE(c.name);
        Message *m = record(MessageTypeP2P);
        m->realSourceId = kOther;
        // Duration type 2 would turn the content into an unsupported text, whatever its type, and
        // hide the differences between the rows.
        m->durationType = 1;
        m->normalContentType = NormalContentType(c.contentType);
        // Fresh for each row, so thumbnail bytes left by an image cannot turn up in a later row
        // that expects none.
        QByteArray thumb;
        ASSERT_TRUE(fillContent(*m, fullContent(), kSelf, &thumb));
        const MessageAttachment &a = m->body.attachment;
        // The content type stays as received even for the unsupported codes 14, 15 and 16, unlike
        // the restricted duration case, which rewrites it to text.
        EXPECT_EQ(m->normalContentType, c.contentType);
        EXPECT_EQ(a.state, c.file);
        EXPECT_EQ(a.thumbState, c.thumb);
        EXPECT_EQ(a.filename, c.filename ? QString::fromLatin1(c.filename) : QString());
        EXPECT_EQ(a.id, c.attachment ? 0x1122334455667788ULL : 0u);
        EXPECT_EQ(a.cipherTextVersion, c.attachment ? CipherLibrary : CipherNone);
        EXPECT_EQ(a.key, c.attachment ? QByteArray("K\0Y", 3) : QByteArray());
        EXPECT_EQ(thumb, c.thumbnail ? QByteArray("THUMB") : QByteArray());
        // Height and width in the content feed the thumbnail size, and for images and videos the
        // full size as well. A location therefore has a 640 by 480 thumbnail while its own width
        // and height stay at -1, the value for unset.
        EXPECT_EQ(a.thumbWidth, c.thumbnail ? 640 : -1);
        EXPECT_EQ(a.thumbHeight, c.thumbnail ? 480 : -1);
        EXPECT_EQ(m->unsupported, c.unsupported);
        EXPECT_EQ(m->body.originId, "123");
        EXPECT_EQ(m->body.originName, "Origin");
        EXPECT_EQ(m->body.permission, 2);
        const bool media = c.contentType == 2 || c.contentType == 4 || c.contentType == 5;
        EXPECT_EQ(a.width, media ? 640 : -1);
        EXPECT_EQ(a.height, media ? 480 : -1);
        // Only text takes its body from the content. Unsupported types get a fixed notice, and the
        // rest stay empty although the text field is set.
        const char *content = c.contentType == 1 ? "hello text" : c.unsupported ? "Unsupported message is received" : "";
        EXPECT_EQ(m->body.content, QByteArray(content));
    }
}

TEST_F(IncomingMessageTest, TypeSpecificFields)
{
    QByteArray thumb;
    Message *link = record(MessageTypeP2P);
    link->normalContentType = ContentLink;
    ASSERT_TRUE(fillContent(*link, fullContent(), kSelf, &thumb));
    EXPECT_EQ(link->body.title, "T");
    EXPECT_EQ(link->body.description, "D");
    EXPECT_EQ(link->body.url, "U");
    EXPECT_EQ(link->body.imageUrl, "IU");
    EXPECT_EQ(link->body.extension, "{\"app\":1}");

    Message *location = record(MessageTypeGroup);
    location->normalContentType = ContentLocation;
    ASSERT_TRUE(fillContent(*location, fullContent(), kSelf, &thumb));
    EXPECT_EQ(location->body.latitude, "39.9");
    EXPECT_EQ(location->body.longitude, "116.4");
    // The two address parts are stored as one string, part 1 first, joined by the separator
    // "%@#%"; code that splits the address depends on that exact form.
    EXPECT_EQ(location->body.address, "A%@#%B");

    Message *share = record(MessageTypeP2P);
    share->normalContentType = ContentAppShare;
    ASSERT_TRUE(fillContent(*share, fullContent(), kSelf, &thumb));
    EXPECT_EQ(share->body.extension, "{\"app\":1}");

    // A voice message counts as listened when this account sent it from its other device.
    for (const int64_t sender : {kOther, kSelf}) {
        Message *voice = record(MessageTypeP2P);
        voice->normalContentType = ContentVoice;
        voice->realSourceId = sender;
        ASSERT_TRUE(fillContent(*voice, fullContent(), kSelf, &thumb));
        EXPECT_EQ(voice->body.attachment.duration, 12);
        EXPECT_EQ(voice->body.attachment.listened, sender == kSelf);
    }
}

// Two cases decided before the content type matters: a restricted duration still succeeds but
// leaves only a notice, while a broadcast is refused with false.
TEST_F(IncomingMessageTest, RestrictedDurationAndBroadcasts)
{
    QByteArray thumb;
    Message *restricted = record(MessageTypeP2P);
    restricted->normalContentType = ContentImage;
    restricted->durationType = 2;
    ASSERT_TRUE(fillContent(*restricted, fullContent(), kSelf, &thumb));
    // The image becomes an ordinary text record holding the notice. No attachment state, id or
    // thumbnail may remain, so there is nothing left to download or show.
    EXPECT_EQ(restricted->normalContentType, ContentText);
    EXPECT_TRUE(restricted->unsupported);
    EXPECT_EQ(restricted->body.content, QByteArray("Unsupported message is received"));
    EXPECT_EQ(restricted->body.attachment.state, AttachmentNone);
    EXPECT_EQ(restricted->body.attachment.thumbState, AttachmentNone);
    EXPECT_EQ(restricted->body.attachment.id, 0u);
    EXPECT_TRUE(thumb.isEmpty());

    Message *broadcast = record(MessageTypeBroadcast);
    broadcast->normalContentType = ContentText;
    EXPECT_FALSE(fillContent(*broadcast, fullContent(), kSelf, &thumb));
    // A refused content leaves the body empty, even though the type is text and the content has
    // text to offer.
    EXPECT_TRUE(broadcast->body.content.isEmpty());
}

} // namespace
} // namespace velmora::test
