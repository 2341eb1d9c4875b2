/*
 * Gives each test a PKCS#11 module context over its own working folder, with helpers that build on
 * it. SetUp points the module at the folder before opening the context, and TearDown closes it.
 * openUserSession fills the session member, which secretKey and keyPair then use, so it must
 * succeed before either is called.
 */
#include "P11Harness.h"

#include "CardHarness.h"
#include "NewFolder.h"
#include "p11_object.h"
#include "p11x_slot.h"
#include "sealkit_vendor.h"
#include "vlt_card.h"
#include "vlt_path.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>

namespace sealkit_test {

void P11Harness::SetUp()
{
    const std::string work = newFolder(std::getenv("HOME"), "work") + "/";
    ASSERT_EQ(vlt_set_working_path(work.c_str()), 0u);
    ASSERT_EQ(pkcs11_ContextInit(), CKR_OK);
}

void P11Harness::TearDown()
{
    EXPECT_EQ(pkcs11_ContextFree(), CKR_OK);
}

uint32_t P11Harness::produceCards(const std::vector<std::string> &names)
{
    for (const std::string &name : names) {
        // Each card is released before the next is produced; the first nonzero code ends the loop
        // and leaves later names unproduced.
        if (const uint32_t rc = produce(name))
            return rc;
        if (const uint32_t rc = vlt_release_dev_ctx())
            return rc;
    }
    return 0;
}

void P11Harness::damageCard(const std::string &name)
{
    // Every store file but the produce state gets bytes no store file has.
    const std::string store = storeOf(name);
    DIR *dir = ::opendir(store.c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent *e = ::readdir(dir)) {
        const std::string file = e->d_name;
        if (file == "." || file == ".." || file == "qv_0034.bin")
            continue;
        // Truncation drops the old content, so each file is left holding just these seven bytes.
        std::ofstream(store + file, std::ios::binary | std::ios::trunc) << "damaged";
    }
    ::closedir(dir);
}

CK_RV P11Harness::openUserSession(int32_t user)
{
    if (produceCards({"card"}) != 0)
        return CKR_DEVICE_ERROR;
    if (const CK_RV rv = slot_UpdateSlotList())
        return rv;
    if (const CK_RV rv = slot_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, &session))
        return rv;
    if (user < 0)
        return CKR_OK;
    // Zero selects the SO; any positive value uses the user PIN and is passed on unchanged as the
    // login user.
    const std::string &pin = user == 0 ? kTestSoPin : kTestUserPin;
    if (const CK_RV rv = slot_VerifyPIN(session, user == 0 ? CKU_SO : CKU_USER,
                                        reinterpret_cast<const uint8_t *>(pin.data()), pin.size()))
        return rv;
    slot_SetLoginUser(session_of(session)->slot, user);
    return CKR_OK;
}

uint32_t P11Harness::secretKey(CK_KEY_TYPE type, const Bytes &value)
{
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_BBOOL yes = CK_TRUE;
    Bytes v = value;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &type, sizeof(type)},
                        {CKA_ENCRYPT, &yes, 1}, {CKA_DECRYPT, &yes, 1},
                        {CKA_VALUE, v.data(), v.size()}};
    uint32_t index = 0;
    // A failure is recorded but does not stop the test, and index is returned either way. Without
    // CKA_TOKEN the key is a session object.
    EXPECT_EQ(object_CreateObject(session, t, 5, &index), CKR_OK);
    return index;
}

CK_RV P11Harness::keyPair(uint32_t *pub, uint32_t *prv)
{
    CK_BBOOL yes = CK_TRUE;
    CK_KEY_TYPE type = CKK_SM2;
    CK_ATTRIBUTE pt[] = {{CKA_KEY_TYPE, &type, sizeof(type)}, {CKA_ENCRYPT, &yes, 1},
                         {CKA_VERIFY, &yes, 1}, {CKA_EXTRACTABLE, &yes, 1}};
    CK_ATTRIBUTE vt[] = {{CKA_KEY_TYPE, &type, sizeof(type)}, {CKA_DECRYPT, &yes, 1},
                         {CKA_SIGN, &yes, 1}};
    CK_MECHANISM m {CKM_SM2_KEY_PAIR_GEN, nullptr, 0};
    // The counts 4 and 3 must match the entries of pt and vt.
    return object_GenKeyPair(session, &m, pt, 4, vt, 3, pub, prv);
}

} // namespace sealkit_test
