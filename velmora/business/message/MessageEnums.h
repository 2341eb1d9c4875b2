#pragma once
// The codes that the messaging engine, the conversations and the models share about a
// message: its kind, its processing state and that of its attachment, its content type,
// why it failed, and the acknowledgement kinds. The log names are the texts written to the
// log; a value outside a table logs "<INTERNAL ERROR>". Plain functions, any thread.

#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace velmora {

// The kind of a message, and of its conversation.
enum MessageType : qint32 {
    MessageTypeInvalid = 0,
    MessageTypeP2P = 1,
    MessageTypeGroup = 2,
    MessageTypeBroadcast = 3,
    MessageTypeNotification = 100,
};

enum MessageState : qint32 {
    MessageStateInvalid = 0,
    MessageCreated = 1,     // outgoing, stored, not yet encrypted
    MessageEncrypting = 2,  // outgoing, at the crypto worker
    MessageEncrypted = 3,
    MessageSending = 4,     // outgoing, request under way
    MessageSent = 5,        // outgoing, accepted by the server
    MessageRecvd = 6,       // incoming, stored, not yet decrypted
    MessageDecrypting = 7,
    MessageDecrypted = 8,   // incoming, readable
    MessageFailed = 9,      // the record's reason says why
};

// The state of an attachment file, and of a thumbnail.
enum AttachmentState : qint32 {
    AttachmentInvalid = 0,
    AttachmentNone = 1,
    AttachmentPending = 2,
    AttachmentCreating = 3,
    AttachmentCreated = 4,
    AttachmentEncrypting = 5,
    AttachmentEncrypted = 6,
    AttachmentUploading = 7,
    AttachmentUploaded = 8,
    AttachmentDownloading = 9,
    AttachmentDownloaded = 10,
    AttachmentDecrypting = 11,
    AttachmentDecrypted = 12,
    AttachmentForwarded = 13,
    AttachmentFailed = 14,
};

enum NormalContentType : qint32 {
    ContentNone = 0,          // control messages
    ContentText = 1,
    ContentImage = 2,
    ContentVoice = 3,
    ContentVideo = 4,
    ContentImageAlt = 5,      // a second image code, handled like ContentImage
    ContentWordDocument = 6,
    ContentPdf = 7,
    ContentSpreadsheet = 8,
    ContentPresentation = 9,
    ContentArchive = 10,
    ContentTextFile = 11,
    ContentLink = 12,
    ContentOtherFile = 13,
    ContentUnsupported = 16,
    ContentLocation = 17,
    ContentAppShare = 21,
    ContentTip = 100,
    ContentNotification = 101,
    ContentAudioFile = 102,   // sent as a file; travels as ContentOtherFile
    ContentKeptTip = 200,     // a local tip that survives clearing a conversation
};

enum CipherTextType : qint32 {
    CipherTextEncrypted = 3,
    CipherTextPlain = 4,
};

enum AckContentType : qint32 {
    AckReadReceipt = 2,
    AckRecall = 4,
};

// Why a message is FAILED.
enum MessageReason : qint32 {
    ReasonNone = 0,
    ReasonCipher = 1,           // a cipher operation failed or was refused
    ReasonNoCipherPath = 2,     // neither P2P nor GROUP
    ReasonAttachmentFile = 3,   // the copy into the attachment store failed
    ReasonHttp = 5,             // an HTTP request failed
    ReasonServerRefused = 6,
    ReasonRecipient = 7,        // the recipient may not receive messages
    ReasonEmptyContent = 8,
    ReasonStorage = 9,          // the record could not be stored: it was not sent
};

// The permission the sender chose for a file; its values belong to the file-sending screens.
using MessagePermission = qint32;

QString messageTypeName(qint32 type);
QString messageStateName(qint32 state);
QString attachmentStateName(qint32 state);

} // namespace velmora

Q_DECLARE_METATYPE(velmora::MessageType)
Q_DECLARE_METATYPE(velmora::AckContentType)
