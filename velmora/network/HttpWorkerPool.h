#pragma once
// Idle HTTP workers, reused last in, first out, so that a steady stream of requests makes
// no new ones. Unbounded; idle workers live until the process ends.

#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>

class QThread;

namespace velmora {

class HttpWorker;

class HttpWorkerPool {
public:
    static HttpWorkerPool &instance();

    // An idle worker, reset, or a new one.
    HttpWorker *acquire();
    // Back to the idle list, as it is; null is ignored.
    void release(HttpWorker *worker);

    // The thread new workers are born in (the controller's dispatch thread).
    void setWorkerThread(QThread *thread);
    int idleCount();

private:
    HttpWorkerPool();

    QMutex mutex;
    QList<HttpWorker *> idle;
    QThread *workerThread = nullptr;
};

// A worker for apiId (-2 for a ready URL) with url set on its request.
HttpWorker *acquireHttpWorker(int apiId, const QUrl &url);

} // namespace velmora
