/*
 * Checks the cipher version of each message or attachment request, packs the accepted ones into
 * jobs for the crypto worker and refuses the rest with -1. The public group and peer calls pass an
 * opcode to a shared private helper, which fills in the job and gives it away as its last step.
 * Key and signature calls go to EncDecThread without a job. When the library lacks a group key,
 * pullGroupKey sends an HTTP request and waits in a local event loop, and a PullState shared with
 * the reply handlers brings the key back to it.
 */
#include "secure/SecureService.h"

#include "app/AppDirectories.h"
#include "business/proto/MessageSignal.pb.h"
#include "network/ApiPaths.h"
#include "network/HttpRequest.h"
#include "network/ServerInfo.h"
#include "secure/CryptoV1.h"
#include "secure/EncDecThread.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QMutex>
#include <QMutexLocker>

#include <cstring>
#include <optional>
#include <memory>

namespace velmora {

namespace {

// What one group-key pull shares with its HTTP handlers. The handlers may run after the
// wait ended early (its thread was told to quit), so they reach the waiting loop only
// while the waiter still holds it.
struct PullState {
    QMutex mutex;
    // Points to an object on the waiter's stack, so the waiter must reset it under the mutex
    // before that object goes.
    QEventLoop *loop = nullptr;
    // Tells a pull that ended without a key from a wait that was cut short; key is empty in both
    // cases.
    bool done = false;
    QByteArray key;
};

void completePull(const std::shared_ptr<PullState> &state, const QByteArray &key)
{
    {
        QMutexLocker lock(&state->mutex);
        state->key = key;
        state->done = true;
    }
    // Sent with the mutex released, so a directly connected slot does not run under the lock.
    emit SecureService::instance()->pullGkReply();
    // The lock covers both the test and the posting, so the waiter cannot drop its loop in
    // between. The quit is queued because the loop belongs to the waiting thread.
    QMutexLocker lock(&state->mutex);
    if (state->loop)
        QMetaObject::invokeMethod(state->loop, "quit", Qt::QueuedConnection);
}

HttpResultCallback pullReply(const std::shared_ptr<PullState> &state)
{
    return [state](const HttpApiResult &result) {
        // A reply that is no GKRes simply holds no key.
        const std::optional<proto::GKRes> reply = result.payload.toProto<proto::GKRes>();
        completePull(state, reply ? QByteArray::fromStdString(reply->group_key()) : QByteArray());
    };
}

HttpResultCallback pullError(const std::shared_ptr<PullState> &state)
{
    return [state](const HttpApiResult &result) {
        qWarning().noquote().nospace() << "pull group key return error: "
                                       << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(result.error);
        // An error has to complete the pull as well, because the waiting loop has no time limit
        // and would otherwise go on waiting.
        completePull(state, QByteArray());
    };
}

// Waits for the pull; the key, or empty when the wait was cut short.
QByteArray awaitPull(const std::shared_ptr<PullState> &state, QEventLoop &loop)
{
    bool done = false;
    {
        QMutexLocker lock(&state->mutex);
        done = state->done;
    }
    // Skips the loop when the reply is already in. A completion that lands between the check and
    // exec() is not lost: its quit is a posted event, which the loop handles once it runs.
    if (!done)
        loop.exec();
    QMutexLocker lock(&state->mutex);
    state->loop = nullptr;
    // The loop also ends when its thread is told to quit, and then no key has arrived.
    if (!state->done) {
        qWarning() << "Group key pull interrupted";
        return QByteArray();
    }
    return state->key;
}

EncDecOperation *newJob(EncDecOpcode opcode, CipherTextVersion version)
{
    auto *job = new EncDecOperation;
    job->opcode = opcode;
    job->version = version;
    return job;
}

// Encrypting an attachment is checked with this too, so it is asked for with a message version;
// decryptAttachment expects CipherV1Attachment in place of CipherV1Message.
bool isMessageVersion(CipherTextVersion version) { return version == CipherV1Message || version == CipherLibrary; }

} // namespace

SecureService *SecureService::instance()
{
    static SecureService *service = new SecureService;
    return service;
}

bool SecureService::login(const QString &userId)
{
    qCDebug(sensitiveCategory) << "[QV] V6 call SecureService::login begin";
    EncDecThread *worker = EncDecThread::instance();
    const bool ok = worker->initLibrary(QStringLiteral("velmora_pc"), userId, cryptoDataDir(), cryptoLogDir());
    if (!ok)
        qWarning() << "[QV] V6 init is failed!";
    worker->setGroupKeySyncCallback(&SecureService::pullGroupKey);
    qCDebug(sensitiveCategory) << "[QV] call SecureService::login end";
    return ok;
}

QByteArray SecureService::sm2Signature(const QByteArray &data) { return EncDecThread::instance()->sm2Signature(data); }

QByteArray SecureService::mac(const QByteArray &data) { return EncDecThread::instance()->mac(data); }

QByteArray SecureService::signingPublicKey() { return EncDecThread::instance()->signingPublicKey(); }

bool SecureService::decryptMqttPassword(const QByteArray &cipher, QByteArray &plain)
{
    return EncDecThread::instance()->decryptMqttPassword(cipher, plain);
}

bool SecureService::importBaseKey(const QByteArray &cPuk, const QByteArray &ecPrk, const QByteArray &eKdk,
                                  const QByteArray &espk)
{
    return EncDecThread::instance()->importBaseKey(cPuk, ecPrk, eKdk, espk);
}

void SecureService::importPushGroupKey(const QByteArray &groupKey)
{
    EncDecThread::instance()->importPushGroupKey(groupKey);
}

void SecureService::warnForId(CipherTextVersion version, const QString &id)
{
    // The number is filled in before the id because chained arg() calls scan the text again: an id
    // containing something like %2 would otherwise be taken for a placeholder.
    qWarning().noquote() << QStringLiteral("[QV] cipher version %1 is not supported for group %2 !!!")
                                .arg(int(version))
                                .arg(id);
}

void SecureService::warnUnsupported(CipherTextVersion version)
{
    qWarning().noquote() << QStringLiteral("[QV] cipher version %1 is not supported !!!").arg(int(version));
}

void SecureService::encryptMessage(EncDecOpcode opcode, CipherTextVersion version, const QString &id,
                                   const QByteArray &plain, EncryptCallback callback)
{
    if (!isMessageVersion(version)) {
        warnForId(version, id);
        // Reports CipherV1Message whatever version was asked for. Without a callback the log line
        // is the only trace of the refusal.
        if (callback)
            callback(-1, QByteArray(), CipherV1Message, QByteArray());
        return;
    }
    EncDecOperation *job = newJob(opcode, version);
    job->id = id;
    job->data = plain;
    job->encryptCallback = std::move(callback);
    // Enqueue comes last: the worker may take the job at once, so its fields must be complete by
    // then and the pointer must not be used afterwards.
    EncDecThread::instance()->enqueue(job);
}

void SecureService::decryptMessage(EncDecOpcode opcode, CipherTextVersion version, const QString &id,
                                   const QByteArray &cipher, DecryptCallback callback)
{
    if (!isMessageVersion(version)) {
        warnUnsupported(version);
        if (callback)
            callback(-1, QByteArray());
        return;
    }
    EncDecOperation *job = newJob(opcode, version);
    job->id = id;
    job->data = cipher;
    job->decryptCallback = std::move(callback);
    EncDecThread::instance()->enqueue(job);
}

// Only a refusal uses refusalVersion. The group wrapper passes CipherV1Message and the peer
// wrapper the version asked for, so a request with CipherV1Attachment is refused in both cases but
// reported as CipherV1Message for a group and as CipherV1Attachment for a peer.
void SecureService::encryptAttachment(EncDecOpcode opcode, CipherTextVersion version, const QString &id,
                                      const QString &sourcePath, const QString &targetPath,
                                      EncryptCallback callback, CipherTextVersion refusalVersion)
{
    if (!isMessageVersion(version)) {
        warnForId(version, id);
        if (callback)
            callback(-1, QByteArray(), refusalVersion, QByteArray());
        return;
    }
    EncDecOperation *job = newJob(opcode, version);
    job->id = id;
    job->sourcePath = sourcePath;
    job->targetPath = targetPath;
    job->encryptCallback = std::move(callback);
    EncDecThread::instance()->enqueue(job);
}

void SecureService::decryptAttachment(EncDecOpcode opcode, CipherTextVersion version, const QByteArray &key,
                                      const QString &sourcePath, const QString &targetPath,
                                      DecryptCallback callback)
{
    if (version != CipherV1Attachment && version != CipherLibrary) {
        warnUnsupported(version);
        if (callback)
            callback(-1, QByteArray());
        return;
    }
    EncDecOperation *job = newJob(opcode, version);
    // No id is set for a decryption: the attachment's key comes with the request, and the opcode
    // alone records whether it is a group's or a peer's.
    job->key = key;
    job->sourcePath = sourcePath;
    job->targetPath = targetPath;
    job->decryptCallback = std::move(callback);
    EncDecThread::instance()->enqueue(job);
}

void SecureService::forwardAttachment(EncDecOpcode opcode, CipherTextVersion version, const QString &id,
                                      const QByteArray &key, EncryptCallback callback)
{
    // The job gets an id and a key but no paths; CipherV1Message and CipherV1Attachment are both
    // refused.
    if (version != CipherLibrary) {
        warnUnsupported(version);
        if (callback)
            callback(-1, QByteArray(), version, QByteArray());
        return;
    }
    EncDecOperation *job = newJob(opcode, CipherLibrary);
    job->id = id;
    job->key = key;
    job->encryptCallback = std::move(callback);
    EncDecThread::instance()->enqueue(job);
}

void SecureService::encryptGroupMessage(CipherTextVersion version, const QString &groupId, const QByteArray &plain,
                                        EncryptCallback callback)
{
    // The opcode is the only part of the job that says the id is a group's, so each wrapper must
    // pass its own.
    encryptMessage(GroupTextEnc, version, groupId, plain, std::move(callback));
}

void SecureService::encryptPeerMessage(CipherTextVersion version, const QString &peerId, const QByteArray &plain,
                                       EncryptCallback callback)
{
    encryptMessage(PersonalTextEnc, version, peerId, plain, std::move(callback));
}

void SecureService::decryptGroupMessage(CipherTextVersion version, const QString &groupId,
                                        const QByteArray &cipher, DecryptCallback callback)
{
    decryptMessage(GroupTextDec, version, groupId, cipher, std::move(callback));
}

void SecureService::decryptPeerMessage(CipherTextVersion version, const QString &peerId, const QByteArray &cipher,
                                       DecryptCallback callback)
{
    decryptMessage(PersonalTextDec, version, peerId, cipher, std::move(callback));
}

void SecureService::encryptGroupAttachment(CipherTextVersion version, const QString &groupId,
                                           const QString &sourcePath, const QString &targetPath,
                                           EncryptCallback callback)
{
    encryptAttachment(GroupAttachmentEnc, version, groupId, sourcePath, targetPath, std::move(callback),
                      CipherV1Message);
}

void SecureService::encryptPeerAttachment(CipherTextVersion version, const QString &peerId,
                                          const QString &sourcePath, const QString &targetPath,
                                          EncryptCallback callback)
{
    encryptAttachment(PersonalAttachmentEnc, version, peerId, sourcePath, targetPath, std::move(callback), version);
}

void SecureService::decryptGroupAttachment(CipherTextVersion version, const QByteArray &key,
                                           const QString &sourcePath, const QString &targetPath,
                                           DecryptCallback callback)
{
    decryptAttachment(GroupAttachmentDec, version, key, sourcePath, targetPath, std::move(callback));
}

void SecureService::decryptPeerAttachment(CipherTextVersion version, const QByteArray &key,
                                          const QString &sourcePath, const QString &targetPath,
                                          DecryptCallback callback)
{
    decryptAttachment(PersonalAttachmentDec, version, key, sourcePath, targetPath, std::move(callback));
}

void SecureService::forwardGroupAttachment(CipherTextVersion version, const QString &groupId,
                                           const QByteArray &key, EncryptCallback callback)
{
    forwardAttachment(GroupAttachmentForward, version, groupId, key, std::move(callback));
}

void SecureService::forwardPeerAttachment(CipherTextVersion version, const QString &peerId, const QByteArray &key,
                                          EncryptCallback callback)
{
    forwardAttachment(PersonalAttachmentForward, version, peerId, key, std::move(callback));
}

qint64 SecureService::attachmentCipherBound(CipherTextVersion version, qint64 plainSize)
{
    // The library's file format adds a header and an integrity tag (52 bytes in the build
    // in use); the allowance leaves room for another build of it.
    constexpr qint64 kLibraryFileAllowance = 4096;
    switch (version) {
    case CipherNone:
        return plainSize;
    case CipherV1Attachment:
        return CryptoV1::fragmentsSizeBound(plainSize, CryptoV1::kFragmentSize);
    // CipherLibrary lands here: 1000 plain bytes give a bound of 5096, though the file format
    // described above takes 1052.
    default:
        return plainSize + kLibraryFileAllowance;
    }
}

int SecureService::pullGroupKey(const char *request, int requestLength, char *out, int *outLength)
{
    qDebug() << "Pull GK on demand";
    // A null pointer or a negative length counts as no room, so a key that does arrive fails the
    // size check below instead of being written.
    const int capacity = out && outLength ? qMax(0, *outLength) : 0;
    // Copies the bytes, so the request does not depend on the library's buffer while the loop
    // runs.
    const QByteArray body = request && requestLength > 0 ? QByteArray(request, requestLength) : QByteArray();

    // Armed before the send: a completion that comes before the loop runs still ends it,
    // and only this request's completion does.
    auto state = std::make_shared<PullState>();
    QEventLoop loop;
    state->loop = &loop;
    QByteArray key;
    {
        HttpRequest http(ServerInfo::instance().imUrl(), ApiGroupKey);
        http.send(HttpPayload(HttpPayload::Raw, body), pullReply(state), pullError(state), nullptr, &httpPostMethod);
        key = awaitPull(state, loop);
    }
    // An oversized key is dropped whole, not truncated: 40 bytes against a capacity of 32 leave
    // out untouched and report length 0.
    if (key.size() > capacity) {
        qWarning() << "Group key of" << key.size() << "bytes exceeds the buffer of" << capacity << "bytes";
        key.clear();
    }
    // A non-empty key at this point implies a capacity above 0, and so a non-null out.
    if (!key.isEmpty())
        std::memcpy(out, key.constData(), size_t(key.size()));
    // Written on failure too, or the library would read its own capacity back as the key's length.
    if (outLength)
        *outLength = key.size();
    return 0;
}

} // namespace velmora
