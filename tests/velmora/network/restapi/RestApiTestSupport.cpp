#include "RestApiTestSupport.h"

#include "app/AppSignals.h"
#include "network/HttpController.h"
#include "network/NetworkMonitor.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMetaObject>

namespace velmora::test {

const char kAccountIdKey[] = "Qw9pZr2Lk5Vn8Xb1Jt6Hc3Ys";
const char kAccessToken[] = "access-token-1";

CipherSettings testCipherSettings()
{
    return CipherSettings(QByteArray(), QByteArray(), QByteArray(kAccountIdKey));
}

namespace {

std::mutex g_logMutex;
QStringList g_logLines;
QtMessageHandler g_previousHandler = nullptr;

void captureMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    const QString category = QString::fromLatin1(context.category ? context.category : "default");
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logLines << category + QLatin1Char('|') + message;
}

} // namespace

LogCapture::LogCapture()
{
    // The sensitive category is off in the product; here its lines are checked too.
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.sensitive.debug=true"));
    g_previousHandler = qInstallMessageHandler(&captureMessage);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(g_previousHandler);
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logLines.clear();
}

QStringList LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_logLines;
}

bool LogCapture::contains(const QString &text, const QString &category) const
{
    const QString prefix = category + QLatin1Char('|');
    for (const QString &line : lines()) {
        if (line.startsWith(prefix) && line.contains(text))
            return true;
    }
    return false;
}

bool LogCapture::anyContains(const QString &text) const
{
    for (const QString &line : lines()) {
        if (line.contains(text))
            return true;
    }
    return false;
}

void tick(int n)
{
    for (int i = 0; i < n; ++i)
        emit AppSignals::instance()->tick();
}

NetworkTestBed *RestApiTest::s_bed = nullptr;
FakeImRoutes *RestApiTest::s_routes = nullptr;

void RestApiTest::SetUpTestSuite()
{
    s_bed = new NetworkTestBed;
    s_routes = new FakeImRoutes(s_bed->fake(), s_bed->baseUrl().toStdString(), kAccountIdKey);
}

void RestApiTest::TearDownTestSuite()
{
    delete s_routes;
    s_routes = nullptr;
    delete s_bed;
    s_bed = nullptr;
}

void RestApiTest::SetUp()
{
    ASSERT_TRUE(s_bed->ok());
    fake().clearRoutes();
    fake().clearRequests();
    routes().install();
    routes().setToken(kAccessToken);
    HttpController::instance()->setUserAgent(QStringLiteral("client-1"));
    HttpController::instance()->setTokens(QString::fromLatin1(kAccessToken), QStringLiteral("refresh-token-1"));
    presentConnectedNetwork();
    NetworkMonitor::instance()->checkAccessibility();
    ASSERT_TRUE(NetworkMonitor::instance()->isAccessible());
    drainHttpThreads();
}

void RestApiTest::TearDown()
{
    HttpController::instance()->logout();
    fake().releaseHeld();
}

QString RestApiTest::tempPath(const QString &name)
{
    return QDir::tempPath() + QLatin1Char('/') + name;
}

bool RestApiTest::writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray RestApiTest::readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<FakeRequest> RestApiTest::received(const std::string &method, const std::string &path)
{
    return fake().requests(method, path);
}

} // namespace velmora::test
