/*
 * Turns PKCS#11 slots that hold a token into named SKF devices and manages the handles given out
 * for them. Enumeration registers one SKFHandle_d per accepted slot, after producing a token if
 * there is none. The first connect to a device logs in on the shared session and loads the
 * device's objects; later connects only log in again and add a handle. Disconnecting removes one
 * handle with the applications and session keys tied to it, and leaves the device marked as
 * connected. SkfDeviceState carries the enumerated flag and the shared session from call to call.
 */
#include "DeviceWorkers.h"

#include "HandleCheck.h"
#include "SealkitLink.h"
#include "SkfCascade.h"
#include "SkfErrors.h"
#include "SkfLog.h"
#include "SkfRegistry.h"
#include "SkfSession.h"
#include "WorkerSupport.h"
#include "keywell_settings.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace keywell {

namespace {

constexpr CK_RV kUserAlreadyLoggedIn = 0x100;
constexpr CK_RV kSessionHandleInvalid = 0xB3;
constexpr char kMakerWord[] = "harbrook";

// Token text fields have a fixed width and no terminator, so the prefix is compared by length and
// never with a string function on the field. For "LK" only the first two bytes count; a prefix
// longer than the field never matches.
bool beginsWith(const BYTE *field, size_t fieldLength, const char *prefix)
{
    const size_t length = std::strlen(prefix);
    return length <= fieldLength && std::memcmp(field, prefix, length) == 0;
}

// The number of slots with a token, and their ids when `slots` is given.
CK_RV slotList(std::vector<CK_SLOT_ID> *slots, CK_ULONG *count)
{
    *count = 0;
    if (const CK_RV rv = p11()->standard.C_GetSlotList(CK_TRUE, nullptr, count))
        return rv;
    if (!slots)
        return CKR_OK;
    slots->assign(*count, 0);
    // The second call rewrites the count, and the list is cut to match: if 3 slots were announced
    // and 2 are now returned, 2 ids remain. If a token arrived in between and the buffer is too
    // small, the call fails and the list is emptied, so callers must look at the status and not
    // just at the count.
    const CK_RV rv = p11()->standard.C_GetSlotList(CK_TRUE, slots->data(), count);
    slots->resize(rv == CKR_OK ? *count : 0);
    return rv;
}

// PKCS#11 shares the login state among all sessions an application has with a token, so a repeated
// login reports that the user is already logged in. That counts as success here, which lets every
// connect call this without tracking the state.
CK_RV loginUser(ULONG session)
{
    const keywell_settings *settings = keywell_get_settings();
    auto *pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(settings->token_pin));
    const CK_RV rv = p11()->standard.C_Login(session, CKU_USER, pin, std::strlen(settings->token_pin));
    return rv == kUserAlreadyLoggedIn ? CKR_OK : rv;
}

void closeSharedSession()
{
    // The handle is cleared only when the close succeeded. Otherwise the old value stays, and the
    // next firstConnect tries it again instead of opening a new session.
    SkfDeviceState &state = SkfDeviceState::instance();
    if (closeSession(state.sharedSession) == CKR_OK)
        state.sharedSession = 0;
}

// The device records of all slots with a listed token, registered together once every slot
// was read, so that a failure leaves nothing behind for the next attempt to duplicate.
ULONG enumerateDevices(const char *name)
{
    SKF_LOG(kSevDebug, name, "%s entry", name);
    if (const CK_RV rv = SealkitLink::instance().initialise()) {
        SKF_LOG(kSevError, name, "Adapter_C_Initialize failed return 0x%x", static_cast<ULONG>(rv));
        return p11Error2SkfError(static_cast<ULONG>(rv));
    }
    CK_ULONG count = 0;
    if (const CK_RV rv = slotList(nullptr, &count)) {
        SKF_LOG(kSevError, name, "Adapter_C_GetSlotList failed return 0x%x", static_cast<ULONG>(rv));
        return p11Error2SkfError(static_cast<ULONG>(rv));
    }
    // With no token at all, one is produced and the slots are counted again. Production is tried
    // once per call; a count that is still 0 afterwards ends in SAR_DEVICE_REMOVED.
    if (count == 0) {
        if (L1VltCryptokiDevProduce() != SAR_OK) {
            SKF_LOG(kSevError, name, "Produce card failed");
            return SAR_FAIL;
        }
        if (slotList(nullptr, &count) != CKR_OK || count == 0) {
            SKF_LOG(kSevError, name, "get No card in Slot after produce");
            return SAR_DEVICE_REMOVED;
        }
    }
    std::vector<CK_SLOT_ID> slots;
    const CK_RV listed = slotList(&slots, &count);
    if (listed != CKR_OK || count == 0) {
        SKF_LOG(kSevError, name, "Adapter_C_GetSlotList return 0x%x and count %d", static_cast<ULONG>(listed),
                static_cast<int>(count));
        return SAR_FAIL;
    }
    // The records belong to this vector until the loop has finished, so the early return on an
    // unreadable token frees those already built.
    std::vector<std::unique_ptr<SKFHandle_d>> found;
    for (CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info{};
        if (p11()->standard.C_GetTokenInfo(slot, &info) != CKR_OK)
            return SAR_FAIL;
        auto device = std::make_unique<SKFHandle_d>();
        // A refused maker only skips its slot; the other slots are still listed.
        if (!deviceNameFor(info.manufacturerID, device->name))
            continue;
        device->slotId = static_cast<ULONG>(slot);
        SKF_LOG(kSevInfo, name, "Device: %d, %s", static_cast<int>(slot), device->name);
        found.push_back(std::move(device));
    }
    for (auto &device : found)
        SkfRegistry::instance().devices.insert(device.release());
    // Set last, so that a failed enumeration is repeated in full by the next M_SKF_EnumDev.
    SkfDeviceState::instance().enumerated = true;
    SKF_LOG(kSevInfo, name, "Device Count: %d", static_cast<int>(SkfRegistry::instance().devices.size()));
    return SAR_OK;
}

// Registers and returns a new handle of a connected device.
ULONG newDeviceHandle(const char *name, SKFHandle_d *device, DEVHANDLE *out)
{
    auto *handle = new SKFHandle_od;
    handle->device = device;
    SkfRegistry::instance().deviceHandles.insert(handle);
    *out = handle;
    SKF_LOG(kSevDebug, name, "%s exit, handle is %p", name, static_cast<void *>(handle));
    listSkfHandle();
    return SAR_OK;
}

// Loads the connected device's applications (both versions), their containers and files, and
// the containers' certificates; SAR_OK or the failing enumeration's value.
ULONG loadDeviceObjects(const char *name, SKFHandle_d *device)
{
    const HandleCheck check;
    SKF_LOG(kSevDebug, name, "enum app");
    for (ULONG version : {1u, 2u}) {
        if (const ULONG rv = check.AppEnum(device, version)) {
            SKF_LOG(kSevError, name, "enum app failed with return 0x%x", rv);
            return rv;
        }
    }
    SKF_LOG(kSevDebug, name, "enum cont,file");
    // Taken after both AppEnum passes, so the applications they registered are included. Walking a
    // copy keeps the loop valid if an enumeration changes the set.
    const auto applications = SkfRegistry::instance().applications;
    for (SKFHandle_a *application : applications) {
        if (const ULONG rv = check.ContainerEnum(application)) {
            SKF_LOG(kSevError, name, "enum container failed with return 0x%x", rv);
            return rv;
        }
        if (const ULONG rv = check.FileEnum(application)) {
            SKF_LOG(kSevError, name, "enum file failed with return 0x%x", rv);
            return rv;
        }
    }
    SKF_LOG(kSevDebug, name, "enum cert");
    // This copy has to wait until ContainerEnum has run for every application, or the certificates
    // of newly found containers would be missed.
    const auto containers = SkfRegistry::instance().containers;
    for (SKFHandle_c *container : containers) {
        if (const ULONG rv = check.CertEnum(container)) {
            SKF_LOG(kSevError, name, "enum cert failed with return 0x%x", rv);
            return rv;
        }
    }
    return SAR_OK;
}

// Runs in a fixed order: session, login, objects, connected flag, handle. The flag is set only
// once everything is loaded, so after a failure the next connect comes through here again from the
// start.
ULONG firstConnect(const char *name, SKFHandle_d *device, DEVHANDLE *out)
{
    SkfDeviceState &state = SkfDeviceState::instance();
    // A non-zero value is a session left from an earlier connect, which is reused rather than
    // opened twice.
    if (!state.sharedSession) {
        SKF_LOG(kSevInfo, name, "open connect session with slot id %d", static_cast<int>(device->slotId));
        if (const ULONG rv = openDevSession(device, &state.sharedSession)) {
            const ULONG status = sessionOpenFailure(rv);
            SKF_LOG(kSevError, name, "%s get session failed 0x%x and return 0x%x", name, rv, status);
            return status;
        }
    }
    CK_TOKEN_INFO info{};
    // A failed read is tolerated: the connect goes on and standardSm2 keeps its value.
    if (p11()->standard.C_GetTokenInfo(device->slotId, &info) == CKR_OK) {
        SKF_LOG(kSevInfo, name, "try connect dev %.32s", reinterpret_cast<const char *>(info.manufacturerID));
        if (beginsWith(info.manufacturerID, sizeof(info.manufacturerID), kMakerWord)) {
            SKF_LOG(kSevInfo, name, "dev %.32s support standard sm2 in out format",
                    reinterpret_cast<const char *>(info.manufacturerID));
            device->standardSm2 = 1;
        }
    }
    CK_RV login = loginUser(state.sharedSession);
    // The kept session may have become invalid since it was opened. It is then replaced and the
    // login repeated once; a second failure of any kind falls into the general check below.
    if (login == kSessionHandleInvalid) {
        if (const ULONG rv = openDevSession(device, &state.sharedSession))
            return sessionOpenFailure(rv);
        login = loginUser(state.sharedSession);
    }
    // A wrong PIN is also reported as SAR_DEVICE_REMOVED; the token's own code appears only in the
    // log.
    if (login != CKR_OK) {
        SKF_LOG(kSevError, name, "check pin failed with return 0x%x", static_cast<ULONG>(login));
        closeSharedSession();
        return SAR_DEVICE_REMOVED;
    }
    // The session is closed again on failure, since the device does not count as connected and
    // nothing else here would close it.
    if (const ULONG rv = loadDeviceObjects(name, device)) {
        closeSharedSession();
        return p11Error2SkfError(rv);
    }
    device->connected = 1;
    return newDeviceHandle(name, device, out);
}

} // namespace

// The single state object is built on first use and lives until the process ends.
SkfDeviceState &SkfDeviceState::instance()
{
    static SkfDeviceState state;
    return state;
}

// Expects 32 readable bytes and returns false only for the "TOVZ" prefix. A maker that matches no
// prefix still returns true, with an empty name. The longest name, HBK_LINKA1, takes 10 characters
// and a terminator, so kDeviceNameBytes must be at least 11.
bool deviceNameFor(const BYTE *manufacturerId, char (&name)[kDeviceNameBytes])
{
    constexpr size_t kIdLength = 32;
    std::memset(name, 0, sizeof(name));
    if (beginsWith(manufacturerId, kIdLength, "TOVZ"))
        return false;
    if (beginsWith(manufacturerId, kIdLength, kMakerWord))
        std::strcpy(name, "HBK_VLTL1");
    else if (beginsWith(manufacturerId, kIdLength, "LK"))
        std::strcpy(name, "HBK_LINKA1");
    return true;
}

// Produces a token only while no slot holds one. It counts the slots itself instead of relying on
// the caller, and a count other than 0 ends in SAR_FAIL without touching the existing tokens.
ULONG L1VltCryptokiDevProduce()
{
    const char *name = "L1VltCryptokiDevProduce";
    SKF_LOG(kSevDebug, name, "%s IN", name);
    if (!p11())
        return SAR_FAIL;
    if (const CK_RV rv = SealkitLink::instance().initialise()) {
        SKF_LOG(kSevError, name, "C_Initialize failed in produce card with 0x%lx", rv);
        return SAR_FAIL;
    }
    CK_ULONG count = 0;
    if (const CK_RV rv = slotList(nullptr, &count)) {
        SKF_LOG(kSevError, name, "%s,C_GetSlotList failed return 0x%x", name, static_cast<ULONG>(rv));
        return SAR_FAIL;
    }
    if (count != 0) {
        SKF_LOG(kSevError, name, "C_GetSlotList get slot count %d, abort produce dev", static_cast<int>(count));
        return SAR_FAIL;
    }
    SKF_LOG(kSevDebug, name, "start produce vtl1");
    // The label is copied by the size of kProductionLabel, which therefore must be an array of at
    // most 64 bytes; the rest of the buffer stays zero.
    char label[64] = {};
    std::memcpy(label, kProductionLabel, sizeof(kProductionLabel));
    const keywell_settings *settings = keywell_get_settings();
    auto *pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(settings->token_pin));
    const CK_ULONG pinLength = std::strlen(settings->token_pin);
    CK_SLOT_ID slot = 0;
    // Both PIN arguments receive the same setting that loginUser reads later, so production and
    // login have to keep using the same value.
    if (const CK_RV rv = p11()->C_DevProduce_Extend(label, pin, pinLength, pin, pinLength, &slot)) {
        SKF_LOG(kSevError, name, "C_DevProduce_Extend failed in produce card with 0x%lx", rv);
        return SAR_FAIL;
    }
    return SAR_OK;
}

ULONG M_SKF_EnumDev(BOOL present, LPSTR nameList, ULONG *size)
{
    const char *name = "M_SKF_EnumDev";
    SKF_LOG(kSevError, name, "SKF lib version %s", kLibraryVersion);
    // A present value of 0 is refused as a bad parameter; it does not ask for a list of absent
    // devices as well.
    if (!present || !size) {
        SKF_LOG(kSevError, name, "%s exit 0x%x", name, SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    // The slots are read only while the flag is unset. After that the answer comes from the
    // registry, so a token added later does not appear through this call.
    if (!SkfDeviceState::instance().enumerated) {
        if (!p11())
            return SAR_DEVICE_REMOVED;
        if (const ULONG rv = enumerateDevices(name))
            return rv;
    }
    std::vector<std::string> names;
    // The length is bounded by the array size, so a name without a terminator is not read past its
    // end.
    for (const SKFHandle_d *device : SkfRegistry::instance().devices)
        names.emplace_back(device->name, strnlen(device->name, kDeviceNameBytes));
    return returnNameList(name, names, nameList, size, kSevVerbose, "device enum result");
}

ULONG M_SKF_ConnectDev(LPSTR deviceName, DEVHANDLE *out)
{
    const char *name = "M_SKF_ConnectDev";
    if (!deviceName || !out) {
        SKF_LOG(kSevError, name, "%s exit 0x%x", name, SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    SKF_LOG(kSevDebug, name, "%s entry with %s", name, deviceName);
    SKFHandle_d *device = nullptr;
    if (findDevByName(deviceName, &device) != 0) {
        SKF_LOG(kSevError, name, "device not found");
        return SAR_DEVICE_REMOVED;
    }
    if (!device->connected)
        return firstConnect(name, device, out);
    // The limit counts the handles of all devices together, and it is tested before the login so
    // that a refused connect leaves the token alone.
    if (SkfRegistry::instance().deviceHandles.size() >= kMaxDeviceHandles) {
        SKF_LOG(kSevError, name, "devhandle limited!");
        return SAR_MEMORYERR;
    }
    if (const CK_RV rv = loginUser(SkfDeviceState::instance().sharedSession)) {
        SKF_LOG(kSevError, name, "login again in connect failed with return 0x%x", static_cast<ULONG>(rv));
        return SAR_FAIL;
    }
    return newDeviceHandle(name, device, out);
}

// Works through the dependents before the handle itself, because they store a pointer to it. If
// one of them cannot be released, the function stops there: what was already removed stays
// removed, and the device handle remains registered, so the call can be repeated.
ULONG M_SKF_DisConnectDev(DEVHANDLE device)
{
    const char *name = "M_SKF_DisConnectDev";
    if (!device)
        return SAR_INVALIDPARAMERR;
    if (HandleCheck().OutDevCheck(device) != SAR_OK) {
        SKF_LOG(kSevError, name, "check handle failed with return 0x%x", SAR_INVALIDHANDLEERR);
        return SAR_INVALIDHANDLEERR;
    }
    auto *handle = static_cast<SKFHandle_od *>(device);
    SkfRegistry &registry = SkfRegistry::instance();
    // The loop erases from the registry's set, so it walks a copy to keep its iterator valid.
    const auto applicationHandles = registry.applicationHandles;
    for (SKFHandle_oa *application : applicationHandles) {
        // The comparison is with the handle and not the device, so applications opened through
        // another handle of the same device survive.
        if (application->deviceHandle != handle)
            continue;
        if (const ULONG rv = releaseAppResource(application)) {
            SKF_LOG(kSevError, name, "%s, release app resource fail return 0x%x", name, rv);
            return SAR_FAIL;
        }
        registry.applicationHandles.erase(application);
        delete application;
    }
    const auto keys = registry.symmetric;
    for (SKFHandle_sym *key : keys) {
        if (key->deviceHandle != handle)
            continue;
        // The session key is ended before its record is deleted. Unlike a failed application
        // release, which becomes SAR_FAIL, this status goes to the caller unchanged.
        if (const ULONG rv = endSessionKey(name, *key))
            return rv;
        registry.symmetric.erase(key);
        delete key;
    }
    registry.deviceHandles.erase(handle);
    SKF_LOG(kSevDebug, name, "delete %p", static_cast<void *>(handle));
    SKF_LOG(kSevDebug, name, "%s exit with %p", name, device);
    delete handle;
    listSkfHandle();
    return SAR_OK;
}

// The state is set to 0 before the lookup, so an unknown name gives 0 together with
// SAR_DEVICE_REMOVED, and a name that is found gives 1 with SAR_OK.
ULONG M_SKF_GetDevState(LPSTR deviceName, ULONG *state)
{
    const char *name = "M_SKF_GetDevState";
    if (!deviceName || !state)
        return SAR_INVALIDPARAMERR;
    *state = 0;
    SKFHandle_d *device = nullptr;
    if (findDevByName(deviceName, &device) != 0) {
        SKF_LOG(kSevError, name, "device not found");
        return SAR_DEVICE_REMOVED;
    }
    *state = 1;
    SKF_LOG(kSevDebug, name, "%s exit SAR_OK with %s", name, deviceName);
    return SAR_OK;
}

// The handle is only tested for null and the label is not read, so the token's label never
// changes.
ULONG M_SKF_SetLabel(DEVHANDLE device, LPSTR)
{
    return device ? SAR_NOTSUPPORTYETERR : SAR_INVALIDPARAMERR;
}

// Both token and slot are queried before the first write to info, so a failed call leaves the
// caller's structure as it was.
ULONG M_SKF_GetDevInfo(DEVHANDLE device, DEVINFO *info)
{
    const char *name = "M_SKF_GetDevInfo";
    if (!info)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = checkDeviceHandle(name, device))
        return rv;
    const CK_SLOT_ID slot = static_cast<SKFHandle_od *>(device)->device->slotId;
    CK_TOKEN_INFO token{};
    if (const CK_RV rv = p11()->standard.C_GetTokenInfo(slot, &token)) {
        SKF_LOG(kSevError, name, "%s get 0x%x for get token infor", name, static_cast<ULONG>(rv));
        return p11Error2SkfError(static_cast<ULONG>(rv));
    }
    CK_SLOT_INFO slotInfo{};
    if (const CK_RV rv = p11()->standard.C_GetSlotInfo(slot, &slotInfo)) {
        SKF_LOG(kSevError, name, "%s get 0x%x for get slot infor", name, static_cast<ULONG>(rv));
        return p11Error2SkfError(static_cast<ULONG>(rv));
    }
    // The copies below take their length from the token's fields, and this stops the build if
    // those lengths ever differ from 32 and 16 bytes. Each target is zeroed first, so bytes beyond
    // the copied text are defined.
    static_assert(sizeof(token.manufacturerID) == 32 && sizeof(token.serialNumber) == 16, "token fields");
    std::memset(info->Manufacturer, 0, sizeof(info->Manufacturer));
    std::memcpy(info->Manufacturer, token.manufacturerID, sizeof(token.manufacturerID));
    std::memset(info->Issuer, 0, sizeof(info->Issuer));
    std::memset(info->Label, 0, sizeof(info->Label));
    std::memset(info->SerialNumber, 0, sizeof(info->SerialNumber));
    std::memcpy(info->SerialNumber, token.serialNumber, sizeof(token.serialNumber));
    info->HWVersion = {token.hardwareVersion.major, token.hardwareVersion.minor};
    info->FirmwareVersion = {token.firmwareVersion.major, token.firmwareVersion.minor};
    // The capability values and the authentication algorithm are constants, the same for every
    // device; they are not read from the token.
    info->AlgSymCap = 0x151F;
    info->AlgAsymCap = 0x30E00;
    info->AlgHashCap = 7;
    info->DevAuthAlgId = 0x401;
    // Public and private memory are reported as one figure, so 4096 public and 1024 private bytes
    // give 5120.
    info->TotalSpace = static_cast<ULONG>(token.ulTotalPublicMemory + token.ulTotalPrivateMemory);
    info->FreeSpace = static_cast<ULONG>(token.ulFreePublicMemory + token.ulFreePrivateMemory);
    info->MaxECCBufferSize = 0;
    info->MaxBufferSize = 0;
    std::memset(info->Reserved, 0, sizeof(info->Reserved));
    return SAR_OK;
}

// The result is that of the handle check alone; the timeout is not read and no state changes.
ULONG M_SKF_LockDev(DEVHANDLE device, ULONG)
{
    return checkDeviceHandle("M_SKF_LockDev", device);
}

// Depends on no earlier M_SKF_LockDev, since neither function records anything.
ULONG M_SKF_UnlockDev(DEVHANDLE device)
{
    return checkDeviceHandle("M_SKF_UnlockDev", device);
}

} // namespace keywell
