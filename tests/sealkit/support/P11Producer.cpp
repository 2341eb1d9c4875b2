// Produces a token through libsealkit.so's function list, as no outside client can: the card
// named by the second argument with the test PINs, then (with "keypair") an SM2 token key pair
// made as the user. Prints "slot <id>", and for the pair "id <hex>" (the pair's CKA_ID)
// and "public <hex>" (x || y). Exit status 0 on success.
//   sk_p11_producer <libsealkit.so> <card name> [keypair]
#include "P11Module.h"

#include <cstdio>
#include <cstring>

using namespace sealkit_test;

namespace {

int fail(const char *step, CK_RV rv)
{
    std::fprintf(stderr, "%s failed 0x%08lx\n", step, rv);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return fail("arguments", CKR_ARGUMENTS_BAD);
    P11Module module(argv[1]);
    if (const CK_RV rv = module->standard.C_Initialize(nullptr))
        return fail("C_Initialize", rv);
    CK_SLOT_ID slot = 0;
    if (const CK_RV rv = module.produce(argv[2], &slot))
        return fail("C_DevProduce_Extend", rv);
    std::printf("slot %lu\n", slot);
    if (argc < 4 || std::strcmp(argv[3], "keypair") != 0)
        return 0;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE pub = 0, prv = 0;
    if (const CK_RV rv = module.openSession(slot, &session))
        return fail("session", rv);
    if (const CK_RV rv = module.keyPair(session, &pub, &prv))
        return fail("C_GenerateKeyPair", rv);
    // The private key hides its attributes (sensitive); the pair shares its ID.
    std::printf("id %s\n", toHex(module.attribute(session, pub, CKA_ID)).c_str());
    std::printf("public %s\n", toHex(module.attribute(session, pub, CKA_VALUE)).c_str());
    return 0;
}
