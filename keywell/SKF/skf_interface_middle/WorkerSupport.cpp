/*
 * Argument checks, output helpers and data-object calls shared by the workers. The checks log
 * their own failure and return zero for success, so a worker can pass a non-zero result straight
 * on. createDataObject and writeObjectValue differ: they return PKCS#11 values, which a caller
 * must translate before giving them out as an SKF status.
 */
#include "WorkerSupport.h"

#include "HandleCheck.h"
#include "SealkitLink.h"
#include "SkfLog.h"

#include <cstring>

namespace keywell {

ULONG handleCheckFailed(const char *worker)
{
    SKF_LOG(kSevError, worker, "%s return 0x%x for handle check failer", worker, SAR_INVALIDHANDLEERR);
    return SAR_INVALIDHANDLEERR;
}

ULONG checkDeviceHandle(const char *worker, DEVHANDLE device)
{
    // Tested before the lookup so that a null handle is reported as a bad parameter, not as an
    // invalid handle.
    if (!device) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x", worker, SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    if (HandleCheck().OutDevCheck(device) != SAR_OK)
        return handleCheckFailed(worker);
    return SAR_OK;
}

ULONG checkApplicationHandle(const char *worker, HAPPLICATION application)
{
    // The status of Check is passed on as it is, whereas the other handle checks turn each failed
    // lookup into SAR_INVALIDHANDLEERR.
    const ULONG rv = HandleCheck().Check(application);
    if (rv != SAR_OK)
        SKF_LOG(kSevError, worker, "%s return 0x%x for handle check failer", worker, rv);
    return rv;
}

ULONG checkContainerHandle(const char *worker, HCONTAINER container)
{
    if (HandleCheck().OutContainerCheck(container) == SAR_OK)
        return SAR_OK;
    return handleCheckFailed(worker);
}

ULONG checkSymHandle(const char *worker, HANDLE handle)
{
    if (HandleCheck().SymCheck(handle) == SAR_OK)
        return SAR_OK;
    return handleCheckFailed(worker);
}

// `present` carries the caller's verdict on its other arguments. When it is false the call ends as
// a bad parameter, before the handle is looked up.
ULONG checkSymCall(const char *worker, HANDLE handle, bool present)
{
    if (!handle || !present)
        return invalidParameter(worker);
    return checkSymHandle(worker, handle);
}

ULONG checkKeyCall(const char *worker, HANDLE handle, bool present)
{
    if (const ULONG rv = checkSymCall(worker, handle, present))
        return rv;
    // Keys and digests share one record type and differ here only by algId. The cast relies on
    // checkSymCall having accepted the handle first.
    if (static_cast<const SKFHandle_sym *>(handle)->algId == kDigestAlgorithm)
        return handleCheckFailed(worker);
    return SAR_OK;
}

// True means the caller may write its output; false means it must return *status at once. With 16
// bytes needed, a null `out` gives SAR_OK and length 16, a length of 8 gives SAR_BUFFER_TOO_SMALL
// and length 16, and a length of 20 gives true with length and status untouched. outLength must
// not be null.
bool outputFits(const char *worker, const void *out, ULONG *outLength, ULONG needed, ULONG *status)
{
    if (out && *outLength >= needed)
        return true;
    *status = SAR_OK;
    if (out) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x, input len %d, expected %d", worker, SAR_BUFFER_TOO_SMALL,
                static_cast<int>(*outLength), static_cast<int>(needed));
        *status = SAR_BUFFER_TOO_SMALL;
    }
    *outLength = needed;
    return false;
}

ULONG requireUserLogin(const char *worker, const SKFHandle_a &application, const char *action)
{
    constexpr ULONG kUserLoggedIn = 4;
    if (application.loginState == kUserLoggedIn)
        return SAR_OK;
    SKF_LOG(kSevError, worker, "%s exit 0x%x. user log in required to %s, current state %d", worker,
            SAR_USER_NOT_LOGGED_IN, action, static_cast<int>(application.loginState));
    return SAR_USER_NOT_LOGGED_IN;
}

ULONG invalidParameter(const char *worker)
{
    SKF_LOG(kSevError, worker, "%s exit 0x%x", worker, SAR_INVALIDPARAMERR);
    return SAR_INVALIDPARAMERR;
}

// Joins the names into one list, each ended by a zero byte, with one more zero at the end: "A" and
// "BC" become A 0 B C 0 0, so 6 bytes. A null buffer only asks for the size; `size` itself must
// point to a value.
ULONG returnNameList(const char *worker, const std::vector<std::string> &names, LPSTR buffer, ULONG *size,
                     int severity, const char *caption)
{
    std::string list;
    for (const std::string &name : names) {
        list += name;
        list.push_back('\0');
    }
    // An empty list gets no closing zero: it has size 0, and the buffer is left unwritten.
    if (!list.empty())
        list.push_back('\0');
    const auto needed = static_cast<ULONG>(list.size());
    if (buffer && *size < needed) {
        SKF_LOG(kSevError, worker, "%s exit with 0x%x due input buffer len %d and required %d", worker,
                SAR_BUFFER_TOO_SMALL, static_cast<int>(*size), static_cast<int>(needed));
        *size = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    *size = needed;
    if (buffer && needed) {
        std::memcpy(buffer, list.data(), needed);
        logData(buffer, needed, severity, caption);
    }
    SKF_LOG(kSevDebug, worker, "%s exit,size is %d", worker, static_cast<int>(needed));
    return SAR_OK;
}

ULONG createDataObject(ULONG session, const std::string &owner, const std::string &label,
                       const std::vector<BYTE> &value, ULONG *object)
{
    // With no function list both object calls answer as a failed device would, which
    // p11Error2SkfError turns into SAR_DEVICE_REMOVED.
    if (!p11())
        return CKR_DEVICE_ERROR;
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    // Serves CKA_TOKEN, which keeps the object after the session ends, and CKA_PRIVATE, for which
    // PKCS#11 wants a logged-in user on the session.
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE templ[] = {
        {CKA_CLASS, &dataClass, sizeof(dataClass)},
        {CKA_APPLICATION, const_cast<char *>(owner.data()), owner.size()},
        {CKA_LABEL, const_cast<char *>(label.data()), label.size()},
        {CKA_TOKEN, &yes, sizeof(yes)},
        {CKA_PRIVATE, &yes, sizeof(yes)},
        {CKA_VALUE, const_cast<BYTE *>(value.data()), value.size()},
    };
    CK_OBJECT_HANDLE handle = 0;
    const CK_RV rv = p11()->standard.C_CreateObject(session, templ, 6, &handle);
    // On failure *object keeps its old value, so look at the return value first.
    if (rv == CKR_OK)
        *object = static_cast<ULONG>(handle);
    return static_cast<ULONG>(rv);
}

ULONG writeObjectValue(ULONG session, ULONG object, const std::vector<BYTE> &value)
{
    if (!p11())
        return CKR_DEVICE_ERROR;
    // The attribute type has no const pointer, hence the cast; setting the attribute replaces the
    // object's whole value and only reads these bytes.
    CK_ATTRIBUTE attribute = {CKA_VALUE, const_cast<BYTE *>(value.data()), value.size()};
    return static_cast<ULONG>(p11()->standard.C_SetAttributeValue(session, object, &attribute, 1));
}

} // namespace keywell
