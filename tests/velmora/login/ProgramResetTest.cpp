// What the reset at the end of a test leaves to the next test of the process: its server,
// started on the port the server of the test before had, with a CA of its own, is reached.

#include "LoginFixture.h"
#include "ProgramReset.h"

namespace velmora {
namespace {

using test::FakeAccount;
using ProgramResetTest = test::LoginServiceFixture;

TEST_F(ProgramResetTest, TheNextServerOnTheSamePortIsReachedUnderItsOwnCa)
{
    const FakeAccount alice = im->account(1);
    signInToCrypto(alice);
    ASSERT_EQ(signInWithPassword(alice, alice.password).status, 200);
    const int port = im->httpsPort();
    im.reset();
    test::ProgramReset::reset();

    startServerOn(port);
    // On another port the test would show nothing.
    ASSERT_EQ(im->httpsPort(), port);
    signInToCrypto(alice);
    const HttpApiResult again = signInWithPassword(alice, alice.password);
    EXPECT_EQ(again.error, QNetworkReply::NoError);
    EXPECT_EQ(again.status, 200);
}

} // namespace
} // namespace velmora
