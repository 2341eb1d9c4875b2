#pragma once
// The one door to message cryptography. Key and signature operations run synchronously on
// the caller's thread; message and attachment jobs are checked for their cipher version
// and queued to the crypto worker thread, which calls back there (a refused request is
// called back at once, on the caller's thread). It also serves the message-crypto
// library's pull of a group key it lacks, over HTTP, while the library waits.
//
// Lifetime: one instance, made on first use and never freed, so instance() always hands
// out a live object. It owns no thread (its jobs run on the crypto worker's) and has no
// slots, so the thread it happens to belong to plays no part.

#include "secure/EncDecOperation.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace velmora {

class SecureService : public QObject {
    Q_OBJECT
public:
    static SecureService *instance();

    // (Re)initialises the library for the signed-in user and registers the group-key pull;
    // false when the initialisation failed (the pull is registered all the same).
    bool login(const QString &userId);

    QByteArray sm2Signature(const QByteArray &data);
    QByteArray mac(const QByteArray &data);
    QByteArray signingPublicKey();
    bool decryptMqttPassword(const QByteArray &cipher, QByteArray &plain);
    bool importBaseKey(const QByteArray &cPuk, const QByteArray &ecPrk, const QByteArray &eKdk,
                       const QByteArray &espk);
    void importPushGroupKey(const QByteArray &groupKey);

    void encryptGroupMessage(CipherTextVersion version, const QString &groupId, const QByteArray &plain,
                             EncryptCallback callback);
    void encryptPeerMessage(CipherTextVersion version, const QString &peerId, const QByteArray &plain,
                            EncryptCallback callback);
    void decryptGroupMessage(CipherTextVersion version, const QString &groupId, const QByteArray &cipher,
                             DecryptCallback callback);
    void decryptPeerMessage(CipherTextVersion version, const QString &peerId, const QByteArray &cipher,
                            DecryptCallback callback);
    // The target must not be the source; it is overwritten.
    void encryptGroupAttachment(CipherTextVersion version, const QString &groupId, const QString &sourcePath,
                                const QString &targetPath, EncryptCallback callback);
    void encryptPeerAttachment(CipherTextVersion version, const QString &peerId, const QString &sourcePath,
                               const QString &targetPath, EncryptCallback callback);
    void decryptGroupAttachment(CipherTextVersion version, const QByteArray &key, const QString &sourcePath,
                                const QString &targetPath, DecryptCallback callback);
    void decryptPeerAttachment(CipherTextVersion version, const QByteArray &key, const QString &sourcePath,
                               const QString &targetPath, DecryptCallback callback);
    void forwardGroupAttachment(CipherTextVersion version, const QString &groupId, const QByteArray &key,
                                EncryptCallback callback);
    void forwardPeerAttachment(CipherTextVersion version, const QString &peerId, const QByteArray &key,
                               EncryptCallback callback);

    // The most bytes an attachment of plainSize bytes takes on the wire once encrypted
    // with version (plainSize itself for a plain one).
    static qint64 attachmentCipherBound(CipherTextVersion version, qint64 plainSize);

    // The library's group-key pull: posts request to the key service and blocks the
    // calling thread (its events still run) until the answer. *outLength is the capacity
    // of out on entry and the key's length on return, 0 when there is none or it does not
    // fit. Always returns 0.
    static int pullGroupKey(const char *request, int requestLength, char *out, int *outLength);

signals:
    // Each time a pull completes, from the thread that delivers HTTP results.
    void pullGkReply();

private:
    SecureService() = default;

    // Refusal warnings of the two wordings.
    static void warnForId(CipherTextVersion version, const QString &id);
    static void warnUnsupported(CipherTextVersion version);

    void encryptMessage(EncDecOpcode opcode, CipherTextVersion version, const QString &id, const QByteArray &plain,
                        EncryptCallback callback);
    void decryptMessage(EncDecOpcode opcode, CipherTextVersion version, const QString &id,
                        const QByteArray &cipher, DecryptCallback callback);
    void encryptAttachment(EncDecOpcode opcode, CipherTextVersion version, const QString &id,
                           const QString &sourcePath, const QString &targetPath, EncryptCallback callback,
                           CipherTextVersion refusalVersion);
    void decryptAttachment(EncDecOpcode opcode, CipherTextVersion version, const QByteArray &key,
                           const QString &sourcePath, const QString &targetPath, DecryptCallback callback);
    void forwardAttachment(EncDecOpcode opcode, CipherTextVersion version, const QString &id,
                           const QByteArray &key, EncryptCallback callback);
};

} // namespace velmora
