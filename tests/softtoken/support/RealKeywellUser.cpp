/*
 * Drives a staged softtoken through its SKF exports, with check turning a code other than SAR_OK
 * into an exception that names the step. The constructor leaves a connected, authenticated handle
 * in device, which createApplication needs; the application handle it returns goes to
 * createContainer, and the container handle to generateSigningPair or fillContainer. The object
 * closes no handles when it goes, so they last as long as softtoken keeps them.
 */
#include "RealKeywellUser.h"

#include "KeyBlobs.h"
#include "OpenSslReference.h"
#include "OpenSslSm2.h"

#include <stdexcept>

namespace softtoken_test {

namespace {

using sealkit_test::Bytes;

const std::string kDefaultAuthKey = "9075318642097531";
const std::string kAdminPin = "st-adm1n-pin";
const std::string kUserPin = "st-us3r-pin";
constexpr ULONG kUserPinType = 1;

void check(ULONG rv, const char *step)
{
    if (rv != SAR_OK)
        throw std::runtime_error(std::string(step) + " failed with code " + std::to_string(rv));
}

} // namespace

// Keeps a reference to the function table inside staged, so staged must outlive this object.
RealKeywellUser::RealKeywellUser(const StagedSofttoken &staged)
    : m_api(staged.api())
{
    // The paths come first because the soft token is produced below the work folder they name.
    check(staged.setPaths(), "QvSKF_SetPath");
    char list[64] = {};
    ULONG size = sizeof(list);
    check(m_api.SKF_EnumDev(TRUE, list, &size), "SKF_EnumDev");
    char name[] = "HBK_VLTL1";
    check(m_api.SKF_ConnectDev(name, &device), "SKF_ConnectDev");
    // The 8 random bytes are followed by 8 zeros, which makes the 16 bytes of one SM4 block, the
    // unit that ECB encrypts.
    Bytes challenge(8);
    check(m_api.SKF_GenRandom(device, challenge.data(), 8), "SKF_GenRandom");
    challenge.resize(16, 0);
    Bytes auth = sealkit_test::opensslSm4("SM4-ECB", true, Bytes(kDefaultAuthKey.begin(), kDefaultAuthKey.end()), {},
                                          challenge);
    check(m_api.SKF_DevAuth(device, auth.data(), static_cast<ULONG>(auth.size())), "SKF_DevAuth");
}

HAPPLICATION RealKeywellUser::createApplication(const std::string &name)
{
    // The exports take non-const character pointers, so they get local copies and the shared
    // constants stay unwritten.
    std::string appName = name, admin = kAdminPin, user = kUserPin;
    HAPPLICATION application = nullptr;
    check(m_api.SKF_CreateApplication(device, appName.data(), admin.data(), 5, user.data(), 3, 0xFF, &application),
          "SKF_CreateApplication");
    // Receives the tries left for the PIN; it is not reported, since on failure check gives just
    // the step and the code.
    ULONG retry = 0;
    check(m_api.SKF_VerifyPIN(application, kUserPinType, user.data(), &retry), "SKF_VerifyPIN");
    return application;
}

HCONTAINER RealKeywellUser::createContainer(HAPPLICATION application, const std::string &name)
{
    std::string copy = name;
    HCONTAINER container = nullptr;
    check(m_api.SKF_CreateContainer(application, copy.data(), &container), "SKF_CreateContainer");
    return container;
}

Bytes RealKeywellUser::generateSigningPair(HCONTAINER container)
{
    ECCPUBLICKEYBLOB signing{};
    check(m_api.SKF_GenECCKeyPair(container, 0x00020100, &signing), "SKF_GenECCKeyPair");
    return keywell_test::xyOf(signing);
}

void RealKeywellUser::fillContainer(HCONTAINER container)
{
    // The signing pair must exist first: the envelope is built for its public key, and the import
    // needs the matching private key inside the container.
    const Bytes signingXy = generateSigningPair(container);
    const sealkit_test::Sm2Keys encryption = sealkit_test::opensslSm2Generate();
    Bytes envelope = keywell_test::envelope(signingXy, sealkit_test::pattern(16, 0x21), encryption.privateKey,
                                            encryption.publicKey);
    check(m_api.SKF_ImportECCKeyPair(container, reinterpret_cast<ENVELOPEDKEYBLOB *>(envelope.data())),
          "SKF_ImportECCKeyPair");
    // The two certificates are filler bytes, not parsed ones. They differ in length (600 for
    // signing, 500 for encryption) and in fill, so a mix-up shows when they are read back.
    for (BOOL sign : {TRUE, FALSE}) {
        Bytes certificate = sealkit_test::pattern(sign ? 600 : 500, sign ? 1 : 2);
        check(m_api.SKF_ImportCertificate(container, sign, certificate.data(), static_cast<ULONG>(certificate.size())),
              "SKF_ImportCertificate");
    }
}

keywell_test::HostileTarget RealKeywellUser::userTarget(const StagedSofttoken &staged)
{
    keywell_test::HostileTarget target;
    // Captures staged by reference, so the target may not be used after staged is gone.
    target.symbol = [&staged](const char *name) { return staged.symbol(name); };
    target.device = device;
    target.application = createApplication("APP");
    target.container = createContainer(target.application, "C");
    return target;
}

} // namespace softtoken_test
