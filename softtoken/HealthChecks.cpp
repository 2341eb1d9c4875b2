// The token health checks: SKF_DevExistCheckEx asks whether a listed device connects and
// answers, SKF_AppCheckEx whether an application's containers hold readable certificates and
// working key pairs. Each leaves a short verdict for the user in the caller's 256-byte message
// buffer. They connect through their own check backend and check device handle and leave the
// active backend and device name of SKF_ConnectDev alone. ELF has no decorated names, so both
// are exported under their plain names.

#include "ConsoleLog.h"
#include "ContainerCheck.h"
#include "Dispatcher.h"
#include "NameList.h"
#include "skf.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace softtoken;

namespace {

constexpr size_t kMessageBytes = 256;
constexpr ULONG kDeviceListBytes = 256;
constexpr ULONG kAppListBytes = 512;
constexpr ULONG kContainerListBytes = 512;
constexpr ULONG kRandomBytes = 32;

const char *shown(const char *text)
{
    return text ? text : "(null)";
}

// The verdict, cut to 255 characters and zero-terminated; returns `rv`.
ULONG verdict(LPSTR message, const std::string &text, ULONG rv)
{
    const size_t length = std::min(text.size(), kMessageBytes - 1);
    std::memcpy(message, text.data(), length);
    message[length] = 0;
    return rv;
}

// A check whose verdict has nowhere to go is refused before it starts, as keywell refuses a
// NULL where a result is written: it would otherwise connect and answer with no word.
bool refusedWithoutMessage(const char *name, LPSTR message)
{
    if (message)
        return false;
    logLine("%s OUT, NULL message buffer, return 0x%x", name, SAR_INVALIDPARAMERR);
    return true;
}

void clearMessage(LPSTR message)
{
    std::memset(message, 0, kMessageBytes);
}

// A name list from a backend (applications of a device, containers of an application) into
// a buffer of `capacity` bytes; the names, or the failure code.
ULONG listNames(ULONG (*enumerate)(HANDLE, LPSTR, ULONG *), HANDLE owner, ULONG capacity,
                std::vector<std::string> *names)
{
    std::vector<char> buffer(capacity, 0);
    ULONG size = capacity;
    const ULONG rv = callEntry(enumerate, owner, buffer.data(), &size);
    if (rv == SAR_OK)
        *names = readNameList(buffer.data(), std::min(size, capacity));
    return rv;
}

// The previous check device is disconnected before the next check connects: the backend
// releases the application and container handles opened through it, so repeated checks do
// not use up the backend's device handles.
void releaseCheckDevice(Dispatcher::CheckDevice &check)
{
    if (check.functions && check.handle) {
        const ULONG rv = callEntry(check.functions->SKF_DisConnectDev, check.handle);
        if (rv != SAR_OK)
            logLine("%s, DisConnectDev of the last check device get 0x%x", "SKF_DevExistCheckEx", rv);
    }
    check = {};
}

// The name to check: the given one when it is listed, else the first listed; false when a
// given name is not listed.
bool pickDevice(const std::vector<std::string> &listed, const char *wanted, std::string *picked)
{
    for (const std::string &name : listed) {
        logLine("get szdev: %s, strlen: %d", name.c_str(), static_cast<int>(name.size()));
        if (!wanted || !*wanted) {
            *picked = name;
            return true;
        }
        if (name == wanted) {
            logLine("find testdev: %s", name.c_str());
            *picked = name;
            return true;
        }
    }
    return false;
}

ULONG connectCheckDevice(const std::string &device, LPSTR message)
{
    const char *name = "SKF_DevExistCheckEx";
    Dispatcher &dispatcher = Dispatcher::instance();
    Row row;
    if (!routeDeviceName(device.c_str(), &row)) {
        logLine("Not supported card : %s", device.c_str());
        return verdict(message, "Not supported card name!", SAR_FAIL);
    }
    Dispatcher::CheckDevice &check = dispatcher.checkDevice();
    releaseCheckDevice(check);
    const skfFunctionList *functions = dispatcher.published(row);
    // Listed by one backend but routed to another that is not loaded: nothing to call.
    if (!functions) {
        logLine("%s OUT, no library loaded for %s", name, device.c_str());
        return verdict(message, "Connect card fail!", SAR_NOTINITIALIZEERR);
    }
    std::string connectName = device;
    DEVHANDLE handle = nullptr;
    ULONG rv = callEntry(functions->SKF_ConnectDev, connectName.data(), &handle);
    if (rv != SAR_OK) {
        logLine("%s OUT, ConnectDev error: 0x%x", name, rv);
        return verdict(message, "Connect card fail!", rv);
    }
    check = {functions, handle};
    BYTE random[kRandomBytes];
    rv = callEntry(functions->SKF_GenRandom, handle, random, kRandomBytes);
    if (rv != SAR_OK) {
        logLine("%s OUT, GenRandom error: 0x%x", name, rv);
        return verdict(message, "Generate random number fail!", rv);
    }
    logLine("%s OUT, devhandle: %p", name, handle);
    return SAR_OK;
}

// The containers of the application under test, each through the three full tests; the
// verdict collects the failing tests' texts. The result is 0 only when every container
// passed, else the code of the last failure.
ULONG checkContainers(const skfFunctionList &functions, DEVHANDLE device, HAPPLICATION application,
                      std::vector<std::string> &containers, std::string *verdictText)
{
    struct Test {
        ULONG (*run)(const ContainerCheck &, std::string *);
        const char *failure;
    };
    static const Test tests[] = {
        {[](const ContainerCheck &c, std::string *t) { return c.testCert(t); }, "certtest fail!"},
        {[](const ContainerCheck &c, std::string *t) { return c.testSignKeyPair(true, t); }, "signkeypair error!"},
        {[](const ContainerCheck &c, std::string *t) { return c.testEncKeyPair(true, t); }, "enckeypair error!"},
    };
    ULONG result = SAR_OK;
    for (std::string &container : containers) {
        logLine("get cont: %s, len: %d", container.c_str(), static_cast<int>(container.size()));
        HCONTAINER handle = nullptr;
        ULONG rv = callEntry(functions.SKF_OpenContainer, application, container.data(), &handle);
        if (rv != SAR_OK) {
            logLine("open container %s fail: 0x%x", container.c_str(), rv);
            result = rv;
            continue;
        }
        const ContainerCheck check(functions, device, handle);
        for (const Test &test : tests) {
            if ((rv = test.run(check, verdictText)) != SAR_OK) {
                logLine("%s", test.failure);
                result = rv;
            }
        }
    }
    return result;
}

// Another application on the device: its containers are tested lightly, failures only printed.
void checkOtherApplication(const skfFunctionList &functions, DEVHANDLE device, HAPPLICATION application)
{
    std::vector<std::string> containers;
    if (listNames(functions.SKF_EnumContainer, application, kContainerListBytes, &containers) != SAR_OK)
        return;
    for (std::string &container : containers) {
        HCONTAINER handle = nullptr;
        ULONG rv = callEntry(functions.SKF_OpenContainer, application, container.data(), &handle);
        if (rv != SAR_OK) {
            logLine("open cont %s fail, ret: 0x%x", container.c_str(), rv);
            continue;
        }
        const ContainerCheck check(functions, device, handle);
        if ((rv = check.testCert(nullptr)) != SAR_OK)
            logLine("test_cert fail, ret: 0x%x", rv);
        if ((rv = check.testSignKeyPair(false, nullptr)) != SAR_OK)
            logLine("test_signkeypair fail, ret: 0x%x", rv);
        if ((rv = check.testEncKeyPair(false, nullptr)) != SAR_OK)
            logLine("test_enckeypair fail, ret: 0x%x", rv);
    }
}

} // namespace

extern "C" {

ULONG SKF_DevExistCheckEx(LPSTR devName, LPSTR message)
{
    const char *name = "SKF_DevExistCheckEx";
    if (refusedWithoutMessage(name, message))
        return SAR_INVALIDPARAMERR;
    clearMessage(message);
    logLine("%s IN,input dev is: %s", name, shown(devName));
    std::vector<char> list(kDeviceListBytes, 0);
    ULONG size = kDeviceListBytes;
    const ULONG rv = SKF_EnumDev(TRUE, list.data(), &size);
    if (rv != SAR_OK) {
        logLine("%s OUT, SKF_EnumDev error: 0x%x", name, rv);
        return verdict(message, "Enum card fail!", rv);
    }
    const std::vector<std::string> listed = readNameList(list.data(), std::min(size, kDeviceListBytes));
    if (listed.empty()) {
        logLine("%s OUT, no card", name);
        return verdict(message, "No card!", SAR_DEVICE_REMOVED);
    }
    std::string device;
    if (!pickDevice(listed, devName, &device)) {
        logLine("%s OUT, no device %s", name, shown(devName));
        return verdict(message, "Card is not available!", SAR_DEVICE_REMOVED);
    }
    logLine("testdev: %s", device.c_str());
    std::lock_guard<std::recursive_mutex> guard(Dispatcher::instance().apiLock());
    return connectCheckDevice(device, message);
}

// The whole check holds the API lock, so no other thread's device check replaces (and
// disconnects) the check device while its applications are being examined.
ULONG SKF_AppCheckEx(LPSTR devName, LPSTR appName, LPSTR message)
{
    const char *name = "SKF_AppCheckEx";
    if (refusedWithoutMessage(name, message))
        return SAR_INVALIDPARAMERR;
    logLine("%s IN,input dev: %s, input app: %s", name, shown(devName), shown(appName));
    clearMessage(message);
    Dispatcher &dispatcher = Dispatcher::instance();
    std::lock_guard<std::recursive_mutex> guard(dispatcher.apiLock());
    ULONG rv = SKF_DevExistCheckEx(devName, message);
    if (rv != SAR_OK) {
        logLine("%s OUT error, ret: 0x%x", name, rv);
        return rv;
    }
    const Dispatcher::CheckDevice check = dispatcher.checkDevice();
    const skfFunctionList &functions = *check.functions;
    std::vector<std::string> applications;
    rv = listNames(functions.SKF_EnumApplication, check.handle, kAppListBytes, &applications);
    if (rv != SAR_OK) {
        logLine("%s OUT, enumapp error, ret: 0x%x", name, rv);
        return verdict(message, "Enum app fail!", rv);
    }
    if (applications.empty()) {
        logLine("%s OUT,no app", name);
        return verdict(message, "No app in the card!", SAR_APPLICATION_NOT_EXISTS);
    }
    const std::string target = appName && *appName ? appName : applications.front();
    bool found = false;
    ULONG result = SAR_OK;
    std::string verdictText;
    for (std::string &application : applications) {
        logLine("get app: %s, strlen: %d", application.c_str(), static_cast<int>(application.size()));
        HAPPLICATION handle = nullptr;
        rv = callEntry(functions.SKF_OpenApplication, check.handle, application.data(), &handle);
        if (application != target) {
            if (rv != SAR_OK)
                logLine("Open %s App error, ret: 0x%x", application.c_str(), rv);
            else
                checkOtherApplication(functions, check.handle, handle);
            continue;
        }
        if (rv != SAR_OK) {
            logLine("%s OUT, OpenApplication error, ret: 0x%x", name, rv);
            return verdict(message, "Open card app fail!", SAR_FAIL);
        }
        found = true;
        std::vector<std::string> containers;
        if ((rv = listNames(functions.SKF_EnumContainer, handle, kContainerListBytes, &containers)) != SAR_OK) {
            logLine("%s OUT, Enum containers in app %s error, ret: 0x%x", name, application.c_str(), rv);
            return verdict(message, "Enum containers fail!", SAR_FAIL);
        }
        if (containers.empty()) {
            logLine("%s OUT, No Container in app %s", name, application.c_str());
            return verdict(message, "No containers!", SAR_FAIL);
        }
        if (const ULONG failure = checkContainers(functions, check.handle, handle, containers, &verdictText))
            result = failure;
    }
    if (!found) {
        logLine("test app not found! appname: %s", target.c_str());
        return verdict(message, "Application not found!", SAR_APPLICATION_NOT_EXISTS);
    }
    logLine("%s OUT with ret 0x%x", name, result);
    return verdict(message, verdictText, result);
}

} // extern "C"
