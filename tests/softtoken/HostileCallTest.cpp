// libsofttoken.so over the real libkeywell.so under the hostile-call tables (HostileCalls.h,
// NullArgumentCalls.h): the forwarded functions answer as keywell does, and softtoken's own
// external SM2 functions stay inside their 1,024-byte limit and answer NULL arguments by their
// own rules.
#include "HostileCalls.h"
#include "NullArgumentCalls.h"
#include "RealKeywellUser.h"
#include "StagedSofttoken.h"

#include <gtest/gtest.h>

using namespace softtoken_test;

TEST(HostileCallsThroughSofttoken, HostileLengthsInCallerStructuresAreRefusedBeforeAnyRead)
{
    StagedSofttoken staged({{"keywell", Variant::RealKeywell}});
    RealKeywellUser user(staged);
    keywell_test::HostileTarget target = user.userTarget(staged);
    target.softwareExtEcc = true;
    keywell_test::runHostileCalls(target);
}

TEST(HostileCallsThroughSofttoken, NullPointerArgumentsAreRefusedBeforeAnyOtherCheck)
{
    StagedSofttoken staged({{"keywell", Variant::RealKeywell}});
    RealKeywellUser user(staged);
    keywell_test::HostileTarget target = user.userTarget(staged);
    target.softwareExtEcc = true;
    keywell_test::expectNullArgumentsRefusedFirst(target);
}
