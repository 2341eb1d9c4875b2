#pragma once
// Idle HTTP workers, reused last in, first out, so that a steady stream of requests makes
// no new ones. Unbounded while the HTTP layer runs; its stop frees the idle workers
// (shutDown), and from then on a worker given back is freed at once.
//
// Thread: any; one mutex guards the idle list. Nothing here fails.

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
    // Back to the idle list, as it is; freed instead once shut down; null is ignored.
    void release(HttpWorker *worker);
    // The HTTP layer's stop, once the thread the workers live in has ended: frees every idle
    // worker, and every worker released later.
    void shutDown();

    // The thread new workers are born in (the controller's dispatch thread).
    void setWorkerThread(QThread *thread);
    int idleCount();

private:
    HttpWorkerPool();

    QMutex mutex;
    QList<HttpWorker *> idle;
    QThread *workerThread = nullptr;
    bool shutDownDone = false;
};

// A worker for apiId (-2 for a ready URL) with url set on its request.
HttpWorker *acquireHttpWorker(int apiId, const QUrl &url);

} // namespace velmora
