// The local demo service as scripts/run starts it (scripts/demo-service): two headless
// clients sign in with the sign-in it prints and chat, its key and settings files are
// private, the workbench and the enterprise's web app are there, and stopping it leaves no
// process. Killed and started again, it keeps what its clients keep, and they go on. And
// scripts/run around it: with a server set up it starts the program alone; without one it
// runs the program in a demo profile and stops the demo when the program ends or the
// script is interrupted; run again under a running velmora, it brings that one forward and
// keeps the service running for it.

#include "ChildLink.h"
#include "ChildProcess.h"
#include "FakeImServiceMode.h"
#include "JourneyClient.h"
#include "ParentBoundProcess.h"
#include "PeerLaunch.h"
#include "SignalWait.h"
#include "TestBedChecks.h"
#include "ToolRun.h"

#include "business/db/DatabaseService.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

using namespace velmora::test;

namespace {

constexpr int kWaitMs = 60000 * kSlowdown;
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
    // A person of the demo's address book (drawn again from its kept seed) who is none of
    // the signing-in accounts; 0 when there is none.
    static qint64 colleagueWithoutAccount(const QString &dir, const QJsonArray &accounts)
    {
        std::vector<int64_t> ids;
        for (const QJsonValue &account : accounts)
            ids.push_back(int64_t(account.toObject().value("id").toDouble()));
        const uint64_t seed = contents(dir + QStringLiteral("/service/seed")).trimmed().toULongLong();
        const GeneratedBook book = accountsAddressBook(ids, 40, seed);
        for (const velmora::proto::Staff &member : book.book.staffs()) {
            if (std::find(ids.cbegin(), ids.cend(), member.account_id()) == ids.cend())
                return member.account_id();
        }
        return 0;
    }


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

    // The demo's velmora starts the workbench from its own folder; the enterprise's web app
    // serves its page.
    EXPECT_EQ(QFileInfo(dir + QStringLiteral("/bin/workbench")).canonicalFilePath(),
              QFileInfo(QStringLiteral(VM_BUILD_DIR "/velmora/workbench")).canonicalFilePath());
    const QUrl webApp(ready.value("webApp").toString());
    ASSERT_EQ(webApp.host(), QStringLiteral("127.0.0.1")) << webApp.toString().toStdString();
    httplib::Client page("127.0.0.1", webApp.port());
    const httplib::Result fetched = page.Get(webApp.path().toStdString().c_str());
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->status, 200);
    EXPECT_NE(fetched->body.find("vm_platform_action_auth"), std::string::npos);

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

    // A colleague the address book lists without an account is not activated: the client
    // refuses a message to them at once, with its tip, instead of failing to encrypt it.
    const qint64 colleague = colleagueWithoutAccount(dir, accounts);
    ASSERT_NE(colleague, 0);
    const QString hello = QStringLiteral("hello, colleague");
    one->command({{"cmd", "sendText"}, {"to", double(colleague)}, {"text", hello}});
    EXPECT_FALSE(
        one->waitFor(QStringLiteral("message"), {{"text", "Recipient is not activated, can't send message"}}, kWaitMs)
            .isEmpty());
    EXPECT_FALSE(one->waitFor(QStringLiteral("message"), {{"text", hello}, {"state", "FAILED"}}, kWaitMs).isEmpty());
    EXPECT_EQ(one->finish(), 0);
    EXPECT_EQ(two->finish(), 0);

    // Stopped as scripts/run stops it.
    ASSERT_EQ(::kill(pid_t(demo.pid()), SIGTERM), 0);
    EXPECT_EQ(demo.finish(kWaitMs), 0);
    EXPECT_TRUE(processGone(brokerPid));
}

// Without the built workbench the demo does not start, and says what to build.
TEST_F(DemoService, AStartWithoutTheWorkbenchFailsNamingIt)
{
    const QString build = QDir::tempPath() + QStringLiteral("/build");
    ASSERT_TRUE(QDir().mkpath(build + QStringLiteral("/tests/support/fakeim")));
    ASSERT_TRUE(QDir().mkpath(build + QStringLiteral("/velmora")));
    ASSERT_TRUE(QFile::link(QStringLiteral(VM_BUILD_DIR "/tests/support/fakeim/vm_fake_service"),
                            build + QStringLiteral("/tests/support/fakeim/vm_fake_service")));
    ASSERT_TRUE(QFile::link(QStringLiteral(VM_CLIENT_PATH), build + QStringLiteral("/velmora/velmora")));
    qunsetenv("VELMORA_PROGRAM");
    QProcess refused;
    refused.setProcessChannelMode(QProcess::MergedChannels);
    refused.start(demoScript(), {build});
    ASSERT_TRUE(refused.waitForFinished(kWaitMs));
    const QString output = QString::fromUtf8(refused.readAll());
    EXPECT_EQ(refused.exitCode(), 1) << output.toStdString();
    EXPECT_TRUE(output.contains(build + QStringLiteral("/velmora/workbench is not built"))) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(build + QStringLiteral("/demo/service.pid")));
}

// The demo's profile as the environment of a client: its HOME, XDG folders and TMPDIR.
QProcessEnvironment profileEnvironment(const QJsonObject &profile)
{
    QProcessEnvironment environment;
    for (auto it = profile.begin(); it != profile.end(); ++it)
        environment.insert(it.key(), it.value().toString());
    return environment;
}

// The rows of the client's message database (in the profile's data folder, for account)
// that hold text, read with the sqlcipher tool and key; -1 when the file does not
// open with that key.
int storedMessages(const QString &dataHome, double account, const QString &key, const QString &text)
{
    QString file;
    QDirIterator files(dataHome, {QStringLiteral("message.db")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.endsWith(QStringLiteral("/%1/db/message.db").arg(qint64(account))))
            file = path;
    }
    if (file.isEmpty())
        return -1;
    // A record keeps its text Base64-encoded in its JSON.
    const QByteArray script = "PRAGMA key = '" + key.toLatin1() + "';\nSELECT count(*) FROM message WHERE json LIKE '%"
                              + text.toUtf8().toBase64() + "%';\n";
    const ToolRun run = runTool(QStringLiteral("sqlcipher"), {file}, script);
    bool ok = false;
    const int rows = run.out.trimmed().split(QLatin1Char('\n')).last().toInt(&ok);
    return run.exitCode == 0 && ok ? rows : -1;
}

// The demo as a user meets it: stopped under its clients (killed, even) and started again.
class DemoRestart : public DemoService {
protected:
    void SetUp() override
    {
        qputenv("VELMORA_PROGRAM", demoProgram());
        start();
        ASSERT_FALSE(ready.isEmpty());
        profiles = layout.value("profiles").toArray();
        program = layout.value("program").toString();
        ASSERT_EQ(profiles.size(), 2);
    }

    void start()
    {
        demo = std::make_unique<ChildLink>(demoScript(), QStringList{QStringLiteral(VM_BUILD_DIR), dir},
                                           QStringLiteral("demo-%1").arg(++starts));
        layout = demo->waitFor(QStringLiteral("demo"), {}, kWaitMs);
        ready = demo->waitFor(QStringLiteral("ready"), {}, kWaitMs);
    }

    // The program the demo runs beside its own keys: the headless client here.
    virtual QByteArray demoProgram() const { return VM_CLIENT_PATH; }

    QJsonObject account(int n) const { return ready.value("accounts").toArray().at(n - 1).toObject(); }
    QString profileFile(int n, const char *variable, const QString &path) const
    {
        return profiles.at(n - 1).toObject().value(QLatin1String(variable)).toString() + path;
    }

    // The client in the demo's n-th profile, signed in as the n-th account.
    std::unique_ptr<ChildLink> clientInProfile(int n)
    {
        const QString ca = profileFile(n, "XDG_CONFIG_HOME", kConfigFolder + QStringLiteral("/service-ca.pem"));
        auto client = std::make_unique<ChildLink>(
            program,
            serverArguments(Peer::Server{ready.value("baseUrl").toString(), ca,
                                         quint16(ready.value("mqttPort").toInt()), QStringLiteral("127.0.0.1"),
                                         qint64(ready.value("serviceAccount").toDouble())}),
            QStringLiteral("client-%1-%2").arg(n).arg(++clients), profileEnvironment(profiles.at(n - 1).toObject()));
        EXPECT_FALSE(client->waitFor(QStringLiteral("ready"), {}, kWaitMs).isEmpty());
        const QJsonObject signedIn = client->call({{"cmd", "signIn"},
                                                   {"mobile", account(n).value("mobile")},
                                                   {"password", account(n).value("password")}},
                                                  QStringLiteral("signedIn"), kWaitMs);
        EXPECT_EQ(signedIn.value("event"), "signedIn") << QJsonDocument(signedIn).toJson().toStdString();
        return client;
    }

    // Rows of the n-th profile's message database holding text, opened with its account's key.
    int stored(int n, const QString &text) const
    {
        const double id = account(n).value("id").toDouble();
        return storedMessages(profileFile(n, "XDG_DATA_HOME", QString()), id,
                              velmora::DatabaseService::accountKey(int64_t(id)), text);
    }

    // Sends texts from one client to another until one arrives: the receiver learns of new
    // messages through the broker, to which it reconnects in its own time.
    static bool reachesAfterReconnect(ChildLink &from, ChildLink &to, double target)
    {
        for (int attempt = 1; attempt <= 12; ++attempt) {
            const QString text = QStringLiteral("are you back? %1").arg(attempt);
            from.command({{"cmd", "sendText"}, {"to", target}, {"text", text}});
            if (!to.waitFor(QStringLiteral("message"), {{"direction", "in"}, {"text", text}, {"state", "DECRYPTED"}}, 10000)
                     .isEmpty())
                return true;
        }
        return false;
    }

    void kill()
    {
        const qint64 brokerPid = qint64(ready.value("brokerPid").toDouble());
        ASSERT_EQ(::kill(pid_t(demo->pid()), SIGKILL), 0);
        EXPECT_EQ(demo->finish(kWaitMs), -1);
        EXPECT_TRUE(waitUntil([&] { return processGone(brokerPid); }, kWaitMs));
    }

    const QString dir = QDir::tempPath() + QStringLiteral("/demo");
    std::unique_ptr<ChildLink> demo;
    QJsonObject layout;
    QJsonObject ready;
    QJsonArray profiles;
    QString program;
    int starts = 0;
    int clients = 0;
};

TEST_F(DemoRestart, KilledAndStartedAgainItsClientsGoOnWithTheirHistory)
{
    auto one = clientInProfile(1);
    auto two = clientInProfile(2);
    ASSERT_FALSE(HasFailure());
    const double firstId = account(1).value("id").toDouble();
    const double secondId = account(2).value("id").toDouble();
    expectDelivered(*one, *two, "to", secondId, firstId, QStringLiteral("before the restart"));
    const QString cipherInfo = dir + QStringLiteral("/bin/cipherinfo.ini");
    const QByteArray keys = contents(cipherInfo);
    const QString ca = profileFile(1, "XDG_CONFIG_HOME", kConfigFolder + QStringLiteral("/service-ca.pem"));
    const QByteArray caBytes = contents(ca);
    const QJsonObject before = ready;

    kill();
    // Written while the service is down: it fails, as a send without a server does.
    const int mark = two->mark();
    two->command({{"cmd", "sendText"}, {"to", firstId}, {"text", "written while the service was down"}});
    const QJsonObject failed = two->waitFor(
        QStringLiteral("message"), {{"direction", "out"}, {"text", "written while the service was down"}, {"state", "FAILED"}},
        kWaitMs, mark);
    ASSERT_FALSE(failed.isEmpty());

    // Started again under its running clients: nothing they keep was made anew.
    start();
    ASSERT_FALSE(ready.isEmpty());
    EXPECT_EQ(ready.value("baseUrl"), before.value("baseUrl"));
    EXPECT_EQ(ready.value("mqttPort"), before.value("mqttPort"));
    EXPECT_EQ(contents(cipherInfo), keys);
    EXPECT_EQ(contents(ca), caBytes);
    EXPECT_EQ(stored(1, QStringLiteral("before the restart")), 1);
    EXPECT_EQ(stored(2, QStringLiteral("before the restart")), 1);

    // The user's resend carries the failed message; the clients reconnect on their own, and
    // the next notice brings the receiver everything waiting.
    const int resent = two->mark();
    two->command({{"cmd", "retry"}, {"id", failed.value("id")}});
    EXPECT_FALSE(two->waitFor(QStringLiteral("message"), {{"id", failed.value("id")}, {"state", "SENT"}}, kWaitMs, resent)
                     .isEmpty());
    EXPECT_TRUE(reachesAfterReconnect(*two, *one, firstId));
    EXPECT_FALSE(one->waitFor(QStringLiteral("message"),
                              {{"direction", "in"}, {"text", "written while the service was down"}, {"state", "DECRYPTED"}},
                              kWaitMs)
                     .isEmpty());
    EXPECT_TRUE(reachesAfterReconnect(*one, *two, secondId));
    ASSERT_TRUE(ready.contains("group"));
    EXPECT_EQ(ready.value("group"), before.value("group"));
    expectDelivered(*two, *one, "group", ready.value("group").toDouble(), secondId, QStringLiteral("hello again, team"));

    // A new start of the first client signs in again to its old history.
    EXPECT_EQ(one->finish(), 0);
    one = clientInProfile(1);
    expectDelivered(*two, *one, "to", firstId, secondId, QStringLiteral("welcome back"));
    EXPECT_EQ(one->finish(), 0);
    EXPECT_EQ(stored(1, QStringLiteral("before the restart")), 1);
    EXPECT_EQ(stored(1, QStringLiteral("welcome back")), 1);
    EXPECT_EQ(stored(1, QStringLiteral("no such text")), 0);
    // The key is what opens it.
    EXPECT_EQ(storedMessages(profileFile(1, "XDG_DATA_HOME", QString()), firstId, QStringLiteral("not the key"),
                             QStringLiteral("welcome back")),
              -1);
}

// What would have to be made anew under a running client is not: the start is refused and
// names the client.
TEST_F(DemoRestart, AStartThatWouldReplaceTheKeysOfARunningClientIsRefused)
{
    auto one = clientInProfile(1);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(::kill(pid_t(demo->pid()), SIGTERM), 0);
    EXPECT_EQ(demo->finish(kWaitMs), 0);
    ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/service/ca.pem")));

    QProcess refused;
    refused.setProcessChannelMode(QProcess::MergedChannels);
    refused.start(demoScript(), {QStringLiteral(VM_BUILD_DIR), dir});
    ASSERT_TRUE(refused.waitForFinished(kWaitMs));
    const QString output = QString::fromUtf8(refused.readAll());
    EXPECT_EQ(refused.exitCode(), 1) << output.toStdString();
    EXPECT_TRUE(output.contains(QString::number(one->pid()))) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("profile-1"))) << output.toStdString();

    // Once the client ended, the start makes what is missing.
    EXPECT_EQ(one->finish(), 0);
    start();
    EXPECT_FALSE(ready.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/service/ca.pem")));
}

// The README's restart under a running velmora: the program itself in the demo's first
// profile, with the screen probe, on the test's X server.
class DemoRestartUnderVelmora : public DemoRestart {
protected:
    QByteArray demoProgram() const override { return VM_BUILD_DIR "/velmora/velmora"; }

    // scripts/run --no-build on the demo, with no server set up.
    void startRun(ParentBoundProcess &run) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("BUILD_DIR"), QStringLiteral(VM_BUILD_DIR));
        environment.insert(QStringLiteral("VELMORA_DEMO_DIR"), dir);
        environment.insert(QStringLiteral("VELMORA_PROGRAM"), QString::fromUtf8(demoProgram()));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir::tempPath() + QStringLiteral("/user-config"));
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral(VM_SOURCE_DIR "/scripts/run"), {QStringLiteral("--no-build")});
        ASSERT_TRUE(run.waitForStarted(10000));
    }

    // The main window's visibility (QWindow::Visibility); -1 without one.
    static int mainWindowVisibility(JourneyClient &velmora)
    {
        for (const ScreenWindow &window : velmora.windows()) {
            if (window.file == QLatin1String("MainWindow.qml"))
                return window.visibility;
        }
        return -1;
    }

    // Closed as a person closes it: without a tray (none here) it is minimised.
    static bool closeMainWindow(JourneyClient &velmora)
    {
        return velmora.clickItem({{"className", "CloseButton"}, {"file", "MainWindow.qml"}})
               && waitUntil([&] { return mainWindowVisibility(velmora) == QWindow::Minimized; }, kWaitMs);
    }

    static bool broughtBack(JourneyClient &velmora)
    {
        return waitUntil([&] { return mainWindowVisibility(velmora) == QWindow::Windowed; }, kWaitMs);
    }

    // How often the program's broker connection came up, and whether it is up now.
    static int brokerConnections(JourneyClient &velmora)
    {
        return int(velmora.logLines().filter(QStringLiteral("[MQTT] Connected")).size());
    }
    static bool brokerConnected(JourneyClient &velmora)
    {
        const QStringList lines = velmora.logLines().filter(QRegularExpression(QStringLiteral("\\[MQTT\\] (Connected|Disconnected)")));
        return !lines.isEmpty() && lines.last().contains(QLatin1String("[MQTT] Connected"));
    }

    // Reads the script's output until it holds text or the script ended.
    static bool says(QProcess &run, QString *output, const QString &text)
    {
        waitUntil(
            [&] {
                *output += QString::fromUtf8(run.readAll());
                return output->contains(text) || run.state() == QProcess::NotRunning;
            },
            kWaitMs);
        *output += QString::fromUtf8(run.readAll());
        return output->contains(text);
    }
};

TEST_F(DemoRestartUnderVelmora, RunAgainBringsTheRunningVelmoraBackAndKeepsTheServiceForIt)
{
    JourneyClient velmora(program, QStringLiteral(VM_SCREENPROBE_FOLDER), profileEnvironment(profiles.at(0).toObject()),
                          QStringLiteral("velmora-1"));
    ASSERT_TRUE(velmora.ready()) << velmora.tail();
    ASSERT_TRUE(velmora.signInByPassword(account(1).value("mobile").toString().mid(3), account(1).value("password").toString()))
        << velmora.tail();
    ASSERT_TRUE(waitUntil([&] { return brokerConnected(velmora); }, kWaitMs)) << velmora.tail();
    ASSERT_TRUE(closeMainWindow(velmora)) << velmora.tail();
    const int connections = brokerConnections(velmora);

    // Killed under it, and started again as the README says.
    kill();
    ParentBoundProcess restart;
    startRun(restart);
    QString said;
    ASSERT_TRUE(says(restart, &said, QStringLiteral("keeps running for it"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("runs already on profile 1 (pid %1)").arg(velmora.pid()))) << said.toStdString();
    EXPECT_TRUE(broughtBack(velmora)) << "visibility " << mainWindowVisibility(velmora);
    EXPECT_TRUE(waitUntil([&] { return brokerConnections(velmora) > connections; }, kWaitMs)) << velmora.tail();
    const qint64 service = qint64(readJson(dir + QStringLiteral("/ready.json")).value("pid").toDouble());
    ASSERT_FALSE(processGone(service));
    // Watched for ten seconds: the service stays, and so does the connection.
    EXPECT_FALSE(waitUntil([&] { return processGone(service); }, 10000));
    EXPECT_TRUE(brokerConnected(velmora)) << velmora.tail();

    // Once more while the service runs: it joins the service and brings velmora forward.
    ASSERT_TRUE(closeMainWindow(velmora)) << velmora.tail();
    ParentBoundProcess again;
    startRun(again);
    ASSERT_TRUE(waitUntil([&] { return again.state() == QProcess::NotRunning; }, kWaitMs));
    const QString joined = QString::fromUtf8(again.readAll());
    EXPECT_EQ(again.exitCode(), 0) << joined.toStdString();
    EXPECT_TRUE(joined.contains(QStringLiteral("demo service runs already (pid %1)").arg(service))) << joined.toStdString();
    EXPECT_TRUE(broughtBack(velmora)) << "visibility " << mainWindowVisibility(velmora);
    EXPECT_FALSE(processGone(service));

    // The velmora it kept the service for ends, and the service with it.
    EXPECT_EQ(velmora.qmlWarnings(), QStringList());
    velmora.finish();
    EXPECT_TRUE(waitUntil([&] { return restart.state() == QProcess::NotRunning; }, kWaitMs)) << said.toStdString();
    EXPECT_EQ(restart.exitCode(), 0);
    EXPECT_TRUE(processGone(service));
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
