#pragma once
// The handle of one HTTP call, made on the caller's stack: it takes a worker from the pool
// for an API id (or a ready URL), lets the caller adjust it, and sends it. The result
// arrives once, in the thread "HTTP Control Thread": at success when there was no network
// error and an HTTP status, else at failure (which may be empty).

#include "HttpCallbacks.h"
#include "HttpPayload.h"

#include <QString>
#include <QUrl>

namespace velmora {

class HttpWorker;

class HttpRequest {
public:
    HttpRequest(const QString &base, int apiId, const QString &first, const QString &second = QString());
    HttpRequest(const QString &base, int apiId);
    explicit HttpRequest(const QUrl &url);
    // A ready URL tagged with an API id (a table path with a query appended by the caller).
    HttpRequest(int apiId, const QUrl &url);
    // Returns the worker to the pool when nothing was sent.
    ~HttpRequest();

    HttpRequest(const HttpRequest &) = delete;
    HttpRequest &operator=(const HttpRequest &) = delete;

    void get(HttpResultCallback success, HttpResultCallback failure = nullptr);
    void put(const HttpPayload &payload, HttpResultCallback success, HttpResultCallback failure = nullptr,
             HttpProgressCallback progress = nullptr);
    // Sends with the method that the functor selects (httpGetMethod, httpPostMethod, ...).
    void send(const HttpPayload &payload, HttpResultCallback success, HttpResultCallback failure,
              HttpProgressCallback progress, HttpMethodFunctor method);
    // Writes the body of a 200 answer, as sent (it asks for no content encoding and decodes
    // none, so no more than an announced length is written), into the file at path, which
    // is created readable by the owner only; the file is removed again when the call
    // fails. With maxBytes of 0 or more, an answer that announces a longer body, or whose
    // body grows past it (with or without an announced length), is aborted and fails. A
    // file that cannot be opened fails at once; its warning names it only in the
    // "velmora.sensitive" category. A download cut off by the HTTP layer's stop leaves no
    // file either.
    void download(const QString &path, HttpResultCallback success, HttpResultCallback failure = nullptr,
                  HttpProgressCallback progress = nullptr, qint64 maxBytes = -1);
    // Aborts the request in flight; valid from the send until the callback ran, and does
    // nothing once the HTTP layer has stopped (the callback then never runs).
    void abort();

    bool sent = false;
    HttpWorker *worker = nullptr;

private:
    // False (with a warning) when the handle has sent already.
    bool canSend() const;
};

} // namespace velmora
