// The control block of the test SKF backend. Each copy of the backend library keeps its own;
// a test reaches it by dlopen of the same file and the export "testbackend_control". Through
// it the test sets the device, application and container lists, the result of each function
// (for all calls or the first few), a failing second SKF_EnumDev and a decryption that hands
// back other bytes, and reads the raw arguments of every call the backend received.
// SKF_Encrypt and SKF_Decrypt copy their input, so a round trip gives the text back.
#pragma once

#include "skf.h"

#include <cstdint>

struct TestBackendCall {
    char name[48];
    uint32_t argCount;
    uint64_t args[10];            // pointers as addresses, integers widened
    BLOCKCIPHERPARAM param;       // the by-value parameter of SKF_EncryptInit/SKF_DecryptInit
    uint64_t sequence;            // from the shared counter, to order calls across backends
};

struct TestBackendResult {
    char name[48];
    ULONG code;
    uint32_t times;               // 0: every call; else only the first `times` calls
    uint32_t used;
};

struct TestBackendControl {
    char deviceList[2048];        // returned by SKF_EnumDev as it stands
    ULONG deviceListLength;       // 0: no device (SKF_EnumDev reports length 0)
    ULONG secondEnumResult;       // non-zero: the query with a buffer fails with it, unfilled
    char appList[512];            // SKF_EnumApplication's list, for any device
    ULONG appListLength;
    char containerList[512];      // SKF_EnumContainer's list, for any application
    ULONG containerListLength;
    uint32_t decryptAltered;      // non-zero: SKF_Decrypt flips the first byte it hands back
    TestBackendResult results[128]; // per function; SAR_OK for any other
    uint32_t resultCount;
    TestBackendCall calls[128];
    uint32_t callCount;
    uint64_t *sequence;           // shared by the test among backends; NULL: 0 recorded
};

extern "C" TestBackendControl *testbackend_control();

// The device handle SKF_ConnectDev hands out.
inline DEVHANDLE testBackendDeviceHandle()
{
    return reinterpret_cast<DEVHANDLE>(static_cast<uintptr_t>(0xDE5));
}
