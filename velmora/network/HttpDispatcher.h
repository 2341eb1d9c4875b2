#pragma once
// The network side of the HTTP layer, in the thread "HTTP Dispatch Thread": it owns the
// one QNetworkAccessManager, issues prepared requests, watches their progress, time-outs
// and retries, writes downloads, and hands each outcome back to the controller.

#include <QObject>
#include <QUrl>

#include <cstdint>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

namespace velmora {

class HttpWorker;
class NetworkMonitor;

class HttpDispatcher : public QObject {
    Q_OBJECT
public:
    HttpDispatcher();

    QNetworkAccessManager *manager = nullptr;
    NetworkMonitor *monitor = nullptr;

public slots:
    void doConnect(QUrl *url);
    void doGet(velmora::HttpWorker *worker);
    void doPost(velmora::HttpWorker *worker);
    void doPut(velmora::HttpWorker *worker);
    void doDelete(velmora::HttpWorker *worker);
    void doDownload(velmora::HttpWorker *worker, QFile *file);
    void onNetworkUp(bool changed);
    void onNetworkDown(bool changed);

signals:
    void progressReady(velmora::HttpWorker *worker, int64_t done, int64_t total);
    void replyReady(velmora::HttpWorker *worker);

private:
    void setAccessible(bool accessible);
    // While the network is down a request to any host but this machine fails at once.
    bool refuseWhileDown(HttpWorker *worker);
    // Connections every reply gets: abort on network loss and on the worker's abort().
    void watch(HttpWorker *worker, QNetworkReply *reply);
    // Finishing of every method but GET.
    void finishOnEnd(HttpWorker *worker, QNetworkReply *reply);
    void finishGet(HttpWorker *worker, QNetworkReply *reply);
    void finishReply(HttpWorker *worker, QNetworkReply *reply);
    void reportUpload(HttpWorker *worker, qint64 sent, qint64 total);
    void reportDownload(HttpWorker *worker, qint64 received, qint64 total);
    static void writeDownload(HttpWorker *worker, QNetworkReply *reply, QFile *file);
    // Aborts a download whose announced length passes the worker's bound.
    static void checkAnnouncedLength(HttpWorker *worker, QNetworkReply *reply);

    bool accessible = false;
};

} // namespace velmora
