/*
 * Prepares the signed-in state every REST call test starts from. The base HTTP fixture comes up
 * first, since the fake routes are built on its server and address; the routes and the HTTP client
 * are then given the same token. The suite shares one static routes object, which SetUp replaces
 * for each test.
 */
#include "RestApiTestSupport.h"

#include "app/AppSignals.h"
#include "network/HttpController.h"

#include <QDir>
#include <QMetaObject>

namespace velmora::test {

const char kAccountIdKey[] = "Qw9pZr2Lk5Vn8Xb1Jt6Hc3Ys";
const char kAccessToken[] = "access-token-1";

CipherSettings testCipherSettings()
{
    return CipherSettings(QByteArray(), QByteArray(), QByteArray(kAccountIdKey));
}

void tick(int n)
{
    for (int i = 0; i < n; ++i)
        emit AppSignals::instance()->tick();
}

FakeImRoutes *RestApiTest::s_routes = nullptr;

void RestApiTest::SetUpTestSuite()
{
    LogCapture::showSensitiveCategory();
    HttpTest::SetUpTestSuite();
}

void RestApiTest::TearDownTestSuite()
{
    // The routes were built on the base fixture's fake, so they go before it is taken down.
    delete s_routes;
    s_routes = nullptr;
    HttpTest::TearDownTestSuite();
}

void RestApiTest::SetUp()
{
    HttpTest::SetUp();
    // A fatal failure in the base only leaves the base's own SetUp, so it has to be asked for
    // here.
    if (HasFatalFailure())
        return;
    // Routes of its own for each test: what an earlier one sent is not counted again.
    delete s_routes;
    s_routes = new FakeImRoutes(fake(), base().toStdString(), kAccountIdKey);
    routes().install();
    routes().setToken(kAccessToken);
    HttpController::instance()->setUserAgent(QStringLiteral("client-1"));
    HttpController::instance()->setTokens(QString::fromLatin1(kAccessToken), QStringLiteral("refresh-token-1"));
}

QString RestApiTest::tempPath(const QString &name)
{
    return QDir::tempPath() + QLatin1Char('/') + name;
}

std::vector<FakeRequest> RestApiTest::received(const std::string &method, const std::string &path)
{
    return fake().requests(method, path);
}

} // namespace velmora::test
