/*
 * Checks how ServerInfo reads, writes and reloads its ini file, and which values it gives when the
 * file or a key is absent. Most cases share one path, iniPath(), and several need that no file is
 * there when they start. Writes go through writeInLoop, because a successful one ends the
 * application's loops with a restart code while a refused one leaves them alone. The outcome is
 * then read back from the raw text or by a second ServerInfo on the same path, so that nothing
 * kept in memory by the first can hide a bad file.
 */
#include "network/ServerInfo.h"

#include "ApplicationExit.h"
#include "app/AppDirectories.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

QString iniPath()
{
    return QDir::tempPath() + QStringLiteral("/serverinfo.ini");
}

// Runs write() inside an event loop and gives the code of the restart it ended the
// application's loops with (0: none).
int writeInLoop(ServerInfo &info, const QString &host, bool *written)
{
    // The write has to run inside a loop, since the restart shows only as the code that loop ends
    // with. An accepted host gives kRestartCode and true, a refused one 0 and false.
    return test::applicationExitCodeOf([&] { *written = info.write(host); });
}

} // namespace

TEST(ServerInfo, BuiltInValuesWithoutFile)
{
    ServerInfo info(iniPath());
    EXPECT_FALSE(info.isLoaded());
    // The name has a built-in placeholder of its own here; it does not fall back to the built-in
    // MQTT host.
    EXPECT_EQ(info.serverName(), QString::fromUtf8("无"));
    EXPECT_EQ(info.mqttPort(), 8883);
    // A path that starts with a slash can be appended to these without doubling it.
    for (const QString &url : {info.accountUrl(), info.imUrl(), info.serviceUrl()}) {
        EXPECT_TRUE(url.startsWith(QStringLiteral("https://"))) << url.toStdString();
        EXPECT_FALSE(url.endsWith(QLatin1Char('/')));
    }
    // The port is a separate value, so it must not be part of the built-in host as well.
    EXPECT_FALSE(info.mqttHost().contains(QLatin1Char(':')));
}

TEST(ServerInfo, InstanceUsesTheConfigurationDirectory)
{
    EXPECT_EQ(ServerInfo::instance().filePath(), appConfigDir() + QStringLiteral("/serverinfo.ini"));
}

TEST(ServerInfo, WriteStoresTrimmedHostRestartsAndReadsBack)
{
    ServerInfo info(iniPath());
    bool written = false;
    EXPECT_EQ(writeInLoop(info, QStringLiteral("  im.example.org \t"), &written), ServerInfo::kRestartCode);
    ASSERT_TRUE(written);

    QFile file(iniPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    // The whole text is compared, so key order counts too. One host becomes three https URLs that
    // differ only in port (9001, 9002, 9008), while the MQTT host stands without scheme and its
    // port has its own key.
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              QStringLiteral("[General]\n"
                             "account_url=https://im.example.org:9001\n"
                             "im_url=https://im.example.org:9002\n"
                             "work_bench_url=https://im.example.org:9008\n"
                             "mqtt_url=im.example.org\n"
                             "mqtt_port=8883\n"));

    ServerInfo reread(iniPath());
    EXPECT_TRUE(reread.isLoaded());
    EXPECT_EQ(reread.accountUrl(), QStringLiteral("https://im.example.org:9001"));
    EXPECT_EQ(reread.imUrl(), QStringLiteral("https://im.example.org:9002"));
    EXPECT_EQ(reread.serviceUrl(), QStringLiteral("https://im.example.org:9008"));
    EXPECT_EQ(reread.mqttHost(), QStringLiteral("im.example.org"));
    EXPECT_EQ(reread.mqttPort(), 8883);
    // The file holds no key for the name: it follows from the MQTT host.
    EXPECT_EQ(reread.serverName(), QStringLiteral("im.example.org"));
}

TEST(ServerInfo, WriteKeepsEveryKeyItDoesNotSet)
{
    // Mixes what a write must keep (a comment line, two foreign keys, another section) with two
    // keys it must replace. The mqtt_url under [Proxy] has the name of a key the write sets, but
    // belongs to another section.
    const QByteArray before = "; private server of the branch office\n"
                              "[General]\n"
                              "service_account_id=9000001\n"
                              "account_url=https://old.example.org:9001\n"
                              "ca_file=/etc/velmora/branch-ca.pem\n"
                              "mqtt_port=1883\n"
                              "[Proxy]\n"
                              "mqtt_url=proxy.example.org\n";
    QFile file(iniPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(before);
    file.close();

    ServerInfo info(iniPath());
    bool written = false;
    EXPECT_EQ(writeInLoop(info, QStringLiteral("im.example.org"), &written), ServerInfo::kRestartCode);
    ASSERT_TRUE(written);

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // account_url and mqtt_port change where they stand. The three keys that were missing go to
    // the end of [General], before [Proxy]; appended at the end of the file they would land in the
    // wrong section.
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              QStringLiteral("; private server of the branch office\n"
                             "[General]\n"
                             "service_account_id=9000001\n"
                             "account_url=https://im.example.org:9001\n"
                             "ca_file=/etc/velmora/branch-ca.pem\n"
                             "mqtt_port=8883\n"
                             "im_url=https://im.example.org:9002\n"
                             "work_bench_url=https://im.example.org:9008\n"
                             "mqtt_url=im.example.org\n"
                             "[Proxy]\n"
                             "mqtt_url=proxy.example.org\n"));
    ServerInfo reread(iniPath());
    EXPECT_EQ(reread.serviceAccountId(), 9000001);
    EXPECT_EQ(reread.caFile(), QStringLiteral("/etc/velmora/branch-ca.pem"));
    EXPECT_EQ(reread.mqttHost(), QStringLiteral("im.example.org"));
    EXPECT_EQ(reread.mqttPort(), 8883);
}

// The new file replaces the old one whole: a reader of the old file (or a crash during the
// write) never meets a truncated or half-written file.
TEST(ServerInfo, WriteReplacesTheFileInsteadOfTruncatingIt)
{
    const QByteArray before = "[General]\nservice_account_id=42\nmqtt_url=old.example.org\n";
    QFile file(iniPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(before);
    file.close();
    // Opened before the write but read only after it, so no buffer can supply the old bytes. With
    // a replaced file this handle still leads to the old content; a file truncated in place would
    // show here as changed.
    QFile reader(iniPath());
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));

    ServerInfo info(iniPath());
    bool written = false;
    EXPECT_EQ(writeInLoop(info, QStringLiteral("im.example.org"), &written), ServerInfo::kRestartCode);
    ASSERT_TRUE(written);
    EXPECT_EQ(reader.readAll(), before);
    EXPECT_EQ(ServerInfo(iniPath()).mqttHost(), QStringLiteral("im.example.org"));
}

TEST(ServerInfo, AcceptsHostNamesAndAddresses)
{
    // acceptedHost gives an empty string for a refusal. Blanks around an address are no reason to
    // refuse it.
    for (const char *host : {"localhost", "im-1.example.org", "10.0.0.7", "[::1]", "[fe80::1:2]", " 192.168.1.2 "})
        EXPECT_FALSE(ServerInfo::acceptedHost(QString::fromLatin1(host)).isEmpty()) << host;
    ServerInfo info(iniPath());
    bool written = false;
    EXPECT_EQ(writeInLoop(info, QStringLiteral("[::1]"), &written), ServerInfo::kRestartCode);
    // The brackets serve the URLs, where they part the address from the port. The MQTT host is
    // given without them.
    EXPECT_EQ(ServerInfo(iniPath()).mqttHost(), QStringLiteral("::1"));
}

TEST(ServerInfo, RefusesAnythingButAHostWithoutRestart)
{
    const char *refused[] = {"",         "   ",          "host:9002",        "https://host", "host/path",
                             "a b",      "host\nim_url=x", "ho\rst",           "1.2.3",        "300.1.1.1",
                             "[::1",     "::1",          "[not-ipv6]",       "-host.org",    "host..org",
                             "ho_st.org", "host?x",       "user@host"};
    for (const char *host : refused) {
        ServerInfo info(iniPath());
        // Starts as true, so that the false below can only come from write().
        bool written = true;
        EXPECT_EQ(writeInLoop(info, QString::fromLatin1(host), &written), 0) << host;
        EXPECT_FALSE(written) << host;
        EXPECT_FALSE(QFile::exists(iniPath())) << host;
    }
}

TEST(ServerInfo, UnwritableFileGivesNoRestart)
{
    // The host is a good one, so the failure comes from the missing directories alone, which
    // write() does not create.
    ServerInfo info(QDir::tempPath() + QStringLiteral("/no/such/dir/serverinfo.ini"));
    bool written = true;
    EXPECT_EQ(writeInLoop(info, QStringLiteral("host.org"), &written), 0);
    EXPECT_FALSE(written);
}

TEST(ServerInfo, LoadedFileWithMissingKeysFallsBackPerKey)
{
    QFile file(iniPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Text));
    // One usable key, one port that is no number, and no account_url: each must be settled without
    // regard to the others.
    file.write("[General]\nim_url=https://10.1.1.1:9002\nmqtt_port=notaport\n");
    file.close();
    ServerInfo info(iniPath());
    EXPECT_TRUE(info.isLoaded());
    EXPECT_EQ(info.imUrl(), QStringLiteral("https://10.1.1.1:9002"));
    // An object without a path supplies the built-in URL to compare with.
    EXPECT_EQ(info.accountUrl(), ServerInfo(QString()).accountUrl());
    EXPECT_EQ(info.mqttPort(), 8883);
}

// A process that goes on after its file was replaced (a test process with a server per
// test) reads the new servers, and the built-in ones once the file is gone.
TEST(ServerInfo, ReloadReadsTheReplacedFileAndBuiltInValuesWithoutOne)
{
    // The file is closed as the lambda returns, so its text is on disk before a ServerInfo reads
    // it.
    const auto writeFile = [](const char *text) {
        QFile file(iniPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
        file.write(text);
    };
    writeFile("[General]\nim_url=https://127.0.0.1:4001\nmqtt_url=127.0.0.1\nmqtt_port=4002\n"
              "service_account_id=77\n");
    ServerInfo info(iniPath());
    ASSERT_EQ(info.mqttPort(), 4002);

    writeFile("[General]\nim_url=https://127.0.0.1:5001\nmqtt_url=localhost\nmqtt_port=5002\n");
    info.reload();
    EXPECT_EQ(info.imUrl(), QStringLiteral("https://127.0.0.1:5001"));
    EXPECT_EQ(info.mqttHost(), QStringLiteral("localhost"));
    EXPECT_EQ(info.mqttPort(), 5002);
    // The second file has no service_account_id. A reload that only overlaid the keys it finds
    // would still give 77 here.
    EXPECT_EQ(info.serviceAccountId(), -1);

    ASSERT_TRUE(QFile::remove(iniPath()));
    info.reload();
    EXPECT_FALSE(info.isLoaded());
    EXPECT_EQ(info.mqttPort(), 8883);
    EXPECT_EQ(info.serverName(), QString::fromUtf8("无"));
}
