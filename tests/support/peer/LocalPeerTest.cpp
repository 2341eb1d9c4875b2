#include "LocalPeerTest.h"

#include "ProgramReset.h"
#include "SignalWait.h"
#include "TestBedChecks.h"

#include "business/account/AccountService.h"
#include "business/addressbook/AddressBookService.h"
#include "business/db/DatabaseService.h"
#include "business/dialog/DialogService.h"
#include "business/group/ChatGroupService.h"
#include "business/message/MessageService.h"
#include "business/message/ThumbMaker.h"
#include "login/VmLogin.h"
#include "media/MediaPlayerService.h"
#include "media/ThumbBuilders.h"
#include "media/VideoFramePicker.h"

#include <QMetaObject>

namespace velmora::test {

namespace {
constexpr int kVideoPickWaitMs = 15000;
} // namespace

LocalPeerTest::LocalPeerTest(int accounts)
    : fake(FakeImService::withAccounts(accounts))
{
}

Peer::Server LocalPeerTest::server(bool serviceAccountNamed) const
{
    Peer::Server named = serverOf(fake);
    if (!serviceAccountNamed)
        named.serviceAccountId = 0;
    return named;
}

::testing::AssertionResult LocalPeerTest::startLocal(bool serviceAccountNamed)
{
    if (!fake.start())
        return ::testing::AssertionFailure() << "the fake did not start: " << fake.error();
    local = std::make_unique<LocalPeer>(server(serviceAccountNamed));
    if (!local->ok())
        return ::testing::AssertionFailure() << "this process could not be prepared for the fake";
    return ::testing::AssertionSuccess();
}

MessageService *LocalPeerTest::startEngine(int services)
{
    // Start-up's order: the builders, the databases and the login object before the
    // services that follow a sign-in.
    if (services & Thumbnails) {
        ThumbMaker::install(&ThumbBuilders::buildImageThumb, &ThumbBuilders::buildVideoThumb);
        // A video's thumbnail is its first frame. On a loaded machine, or sanitized, loading the
        // media back end and reaching that frame can pass the picker's 3 s guard, or the
        // player's own 2 s wait for a playing clip to show its length, and the video would go
        // out as a plain file: both are widened as for the headless client.
        VideoFramePicker::setGuardInterval(kVideoPickWaitMs);
        MediaPlayerService::instance()->setGuardInterval(kVideoPickWaitMs);
    }
    DatabaseService::instance();
    if (services & Login) {
        // The login object makes the address-book and group services.
        VmLogin::instance();
        ProgramReset::drainAtReset(AddressBookService::instance());
        ProgramReset::drainAtReset(ChatGroupService::instance());
    }
    if (services & Accounts)
        ProgramReset::drainAtReset(AccountService::instance());
    if (services & Groups)
        ProgramReset::drainAtReset(ChatGroupService::instance());
    MessageService *messages = MessageService::instance();
    ProgramReset::drainAtReset(messages);
    if (services & Dialogs)
        ProgramReset::drainAtReset(DialogService::instance());
    return messages;
}

void LocalPeerTest::drain()
{
    QMetaObject::invokeMethod(MessageService::instance(), [] {}, Qt::BlockingQueuedConnection);
}

bool LocalPeerTest::knownAsReachable(int64_t id)
{
    AccountService *accounts = AccountService::instance();
    return waitUntil([&] { return accounts->isActive(id) && accounts->canSendTo(id); });
}

} // namespace velmora::test
