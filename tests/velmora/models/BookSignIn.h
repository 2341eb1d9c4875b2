#pragma once
// Sign-in and sign-out of the address-book model tests, as the login does them: the
// address book and the group list are synchronised before the login is announced, and
// the HTTP threads forget the tokens before the next sign-in hands out new ones.

#include "FakeImService.h"
#include "NetworkTestBed.h"
#include "ServiceSignIn.h"
#include "SignalWait.h"
#include "ThreadSpy.h"
#include "app/AppSignals.h"
#include "business/addressbook/AddressBookService.h"
#include "business/group/ChatGroupService.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velmora::test {

inline void signInWithBook(FakeImService &im, const FakeAccount &account, int waitMs)
{
    QSignalSpy synchronised(AddressBookService::instance(), &AddressBookService::addressBookUpdated);
    ThreadSpy groupList(ChatGroupService::instance(), &ChatGroupService::groupListUpdated);
    ASSERT_FALSE(signInToService(im, account).empty());
    ASSERT_TRUE(waitForSignal(synchronised, 1, waitMs));
    ASSERT_TRUE(waitForSignal(groupList, 1, waitMs));
    // The models' queued slots were posted before the spies counted; the login's
    // announcement comes after them.
    QCoreApplication::processEvents();
    emit AppSignals::instance()->appLogin(account.id);
}

inline void signOutAndDrain()
{
    emit AppSignals::instance()->appLogout();
    drainHttpThreads();
}

} // namespace velmora::test
