/*
 * Brings a produced card to the logged-in state and drives its object operations directly. The
 * constructor produces, loads and opens the card and then verifies the user PIN, in that order.
 * The three key makers differ only in what they hand to make, which builds an attribute template,
 * creates the object and looks it up in the session's table.
 */
#include "LoggedInCard.h"

#include "sealkit_vendor.h"
#include "smvc_card_ops.h"
#include "vlt_card.h"

#include <gtest/gtest.h>

#include <vector>

namespace sealkit_test {

namespace {

int g_reader;   // the slot's reader record: any non-NULL pointer

} // namespace

LoggedInCard::LoggedInCard() : m_table(new smvc_object_table {})
{
    // A failed step is recorded as a test failure but the later ones still run, so look at the
    // first failure reported.
    EXPECT_EQ(produce("card"), 0u);
    m_store = storeOf("card");
    EXPECT_EQ(vlt_release_dev_ctx(), 0u);
    EXPECT_EQ(vlt_load_dev("card"), 0u);
    EXPECT_EQ(smvc_init(&g_reader), 0u);
    m_session.login_user = 1;
    m_session.key_index = -1;
    // The session only borrows the table; m_table owns it.
    m_session.objects = m_table.get();
    EXPECT_EQ(smvc_verify_pin(&m_session, 1, reinterpret_cast<const uint8_t *>(kTestUserPin.data()),
                              static_cast<uint32_t>(kTestUserPin.size())),
              0u);
}

LoggedInCard::~LoggedInCard()
{
    smvc_compute_crypt_unit(&m_session);
    EXPECT_EQ(smvc_release(&g_reader), 0u);
}

sc_pkcs15_object *LoggedInCard::make(uint32_t index, CK_OBJECT_CLASS cls, CK_KEY_TYPE type,
                                     const Bytes &value, const std::string &label,
                                     const Bytes &q)
{
    // The template holds bare, non-const pointers, so value and label are copied into locals that
    // last until the create call has returned.
    Bytes v = value;
    std::string l = label;
    std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &cls, sizeof(cls)},
                                   {CKA_KEY_TYPE, &type, sizeof(type)},
                                   {CKA_VALUE, v.data(), v.size()}};
    if (!l.empty())
        t.push_back({CKA_LABEL, &l[0], l.size()});
    uint16_t access[P15_ACCESS_VALUES];
    // Works from the finished template, so attributes have to be added above this line.
    smvc_template_access_set(&m_session, t.data(), t.size(), access);
    // The public point travels beside the template, not in it, and its presence alone picks the
    // private key call.
    const uint32_t rc = q.empty()
                            ? smvc_create_object(&m_session, index, t.data(), t.size(), access)
                            : smvc_create_private_key(&m_session, index, t.data(), t.size(),
                                                      access, q.data(), uint32_t(q.size()));
    return rc == 0 ? object(index) : nullptr;
}

sc_pkcs15_object *LoggedInCard::secretKey(uint32_t index, CK_KEY_TYPE type, const Bytes &value,
                                          const std::string &label)
{
    return make(index, CKO_SECRET_KEY, type, value, label, {});
}

sc_pkcs15_object *LoggedInCard::privateKey(uint32_t index, const Bytes &d, const Bytes &q)
{
    return make(index, CKO_PRIVATE_KEY, CKK_SM2, d, "", q);
}

sc_pkcs15_object *LoggedInCard::publicKey(uint32_t index, const Bytes &q, const std::string &label)
{
    // Here q is the object's value, so make's own q stays empty.
    return make(index, CKO_PUBLIC_KEY, CKK_SM2, q, label, {});
}

Bytes LoggedInCard::value(sc_pkcs15_object *obj)
{
    // The length is asked for first, with a null pointer; the card answers by setting pValue to
    // four bytes that hold it. The second read then gets a buffer of exactly that size.
    CK_ATTRIBUTE size {CKA_VENDOR_VALUE_LEN, nullptr, 0};
    EXPECT_EQ(smvc_read_object(&m_session, obj, 1, &size, 1), 0u);
    if (!size.pValue || size.ulValueLen != 4)
        return {};
    uint32_t len = 0;
    std::memcpy(&len, size.pValue, 4);
    Bytes out(len);
    CK_ATTRIBUTE value {CKA_VALUE, out.data(), out.size()};
    EXPECT_EQ(smvc_read_object(&m_session, obj, 1, &value, 1), 0u);
    return out;
}

size_t LoggedInCard::objectCount() const
{
    // Needs the card open, since it walks the card's own lists.
    size_t n = 0;
    for (const sc_pkcs15_object *list : {p15_smvc_card->p15->token_objects,
                                         p15_smvc_card->p15->session_objects})
        for (const sc_pkcs15_object *o = list; o; o = o->next)
            ++n;
    return n;
}

} // namespace sealkit_test
