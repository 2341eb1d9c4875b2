// keywell's way to sealkit: functions are taken from the handle of the libsealkit.so that
// this library was linked with (found by its soname among the loaded objects), never from
// whatever the process happens to resolve by name, since other token libraries in the same
// process export the same C_ names. The PKCS#11 functions, vendor entries included, come from
// that handle's C_GetFunctionList.
// The handle is given back when this library is unloaded, so that a host that unloads keywell
// unloads sealkit with it, and a later load starts both afresh.
// Threads: any (the handle and the list are looked up once). Failure: symbol() gives NULL when
// sealkit is not loaded or lacks the name; p11() gives NULL when there is no function list.
#pragma once

#include "sealkit_vendor.h"

namespace keywell {

class SealkitLink {
public:
    static const SealkitLink &instance();

    void *symbol(const char *name) const;
    const CK_FUNCTION_LIST_EXTEND *p11() const { return m_functions; }

    SealkitLink(const SealkitLink &) = delete;
    SealkitLink &operator=(const SealkitLink &) = delete;

private:
    SealkitLink();
    ~SealkitLink();
    void *m_handle = nullptr;
    const CK_FUNCTION_LIST_EXTEND *m_functions = nullptr;
};

// sealkit's function list; callers run only after the library loaded with its DT_NEEDED
// sealkit, so a NULL here means a broken installation and is reported as a device error.
inline const CK_FUNCTION_LIST_EXTEND *p11()
{
    return SealkitLink::instance().p11();
}

} // namespace keywell
