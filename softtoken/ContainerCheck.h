// The three tests the application check puts a container through, on the check backend and
// check device: its two certificates can be read (testCert), its signing pair signs and the
// signature verifies (testSignKeyPair), and its encryption pair wraps a session key that
// imports again and round-trips a fixed text (testEncKeyPair). With `full` clear the two
// key-pair tests only export the public key.
// Threads: the caller's, under the API lock. Failure: each test returns 0 or an SKF code,
// prints what failed, and appends its verdict texts to `verdict` when one is given.
#pragma once

#include "SkfFunctionList.h"

#include <string>

namespace softtoken {

class ContainerCheck {
public:
    ContainerCheck(const skfFunctionList &functions, DEVHANDLE device, HCONTAINER container)
        : m_functions(functions), m_device(device), m_container(container)
    {
    }

    ULONG testCert(std::string *verdict) const;
    ULONG testSignKeyPair(bool full, std::string *verdict) const;
    ULONG testEncKeyPair(bool full, std::string *verdict) const;

private:
    // The signing or encryption public key (132 bytes); its verdict on failure.
    ULONG exportPublicKey(bool sign, ECCPUBLICKEYBLOB *publicKey, std::string *verdict) const;

    const skfFunctionList &m_functions;
    DEVHANDLE m_device;
    HCONTAINER m_container;
};

// Calls a backend entry, or answers SAR_NOTSUPPORTYETERR when the backend lacks it.
template <typename Entry, typename... Args>
ULONG callEntry(Entry entry, Args... args)
{
    return entry ? entry(args...) : SAR_NOTSUPPORTYETERR;
}

} // namespace softtoken
