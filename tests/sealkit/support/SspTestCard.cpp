/*
 * Opens a PKCS#15 card on the folder of its own test store and creates key objects on it from
 * attribute lists. Failures are recorded as gtest expectations and don't stop the caller, so a
 * failed step shows up in the running test while the code goes on.
 */
#include "SspTestCard.h"

#include "pkcs15_object.h"
#include "ssp_file.h"
#include "ssp_object.h"

#include <gtest/gtest.h>

#include <vector>

namespace sealkit_test {

namespace {

const uint16_t kAccess[P15_ACCESS_VALUES] = {1, 1, 1, 1, 1, 1, 0, 0, 0};

} // namespace

// The store member is already built here, and it outlives the destructor's body, so the card is
// closed while its store still exists. The object directory is set up before the card is opened on
// the same folder.
SspTestCard::SspTestCard()
{
    SspTestStore::seedRandom();
    EXPECT_EQ(ssp_init_odf(m_store.dir().c_str()), SSP_OK);
    m_card = sc_pkcs15_init(m_store.dir().c_str());
    EXPECT_NE(m_card, nullptr);
}

SspTestCard::~SspTestCard()
{
    sc_pkcs15_uninit(m_card);
}

sc_pkcs15_object *SspTestCard::secretKey(unsigned long keyType, const Bytes &value)
{
    // The attribute entries point into this local copy, so it has to live until the create call
    // returns.
    Bytes bytes = value;
    std::vector<p15_attribute> t = {{P15A_KEY_TYPE, &keyType, sizeof(keyType)},
                                    {P15A_VALUE, bytes.data(), bytes.size()}};
    sc_pkcs15_object *o = nullptr;
    EXPECT_EQ(pkcs15_create_secret_key(m_card, t.data(), t.size(), nullptr, &o, kAccess), 0u);
    return o;
}

sc_pkcs15_object *SspTestCard::privateKey(const Bytes &d)
{
    Bytes bytes = d;
    CK_BBOOL on = CK_TRUE;
    std::vector<p15_attribute> t = {{P15A_PRIVATE, &on, sizeof(on)},
                                    {P15A_VALUE, bytes.data(), bytes.size()}};
    sc_pkcs15_object *o = nullptr;
    EXPECT_EQ(pkcs15_create_private_key(m_card, t.data(), t.size(), nullptr, &o, kAccess, nullptr,
                                        0),
              0u);
    return o;
}

sc_pkcs15_object *SspTestCard::publicKey(const Bytes &q)
{
    Bytes bytes = q;
    std::vector<p15_attribute> t = {{P15A_VALUE, bytes.data(), bytes.size()}};
    sc_pkcs15_object *o = nullptr;
    EXPECT_EQ(pkcs15_create_public_key(m_card, t.data(), t.size(), nullptr, &o, kAccess), 0u);
    return o;
}

} // namespace sealkit_test
