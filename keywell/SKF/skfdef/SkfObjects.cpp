#include "SkfObjects.h"

#include "SkfLog.h"

namespace keywell {

namespace {

char separator(const SKFHandle_a &application)
{
    return application.version == 1 ? '\0' : '#';
}

} // namespace

std::string ownerName(const SKFHandle_a &application, const char *suffix)
{
    std::string name = application.name;
    name += separator(application);
    name += suffix;
    return name;
}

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
    const CK_RV finalRv = f.C_FindObjectsFinal(session);
    objects->resize(rv == CKR_OK && found <= kMaxSearchObjects ? found : 0);
    return rv != CKR_OK ? rv : finalRv;
}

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
        if (attributes[i].ulValueLen == CK_UNAVAILABLE_INFORMATION)
            return CKR_ATTRIBUTE_TYPE_INVALID;
        reads[i].value->assign(attributes[i].ulValueLen, 0);
        attributes[i].pValue = reads[i].value->data();
    }
    return f.C_GetAttributeValue(session, object, attributes.data(), attributes.size());
}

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

} // namespace keywell
