#ifndef MIROCRYPT_MIROCRYPT_H
#define MIROCRYPT_MIROCRYPT_H
/*
 * mirocrypt: message, attachment and group-key cryptography of one signed-in user.
 *
 * Plain functions; every one returns 0 on success or one of the MC_ERR_* codes below.
 * All functions are thread-safe. Lengths are int; byte buffers are char pointers.
 *
 * Variable-length results use a two-call protocol:
 *   1. call with out == NULL: nothing happens but *outLen is set to the length needed
 *      (an upper bound where the exact length depends on secret data);
 *   2. call with a buffer and *outLen holding its capacity: a capacity below what the
 *      result needs gives MC_ERR_BUFFER_TOO_SMALL (and *outLen the length needed); on
 *      success *outLen holds the length produced.
 *
 * Cipher texts and attachment keys name their group and key version, so decryption
 * needs no group id. A missing group key is asked for through the callback registered
 * with setGKSyncCallback; the library's lock is not held while the callback runs.
 *
 * Algorithms: SM2 (signatures, key wrapping), SM3, SM4-CTR with HMAC-SM3
 * (encrypt-then-MAC, the tag checked in constant time before any plaintext is released).
 */

#ifdef __cplusplus
#include <cstdint>
extern "C" {
#else
#include <stdint.h>
#endif

#if defined(MIROCRYPT_BUILD)
#define MIROCRYPT_API __attribute__((visibility("default")))
#else
#define MIROCRYPT_API
#endif

/* Error codes. */
enum {
    MC_OK = 0,
    MC_ERR_INVALID_ARGUMENT = 1,  /* null pointer, negative length, empty or too long id */
    MC_ERR_NOT_INITIALISED = 2,   /* no init, or uninit/init happened during the call */
    MC_ERR_BUFFER_TOO_SMALL = 3,  /* *outLen now holds the length needed */
    MC_ERR_TOO_LARGE = 4,         /* the result would not fit in an int */
    MC_ERR_NO_BASE_KEY = 5,       /* importBaseKey has not succeeded since init */
    MC_ERR_BAD_FORMAT = 6,        /* input is not of the expected format */
    MC_ERR_AUTHENTICATION = 7,    /* tag, signature or key wrap did not verify */
    MC_ERR_NO_GROUP_KEY = 8,      /* the group key is not held and the pull gave none */
    MC_ERR_GROUP_KEY_PULL = 9,    /* the pull callback failed or overran its buffer */
    MC_ERR_KEY_MISMATCH = 10,     /* the imported private key does not match cPuk */
    MC_ERR_KEY_FILE = 11,         /* the signing key file cannot be read or written */
    MC_ERR_FILE_IO = 12,          /* an attachment file cannot be read or written */
    MC_ERR_CRYPTO = 13            /* the crypto provider or the random source failed */
};

/* Longest group or peer id, in bytes of UTF-8. */
#define MC_MAX_ID_LENGTH 1024
/* Capacity of the buffer handed to the group-key pull callback. */
#define MC_GROUP_KEY_CAPACITY 8192

/*
 * Group-key pull. request is a protobuf message {1: string group id, 2: int32 key
 * version (0: the current key)}, to be sent to the key service unchanged. On entry
 * *outLen is the capacity of out; the callback stores the group-key blob and its length,
 * or a length of 0 when it has none. A length above the capacity is refused.
 */
typedef int (*MiroGKSyncCallback)(const char *request, int requestLength, char *out, int *outLen);

/* Prepares the library for userId: loads the user's SM2 signing key from workDirUtf8, or
 * makes one there (owner-only permissions). Replaces any earlier state. */
MIROCRYPT_API int init(const char *appId, const char *userId, const char *workDir,
                       const char *workDirUtf8, const char *logDir);
/* Forgets the user's keys. Succeeds when not initialised. */
MIROCRYPT_API int uninit(void);

/* Seals plain for the current key of group id. */
MIROCRYPT_API int encryptMessage(const char *id, const char *plain, int plainLen, char *out,
                                 int *outLen);
/* Opens a cipher text of encryptMessage. */
MIROCRYPT_API int decryptMessage(const char *cipher, int cipherLen, char *out, int *outLen);

/* Encrypts the file sourcePath into targetPath (UTF-16 paths, zero-terminated) under a
 * fresh file key, and gives that key wrapped for group id. targetPath is replaced. */
MIROCRYPT_API int encryptAttachment(const char *id, const char16_t *sourcePath,
                                    const char16_t *targetPath, char *out, int *outLen);
/* Decrypts sourcePath into targetPath with a key of encryptAttachment or
 * forwardAttachment. targetPath appears only once the whole file has verified. */
MIROCRYPT_API int decryptAttachment(const char *key, int keyLen, const char16_t *sourcePath,
                                    const char16_t *targetPath);
/* Re-wraps an attachment key for group id; the new key opens the same file. */
MIROCRYPT_API int forwardAttachment(const char *key, int keyLen, const char *id, char *out,
                                    int *outLen);

/* Decrypts the MQTT password (Base64 text) handed out with the base key. */
MIROCRYPT_API int decryptMqttPwd(const char *cipher, int cipherLen, char *out, int *outLen);
/* Imports the user's base key: four Base64 texts cPuk (the user's encryption public key),
 * ecPrk (its private key) and eKdk (the key-decryption key), both wrapped for the user's
 * signing key) and espk (the key service's signing public key). */
MIROCRYPT_API int importBaseKey(const char *cPuk, int cPukLen, const char *ecPrk, int ecPrkLen,
                                const char *eKdk, int eKdkLen, const char *espk, int espkLen);
/* Imports one group-key blob of the key service. */
MIROCRYPT_API int importPushGK(const char *groupKey, int groupKeyLen);
/* Registers the group-key pull (NULL: none). */
MIROCRYPT_API int setGKSyncCallback(MiroGKSyncCallback callback);

/* SM2 signature (DER, SM3, default distinguishing id) with the user's signing key. */
MIROCRYPT_API int sm2Signature(const char *data, int dataLen, char *out, int *outLen);
/* SM3 digest (32 bytes). Needs no init. */
MIROCRYPT_API int sm3Digest(const char *data, int dataLen, char *out, int *outLen);
/* The user's signing public key: 65 bytes, uncompressed point. */
MIROCRYPT_API int getSPUK(char *out, int *outLen);

#ifdef __cplusplus
}
#endif

#endif
