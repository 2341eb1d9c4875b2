#include "SealkitLink.h"

#include <dlfcn.h>

namespace keywell {

namespace {
constexpr const char *kSealkitSoname = "libsealkit.so";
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
    if (m_handle)
        ::dlclose(m_handle);
}

const SealkitLink &SealkitLink::instance()
{
    static const SealkitLink link;
    return link;
}

void *SealkitLink::symbol(const char *name) const
{
    return m_handle ? ::dlsym(m_handle, name) : nullptr;
}

} // namespace keywell
