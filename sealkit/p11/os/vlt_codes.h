// Module error codes of the virtual-card layer (top byte 0x04, texts in the SMVC registry) and
// of the PKCS#11 front (top byte 0x0A) that the path store, the log and the OS layer return.
#pragma once

#include <cstdint>

constexpr uint32_t VLT_OK = 0;

constexpr uint32_t SMVC_ERR_NULL_POINTER = 0x04000001;
constexpr uint32_t SMVC_ERR_MALLOC = 0x04000002;
constexpr uint32_t SMVC_ERR_BUFFER_OVERFLOW = 0x04000007;
constexpr uint32_t SMVC_ERR_MUTEX = 0x0400000B;
constexpr uint32_t SMVC_ERR_MKDIR = 0x04000045;
constexpr uint32_t SMVC_ERR_BAD_ARGUMENTS = 0x04000083;
constexpr uint32_t SMVC_ERR_SYSTEM_INIT = 0x040000B5;
constexpr uint32_t SMVC_ERR_SINGLETON = 0x040000B6;

constexpr uint32_t P11_ERR_PATH_ALREADY_SET = 0x0A000070;
