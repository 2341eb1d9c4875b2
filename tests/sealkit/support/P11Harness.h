// The PKCS#11 slot and object layers set up in the test's private working path: the module
// context open, cards produced by name, a read-write session of the first slot with the user
// logged in, and key objects made through the object layer.
#pragma once

#include "FreshModule.h"
#include "Hex.h"

#include "pkcs11.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sealkit_test {

class P11Harness : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Produces the cards and leaves none loaded; the first failure's code.
    uint32_t produceCards(const std::vector<std::string> &names);
    // Spoils the stored files of a card so that loading it fails.
    void damageCard(const std::string &name);
    // A card "card", the slot list scanned, `session` opened read-write and logged in as `user`
    // (1 the user, 0 the SO, -1 nobody).
    CK_RV openUserSession(int32_t user = 1);
    // A session secret key that may encrypt and decrypt; its table index.
    uint32_t secretKey(CK_KEY_TYPE type, const Bytes &value);
    // An SM2 key pair for every use.
    CK_RV keyPair(uint32_t *pub, uint32_t *prv);

    uint32_t session = 0;

private:
    FreshModule m_fresh;
};

} // namespace sealkit_test
