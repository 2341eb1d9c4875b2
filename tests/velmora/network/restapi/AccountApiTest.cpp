// Account status with the enciphered id, the signed-in user's profile and the log-upload
// notice, against the fake IM and account routes.

#include "FakeIdCipher.h"
#include "RestApiTestSupport.h"
#include "network/restapi/AccountApi.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <set>

using namespace velmora;
using namespace velmora::test;

namespace {

using StatusDelivery = Delivery<bool, const proto::PBAccount &>;
using ProfileDelivery = Delivery<HttpApiResult, SensitiveProfile>;

// Takes the text between the fixed prefix and suffix. For "/accounts/AbC/status", 20 characters
// long, the count is 20 - 10 - 7 = 3, giving "AbC". The shape is not checked here, so pass only
// requests whose path has both ends; on a shorter path the unsigned count would wrap or substr
// would throw.
std::string accountIdInPath(const FakeRequest &request)
{
    const std::string prefix = "/accounts/";
    const std::string suffix = "/status";
    return request.path.substr(prefix.size(), request.path.size() - prefix.size() - suffix.size());
}

} // namespace

class AccountApi : public RestApiTest {};

TEST_F(AccountApi, StatusPathCarriesTheEncipheredIdAndTheReplyIsTheAccount)
{
    proto::PBAccount known;
    known.set_id(1234567890123LL);
    known.set_nick_name("Lin");
    known.set_state_bits(0x21);
    routes().addAccount(known);
    // An account whose id is explicitly 0, next to one with a large id, so that 0 is proven to be
    // a real id to ask for and not a sign of "no id". The number makes it differ from an empty
    // account.
    proto::PBAccount zero;
    zero.set_id(0);
    zero.set_number("000");
    routes().addAccount(zero);

    // Both calls report to the same delivery, and either reply may come first. Entry 0 therefore
    // need not belong to the first call.
    auto delivery = StatusDelivery::make();
    fetchAccountStatus(known.id(), delivery->callback(), testCipherSettings());
    fetchAccountStatus(0, delivery->callback(), testCipherSettings());
    ASSERT_TRUE(delivery->wait(2));
    EXPECT_EQ(delivery->threadName(), "HTTP Control Thread");
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(delivery->get<0>(i));
        // The reply's own id picks which account to expect, which keeps the check independent of
        // arrival order. Comparing the serialized bytes covers the fields that were set, with no
        // list of them to keep up to date.
        const proto::PBAccount account = delivery->get<1>(i);
        EXPECT_EQ(account.SerializeAsString(),
                  (account.id() == 0 ? zero : known).SerializeAsString());
    }

    std::set<int64_t> ids;
    for (const FakeRequest &request : fake().requests()) {
        ASSERT_EQ(request.method, "GET");
        // Starts at -1, a value neither call asks for, so an id left unwritten could not pass for
        // the 0 that is expected below.
        int64_t id = -1;
        ASSERT_TRUE(decipherPathId(kAccountIdKey, accountIdInPath(request), &id)) << request.path;
        ids.insert(id);
        // The enciphered id needs no escaping: what was sent is what arrived.
        EXPECT_EQ(request.target, request.path);
        EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kAccessToken);
    }
    // A set again ignores the order, and it shows that the two paths deciphered to two different
    // ids.
    EXPECT_EQ(ids, (std::set<int64_t>{0, 1234567890123LL}));
}

TEST_F(AccountApi, StatusFailuresAndGarbage)
{
    LogCapture log;
    // Unknown account: the server's 404 is a failure with the default account.
    auto missing = StatusDelivery::make();
    fetchAccountStatus(99, missing->callback(), testCipherSettings());
    ASSERT_TRUE(missing->wait());
    EXPECT_FALSE(missing->get<0>());
    EXPECT_FALSE(missing->get<1>().has_id());
    EXPECT_TRUE(log.contains("Fail to fetch account info"));

    // A body cut short is a failure: nothing it began to say is taken.
    fake().on("GET", "/accounts/*", FakeResponse::ok(std::string("\x08\x2a\x12\x09" "abc", 7)));
    // The body above is given as two literals because a, b and c are hex digits: joined to the
    // escape before them they would be read as part of it. The length 7 is four escaped bytes plus
    // three letters.
    auto garbled = StatusDelivery::make();
    fetchAccountStatus(5, garbled->callback(), testCipherSettings());
    ASSERT_TRUE(garbled->wait());
    EXPECT_FALSE(garbled->get<0>());
    EXPECT_FALSE(garbled->get<1>().has_id());
    EXPECT_TRUE(log.contains("Fail to parse data to protobuf object"));
}

// With no key there is nothing to encipher the id with, so the call must fail in the caller's own
// thread, before any request exists. Callers have to expect the callback to run before
// fetchAccountStatus returns.
TEST_F(AccountApi, StatusWithoutAnAccountIdKeyIsRefusedBeforeSending)
{
    auto delivery = StatusDelivery::make();
    fetchAccountStatus(5, delivery->callback(), CipherSettings());
    ASSERT_EQ(delivery->count(), 1u); // at once, on this thread
    EXPECT_EQ(delivery->threadName(), QThread::currentThread()->objectName());
    EXPECT_FALSE(delivery->get<0>());
    // Lets the HTTP threads finish first; otherwise a request still queued there could be missed
    // by the count below.
    drainHttpThreads();
    EXPECT_EQ(fake().requestCount(), 0u);
}

TEST_F(AccountApi, ProfileKeysAreTakenAsTextOnly)
{
    LogCapture log;
    routes().setProfile(R"({"nickname":"Lin","firstName":"Wei","lastName":"Lin","headimgurl":"https://x/p.png",)"
                        R"("mobile":"13800000000","sex":"1","userId":"u-77"})");
    auto delivery = ProfileDelivery::make();
    fetchSensitiveProfile(delivery->callback());
    ASSERT_TRUE(delivery->wait());
    EXPECT_EQ(delivery->get<0>().status, 200);
    const SensitiveProfile profile = delivery->get<1>();
    EXPECT_EQ(profile.nickname, "Lin");
    EXPECT_EQ(profile.firstName, "Wei");
    EXPECT_EQ(profile.lastName, "Lin");
    EXPECT_EQ(profile.headimgurl, "https://x/p.png");
    EXPECT_EQ(profile.mobile, "13800000000");
    EXPECT_EQ(profile.sex, "1");
    EXPECT_EQ(profile.userId, "u-77");
    const auto requests = received("GET", "/api/v1/user/userinfo");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kAccessToken);
    // Personal data never reaches the log.
    EXPECT_FALSE(log.anyContains("13800000000"));

    // A number where text belongs gives empty text.
    routes().setProfile(R"({"userId":77,"nickname":"Lin"})");
    auto numeric = ProfileDelivery::make();
    fetchSensitiveProfile(numeric->callback());
    ASSERT_TRUE(numeric->wait());
    // QString() compares equal to any empty string, so this accepts null and empty text alike. The
    // nickname beside it shows that one bad value does not spoil the others.
    EXPECT_EQ(numeric->get<1>().userId, QString());
    EXPECT_EQ(numeric->get<1>().nickname, "Lin");
}

TEST_F(AccountApi, ProfileBodyThatIsNoObjectIsLoggedAndLeavesTheProfileEmpty)
{
    // An array, a bare string, an object cut short and no body at all. Each arrives with status
    // 200, so the HTTP result reports success, and only the empty profile and the log line tell
    // the caller that nothing was read.
    for (const char *body : {"[\"Lin\"]", "\"Lin\"", "{\"userId\":", ""}) {
        SCOPED_TRACE(body);
        // Created anew for each body, so that a warning from an earlier round cannot satisfy the
        // check in this one.
        LogCapture log;
        routes().setProfile(body);
        auto delivery = ProfileDelivery::make();
        fetchSensitiveProfile(delivery->callback());
        ASSERT_TRUE(delivery->wait());
        EXPECT_EQ(delivery->get<0>().status, 200);
        EXPECT_EQ(delivery->get<0>().error, QNetworkReply::NoError);
        EXPECT_EQ(delivery->get<1>().userId, QString());
        EXPECT_EQ(delivery->get<1>().nickname, QString());
        EXPECT_TRUE(log.contains("Sensitive profile reply is not a JSON object"));
    }
}

TEST_F(AccountApi, ProfileFailureCarriesTheFailingResult)
{
    LogCapture log;
    fake().on("GET", "/api/v1/user/userinfo", FakeResponse::codedError(500, 9, "down"));
    auto delivery = ProfileDelivery::make();
    fetchSensitiveProfile(delivery->callback());
    ASSERT_TRUE(delivery->wait());
    EXPECT_EQ(delivery->get<0>().status, 500);
    // The failing result is handed over unchanged, so callers can tell a failed fetch from an
    // unreadable body, where error stays NoError.
    EXPECT_NE(delivery->get<0>().error, QNetworkReply::NoError);
    EXPECT_EQ(delivery->get<1>().userId, QString());
    EXPECT_TRUE(log.contains("Fail to fetch sensitive profile"));
}

TEST_F(AccountApi, UploadLogSendsTheFileIdAsText)
{
    auto delivery = Delivery<bool>::make();
    uploadLog(5, delivery->callback());
    // The largest unsigned 64-bit value. Sent as a JSON number it could lose digits in a reader
    // that uses doubles, which are exact only up to 2^53; as text it arrives whole.
    uploadLog(18446744073709551615ULL, delivery->callback());
    ASSERT_TRUE(delivery->wait(2));
    EXPECT_TRUE(delivery->get<0>(0));
    EXPECT_TRUE(delivery->get<0>(1));
    const auto requests = received("POST", "/logging/log");
    ASSERT_EQ(requests.size(), 2u);
    // The two posts may arrive in either order, hence a set of bodies and not a comparison by
    // position.
    std::set<std::string> bodies{requests[0].body, requests[1].body};
    EXPECT_EQ(bodies, (std::set<std::string>{R"({"fileId":"5"})", R"({"fileId":"18446744073709551615"})"}));
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(routes().loggedFileIds().size(), 2u);
}

TEST_F(AccountApi, UploadLogOfIdZeroIsRefusedAtOnce)
{
    LogCapture log;
    auto delivery = Delivery<bool>::make();
    // Id 0 stands for no attachment. The callback has already run with false when uploadLog
    // returns, so the count is checked without waiting.
    uploadLog(0, delivery->callback());
    ASSERT_EQ(delivery->count(), 1u);
    EXPECT_FALSE(delivery->get<0>());
    EXPECT_TRUE(log.contains("Invalid attachment ID 0"));
    drainHttpThreads();
    EXPECT_EQ(fake().requestCount(), 0u);
}
