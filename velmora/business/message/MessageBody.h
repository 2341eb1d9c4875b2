#pragma once
// The content part of a message: its text (or source-file path, or notice), the link,
// location and origin fields, and its attachment. Part of Message (see Message.h for who
// may read and write it).

#include "business/message/MessageAttachment.h"
#include "business/message/MessageEnums.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace velmora {

class MessageBody {
public:
    // extension parsed as a JSON object; an empty object when it holds none.
    QJsonObject extensionObject() const;

    // Text messages: the UTF-8 text. An outgoing file message: the UTF-8 path of the
    // user's source file. An unsupported message: a translated notice.
    QByteArray content;
    QString extension;          // JSON text of link and app-share messages
    MessageAttachment attachment;
    QString title;              // link messages
    QString description;
    QString url;
    QString imageUrl;
    QString latitude;           // location messages
    QString longitude;
    QString address;            // two parts joined by "%@#%"
    QString originId;           // the originating account id in decimal
    QString originName;
    MessagePermission permission = 0;
};

} // namespace velmora
