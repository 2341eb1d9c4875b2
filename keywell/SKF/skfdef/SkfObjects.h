// How keywell's records map onto sealkit's token objects: the owner names that tie
// containers, files and certificates to their application (CKA_APPLICATION), the searches and
// two-step attribute reads the enumerations use, the key identifier of a container's key
// pairs, and the destruction of every object a template matches.
// Threads: callers hold the API lock. Failure: PKCS#11 values as the functions say.
#pragma once

#include "SealkitLink.h"
#include "SkfRecords.h"

#include <string>
#include <vector>

namespace keywell {

// Application attribute texts of application objects, without terminators.
constexpr char kAppAttributeV1[] = "SKFApplicationV1.0";
constexpr char kAppAttributeV2[] = "SKFApplicationV2.0";
// At most this many objects are read by one search.
constexpr CK_ULONG kMaxSearchObjects = 4096;

// Application name, separator ("#" for version 2, a zero byte for version 1), suffix.
std::string ownerName(const SKFHandle_a &application, const char *suffix);
// Application name, separator, container name, separator, "cert".
std::string certOwnerName(const SKFHandle_c &container);
// Application name, blank, container name, blank, "1" (signing) or "0", zero byte.
std::vector<BYTE> assembleKeyId(const SKFHandle_c &container, bool sign);

// Little-endian u32 words of object values.
inline ULONG readWord(const BYTE *bytes)
{
    return ULONG(bytes[0]) | ULONG(bytes[1]) << 8 | ULONG(bytes[2]) << 16 | ULONG(bytes[3]) << 24;
}
inline void appendWord(std::vector<BYTE> *out, ULONG word)
{
    for (int shift = 0; shift < 32; shift += 8)
        out->push_back(static_cast<BYTE>(word >> shift));
}

// One search: init, one C_FindObjects of at most kMaxSearchObjects, final. The PKCS#11 value
// of the first call that fails (the search is finished whenever it was started).
CK_RV findObjects(ULONG session, CK_ATTRIBUTE *templ, CK_ULONG count, std::vector<CK_OBJECT_HANDLE> *objects);

// Reads attributes in two calls (lengths, then values); the values are resized to fit.
struct AttributeRead {
    CK_ATTRIBUTE_TYPE type;
    std::vector<BYTE> *value;
};
CK_RV readAttributes(ULONG session, CK_OBJECT_HANDLE object, std::vector<AttributeRead> reads);

// Destroys every object that the three attributes match: 0, or SAR_FAIL when the search or a
// destruction fails (the search is always finished).
ULONG destroyObjByTemplate(ULONG session, CK_ATTRIBUTE *templ);

// The one object the template matches (a search for at most two): 0, or SAR_FAIL when none
// or two match or the search fails.
ULONG findSingleObjByTemplate(ULONG session, CK_ATTRIBUTE *templ, CK_ULONG count, ULONG *object);

// The container's SM2 key of `keyClass` under the key identifier of `sign` (signing keys
// also by CKA_SIGN when `signOnly`): SAR_OK, or SAR_KEYNOTFOUNTERR (logged under `worker`)
// unless exactly one matches.
ULONG findContainerKey(const char *worker, ULONG session, const SKFHandle_c &container, bool sign,
                       CK_OBJECT_CLASS keyClass, bool signOnly, ULONG *object);

// An object made during a call: destroyed on the session when the guard goes out of scope,
// unless the call kept it.
class ObjectGuard {
public:
    explicit ObjectGuard(ULONG session) : m_session(session) {}
    ~ObjectGuard();
    ObjectGuard(const ObjectGuard &) = delete;
    ObjectGuard &operator=(const ObjectGuard &) = delete;

    CK_OBJECT_HANDLE *out() { return &m_object; }
    ULONG get() const { return static_cast<ULONG>(m_object); }
    ULONG keep()
    {
        const ULONG object = get();
        m_object = 0;
        return object;
    }

private:
    ULONG m_session;
    CK_OBJECT_HANDLE m_object = 0;
};

// CKR_DEVICE_ERROR when sealkit's function list is missing.
inline CK_RV noSealkit()
{
    return CKR_DEVICE_ERROR;
}

} // namespace keywell
