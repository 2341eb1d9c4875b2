#include "HttpWorkerPool.h"

#include "HttpController.h"
#include "HttpWorker.h"

#include <QMutexLocker>

namespace velmora {

HttpWorkerPool &HttpWorkerPool::instance()
{
    static HttpWorkerPool pool;
    return pool;
}

HttpWorkerPool::HttpWorkerPool()
{
    idle.reserve(12);
}

HttpWorker *HttpWorkerPool::acquire()
{
    HttpWorker *worker = nullptr;
    QThread *home = nullptr;
    {
        QMutexLocker lock(&mutex);
        if (!idle.isEmpty())
            worker = idle.takeLast();
        home = workerThread;
    }
    if (worker) {
        // No other thread can reach it now: reset without the lock.
        worker->reset();
        return worker;
    }
    worker = new HttpWorker;
    // Born in the dispatch thread's care, so that any thread may send it later.
    if (home)
        worker->moveToThread(home);
    return worker;
}

void HttpWorkerPool::release(HttpWorker *worker)
{
    if (!worker)
        return;
    {
        QMutexLocker lock(&mutex);
        if (!shutDownDone) {
            idle.append(worker);
            return;
        }
    }
    delete worker;
}

void HttpWorkerPool::shutDown()
{
    QList<HttpWorker *> freed;
    {
        QMutexLocker lock(&mutex);
        shutDownDone = true;
        freed.swap(idle);
    }
    // Their thread has ended, so no event of theirs can run any more.
    qDeleteAll(freed);
}

void HttpWorkerPool::setWorkerThread(QThread *thread)
{
    QMutexLocker lock(&mutex);
    workerThread = thread;
}

int HttpWorkerPool::idleCount()
{
    QMutexLocker lock(&mutex);
    return idle.size();
}

HttpWorker *acquireHttpWorker(int apiId, const QUrl &url)
{
    HttpController::instance(); // the layer and its dispatch thread exist before any worker
    HttpWorker *worker = HttpWorkerPool::instance().acquire();
    worker->apiId = apiId;
    worker->request.setUrl(url);
    return worker;
}

} // namespace velmora
