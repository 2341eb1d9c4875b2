/*
 * Adapts the library's C functions to Qt types and a bool result. Operations that produce bytes
 * pass a lambda to callWithLength(), which runs it twice, first for the size and then for the
 * data. Operations that give only a code go through checkOneCall(). The caller's output array is
 * assigned only after the second call succeeded.
 */
#include "secure/CryptoV6.h"

#include <QDebug>

#include <functional>
#include <vector>

namespace velmora {

namespace {

using LengthCall = std::function<int(char *out, int *outLen)>;

// Says what a failed length query does to the caller's array. It has no bearing on the second
// call: if that one fails, the array is left as it was in both modes.
enum class OnQueryFailure { KeepOutput, ClearOutput };

void logFailure(const char *text, int code) { qDebug().nospace() << text << code; }

// The two-call protocol: ask for the length, then call again with a buffer of exactly that
// size. Only a failing length query is logged.
bool callWithLength(const char *failureText, const LengthCall &call, QByteArray &output,
                    OnQueryFailure onQueryFailure = OnQueryFailure::KeepOutput)
{
    // Example: the query sets length to 48, the buffer gets 49 bytes, and the second call is again
    // told 48, so the spare byte is never offered to the library.
    int length = 0;
    const int code = call(nullptr, &length);
    if (code != MC_OK || length < 0) {
        logFailure(failureText, code);
        if (onQueryFailure == OnQueryFailure::ClearOutput)
            output.clear();
        return false;
    }
    std::vector<char> buffer(size_t(length) + 1); // + 1: never a null buffer, also for length 0
    // The second call may report a shorter result than the query promised, and that length is then
    // used. After a query of 48, a reply of 48 is accepted and 49 or a negative number is refused.
    if (call(buffer.data(), &length) != MC_OK || length < 0 || size_t(length) >= buffer.size())
        return false;
    // Copies by explicit length, so zero bytes inside keys or cipher text are kept and the buffer
    // may go out of scope.
    output = QByteArray(buffer.data(), length);
    return true;
}

bool checkOneCall(const char *failureText, int code)
{
    if (code != MC_OK)
        logFailure(failureText, code);
    return code == MC_OK;
}

// No conversion takes place: QString already holds UTF-16, and utf16() ends it with a zero. The
// pointer belongs to path, so the string must live unchanged until the library call returns, as
// the callers' parameters do.
const char16_t *wide(const QString &path) { return reinterpret_cast<const char16_t *>(path.utf16()); }

} // namespace

bool CryptoV6::init(const QString &appId, const QString &userId, const QString &workingDir, const QString &logDir)
{
    qDebug() << "Init v6 lib";
    // The leading "::" selects the library's function; without it the name would resolve to this
    // member, and the same goes for the other wrappers that share a name with a library call. The
    // temporary byte arrays live until the call returns. The working directory is passed in both
    // the local 8-bit and the UTF-8 encoding.
    const int code = ::init(appId.toUtf8().constData(), userId.toUtf8().constData(),
                            workingDir.toLocal8Bit().constData(), workingDir.toUtf8().constData(),
                            logDir.toLocal8Bit().constData());
    qDebug() << "Init v6 lib done";
    if (code != MC_OK)
        qWarning().noquote() << QStringLiteral("V6 lib init error (%1):").arg(code) << userId << workingDir << logDir;
    return code == MC_OK;
}

bool CryptoV6::uninit() { return checkOneCall("[CryptoV6] uninit error: ", ::uninit()); }

bool CryptoV6::encryptMessage(const QString &id, const QByteArray &plain, QByteArray &cipher)
{
    // Kept in a named variable because the lambda uses its pointer in both calls.
    const QByteArray idUtf8 = id.toUtf8();
    return callWithLength("[CryptoV6] encrypt error: ",
                          [&](char *out, int *outLen) {
                              return ::encryptMessage(idUtf8.constData(), plain.constData(), plain.size(), out, outLen);
                          },
                          cipher);
}

bool CryptoV6::decryptMessage(const QByteArray &cipher, QByteArray &plain)
{
    return callWithLength("[CryptoV6] decrypt error: ",
                          [&](char *out, int *outLen) {
                              return ::decryptMessage(cipher.constData(), cipher.size(), out, outLen);
                          },
                          plain);
}

// The paths go into both calls, while only the second has a buffer for the attachment key. The
// encrypted content goes to targetPath, and key receives what decryptAttachment() needs later.
bool CryptoV6::encryptAttachment(const QString &id, const QString &sourcePath, const QString &targetPath,
                                 QByteArray &key)
{
    const QByteArray idUtf8 = id.toUtf8();
    return callWithLength("[CryptoV6] encryptAttachment error: ",
                          [&](char *out, int *outLen) {
                              return ::encryptAttachment(idUtf8.constData(), wide(sourcePath), wide(targetPath), out,
                                                         outLen);
                          },
                          key);
}

bool CryptoV6::decryptAttachment(const QByteArray &key, const QString &sourcePath, const QString &targetPath)
{
    // The result is a file, not bytes, so one call is enough and the length protocol is not used.
    return checkOneCall("[CryptoV6] decryptAttachment error: ",
                        ::decryptAttachment(key.constData(), key.size(), wide(sourcePath), wide(targetPath)));
}

// Takes no path: only the attachment key is converted for id, and the encrypted file is not passed
// in.
bool CryptoV6::forwardAttachment(const QByteArray &key, const QString &id, QByteArray &newKey)
{
    const QByteArray idUtf8 = id.toUtf8();
    return callWithLength("[CryptoV6] forwardAttachment error: ",
                          [&](char *out, int *outLen) {
                              return ::forwardAttachment(key.constData(), key.size(), idUtf8.constData(), out, outLen);
                          },
                          newKey);
}

// ClearOutput ensures that an earlier password in plain does not survive a failed length query.
bool CryptoV6::decryptMqttPassword(const QByteArray &cipher, QByteArray &plain)
{
    return callWithLength("[CryptoV6] decryptMqtt error: ",
                          [&](char *out, int *outLen) {
                              return ::decryptMqttPwd(cipher.constData(), cipher.size(), out, outLen);
                          },
                          plain, OnQueryFailure::ClearOutput);
}

bool CryptoV6::importBaseKey(const QByteArray &cPuk, const QByteArray &ecPrk, const QByteArray &eKdk,
                             const QByteArray &espk)
{
    qDebug() << "Import base key";
    // Each key travels with its own length, in the order the library declares. All are byte arrays
    // of the same type, so the compiler would not notice two of them swapped.
    return checkOneCall("[CryptoV6] importBaseKey error: ",
                        ::importBaseKey(cPuk.constData(), cPuk.size(), ecPrk.constData(), ecPrk.size(),
                                        eKdk.constData(), eKdk.size(), espk.constData(), espk.size()));
}

void CryptoV6::importPushGroupKey(const QByteArray &groupKey)
{
    qDebug() << "Import GK";
    // The outcome is dropped here; a failed import shows only in the log.
    checkOneCall("[CryptoV6] importGkKey error: ", ::importPushGK(groupKey.constData(), groupKey.size()));
}

void CryptoV6::setGroupKeySyncCallback(MiroGKSyncCallback callback) { ::setGKSyncCallback(callback); }

bool CryptoV6::sm2Signature(const QByteArray &data, QByteArray &signature)
{
    return callWithLength("[CryptoV6] getSM2Signature error: ",
                          [&](char *out, int *outLen) {
                              return ::sm2Signature(data.constData(), data.size(), out, outLen);
                          },
                          signature, OnQueryFailure::ClearOutput);
}

bool CryptoV6::sm3Digest(const QByteArray &data, QByteArray &digest)
{
    return callWithLength("[CryptoV6] mac error: ",
                          [&](char *out, int *outLen) { return ::sm3Digest(data.constData(), data.size(), out, outLen); },
                          digest, OnQueryFailure::ClearOutput);
}

bool CryptoV6::signingPublicKey(QByteArray &key)
{
    // The lambda captures nothing because the library takes no input for this key.
    return callWithLength("[CryptoV6] getSigPubKey error: ",
                          [](char *out, int *outLen) { return ::getSPUK(out, outLen); }, key,
                          OnQueryFailure::ClearOutput);
}

} // namespace velmora
