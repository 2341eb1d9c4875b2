// The records behind the SKF handles. A DEVHANDLE, HAPPLICATION, HCONTAINER or key/digest
// HANDLE is a pointer to one of the *_od, *_oa, *_oc or *_sym records; devices, applications,
// containers, files and certificates have records of their own. Records are allocated one by
// one; the worker that frees a record removes it from its registry (SkfRegistry) first, and
// the registries free the records left in them when they are destroyed at unload.
#pragma once

#include "SkfValueApplication.h"
#include "skf.h"
#include "sm3.h"

#include <string>
#include <vector>

namespace keywell {

constexpr size_t kDeviceNameBytes = 32;
// The algorithm identifier of a digest record (SM3); every other value marks a session key.
constexpr ULONG kDigestAlgorithm = 1;

struct SKFHandle_d {
    ULONG slotId = 0;
    ULONG connected = 0;                 // 1 from the first successful connect on
    char name[kDeviceNameBytes] = {};    // zero-filled
    BYTE standardSm2 = 0;                // SM2 ciphertexts in C1 C3 C2 order
};

struct SKFHandle_od {
    SKFHandle_d *device = nullptr;
    ULONG state = 1;                     // 1 connected, 2 device authenticated
    BYTE challenge[16] = {};
    bool challengePending = false;
};

struct SKFHandle_a {
    SKFHandle_d *device = nullptr;
    ULONG loginState = 0;                // 0 loaded, 1 opened, 3 administrator, 4 user
    std::string name;
    ULONG objectHandle = 0;
    SkfApplicationValue value;
    ULONG version = 2;                   // application attribute version, 1 or 2
};

struct SKFHandle_oa {
    SKFHandle_a *application = nullptr;
    SKFHandle_od *deviceHandle = nullptr;
};

struct SKFHandle_c {
    SKFHandle_a *application = nullptr;
    std::string name;
    ULONG objectHandle = 0;
};

struct SKFHandle_oc {
    SKFHandle_c *container = nullptr;
    SKFHandle_oa *applicationHandle = nullptr;
};

struct SKFHandle_f {
    SKFHandle_a *application = nullptr;
    std::string name;
    ULONG objectHandle = 0;
    ULONG readRights = 0;
    ULONG writeRights = 0;
    std::vector<BYTE> content;
};

struct SKFHandle_ct {
    SKFHandle_c *container = nullptr;
    ULONG firstLabelFlag = 1;
    ULONG signFlag = 0;                  // 1 signing, 0 encryption certificate
    ULONG objectHandle = 0;
    std::vector<BYTE> value;
};

// Bytes held back between the update calls of a padded operation.
struct SkfCarry {
    BYTE bytes[16] = {};
    ULONG count = 0;
};

struct SKFHandle_sym {
    SKFHandle_od *deviceHandle = nullptr; // a digest's: as its caller gave it, compared, never followed
    SKFHandle_oa *applicationHandle = nullptr;
    SKFHandle_oc *containerHandle = nullptr;
    ULONG session = 0;                   // 0 for a digest
    ULONG keyObject = 0;                 // 0 for a digest
    ULONG algId = 0;                     // GM/T 0006 identifier; 1 (SM3) marks a digest
    ULONG mechanism = 0;                 // of the current operation, set by an init call
    ULONG paddingType = 0;               // 1 block padding; shared by both directions
    SkfCarry encryptCarry;               // 0 to 15 bytes
    SkfCarry decryptCarry;               // 0 to 16 bytes
    ULONG encryptUpdated = 0;            // an encryption update ran since the last init
    sm3_context digest{};                // digests only
    bool digestRunning = false;          // from SKF_DigestInit until the digest is written
};

} // namespace keywell
