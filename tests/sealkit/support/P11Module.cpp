/*
 * Loads a PKCS#11 library at run time and drives it through its function list alone. The
 * constructor resolves C_GetFunctionList and stores the list, which each helper calls through; the
 * destructor finalises and unloads. Nothing here calls C_Initialize, so callers run it through the
 * list before using the helpers. The helpers hand back the module's own codes, apart from
 * attribute, which returns bytes.
 */
#include "P11Module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace sealkit_test {

const char kP11SoPin[] = "so-pin-8472";
const char kP11UserPin[] = "user-pin-3391";

P11Module::P11Module(const std::string &path)
{
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call, and RTLD_LOCAL
    // keeps the library's symbols from serving other libraries' lookups.
    m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        std::fprintf(stderr, "dlopen %s: %s\n", path.c_str(), dlerror());
        std::abort();
    }
    const auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m_library, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR standard = nullptr;
    if (!get || get(&standard) != CKR_OK || !standard) {
        std::fprintf(stderr, "C_GetFunctionList of %s failed\n", path.c_str());
        std::abort();
    }
    // The cast relies on the module returning a list that is the head of a
    // CK_FUNCTION_LIST_EXTEND, read back as its standard member.
    m_list = reinterpret_cast<const CK_FUNCTION_LIST_EXTEND *>(standard);
}

P11Module::~P11Module()
{
    // Finalising must come before dlclose, since the call runs code inside the library.
    if (m_finalize)
        m_list->standard.C_Finalize(nullptr);
    dlclose(m_library);
}

CK_RV P11Module::produce(const std::string &name, CK_SLOT_ID *slot) const
{
    auto so = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(kP11SoPin));
    auto user = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(kP11UserPin));
    return m_list->C_DevProduce_Extend(name.c_str(), so, std::strlen(kP11SoPin), user,
                                       std::strlen(kP11UserPin), slot);
}

CK_RV P11Module::openSession(CK_SLOT_ID slot, CK_SESSION_HANDLE *session, bool rw,
                             bool user) const
{
    const CK_FLAGS flags = CKF_SERIAL_SESSION | (rw ? CKF_RW_SESSION : 0);
    if (const CK_RV rv = m_list->standard.C_OpenSession(slot, flags, nullptr, nullptr, session))
        return rv;
    if (!user)
        return CKR_OK;
    auto pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(kP11UserPin));
    // If the login fails, its code is returned with the session already open in *session.
    return m_list->standard.C_Login(*session, CKU_USER, pin, std::strlen(kP11UserPin));
}

CK_RV P11Module::keyPair(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE *pub,
                         CK_OBJECT_HANDLE *prv) const
{
    CK_BBOOL yes = CK_TRUE;
    CK_KEY_TYPE type = CKK_SM2;
    CK_ATTRIBUTE pt[] = {{CKA_TOKEN, &yes, 1}, {CKA_KEY_TYPE, &type, sizeof(type)},
                         {CKA_ENCRYPT, &yes, 1}, {CKA_VERIFY, &yes, 1}};
    CK_ATTRIBUTE vt[] = {{CKA_TOKEN, &yes, 1}, {CKA_KEY_TYPE, &type, sizeof(type)},
                         {CKA_DECRYPT, &yes, 1}, {CKA_SIGN, &yes, 1}};
    CK_MECHANISM m {CKM_SM2_KEY_PAIR_GEN, nullptr, 0};
    return m_list->standard.C_GenerateKeyPair(session, &m, pt, 4, vt, 4, pub, prv);
}

CK_RV P11Module::sm4Key(CK_SESSION_HANDLE session, const Bytes &value, CK_OBJECT_HANDLE *key) const
{
    CK_BBOOL yes = CK_TRUE;
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_SM4;
    // Copied because CK_ATTRIBUTE holds non-const pointers.
    Bytes v = value;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &type, sizeof(type)},
                        {CKA_ENCRYPT, &yes, 1}, {CKA_DECRYPT, &yes, 1},
                        {CKA_VALUE, v.data(), v.size()}};
    return m_list->standard.C_CreateObject(session, t, 5, key);
}

Bytes P11Module::attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                           CK_ATTRIBUTE_TYPE type) const
{
    // A null pValue asks only for the length, which sizes the buffer for the second call.
    CK_ATTRIBUTE a {type, nullptr, 0};
    if (m_list->standard.C_GetAttributeValue(session, object, &a, 1) != CKR_OK
        || a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return {};
    Bytes value(a.ulValueLen);
    a.pValue = value.data();
    if (m_list->standard.C_GetAttributeValue(session, object, &a, 1) != CKR_OK)
        return {};
    // The second call may report a shorter length than the first, so the buffer is cut to it.
    value.resize(a.ulValueLen);
    return value;
}

} // namespace sealkit_test
