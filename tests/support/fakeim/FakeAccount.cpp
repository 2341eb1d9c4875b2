/*
 * Derives the test accounts' values and the MQTT topic names from a number or an account id. The
 * member functions lean on the free ones, so every topic of an account is built from its id and
 * deviceName(). Nothing here keeps state that changes.
 */
#include "FakeAccount.h"

#include <cstdio>

namespace velmora::test {

const char kSystemMessageTopic[] = "tellursystemmessage";
const char kSystemNoticeTopic[] = "systemnotice";

namespace {

std::string padded(int n, int width)
{
    // The width comes from the argument and is a minimum: padded(7, 5) is "00007", while
    // padded(123456, 5) keeps its six digits.
    char text[32];
    std::snprintf(text, sizeof text, "%0*d", width, n);
    return text;
}

} // namespace

FakeDevice otherDevice(FakeDevice device)
{
    return device == FakeDevice::Pc ? FakeDevice::Phone : FakeDevice::Pc;
}

std::string noticeTopic(int64_t accountId, FakeDevice device)
{
    return "vm/" + std::to_string(accountId) + "/" + deviceName(device) + "/notice";
}

std::string syncTopic(int64_t accountId, FakeDevice reader)
{
    return "vm/" + std::to_string(accountId) + "/sync/" + deviceName(reader);
}

const char *deviceName(FakeDevice device)
{
    return device == FakeDevice::Pc ? "pc" : "phone";
}

bool deviceFromName(const std::string &name, FakeDevice *device)
{
    // The match is exact and case-sensitive, and *device is left untouched when no name fits.
    for (FakeDevice candidate : allDevices()) {
        if (name == deviceName(candidate)) {
            *device = candidate;
            return true;
        }
    }
    return false;
}

const std::vector<FakeDevice> &allDevices()
{
    static const std::vector<FakeDevice> devices{FakeDevice::Pc, FakeDevice::Phone};
    return devices;
}

FakeAccount FakeAccount::numbered(int n)
{
    // For n = 7 this gives id 20007, mobile "+8613800000007", SMS code "240007" and cid
    // "cid-20007".
    FakeAccount account;
    account.id = 20000 + n;
    account.mobile = "+86138000" + padded(n, 5);
    account.password = "pw-" + std::to_string(n) + "-secret";
    account.smsCode = "24" + padded(n, 4);
    account.nickName = "User " + std::to_string(n);
    account.cid = "cid-" + std::to_string(account.id);
    account.mqttUser = "user-" + std::to_string(account.id);
    account.mqttPassword = "mqtt-" + std::to_string(account.id) + "-pw";
    return account;
}

std::string FakeAccount::plainMobile() const
{
    // The emptiness test comes before mobile[0]; one leading "+" is dropped at most.
    return !mobile.empty() && mobile[0] == '+' ? mobile.substr(1) : mobile;
}

std::string FakeAccount::noticeTopic(FakeDevice device) const
{
    return velmora::test::noticeTopic(id, device);
}

// For account 20001 the PC publishes on "vm/20001/sync/phone" and reads "vm/20001/sync/pc"; the
// phone has the two swapped.
std::string FakeAccount::syncPublishTopic(FakeDevice device) const
{
    // A device publishes on the topic its other device reads.
    return syncSubscribeTopic(otherDevice(device));
}

std::string FakeAccount::syncSubscribeTopic(FakeDevice device) const
{
    return syncTopic(id, device);
}

std::vector<std::string> FakeAccount::readTopics() const
{
    return {noticeTopic(FakeDevice::Pc), noticeTopic(FakeDevice::Phone), kSystemMessageTopic, kSystemNoticeTopic};
}

std::vector<std::string> FakeAccount::readWriteTopics() const
{
    // "#" is MQTT's multi-level wildcard, so this one filter covers the sync topics of both
    // devices.
    return {"vm/" + std::to_string(id) + "/sync/#"};
}

} // namespace velmora::test
