// The standalone fake service program, driven the way end-to-end runs drive it: routes on
// standard input, requests read back from standard output, the client trusting the CA the
// program made; and the in-process service stopping straight after it started.

#include "HttpTestSupport.h"

#include "SignalWait.h"
#include "network/ApiPaths.h"
#include "network/HttpController.h"
#include "network/HttpRequest.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using namespace velmora;
using namespace velmora::test;

namespace {

// The value after "key " on a line of the program's output, once it appeared.
QString waitForLine(QProcess &process, QByteArray &output, const QByteArray &key)
{
    QString value;
    waitUntil([&] {
        output += process.readAllStandardOutput();
        for (const QByteArray &line : output.split('\n')) {
            if (line.startsWith(key + ' '))
                value = QString::fromUtf8(line.mid(key.size() + 1)).trimmed();
        }
        return !value.isEmpty();
    });
    return value;
}

} // namespace

TEST(FakeServiceProgram, ServesRoutesFromStdinAndPrintsRequests)
{
    presentConnectedNetwork();
    QProcess program;
    const QString dir = QDir::tempPath() + QStringLiteral("/standalone");
    QDir().mkpath(dir);
    program.start(QStringLiteral(VM_FAKE_SERVICE_PATH), {QStringLiteral("--dir"), dir});
    ASSERT_TRUE(program.waitForStarted());
    QByteArray output;
    const QString port = waitForLine(program, output, "port");
    const QString caPath = waitForLine(program, output, "ca");
    ASSERT_FALSE(port.isEmpty());
    QFile ca(caPath);
    ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
    ASSERT_TRUE(trustOnlyCa(ca.readAll()));
    // The token goes only to the configured servers: the program is all of them.
    ASSERT_TRUE(writeServerInfo(QStringLiteral("https://127.0.0.1:") + port));

    program.write(R"({"method":"GET","path":"/v1/groups/get/all/-1","status":200,"body":"{\"n\":7}"})" "\n");
    HttpController::instance()->setTokens(QStringLiteral("acc"), QStringLiteral("ref"));
    auto outcomes = Outcomes::make();
    // The route line may still be on its way: ask until it is in place.
    ASSERT_TRUE(waitUntil([&] {
        auto attempt = Outcomes::make();
        HttpRequest(QStringLiteral("https://127.0.0.1:") + port, ApiGroupsAll).get(attempt->success(), attempt->failure());
        if (!attempt->waitFor(1) || attempt->successes().empty())
            return false;
        outcomes = attempt;
        return true;
    }, 10000));
    EXPECT_EQ(outcomes->successes()[0].payload.toJsonObject().value("n").toInt(), 7);

    QJsonObject logged;
    ASSERT_TRUE(waitUntil([&] {
        output += program.readAllStandardOutput();
        for (const QByteArray &line : output.split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("path").toString() == QLatin1String("/v1/groups/get/all/-1")
                && o.value("headers").toObject().contains(QStringLiteral("Authorization")))
                logged = o;
        }
        return !logged.isEmpty();
    }));
    EXPECT_EQ(logged.value("method").toString(), QStringLiteral("GET"));
    EXPECT_EQ(logged.value("headers").toObject().value("Authorization").toString(), QStringLiteral("Bearer acc"));

    program.closeWriteChannel(); // the end of its input ends the program
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
}

// A service stopped straight after it started (a test that never calls it) must still stop:
// the stop may not be lost before the server's accept loop has begun.
TEST(FakeServiceLifetime, StopsRightAfterStarting)
{
    const QString dir = QDir::tempPath() + QStringLiteral("/fake-service-lifetime");
    ASSERT_TRUE(QDir().mkpath(dir));
    TestPki pki(dir.toStdString());
    ASSERT_TRUE(pki.ok());
    for (int round = 0; round < 200; ++round) {
        FakeService service(pki);
        ASSERT_TRUE(service.start());
        service.stop();
    }
}
