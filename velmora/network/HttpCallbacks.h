#pragma once
// The callback types of the HTTP layer.

#include "HttpApiResult.h"

#include <QMultiHash>
#include <QNetworkReply>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace velmora {

class HttpWorker;

// The success and the failure callback of a call.
using HttpResultCallback = std::function<void(HttpApiResult)>;
// Upload or download progress: (done, total).
using HttpProgressCallback = std::function<void(qint64, qint64)>;
// The raw outcome a worker holds.
using HttpReplyCallback =
    std::function<void(QNetworkReply::NetworkError, int, QMultiHash<QString, QString>, HttpPayload)>;
// Hands a worker to one method of the process-wide controller.
using HttpMethodFunctor = void (*)(HttpWorker *);

void httpGetMethod(HttpWorker *worker);
void httpPostMethod(HttpWorker *worker);
void httpPutMethod(HttpWorker *worker);
void httpDeleteMethod(HttpWorker *worker);

} // namespace velmora
