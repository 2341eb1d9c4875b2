#include "SealkitLink.h"

#include <dlfcn.h>

namespace keywell {

namespace {
constexpr const char *kSealkitSoname = "libsealkit.so";
constexpr CK_RV kAlreadyInitialized = 0x191;
}

SealkitLink::SealkitLink()
    : m_handle(::dlopen(kSealkitSoname, RTLD_NOW | RTLD_NOLOAD))
{
    const auto getList = reinterpret_cast<CK_C_GetFunctionList>(symbol("C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR list = nullptr;
    // sealkit hands out its extended list: the standard entries, then the vendor entries.
    if (getList && getList(&list) == CKR_OK)
        m_functions = reinterpret_cast<const CK_FUNCTION_LIST_EXTEND *>(list);
}

SealkitLink::~SealkitLink()
{
    // The sessions keywell keeps (the shared one, those of session keys) and the module context
    // go with the finalisation; without it they would outlive the library that holds them.
    if (m_initialisedHere && m_functions)
        m_functions->standard.C_Finalize(nullptr);
    if (m_handle)
        ::dlclose(m_handle);
}

SealkitLink &SealkitLink::instance()
{
    static SealkitLink link;
    return link;
}

CK_RV SealkitLink::initialise()
{
    if (!m_functions)
        return CKR_DEVICE_ERROR;
    const CK_RV rv = m_functions->standard.C_Initialize(nullptr);
    if (rv == CKR_OK)
        m_initialisedHere = true;
    return rv == kAlreadyInitialized ? CKR_OK : rv;
}

void *SealkitLink::symbol(const char *name) const
{
    return m_handle ? ::dlsym(m_handle, name) : nullptr;
}

} // namespace keywell
