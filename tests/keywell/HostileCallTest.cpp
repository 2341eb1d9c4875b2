// The built libkeywell.so under the hostile-call table (HostileCalls.h): lengths and bit counts
// in the caller's structures that no blob of that size can hold, keys that are not keys, size
// requests amid an operation and keys closed amid one.
#include "HostileCalls.h"
#include "TokenFixture.h"

#include <gtest/gtest.h>

using namespace keywell_test;

TEST_F(Token, HostileLengthsInCallerStructuresAreRefusedBeforeAnyRead)
{
    runHostileCalls(userTarget());
}
