#pragma once
// The binding to the message-crypto library (mirocrypt): Qt values in, the library's
// pointers and lengths out, its two-call length protocol, and one log line with the
// library's code on failure. Holds no state and adds no lock; the library is thread-safe.

#include "mirocrypt/mirocrypt.h"

#include <QByteArray>
#include <QString>

namespace velmora {

class CryptoV6 {
public:
    bool init(const QString &appId, const QString &userId, const QString &workingDir, const QString &logDir);
    bool uninit();

    bool encryptMessage(const QString &id, const QByteArray &plain, QByteArray &cipher);
    bool decryptMessage(const QByteArray &cipher, QByteArray &plain);
    bool encryptAttachment(const QString &id, const QString &sourcePath, const QString &targetPath, QByteArray &key);
    bool decryptAttachment(const QByteArray &key, const QString &sourcePath, const QString &targetPath);
    bool forwardAttachment(const QByteArray &key, const QString &id, QByteArray &newKey);

    bool decryptMqttPassword(const QByteArray &cipher, QByteArray &plain);
    bool importBaseKey(const QByteArray &cPuk, const QByteArray &ecPrk, const QByteArray &eKdk,
                       const QByteArray &espk);
    void importPushGroupKey(const QByteArray &groupKey);
    void setGroupKeySyncCallback(MiroGKSyncCallback callback);

    bool sm2Signature(const QByteArray &data, QByteArray &signature);
    bool sm3Digest(const QByteArray &data, QByteArray &digest);
    bool signingPublicKey(QByteArray &key);
};

} // namespace velmora
