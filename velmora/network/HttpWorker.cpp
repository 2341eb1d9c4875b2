/*
 * Keeps the retry, time-out and abort state of one request. Time-outs count application ticks and
 * end in the same abort() signal as a caller's abort, but only the caller's abort leaves a flag
 * behind.
 */
#include "HttpWorker.h"

#include "app/AppSignals.h"

#include <QDebug>

namespace velmora {

void HttpWorker::enableRetry(int count, int intervalMs)
{
    // The limit doubles as the armed mark; reset() puts it back to 0, which allows arming again.
    if (maxAttempts >= 1) {
        qWarning() << "Retry already enabled";
        return;
    }
    maxAttempts = count;
    attempts = 0;
    retryIntervalMs = intervalMs;
}

void HttpWorker::setCallbacks(HttpReplyCallback reply, HttpProgressCallback progress)
{
    replyCallback = std::move(reply);
    progressCallback = std::move(progress);
}

void HttpWorker::reset()
{
    m_abortRequested = false;
    needsToken = true;
    tokenGeneration = -1;
    method = HttpNone;
    apiId = -1;
    request = QNetworkRequest();
    payload.clear();
    payload.device = nullptr;
    // Dropping the callbacks frees what they captured, such as an unfinished download's file.
    replyCallback = nullptr;
    progressCallback = nullptr;
    attempts = 0;
    maxAttempts = 0;
    headers.clear();
    replyPayload.clear();
    apiStartMs = 0;
    issueStartMs = 0;
    bodyStartPos = 0;
    resentAfterRejection = false;
    downloadLimit = -1;
}

void HttpWorker::startTimeout()
{
    timeoutTicks = kTimeoutTicks;
    // The unique connection lets repeated calls just refill the counter; a second connection would
    // count each tick twice.
    connect(AppSignals::instance(), &AppSignals::tick, this, &HttpWorker::onAppTick, Qt::UniqueConnection);
}

void HttpWorker::stopTimeout()
{
    disconnect(AppSignals::instance(), &AppSignals::tick, this, &HttpWorker::onAppTick);
}

void HttpWorker::requestAbort()
{
    // Set before the signal, so a reply made just after the emit still finds the request.
    m_abortRequested = true;
    emit abort();
}

void HttpWorker::onAppTick()
{
    // From 6, the sixth tick without a refill brings the counter to 0 and aborts.
    if (--timeoutTicks < 1)
        emit abort();
}

} // namespace velmora
