// keywell's way to sealkit: functions are taken from the handle of the libsealkit.so that
// this library was linked with (found by its soname among the loaded objects), never from
// whatever the process happens to resolve by name, since other token libraries in the same
// process export the same C_ names. The PKCS#11 functions, vendor entries included, come from
// that handle's C_GetFunctionList.
// When this library is unloaded it finalises sealkit, if its own C_Initialize was the one that
// initialised the module, and gives the handle back, so that a host that unloads keywell
// unloads sealkit with it, frees all that the token used, and a later load starts both afresh.
// Threads: any (the handle and the list are looked up once; initialise() runs under the API
// lock). Failure: symbol() gives NULL when sealkit is not loaded or lacks the name; p11() gives
// NULL when there is no function list; initialise() returns C_Initialize's PKCS#11 value.
#pragma once

#include "sealkit_vendor.h"

namespace keywell {

class SealkitLink {
public:
    static SealkitLink &instance();

    void *symbol(const char *name) const;
    const CK_FUNCTION_LIST_EXTEND *p11() const { return m_functions; }
    // C_Initialize; CKR_OK too when the module was initialised already (by an earlier call, or
    // by another user of sealkit in the process, which then keeps the finalisation to itself).
    CK_RV initialise();

    SealkitLink(const SealkitLink &) = delete;
    SealkitLink &operator=(const SealkitLink &) = delete;

private:
    SealkitLink();
    ~SealkitLink();
    void *m_handle = nullptr;
    const CK_FUNCTION_LIST_EXTEND *m_functions = nullptr;
    bool m_initialisedHere = false;
};

// sealkit's function list; callers run only after the library loaded with its DT_NEEDED
// sealkit, so a NULL here means a broken installation and is reported as a device error.
inline const CK_FUNCTION_LIST_EXTEND *p11()
{
    return SealkitLink::instance().p11();
}

} // namespace keywell
