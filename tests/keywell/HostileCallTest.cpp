// The built libkeywell.so under the hostile-call tables: lengths and bit counts in the caller's
// structures that no blob of that size can hold, keys that are not keys, size requests amid an
// operation and keys closed amid one (HostileCalls.h), and NULL in each pointer argument of every
// function (NullArgumentCalls.h).
#include "HostileCalls.h"
#include "NullArgumentCalls.h"
#include "TokenFixture.h"

#include <gtest/gtest.h>

using namespace keywell_test;

TEST_F(Token, HostileLengthsInCallerStructuresAreRefusedBeforeAnyRead)
{
    runHostileCalls(userTarget());
}

TEST_F(Token, NullPointerArgumentsAreRefusedBeforeAnyOtherCheck)
{
    expectNullArgumentsRefusedFirst(userTarget());
}
