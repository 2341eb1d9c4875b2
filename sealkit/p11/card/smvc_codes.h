// Result codes of the card adapters: module codes of the virtual card (top byte 0x04, texts in
// the SMVC registry), of the PBKDF2 (0x09) and the PKCS#11 return values some adapters give
// directly. The shared ones (NULL pointer, buffer overflow) are in vlt_codes.h.
#pragma once

#include "vlt_codes.h"

#include <cstdint>

constexpr uint32_t SMVC_ERR_SM2_INIT = 0x04000010;
constexpr uint32_t SMVC_ERR_SM2_KEYPAIR = 0x04000012;
constexpr uint32_t SMVC_ERR_SM2_VERIFY = 0x04000017;
constexpr uint32_t SMVC_ERR_SM3_INIT = 0x04000020;
constexpr uint32_t SMVC_ERR_SM3_UNINIT = 0x04000021;
constexpr uint32_t SMVC_ERR_SM3_PROCESS = 0x04000023;
constexpr uint32_t SMVC_ERR_ECC_RAND = 0x0400003B;
constexpr uint32_t SMVC_ERR_ECDSA_SIGN = 0x0400003D;
constexpr uint32_t SMVC_ERR_ECES_ENCRYPT = 0x04000040;
constexpr uint32_t SMVC_ERR_ECES_DECRYPT = 0x04000041;
constexpr uint32_t SMVC_ERR_SM2_USER_Z = 0x040000AB;
constexpr uint32_t SMVC_ERR_SM2_AGREEMENT = 0x040000AF;
constexpr uint32_t SMVC_ERR_FPE_LATITUDE = 0x040000BF;
constexpr uint32_t SMVC_ERR_FPE_LONGITUDE = 0x040000C0;
constexpr uint32_t SMVC_ERR_FPE_ELEVATION = 0x040000C1;

constexpr uint32_t P5_ERR_NULL = 0x09000002;
constexpr uint32_t P5_ERR_PARAM = 0x09000003;
constexpr uint32_t P5_ERR_DIGEST = 0x09000004;

constexpr uint32_t SMVC_CKR_ARGUMENTS_BAD = 7;
constexpr uint32_t SMVC_CKR_DATA_LEN_RANGE = 33;
constexpr uint32_t SMVC_CKR_DEVICE_ERROR = 48;
constexpr uint32_t SMVC_CKR_OPERATION_NOT_INITIALIZED = 145;

// The work areas of the SM2 and ZUC steps: no input (SM2 encryption: no ciphertext) may exceed
// them.
constexpr uint32_t SMVC_WORK_AREA_LEN = 32768;
