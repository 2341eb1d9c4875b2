// The local demo service as scripts/run starts it (scripts/demo-service): two headless
// clients sign in with the sign-in it prints and chat, its key and settings files are
// private, and stopping it leaves no process. And scripts/run around it: with a server set
// up it starts the program alone; without one it runs the program in a demo profile and
// stops the demo when the program ends or the script is interrupted.

#include "ChildLink.h"
#include "ParentBoundProcess.h"
#include "PeerLaunch.h"
#include "SignalWait.h"
#include "TestBedChecks.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <signal.h>
#include <sys/stat.h>

using namespace velmora::test;

namespace {

constexpr int kWaitMs = 60000;
const QString kConfigFolder = QStringLiteral("/Harbrook/velmora");

int modeOf(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(contents(path)).object();
}

QString demoScript()
{
    return QStringLiteral(VM_SOURCE_DIR "/scripts/demo-service");
}

class DemoService : public ::testing::Test {
protected:
    // vm_client from the demo's program folder (beside the demo's cipherinfo.ini), signed in
    // as the printed account.
    std::unique_ptr<ChildLink> signedInClient(const QString &program, const QString &ca, const QJsonObject &ready,
                                              const QJsonObject &account)
    {
        auto client = startJsonProgram(
            program, Peer::Server{ready.value("baseUrl").toString(), ca, quint16(ready.value("mqttPort").toInt())},
            QStringLiteral("client-%1").arg(account.value("id").toDouble()), kWaitMs);
        if (!client) {
            ADD_FAILURE() << "no ready event from " << program.toStdString();
            return nullptr;
        }
        const QJsonObject signedIn = client->call(
            {{"cmd", "signIn"}, {"mobile", account.value("mobile")}, {"password", account.value("password")}},
            QStringLiteral("signedIn"), kWaitMs);
        EXPECT_EQ(signedIn.value("event"), "signedIn") << QJsonDocument(signedIn).toJson().toStdString();
        EXPECT_EQ(signedIn.value("account"), account.value("id"));
        return client;
    }

    // Sends text and waits until the receiver stored it decrypted, from the sender.
    static void expectDelivered(ChildLink &from, ChildLink &to, const char *key, double target, double sender,
                                const QString &text)
    {
        from.command({{"cmd", "sendText"}, {key, target}, {"text", text}});
        const QJsonObject received =
            to.waitFor(QStringLiteral("message"), {{"direction", "in"}, {"text", text}, {"state", "DECRYPTED"}}, kWaitMs);
        EXPECT_FALSE(received.isEmpty()) << text.toStdString();
        EXPECT_EQ(received.value("from").toDouble(), sender) << text.toStdString();
    }
};

TEST_F(DemoService, ClientsChatWithThePrintedSignInAndStoppingLeavesNoProcess)
{
    // The demo's program is the headless client here: it runs beside the demo's own keys.
    qputenv("VELMORA_PROGRAM", VM_CLIENT_PATH);
    const QString dir = QDir::tempPath() + QStringLiteral("/demo");
    ChildLink demo(demoScript(), {QStringLiteral(VM_BUILD_DIR), dir}, QStringLiteral("demo"));
    const QJsonObject layout = demo.waitFor(QStringLiteral("demo"), {}, kWaitMs);
    const QJsonObject ready = demo.waitFor(QStringLiteral("ready"), {}, kWaitMs);
    ASSERT_FALSE(ready.isEmpty());
    EXPECT_EQ(qint64(ready.value("pid").toDouble()), demo.pid());
    const qint64 brokerPid = qint64(ready.value("brokerPid").toDouble());
    EXPECT_FALSE(processGone(brokerPid));

    // Keys and settings: made for this demo, owner-only; each profile names the service.
    EXPECT_EQ(modeOf(dir + QStringLiteral("/bin/cipherinfo.ini")), 0600);
    EXPECT_EQ(modeOf(dir + QStringLiteral("/service/server.key")), 0600);
    const QJsonArray profiles = layout.value("profiles").toArray();
    ASSERT_EQ(profiles.size(), 2);
    QStringList caFiles;
    for (const QJsonValue &profile : profiles) {
        const QString config = profile.toObject().value("XDG_CONFIG_HOME").toString() + kConfigFolder;
        SCOPED_TRACE(config.toStdString());
        EXPECT_TRUE(config.startsWith(dir + QLatin1Char('/')));
        const QString serverInfo = config + QStringLiteral("/serverinfo.ini");
        EXPECT_EQ(modeOf(serverInfo), 0600);
        const QSettings settings(serverInfo, QSettings::IniFormat);
        for (const char *key : {"account_url", "im_url", "work_bench_url"})
            EXPECT_EQ(settings.value(QLatin1String(key)).toString(), ready.value("baseUrl").toString()) << key;
        EXPECT_EQ(settings.value("mqtt_port").toInt(), ready.value("mqttPort").toInt());
        EXPECT_EQ(settings.value("service_account_id").toLongLong(), qint64(ready.value("serviceAccount").toDouble()));
        const QString ca = settings.value("ca_file").toString();
        EXPECT_TRUE(ca.startsWith(config + QLatin1Char('/')));
        EXPECT_EQ(modeOf(ca), 0600);
        EXPECT_EQ(contents(ca), contents(ready.value("ca").toString()));
        caFiles << ca;
    }
    EXPECT_NE(contents(dir + QStringLiteral("/bin/cipherinfo.ini")), QByteArray());
    ASSERT_FALSE(HasFailure());

    // The sign-in includes the address book, which only the demo's own account-id key opens.
    const QString program = layout.value("program").toString();
    EXPECT_EQ(program, dir + QStringLiteral("/bin/vm_client"));
    const QJsonArray accounts = ready.value("accounts").toArray();
    ASSERT_GE(accounts.size(), 2);
    const QJsonObject first = accounts.at(0).toObject();
    const QJsonObject second = accounts.at(1).toObject();
    auto one = signedInClient(program, caFiles.at(0), ready, first);
    auto two = signedInClient(program, caFiles.at(1), ready, second);
    ASSERT_FALSE(HasFailure());
    const double firstId = first.value("id").toDouble();
    const double secondId = second.value("id").toDouble();
    expectDelivered(*one, *two, "to", secondId, firstId, QStringLiteral("hello from the demo"));
    expectDelivered(*two, *one, "to", firstId, secondId, QStringLiteral("hello back"));
    ASSERT_TRUE(ready.contains("group"));
    expectDelivered(*one, *two, "group", ready.value("group").toDouble(), firstId, QStringLiteral("hello, team"));
    EXPECT_EQ(one->finish(), 0);
    EXPECT_EQ(two->finish(), 0);

    // Stopped as scripts/run stops it.
    ASSERT_EQ(::kill(pid_t(demo.pid()), SIGTERM), 0);
    EXPECT_EQ(demo.finish(kWaitMs), 0);
    EXPECT_TRUE(processGone(brokerPid));
}

// scripts/run with a stand-in for velmora that records the environment it got.
class ScriptsRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree.isValid());
        QFile stub(root + QStringLiteral("/velmora"));
        ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
        stub.write("#!/bin/sh\n"
                   "printf 'HOME=%s\\nXDG_CONFIG_HOME=%s\\n' \"$HOME\" \"$XDG_CONFIG_HOME\" > \"$STUB_OUT.part\"\n"
                   "echo \"PID=$$\" >> \"$STUB_OUT.part\"\n"
                   "mv \"$STUB_OUT.part\" \"$STUB_OUT\"\n"
                   "[ -z \"$STUB_STAYS\" ] || exec sleep 600\n");
        stub.close();
        ASSERT_TRUE(stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        ASSERT_TRUE(QDir().mkpath(configHome + kConfigFolder));
    }

    // scripts/run's environment; the stand-in writes what it saw to out.
    QProcessEnvironment environment(const QString &out, bool stubStays) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("BUILD_DIR"), QStringLiteral(VM_BUILD_DIR));
        environment.insert(QStringLiteral("VELMORA_DEMO_DIR"), demoDir);
        environment.insert(QStringLiteral("VELMORA_PROGRAM"), root + QStringLiteral("/velmora"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        environment.insert(QStringLiteral("STUB_OUT"), out);
        if (stubStays)
            environment.insert(QStringLiteral("STUB_STAYS"), QStringLiteral("1"));
        return environment;
    }

    static void start(QProcess &process, const QProcessEnvironment &environment, const QStringList &arguments)
    {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(VM_SOURCE_DIR "/scripts/run"), QStringList{QStringLiteral("--no-build")} + arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    void start(bool stubStays) { start(run, environment(stubOut, stubStays), {}); }

    static bool finished(QProcess &process)
    {
        return waitUntil([&process] { return process.state() == QProcess::NotRunning; }, kWaitMs);
    }
    bool finished() { return finished(run); }

    // scripts/run --second to its end; its exit code.
    int runSecond()
    {
        ParentBoundProcess second;
        start(second, environment(secondOut, false), {QStringLiteral("--second")});
        EXPECT_TRUE(finished(second));
        secondOutput = QString::fromUtf8(second.readAll());
        return second.exitCode();
    }

    // What the stand-in recorded, by name.
    static QMap<QString, QString> stubSaw(const QString &out)
    {
        QMap<QString, QString> seen;
        for (const QByteArray &line : contents(out).split('\n')) {
            const int eq = line.indexOf('=');
            if (eq > 0)
                seen.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
        }
        return seen;
    }

    QTemporaryDir tree;
    const QString root = tree.path();
    const QString configHome = root + QStringLiteral("/config");
    const QString demoDir = root + QStringLiteral("/demo");
    const QString stubOut = root + QStringLiteral("/stub.out");
    const QString secondOut = root + QStringLiteral("/second.out");
    QString secondOutput;
    ParentBoundProcess run;
};

TEST_F(ScriptsRun, WithAServerSetUpStartsTheProgramAloneWithTheUsersSettings)
{
    QFile serverInfo(configHome + kConfigFolder + QStringLiteral("/serverinfo.ini"));
    ASSERT_TRUE(serverInfo.open(QIODevice::WriteOnly));
    serverInfo.write("[General]\naccount_url=https://server.example\n");
    serverInfo.close();
    start(false);
    ASSERT_TRUE(finished());
    const QString output = QString::fromUtf8(run.readAll());
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_EQ(stubSaw(stubOut).value(QStringLiteral("XDG_CONFIG_HOME")), configHome);
    EXPECT_FALSE(QFileInfo::exists(demoDir));
    EXPECT_FALSE(output.contains(QLatin1String("password"))) << output.toStdString();
}

// Without a server set up the program runs in the demo's first profile; the demo stops when
// the program ends, or when the script is terminated while the program runs.
TEST_F(ScriptsRun, WithoutAServerRunsTheProgramOnTheDemoAndStopsIt)
{
    for (const bool terminated : {false, true}) {
        SCOPED_TRACE(terminated ? "terminated" : "program ends");
        QFile::remove(stubOut);
        start(terminated);
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(stubOut) || run.state() == QProcess::NotRunning; },
                              kWaitMs))
            << run.readAll().toStdString();
        const QMap<QString, QString> seen = stubSaw(stubOut);
        const QJsonObject ready = readJson(demoDir + QStringLiteral("/ready.json"));
        ASSERT_FALSE(ready.isEmpty()) << run.readAll().toStdString();
        const QString demoConfig = seen.value(QStringLiteral("XDG_CONFIG_HOME"));
        EXPECT_EQ(demoConfig, demoDir + QStringLiteral("/profile-1/config"));
        EXPECT_EQ(seen.value(QStringLiteral("HOME")), demoDir + QStringLiteral("/profile-1/home"));
        const QSettings settings(demoConfig + kConfigFolder + QStringLiteral("/serverinfo.ini"), QSettings::IniFormat);
        EXPECT_EQ(settings.value("account_url").toString(), ready.value("baseUrl").toString());
        // The user's configuration folder got nothing.
        EXPECT_TRUE(QDir(configHome + kConfigFolder).isEmpty());

        if (terminated) {
            // A second client on the running demo: the second profile, the same service.
            EXPECT_EQ(runSecond(), 0) << secondOutput.toStdString();
            const QString secondConfig = stubSaw(secondOut).value(QStringLiteral("XDG_CONFIG_HOME"));
            EXPECT_EQ(secondConfig, demoDir + QStringLiteral("/profile-2/config"));
            const QSettings secondSettings(secondConfig + kConfigFolder + QStringLiteral("/serverinfo.ini"),
                                           QSettings::IniFormat);
            EXPECT_EQ(secondSettings.value("account_url").toString(), ready.value("baseUrl").toString());
            ASSERT_EQ(::kill(pid_t(run.processId()), SIGTERM), 0);
        }
        ASSERT_TRUE(finished());
        const QString output = QString::fromUtf8(run.readAll());
        EXPECT_EQ(run.exitCode(), terminated ? 143 : 0) << output.toStdString();
        for (const QJsonValue &value : ready.value("accounts").toArray()) {
            const QJsonObject account = value.toObject();
            for (const char *key : {"password", "smsCode"})
                EXPECT_TRUE(output.contains(account.value(QLatin1String(key)).toString())) << output.toStdString();
            EXPECT_TRUE(output.contains(account.value("mobile").toString().mid(3))) << output.toStdString();
        }
        for (const qint64 pid : {qint64(ready.value("pid").toDouble()), qint64(ready.value("brokerPid").toDouble()),
                                 seen.value(QStringLiteral("PID")).toLongLong()})
            EXPECT_TRUE(processGone(pid)) << pid;
    }
    // No demo runs any more: a second client has nothing to join.
    EXPECT_EQ(runSecond(), 1) << secondOutput.toStdString();
}

} // namespace
