// libsofttoken.so over the real libkeywell.so under the hostile-call table (HostileCalls.h):
// the forwarded functions answer as keywell does, and softtoken's own external SM2 functions
// stay inside their 1,024-byte limit.
#include "HostileCalls.h"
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
