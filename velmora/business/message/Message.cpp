/*
 * Holds the logic of a message record: its creation, its time and state as others see them, its
 * mentions, and its JSON form. One template, jsonOf(), lists the members for two kinds of output,
 * a QJsonObject and a compact text, so both stay alike. readJson() is the way back and fills a
 * record whose direction, type and id were given to the constructor. On both ways the content type
 * decides which attachment members take part, so it has to be read before the attachment.
 */
#include "business/message/Message.h"


#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QRegularExpression>
#include <QUuid>


namespace velmora {

namespace {

// 64-bit ids and times travel as text because a JSON number read as a double is exact only up to
// 2^53: 9007199254740993 would come back as 9007199254740992.
QString decimal(int64_t value)
{
    return QString::number(qlonglong(value));
}

// A decimal text; 0 when it is missing or is not one.
int64_t int64Of(const QJsonValue &value)
{
    // A value stored as a JSON number also reads 0, since toString() gives an empty text for
    // anything but a string.
    return value.toString().toLongLong();
}

QString base64Of(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QByteArray bytesOfBase64(const QJsonValue &value)
{
    return QByteArray::fromBase64(value.toString().toLatin1());
}

// The id in decimal, or any id when it is below 1.
QString idPattern(int64_t accountId)
{
    return accountId >= 1 ? decimal(accountId) : QStringLiteral("\\d+");
}

// Reads a key of a nested object; a missing key keeps the field as it is.
template <typename Code>
void readInt(const QJsonObject &json, const char *key, Code &field)
{
    // The field's present value is the default, so a key of the wrong type leaves it unchanged as
    // well. The casts let the same code serve plain integers and enums.
    field = Code(json.value(QLatin1String(key)).toInt(qint32(field)));
}

void readBool(const QJsonObject &json, const char *key, bool &field)
{
    field = json.value(QLatin1String(key)).toBool(field);
}

void readText(const QJsonObject &json, const char *key, QString &field)
{
    field = json.value(QLatin1String(key)).toString(field);
}

void readTime(const QJsonObject &json, const char *key, int64_t &field)
{
    // Only a missing key keeps the old time; one that is present but not decimal sets it to 0.
    const QJsonValue value = json.value(QLatin1String(key));
    if (!value.isUndefined())
        field = int64Of(value);
}

// Reads a top-level code; a missing key reads 0.
template <typename Code>
void readTopInt(const QJsonObject &json, const char *key, Code &field)
{
    field = Code(json.value(QLatin1String(key)).toInt());
}

QJsonObject objectAt(const QJsonObject &json, const char *key)
{
    // A missing key gives an empty object, which readJson() takes as a block that is not there.
    return json.value(QLatin1String(key)).toObject();
}

// The members of a JSON object as a QJsonObject.
class ObjectSink {
public:
    // Offers the same put() calls as CompactJsonObject, which is what lets jsonOf() and
    // attachmentJson() be written once for both.
    template <typename Value>
    void put(const char *key, const Value &value)
    {
        m_json[QLatin1String(key)] = value;
    }
    // Chosen over the template when the value is itself a sink. The nested members are copied at
    // this moment, so an inner object must be complete before it is put into the outer one.
    void put(const char *key, const ObjectSink &object) { m_json[QLatin1String(key)] = object.m_json; }

    QJsonObject m_json;
};

// Numbers in decimal and bytes in Base64, as JSON texts, by either sink.
void putDecimal(ObjectSink &json, const char *key, int64_t value)
{
    // The overloads for the two sinks must produce the same JSON value, otherwise the two forms of
    // a message would differ.
    json.put(key, decimal(value));
}
void putDecimal(CompactJsonObject &json, const char *key, int64_t value)
{
    json.putDecimalText(key, value);
}
void putBase64(ObjectSink &json, const char *key, const QByteArray &bytes)
{
    json.put(key, base64Of(bytes));
}
void putBase64(CompactJsonObject &json, const char *key, const QByteArray &bytes)
{
    json.putLatin1Text(key, bytes.toBase64());
}

// The two flags select the blocks: a document has file members only, a location only thumbnail
// members, an image both. A member added here needs its counterpart in readAttachment() below.
template <typename Sink>
Sink attachmentJson(const MessageAttachment &a, bool file, bool thumb)
{
    Sink json;
    if (file) {
        json.put("state", a.state);
        json.put("id", QString::number(a.id));
        json.put("filename", a.filename);
        json.put("width", a.width);
        json.put("height", a.height);
        json.put("cipherTextVersion", a.cipherTextVersion);
        putBase64(json, "key", a.key);
        json.put("listened", a.listened);
        json.put("duration", a.duration);
        // Left out when no size was announced; the reader then keeps what the record holds.
        if (a.announcedSize > 0)
            json.put("fileSize", QString::number(a.announcedSize));
    }
    if (thumb) {
        json.put("thumbState", a.thumbState);
        json.put("thumbWidth", a.thumbWidth);
        json.put("thumbHeight", a.thumbHeight);
    }
    json.put("fileId", a.fileId);
    return json;
}

// Takes the same two flags as the writer. A missing key keeps the field, so a partial object
// updates just what it names.
void readAttachment(const QJsonObject &json, bool file, bool thumb, MessageAttachment &a)
{
    if (file) {
        readInt(json, "state", a.state);
        const QJsonValue id = json.value(QLatin1String("id"));
        // Read as unsigned to match the unsigned attachment id; a signed conversion would turn ids
        // above 2^63 - 1 into 0.
        if (!id.isUndefined())
            a.id = id.toString().toULongLong();
        readText(json, "filename", a.filename);
        readInt(json, "width", a.width);
        readInt(json, "height", a.height);
        readInt(json, "cipherTextVersion", a.cipherTextVersion);
        // Tested first because decoding a missing value would give empty bytes and wipe a key
        // already held.
        if (json.contains(QLatin1String("key")))
            a.key = bytesOfBase64(json.value(QLatin1String("key")));
        readBool(json, "listened", a.listened);
        readInt(json, "duration", a.duration);
        const QJsonValue size = json.value(QLatin1String("fileSize"));
        if (!size.isUndefined())
            a.announcedSize = size.toString().toLongLong();
    }
    if (thumb) {
        readInt(json, "thumbState", a.thumbState);
        readInt(json, "thumbWidth", a.thumbWidth);
        readInt(json, "thumbHeight", a.thumbHeight);
    }
    if (file || thumb)
        readText(json, "fileId", a.fileId);
}

} // namespace

Message::Message(qint32 direction, MessageType type, const QString &globalId)
    : direction(direction)
    , type(type)
    , messageId(globalId)
{
    // The object exists even with invalid arguments; the returns just skip the assignments below,
    // so a caller notices it only by the log or the fields.
    if (direction == -1 || type == MessageTypeInvalid) {
        qWarning() << "Invalid message direction or type: direction" << direction << ", type" << type;
        return;
    }
    if (globalId.isEmpty()) {
        qWarning() << "Empty global ID";
        return;
    }
    controlType = 0;
    durationType = 1;
    // Direction 0 is a message made here, which gets its creation time now. Direction 1 is a
    // received one, whose time is filled in from the envelope by readEnvelope().
    if (direction == 0) {
        state = MessageCreated;
        createdTimestamp = QDateTime::currentMSecsSinceEpoch();
    } else if (direction == 1) {
        state = MessageRecvd;
    }
}

QString Message::generateGlobalId()
{
    // The random UUID makes the id unique; the hash only brings its 36 characters into the form of
    // 32 hexadecimal digits.
    const QByteArray uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    return QString::fromLatin1(QCryptographicHash::hash(uuid, QCryptographicHash::Md5).toHex());
}

QString Message::mentionAllPattern()
{
    return QStringLiteral("(@all|@所有人)");
}

QString Message::mentionPattern(int64_t accountId)
{
    // A mention is the name after '@', then the id in parentheses between two control characters.
    // For account 42 the pattern finds id 42 but not 421, because the closing parenthesis must
    // follow. The name excludes both control characters, so one match cannot run across two
    // mentions.
    return QStringLiteral("(@[^\x05\x06]+)\x06\\(%1\\)\x05").arg(idPattern(accountId));
}

QString Message::mentionIdPattern(int64_t accountId)
{
    // The tail of a mention without the name, for finding just the id part.
    return QStringLiteral("\x06\\(%1\\)\x05").arg(idPattern(accountId));
}

bool Message::hasFile(qint32 contentType)
{
    // The range test relies on the order of the enum: a content type placed between ContentImage
    // and ContentTextFile counts as carrying a file without further change here.
    return (contentType >= ContentImage && contentType <= ContentTextFile) || contentType == ContentOtherFile
           || contentType == ContentAudioFile;
}

bool Message::hasThumbnail(qint32 contentType)
{
    // The same types for which fillContent() reads a thumbnail; the two lists have to change
    // together, or the thumbnail fields are missing from the JSON.
    switch (contentType) {
    case ContentImage:
    case ContentVideo:
    case ContentImageAlt:
    case ContentLocation:
    case ContentAppShare:
        return true;
    default:
        return false;
    }
}

// A mention of everybody counts for each account. With an id below 1 the pattern takes any digits,
// so a mention of anyone is enough.
bool Message::mentions(int64_t accountId) const
{
    if (normalContentType != ContentText)
        return false;
    // Every mention starts with '@': most texts skip compiling the two expressions.
    if (!body.content.contains('@'))
        return false;
    const QString text = QString::fromUtf8(body.content);
    return text.contains(QRegularExpression(mentionPattern(accountId)))
           || text.contains(QRegularExpression(mentionAllPattern()));
}

// Folds the sending states into three phases: 1 before sending, 2 while sending, 3 when it is
// over, whether it succeeded or failed. Received messages give 0.
qint32 Message::wireState() const
{
    switch (state) {
    case MessageCreated:
    case MessageEncrypting:
    case MessageEncrypted:
        return 1;
    case MessageSending:
        return 2;
    case MessageSent:
    case MessageFailed:
        return 3;
    default:
        return 0;
    }
}

qint32 Message::effectiveDirection(int64_t accountId) const
{
    // For account 5, a received message whose real source is 5 gives 0, as if sent from here, and
    // one from 9 gives 1. The stored direction is not touched.
    return direction == 1 && realSourceId == accountId ? 0 : direction;
}

// The time to show for the message. For a sent one it follows the state, so it moves from creation
// to sending and then to the server's reply as the message advances.
int64_t Message::timestamp() const
{
    if (direction == 1)
        return recvTimestamp;
    if (direction != 0)
        return 0;
    switch (state) {
    case MessageCreated:
    case MessageEncrypting:
    case MessageEncrypted:
        return createdTimestamp;
    case MessageSending:
        return sentTimestamp;
    case MessageSent:
        return serverReplyTimestamp;
    case MessageFailed:
        // A message can fail before sending started, and then has no sending time: with 0 there
        // and a creation time of 1000 the result is 1000.
        if (sentTimestamp > 0)
            return sentTimestamp;
        return createdTimestamp > 0 ? createdTimestamp : 0;
    default:
        return 0;
    }
}

// The caller names the field by member pointer, for example &Message::sentTimestamp, and gets back
// exactly the value stored, with no second clock reading.
int64_t Message::stampNow(int64_t Message::*field)
{
    this->*field = QDateTime::currentMSecsSinceEpoch();
    return this->*field;
}

// The keys written here are the ones readJson() looks up, so a renamed key must change in both
// places.
template <typename Sink>
Sink Message::jsonOf() const
{
    Sink json;
    json.put("direction", direction);
    json.put("type", type);
    json.put("controlType", controlType);
    json.put("normalContentType", normalContentType);
    json.put("controlContentType", controlContentType);
    json.put("durationType", durationType);
    json.put("cipherTextType", cipherTextType);
    json.put("cipherTextVersion", cipherTextVersion);
    json.put("state", state);
    json.put("reason", reason);
    json.put("messageId", messageId);
    putDecimal(json, "dialogId", dialogId);
    putDecimal(json, "sourceId", sourceId);
    putDecimal(json, "realSourceId", realSourceId);
    putDecimal(json, "targetId", targetId);
    putDecimal(json, "workId", workId);
    json.put("originId", body.originId);
    json.put("originName", body.originName);
    json.put("permission", body.permission);
    // Derived from the state and written for readers of the JSON. readJson() ignores it and takes
    // the separate times from the send and recv blocks.
    putDecimal(json, "timestamp", timestamp());
    putBase64(json, "content", body.content);
    json.put("isReceipt", isReceipt);
    json.put("isRecall", isRecall);
    json.put("needReceipt", needReceipt);
    json.put("unsupported", unsupported);
    json.put("reserved", reserved);
    json.put("extension", body.extension);
    // The web and location blocks appear for their own content type only, while the extension
    // stays at the top because links and app shares both use it.
    if (normalContentType == ContentLink) {
        Sink web;
        web.put("title", body.title);
        web.put("description", body.description);
        web.put("url", body.url);
        web.put("imageUrl", body.imageUrl);
        json.put("web", web);
    }
    if (normalContentType == ContentLocation) {
        Sink location;
        location.put("address", body.address);
        location.put("latitude", body.latitude);
        location.put("longitude", body.longitude);
        json.put("location", location);
    }
    // A record has either a send or a recv block, by its stored direction; any other direction
    // gets neither.
    if (direction == 0) {
        Sink send;
        send.put("removeOrigin", removeOrigin);
        putDecimal(send, "createdTimestamp", createdTimestamp);
        putDecimal(send, "sentTimestamp", sentTimestamp);
        putDecimal(send, "localReplyTimestamp", localReplyTimestamp);
        putDecimal(send, "serverReplyTimestamp", serverReplyTimestamp);
        json.put("send", send);
    } else if (direction == 1) {
        Sink recv;
        recv.put("unread", unread);
        putDecimal(recv, "timestamp", recvTimestamp);
        json.put("recv", recv);
    }
    if (hasFile() || hasThumbnail())
        json.put("attachment", attachmentJson<Sink>(body.attachment, hasFile(), hasThumbnail()));
    return json;
}

QJsonObject Message::toJson() const
{
    return jsonOf<ObjectSink>().m_json;
}

QByteArray Message::toCompactJson() const
{
    return jsonOf<CompactJsonObject>().text();
}

CompactJsonObject Message::toJsonMembers() const
{
    return jsonOf<CompactJsonObject>();
}

CompactJsonObject Message::attachmentMembers() const
{
    // Needed because attachmentJson() writes fileId even when both flags are false, so a plain
    // text message would otherwise get a member.
    if (!hasFile() && !hasThumbnail())
        return CompactJsonObject();
    return attachmentJson<CompactJsonObject>(body.attachment, hasFile(), hasThumbnail());
}

// Top-level members are overwritten, with 0, false or empty for a missing key, whereas the nested
// blocks keep the fields they do not mention. Direction, type and id are not read, so the record
// must have been constructed with them.
void Message::readJson(const QJsonObject &json)
{
    readTopInt(json, "controlType", controlType);
    // Must be filled before the attachment block further down, where hasFile() and hasThumbnail()
    // depend on it.
    readTopInt(json, "normalContentType", normalContentType);
    readTopInt(json, "controlContentType", controlContentType);
    readTopInt(json, "durationType", durationType);
    readTopInt(json, "cipherTextType", cipherTextType);
    readTopInt(json, "cipherTextVersion", cipherTextVersion);
    readTopInt(json, "state", state);
    readTopInt(json, "reason", reason);
    readTopInt(json, "permission", body.permission);

    dialogId = int64Of(json.value(QLatin1String("dialogId")));
    sourceId = int64Of(json.value(QLatin1String("sourceId")));
    realSourceId = int64Of(json.value(QLatin1String("realSourceId")));
    targetId = int64Of(json.value(QLatin1String("targetId")));
    workId = int64Of(json.value(QLatin1String("workId")));

    body.originId = json.value(QLatin1String("originId")).toString();
    body.originName = json.value(QLatin1String("originName")).toString();
    reserved = json.value(QLatin1String("reserved")).toString();
    body.extension = json.value(QLatin1String("extension")).toString();
    body.content = bytesOfBase64(json.value(QLatin1String("content")));
    isReceipt = json.value(QLatin1String("isReceipt")).toBool();
    isRecall = json.value(QLatin1String("isRecall")).toBool();
    needReceipt = json.value(QLatin1String("needReceipt")).toBool();
    unsupported = json.value(QLatin1String("unsupported")).toBool();

    const QJsonObject web = objectAt(json, "web");
    // The block's presence decides, not the content type; an empty or missing block leaves the
    // fields alone.
    if (!web.isEmpty()) {
        readText(web, "title", body.title);
        readText(web, "description", body.description);
        readText(web, "url", body.url);
        readText(web, "imageUrl", body.imageUrl);
    }
    const QJsonObject location = objectAt(json, "location");
    if (!location.isEmpty()) {
        readText(location, "address", body.address);
        readText(location, "latitude", body.latitude);
        readText(location, "longitude", body.longitude);
    }
    const QJsonObject attachment = objectAt(json, "attachment");
    if (!attachment.isEmpty())
        readAttachment(attachment, hasFile(), hasThumbnail(), body.attachment);
    const QJsonObject send = objectAt(json, "send");
    // The times have to be restored one by one, since timestamp() picks among them by the state
    // read above.
    if (!send.isEmpty()) {
        readBool(send, "removeOrigin", removeOrigin);
        readTime(send, "createdTimestamp", createdTimestamp);
        readTime(send, "sentTimestamp", sentTimestamp);
        readTime(send, "localReplyTimestamp", localReplyTimestamp);
        readTime(send, "serverReplyTimestamp", serverReplyTimestamp);
    }
    const QJsonObject recv = objectAt(json, "recv");
    if (!recv.isEmpty()) {
        readBool(recv, "unread", unread);
        readTime(recv, "timestamp", recvTimestamp);
    }
}

} // namespace velmora
