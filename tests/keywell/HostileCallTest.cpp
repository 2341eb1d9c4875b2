// The built libkeywell.so under the hostile-call table (HostileCalls.h): lengths and bit counts
// in the caller's structures that no blob of that size can hold, keys that are not keys, size
// requests amid an operation and keys closed amid one.
#include "HostileCalls.h"
#include "TokenFixture.h"

#include <gtest/gtest.h>

using namespace keywell_test;

TEST_F(Token, HostileLengthsInCallerStructuresAreRefusedBeforeAnyRead)
{
    HAPPLICATION app = nullptr;
    HCONTAINER container = nullptr;
    openUserContainer(&app, &container);
    HostileTarget target;
    target.symbol = [this](const char *name) { return kw.symbol(name); };
    target.device = device;
    target.application = app;
    target.container = container;
    runHostileCalls(target);
}
