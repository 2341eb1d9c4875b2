/*
 * Builds the strings and key IDs that tie token objects to their owner, and wraps the PKCS#11
 * calls that search, read and destroy those objects. findObjects and readAttributes return raw
 * PKCS#11 values, while the functions that take a template and findContainerKey log failures and
 * return SKF statuses. A session can have only one search open, so each function that starts one
 * also finishes it before it returns.
 */
#include "SkfObjects.h"

#include "SkfLog.h"

namespace keywell {

namespace {

// Version 1 joins names with a zero byte, so the results must be handled with their size and not
// as C strings.
char separator(const SKFHandle_a &application)
{
    return application.version == 1 ? '\0' : '#';
}

} // namespace

// The name APP with the suffix "file" gives the 8 bytes "APP#file" in version 2; version 1 has a
// zero byte in place of the '#'.
std::string ownerName(const SKFHandle_a &application, const char *suffix)
{
    std::string name = application.name;
    name += separator(application);
    name += suffix;
    return name;
}

// For application APP and container C1 in version 2 the result is "APP#C1#cert".
std::string certOwnerName(const SKFHandle_c &container)
{
    const SKFHandle_a &application = *container.application;
    std::string name = application.name;
    name += separator(application);
    name += container.name;
    name += separator(application);
    name += "cert";
    return name;
}

// Application APP and container C1 give "APP C1 1" for signing and "APP C1 0" for encryption, each
// 9 bytes with the closing zero. That zero is part of the ID being matched, and it also lets
// findContainerKey log the ID as text. Keys already on a token are found only while this layout
// stays the same.
std::vector<BYTE> assembleKeyId(const SKFHandle_c &container, bool sign)
{
    std::string id = container.application->name + ' ' + container.name + ' ' + (sign ? '1' : '0');
    std::vector<BYTE> bytes(id.begin(), id.end());
    bytes.push_back(0);
    return bytes;
}

CK_RV findObjects(ULONG session, CK_ATTRIBUTE *templ, CK_ULONG count, std::vector<CK_OBJECT_HANDLE> *objects)
{
    if (!p11())
        return noSealkit();
    const CK_FUNCTION_LIST &f = p11()->standard;
    if (const CK_RV rv = f.C_FindObjectsInit(session, templ, count))
        return rv;
    objects->assign(kMaxSearchObjects, 0);
    CK_ULONG found = 0;
    const CK_RV rv = f.C_FindObjects(session, objects->data(), kMaxSearchObjects, &found);
    // Runs even when the search failed, since an open search would make the next C_FindObjectsInit
    // on this session fail.
    const CK_RV finalRv = f.C_FindObjectsFinal(session);
    // The count is used only after a successful call and within the buffer's size; otherwise the
    // list comes back empty. An error of the search takes precedence over one from closing it.
    objects->resize(rv == CKR_OK && found <= kMaxSearchObjects ? found : 0);
    return rv != CKR_OK ? rv : finalRv;
}

// Asks twice: the first call has null buffers and yields the lengths, the second fills vectors of
// those sizes. The list is passed by value, but its entries point at the caller's vectors, where
// the results arrive.
CK_RV readAttributes(ULONG session, CK_OBJECT_HANDLE object, std::vector<AttributeRead> reads)
{
    if (!p11())
        return noSealkit();
    std::vector<CK_ATTRIBUTE> attributes;
    for (const AttributeRead &read : reads)
        attributes.push_back({read.type, nullptr, 0});
    const CK_FUNCTION_LIST &f = p11()->standard;
    if (const CK_RV rv = f.C_GetAttributeValue(session, object, attributes.data(), attributes.size()))
        return rv;
    for (size_t i = 0; i < reads.size(); ++i) {
        // This marker is the largest CK_ULONG and not a length, so it must be caught before it is
        // used as a size.
        if (attributes[i].ulValueLen == CK_UNAVAILABLE_INFORMATION)
            return CKR_ATTRIBUTE_TYPE_INVALID;
        reads[i].value->assign(attributes[i].ulValueLen, 0);
        attributes[i].pValue = reads[i].value->data();
    }
    return f.C_GetAttributeValue(session, object, attributes.data(), attributes.size());
}

// `templ` must have three entries, the fixed count used for the log and the search. Objects are
// fetched and destroyed one at a time until none is found, so their number need not be known; no
// match at all is SAR_OK.
ULONG destroyObjByTemplate(ULONG session, CK_ATTRIBUTE *templ)
{
    const char *name = "destroyObjByTemplate";
    if (!templ || !p11())
        return SAR_FAIL;
    SKF_LOG(kSevDebug, name, "obj to be destroied with template:");
    for (int i = 0; i < 3; ++i) {
        if (logEnabled(kSevDebug))
            logData(templ[i].pValue, templ[i].ulValueLen, kSevDebug, nullptr);
    }
    const CK_FUNCTION_LIST &f = p11()->standard;
    CK_RV rv = f.C_FindObjectsInit(session, templ, 3);
    if (rv != CKR_OK) {
        SKF_LOG(kSevError, name, "%s find failed 0x%x and return 0x%x", name, static_cast<ULONG>(rv), SAR_FAIL);
        return SAR_FAIL;
    }
    ULONG result = SAR_OK;
    for (;;) {
        CK_OBJECT_HANDLE object = 0;
        CK_ULONG found = 0;
        rv = f.C_FindObjects(session, &object, 1, &found);
        if (rv != CKR_OK) {
            SKF_LOG(kSevError, name, "%s find failed 0x%x and return 0x%x", name, static_cast<ULONG>(rv), SAR_FAIL);
            result = SAR_FAIL;
            break;
        }
        if (found == 0)
            break;
        SKF_LOG(kSevDebug, name, "obj 0x%x to be destroied", static_cast<ULONG>(object));
        rv = f.C_DestroyObject(session, object);
        if (rv != CKR_OK) {
            SKF_LOG(kSevError, name, "%s destroy failed 0x%x and return 0x%x", name, static_cast<ULONG>(rv),
                    SAR_FAIL);
            result = SAR_FAIL;
            break;
        }
    }
    f.C_FindObjectsFinal(session);
    return result;
}

ULONG findSingleObjByTemplate(ULONG session, CK_ATTRIBUTE *templ, CK_ULONG count, ULONG *object)
{
    const char *name = "findSingleObjByTemplate";
    if (!templ || !object || !p11())
        return SAR_FAIL;
    const CK_FUNCTION_LIST &f = p11()->standard;
    if (const CK_RV rv = f.C_FindObjectsInit(session, templ, count)) {
        SKF_LOG(kSevError, name, "%s find init failed 0x%x and return 0x%x", name, static_cast<ULONG>(rv), SAR_FAIL);
        return SAR_FAIL;
    }
    // Room for two handles is enough to tell a unique match from an ambiguous one. Zeroed, so that
    // the log shows 0 for a handle that was not found.
    CK_OBJECT_HANDLE found[2] = {};
    CK_ULONG matches = 0;
    const CK_RV rv = f.C_FindObjects(session, found, 2, &matches);
    f.C_FindObjectsFinal(session);
    if (rv != CKR_OK) {
        SKF_LOG(kSevError, name, "%s find failed 0x%x and return 0x%x", name, static_cast<ULONG>(rv), SAR_FAIL);
        return SAR_FAIL;
    }
    if (matches != 1) {
        SKF_LOG(kSevError, name, "%s find %d obj match as 0x%x 0x%x", name, static_cast<int>(matches),
                static_cast<ULONG>(found[0]), static_cast<ULONG>(found[1]));
        return SAR_FAIL;
    }
    *object = static_cast<ULONG>(found[0]);
    return SAR_OK;
}

// `sign` picks the key pair through the ID, while `signOnly` adds the demand that the key has
// CKA_SIGN set. `keyClass` selects the public or the private half, which share the ID. No match,
// several matches and a failed search are all reported as SAR_KEYNOTFOUNTERR.
ULONG findContainerKey(const char *worker, ULONG session, const SKFHandle_c &container, bool sign,
                       CK_OBJECT_CLASS keyClass, bool signOnly, ULONG *object)
{
    std::vector<BYTE> id = assembleKeyId(container, sign);
    CK_BBOOL yes = CK_TRUE;
    CK_KEY_TYPE sm2 = CKK_SM2;
    CK_ATTRIBUTE templ[5] = {{CKA_TOKEN, &yes, sizeof(yes)}, {CKA_ID, id.data(), id.size()}};
    // Counts the entries in use: 4 in the end, or 5 with `signOnly`, which fills the array.
    CK_ULONG count = 2;
    if (signOnly)
        templ[count++] = {CKA_SIGN, &yes, sizeof(yes)};
    templ[count++] = {CKA_CLASS, &keyClass, sizeof(keyClass)};
    templ[count++] = {CKA_KEY_TYPE, &sm2, sizeof(sm2)};
    if (findSingleObjByTemplate(session, templ, count, object) == SAR_OK)
        return SAR_OK;
    SKF_LOG(kSevError, worker, "%s return 0x%x for findSingleObjByTemplate and handle 0x%x", worker,
            SAR_KEYNOTFOUNTERR, session);
    SKF_LOG(kSevError, worker, "key ID %s, keyType 0x%x class 0x%x", reinterpret_cast<const char *>(id.data()),
            static_cast<ULONG>(CKK_SM2), static_cast<ULONG>(keyClass));
    return SAR_KEYNOTFOUNTERR;
}

// Destroys the guarded object at the end of the scope, unless its handle is 0. The session must
// still be open then, so a guard has to be declared after the object that closes the session.
ObjectGuard::~ObjectGuard()
{
    if (m_object && p11())
        p11()->standard.C_DestroyObject(m_session, m_object);
}

} // namespace keywell
