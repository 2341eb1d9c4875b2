#include "MqttTestSupport.h"

#include "SignalWait.h"

#include "network/NetworkMonitor.h"

namespace velmora::test {

void MqttTest::SetUpTestSuite()
{
    s_bed = std::make_unique<NetworkTestBed>();
    if (!s_bed->ok())
        return;
    // The monitor makes its first check once, shortly after it is made: let that pass
    // before any client listens, so no test sees a late network-up it did not ask for.
    waitUntil([] { return NetworkMonitor::instance()->isAccessible(); });
    s_broker = std::make_unique<MqttBroker>(s_bed->pki());
    s_broker->addUser(QStringLiteral("alice"), QStringLiteral("alice-pw"), {QStringLiteral("alice/#")},
                      {QStringLiteral("tellursystemmessage"), QStringLiteral("systemnotice")});
    s_broker->addUser(QStringLiteral("system"), QStringLiteral("system-pw"),
                      {QStringLiteral("tellursystemmessage"), QStringLiteral("systemnotice")});
    s_broker->addUser(QStringLiteral("bob"), QStringLiteral("bob-pw"), {QStringLiteral("bob/#")});
    s_broker->start();
}

void MqttTest::TearDownTestSuite()
{
    s_broker.reset();
    s_bed.reset();
}

void MqttTest::SetUp()
{
    ASSERT_TRUE(s_bed && s_bed->ok());
    ASSERT_TRUE(s_broker && s_broker->isRunning()) << s_broker->log().constData();
}

MqttInfo MqttTest::aliceInfo(const QString &password)
{
    MqttInfo info;
    info.setHost(QStringLiteral("127.0.0.1"));
    info.setPort(s_broker->port());
    info.setUserName(QStringLiteral("alice"));
    info.setClientId(QStringLiteral("alice-pc"));
    info.setPassword(password);
    info.setTopics({kPushTopic, kSyncSubTopic, QStringLiteral("tellursystemmessage"), QStringLiteral("systemnotice")});
    return info;
}

} // namespace velmora::test
