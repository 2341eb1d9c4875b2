#pragma once
// The body of a request or a reply. Requests stream `device` instead of `data` when it is
// set (the caller keeps the device open until its callback ran); replies always carry raw
// bytes.

#include <QByteArray>
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>

#include <optional>

class QIODevice;

namespace velmora {

struct HttpPayload {
    enum Kind { None = 0, Raw = 1, Form = 2, Json = 3 };

    int contentType = None;
    QByteArray data;
    QIODevice *device = nullptr;

    HttpPayload() = default;
    HttpPayload(int kind, const QByteArray &bytes, QIODevice *stream = nullptr);
    // Kind 3 with the compact text of the object.
    explicit HttpPayload(const QJsonObject &json);

    // Kind 1 without bytes; the device stays.
    void clear();

    // The body as JSON: an empty body gives an empty value; a body that does not parse
    // logs "Fail to parse data to json:" and gives an empty value too.
    QJsonObject toJsonObject() const;
    QJsonArray toJsonArray() const;

    // The body as a protobuf message: an empty body gives a default message; a body that
    // does not parse (cut short, a length past its end, a required field missing) logs
    // "Fail to parse data to protobuf object" and gives none: a part-read message would
    // pass its missing fields off as zeros.
    template <typename Message>
    std::optional<Message> toProto() const
    {
        Message message;
        if (data.isEmpty())
            return message;
        if (!message.ParseFromArray(data.constData(), data.size())) {
            qWarning() << "Fail to parse data to protobuf object";
            return std::nullopt;
        }
        return message;
    }

    // The Content-Type header sent for a kind; empty for kind 0.
    static QByteArray contentTypeHeader(int kind);
};

} // namespace velmora
