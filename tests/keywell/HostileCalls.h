// SKF exports called with hostile lengths and bit counts in the caller's structures, SM2 keys
// that are not keys (points off the curve, private keys outside [1, n-2]) through every entry
// point, keys closed amid an operation, and every cipher and digest step asked for its size
// (NULL output, then one byte short) before it runs, against OpenSSL's results: one table that
// runs against any library exporting them by name: libkeywell.so itself, or libsofttoken.so,
// which forwards them to keywell and does the external SM2 functions in software. Every blob is
// allocated at exactly the size its fields give the library (a claimed CipherLen beyond it
// included), so that a read past it shows under valgrind or ASan.
// Threads: the test's. Failure: gtest expectations naming the case.
#pragma once

#include "skf.h"

#include <gtest/gtest.h>

#include <functional>

namespace keywell_test {

// What the cases call: the exports by name, and a connected, authenticated device with an
// application created with create-file rights 0xFF whose user is logged in, holding an empty
// container (the run gives it a signing and an encryption pair).
struct HostileTarget {
    std::function<void *(const char *)> symbol;
    DEVHANDLE device = nullptr;
    HAPPLICATION application = nullptr;
    HCONTAINER container = nullptr;
    // softtoken: the external SM2 functions, and the name check of SKF_GetDevState, are its
    // own, with their own limits and codes.
    bool softwareExtEcc = false;
};

// Runs every case against the target.
void runHostileCalls(const HostileTarget &target);

// The target's export `name`, typed as skf.h declares it (a gtest failure when it is missing).
template <typename Function>
Function exported(const HostileTarget &target, const char *name)
{
    auto function = reinterpret_cast<Function>(target.symbol(name));
    if (!function)
        ADD_FAILURE() << name << " is not exported";
    return function;
}
#define SKF(target, name) keywell_test::exported<decltype(&name)>(target, #name)

} // namespace keywell_test
