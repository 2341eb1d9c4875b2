#pragma once
// The outcome of one HTTP API call as its callback receives it, by value.

#include "HttpPayload.h"

#include <QMultiHash>
#include <QNetworkReply>
#include <QString>

namespace velmora {

struct HttpApiResult {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;                         // HTTP status, 0 when no reply arrived
    QMultiHash<QString, QString> headers;   // only "Location", and only on status 302
    HttpPayload payload;                    // the body, kind 1; empty when unreadable
};

} // namespace velmora
