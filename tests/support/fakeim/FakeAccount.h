#pragma once
// One account of the fake IM service and the devices it may sign in on. An account signs
// in from its PC (the desktop client) or from its phone (the other device); each device
// has its own mailbox and notice topic, and the two exchange sync packets on a pair of
// topics of the account. Plain values, no locking: the registry (FakeImAccounts) guards
// them.

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test {

enum class FakeDevice { Pc, Phone };

// "pc" or "phone".
const char *deviceName(FakeDevice device);
FakeDevice otherDevice(FakeDevice device);
// The device a name means; false for any other text.
bool deviceFromName(const std::string &name, FakeDevice *device);
// Both devices, in the order mailboxes are filed.
const std::vector<FakeDevice> &allDevices();

struct FakeAccount {
    int64_t id = 0;
    std::string mobile;   // full form: "+" country code, number
    std::string password; // what the user types
    std::string smsCode;  // the code the SMS road accepts
    std::string nickName;
    std::string cid;      // crypto id: the user id of the message-crypto library
    std::string mqttUser;
    std::string mqttPassword;

    // The n-th test account (n from 1): id 20000 + n, mobile "+86138000" + n in 5 digits,
    // password "pw-<n>-secret", SMS code "24<n in 4 digits>", nick name "User <n>".
    static FakeAccount numbered(int n);

    // The number without "+": the plain form.
    std::string plainMobile() const;
    // Where the service tells the device that its mailbox holds new envelopes.
    std::string noticeTopic(FakeDevice device) const;
    // The topic on which the device publishes sync packets, and the one it reads them on.
    std::string syncPublishTopic(FakeDevice device) const;
    std::string syncSubscribeTopic(FakeDevice device) const;
    // The broker topics the account's user may read (notices) and read and write (sync).
    std::vector<std::string> readTopics() const;
    std::vector<std::string> readWriteTopics() const;
};

// Where the service tells a device of the account that its mailbox holds new envelopes.
std::string noticeTopic(int64_t accountId, FakeDevice device);
// The topic on which a device of the account reads the sync packets of its other device.
std::string syncTopic(int64_t accountId, FakeDevice reader);

// The topics every account reads besides its own, as login subscribes them.
extern const char kSystemMessageTopic[];
extern const char kSystemNoticeTopic[];

} // namespace velmora::test
