/*
 * Builds request bodies and reads reply bodies as JSON. The JSON constructor serializes once, so
 * the stored bytes are what later code sees, and both readers go through parseBody. They check for
 * an empty body first, because Qt reports empty input as a parse error and would cause a warning.
 */
#include "HttpPayload.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace velmora {

namespace {

// On a parse error Qt returns a null document, whose object() and array() are both empty.
QJsonDocument parseBody(const QByteArray &data)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning() << "Fail to parse data to json:" << error.errorString();
    return doc;
}

} // namespace

HttpPayload::HttpPayload(int kind, const QByteArray &bytes, QIODevice *stream)
    : contentType(kind)
    , data(bytes)
    , device(stream)
{
}

HttpPayload::HttpPayload(const QJsonObject &json)
    : contentType(Json)
    , data(QJsonDocument(json).toJson(QJsonDocument::Compact))
{
}

void HttpPayload::clear()
{
    contentType = Raw;
    data.clear();
}

QJsonObject HttpPayload::toJsonObject() const
{
    if (data.isEmpty())
        return QJsonObject();
    // A valid body of the other shape, such as [1] here, also gives an empty object, but without a
    // warning.
    return parseBody(data).object();
}

QJsonArray HttpPayload::toJsonArray() const
{
    if (data.isEmpty())
        return QJsonArray();
    return parseBody(data).array();
}

QByteArray HttpPayload::contentTypeHeader(int kind)
{
    switch (kind) {
    case None:
        return QByteArray();
    case Form:
        return QByteArrayLiteral("application/x-www-form-urlencoded");
    case Json:
        return QByteArrayLiteral("application/json");
    default:
        return QByteArrayLiteral("application/octet-stream");
    }
}

} // namespace velmora
