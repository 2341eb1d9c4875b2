// The vendor part of sealkit's PKCS#11 interface: the key types, attribute and mechanisms that
// sealkit adds to the standard and keywell passes.
#pragma once

#include "pkcs11.h"

// Key types (CKA_KEY_TYPE).
constexpr CK_KEY_TYPE CKK_SM2 = 0x80000001UL;        // SM2 public or private key
constexpr CK_KEY_TYPE CKK_SM4 = 0x80000005UL;        // 16-byte SM4 secret key
constexpr CK_KEY_TYPE CKK_ZUC = 0x80000006UL;        // 16-byte ZUC secret key
constexpr CK_KEY_TYPE CKK_SM3_HMAC = 0x80000008UL;   // HMAC-SM3 key, made only by derivation

// The length of an object's value (vendor attribute).
constexpr CK_ATTRIBUTE_TYPE CKA_VENDOR_VALUE_LEN = 0x80000090UL;

// Mechanisms.
constexpr CK_MECHANISM_TYPE CKM_SM2_KEY_PAIR_GEN = 0x80000001UL;
constexpr CK_MECHANISM_TYPE CKM_SM2 = 0x80000002UL;             // sign, verify, encrypt, decrypt, wrap
constexpr CK_MECHANISM_TYPE CKM_SM3 = 0x8000001FUL;
constexpr CK_MECHANISM_TYPE CKM_SM3_SM2_PRET = 0x80000020UL;    // SM3 over Z || message
constexpr CK_MECHANISM_TYPE CKM_SM4_KEY_GEN = 0x80000028UL;
constexpr CK_MECHANISM_TYPE CKM_SM4_ECB = 0x80000029UL;
constexpr CK_MECHANISM_TYPE CKM_SM4_CBC = 0x8000002AUL;
constexpr CK_MECHANISM_TYPE CKM_SM4_OFB = 0x8000002DUL;
constexpr CK_MECHANISM_TYPE CKM_SM4_OFB_2 = 0x8000002EUL;
constexpr CK_MECHANISM_TYPE CKM_SM4_MAC = 0x8000002FUL;         // CBC-MAC with a key object
constexpr CK_MECHANISM_TYPE CKM_ZUC_KEY_GEN = 0x80000032UL;
constexpr CK_MECHANISM_TYPE CKM_ZUC_EEA3 = 0x80000033UL;
constexpr CK_MECHANISM_TYPE CKM_ZUC_EIA3 = 0x80000034UL;
constexpr CK_MECHANISM_TYPE CKM_SM2_WRAP_WITH_KEY = 0x8000003DUL;
constexpr CK_MECHANISM_TYPE CKM_SM2_UNWRAP_UNCHECKED = 0x8000003EUL;
constexpr CK_MECHANISM_TYPE CKM_SM2_ENVELOPE = 0x80000040UL;
constexpr CK_MECHANISM_TYPE CKM_SM2_ENVELOPE_RECORD = 0x80000041UL;
constexpr CK_MECHANISM_TYPE CKM_SM2_KEY_AGREEMENT = 0x80000049UL;
constexpr CK_MECHANISM_TYPE CKM_PBKDF2_SM3 = 0x8000004AUL;
constexpr CK_MECHANISM_TYPE CKM_SM4_ECB_DERIVE = 0x8000004BUL;
constexpr CK_MECHANISM_TYPE CKM_SM3_HMAC_KEY_DERIVE = 0x8000004CUL;
constexpr CK_MECHANISM_TYPE CKM_FPE_LONGITUDE = 0x80000050UL;
constexpr CK_MECHANISM_TYPE CKM_FPE_LATITUDE = 0x80000051UL;
constexpr CK_MECHANISM_TYPE CKM_FPE_ELEVATION = 0x80000052UL;
constexpr CK_MECHANISM_TYPE CKM_SM3_HMAC = 0x8000A001UL;        // key object
constexpr CK_MECHANISM_TYPE CKM_SM3_HMAC_PRESET = 0x8000A002UL; // key in the parameter
constexpr CK_MECHANISM_TYPE CKM_SM3_HMAC_KEY_GEN = 0x8000A003UL;

// The parameter of CKM_SM3_SM2_PRET: the public key whose Z is hashed first, and the signer's
// ID (NULL or empty: the default ID of SM2).
struct CK_SM2_PRET_PARAMS {
    CK_OBJECT_HANDLE hPublicKey;
    CK_BYTE_PTR pUserID;
    CK_ULONG ulUserIDLen;
};

// The parameter of CKM_SM2_ENVELOPE_RECORD: an SM2 key pair sent enveloped. The SM4 key that
// encrypts the private value comes SM2-encrypted (C1 || C3 || C2) under the unwrapping key; the
// private value is SM4-ECB encrypted, 32 bytes followed by 16 bytes of padding 0x10.
struct CK_SM2_ENVELOPE_PARAMS {
    CK_ULONG ulReserved;
    CK_BYTE_PTR pEncryptedKey;
    CK_ULONG ulEncryptedKeyLen;
    CK_BYTE_PTR pPublicKey;       // x || y
    CK_ULONG ulPublicKeyLen;
    CK_BYTE_PTR pEncryptedPrivateKey;
    CK_ULONG ulEncryptedPrivateKeyLen;
};

// The parameter of CKM_SM4_MAC: the key, then the 16-byte IV of the chain.
struct CK_SM4_MAC_PARAMS {
    CK_OBJECT_HANDLE hKey;
    CK_BYTE iv[16];
};

// The parameter of CKM_SM3_HMAC: the secret key object.
struct CK_SM3_HMAC_PARAMS {
    CK_OBJECT_HANDLE hKey;
};

// The parameter of CKM_SM2_KEY_AGREEMENT: both sides' static and temporary keys by handle and
// the two IDs (NULL or empty: the default ID).
struct CK_SM2_AGREEMENT_PARAMS {
    CK_ULONG ulRole;                   // non-zero: this side initiates
    CK_OBJECT_HANDLE hOwnPublic;
    CK_OBJECT_HANDLE hPeerPublic;
    CK_OBJECT_HANDLE hOwnTempPublic;
    CK_BYTE_PTR pOwnId;
    CK_ULONG ulOwnIdLen;
    CK_OBJECT_HANDLE hPeerTempPublic;
    CK_BYTE_PTR pPeerId;
    CK_ULONG ulPeerIdLen;
    CK_OBJECT_HANDLE hOwnPrivate;
    CK_OBJECT_HANDLE hOwnTempPrivate;
};

// The parameter of CKM_PBKDF2_SM3: salt of 16 to 128 bytes, 1 to 1,000,000 iterations.
struct CK_PBKDF2_SM3_PARAMS {
    CK_BYTE_PTR pSalt;
    CK_ULONG ulSaltLen;
    CK_ULONG ulIterations;
    CK_BYTE_PTR pPassword;
    CK_ULONG ulPasswordLen;
};

// The parameter of CKM_SM4_ECB_DERIVE: the 16 bytes to encrypt and the SM4 key.
struct CK_SM4_ECB_DERIVE_PARAMS {
    CK_BYTE data[16];
    CK_OBJECT_HANDLE hKey;
};

// The parameter of CKM_SM3_HMAC_KEY_DERIVE: the SM4 or ZUC base key and the length (16 to 256).
struct CK_SM3_HMAC_KEY_DERIVE_PARAMS {
    CK_OBJECT_HANDLE hKey;
    CK_ULONG ulLength;
};

// The record of C_CryptoExtend, in and out: a command (ignored in the output record) and its
// parameter.
struct CK_EXTEND_PARAM {
    CK_ULONG ulCommand;
    CK_VOID_PTR pParameter;
    CK_ULONG ulParameterLen;
};
using CK_EXTEND_PARAM_PTR = CK_EXTEND_PARAM *;

// C_CryptoExtend commands.
constexpr CK_ULONG CK_EXTEND_VERIFYPIN = 1;
constexpr CK_ULONG CK_EXTEND_GETDEVINFO = 2;
constexpr CK_ULONG CK_EXTEND_GETPINTIMES = 3;
constexpr CK_ULONG CK_EXTEND_GETSTATUS = 4;
constexpr CK_ULONG CK_EXTEND_GETEXCHANGEPUBKEY = 5;
constexpr CK_ULONG CK_EXTEND_GETEXCHANGESESSKEY = 6;
constexpr CK_ULONG CK_EXTEND_GETBUSY = 13;
constexpr CK_ULONG CK_EXTEND_DESTROYCARD = 15;
constexpr CK_ULONG CK_EXTEND_GETDEVSTATUS = 22;
constexpr CK_ULONG CK_EXTEND_STARTALGTEST = 23;
constexpr CK_ULONG CK_EXTEND_STOPALGTEST = 24;
constexpr CK_ULONG CK_EXTEND_DO_ALG_CONDITION_TEST = 25;
constexpr CK_ULONG CK_EXTEND_GETADUITLOG = 26;

// C_DevProduce_Extend's result when 32 slots exist already.
constexpr CK_RV CKR_VENDOR_SLOTS_FULL = 0x80000114UL;

extern "C" {
// Produces a virtual card named `device` with both PINs and adds its slot.
CK_RV C_DevProduce_Extend(const char *device, CK_UTF8CHAR_PTR so_pin, CK_ULONG so_pin_len,
                          CK_UTF8CHAR_PTR user_pin, CK_ULONG user_pin_len, CK_SLOT_ID_PTR slot);
CK_RV C_CryptoExtend(CK_SESSION_HANDLE session, CK_EXTEND_PARAM_PTR in, CK_EXTEND_PARAM_PTR out);
// Ends the operation of every open session; `flag`'s low 8 bits must be 1.
CK_RV C_CleanFlags(CK_ULONG flag);
// An encryption update whose first 16 bytes are the IV of this step.
CK_RV C_EncryptUpdate_Extend(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG len,
                             CK_BYTE_PTR out, CK_ULONG_PTR out_len);
// Not supported: CKR_FUNCTION_NOT_SUPPORTED at once, also before C_Initialize.
CK_RV C_DecryptUpdate_Extend();
CK_RV C_DeriveSessKey();
CK_RV C_GenerateExchangeKeyPair();
CK_RV C_GenerateLocalSessKey();
CK_RV C_PointMultiply();
CK_RV C_UnwrapRemoteSessKey();
CK_RV C_WrapLocalSessKey();
}

using CK_C_DevProduce_Extend = decltype(&C_DevProduce_Extend);
using CK_C_CryptoExtend = decltype(&C_CryptoExtend);
using CK_C_CleanFlags = decltype(&C_CleanFlags);
using CK_C_EncryptUpdate_Extend = decltype(&C_EncryptUpdate_Extend);
using CK_C_NotSupported = CK_RV (*)();

// What C_GetFunctionList hands out: the standard list (version 2.64) followed by the vendor
// entries.
struct CK_FUNCTION_LIST_EXTEND {
    CK_FUNCTION_LIST standard;
    CK_C_NotSupported C_GenerateExchangeKeyPair;
    CK_C_NotSupported C_GenerateLocalSessKey;
    CK_C_NotSupported C_WrapLocalSessKey;
    CK_C_NotSupported C_UnwrapRemoteSessKey;
    CK_C_NotSupported C_DeriveSessKey;
    CK_C_NotSupported C_PointMultiply;
    CK_C_CryptoExtend C_CryptoExtend;
    CK_C_CleanFlags C_CleanFlags;
    CK_C_EncryptUpdate_Extend C_EncryptUpdate_Extend;
    CK_C_NotSupported C_DecryptUpdate_Extend;
    CK_C_DevProduce_Extend C_DevProduce_Extend;
};
