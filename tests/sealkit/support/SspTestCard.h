// A PKCS#15 card over an SspTestStore, for tests of the layers above the storage: it opens the
// card on the store and makes session key objects (kept in memory, never written) from values
// the test chooses. The objects belong to the card and go with it.
#pragma once

#include "Hex.h"
#include "SspTestStore.h"

struct sc_pkcs15_card;
struct sc_pkcs15_object;

namespace sealkit_test {

class SspTestCard {
public:
    SspTestCard();
    ~SspTestCard();
    SspTestCard(const SspTestCard &) = delete;
    SspTestCard &operator=(const SspTestCard &) = delete;

    sc_pkcs15_card *card() const { return m_card; }
    const SspTestStore &store() const { return m_store; }

    // A secret key of the vendor key type (SM4 0x80000005, ZUC 0x80000006, HMAC 0x80000008).
    sc_pkcs15_object *secretKey(unsigned long keyType, const Bytes &value);
    // An SM2 private key with D (32 bytes), and an SM2 public key with Q (x || y, 64 bytes).
    sc_pkcs15_object *privateKey(const Bytes &d);
    sc_pkcs15_object *publicKey(const Bytes &q);

private:
    SspTestStore m_store;
    sc_pkcs15_card *m_card = nullptr;
};

} // namespace sealkit_test
