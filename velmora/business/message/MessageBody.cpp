/*
 * Parses the extension text afresh on every call, without caching the result.
 */
#include "business/message/MessageBody.h"

#include <QJsonDocument>

namespace velmora {

QJsonObject MessageBody::extensionObject() const
{
    return QJsonDocument::fromJson(extension.toUtf8()).object();
}

} // namespace velmora
