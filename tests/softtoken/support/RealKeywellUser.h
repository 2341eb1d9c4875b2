// A user of the real libkeywell.so staged under softtoken, working only through softtoken's
// exports: the working paths set, the devices listed and "HBK_VLTL1" connected, the device authenticated with the
// default key (OpenSSL encrypts the challenge), and helpers that create applications with the
// user logged in and fill containers with a generated signing pair, an encryption pair from an
// envelope that OpenSSL built, and certificates.
// Threads: the test's. Failure: throws std::runtime_error naming the step and its code.
#pragma once

#include "HostileCalls.h"
#include "Hex.h"
#include "StagedSofttoken.h"

#include <string>

namespace softtoken_test {

class RealKeywellUser {
public:
    explicit RealKeywellUser(const StagedSofttoken &staged);

    // Creates the application and logs the user in to it.
    HAPPLICATION createApplication(const std::string &name);
    HCONTAINER createContainer(HAPPLICATION application, const std::string &name);
    // Generates the container's signing pair; its public key as x || y.
    sealkit_test::Bytes generateSigningPair(HCONTAINER container);
    // Generates a signing pair, imports an OpenSSL encryption pair and both certificates.
    void fillContainer(HCONTAINER container);
    // softtoken's exports with this device, a new application "APP" and its container "C", as
    // the tables of HostileCalls.h and SkfHandleKindCheck.h take them.
    keywell_test::HostileTarget userTarget(const StagedSofttoken &staged);

    DEVHANDLE device = nullptr;

private:
    const skfFunctionList &m_api;
};

} // namespace softtoken_test
