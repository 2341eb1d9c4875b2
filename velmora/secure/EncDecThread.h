#pragma once
// The crypto worker thread: message and attachment jobs queued from any thread run here
// one at a time, strictly in queue order, and report through the callback stored in the
// job. Jobs are accepted only between the account's login and the app's logout; the
// switch between the two states keeps its place among the jobs queued before it.
//
// It owns the V1 cipher and the binding of the message-crypto library, and also carries
// the synchronous key operations, which run on their callers' threads. When the library
// pulls a missing group key during a job, this thread waits in a local event loop; the
// jobs queued meanwhile stay queued and run after that job, in order.
//
// Lifetime: one instance, made on first use and never freed, so instance() always hands
// out a live object. It owns its worker thread, which start-up starts and the shutdown
// hook (run when the application object goes) stops and joins; from then on jobs are
// dropped without a callback, while the pass-through operations still work.

#include "app/ServiceInstance.h"
#include "mirocrypt/mirocrypt.h"
#include "secure/EncDecOperation.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include <memory>

namespace velmora {

class CryptoV1;
class CryptoV6;

class EncDecThread : public QObject {
    Q_OBJECT
public:
    static EncDecThread *instance();
    ~EncDecThread() override;

    // Starts the worker thread; nothing happens while it runs or once it was stopped.
    void start(QThread::Priority priority = QThread::InheritPriority);
    bool isRunning() const;
    // The shutdown hook: ends the worker's event loop and waits for the thread without a
    // time limit; jobs still queued, and jobs queued later, are dropped without a callback.
    void stop();

    // Callable from any thread; takes ownership of job.
    void enqueue(EncDecOperation *job);

    // Uninitialises the library and initialises it for userId; true when init succeeded.
    bool initLibrary(const QString &appId, const QString &userId, const QString &workingDir, const QString &logDir);

    // Pass-through key operations on the caller's thread; empty results on failure.
    QByteArray sm2Signature(const QByteArray &data);
    QByteArray mac(const QByteArray &data);
    QByteArray signingPublicKey();
    bool decryptMqttPassword(const QByteArray &cipher, QByteArray &plain);
    bool importBaseKey(const QByteArray &cPuk, const QByteArray &ecPrk, const QByteArray &eKdk,
                       const QByteArray &espk);
    void importPushGroupKey(const QByteArray &groupKey);
    void setGroupKeySyncCallback(MiroGKSyncCallback callback);

signals:
    void receiveOperation();

public slots:
    void handleOperation();
    void onAccountLogin();
    void onAppLogout();

private:
    // A login or logout that arrived while a job was running: it takes effect once the
    // jobs queued before it have been taken.
    struct PendingState {
        quint64 afterTaken;
        bool accepting;
    };

    EncDecThread();
    friend EncDecThread *keptServiceInstance<EncDecThread>();

    std::unique_ptr<EncDecOperation> takeJob();
    void setAccepting(bool accepting);
    void applyDueStates();
    void dispatch(const EncDecOperation &job);
    void refuse(const EncDecOperation &job);

    void encryptMessage(const EncDecOperation &job);
    void decryptMessage(const EncDecOperation &job);
    void encryptAttachment(const EncDecOperation &job);
    void decryptAttachment(const EncDecOperation &job);
    void forwardAttachment(const EncDecOperation &job);

    QThread workerThread;
    QMutex queueLock;
    QList<EncDecOperation *> jobQueue;
    bool stopped = false; // under queueLock
    bool acceptingJobs = false;
    std::unique_ptr<CryptoV1> v1Cipher;
    std::unique_ptr<CryptoV6> libraryCipher;

    // Worker thread only.
    bool running = false;
    quint64 takenJobs = 0;
    QList<PendingState> pendingStates;
};

} // namespace velmora
