#include "SealkitLink.h"

#include <dlfcn.h>

namespace keywell {

namespace {
constexpr const char *kSealkitSoname = "libsealkit.so";
}

SealkitLink::SealkitLink()
    : m_handle(::dlopen(kSealkitSoname, RTLD_NOW | RTLD_NOLOAD))
{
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
