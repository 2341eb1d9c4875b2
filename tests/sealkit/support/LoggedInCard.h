// A produced virtual card, loaded and opened in this process with the user logged in (card status
// 515), with a card session that carries a slot object table, as the PKCS#11 layer would give
// it; and key objects made through the card's own object operations at chosen table indexes.
#pragma once

#include "CardHarness.h"
#include "Hex.h"

#include "pkcs11.h"
#include "smvc_objects.h"

#include <memory>
#include <string>

namespace sealkit_test {

class LoggedInCard {
public:
    LoggedInCard();
    ~LoggedInCard();
    LoggedInCard(const LoggedInCard &) = delete;
    LoggedInCard &operator=(const LoggedInCard &) = delete;

    smvc_session &session() { return m_session; }
    smvc_object_table &table() { return *m_table; }
    sc_pkcs15_object *object(uint32_t index) const { return m_table->entries[index].object; }
    const std::string &store() const { return m_store; }

    // Session key objects (not written to the store) created with smvc_create_object and the
    // session's access set; each returns the card object, or NULL when creation failed.
    sc_pkcs15_object *secretKey(uint32_t index, CK_KEY_TYPE type, const Bytes &value,
                                const std::string &label = "");
    sc_pkcs15_object *privateKey(uint32_t index, const Bytes &d, const Bytes &q = {});
    sc_pkcs15_object *publicKey(uint32_t index, const Bytes &q, const std::string &label = "");
    // The object's value as the card reads it (no access check).
    Bytes value(sc_pkcs15_object *obj);
    // Token and session objects the card holds.
    size_t objectCount() const;

private:
    // With `q`: a private key stored with its public point.
    sc_pkcs15_object *make(uint32_t index, CK_OBJECT_CLASS cls, CK_KEY_TYPE type,
                           const Bytes &value, const std::string &label, const Bytes &q);

    CardHarness m_cards;
    std::string m_store;
    std::unique_ptr<smvc_object_table> m_table;
    smvc_session m_session {};
};

} // namespace sealkit_test
