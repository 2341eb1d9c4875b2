// The device functions of keywell: enumeration (which initialises sealkit and produces the
// soft token when no slot has one), connection (the shared PKCS#11 session, logged in as the
// user, and the loading of the device's token objects into the registries), disconnection and
// the small device queries. The exports in DeviceExports.cpp run these workers under the API
// lock. Threads: callers hold the API lock. Failure: SKF status codes.
#pragma once

#include "SkfRecords.h"

namespace keywell {

// Process-wide device state besides the registries.
struct SkfDeviceState {
    // Set once the first SKF_EnumDev has built the device registry.
    bool enumerated = false;
    // The session the first connect opened and logged in as the user (0: none); kept for the
    // life of the process unless a connect fails.
    ULONG sharedSession = 0;

    static SkfDeviceState &instance();
};

// The soft token's production label and the library version written to the log.
constexpr char kProductionLabel[] = "harbrook_l1vlt_skf";
constexpr char kLibraryVersion[] = "1.5.14";
// Device handles a process may hold at once.
constexpr size_t kMaxDeviceHandles = 100;

// The device name of a token by its manufacturer identifier (32 bytes, blank-padded or not);
// false for a token that is not listed.
bool deviceNameFor(const BYTE *manufacturerId, char (&name)[kDeviceNameBytes]);

// Produces the soft token when no slot holds a token: SAR_OK or SAR_FAIL.
ULONG L1VltCryptokiDevProduce();

ULONG M_SKF_EnumDev(BOOL present, LPSTR nameList, ULONG *size);
ULONG M_SKF_ConnectDev(LPSTR name, DEVHANDLE *device);
ULONG M_SKF_DisConnectDev(DEVHANDLE device);
ULONG M_SKF_GetDevState(LPSTR name, ULONG *state);
ULONG M_SKF_SetLabel(DEVHANDLE device, LPSTR label);
ULONG M_SKF_GetDevInfo(DEVHANDLE device, DEVINFO *info);
ULONG M_SKF_LockDev(DEVHANDLE device, ULONG timeout);
ULONG M_SKF_UnlockDev(DEVHANDLE device);

} // namespace keywell
