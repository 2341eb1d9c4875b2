#pragma once
// One request from its creation to its result: URL and headers, body, callbacks, retry
// rule, time-out and outcome. Workers are pooled (HttpWorkerPool) and live in the thread
// "HTTP Dispatch Thread"; each thread that holds one hands it on by a queued signal.

#include "HttpCallbacks.h"
#include "HttpPayload.h"

#include <QMultiHash>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <atomic>

namespace velmora {

enum HttpMethod { HttpNone = 0, HttpGet = 1, HttpPost = 2, HttpPut = 3, HttpDelete = 4, HttpDownload = 5 };

class HttpWorker : public QObject {
    Q_OBJECT
public:
    HttpWorker() = default;

    // Arms the GET retry rule: at most count issues, intervalMs apart. Only once per request.
    void enableRetry(int count, int intervalMs);
    void setCallbacks(HttpReplyCallback reply, HttpProgressCallback progress);
    // Back to the fresh state for the next request.
    void reset();
    // (Re)arms the time-out: the request is aborted after kTimeoutTicks application ticks
    // without progress.
    void startTimeout();
    void stopTimeout();
    // The caller's abort, from any thread: emits abort() for a reply in flight and stays
    // asked until reset(), for a reply the dispatcher makes after the signal went out.
    void requestAbort();
    bool abortRequested() const { return m_abortRequested.load(); }

    static constexpr int kTimeoutTicks = 6;

    quint64 sequence = 0;
    bool needsToken = true;
    int tokenGeneration = -1;
    int method = HttpNone;
    int apiId = -1;
    QNetworkRequest request;
    HttpPayload payload;
    HttpReplyCallback replyCallback;
    HttpProgressCallback progressCallback;
    int timeoutTicks = 0;
    int maxAttempts = 0;
    int attempts = 0;
    int retryIntervalMs = 0;
    int error = 0;
    int status = 0;
    QMultiHash<QString, QString> headers;
    HttpPayload replyPayload;
    qint64 apiStartMs = 0;
    qint64 issueStartMs = 0;
    // Where a streamed body starts, so that a re-send reads it again from there.
    qint64 bodyStartPos = 0;
    // Set once the request was sent again after a token rejection.
    bool resentAfterRejection = false;
    // A download whose body would pass this many bytes is aborted; negative: no bound.
    qint64 downloadLimit = -1;

signals:
    void abort();

public slots:
    void onAppTick();

private:
    std::atomic<bool> m_abortRequested{false};
};

} // namespace velmora
