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
