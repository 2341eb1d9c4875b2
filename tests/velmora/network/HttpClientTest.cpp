/*
 * Drives the HTTP client against a fake service and checks both ends: what arrived on the wire and
 * what reached the callbacks. Most cases set an answer on the fake, build a request, adjust its
 * worker before sending, and then wait on a shared outcome recorder until the expected number of
 * callbacks has come. Callbacks run in the client's control thread, not in the test's, so results
 * are read after that wait. Cases that expect no traffic drain the HTTP threads before they count
 * requests. A few cases look at the worker pool and at payload parsing without sending anything.
 */
#include "ConnectedSockets.h"
#include "FileBytes.h"
#include "HttpTestSupport.h"
#include "LogCapture.h"
#include "QtPrinters.h"

#include "SignalWait.h"
#include "app/AppSignals.h"
#include "network/ApiPaths.h"
#include "network/HttpController.h"
#include "network/HttpRequest.h"
#include "network/HttpWorker.h"
#include "network/HttpWorkerPool.h"
#include "network/NetworkMonitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSet>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <iterator>
#include <set>
#include <utility>

using namespace velmora;
using namespace velmora::test;

namespace {

QString tempFile(const QString &name)
{
    // The name is used as given, with nothing unique added, so two cases that pick the same name
    // share one file.
    return QDir::tempPath() + QLatin1Char('/') + name;
}

std::string toStd(const QString &s)
{
    return s.toStdString();
}

} // namespace

// The empty subclass only gives these cases their suite name; the setup comes from HttpTest.
class HttpClient : public HttpTest {};

namespace {

// The service's endpoint list by API id, as the protocol documents it; "%1" and "%2" mark
// the arguments. Written out here rather than taken from the table under test.
const std::pair<int, const char *> kDocumentedPaths[] = {
    {0, "/accounts/refresh/token/%1"},
    {1, "/api/v1/user/device/last_login_device"},
    {2, "/api/v1/qr/settings"},
    {3, "/api/v1/qr/generator?client_id=%1"},
    {4, "/api/v1/qr/check_binding?qrCode=%1"},
    {5, "/api/v1/qr/check_login_with_qr?qrCode=%1"},
    {6, "/api/v1/user/system"},
    {7, "/api/login/login_with_app"},
    {8, "/api/login/logout"},
    {9, "/api/login/login_with_phone"},
    {10, "/api/v1/user/send_sms_code"},
    {11, "/api/login/device/authorize"},
    {12, "api/login/login_enhance_sms"},
    {13, "/api/v1/user/cid"},
    {14, "/api/v1/user/check_mobileWithSuccess"},
    {15, "/api/v1/qr/expire"},
    {16, "/api/v1/sns/user_info"},
    {17, "/api/v1/user/userinfo"},
    {18, "/api/v1/sns/users/%1"},
    {19, "/accounts/multi_clients/notify"},
    {20, "/api/login/pc/baseKey_and_mqttInfo"},
    {21, "/v1/attachments/%1"},
    {22, "/api/org/enterprises"},
    {23, "/api/v1/user/enterprise/info?enterpriseId=%1"},
    {24, "/api/org/enterprises/addressBook/%1"},
    {25, "/api/org/enterprises/addressBook/%1/%2"},
    {26, "/api/v1/enterprise/selected-sectors"},
    {27, "/enterprise/v2/staffs/%1"},
    {28, "/api/org/enterprises/addressBook/version/%1"},
    {29, "/api/org/enterprises/addressBook/fieldConfig/%1"},
    {30, ""},
    {31, "/enterprise/check/0"},
    {32, "/v1/groups/operate"},
    {33, "/v1/groups/get/all/-1"},
    {34, "/v1/groups/get/all/%1"},
    {35, "/v1/friend/get/all/v2"},
    {36, "/oauth/authorize2?client_id=7e3b9a1c5d8f2e6b0a4c9d7e3f1bqxrw&response_type=code&scope=sns_userinfo_read&state=state"},
    {37, "/v1/groups/create/p2p?destinationId=%1"},
    {38, "/v1/messages/%1"},
    {39, "/v1/groups/send/%1"},
    {40, "/v1/messages/pull/%1/%2"},
    {41, "/v1/messages/ack"},
    {42, "/v1/attachments/?type=%1"},
    {43, "/v1/attachments/%1"},
    {44, "/accounts/%1/status"},
    {45, "/api/v1/release/version/latest"},
    {46, "/logging/log"},
    {47, "/api/v1/account/config/all"},
    {48, "/api/v1/account/config"},
    {49, "/v1/groups/getGroupKey"},
    {50, "/api/sdk/v1/apps/store"},
    {51, "/api/sdk/v1/apps/store/"},
    {52, "/api/sdk/v1/sso/authorize"},
    {53, "/api/sdk/v1/apps/my"},
    {54, "/api/sdk/v1/apps/categories"},
    {55, "/api/sdk/v1/apps/my"},
    {56, "/api/sdk/v1/apps/my/"},
    {57, "/api/sdk/v1/sso/authorize"},
};

} // namespace

// Every id below 58 goes out to its documented path with its arguments in place. Id 30 has
// no path, and id 12's path has no leading slash, so neither makes a URL of its own: their
// texts are compared as they stand.
TEST_F(HttpClient, EveryApiIdReachesItsPath)
{
    // An API id added without a row here fails at this point, instead of going unchecked through
    // the loop.
    ASSERT_EQ(std::size(kDocumentedPaths), size_t(ApiIdCount));
    fake().on("GET", "*", FakeResponse::ok("ok"));
    auto outcomes = Outcomes::make();
    // A multiset, because several ids share a path: 21 and 43 both become /v1/attachments/a1, so
    // that target has to arrive twice. A plain set would hide the loss of one of them. It also
    // ignores order, which is not fixed when many requests are under way at once.
    std::multiset<std::string> expected;
    for (const auto &[id, documented] : kDocumentedPaths) {
        SCOPED_TRACE(id);
        if (id == 12 || id == 30) {
            EXPECT_STREQ(apiPath(id), documented);
            continue;
        }
        std::string path = documented;
        // Both arguments are passed for each id, but only a path with markers takes them up: id 40
        // becomes /v1/messages/pull/a1/b2, while id 33 stays /v1/groups/get/all/-1.
        for (const auto &[marker, argument] : {std::pair<std::string, std::string>{"%1", "a1"}, {"%2", "b2"}}) {
            if (const size_t at = path.find(marker); at != std::string::npos)
                path.replace(at, marker.size(), argument);
        }
        expected.insert(path);
        HttpRequest request(base(), id, QStringLiteral("a1"), QStringLiteral("b2"));
        // With no token set, a request that still needs one is refused with 401 before it reaches
        // the network, so the fake would not see it.
        request.worker->needsToken = false;
        request.get(outcomes->success(), outcomes->failure());
    }
    // 58 rows less the two compared as text leave 56 requests to wait for.
    ASSERT_TRUE(outcomes->waitFor(expected.size()));
    EXPECT_EQ(outcomes->successes().size(), expected.size());
    std::multiset<std::string> received;
    for (const FakeRequest &r : fake().requests())
        received.insert(r.target);
    EXPECT_EQ(received, expected);
}

TEST_F(HttpClient, EncodedArgumentsArriveByteForByte)
{
    fake().on("GET", "*", FakeResponse::ok());
    auto outcomes = Outcomes::make();
    HttpRequest request(base(), ApiAccountStatus, QStringLiteral("Zm9v+/YmFy=="));
    request.worker->needsToken = false;
    request.get(outcomes->success(), outcomes->failure());
    ASSERT_TRUE(outcomes->waitFor(1));
    ASSERT_EQ(fake().requestCount(), 1u);
    // The target holds the request as sent, escapes included. The path is the decoded form, in
    // which the slash from the argument can no longer be told from a separator, so only the target
    // proves the encoding.
    EXPECT_EQ(fake().requests()[0].target, "/accounts/Zm9v%2B%2FYmFy==/status");
    EXPECT_EQ(fake().requests()[0].path, "/accounts/Zm9v+/YmFy==/status");
}

TEST_F(HttpClient, HeadersFollowTokenNeedAndPayloadKind)
{
    fake().on("POST", "*", FakeResponse::ok());
    fake().on("PUT", "*", FakeResponse::ok());
    fake().on("DELETE", "*", FakeResponse::ok());
    fake().on("GET", "*", FakeResponse::ok());
    HttpController::instance()->setUserAgent(QStringLiteral("client-7"));
    HttpController::instance()->setTokens(QStringLiteral("acc-1"), QStringLiteral("ref-1"));
    auto outcomes = Outcomes::make();

    const HttpPayload json(QJsonObject{{"fileId", "5"}});
    const HttpPayload form(HttpPayload::Form, "a=1&b=2");
    // Two bytes that are not readable text, to show that a raw body is passed on unchanged.
    const HttpPayload raw(HttpPayload::Raw, QByteArray("\x08\x01", 2));
    HttpRequest(base(), ApiUploadLog).send(json, outcomes->success(), outcomes->failure(), nullptr, &httpPostMethod);
    // Each request is waited for before the next goes out. Sent together they could travel over
    // different connections and arrive in any order, and the checks below rely on r[0] to r[5]
    // matching the sending order.
    ASSERT_TRUE(outcomes->waitFor(1));
    HttpRequest(base(), ApiSendSmsCode).send(form, outcomes->success(), outcomes->failure(), nullptr, &httpPostMethod);
    ASSERT_TRUE(outcomes->waitFor(2));
    HttpRequest(base(), ApiGroupOperate).put(raw, outcomes->success(), outcomes->failure());
    ASSERT_TRUE(outcomes->waitFor(3));
    // Built from a ready URL instead of an API id. The query has to stay as written, and the token
    // is still added, as the loop over the first five requests checks.
    HttpRequest(QUrl(base() + "/api/v1/account/config?name=x")).send(HttpPayload(), outcomes->success(),
                                                                       outcomes->failure(), nullptr, &httpDeleteMethod);
    ASSERT_TRUE(outcomes->waitFor(4));
    HttpRequest(base(), ApiAccountConfig).send(HttpPayload(HttpPayload::Json, "{\"name\":\"x\"}"), outcomes->success(),
                                               outcomes->failure(), nullptr, &httpDeleteMethod);
    ASSERT_TRUE(outcomes->waitFor(5));
    HttpRequest noToken(base(), ApiQrSettings);
    // The token is still set in the controller here, so the missing Authorization header on the
    // sixth request comes from this flag alone.
    noToken.worker->needsToken = false;
    noToken.get(outcomes->success(), outcomes->failure());
    ASSERT_TRUE(outcomes->waitFor(6));
    ASSERT_EQ(outcomes->successes().size(), 6u);

    const std::vector<FakeRequest> r = fake().requests();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].method, "POST");
    EXPECT_EQ(r[0].header("Content-Type"), "application/json");
    EXPECT_EQ(r[0].body, "{\"fileId\":\"5\"}");
    EXPECT_EQ(r[1].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r[2].method, "PUT");
    EXPECT_EQ(r[2].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r[2].body, std::string("\x08\x01", 2));
    EXPECT_EQ(r[3].method, "DELETE");
    EXPECT_EQ(r[3].target, "/api/v1/account/config?name=x");
    EXPECT_EQ(r[4].method, "DELETE");
    EXPECT_EQ(r[4].body, "{\"name\":\"x\"}");
    // Indexes 0 to 4 are the requests that kept the default need for a token. The spaces around
    // client-7 make sure it stands as a word of its own in the User-Agent.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(r[i].header("Authorization"), "Bearer acc-1") << i;
        EXPECT_NE(r[i].header("User-Agent").find(" client-7 "), std::string::npos) << i;
    }
    EXPECT_FALSE(r[5].hasHeader("Authorization"));
    EXPECT_FALSE(r[5].hasHeader("Content-Type"));
}

TEST_F(HttpClient, TokenBoundRequestWithoutTokenIsRefusedWithoutNetwork)
{
    // The fake would answer with success, so a request that slipped through would show up as a
    // success, not as a failure.
    fake().on("GET", "*", FakeResponse::ok());
    auto outcomes = Outcomes::make();
    HttpRequest(base(), ApiGroupsAll).get(outcomes->success(), outcomes->failure());
    ASSERT_TRUE(outcomes->waitFor(1));
    ASSERT_EQ(outcomes->failures().size(), 1u);
    EXPECT_EQ(outcomes->failures()[0].error, QNetworkReply::AuthenticationRequiredError);
    // This 401 is made by the client itself; no server took part, as the request count below
    // confirms.
    EXPECT_EQ(outcomes->failures()[0].status, 401);
    // Work still queued in the HTTP threads gets its turn first. Without this a count of zero
    // could simply mean that the test looked too early.
    drainHttpThreads();
    EXPECT_EQ(fake().requestCount(), 0u);
}

TEST_F(HttpClient, TokenIsNeverSentOverPlainHttp)
{
    ASSERT_TRUE(fake().startPlain());
    HttpController::instance()->setTokens(QStringLiteral("acc-1"), QStringLiteral("ref-1"));
    auto outcomes = Outcomes::make();
    const QString plain = QString::fromStdString(fake().plainBaseUrl());
    // The worker keeps its default need for a token, and a token is set, so the plain http scheme
    // is the only reason left to refuse.
    HttpRequest(QUrl(plain + QStringLiteral("/v1/attachments/9"))).get(outcomes->success(), outcomes->failure());
    ASSERT_TRUE(outcomes->waitFor(1));
    ASSERT_EQ(outcomes->failures().size(), 1u);
    // The client reports the refusal with this Qt error although no redirect took place. Status 0
    // sets it apart from the missing token, which is reported as 401.
    EXPECT_EQ(outcomes->failures()[0].error, QNetworkReply::InsecureRedirectError);
    EXPECT_EQ(outcomes->failures()[0].status, 0);
    drainHttpThreads();
    EXPECT_EQ(fake().requestCount(), 0u);
}

TEST_F(HttpClient, CallbacksRunOnTheControlThreadAndMaySendAgain)
{
    fake().on("GET", "*", FakeResponse::ok("x"));
    auto outcomes = Outcomes::make();
    // Shared ownership keeps the value alive for the callback even if a failed ASSERT returns from
    // the test before the callback has run.
    auto callbackThread = std::make_shared<std::atomic<QThread *>>(nullptr);
    HttpRequest first(base(), ApiGroupsAll);
    first.worker->needsToken = false;
    first.get([outcomes, callbackThread, url = base()](HttpApiResult) {
        *callbackThread = QThread::currentThread();
        // Taken in the control thread; a refusal (no token) must still come back later,
        // not inside this call.
        HttpRequest refused(url, ApiFriendsAll);
        // No token is set and this worker still needs one, so the request is refused. The check on
        // the next line shows that the refusal was not delivered from inside get().
        refused.get(outcomes->success(), outcomes->failure());
        EXPECT_EQ(outcomes->count(), 0u);
        HttpRequest next(url, ApiEnterprises);
        next.worker->needsToken = false;
        next.get(outcomes->success(), outcomes->failure());
    });
    // Two outcomes are recorded: the refusal and the answer to the last request. The first
    // request's own callback records nothing.
    ASSERT_TRUE(outcomes->waitFor(2));
    EXPECT_EQ(callbackThread->load(), HttpController::instance()->httpControlThread());
    EXPECT_EQ(outcomes->successes().size(), 1u);
    EXPECT_EQ(outcomes->failures().size(), 1u);
    // The first and the last request reached the service; the refused one did not.
    EXPECT_EQ(fake().requestCount(), 2u);
}

// The service keeps its connections as an HTTPS server does: requests sent one after
// another, and a burst sent at once, come over a few connections, each answered.
TEST_F(HttpClient, RequestsShareKeptConnections)
{
    fake().on("GET", "*", FakeResponse::ok("x"));
    constexpr int kOneByOne = 10;
    constexpr int kBurst = 30;
    auto outcomes = Outcomes::make();
    // Each sequential request is sent from the callback of the one before.
    std::function<void(int)> sendFrom = [&](int left) {
        HttpRequest request(base(), ApiEnterprises);
        request.worker->needsToken = false;
        request.get(
            [outcomes, left, &sendFrom](const HttpApiResult &result) {
                outcomes->success()(result);
                // The counter includes the request just answered: starting from 10, the tenth
                // callback sees 1 and ends the chain.
                if (left > 1)
                    sendFrom(left - 1);
            },
            outcomes->failure());
    };
    sendFrom(kOneByOne);
    ASSERT_TRUE(outcomes->waitFor(kOneByOne));
    for (int i = 0; i < kBurst; ++i) {
        HttpRequest request(base(), ApiGroupsAll);
        request.worker->needsToken = false;
        request.get(outcomes->success(), outcomes->failure());
    }
    // The recorder is shared by both halves, so the wait is for the total of 40 and not for the
    // burst alone.
    ASSERT_TRUE(outcomes->waitFor(kOneByOne + kBurst));
    EXPECT_EQ(outcomes->successes().size(), size_t(kOneByOne + kBurst));
    std::set<int> connections;
    // Connections to one server that are open together differ in their client port, so the
    // distinct ports stand for the connections used.
    for (const FakeRequest &request : fake().requests())
        connections.insert(request.remotePort);
    EXPECT_EQ(fake().requestCount(), size_t(kOneByOne + kBurst));
    // Qt opens at most six connections to one server.
    EXPECT_LE(connections.size(), 6u);
}

// Every connection of the client sends without Nagle's algorithm, over TLS as in plain HTTP:
// with it on, a request's body, written after its header, waits for the server's delayed
// acknowledgement of the header, about 40 ms a request.
TEST_F(HttpClient, ConnectionsSendWithoutWaitingForAcknowledgements)
{
    ASSERT_TRUE(fake().startPlain());
    fake().on("POST", "*", FakeResponse::ok());
    for (const QString &url : {base(), QString::fromStdString(fake().plainBaseUrl())}) {
        SCOPED_TRACE(toStd(url));
        auto outcomes = Outcomes::make();
        HttpRequest request(url, ApiAckMessages);
        // Needed for both rounds: there is no token here, and over plain HTTP a request that needs
        // one would be refused anyway.
        request.worker->needsToken = false;
        request.send(HttpPayload(HttpPayload::Raw, QByteArray(300, 'b')), outcomes->success(), outcomes->failure(),
                     nullptr, &httpPostMethod);
        ASSERT_TRUE(outcomes->waitFor(1));
        ASSERT_EQ(outcomes->successes().size(), 1u);
        // The connection is kept open after the answer, so its socket can still be found by the
        // server's port and its options read.
        const std::vector<ConnectedSocket> sockets = socketsConnectedTo(QUrl(url).port());
        // Without this check an empty list would skip the loop and the case would pass without
        // having looked at a socket.
        ASSERT_FALSE(sockets.empty());
        for (const ConnectedSocket &socket : sockets)
            EXPECT_TRUE(socket.lowDelay) << "descriptor " << socket.fd;
    }
}

TEST_F(HttpClient, GetRetriesOnServerErrorsOnlyAndPostNever)
{
    struct Case {
        const char *method;
        int status;
        // Counts requests at the server, the first one included. With enableRetry(3, 3) a GET
        // answered by 503 arrives three times in all, not once plus three retries.
        size_t issues;
    };
    const Case cases[] = {{"GET", 503, 3}, {"GET", 404, 1}, {"POST", 503, 1}};
    for (const Case &c : cases) {
        // The recorded requests pile up across rounds, and the count at the end of each round must
        // cover that round only.
        fake().clearRequests();
        fake().on(c.method, "*", FakeResponse::codedError(c.status, 1001, "busy"));
        auto outcomes = Outcomes::make();
        HttpRequest request(base(), ApiGroupsAll);
        request.worker->needsToken = false;
        request.worker->enableRetry(3, 3);
        request.send(HttpPayload(), outcomes->success(), outcomes->failure(), nullptr,
                     std::string(c.method) == "GET" ? &httpGetMethod : &httpPostMethod);
        ASSERT_TRUE(outcomes->waitFor(1)) << c.method << c.status;
        // However many attempts were made, the caller hears of one failure; the failed attempts
        // before the last are not reported.
        ASSERT_EQ(outcomes->failures().size(), 1u);
        EXPECT_EQ(outcomes->failures()[0].status, c.status);
        EXPECT_NE(outcomes->failures()[0].error, QNetworkReply::NoError);
        // An error answer still carries its body, so the caller can read the service's own code
        // next to the HTTP status.
        EXPECT_EQ(outcomes->failures()[0].payload.toJsonObject().value("code").toInt(), 1001);
        EXPECT_EQ(fake().requestCount(), c.issues) << c.method << " " << c.status;
    }
}

TEST_F(HttpClient, GetRetryStopsAtFirstGoodAnswer)
{
    auto calls = std::make_shared<std::atomic<int>>(0);
    fake().on("GET", "*", [calls](const FakeRequest &) {
        // The counter goes up before the comparison: calls 1 and 2 get a 502 and call 3 gets the
        // good answer. That uses exactly the three attempts allowed.
        return ++*calls < 3 ? FakeResponse::empty(502) : FakeResponse::json(200, "{\"v\":3}");
    });
    auto outcomes = Outcomes::make();
    HttpRequest request(base(), ApiEnterprises);
    request.worker->needsToken = false;
    request.worker->enableRetry(3, 3);
    request.get(outcomes->success(), outcomes->failure());
    ASSERT_TRUE(outcomes->waitFor(1));
    ASSERT_EQ(outcomes->successes().size(), 1u);
    EXPECT_EQ(outcomes->successes()[0].payload.toJsonObject().value("v").toInt(), 3);
    EXPECT_EQ(fake().requestCount(), 3u);
}

TEST_F(HttpClient, TimesOutAfterSixTicksWithoutProgress)
{
    fake().on("GET", "*", FakeResponse::never());
    auto outcomes = Outcomes::make();
    HttpRequest request(base(), ApiGroupsAll);
    request.worker->needsToken = false;
    request.get(outcomes->success(), outcomes->failure());
    // The ticks must not start before the request is in flight, or the count of six would not
    // begin where the test assumes.
    ASSERT_TRUE(waitUntil([] { return fake().requestCount() == 1; }));

    // The test sends the ticks itself, so the timeout is reached without waiting for real time to
    // pass.
    for (int i = 0; i < 5; ++i)
        emit AppSignals::instance()->tick();
    // Drained twice, so that a callback passed on from one HTTP thread to another would also have
    // come before the outcomes are counted.
    drainHttpThreads();
    drainHttpThreads();
    EXPECT_EQ(outcomes->count(), 0u);

    emit AppSignals::instance()->tick();
    ASSERT_TRUE(outcomes->waitFor(1));
    ASSERT_EQ(outcomes->failures().size(), 1u);
    // A timeout reaches the caller as a cancelled operation with status 0, the same error that an
    // abort by the caller gives.
    EXPECT_EQ(outcomes->failures()[0].error, QNetworkReply::OperationCanceledError);
    EXPECT_EQ(outcomes->failures()[0].status, 0);
}

TEST_F(HttpClient, AbortFromTheCallerEndsTheRequest)
{
    fake().on("GET", "*", FakeResponse::never());
    auto outcomes = Outcomes::make();
    HttpRequest request(base(), ApiGroupsAll);
    request.worker->needsToken = false;
    request.get(outcomes->success(), outcomes->failure());
    // The server already has the request, so this is an abort while waiting for the answer. The
    // next case covers an abort that comes earlier.
    ASSERT_TRUE(waitUntil([] { return fake().requestCount() == 1; }));
    request.abort();
    ASSERT_TRUE(outcomes->waitFor(1));
    EXPECT_EQ(outcomes->failures().at(0).error, QNetworkReply::OperationCanceledError);
}

// The caller aborts while the dispatcher has not made the request's reply yet: the request
// still goes out once the dispatcher gets to it, and the abort ends it there.
TEST_F(HttpClient, AnAbortBeforeTheReplyIsMadeEndsTheRequest)
{
    fake().on("GET", "*", FakeResponse::never());
    QSemaphore dispatcherHeld, dispatcherGoesOn;
    // Runs in the dispatcher's own thread and blocks it there: the first semaphore tells the test
    // that the thread is held, the second lets it go on.
    QMetaObject::invokeMethod(HttpController::instance()->httpDispatcher(), [&] {
        dispatcherHeld.release();
        dispatcherGoesOn.acquire();
    });
    // Without this wait the request could be dispatched before the block takes effect, and the
    // case would become an ordinary abort in flight.
    dispatcherHeld.acquire();
    auto outcomes = Outcomes::make();
    HttpRequest request(base(), ApiGroupsAll);
    request.worker->needsToken = false;
    request.get(outcomes->success(), outcomes->failure());
    request.abort();
    // Released only after both the send and the abort were made, so the dispatcher meets the
    // request with the abort already asked for.
    dispatcherGoesOn.release();
    ASSERT_TRUE(outcomes->waitFor(1));
    EXPECT_EQ(outcomes->failures().at(0).error, QNetworkReply::OperationCanceledError);
}

TEST_F(HttpClient, RedirectReachesSuccessWithOnlyTheLocationHeader)
{
    FakeResponse redirect = FakeResponse::redirect("https://files.example/obj/1?sig=abc");
    // An extra header on the answer, there to prove that the result leaves it out and keeps
    // Location only.
    redirect.headers.emplace_back("X-Other", "1");
    fake().on("GET", "*", redirect);
    auto outcomes = Outcomes::make();
    HttpRequest request(base(), ApiAttachmentLocation, QStringLiteral("1"));
    request.worker->needsToken = false;
    request.get(outcomes->success(), outcomes->failure());
    ASSERT_TRUE(outcomes->waitFor(1));
    ASSERT_EQ(outcomes->successes().size(), 1u);
    const HttpApiResult result = outcomes->successes()[0];
    // The client does not follow the redirect. It hands the 302 over as a success, and the caller
    // decides what to do with the address, whose query has to survive whole.
    EXPECT_EQ(result.status, 302);
    EXPECT_EQ(result.headers.size(), 1);
    EXPECT_EQ(result.headers.value(QStringLiteral("Location")), QStringLiteral("https://files.example/obj/1?sig=abc"));
}

TEST_F(HttpClient, OddBodiesAndFailedConnections)
{
    // One answer has an empty body, the other a body that does not parse as JSON; both have status
    // 200.
    fake().on("GET", "/v1/groups/get/all/-1", FakeResponse::empty(200));
    fake().on("GET", "/v1/friend/get/all/v2", FakeResponse::garbled(200));
    auto outcomes = Outcomes::make();
    for (int id : {ApiGroupsAll, ApiFriendsAll}) {
        HttpRequest request(base(), id);
        request.worker->needsToken = false;
        request.get(outcomes->success(), outcomes->failure());
    }
    // A port nobody listens on: no HTTP status at all.
    HttpRequest refused(QUrl(QStringLiteral("https://127.0.0.1:1/x")));
    refused.worker->needsToken = false;
    refused.get(outcomes->success(), outcomes->failure());
    ASSERT_TRUE(outcomes->waitFor(3));

    ASSERT_EQ(outcomes->successes().size(), 2u);
    // A body that cannot be read does not turn a 200 into a failure. It arrives marked as raw and
    // gives an empty JSON object, so callers have to check the content themselves.
    for (const HttpApiResult &r : outcomes->successes()) {
        EXPECT_EQ(r.payload.contentType, HttpPayload::Raw);
        EXPECT_TRUE(r.payload.toJsonObject().isEmpty());
    }
    ASSERT_EQ(outcomes->failures().size(), 1u);
    // With no HTTP answer there is no status to report, so 0 stands for it and only the error
    // tells what happened.
    EXPECT_EQ(outcomes->failures()[0].status, 0);
    EXPECT_EQ(outcomes->failures()[0].error, QNetworkReply::ConnectionRefusedError);
}

TEST_F(HttpClient, DownloadWritesTheFileAndReportsProgress)
{
    // The fake trickles out the first part of the body (Qt reports progress at most every
    // 100 ms) and holds the rest back until the test saw progress.
    const std::string body(300000, 'd');
    FakeResponse withLength = FakeResponse::ok(body);
    withLength.chunkSize = 16384;
    withLength.chunkDelayMs = 50;
    // Six chunks are 98304 of the 300000 bytes. At 50 ms a chunk they take well over the 100 ms
    // between progress reports, so at least one report comes before the body stalls.
    withLength.stallAfterBytes = 6 * 16384;
    fake().on("GET", "/v1/attachments/1", withLength);
    FakeResponse noLength = withLength;
    // Copied after the chunk and stall settings were made, so the two answers differ only in
    // whether the length is announced.
    noLength.omitLength = true;
    fake().on("GET", "/v1/attachments/2", noLength);

    for (const QString &id : {QStringLiteral("1"), QStringLiteral("2")}) {
        auto outcomes = Outcomes::make();
        const QString path = tempFile(QStringLiteral("download-") + id);
        HttpRequest request(base(), ApiAttachment, id);
        request.worker->needsToken = false;
        request.download(path, outcomes->success(), outcomes->failure(), outcomes->progress());
        ASSERT_TRUE(waitUntil([&] {
            const auto reports = outcomes->progressReports();
            // Both conditions are needed: the fake has to be holding the rest back, and a report
            // has to have come, before the reports can be judged as those of a partial body.
            return fake().heldCount() == 1 && !reports.empty();
        })) << toStd(id);
        // Only part of the body has come: with a length the reports say so, without one
        // each reads (0, 1).
        for (const auto &report : outcomes->progressReports()) {
            // A report is a pair of bytes received and total. With the length known, only the
            // total can be predicted, so the received part is taken from the report itself.
            const std::pair<qint64, qint64> expected =
                id == QLatin1String("1") ? std::make_pair(report.first, qint64(300000)) : std::make_pair(qint64(0), qint64(1));
            EXPECT_EQ(report, expected);
            EXPECT_LT(report.first, 300000);
        }
        fake().releaseHeld();
        ASSERT_TRUE(outcomes->waitFor(1));
        ASSERT_EQ(outcomes->successes().size(), 1u) << toStd(id);
        EXPECT_EQ(readAll(path).toStdString(), body);
        // Once the download is complete the last report gives the full 300000 bytes, even for the
        // answer that announced no length.
        EXPECT_EQ(outcomes->progressReports().back().first, 300000);
    }
}

// A body is stored as the server sent it: the client asks for no content encoding and
// decodes none, so what it writes never goes past the announced length, however far a
// compressed body would inflate.
TEST_F(HttpClient, ADownloadIsStoredAsSentNeverInflated)
{
    // 4 << 20 is 4 MiB of one repeated letter, which shrinks to a tiny fraction, so an inflated
    // file could not be mistaken for the stored one. mid(4) removes the length that qCompress
    // writes in front of the stream.
    const QByteArray deflated = qCompress(QByteArray(4 << 20, 'z'), 9).mid(4); // the bare zlib stream
    FakeResponse answer = FakeResponse::ok(deflated.toStdString());
    answer.headers.emplace_back("Content-Encoding", "deflate");
    fake().on("GET", "/v1/attachments/5", answer);
    auto outcomes = Outcomes::make();
    const QString path = tempFile(QStringLiteral("download-deflated"));
    HttpRequest request(base(), ApiAttachment, QStringLiteral("5"));
    request.worker->needsToken = false;
    request.download(path, outcomes->success(), outcomes->failure(), outcomes->progress());
    ASSERT_TRUE(outcomes->waitFor(1));
    ASSERT_EQ(outcomes->successes().size(), 1u);
    EXPECT_EQ(QFileInfo(path).size(), deflated.size());
    EXPECT_EQ(readAll(path), deflated);
    ASSERT_EQ(fake().requests().size(), 1u);
    // In Qt, an Accept-Encoding header set by the application also switches off automatic
    // decompression, so this one header goes with both halves of the rule: nothing is asked for
    // and nothing is decoded.
    EXPECT_EQ(fake().requests()[0].header("Accept-Encoding"), "identity");
}

// A download with a bound stops as soon as its body passes it: a body announced longer at
// once, a body without a length and without an end once it has brought that much (and the
// server's endless answer ends with the connection). Nothing stays on disk. A body of
// exactly the bound comes whole, with or without its length.
TEST_F(HttpClient, ADownloadStopsAtItsBound)
{
    // The bound itself is still allowed. Six pieces of 16384 bytes make 98304 and stay under it; a
    // seventh makes 114688 and passes it.
    constexpr qint64 kBound = 100000;
    const std::string whole(size_t(kBound), 'w');
    FakeResponse unannounced = FakeResponse::ok(whole);
    unannounced.omitLength = true;
    const struct {
        const char *name;
        FakeResponse answer;
        bool succeeds;
    } cases[] = {
        {"endless without a length", FakeResponse::withoutEnd(std::string(16384, 'e')), false},
        {"announced longer", FakeResponse::ok(std::string(size_t(kBound) * 3, 'l')), false},
        {"exactly the bound", FakeResponse::ok(whole), true},
        {"exactly the bound without a length", unannounced, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake().on("GET", "/v1/attachments/7", c.answer);
        auto outcomes = Outcomes::make();
        const QString path = tempFile(QStringLiteral("bounded"));
        HttpRequest request(base(), ApiAttachment, QStringLiteral("7"));
        request.worker->needsToken = false;
        // The bound is the last argument, after the progress callback, which is not needed here
        // and is passed as null.
        request.download(path, outcomes->success(), outcomes->failure(), nullptr, kBound);
        ASSERT_TRUE(outcomes->waitFor(1));
        if (c.succeeds) {
            ASSERT_EQ(outcomes->successes().size(), 1u);
            EXPECT_EQ(readAll(path).toStdString(), whole);
            continue;
        }
        ASSERT_EQ(outcomes->failures().size(), 1u);
        // Passing the bound is reported like an abort, so the error alone does not tell the caller
        // which of the two it was.
        EXPECT_EQ(outcomes->failures()[0].error, QNetworkReply::OperationCanceledError);
        EXPECT_FALSE(QFile::exists(path));
        // The server learns of the closed connection a little later than the client reports the
        // failure, hence a wait and not a single look.
        EXPECT_TRUE(waitUntil([&] { return fake().endlessCount() == 0; }));
    }
}

TEST_F(HttpClient, UploadProgressIsReportedForPutOnly)
{
    fake().on("PUT", "*", FakeResponse::ok());
    fake().on("POST", "*", FakeResponse::ok());
    // Both workers keep their default need for a token, so one has to be set or neither request
    // would leave the client.
    HttpController::instance()->setTokens(QStringLiteral("a"), QStringLiteral("r"));
    const HttpPayload body(HttpPayload::Raw, QByteArray(200000, 'u'));
    auto put = Outcomes::make();
    auto post = Outcomes::make();
    HttpRequest(base(), ApiGroupOperate).put(body, put->success(), put->failure(), put->progress());
    HttpRequest(base(), ApiAckMessages).send(body, post->success(), post->failure(), post->progress(), &httpPostMethod);
    ASSERT_TRUE(put->waitFor(1));
    ASSERT_TRUE(post->waitFor(1));
    ASSERT_EQ(put->successes().size(), 1u);
    ASSERT_EQ(post->successes().size(), 1u);

    // The POST was given a progress callback too, so an empty list means that the client did not
    // call it, not that nobody was listening.
    EXPECT_TRUE(post->progressReports().empty());
    const auto reports = put->progressReports();
    ASSERT_FALSE(reports.empty());
    for (const auto &report : reports)
        EXPECT_EQ(report.second, 200000);
    // The total is the body's size in each report, and the last report has to reach it: 200000 of
    // 200000.
    EXPECT_EQ(reports.back().first, 200000);
    for (const FakeRequest &r : fake().requests())
        EXPECT_EQ(r.body.size(), 200000u);
}

TEST_F(HttpClient, FailedDownloadLeavesNoFile)
{
    // The 404 carries a body of its own, which must not be left on disk as if it were the
    // attachment.
    fake().on("GET", "*", FakeResponse::codedError(404, 4004, "gone"));
    auto outcomes = Outcomes::make();
    const QString path = tempFile(QStringLiteral("missing"));
    HttpRequest request(base(), ApiAttachment, QStringLiteral("3"));
    request.worker->needsToken = false;
    request.download(path, outcomes->success(), outcomes->failure(), outcomes->progress());
    ASSERT_TRUE(outcomes->waitFor(1));
    ASSERT_EQ(outcomes->failures().size(), 1u);
    EXPECT_EQ(outcomes->failures()[0].status, 404);
    EXPECT_FALSE(QFile::exists(path));

    // A file that cannot be opened: called back at once, nothing sent; the plain log keeps
    // the failure without the file.
    LogCapture log;
    auto unopened = Outcomes::make();
    HttpRequest second(base(), ApiAttachment, QStringLiteral("4"));
    // The path is a directory, which cannot be opened for writing. The worker still needs a token
    // and none is set, yet the failure below is not a 401: the file is opened before the token is
    // looked at.
    second.download(QDir::tempPath(), unopened->success(), unopened->failure());
    EXPECT_TRUE(log.contains(QStringLiteral("Fail to open file: [file withheld]"), QStringLiteral("default")));
    EXPECT_FALSE(log.contains(QDir::tempPath(), QStringLiteral("default")));
    // Read without waiting, because this failure is delivered from inside download(). A refusal
    // for a missing token comes later instead.
    ASSERT_EQ(unopened->failures().size(), 1u);
    EXPECT_EQ(unopened->failures()[0].status, 0);
    // NoError together with status 0 marks a failure that happened before any network use, so a
    // caller cannot rely on the error code alone to detect failure.
    EXPECT_EQ(unopened->failures()[0].error, QNetworkReply::NoError);
    drainHttpThreads();
    // The one request is the first download, the one answered with 404.
    EXPECT_EQ(fake().requestCount(), 1u);
}

TEST_F(HttpClient, NetworkLossAbortsRequestsInFlightAndRefusesNewOnes)
{
    fake().on("GET", "*", FakeResponse::never());
    auto outcomes = Outcomes::make();
    HttpRequest request(base(), ApiGroupsAll);
    request.worker->needsToken = false;
    request.get(outcomes->success(), outcomes->failure());
    ASSERT_TRUE(waitUntil([] { return fake().requestCount() == 1; }));

    presentDisconnectedNetwork();
    // The monitor is told to look now, so the loss is noticed at a known moment in the test.
    NetworkMonitor::instance()->checkAccessibility();
    ASSERT_TRUE(outcomes->waitFor(1));
    EXPECT_EQ(outcomes->failures().at(0).error, QNetworkReply::OperationCanceledError);
    EXPECT_EQ(outcomes->failures().at(0).status, 0);

    // Loopback hosts stay reachable offline; any other host is refused at once (a
    // documentation address: were it tried, it would fail otherwise).
    drainHttpThreads();
    // The recorder already holds the aborted request, so the result of this one is the second
    // outcome and sits at index 1.
    HttpRequest later(QUrl(QStringLiteral("https://192.0.2.1/v1/groups/get/all/-1")));
    later.worker->needsToken = false;
    later.get(outcomes->success(), outcomes->failure());
    ASSERT_TRUE(outcomes->waitFor(2));
    EXPECT_EQ(outcomes->failures().at(1).error, QNetworkReply::UnknownNetworkError);
    EXPECT_EQ(outcomes->failures().at(1).status, 0);
}

TEST(HttpWorkerPool, UnsentHandleReturnsItsWorkerWhichIsResetForTheNext)
{
    HttpWorker *first = nullptr;
    {
        // The handle is dropped without being sent; leaving this block is what gives its worker
        // back to the pool.
        HttpRequest request(QStringLiteral("https://h"), ApiGroupsAll);
        first = request.worker;
        // These settings all differ from the defaults, so anything the pool failed to reset would
        // be seen on the next handle.
        request.worker->needsToken = false;
        request.worker->enableRetry(3, 3);
        request.worker->setCallbacks([](auto, auto, auto, auto) {}, [](qint64, qint64) {});
    }
    // Taken after the first handle has gone, so its worker is already among the idle ones and the
    // next handle lowers the count by one.
    const int idle = HttpWorkerPool::instance().idleCount();
    HttpRequest next(QStringLiteral("https://h"), ApiFriendsAll);
    // The worker given back last is handed out first. The checks that follow depend on this, since
    // they only mean something for the worker that was changed above.
    EXPECT_EQ(next.worker, first);
    EXPECT_EQ(HttpWorkerPool::instance().idleCount(), idle - 1);
    EXPECT_TRUE(next.worker->needsToken);
    EXPECT_FALSE(next.worker->replyCallback);
    EXPECT_FALSE(next.worker->progressCallback);
    // 0 means that no retry is armed, which leaves the new owner free to arm it.
    EXPECT_EQ(next.worker->maxAttempts, 0);
    EXPECT_EQ(next.worker->apiId, ApiFriendsAll);
    // A reused worker must still belong to the dispatch thread, since Qt runs queued calls to an
    // object in the thread it belongs to.
    EXPECT_EQ(next.worker->thread(), HttpController::instance()->httpDispatchThread());
}

TEST(HttpWorkerPool, RetryIsArmedOnce)
{
    HttpRequest request(QStringLiteral("https://h"), ApiGroupsAll);
    request.worker->enableRetry(3, 3);
    // The second call is ignored as a whole: both the 3 attempts and the 3 ms interval of the
    // first stay, and neither 5 nor 100 is taken over.
    request.worker->enableRetry(5, 100);
    EXPECT_EQ(request.worker->maxAttempts, 3);
    EXPECT_EQ(request.worker->retryIntervalMs, 3);
}

TEST(HttpPayload, ReadsJsonBodies)
{
    EXPECT_TRUE(HttpPayload(HttpPayload::Raw, QByteArray()).toJsonObject().isEmpty());
    EXPECT_TRUE(HttpPayload(HttpPayload::Raw, "not json").toJsonObject().isEmpty());
    // Valid JSON of the wrong shape gives an empty object, just like text that does not parse, so
    // an empty result does not tell the two apart.
    EXPECT_TRUE(HttpPayload(HttpPayload::Raw, "[1,2]").toJsonObject().isEmpty());
    EXPECT_EQ(HttpPayload(HttpPayload::Raw, "[1,2]").toJsonArray().size(), 2);
    EXPECT_EQ(HttpPayload(HttpPayload::Raw, "{\"a\":1}").toJsonObject().value("a").toInt(), 1);
    // The kind is a plain number here: 7 gives the type that raw bytes travel under, while 0 gives
    // an empty value.
    EXPECT_EQ(HttpPayload::contentTypeHeader(7), QByteArray("application/octet-stream"));
    EXPECT_TRUE(HttpPayload::contentTypeHeader(0).isEmpty());
}

// Each finished reply's transaction line tags it with its sequence number combined with its
// API id by exclusive or, as a signed number: a ready URL's id (-2) gives a negative tag.
TEST_F(HttpClient, TransactionLinesTagTheReplyWithASignedNumber)
{
    fake().on("GET", "*", FakeResponse::ok("ok"));
    // The capture has to be in place before the first request, because the transaction lines are
    // written while the requests run.
    LogCapture log;
    auto outcomes = Outcomes::make();
    HttpRequest ready(QUrl(base() + QStringLiteral("/ready")));
    ready.worker->needsToken = false;
    ready.get(outcomes->success(), outcomes->failure());
    // The requests go one after the other so that the first line found belongs to the ready URL
    // and the second to id 17.
    ASSERT_TRUE(outcomes->waitFor(1));
    HttpRequest byId(base(), 17);
    byId.worker->needsToken = false;
    byId.get(outcomes->success(), outcomes->failure());
    ASSERT_TRUE(outcomes->waitFor(2));

    // The first group is the sequence number, the second the tag with its optional minus sign.
    // Other messages in the log do not match and are passed over.
    const QRegularExpression line(QStringLiteral("<<< HTTP Transaction (\\d+) >>>\\r\\n\\tURL\\((-?\\d+)\\): \\r\\n"));
    QList<QPair<qint64, QString>> tags;
    for (const QString &message : log.messages()) {
        const QRegularExpressionMatch match = line.match(message);
        if (match.hasMatch())
            tags.append({match.captured(1).toLongLong(), match.captured(2)});
    }
    ASSERT_EQ(tags.size(), 2) << log.messages().join('\n').toStdString();
    // -2 is every bit but the lowest: the tag is the sequence with its lowest bit flipped,
    // then every bit flipped.
    const qint64 first = tags[0].first;
    // With sequence 5: 5 ^ 1 is 4, and -4 - 1 gives -5, which is also 5 ^ -2.
    EXPECT_EQ(tags[0].second, QString::number(-(first ^ 1) - 1));
    EXPECT_TRUE(tags[0].second.startsWith(QLatin1Char('-')));
    // A positive id keeps the tag positive: sequence 6 with id 17 gives 23.
    EXPECT_EQ(tags[1].second, QString::number(tags[1].first ^ 17));
}
