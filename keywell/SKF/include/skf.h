// The SKF interface of GM/T 0016 as the token libraries (keywell, softtoken) offer it: the
// types, the status codes, the data blocks and the exported functions. Sizes and offsets are
// those of the standard's structures at their natural alignment; the static_asserts below
// hold them, since callers outside this system lay the same structures out themselves.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The widths come from stdint and not from int and long, because a long has 8 bytes on 64-bit
// Linux and 4 on Windows, and a wider ULONG would shift the fields that follow it in the blocks
// below.
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
// BOOL is a 4-byte integer, not the one-byte C++ bool, so an out parameter such as defaultPin in
// SKF_GetPINInfo needs four bytes behind its pointer.
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef char CHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t FLAGS;
typedef CHAR *LPSTR;
// The handle types are all the same void pointer, so the compiler accepts an application handle
// where a device handle is wanted. The kind has to be checked at run time, before a handle is cast
// to a record type.
typedef void *HANDLE;
typedef HANDLE DEVHANDLE;
typedef HANDLE HAPPLICATION;
typedef HANDLE HCONTAINER;

#ifndef TRUE
// TRUE and FALSE are guarded because platform headers often define them as macros already, and a
// second definition with different text draws a diagnostic.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Status codes.
#define SAR_OK 0x00000000u
// Zero is the sole success value, so a status can be tested with a plain if and a nonzero result
// returned as the failure. The failures run without a gap from 0x0A000001 to 0x0A000032, fifty
// codes. Callers compare them by value, so a code has to keep its number.
#define SAR_FAIL 0x0A000001u
#define SAR_UNKNOWNERR 0x0A000002u
#define SAR_NOTSUPPORTYETERR 0x0A000003u
#define SAR_FILEERR 0x0A000004u
#define SAR_INVALIDHANDLEERR 0x0A000005u
#define SAR_INVALIDPARAMERR 0x0A000006u
#define SAR_READFILEERR 0x0A000007u
#define SAR_WRITEFILEERR 0x0A000008u
#define SAR_NAMELENERR 0x0A000009u
#define SAR_KEYUSAGEERR 0x0A00000Au
#define SAR_MODULUSLENERR 0x0A00000Bu
#define SAR_NOTINITIALIZEERR 0x0A00000Cu
#define SAR_OBJERR 0x0A00000Du
#define SAR_MEMORYERR 0x0A00000Eu
#define SAR_TIMEOUTERR 0x0A00000Fu
#define SAR_INDATALENERR 0x0A000010u
#define SAR_INDATAERR 0x0A000011u
#define SAR_GENRANDERR 0x0A000012u
#define SAR_HASHOBJERR 0x0A000013u
#define SAR_HASHERR 0x0A000014u
#define SAR_GENRSAKEYERR 0x0A000015u
#define SAR_RSAMODULUSLENERR 0x0A000016u
#define SAR_CSPIMPRTPUBKEYERR 0x0A000017u
#define SAR_RSAENCERR 0x0A000018u
#define SAR_RSADECERR 0x0A000019u
#define SAR_HASHNOTEQUALERR 0x0A00001Au
#define SAR_KEYNOTFOUNTERR 0x0A00001Bu
#define SAR_CERTNOTFOUNTERR 0x0A00001Cu
#define SAR_NOTEXPORTERR 0x0A00001Du
#define SAR_DECRYPTPADERR 0x0A00001Eu
#define SAR_MACLENERR 0x0A00001Fu
#define SAR_BUFFER_TOO_SMALL 0x0A000020u
#define SAR_KEYINFOTYPEERR 0x0A000021u
#define SAR_NOT_EVENTERR 0x0A000022u
#define SAR_DEVICE_REMOVED 0x0A000023u
#define SAR_PIN_INCORRECT 0x0A000024u
#define SAR_PIN_LOCKED 0x0A000025u
#define SAR_PIN_INVALID 0x0A000026u
#define SAR_PIN_LEN_RANGE 0x0A000027u
#define SAR_USER_ALREADY_LOGGED_IN 0x0A000028u
#define SAR_USER_PIN_NOT_INITIALIZED 0x0A000029u
#define SAR_USER_TYPE_INVALID 0x0A00002Au
#define SAR_APPLICATION_NAME_INVALID 0x0A00002Bu
#define SAR_APPLICATION_EXISTS 0x0A00002Cu
#define SAR_USER_NOT_LOGGED_IN 0x0A00002Du
#define SAR_APPLICATION_NOT_EXISTS 0x0A00002Eu
#define SAR_FILE_ALREADY_EXIST 0x0A00002Fu
#define SAR_NO_ROOM 0x0A000030u
#define SAR_FILE_NOT_EXIST 0x0A000031u
#define SAR_REACH_MAX_CONTAINER_COUNT 0x0A000032u

// The RSA limits count bytes, the ECC limits below count bits: 256 here is a 2048-bit modulus,
// while 512 there is divided by 8 in the structures and gives fields of 64 bytes.
#define MAX_RSA_MODULUS_LEN 256
#define MAX_RSA_EXPONENT_LEN 4
#define ECC_MAX_XCOORDINATE_BITS_LEN 512
#define ECC_MAX_YCOORDINATE_BITS_LEN 512
#define ECC_MAX_MODULUS_BITS_LEN 512
// Sizes the IV array of BLOCKCIPHERPARAM, so another value would move IVLen and the fields after
// it and stop the build at the static_assert.
#define MAX_IV_LEN 32

// Two single bytes need no alignment, so this structure takes exactly 2 bytes wherever it is
// embedded and the text after it in DEVINFO starts at offset 2.
struct VERSION {
    BYTE major;
    BYTE minor;
};

// The versions and texts take 198 bytes. A ULONG needs an offset divisible by 4, so two padding
// bytes follow FirmwareVersion and AlgSymCap starts at 200. A caller that packs the structure
// would read the numbers two bytes too early.
struct DEVINFO {
    VERSION Version;
    CHAR Manufacturer[64];
    CHAR Issuer[64];
    CHAR Label[32];
    CHAR SerialNumber[32];
    VERSION HWVersion;
    VERSION FirmwareVersion;
    ULONG AlgSymCap;
    ULONG AlgAsymCap;
    ULONG AlgHashCap;
    ULONG DevAuthAlgId;
    ULONG TotalSpace;
    ULONG FreeSpace;
    ULONG MaxECCBufferSize;
    ULONG MaxBufferSize;
    BYTE Reserved[64];
};
typedef DEVINFO *PDEVINFO;

// Each coordinate has room for 512 bits, so a point on a 256-bit curve such as SM2 needs 32 of the
// 64 bytes. BitLen is what tells the reader which size applies.
struct ECCPUBLICKEYBLOB {
    ULONG BitLen;
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
};
typedef ECCPUBLICKEYBLOB *PECCPUBLICKEYBLOB;

// Carries the private key itself, for SKF_ExtECCSign and SKF_ExtECCDecrypt. The container
// functions such as SKF_ECCSignData take a handle instead, and no private key passes through their
// arguments.
struct ECCPRIVATEKEYBLOB {
    ULONG BitLen;
    BYTE PrivateKey[ECC_MAX_MODULUS_BITS_LEN / 8];
};
typedef ECCPRIVATEKEYBLOB *PECCPRIVATEKEYBLOB;

struct ECCCIPHERBLOB {
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE HASH[32];
    ULONG CipherLen;
    // Declared with one byte but standing for CipherLen bytes that run on past the structure.
    // Memory is reckoned from this field's offset: a 16-byte cipher text needs 164 + 16 = 180
    // bytes, and an object of sizeof, 168 bytes, would leave the last 12 outside.
    BYTE Cipher[1];
};
typedef ECCCIPHERBLOB *PECCCIPHERBLOB;

// Both halves have a fixed place and size, so the functions that take this block need no signature
// length, unlike SKF_RSASignData and SKF_RSAVerify, which pass signLen.
struct ECCSIGNATUREBLOB {
    BYTE r[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE s[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
};
typedef ECCSIGNATUREBLOB *PECCSIGNATUREBLOB;

// An ECC key pair in transit. The private key is encrypted under a symmetric key, and that
// symmetric key travels in ECCCipherBlob, itself encrypted to an ECC public key, so unpacking
// starts with the last field.
struct ENVELOPEDKEYBLOB {
    ULONG Version;
    ULONG ulSymmAlgID;
    ULONG ulBits;
    BYTE cbEncryptedPriKey[64];
    ECCPUBLICKEYBLOB PubKey;
    // Has to stay the last field, because its Cipher bytes run on past the end. With 16 of them
    // the envelope takes 208 + 164 + 16 = 388 bytes, against a sizeof of 376.
    ECCCIPHERBLOB ECCCipherBlob;
};
typedef ENVELOPEDKEYBLOB *PENVELOPEDKEYBLOB;

// IVLen says how many of the 32 IV bytes count; a cipher with 16-byte blocks uses half of them.
// SKF_EncryptInit and SKF_DecryptInit take this block by value and SKF_MacInit by pointer, so its
// layout is part of the calling convention too and not just of the memory format.
struct BLOCKCIPHERPARAM {
    BYTE IV[MAX_IV_LEN];
    ULONG IVLen;
    ULONG PaddingType;
    ULONG FeedBitLen;
};
typedef BLOCKCIPHERPARAM *PBLOCKCIPHERPARAM;

// The size and the two rights are the values SKF_CreateFile takes as separate arguments;
// SKF_GetFileInfo takes a pointer to one of these for its answer.
struct FILEATTRIBUTE {
    CHAR FileName[32];
    ULONG FileSize;
    ULONG ReadRights;
    ULONG WriteRights;
};
typedef FILEATTRIBUTE *PFILEATTRIBUTE;

// Functions of the frame: working path, log, and the functions this library refuses.
ULONG SKF_SetworkingPath(LPSTR path);
ULONG SKF_ConfigLogEx(ULONG level, LPSTR directory);
ULONG SKF_GetKeyInfoEx(HANDLE key, void *info);
ULONG SKF_CancelWaitForDevEvent();
ULONG SKF_WaitForDevEvent(LPSTR devName, ULONG *devNameLen, ULONG *event);
// This header declares no RSA key structure, so the RSA functions take their key blobs as void
// pointers and the compiler cannot check what is passed.
ULONG SKF_GenRSAKeyPair(HCONTAINER container, ULONG bitsLen, void *blob);
ULONG SKF_GenExtRSAKey(DEVHANDLE dev, ULONG bitsLen, void *blob);
ULONG SKF_MacInit(HANDLE key, BLOCKCIPHERPARAM *param, HANDLE *mac);
ULONG SKF_MacUpdate(HANDLE mac, BYTE *data, ULONG dataLen);
ULONG SKF_MacFinal(HANDLE mac, BYTE *macData, ULONG *macDataLen);
ULONG SKF_Mac(HANDLE mac, BYTE *data, ULONG dataLen, BYTE *macData, ULONG *macLen);
ULONG SKF_RSASignData(HCONTAINER container, BYTE *data, ULONG dataLen, BYTE *signature, ULONG *signLen);
ULONG SKF_Transmit(DEVHANDLE dev, BYTE *command, ULONG commandLen, BYTE *data, ULONG *dataLen);
ULONG SKF_RSAVerify(DEVHANDLE dev, void *blob, BYTE *data, ULONG dataLen, BYTE *signature, ULONG signLen);
ULONG SKF_ImportRSAKeyPair(HCONTAINER container, ULONG symAlgId, BYTE *wrappedKey, ULONG wrappedKeyLen,
                           BYTE *encryptedData, ULONG encryptedDataLen);
ULONG SKF_RSAExportSessionKey(HCONTAINER container, ULONG algId, void *blob, BYTE *data, ULONG *dataLen,
                              HANDLE *sessionKey);
ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE dev, void *blob, BYTE *input, ULONG inputLen, BYTE *output,
                                ULONG *outputLen);
ULONG SKF_ExtRSAPriKeyOperation(DEVHANDLE dev, void *blob, BYTE *input, ULONG inputLen, BYTE *output,
                                ULONG *outputLen);
// The agreement handle given out here is the first argument of SKF_GenerateKeyWithECC, the
// initiator's second step. The responder has one call for its whole part,
// SKF_GenerateAgreementDataAndKeyWithECC, which gives out the key handle directly.
ULONG SKF_GenerateAgreementDataWithECC(HCONTAINER container, ULONG algId, ECCPUBLICKEYBLOB *tempBlob,
                                       BYTE *id, ULONG idLen, HANDLE *agreement);
ULONG SKF_GenerateKeyWithECC(HANDLE agreement, ECCPUBLICKEYBLOB *eccPubKeyBlob, ECCPUBLICKEYBLOB *tempBlob,
                             BYTE *id, ULONG idLen, HANDLE *key);
ULONG SKF_GenerateAgreementDataAndKeyWithECC(HANDLE container, ULONG algId, ECCPUBLICKEYBLOB *sponsorBlob,
                                             ECCPUBLICKEYBLOB *sponsorTempBlob, ECCPUBLICKEYBLOB *tempBlob,
                                             BYTE *id, ULONG idLen, BYTE *sponsorId, ULONG sponsorIdLen,
                                             HANDLE *key);

// The SKF functions of keywell over sealkit's token (and the extension
// SKF_ECCWrapSessionKeyEx); softtoken forwards to them under the same signatures.
ULONG SKF_ChangeDevAuthKey(DEVHANDLE dev, BYTE *key, ULONG keyLen);
ULONG SKF_ChangePIN(HAPPLICATION app, ULONG pinType, LPSTR oldPin, LPSTR newPin, ULONG *retry);
ULONG SKF_ClearSecureState(HAPPLICATION app);
ULONG SKF_CloseApplication(HAPPLICATION app);
ULONG SKF_CloseContainer(HCONTAINER container);
ULONG SKF_CloseHandle(HANDLE handle);
ULONG SKF_ConnectDev(LPSTR name, DEVHANDLE *dev);
ULONG SKF_CreateApplication(DEVHANDLE dev, LPSTR appName, LPSTR adminPin, DWORD adminRetry, LPSTR userPin, DWORD userRetry, DWORD createFileRights, HAPPLICATION *app);
ULONG SKF_CreateContainer(HAPPLICATION app, LPSTR name, HCONTAINER *container);
ULONG SKF_CreateFile(HAPPLICATION app, LPSTR fileName, ULONG fileSize, ULONG readRights, ULONG writeRights);
ULONG SKF_Decrypt(HANDLE key, BYTE *data, ULONG dataLen, BYTE *out, ULONG *outLen);
ULONG SKF_DecryptFinal(HANDLE key, BYTE *out, ULONG *outLen);
ULONG SKF_DecryptInit(HANDLE key, BLOCKCIPHERPARAM param);
ULONG SKF_DecryptUpdate(HANDLE key, BYTE *data, ULONG dataLen, BYTE *out, ULONG *outLen);
ULONG SKF_DeleteApplication(DEVHANDLE dev, LPSTR appName);
ULONG SKF_DeleteContainer(HAPPLICATION app, LPSTR name);
ULONG SKF_DeleteFile(HAPPLICATION app, LPSTR fileName);
ULONG SKF_DevAuth(DEVHANDLE dev, BYTE *authData, ULONG len);
ULONG SKF_Digest(HANDLE hash, BYTE *data, ULONG dataLen, BYTE *out, ULONG *outLen);
ULONG SKF_DigestFinal(HANDLE hash, BYTE *out, ULONG *outLen);
// An SM2 signature digests a value made from the signer's public key and id ahead of the message;
// key, id and idLen are the arguments that can carry these.
ULONG SKF_DigestInit(DEVHANDLE dev, ULONG algId, ECCPUBLICKEYBLOB *key, BYTE *id, ULONG idLen, HANDLE *hash);
ULONG SKF_DigestUpdate(HANDLE hash, BYTE *data, ULONG dataLen);
ULONG SKF_DisConnectDev(DEVHANDLE dev);
// Gives out a handle to the session key besides its encrypted form. No capacity is passed for
// data, so the caller must provide room for the whole cipher text beforehand, reckoned from the
// offset of Cipher and not from sizeof.
ULONG SKF_ECCExportSessionKey(HCONTAINER container, ULONG algId, ECCPUBLICKEYBLOB *key, ECCCIPHERBLOB *data, HANDLE *sessionKey);
ULONG SKF_ECCPrvKeyDecryptEx(HCONTAINER container, ULONG signFlag, ECCCIPHERBLOB *cipher, BYTE *plain, ULONG *plainLen);
ULONG SKF_ECCSignData(HCONTAINER container, BYTE *data, ULONG dataLen, ECCSIGNATUREBLOB *signature);
ULONG SKF_ECCVerify(DEVHANDLE dev, ECCPUBLICKEYBLOB *key, BYTE *data, ULONG dataLen, ECCSIGNATUREBLOB *signature);
// Takes the handle of a session key that exists already, where SKF_ECCExportSessionKey gives out a
// new handle. One key can thus be encrypted to several public keys, one call for each.
ULONG SKF_ECCWrapSessionKeyEx(HANDLE key, ECCPUBLICKEYBLOB *publicKey, ECCCIPHERBLOB *cipher);
ULONG SKF_Encrypt(HANDLE key, BYTE *data, ULONG dataLen, BYTE *out, ULONG *outLen);
ULONG SKF_EncryptFinal(HANDLE key, BYTE *out, ULONG *outLen);
ULONG SKF_EncryptInit(HANDLE key, BLOCKCIPHERPARAM param);
ULONG SKF_EncryptUpdate(HANDLE key, BYTE *data, ULONG dataLen, BYTE *out, ULONG *outLen);
// The names share one buffer as a list in which an empty name marks the end, so an application
// cannot have an empty name.
ULONG SKF_EnumApplication(DEVHANDLE dev, LPSTR appNames, ULONG *size);
ULONG SKF_EnumContainer(HAPPLICATION app, LPSTR names, ULONG *size);
ULONG SKF_EnumDev(BOOL present, LPSTR nameList, ULONG *size);
ULONG SKF_EnumFiles(HAPPLICATION app, LPSTR fileList, ULONG *size);
ULONG SKF_ExportCertificate(HCONTAINER container, BOOL signFlag, BYTE *cert, ULONG *certLen);
ULONG SKF_ExportPublicKey(HCONTAINER container, BOOL signFlag, BYTE *blob, ULONG *blobLen);
ULONG SKF_ExtECCDecrypt(DEVHANDLE dev, ECCPRIVATEKEYBLOB *key, ECCCIPHERBLOB *cipher, BYTE *plain, ULONG *plainLen);
ULONG SKF_ExtECCEncrypt(DEVHANDLE dev, ECCPUBLICKEYBLOB *key, BYTE *plain, ULONG plainLen, ECCCIPHERBLOB *cipher);
ULONG SKF_ExtECCSign(DEVHANDLE dev, ECCPRIVATEKEYBLOB *key, BYTE *data, ULONG dataLen, ECCSIGNATUREBLOB *signature);
ULONG SKF_ExtECCVerify(DEVHANDLE dev, ECCPUBLICKEYBLOB *key, BYTE *data, ULONG dataLen, ECCSIGNATUREBLOB *signature);
ULONG SKF_GenECCKeyPair(HCONTAINER container, ULONG algId, ECCPUBLICKEYBLOB *blob);
ULONG SKF_GenRandom(DEVHANDLE dev, BYTE *random, ULONG len);
ULONG SKF_GetContainerProperty(HCONTAINER container, ULONG *property);
ULONG SKF_GetContainerType(HCONTAINER container, ULONG *type);
ULONG SKF_GetDevInfo(DEVHANDLE dev, DEVINFO *info);
ULONG SKF_GetDevState(LPSTR name, ULONG *state);
ULONG SKF_GetFileInfo(HAPPLICATION app, LPSTR fileName, FILEATTRIBUTE *info);
ULONG SKF_GetPINInfo(HAPPLICATION app, ULONG pinType, ULONG *maxRetry, ULONG *remainRetry, BOOL *defaultPin);
ULONG SKF_ImportCertificate(HCONTAINER container, BOOL signFlag, BYTE *cert, ULONG certLen);
// No length comes with the envelope: its extent follows from CipherLen inside it, so that field
// must match the memory the caller really holds.
ULONG SKF_ImportECCKeyPair(HCONTAINER container, ENVELOPEDKEYBLOB *envelope);
ULONG SKF_ImportSessionKey(HCONTAINER container, ULONG algId, BYTE *wrapped, ULONG wrappedLen, HANDLE *key);
ULONG SKF_LockDev(DEVHANDLE dev, ULONG timeout);
// Each successful open gives out a new handle, even for an application that is open already, and
// each is closed by its own SKF_CloseApplication. Deleting the application ends them as well.
ULONG SKF_OpenApplication(DEVHANDLE dev, LPSTR appName, HAPPLICATION *app);
ULONG SKF_OpenContainer(HAPPLICATION app, LPSTR name, HCONTAINER *container);
ULONG SKF_ReadFile(HAPPLICATION app, LPSTR fileName, ULONG offset, ULONG size, BYTE *out, ULONG *outLen);
ULONG SKF_SetLabel(DEVHANDLE dev, LPSTR label);
ULONG SKF_SetSymmKey(DEVHANDLE dev, BYTE *key, ULONG algId, HANDLE *keyHandle);
ULONG SKF_UnblockPIN(HAPPLICATION app, LPSTR adminPin, LPSTR newUserPin, ULONG *retry);
ULONG SKF_UnlockDev(DEVHANDLE dev);
ULONG SKF_VerifyPIN(HAPPLICATION app, ULONG pinType, LPSTR pin, ULONG *retry);
ULONG SKF_WriteFile(HAPPLICATION app, LPSTR fileName, ULONG offset, BYTE *data, ULONG size);

} // extern "C"

static_assert(sizeof(VERSION) == 2, "VERSION");
// Reserved starts at 232 and 232 + 64 = 296, a multiple of 4, so no padding follows it.
static_assert(sizeof(DEVINFO) == 296, "DEVINFO");
static_assert(offsetof(DEVINFO, Manufacturer) == 2 && offsetof(DEVINFO, Issuer) == 66
                  && offsetof(DEVINFO, Label) == 130 && offsetof(DEVINFO, SerialNumber) == 162
                  && offsetof(DEVINFO, HWVersion) == 194 && offsetof(DEVINFO, FirmwareVersion) == 196
                  && offsetof(DEVINFO, AlgSymCap) == 200 && offsetof(DEVINFO, DevAuthAlgId) == 212
                  && offsetof(DEVINFO, TotalSpace) == 216 && offsetof(DEVINFO, MaxBufferSize) == 228
                  && offsetof(DEVINFO, Reserved) == 232,
              "DEVINFO field offsets");
// 4 + 64 + 64 = 132; the ULONG comes first, so the byte arrays need no padding.
static_assert(sizeof(ECCPUBLICKEYBLOB) == 132, "ECCPUBLICKEYBLOB");
static_assert(sizeof(ECCPRIVATEKEYBLOB) == 68, "ECCPRIVATEKEYBLOB");
// Cipher's single byte ends at 165, and the ULONG alignment rounds the size up to 168, so sizeof
// counts three padding bytes that already belong to the cipher text.
static_assert(offsetof(ECCCIPHERBLOB, HASH) == 128 && offsetof(ECCCIPHERBLOB, CipherLen) == 160
                  && offsetof(ECCCIPHERBLOB, Cipher) == 164 && sizeof(ECCCIPHERBLOB) == 168,
              "ECCCIPHERBLOB");
static_assert(sizeof(ECCSIGNATUREBLOB) == 128, "ECCSIGNATUREBLOB");
// Three ULONGs make 12, the encrypted private key ends at 12 + 64 = 76, and the public key of 132
// bytes ends at 208.
static_assert(offsetof(ENVELOPEDKEYBLOB, cbEncryptedPriKey) == 12 && offsetof(ENVELOPEDKEYBLOB, PubKey) == 76
                  && offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) == 208,
              "ENVELOPEDKEYBLOB");
// 32 IV bytes and three ULONGs of 4 make 44.
static_assert(sizeof(BLOCKCIPHERPARAM) == 44 && offsetof(BLOCKCIPHERPARAM, IVLen) == 32,
              "BLOCKCIPHERPARAM (11 words)");
static_assert(sizeof(FILEATTRIBUTE) == 44 && offsetof(FILEATTRIBUTE, FileSize) == 32, "FILEATTRIBUTE");
