/*
 * Runs encryption jobs one after another on a worker thread and hands each outcome to the job's
 * callback. enqueue() stores a job under queueLock and emits receiveOperation, which wakes
 * handleOperation() on the worker; that drains the queue through takeJob() and dispatch(). Login
 * and logout switch whether jobs are accepted, and a switch that arrives during a drain waits
 * until the jobs queued before it were taken. The functions from initLibrary() on bypass the queue
 * and run on the caller's thread.
 */
#include "secure/EncDecThread.h"

#include "app/AppSignals.h"
#include "app/ThreadCryptoState.h"
#include "secure/CryptoV1.h"
#include "secure/CryptoV6.h"
#include "util/OwnerOnlyFile.h"
#include "util/base/PersonalPath.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QFile>
#include <QLoggingCategory>
#include <QMutexLocker>

namespace velmora {

namespace {

// Runs the callback on the thread that handles the job, so a slow callback holds up the jobs
// behind it. A job without a callback is simply finished.
void reportEncrypt(const EncDecOperation &job, int code, const QByteArray &result, CipherTextVersion version,
                   const QByteArray &key = QByteArray())
{
    if (job.encryptCallback)
        job.encryptCallback(code, result, version, key);
}

void reportDecrypt(const EncDecOperation &job, int code, const QByteArray &result = QByteArray())
{
    if (job.decryptCallback)
        job.decryptCallback(code, result);
}

// The V1 message cipher keys on the numeric id; text that is no number names no peer or
// group, so it is refused rather than read as 0.
bool numericId(const QString &text, qint64 &id)
{
    bool ok = false;
    // ok is false for empty text, for "12a" and for numbers beyond the 64-bit range.
    id = text.toLongLong(&ok, 10);
    if (!ok)
        qWarning() << "[QV] id is not a number";
    return ok;
}

// Writes bytes over whatever the file held; a file that cannot be written whole is removed.
bool writeAll(QFile &file, const QByteArray &bytes)
{
    // write() may only fill QFile's buffer, so flush() is needed to learn of an error such as a
    // full disk before success is reported.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written) {
        logWithPersonalPath(QtWarningMsg, "[QV] file:", PersonalPath(file.fileName()), "write failed!");
        file.remove();
    }
    return written;
}

} // namespace

EncDecThread *EncDecThread::instance()
{
    return keptServiceInstance<EncDecThread>();
}

EncDecThread::EncDecThread()
    : v1Cipher(std::make_unique<CryptoV1>()), libraryCipher(std::make_unique<CryptoV6>())
{
    // Automatic connections choose their delivery when the signal is emitted. After moveToThread()
    // below, signals from other threads are therefore queued to the worker's event loop, although
    // the connections are made here.
    connect(this, &EncDecThread::receiveOperation, this, &EncDecThread::handleOperation);
    connect(AppSignals::instance(), &AppSignals::accountLogin, this, &EncDecThread::onAccountLogin);
    connect(AppSignals::instance(), &AppSignals::appLogout, this, &EncDecThread::onAppLogout);
    releaseCryptoStateWhenFinished(workerThread);
    moveToThread(&workerThread);
}

EncDecThread::~EncDecThread()
{
    // The worker must have ended before the queue, the lock and the ciphers it uses are destroyed.
    stop();
}

void EncDecThread::start(QThread::Priority priority)
{
    // stop() sets the flag under the same lock, so a start() that comes after it cannot bring the
    // thread up again.
    QMutexLocker lock(&queueLock);
    if (!stopped)
        workerThread.start(priority);
}

bool EncDecThread::isRunning() const
{
    return workerThread.isRunning();
}

void EncDecThread::stop()
{
    {
        // Set first, so that no job can join the queue from here on. The lock must be released
        // before wait(), because the worker needs it in takeJob() and both threads would otherwise
        // block each other.
        QMutexLocker lock(&queueLock);
        stopped = true;
    }
    workerThread.requestInterruption(); // a drain in progress stops after its current job
    workerThread.quit();
    workerThread.wait();
    // The worker has ended, so what is left was never started. These jobs are deleted without
    // their callbacks being called.
    QMutexLocker lock(&queueLock);
    qDeleteAll(jobQueue);
    jobQueue.clear();
}

// Takes ownership in every case: after stop() the job is deleted at once and its callback is not
// called. The caller must not touch the pointer afterwards.
void EncDecThread::enqueue(EncDecOperation *job)
{
    {
        QMutexLocker lock(&queueLock);
        if (stopped) {
            delete job;
            return;
        }
        jobQueue.append(job);
    }
    // One signal goes out per job, but a single drain may take several, and later deliveries then
    // find the queue empty. When a callback enqueues from the worker itself, the slot is called
    // directly and returns at the running check; the drain already in progress picks the job up.
    emit receiveOperation();
}

std::unique_ptr<EncDecOperation> EncDecThread::takeJob()
{
    QMutexLocker lock(&queueLock);
    if (jobQueue.isEmpty())
        return nullptr;
    // Counted under the same lock as the removal, so takenJobs plus the queue length is the number
    // of jobs queued so far. setAccepting() relies on that sum.
    ++takenJobs;
    return std::unique_ptr<EncDecOperation>(jobQueue.takeFirst());
}

void EncDecThread::handleOperation()
{
    // Delivered again while a job waits for a group key: that job's drain takes the new
    // jobs after it, so they neither overtake it nor reach the library meanwhile.
    if (running)
        return;
    running = true;
    while (!workerThread.isInterruptionRequested()) {
        // The lock is held only while the job is taken, so other threads can enqueue during a long
        // encryption. The unique_ptr deletes the job at the end of each pass, also after continue.
        const std::unique_ptr<EncDecOperation> job = takeJob();
        if (!job)
            break;
        // Must come after takeJob() and before the acceptingJobs test, so that the job is judged
        // by the state that held when it was queued.
        applyDueStates();
        qCDebug(sensitiveCategory).nospace().noquote()
            << "[QV] EncDecThread handles operation: " << EncDecOperation::opcodeName(job->opcode)
            << " Ver:" << job->version << " group: " << job->id;
        if (!EncDecOperation::isKnownOpcode(job->opcode)) {
            qWarning().nospace() << "[QV] unsupported opcode: " << job->opcode;
            continue;
        }
        if (acceptingJobs)
            dispatch(*job);
        else
            refuse(*job);
    }
    // Cleared before the last applyDueStates(), which then counts the final job as done as well. A
    // switch that arrived during that job takes effect here instead of waiting for another one.
    running = false;
    applyDueStates();
}

void EncDecThread::onAccountLogin() { setAccepting(true); }

void EncDecThread::onAppLogout() { setAccepting(false); }

void EncDecThread::setAccepting(bool accepting)
{
    // With no drain in progress there is no earlier job in hand to protect, so the change applies
    // at once.
    if (!running) {
        acceptingJobs = accepting;
        return;
    }
    QMutexLocker lock(&queueLock);
    // Example: the third job is running and two more wait, so the change is stamped 3 + 2 = 5.
    // Jobs 4 and 5 still see the old state; when job 6 is taken, 6 - 1 = 5 makes the change due.
    pendingStates.append({takenJobs + quint64(jobQueue.size()), accepting});
}

void EncDecThread::applyDueStates()
{
    // Due once every job queued before the change was taken (the one just taken excluded),
    // or at once when nothing runs.
    const quint64 before = running ? takenJobs - 1 : takenJobs;
    // Stamps never decrease from one entry to the next, so looking at the first is enough. When
    // several are due, the latest one wins.
    while (!pendingStates.isEmpty() && pendingStates.first().afterTaken <= before)
        acceptingJobs = pendingStates.takeFirst().accepting;
}

// Forward jobs count as encryption here and answer through the encrypt callback. The version
// reported is CipherV1Message whatever the job asked for.
void EncDecThread::refuse(const EncDecOperation &job)
{
    if (EncDecOperation::isDecryption(job.opcode))
        reportDecrypt(job, -1);
    else
        reportEncrypt(job, -1, QByteArray(), CipherV1Message);
}

void EncDecThread::dispatch(const EncDecOperation &job)
{
    // Needs no default case, since handleOperation() lets only known opcodes through.
    switch (job.opcode) {
    case GroupTextEnc:
    case PersonalTextEnc:
        encryptMessage(job);
        break;
    case GroupTextDec:
    case PersonalTextDec:
        decryptMessage(job);
        break;
    case GroupAttachmentEnc:
    case PersonalAttachmentEnc:
        encryptAttachment(job);
        break;
    case GroupAttachmentDec:
    case PersonalAttachmentDec:
        decryptAttachment(job);
        break;
    case PersonalAttachmentForward:
    case GroupAttachmentForward:
        forwardAttachment(job);
        break;
    }
}

void EncDecThread::encryptMessage(const EncDecOperation &job)
{
    QByteArray cipher;
    if (job.version == CipherV1Message) {
        qint64 id = 0;
        if (numericId(job.id, id))
            cipher = v1Cipher->encryptMessage(id, job.data);
        // A bad id and a failed encryption both leave cipher empty, while a real V1 message has at
        // least its header and IV, so this one test covers both.
        if (cipher.isEmpty())
            reportEncrypt(job, -1, QByteArray(), CipherV1Message);
        else
            reportEncrypt(job, 0, cipher, CipherV1Message);
        return;
    }
    if (job.version != CipherLibrary)
        return;
    if (libraryCipher->encryptMessage(job.id, job.data, cipher))
        reportEncrypt(job, 0, cipher, CipherLibrary);
    else
        reportEncrypt(job, -1, QByteArray(), CipherLibrary);
}

void EncDecThread::decryptMessage(const EncDecOperation &job)
{
    QByteArray plain;
    bool ok = false;
    if (job.version == CipherV1Message) {
        qint64 id = 0;
        // decryptMessage() is skipped when the id is no number, so an unparsed id never takes part
        // in the key.
        ok = numericId(job.id, id) && v1Cipher->decryptMessage(id, job.data, plain);
    } else if (job.version == CipherLibrary) {
        ok = libraryCipher->decryptMessage(job.data, plain);
    } else {
        return;
    }
    if (ok)
        reportDecrypt(job, 0, plain);
    else
        reportDecrypt(job, -1);
}

void EncDecThread::encryptAttachment(const EncDecOperation &job)
{
    const QByteArray target = job.targetPath.toUtf8();
    QFile source(job.sourcePath);
    // The source is opened before the target is truncated, so an unreadable source leaves an
    // existing target file as it was.
    if (!source.open(QIODevice::ReadOnly)) {
        logWithPersonalPath(QtWarningMsg, "file:", PersonalPath(job.sourcePath), "open failed!");
        reportEncrypt(job, -1, target, CipherV1Message);
        return;
    }
    // Truncated: bytes of an earlier file left in front would corrupt the upload.
    QFile output(job.targetPath);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        logWithPersonalPath(QtWarningMsg, "[QV] file:", PersonalPath(job.targetPath), "open failed!");
        reportEncrypt(job, -1, target, CipherV1Message);
        return;
    }
    if (job.version == CipherV1Message) {
        const QByteArray plain = source.readAll();
        source.close();
        QByteArray key;
        const QByteArray cipher = v1Cipher->encryptFragments(plain, CryptoV1::kFragmentSize, key);
        // Even an empty file encrypts to a header and one record, so empty means failure. The
        // target was already truncated when it was opened and is removed.
        if (cipher.isEmpty()) {
            output.close();
            output.remove();
            reportEncrypt(job, -1, target, CipherV1Message);
            return;
        }
        // The job asks for version 1, but the file is reported as version 4, the value
        // decryptAttachment() expects for V1 files. Failures keep reporting version 1.
        if (writeAll(output, cipher))
            reportEncrypt(job, 0, target, CipherV1Attachment, key);
        else
            reportEncrypt(job, -1, target, CipherV1Message);
        return;
    }
    // Opening both files first reports a missing source or an unwritable target in the same way
    // for both ciphers. The handles are closed before the library opens the paths again.
    source.close();
    output.close(); // the library writes the target itself
    if (job.version != CipherLibrary)
        return;
    QByteArray key;
    if (libraryCipher->encryptAttachment(job.id, job.sourcePath, job.targetPath, key))
        reportEncrypt(job, 0, target, CipherLibrary, key);
    else
        reportEncrypt(job, -1, target, CipherLibrary);
}

void EncDecThread::decryptAttachment(const EncDecOperation &job)
{
    const QByteArray target = job.targetPath.toUtf8();
    QFile source(job.sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        logWithPersonalPath(QtWarningMsg, "[QV] file:", PersonalPath(job.sourcePath), "open failed!");
        reportDecrypt(job, -1, target);
        return;
    }
    // The library reads the source itself; only the V1 cipher needs it in memory.
    const QByteArray data = job.version == CipherV1Attachment ? source.readAll() : QByteArray();
    source.close();
    QFile output(job.targetPath);
    if (!openOwnerOnly(output)) {
        logWithPersonalPath(QtWarningMsg, "[QV] file:", PersonalPath(job.targetPath), "open failed!");
        reportDecrypt(job, -1, target);
        return;
    }
    bool ok = false;
    if (job.version == CipherV1Attachment) {
        QByteArray plain;
        // decryptFragments() gives no text unless every record passed its digest check, and &&
        // then skips the write, so unverified text never reaches the disk.
        ok = v1Cipher->decryptFragments(job.key, data, CryptoV1::kFragmentSize, plain) && writeAll(output, plain);
    } else if (job.version == CipherLibrary) {
        // Closed first because the library opens the target by its path.
        output.close();
        ok = libraryCipher->decryptAttachment(job.key, job.sourcePath, job.targetPath);
    } else {
        return;
    }
    if (ok) {
        reportDecrypt(job, 0, target);
        return;
    }
    // No half-made or empty plain file stays behind to be taken for the attachment.
    output.close();
    // After a failed write the file is already gone; remove() then just returns false, which is
    // ignored. The close above matters on Windows, where an open file usually cannot be deleted.
    QFile::remove(job.targetPath);
    reportDecrypt(job, -1, target);
}

// Only the key changes, so no file is opened and result stays empty; the new key travels in the
// callback's key argument.
void EncDecThread::forwardAttachment(const EncDecOperation &job)
{
    if (job.version != CipherLibrary)
        return;
    QByteArray newKey;
    if (libraryCipher->forwardAttachment(job.key, job.id, newKey))
        reportEncrypt(job, 0, QByteArray(), CipherForwardedKey, newKey);
    else
        reportEncrypt(job, -1, QByteArray(), CipherForwardedKey);
}

bool EncDecThread::initLibrary(const QString &appId, const QString &userId, const QString &workingDir,
                               const QString &logDir)
{
    // Ends any earlier session before the new one begins. The result is ignored, so a failure here
    // is logged but does not prevent init().
    libraryCipher->uninit();
    return libraryCipher->init(appId, userId, workingDir, logDir);
}

// An empty array stands for failure, so callers must test for it before use. mac() and
// signingPublicKey() follow the same convention.
QByteArray EncDecThread::sm2Signature(const QByteArray &data)
{
    QByteArray signature;
    if (!libraryCipher->sm2Signature(data, signature))
        return QByteArray();
    return signature;
}

QByteArray EncDecThread::mac(const QByteArray &data)
{
    QByteArray digest;
    if (!libraryCipher->sm3Digest(data, digest))
        return QByteArray();
    return digest;
}

QByteArray EncDecThread::signingPublicKey()
{
    QByteArray key;
    if (!libraryCipher->signingPublicKey(key))
        return QByteArray();
    return key;
}

// Returns a bool beside the output, so an empty password can be told from a failure.
bool EncDecThread::decryptMqttPassword(const QByteArray &cipher, QByteArray &plain)
{
    const bool ok = libraryCipher->decryptMqttPassword(cipher, plain);
    if (!ok)
        qDebug() << "[QV] QV V6 decryptMqtt is failed! ";
    return ok;
}

bool EncDecThread::importBaseKey(const QByteArray &cPuk, const QByteArray &ecPrk, const QByteArray &eKdk,
                                 const QByteArray &espk)
{
    return libraryCipher->importBaseKey(cPuk, ecPrk, eKdk, espk);
}

// Goes straight to the library, so a group key can be imported while the worker is busy with a
// job. Nothing is returned; a failure appears only in the log.
void EncDecThread::importPushGroupKey(const QByteArray &groupKey) { libraryCipher->importPushGroupKey(groupKey); }

void EncDecThread::setGroupKeySyncCallback(MiroGKSyncCallback callback)
{
    libraryCipher->setGroupKeySyncCallback(callback);
}

} // namespace velmora
