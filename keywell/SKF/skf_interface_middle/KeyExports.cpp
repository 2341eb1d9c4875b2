// The exports of keys, signatures, session keys, ciphers, digests and certificates: each takes
// the API lock, runs its worker and returns its status. SKF_ExtECCVerify is SKF_ECCVerify under
// a second name.

#include "CertificateWorkers.h"
#include "CipherWorkers.h"
#include "DigestWorkers.h"
#include "EccWorkers.h"
#include "MutexSKF.h"
#include "SessionKeyWorkers.h"
#include "skf.h"

using namespace keywell;

extern "C" {

// The lambda captures the parameters by reference, here and in the exports below. That holds
// because underApiLock runs it before returning, so no reference outlives the call. Pointers pass
// through unchecked, null included; refusing them is left to the worker.
ULONG SKF_GenECCKeyPair(HCONTAINER container, ULONG algId, ECCPUBLICKEYBLOB *blob)
{
    return underApiLock([&] { return M_SKF_GenECCKeyPair(container, algId, blob); });
}

ULONG SKF_ImportECCKeyPair(HCONTAINER container, ENVELOPEDKEYBLOB *envelope)
{
    return underApiLock([&] { return M_SKF_ImportECCKeyPair(container, envelope); });
}

ULONG SKF_ECCSignData(HCONTAINER container, BYTE *data, ULONG len, ECCSIGNATUREBLOB *signature)
{
    return underApiLock([&] { return M_SKF_ECCSignData(container, data, len, signature); });
}

ULONG SKF_ECCVerify(DEVHANDLE dev, ECCPUBLICKEYBLOB *key, BYTE *data, ULONG len, ECCSIGNATUREBLOB *signature)
{
    return underApiLock([&] { return M_SKF_ECCVerify(dev, key, data, len, signature); });
}

// Goes straight to the worker of SKF_ECCVerify with the same argument order, so a change to
// M_SKF_ECCVerify reaches both exports.
ULONG SKF_ExtECCVerify(DEVHANDLE dev, ECCPUBLICKEYBLOB *key, BYTE *data, ULONG len, ECCSIGNATUREBLOB *signature)
{
    return underApiLock([&] { return M_SKF_ECCVerify(dev, key, data, len, signature); });
}

// The cipher and the session key handle are both produced within one hold of the lock, so no other
// locked export runs between the two.
ULONG SKF_ECCExportSessionKey(HCONTAINER container, ULONG algId, ECCPUBLICKEYBLOB *key, ECCCIPHERBLOB *cipher,
                              HANDLE *sessionKey)
{
    return underApiLock([&] { return M_SKF_ECCExportSessionKey(container, algId, key, cipher, sessionKey); });
}

ULONG SKF_ExtECCEncrypt(DEVHANDLE dev, ECCPUBLICKEYBLOB *key, BYTE *plain, ULONG len, ECCCIPHERBLOB *cipher)
{
    return underApiLock([&] { return M_SKF_ExtECCEncrypt(dev, key, plain, len, cipher); });
}

ULONG SKF_ExtECCDecrypt(DEVHANDLE dev, ECCPRIVATEKEYBLOB *key, ECCCIPHERBLOB *cipher, BYTE *plain, ULONG *len)
{
    return underApiLock([&] { return M_SKF_ExtECCDecrypt(dev, key, cipher, plain, len); });
}

ULONG SKF_ExtECCSign(DEVHANDLE dev, ECCPRIVATEKEYBLOB *key, BYTE *data, ULONG len, ECCSIGNATUREBLOB *signature)
{
    return underApiLock([&] { return M_SKF_ExtECCSign(dev, key, data, len, signature); });
}

ULONG SKF_ExportPublicKey(HCONTAINER container, BOOL sign, BYTE *blob, ULONG *len)
{
    return underApiLock([&] { return M_SKF_ExportPublicKey(container, sign, blob, len); });
}

ULONG SKF_ImportSessionKey(HCONTAINER container, ULONG algId, BYTE *wrapped, ULONG wrappedLen, HANDLE *key)
{
    return underApiLock([&] { return M_SKF_ImportSessionKey(container, algId, wrapped, wrappedLen, key); });
}

ULONG SKF_SetSymmKey(DEVHANDLE dev, BYTE *keyBytes, ULONG algId, HANDLE *key)
{
    return underApiLock([&] { return M_SKF_SetSymmKey(dev, keyBytes, algId, key); });
}

ULONG SKF_ECCWrapSessionKeyEx(HANDLE key, ECCPUBLICKEYBLOB *publicKey, ECCCIPHERBLOB *cipher)
{
    return underApiLock([&] { return M_SKF_ECCWrapSessionKeyEx(key, publicKey, cipher); });
}

// param arrives by value, so the worker sees this call's own copy and not the caller's structure.
// The lock covers this call alone: between init, update and final, other threads can get in, and
// threads sharing a key handle must order their calls themselves.
ULONG SKF_EncryptInit(HANDLE key, BLOCKCIPHERPARAM param)
{
    return underApiLock([&] { return M_SKF_EncryptInit(key, param); });
}

ULONG SKF_Encrypt(HANDLE key, BYTE *in, ULONG inLen, BYTE *out, ULONG *outLen)
{
    return underApiLock([&] { return M_SKF_Encrypt(key, in, inLen, out, outLen); });
}

// Each update runs whole, but two threads feeding one key are served in the order they get the
// lock, which need not be the order of their data.
ULONG SKF_EncryptUpdate(HANDLE key, BYTE *in, ULONG inLen, BYTE *out, ULONG *outLen)
{
    return underApiLock([&] { return M_SKF_EncryptUpdate(key, in, inLen, out, outLen); });
}

ULONG SKF_EncryptFinal(HANDLE key, BYTE *out, ULONG *outLen)
{
    return underApiLock([&] { return M_SKF_EncryptFinal(key, out, outLen); });
}

ULONG SKF_DecryptInit(HANDLE key, BLOCKCIPHERPARAM param)
{
    return underApiLock([&] { return M_SKF_DecryptInit(key, param); });
}

// A single call and thus a single hold of the lock, where the update and final exports take it
// anew each time.
ULONG SKF_Decrypt(HANDLE key, BYTE *in, ULONG inLen, BYTE *out, ULONG *outLen)
{
    return underApiLock([&] { return M_SKF_Decrypt(key, in, inLen, out, outLen); });
}

ULONG SKF_DecryptUpdate(HANDLE key, BYTE *in, ULONG inLen, BYTE *out, ULONG *outLen)
{
    return underApiLock([&] { return M_SKF_DecryptUpdate(key, in, inLen, out, outLen); });
}

ULONG SKF_DecryptFinal(HANDLE key, BYTE *out, ULONG *outLen)
{
    return underApiLock([&] { return M_SKF_DecryptFinal(key, out, outLen); });
}

// Like the cipher exports, the digest ones lock per call, so a hash handle used by several threads
// needs its sequence kept by the caller.
ULONG SKF_DigestInit(DEVHANDLE dev, ULONG algId, ECCPUBLICKEYBLOB *key, BYTE *id, ULONG idLen, HANDLE *hash)
{
    return underApiLock([&] { return M_SKF_DigestInit(dev, algId, key, id, idLen, hash); });
}

ULONG SKF_Digest(HANDLE hash, BYTE *data, ULONG len, BYTE *digest, ULONG *digestLen)
{
    return underApiLock([&] { return M_SKF_Digest(hash, data, len, digest, digestLen); });
}

ULONG SKF_DigestUpdate(HANDLE hash, BYTE *data, ULONG len)
{
    return underApiLock([&] { return M_SKF_DigestUpdate(hash, data, len); });
}

ULONG SKF_DigestFinal(HANDLE hash, BYTE *digest, ULONG *digestLen)
{
    return underApiLock([&] { return M_SKF_DigestFinal(hash, digest, digestLen); });
}

// Taking the same lock as the exports that use handles makes a close wait for a call in progress.
// A call still waiting for the lock at that moment runs after the close, with the handle already
// closed.
ULONG SKF_CloseHandle(HANDLE handle)
{
    return underApiLock([&] { return M_SKF_CloseHandle(handle); });
}

// Import and export of certificates share the lock, so an export through this interface cannot run
// in the middle of an import.
ULONG SKF_ImportCertificate(HCONTAINER container, BOOL sign, BYTE *cert, ULONG len)
{
    return underApiLock([&] { return M_SKF_ImportCertificate(container, sign, cert, len); });
}

ULONG SKF_ExportCertificate(HCONTAINER container, BOOL sign, BYTE *cert, ULONG *len)
{
    return underApiLock([&] { return M_SKF_ExportCertificate(container, sign, cert, len); });
}

// sign is a ULONG here, where the public key and certificate exports take a BOOL; it is handed to
// the worker as it came.
ULONG SKF_ECCPrvKeyDecryptEx(HCONTAINER container, ULONG sign, ECCCIPHERBLOB *cipher, BYTE *plain, ULONG *len)
{
    return underApiLock([&] { return M_SKF_ECCPrvKeyDecryptEx(container, sign, cipher, plain, len); });
}

} // extern "C"
