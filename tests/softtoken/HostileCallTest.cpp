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
    const HAPPLICATION app = user.createApplication("APP");
    const HCONTAINER container = user.createContainer(app, "C");
    keywell_test::HostileTarget target;
    target.symbol = [&staged](const char *name) { return staged.symbol(name); };
    target.device = user.device;
    target.application = app;
    target.container = container;
    target.softwareExtEcc = true;
    keywell_test::runHostileCalls(target);
}
