/*
 * Checks how requests carry, renew and lose the bearer token, by driving the HTTP layer against a
 * fake service and reading back what that service received. A test scripts answers with
 * `acceptOnly` and `renewal`, sends through `HttpRequest`, and waits on a shared `Outcomes` before
 * it looks at results, because replies arrive asynchronously. The fixture gives the tests a known
 * starting pair of tokens and counts the signal for failed renewals. Controller, signals and
 * application events are process-wide singletons, so expectations on the token generation are
 * taken relative to a value read beforehand.
 */
#include "HttpTestSupport.h"

#include "LogCapture.h"

#include "SignalWait.h"
#include "app/AppSignals.h"
#include "network/ApiPaths.h"
#include "network/HttpController.h"
#include "network/HttpRequest.h"
#include "network/HttpSignals.h"
#include "network/HttpWorker.h"
#include "util/base/LogHandler.h"

#include <QDir>
#include <QFile>

#include <atomic>

using namespace velmora;
using namespace velmora::test;

namespace {

// The target under which a request for `ApiGroupsAll` reaches the fake service, used both to
// script the answer and to count the requests.
const char kApiPath[] = "/v1/groups/get/all/-1";
// The refresh token is the last path segment, so the trailing star lets one route answer whatever
// token is sent.
const char kRefreshPrefix[] = "/accounts/refresh/token/*";

// Answers 200 only to the bearer token `accepted`, 401 with a coded body otherwise.
FakeService::Handler acceptOnly(const std::string &accepted, const std::string &rejectionText = "token expired")
{
    // Both strings are captured by value because the handler runs after this function has
    // returned, when references to the arguments could already dangle.
    return [accepted, rejectionText](const FakeRequest &r) {
        if (r.header("Authorization") == "Bearer " + accepted)
            return FakeResponse::json(200, "{\"ok\":1}");
        return FakeResponse::codedError(401, 40101, rejectionText);
    };
}

// The tokens are pasted into the JSON without escaping, so they may not contain quotes or
// backslashes. An empty `refresh` still gives valid JSON, which the failed-renewal test relies on.
FakeResponse renewal(const std::string &access, const std::string &refresh)
{
    return FakeResponse::json(200, "{\"access_token\":\"" + access + "\",\"refresh_token\":\"" + refresh + "\"}");
}

// Gives the tests the same starting tokens and a live count of renewal failures, and undoes the
// signal connection afterwards.
class HttpToken : public HttpTest {
protected:
    void SetUp() override
    {
        HttpTest::SetUp();
        controller = HttpController::instance();
        controller->setUserAgent(QStringLiteral("dev-1"));
        // The slash and plus in the refresh token would change the meaning of a URL if sent raw.
        // They make the encoding visible: `old/refresh+1` has to arrive as `old%2Frefresh%2B1`.
        controller->setTokens(QStringLiteral("old-access"), QStringLiteral("old/refresh+1"));
        refreshErrors = std::make_shared<std::atomic<int>>(0);
        // The connection has no receiver object, so the lambda runs in whichever thread emits,
        // hence the atomic. It holds its own share of the counter, which therefore stays valid
        // even for an emission that overlaps the end of the test.
        connection = QObject::connect(HttpSignals::instance(), &HttpSignals::tokenRefreshError,
                                      [errors = refreshErrors] { ++*errors; });
    }

    void TearDown() override
    {
        // `HttpSignals` outlives the fixture, so a connection left in place would go on counting
        // during later tests.
        QObject::disconnect(connection);
        HttpTest::TearDown();
    }

    // Returns before the reply is in. Several calls may share one `outcomes`, whose counts then
    // add up across them.
    void getApi(const std::shared_ptr<Outcomes> &outcomes)
    {
        HttpRequest(base(), ApiGroupsAll).get(outcomes->success(), outcomes->failure());
    }

    size_t apiCount() const { return fake().requestCount("GET", kApiPath); }
    size_t refreshCount() const { return fake().requestCount("GET", kRefreshPrefix); }

    HttpController *controller = nullptr;
    std::shared_ptr<std::atomic<int>> refreshErrors;
    QMetaObject::Connection connection;
};

} // namespace

TEST_F(HttpToken, RejectedTokenIsRenewedOnceAndTheRequestSentAgain)
{
    fake().on("GET", kApiPath, acceptOnly("new-access"));
    fake().on("GET", kRefreshPrefix, renewal("new-access", "new-refresh"));
    // Read before the request, since earlier tests may already have advanced the generation of the
    // shared controller.
    const int generation = controller->currentTokenGeneration();
    auto outcomes = Outcomes::make();
    getApi(outcomes);
    ASSERT_TRUE(outcomes->waitFor(1));
    ASSERT_EQ(outcomes->successes().size(), 1u);
    EXPECT_EQ(outcomes->successes()[0].payload.toJsonObject().value("ok").toInt(), 1);
    EXPECT_EQ(controller->currentTokenGeneration(), generation + 1);
    EXPECT_EQ(*refreshErrors, 0);

    const std::vector<FakeRequest> requests = fake().requests();
    // Three requests in a fixed order: the rejected one, the renewal, and the resend. The
    // index-based checks below depend on this.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer old-access");
    const FakeRequest &refresh = requests[1];
    EXPECT_EQ(refresh.target, "/accounts/refresh/token/old%2Frefresh%2B1");
    // The renewal identifies itself by the token in its path, so the rejected access token is not
    // sent along.
    EXPECT_FALSE(refresh.hasHeader("Authorization"));
    EXPECT_EQ(refresh.header("Connection"), "close");
    EXPECT_NE(refresh.header("User-Agent").find(" dev-1 "), std::string::npos);
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer new-access");
}

TEST_F(HttpToken, ConcurrentRejectionsShareOneRenewal)
{
    fake().on("GET", kApiPath, acceptOnly("new-access"));
    fake().on("GET", kRefreshPrefix, renewal("new-access", "new-refresh"));
    auto outcomes = Outcomes::make();
    // The three requests start without waiting for one another, so they go out with the old token.
    // Three rejections plus three resends make 6 API requests, against a single renewal.
    for (int i = 0; i < 3; ++i)
        getApi(outcomes);
    ASSERT_TRUE(outcomes->waitFor(3));
    EXPECT_EQ(outcomes->successes().size(), 3u);
    EXPECT_EQ(refreshCount(), 1u);
    EXPECT_EQ(apiCount(), 6u);
}

TEST_F(HttpToken, RejectionAfterTheResendIsDelivered)
{
    // Neither the old nor the renewed token matches `nobody`, so the resend is rejected as well.
    // The expected counts of two API requests and one renewal show that a second 401 ends the
    // request instead of starting another round.
    fake().on("GET", kApiPath, acceptOnly("nobody"));
    fake().on("GET", kRefreshPrefix, renewal("new-access", "new-refresh"));
    auto outcomes = Outcomes::make();
    getApi(outcomes);
    ASSERT_TRUE(outcomes->waitFor(1));
    ASSERT_EQ(outcomes->failures().size(), 1u);
    EXPECT_EQ(outcomes->failures()[0].error, QNetworkReply::AuthenticationRequiredError);
    EXPECT_EQ(outcomes->failures()[0].status, 401);
    EXPECT_EQ(refreshCount(), 1u);
    EXPECT_EQ(apiCount(), 2u);
}

TEST_F(HttpToken, FailedRenewalIsAnnouncedAndKeepsTheTokens)
{
    struct Case {
        const char *what;
        FakeResponse answer;
    };
    // The first answer is well-formed and even carries a usable access token, yet it counts as a
    // failure because the refresh token is empty. Taking only half of the pair would leave nothing
    // to renew with next time.
    const Case cases[] = {
        {"empty refresh token", renewal("new-access", "")},
        {"not JSON", FakeResponse::garbled()},
        {"server error", FakeResponse::codedError(500, 1, "down")},
    };
    for (const Case &c : cases) {
        // Clears what the previous case left, so that the counts and `requests()[0]` below refer
        // to this case alone.
        fake().clearRequests();
        fake().on("GET", kApiPath, acceptOnly("new-access"));
        fake().on("GET", kRefreshPrefix, c.answer);
        const int generation = controller->currentTokenGeneration();
        const int errorsBefore = *refreshErrors;
        auto outcomes = Outcomes::make();
        getApi(outcomes);
        ASSERT_TRUE(outcomes->waitFor(1)) << c.what;
        ASSERT_EQ(outcomes->failures().size(), 1u) << c.what;
        EXPECT_EQ(outcomes->failures()[0].error, QNetworkReply::AuthenticationRequiredError) << c.what;
        EXPECT_EQ(*refreshErrors, errorsBefore + 1) << c.what;
        EXPECT_EQ(controller->currentTokenGeneration(), generation) << c.what;
        EXPECT_EQ(apiCount(), 1u) << c.what;
        // From the second case on, this also proves that the failure before it left the old access
        // token in place.
        EXPECT_EQ(fake().requests()[0].header("Authorization"), "Bearer old-access") << c.what;
    }
}

// The token goes only to the service's own servers: another host name, or another port
// of the same address, gets the request without it, and its 401 renews nothing.
TEST_F(HttpToken, RequestsToOtherHostsGoWithoutTheToken)
{
    // Shares the PKI of the main service, so TLS is set up alike and the port is what tells the
    // two apart.
    FakeService other(s_bed->pki());
    ASSERT_TRUE(other.start());
    const int generation = controller->currentTokenGeneration();
    struct Case {
        const char *what;
        FakeService &service;
        QString base;
    };
    const Case cases[] = {
        {"another host name", fake(), QString::fromStdString(fake().baseUrl("localhost"))},
        {"another port", other, QString::fromStdString(other.baseUrl())},
    };
    for (const Case &c : cases) {
        c.service.clearRequests();
        // The service would accept the token currently held, so a 401 here can only mean that the
        // token was not sent.
        c.service.on("GET", kApiPath, acceptOnly("old-access"));
        // The renewal would succeed if it were tried, so a count of zero means that none was
        // started.
        fake().on("GET", kRefreshPrefix, renewal("new-access", "new-refresh"));
        auto outcomes = Outcomes::make();
        HttpRequest(c.base, ApiGroupsAll).get(outcomes->success(), outcomes->failure());
        ASSERT_TRUE(outcomes->waitFor(1)) << c.what;
        ASSERT_EQ(outcomes->failures().size(), 1u) << c.what;
        EXPECT_EQ(outcomes->failures()[0].status, 401) << c.what;
        ASSERT_EQ(c.service.requestCount("GET", kApiPath), 1u) << c.what;
        EXPECT_FALSE(c.service.requests()[0].hasHeader("Authorization")) << c.what;
        EXPECT_EQ(refreshCount(), 0u) << c.what;
    }
    EXPECT_EQ(controller->currentTokenGeneration(), generation);

    // The configured server itself still gets it; plain HTTP to any host stays refused.
    auto outcomes = Outcomes::make();
    // The handler from the first case is still installed on the main service and accepts
    // `old-access`, so success shows that the token was both kept and sent.
    getApi(outcomes);
    ASSERT_TRUE(outcomes->waitFor(1));
    EXPECT_EQ(outcomes->successes().size(), 1u);
    // Snapshot taken before the plain HTTP attempt, to show that the refusal happens locally,
    // without the service seeing a request.
    const size_t otherRequests = other.requestCount();
    const QString plain = QString::fromStdString(other.baseUrl()).replace("https://", "http://");
    HttpRequest(plain, ApiGroupsAll).get(outcomes->success(), outcomes->failure());
    // `outcomes` is cumulative: the success above is the first entry and this refusal the second.
    ASSERT_TRUE(outcomes->waitFor(2));
    ASSERT_EQ(outcomes->failures().size(), 1u);
    EXPECT_EQ(outcomes->failures()[0].error, QNetworkReply::InsecureRedirectError);
    drainHttpThreads();
    EXPECT_EQ(other.requestCount(), otherRequests);

    // With no token held, a request to another host is not refused for lacking one.
    controller->setTokens({}, {});
    // Replaces the token check with an unconditional 200, so this request fails only if the client
    // itself refuses to send it.
    other.on("GET", kApiPath, FakeResponse::json(200, "{\"ok\":1}"));
    HttpRequest(QString::fromStdString(other.baseUrl()), ApiGroupsAll).get(outcomes->success(), outcomes->failure());
    ASSERT_TRUE(outcomes->waitFor(3));
    EXPECT_EQ(outcomes->successes().size(), 2u);
    other.stop();
}

TEST_F(HttpToken, RenewalThatNeverAnswersEndsAfterSixTicks)
{
    LogCapture log;
    fake().on("GET", kApiPath, acceptOnly("new-access"));
    fake().on("GET", kRefreshPrefix, FakeResponse::never());
    auto outcomes = Outcomes::make();
    getApi(outcomes);
    // The ticks may start only once the renewal is under way, otherwise some could pass before
    // there is anything to time out.
    ASSERT_TRUE(waitUntil([this] { return refreshCount() == 1; }));

    // Five ticks leave the renewal, and with it the request, open.
    for (int i = 0; i < 5; ++i)
        emit AppSignals::instance()->tick();
    // Five of six ticks leave one, so this line in the log confirms that the fifth was handled.
    // Checking for the absence of a timeout before that would prove nothing.
    ASSERT_TRUE(waitUntil([&log] { return log.contains("Token refresh still waiting for its answer, 1 ticks left"); }));
    EXPECT_FALSE(log.contains("Token refresh timed out"));
    EXPECT_EQ(outcomes->count(), 0u);

    emit AppSignals::instance()->tick();
    ASSERT_TRUE(outcomes->waitFor(1));
    EXPECT_TRUE(log.contains("Token refresh timed out"));
    ASSERT_EQ(outcomes->failures().size(), 1u);
    EXPECT_EQ(outcomes->failures()[0].error, QNetworkReply::AuthenticationRequiredError);
    EXPECT_EQ(*refreshErrors, 1);
    // The original request is not repeated after the timeout; its first 401 is what the caller
    // gets.
    EXPECT_EQ(apiCount(), 1u);
}

TEST_F(HttpToken, LogoutDropsBothTokens)
{
    // The service would still accept the old token, so a request that wrongly kept it would
    // succeed and be noticed.
    fake().on("GET", kApiPath, acceptOnly("old-access"));
    emit AppSignals::instance()->appLogout();
    drainHttpThreads();
    EXPECT_FALSE(controller->hasAccessToken());
    EXPECT_FALSE(controller->hasRefreshToken());
    auto outcomes = Outcomes::make();
    getApi(outcomes);
    ASSERT_TRUE(outcomes->waitFor(1));
    ASSERT_EQ(outcomes->failures().size(), 1u);
    EXPECT_EQ(outcomes->failures()[0].status, 401);
    drainHttpThreads();
    // The 401 reported above was produced on the client side, as no request reached the service.
    // This differs from a request to another host, which is sent even when no token is held.
    EXPECT_EQ(fake().requestCount(), 0u);
}

TEST_F(HttpToken, StreamedBodyIsSentAgainFromItsStart)
{
    fake().on("PUT", "/v1/groups/operate", acceptOnly("new-access"));
    fake().on("GET", kRefreshPrefix, renewal("new-access", "new-refresh"));
    // A file, which the upload reads (a QBuffer would be read in place).
    QFile file(QDir::tempPath() + QStringLiteral("/upload"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("header|stream-body-0123456789");
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // `header|` is 7 bytes long, so the body is the 22 bytes after it. The resend has to return to
    // offset 7: offset 0 would add the header, and staying at the end would send nothing.
    file.seek(7); // the body starts where the caller left the device
    auto outcomes = Outcomes::make();
    HttpRequest(base(), ApiGroupOperate)
        .put(HttpPayload(HttpPayload::Raw, QByteArray(), &file), outcomes->success(), outcomes->failure());
    ASSERT_TRUE(outcomes->waitFor(1));
    ASSERT_EQ(outcomes->successes().size(), 1u);
    const std::vector<FakeRequest> requests = fake().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].body, "stream-body-0123456789");
    // Index 1 is the renewal, so the two uploads are found at 0 and 2.
    EXPECT_EQ(requests[2].body, "stream-body-0123456789");
}

TEST_F(HttpToken, RejectedDownloadIsNotSentAgain)
{
    fake().on("GET", "/v1/attachments/5", acceptOnly("new-access"));
    fake().on("GET", kRefreshPrefix, renewal("new-access", "new-refresh"));
    const QString path = QDir::tempPath() + QStringLiteral("/rejected-download");
    auto outcomes = Outcomes::make();
    HttpRequest(base(), ApiAttachment, QStringLiteral("5")).download(path, outcomes->success(), outcomes->failure());
    ASSERT_TRUE(outcomes->waitFor(1));
    ASSERT_EQ(outcomes->failures().size(), 1u);
    EXPECT_EQ(outcomes->failures()[0].error, QNetworkReply::AuthenticationRequiredError);
    EXPECT_EQ(fake().requestCount("GET", "/v1/attachments/5"), 1u);
    // The body of the 401 must not be left behind at the target path as if it were the downloaded
    // file.
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(HttpToken, NoSecretReachesTheLogFile)
{
    const QString logDir = QDir::tempPath() + QStringLiteral("/logs");
    QDir().mkpath(logDir);
    ASSERT_TRUE(LogHandler::install(logDir, QStringLiteral("velmora")));
    // Tokens and error texts in this test share one prefix, so a single search of the log covers
    // them. They pass through headers, the renewal path, its JSON answer and two error bodies.
    controller->setTokens(QStringLiteral("SECRET-ACCESS-1"), QStringLiteral("SECRET-REFRESH-1"));
    fake().on("GET", kApiPath, acceptOnly("SECRET-ACCESS-2", "SECRET-BODY-1"));
    fake().on("GET", kRefreshPrefix, renewal("SECRET-ACCESS-2", "SECRET-REFRESH-2"));
    fake().on("GET", "/api/v1/user/userinfo", FakeResponse::codedError(400, 4000, "SECRET-BODY-2"));
    auto outcomes = Outcomes::make();
    getApi(outcomes);
    ASSERT_TRUE(outcomes->waitFor(1));
    HttpRequest(base(), ApiUserInfo).get(outcomes->success(), outcomes->failure());
    ASSERT_TRUE(outcomes->waitFor(2));
    EXPECT_EQ(outcomes->successes().size(), 1u);
    EXPECT_EQ(outcomes->failures().size(), 1u);
    // The path is asked for while the handler is still installed, and the file is read only after
    // it has been removed.
    const QString logPath = LogHandler::currentFilePath();
    LogHandler::uninstall();

    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("HTTP Transaction")); // the layer did log
    EXPECT_TRUE(text.contains("Status Code: 400"));
    EXPECT_FALSE(text.contains("SECRET-"));
    EXPECT_FALSE(text.contains("Error Info"));
}
