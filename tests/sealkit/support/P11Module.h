// libsealkit.so loaded the way outside callers load it and reached only through the function
// list of C_GetFunctionList (the static twin would bypass the export list). Helpers produce
// cards, open sessions and make SM2 key pairs through the list; every call's result is
// returned or checked with gtest assertions. Not thread-safe itself; the module is.
#pragma once

#include "Hex.h"

#include "sealkit_vendor.h"

#include <string>

namespace sealkit_test {

extern const char kP11SoPin[];
extern const char kP11UserPin[];

class P11Module {
public:
    // dlopen of `path` and C_GetFunctionList; aborts the process when either fails. The destructor
// calls C_Finalize and dlclose.
    explicit P11Module(const std::string &path);
    ~P11Module();

    // The unload at the end then skips C_Finalize, as a host that never finalises does.
    void unloadWithoutFinalize() { m_finalize = false; }

    const CK_FUNCTION_LIST_EXTEND *operator->() const { return m_list; }
    const CK_FUNCTION_LIST_EXTEND &list() const { return *m_list; }

    // C_DevProduce_Extend with the test PINs; the new slot id.
    CK_RV produce(const std::string &name, CK_SLOT_ID *slot) const;
    // A session of `slot` (read-write unless `rw` is false), logged in as the user unless
    // `user` is false.
    CK_RV openSession(CK_SLOT_ID slot, CK_SESSION_HANDLE *session, bool rw = true,
                      bool user = true) const;
    // An SM2 token key pair for every use.
    CK_RV keyPair(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE *pub, CK_OBJECT_HANDLE *prv) const;
    // A session SM4 key of `value` for encryption and decryption.
    CK_RV sm4Key(CK_SESSION_HANDLE session, const Bytes &value, CK_OBJECT_HANDLE *key) const;
    // An attribute's value; empty when it cannot be read.
    Bytes attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                    CK_ATTRIBUTE_TYPE type) const;

private:
    void *m_library = nullptr;
    const CK_FUNCTION_LIST_EXTEND *m_list = nullptr;
    bool m_finalize = true;
};

} // namespace sealkit_test
