// The SKF functions softtoken takes from each backend library, in lookup order, as one table:
// SKF_FUNCTIONS(X) calls X(kind, name, parameters, arguments) once per function. `kind` says
// what softtoken's own export of that name does: FWD forwards to the active backend, FIXED
// answers SAR_NOTSUPPORTYETERR without a backend, OWN is implemented by softtoken itself (or
// not exported at all). The loader, the function list and the forwarders are all expanded from
// this table, so a signature is written once.
// Threads: none (declarations only). Failure: not applicable.
#pragma once

#include "skf.h"

// X is the name of a macro that the user of the table defines just before expanding it and
// undefines afterwards. Parameters and arguments each sit in their own parentheses, so their
// commas do not split them and a row always hands X four arguments; SKF_CancelWaitForDevEvent
// passes two empty pairs for the same reason. Inside a row, both lists must name the same values
// in the same order, since the second is meant to call a function declared with the first. Rows
// before the last need the trailing backslash, and a // comment between them would swallow the
// rows that follow.
#define SKF_FUNCTIONS(X) \
    X(FIXED, SKF_WaitForDevEvent, (LPSTR devName, ULONG *devNameLen, ULONG *event), (devName, devNameLen, event)) \
    X(FIXED, SKF_CancelWaitForDevEvent, (), ()) \
    X(OWN, SKF_EnumDev, (BOOL present, LPSTR nameList, ULONG *size), (present, nameList, size)) \
    X(OWN, SKF_ConnectDev, (LPSTR name, DEVHANDLE *dev), (name, dev)) \
    X(FWD, SKF_DisConnectDev, (DEVHANDLE dev), (dev)) \
    X(OWN, SKF_GetDevState, (LPSTR name, ULONG *state), (name, state)) \
    X(FWD, SKF_SetLabel, (DEVHANDLE dev, LPSTR label), (dev, label)) \
    X(FWD, SKF_GetDevInfo, (DEVHANDLE dev, DEVINFO *info), (dev, info)) \
    X(FWD, SKF_LockDev, (DEVHANDLE dev, ULONG timeout), (dev, timeout)) \
    X(FWD, SKF_UnlockDev, (DEVHANDLE dev), (dev)) \
    X(FWD, SKF_ChangeDevAuthKey, (DEVHANDLE dev, BYTE *key, ULONG keyLen), (dev, key, keyLen)) \
    X(FWD, SKF_DevAuth, (DEVHANDLE dev, BYTE *authData, ULONG len), (dev, authData, len)) \
    X(FWD, SKF_ChangePIN, (HAPPLICATION app, ULONG pinType, LPSTR oldPin, LPSTR newPin, ULONG *retry), \
      (app, pinType, oldPin, newPin, retry)) \
    X(FWD, SKF_GetPINInfo, (HAPPLICATION app, ULONG pinType, ULONG *maxRetry, ULONG *remainRetry, BOOL *defaultPin), \
      (app, pinType, maxRetry, remainRetry, defaultPin)) \
    X(FWD, SKF_VerifyPIN, (HAPPLICATION app, ULONG pinType, LPSTR pin, ULONG *retry), (app, pinType, pin, retry)) \
    X(FWD, SKF_UnblockPIN, (HAPPLICATION app, LPSTR adminPin, LPSTR newUserPin, ULONG *retry), \
      (app, adminPin, newUserPin, retry)) \
    X(FWD, SKF_ClearSecureState, (HAPPLICATION app), (app)) \
    X(FWD, SKF_CreateApplication, (DEVHANDLE dev, LPSTR appName, LPSTR adminPin, DWORD adminRetry, LPSTR userPin, \
                                   DWORD userRetry, DWORD createFileRights, HAPPLICATION *app), \
      (dev, appName, adminPin, adminRetry, userPin, userRetry, createFileRights, app)) \
    X(FWD, SKF_EnumApplication, (DEVHANDLE dev, LPSTR appNames, ULONG *size), (dev, appNames, size)) \
    X(FWD, SKF_DeleteApplication, (DEVHANDLE dev, LPSTR appName), (dev, appName)) \
    X(FWD, SKF_OpenApplication, (DEVHANDLE dev, LPSTR appName, HAPPLICATION *app), (dev, appName, app)) \
    X(FWD, SKF_CloseApplication, (HAPPLICATION app), (app)) \
    X(FWD, SKF_CreateFile, (HAPPLICATION app, LPSTR fileName, ULONG fileSize, ULONG readRights, ULONG writeRights), \
      (app, fileName, fileSize, readRights, writeRights)) \
    X(FWD, SKF_DeleteFile, (HAPPLICATION app, LPSTR fileName), (app, fileName)) \
    X(FWD, SKF_EnumFiles, (HAPPLICATION app, LPSTR fileList, ULONG *size), (app, fileList, size)) \
    X(FWD, SKF_GetFileInfo, (HAPPLICATION app, LPSTR fileName, FILEATTRIBUTE *info), (app, fileName, info)) \
    X(FWD, SKF_ReadFile, (HAPPLICATION app, LPSTR fileName, ULONG offset, ULONG size, BYTE *out, ULONG *outLen), \
      (app, fileName, offset, size, out, outLen)) \
    X(FWD, SKF_WriteFile, (HAPPLICATION app, LPSTR fileName, ULONG offset, BYTE *data, ULONG size), \
      (app, fileName, offset, data, size)) \
    X(FWD, SKF_CreateContainer, (HAPPLICATION app, LPSTR name, HCONTAINER *container), (app, name, container)) \
    X(FWD, SKF_DeleteContainer, (HAPPLICATION app, LPSTR name), (app, name)) \
    X(FWD, SKF_OpenContainer, (HAPPLICATION app, LPSTR name, HCONTAINER *container), (app, name, container)) \
    X(FWD, SKF_CloseContainer, (HCONTAINER container), (container)) \
    X(FWD, SKF_EnumContainer, (HAPPLICATION app, LPSTR names, ULONG *size), (app, names, size)) \
    X(FWD, SKF_GetContainerType, (HCONTAINER container, ULONG *type), (container, type)) \
    X(FWD, SKF_GenRandom, (DEVHANDLE dev, BYTE *random, ULONG len), (dev, random, len)) \
    X(FIXED, SKF_GenExtRSAKey, (DEVHANDLE dev, ULONG bits, void *blob), (dev, bits, blob)) \
    X(FIXED, SKF_GenRSAKeyPair, (HCONTAINER container, ULONG bits, void *blob), (container, bits, blob)) \
    X(FIXED, SKF_ImportRSAKeyPair, (HCONTAINER container, ULONG symAlgId, BYTE *wrappedKey, ULONG wrappedKeyLen, \
                                    BYTE *encryptedData, ULONG encryptedDataLen), \
      (container, symAlgId, wrappedKey, wrappedKeyLen, encryptedData, encryptedDataLen)) \
    X(FIXED, SKF_RSASignData, (HCONTAINER container, BYTE *data, ULONG dataLen, BYTE *signature, ULONG *signLen), \
      (container, data, dataLen, signature, signLen)) \
    X(FIXED, SKF_RSAVerify, (DEVHANDLE dev, void *blob, BYTE *data, ULONG dataLen, BYTE *signature, ULONG signLen), \
      (dev, blob, data, dataLen, signature, signLen)) \
    X(FIXED, SKF_RSAExportSessionKey, (HCONTAINER container, ULONG algId, void *blob, BYTE *data, ULONG *dataLen, \
                                       HANDLE *sessionKey), \
      (container, algId, blob, data, dataLen, sessionKey)) \
    X(FIXED, SKF_ExtRSAPubKeyOperation, (DEVHANDLE dev, void *blob, BYTE *input, ULONG inputLen, BYTE *output, \
                                         ULONG *outputLen), \
      (dev, blob, input, inputLen, output, outputLen)) \
    X(FIXED, SKF_ExtRSAPriKeyOperation, (DEVHANDLE dev, void *blob, BYTE *input, ULONG inputLen, BYTE *output, \
                                         ULONG *outputLen), \
      (dev, blob, input, inputLen, output, outputLen)) \
    X(FWD, SKF_GenECCKeyPair, (HCONTAINER container, ULONG algId, ECCPUBLICKEYBLOB *blob), (container, algId, blob)) \
    X(FWD, SKF_ImportECCKeyPair, (HCONTAINER container, ENVELOPEDKEYBLOB *envelope), (container, envelope)) \
    X(FWD, SKF_ECCSignData, (HCONTAINER container, BYTE *data, ULONG dataLen, ECCSIGNATUREBLOB *signature), \
      (container, data, dataLen, signature)) \
    X(FWD, SKF_ECCVerify, (DEVHANDLE dev, ECCPUBLICKEYBLOB *key, BYTE *data, ULONG dataLen, \
                           ECCSIGNATUREBLOB *signature), \
      (dev, key, data, dataLen, signature)) \
    X(FWD, SKF_ECCExportSessionKey, (HCONTAINER container, ULONG algId, ECCPUBLICKEYBLOB *key, ECCCIPHERBLOB *data, \
                                     HANDLE *sessionKey), \
      (container, algId, key, data, sessionKey)) \
    X(OWN, SKF_ExtECCEncrypt, (DEVHANDLE dev, ECCPUBLICKEYBLOB *key, BYTE *plain, ULONG plainLen, \
                               ECCCIPHERBLOB *cipher), \
      (dev, key, plain, plainLen, cipher)) \
    X(OWN, SKF_ExtECCDecrypt, (DEVHANDLE dev, ECCPRIVATEKEYBLOB *key, ECCCIPHERBLOB *cipher, BYTE *plain, \
                               ULONG *plainLen), \
      (dev, key, cipher, plain, plainLen)) \
    X(OWN, SKF_ExtECCSign, (DEVHANDLE dev, ECCPRIVATEKEYBLOB *key, BYTE *data, ULONG dataLen, \
                            ECCSIGNATUREBLOB *signature), \
      (dev, key, data, dataLen, signature)) \
    X(OWN, SKF_ExtECCVerify, (DEVHANDLE dev, ECCPUBLICKEYBLOB *key, BYTE *data, ULONG dataLen, \
                              ECCSIGNATUREBLOB *signature), \
      (dev, key, data, dataLen, signature)) \
    X(FWD, SKF_GenerateAgreementDataWithECC, (HCONTAINER container, ULONG algId, ECCPUBLICKEYBLOB *tempBlob, \
                                              BYTE *id, ULONG idLen, HANDLE *agreement), \
      (container, algId, tempBlob, id, idLen, agreement)) \
    X(FWD, SKF_GenerateAgreementDataAndKeyWithECC, (HANDLE container, ULONG algId, ECCPUBLICKEYBLOB *sponsorBlob, \
                                                    ECCPUBLICKEYBLOB *sponsorTempBlob, ECCPUBLICKEYBLOB *tempBlob, \
                                                    BYTE *id, ULONG idLen, BYTE *sponsorId, ULONG sponsorIdLen, \
                                                    HANDLE *key), \
      (container, algId, sponsorBlob, sponsorTempBlob, tempBlob, id, idLen, sponsorId, sponsorIdLen, key)) \
    X(FWD, SKF_GenerateKeyWithECC, (HANDLE agreement, ECCPUBLICKEYBLOB *eccPubKeyBlob, ECCPUBLICKEYBLOB *tempBlob, \
                                    BYTE *id, ULONG idLen, HANDLE *key), \
      (agreement, eccPubKeyBlob, tempBlob, id, idLen, key)) \
    X(FWD, SKF_ExportPublicKey, (HCONTAINER container, BOOL signFlag, BYTE *blob, ULONG *blobLen), \
      (container, signFlag, blob, blobLen)) \
    X(FWD, SKF_ImportSessionKey, (HCONTAINER container, ULONG algId, BYTE *wrapped, ULONG wrappedLen, HANDLE *key), \
      (container, algId, wrapped, wrappedLen, key)) \
    X(FWD, SKF_SetSymmKey, (DEVHANDLE dev, BYTE *key, ULONG algId, HANDLE *keyHandle), (dev, key, algId, keyHandle)) \
    X(FWD, SKF_EncryptInit, (HANDLE key, BLOCKCIPHERPARAM param), (key, param)) \
    X(FWD, SKF_Encrypt, (HANDLE key, BYTE *data, ULONG dataLen, BYTE *out, ULONG *outLen), \
      (key, data, dataLen, out, outLen)) \
    X(FWD, SKF_EncryptUpdate, (HANDLE key, BYTE *data, ULONG dataLen, BYTE *out, ULONG *outLen), \
      (key, data, dataLen, out, outLen)) \
    X(FWD, SKF_EncryptFinal, (HANDLE key, BYTE *out, ULONG *outLen), (key, out, outLen)) \
    X(FWD, SKF_DecryptInit, (HANDLE key, BLOCKCIPHERPARAM param), (key, param)) \
    X(FWD, SKF_Decrypt, (HANDLE key, BYTE *data, ULONG dataLen, BYTE *out, ULONG *outLen), \
      (key, data, dataLen, out, outLen)) \
    X(FWD, SKF_DecryptUpdate, (HANDLE key, BYTE *data, ULONG dataLen, BYTE *out, ULONG *outLen), \
      (key, data, dataLen, out, outLen)) \
    X(FWD, SKF_DecryptFinal, (HANDLE key, BYTE *out, ULONG *outLen), (key, out, outLen)) \
    X(FWD, SKF_DigestInit, (DEVHANDLE dev, ULONG algId, ECCPUBLICKEYBLOB *key, BYTE *id, ULONG idLen, HANDLE *hash), \
      (dev, algId, key, id, idLen, hash)) \
    X(FWD, SKF_Digest, (HANDLE hash, BYTE *data, ULONG dataLen, BYTE *out, ULONG *outLen), \
      (hash, data, dataLen, out, outLen)) \
    X(FWD, SKF_DigestUpdate, (HANDLE hash, BYTE *data, ULONG dataLen), (hash, data, dataLen)) \
    X(FWD, SKF_DigestFinal, (HANDLE hash, BYTE *out, ULONG *outLen), (hash, out, outLen)) \
    X(FIXED, SKF_MacInit, (HANDLE key, BLOCKCIPHERPARAM *param, HANDLE *mac), (key, param, mac)) \
    X(FIXED, SKF_Mac, (HANDLE mac, BYTE *data, ULONG dataLen, BYTE *macData, ULONG *macLen), \
      (mac, data, dataLen, macData, macLen)) \
    X(FIXED, SKF_MacUpdate, (HANDLE mac, BYTE *data, ULONG dataLen), (mac, data, dataLen)) \
    X(FIXED, SKF_MacFinal, (HANDLE mac, BYTE *macData, ULONG *macLen), (mac, macData, macLen)) \
    X(FWD, SKF_CloseHandle, (HANDLE handle), (handle)) \
    X(FIXED, SKF_Transmit, (DEVHANDLE dev, BYTE *command, ULONG commandLen, BYTE *data, ULONG *dataLen), \
      (dev, command, commandLen, data, dataLen)) \
    X(FWD, SKF_ImportCertificate, (HCONTAINER container, BOOL signFlag, BYTE *cert, ULONG certLen), \
      (container, signFlag, cert, certLen)) \
    X(FWD, SKF_ExportCertificate, (HCONTAINER container, BOOL signFlag, BYTE *cert, ULONG *certLen), \
      (container, signFlag, cert, certLen)) \
    X(FWD, SKF_GetContainerProperty, (HCONTAINER container, ULONG *property), (container, property)) \
    X(FWD, SKF_ECCPrvKeyDecryptEx, (HCONTAINER container, ULONG signFlag, ECCCIPHERBLOB *cipher, BYTE *plain, \
                                    ULONG *plainLen), \
      (container, signFlag, cipher, plain, plainLen)) \
    X(FWD, SKF_GetKeyInfoEx, (HANDLE key, void *info), (key, info)) \
    X(FWD, SKF_ECCWrapSessionKeyEx, (HANDLE key, ECCPUBLICKEYBLOB *publicKey, ECCCIPHERBLOB *cipher), \
      (key, publicKey, cipher)) \
    X(FWD, SKF_EncryptUpdateWithIvEx, (HANDLE key, BYTE *iv, ULONG ivLen, BYTE *data, ULONG dataLen, BYTE *out, \
                                       ULONG *outLen), \
      (key, iv, ivLen, data, dataLen, out, outLen)) \
    X(FWD, SKF_DecryptUpdateWithIvEx, (HANDLE key, BYTE *iv, ULONG ivLen, BYTE *data, ULONG dataLen, BYTE *out, \
                                       ULONG *outLen), \
      (key, iv, ivLen, data, dataLen, out, outLen)) \
    X(FWD, SKF_EncryptUpdateMultiEx, (HANDLE key, void *blocks, ULONG blockCount), (key, blocks, blockCount)) \
    X(FWD, SKF_DecryptUpdateMultiEx, (HANDLE key, void *blocks, ULONG blockCount), (key, blocks, blockCount)) \
    X(OWN, SKF_DevExistCheckEx, (LPSTR devName, LPSTR message), (devName, message)) \
    X(OWN, SKF_AppCheckEx, (LPSTR devName, LPSTR appName, LPSTR message), (devName, appName, message)) \
    X(FWD, SKF_DeriveModemRK, (DEVHANDLE dev, BYTE *input, ULONG inputLen, BYTE *salt, ULONG saltLen, ULONG algId, \
                               BYTE *out, ULONG *outLen), \
      (dev, input, inputLen, salt, saltLen, algId, out, outLen)) \
    X(FWD, SKF_TEESetSymmKey, (DEVHANDLE dev, BYTE *key, ULONG algId, HANDLE *keyHandle), (dev, key, algId, keyHandle))

// One backend's functions; an entry is NULL when the backend lacks that name.
struct skfFunctionList {
// Turns a row into a function pointer member. The SKF_LockDev row, for example, becomes
// ULONG(*SKF_LockDev) (DEVHANDLE dev, ULONG timeout) = nullptr; where the outer parentheses come
// from the row itself. The kind and the arguments are not used here, so FIXED and OWN functions
// get a member too. The null initialiser matters: when a backend does not load, nothing assigns
// the members, and callers can still tell an absent function by testing its entry. The result type
// is fixed as ULONG, so a function returning anything else does not fit in the table.
#define SKF_LIST_MEMBER(kind, name, params, args) ULONG(*name) params = nullptr;
    // The semicolon is part of the member macro, so none follows here. Members take the order of
    // the rows, which means that adding, removing or moving a row changes the layout of the
    // struct, and all code sharing it has to be rebuilt together. The lookup itself does not
    // depend on that order, because the loader assigns by member name. A parameter list that
    // differs from the backend's real function is not caught by the compiler: the address is cast
    // to the type declared here, and the mismatch shows only when the function is called.
    SKF_FUNCTIONS(SKF_LIST_MEMBER)
#undef SKF_LIST_MEMBER
};
