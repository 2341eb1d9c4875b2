// The multi-account fake IM service over plain HTTPS requests: sign-in on both roads and
// its refusals, the life of tokens, mailboxes that only their owner reads, the fields the
// service stamps, groups and their keys, and bad input that changes nothing.

#include "AccountConfigRoutes.h"
#include "FakeImAccounts.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "FakeImServiceMode.h"
#include "FakeKeyService.h"
#include "NetworkTestBed.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "business/proto/FriendSignal.pb.h"
#include "business/proto/PBAccount.pb.h"
#include "business/proto/address_book.pb.h"
#include "mqtt/Client.h"
#include "business/proto/MessageSignalList.pb.h"
#include "secure/CryptoV6.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStringList>

#include <httplib.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

using namespace velmora;
using namespace velmora::test;

namespace {

// An empty Answer, with status 0, stands for a request that got no HTTP response at all, so a
// check for any real status fails on it.
struct Answer {
    int status = 0;
    std::string body;
    // A body that does not parse, or whose top level is an array, gives an empty object here. That
    // is why the tests compare list replies such as "[]" through body instead.
    QJsonObject json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }
    // A missing or non-numeric code gives -1, so a check for code 0 cannot pass on an empty or
    // broken body.
    int code() const { return json().value("code").toInt(-1); }
};

// SM3 computed here with OpenSSL, apart from the code under test.
QByteArray sm3(const QByteArray &data)
{
    // The buffer takes the longest digest OpenSSL knows; length then says how much of it is
    // filled, 32 bytes for SM3, and only that part is copied out.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.constData(), size_t(data.size()), digest, &length, EVP_sm3(), nullptr);
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

// QJsonObject keeps its keys sorted, so equal objects give equal text whatever the order they were
// written in.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A text message as a client might fill it in. The sender, target, time 1 and work id "999" are
// only claims: MailboxesFollowTheTokenAndEnvelopesAreStamped sends 666 and 1 as ids and expects
// the service to put its own values in their place. The content stays as it is.
proto::MessageSignal textEnvelope(proto::MessageSignal::Type type, int64_t claimedSource, int64_t target)
{
    proto::MessageSignal signal;
    signal.set_type(type);
    signal.set_control_type(proto::MessageSignal::NORMAL);
    signal.set_cipher_text_type(proto::MessageSignal::CIPHER_3);
    signal.set_duration_type(proto::MessageSignal::DURATION_NORMAL);
    signal.set_source_id(claimedSource);
    signal.set_real_source_id(claimedSource);
    signal.set_target_id(target);
    signal.set_timestamp(1);
    signal.set_work_id("999");
    signal.set_message_id("0123456789abcdef0123456789abcdef");
    signal.set_content("sealed bytes");
    return signal;
}

// The body of PUT /v1/groups/operate as a client sends it: the operation on the group, with
// one member when member is not 0.
std::string groupOperation(int64_t group, proto::GroupContext::GroupOperateType type, const std::string &name,
                           int64_t member = 0)
{
    // The change is wrapped twice: the group context sits in a MessageContent, whose serialized
    // bytes become the content of a plain control envelope. A reader has to parse both layers in
    // turn. No sender and no time are set, so whatever a reply carries there comes from the
    // service.
    proto::MessageContent content;
    proto::GroupContext *context = content.mutable_group_context();
    context->set_group_id(group);
    context->set_operate_type(type);
    context->set_name(name);
    // A member is named by id alone; number and nickname are left empty, so cards seen in the
    // announcement were filled in by the service.
    if (member)
        context->add_members()->set_account_id(member);
    proto::MessageSignal signal;
    signal.set_type(proto::MessageSignal::GROUP);
    signal.set_control_type(proto::MessageSignal::CONTROL);
    signal.set_cipher_text_type(proto::MessageSignal::PLAIN);
    signal.set_duration_type(proto::MessageSignal::DURATION_NORMAL);
    signal.set_content(content.SerializeAsString());
    return signal.SerializeAsString();
}

// An HTTPS request to the service, as a client that trusts its CA sends it.
Answer requestTo(const FakeImService &service, const std::string &method, const std::string &path,
             const std::string &body = {}, const std::string &token = {})
{
    // Each request gets a client and connection of its own, so nothing but the token links one
    // request to the next. This lets a single test act as several accounts in any order.
    httplib::SSLClient client("127.0.0.1", service.httpsPort());
    client.set_ca_cert_path(service.caPath().c_str());
    // The service's certificate is checked against its own CA file; with verification on and no
    // such path the handshake would fail and the Answer would be empty.
    client.enable_server_certificate_verification(true);
    httplib::Headers headers;
    // An empty token sends no Authorization header at all, which is a different case from a header
    // with a wrong token; the bad request table tries both.
    if (!token.empty())
        headers.emplace("Authorization", "Bearer " + token);
    // Any method name other than GET, DELETE and PUT is sent as POST. GET and DELETE drop the
    // body, and POST is labelled as JSON even when the body is protobuf or empty.
    httplib::Result result = method == "GET"  ? client.Get(path.c_str(), headers)
        : method == "DELETE"                  ? client.Delete(path.c_str(), headers)
        : method == "PUT"                     ? client.Put(path.c_str(), headers, body, "application/octet-stream")
                                              : client.Post(path.c_str(), headers, body, "application/json");
    // The result is false when no response came, for instance on a refused connection or a failed
    // handshake; reading status from it then would be invalid.
    return result ? Answer{result->status, result->body} : Answer{};
}

// A client's form of an id in a request path: 3DES-ECB of the decimal id under the
// account-id key, Base64url twice; made here with OpenSSL apart from the service's reader.
std::string encipheredId(int64_t id)
{
    // EVP_des_ede3 reads 24 bytes from this key without being told its length, so the constant
    // must hold at least that many.
    const std::string key = FakeImService::kTestAccountIdKey;
    const std::string plain = std::to_string(id);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // Padding adds 1 to 8 bytes, so 8 spare bytes are enough for any id. For 20001 the buffer has
    // 5 + 8 = 13 bytes and the ciphertext fills 8 of them.
    QByteArray sealed(int(plain.size()) + 8, '\0');
    auto *out = reinterpret_cast<unsigned char *>(sealed.data());
    int updated = 0;
    int finished = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_des_ede3(), nullptr,
                                 reinterpret_cast<const unsigned char *>(key.data()), nullptr), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out, &updated, reinterpret_cast<const unsigned char *>(plain.data()),
                                int(plain.size())), 1);
    // The final call writes the padded last block right behind what the update wrote. For a
    // five-digit id the update gives 0 bytes and this call gives all 8, so the sum of both is the
    // true length.
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out + updated, &finished), 1);
    sealed.resize(updated + finished);
    // Qt keeps the trailing "=" in this encoding, and the second pass encodes it too. For 20001
    // the 8 cipher bytes become 12 characters, then 16, so the path segment ends without padding.
    const auto url = QByteArray::Base64UrlEncoding;
    return sealed.toBase64(url).toBase64(url).toStdString();
}

// Every test gets a fresh service and a fresh crypto object, so sessions, mailboxes and groups do
// not carry over. The one crypto object plays all the accounts in turn: it acts for whichever
// account signingKey was last called with, so a body must be signed before the next account is
// prepared.
class FakeImRoutesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs against a service
        // that did not start.
        ASSERT_TRUE(service.start()) << service.error();
        crypto = std::make_unique<CryptoV6>();
    }

    Answer request(const std::string &method, const std::string &path, const std::string &body = {},
                   const std::string &token = {})
    {
        return requestTo(service, method, path, body, token);
    }

    // The library of this process signs in as the account's user.
    QByteArray signingKey(const FakeAccount &account)
    {
        // Each account has its own directory, named by its cid, so the key files of two accounts
        // played by one process do not mix.
        const QString dir = QDir::tempPath() + "/crypto-" + QString::fromStdString(account.cid);
        QDir().mkpath(dir);
        // These checks report a failure but let the helper go on, and the caller then gets an
        // empty or partial key. The first failure in the output is the one to read.
        EXPECT_TRUE(crypto->init("test", QString::fromStdString(account.cid), dir, dir));
        QByteArray key;
        EXPECT_TRUE(crypto->signingPublicKey(key));
        return key;
    }

    // Builds the inner JSON of a password sign-in. The password travels only as the Base64 of its
    // SM3 digest, and the signature ties number, digest, public key and algorithm name together,
    // so changing one of them makes it stale.
    QString passwordBody(const FakeAccount &account, const std::string &password)
    {
        const QString mobile = QString::fromStdString(account.mobile);
        const QString digest = QString::fromLatin1(sm3(QByteArray::fromStdString(password)).toBase64());
        // This call also makes the crypto object act as the account, so it has to come before
        // sm2Signature; otherwise the signature would be made with no key or with the previous
        // account's.
        const QString spuk = QString::fromLatin1(signingKey(account).toBase64());
        QByteArray signature;
        // The four parts are joined without separators and in this order, in the same Base64 text
        // that the body carries, not as raw bytes.
        EXPECT_TRUE(crypto->sm2Signature((mobile + digest + spuk + "V6VMPWD").toUtf8(), signature));
        return compact({{"mobile", mobile}, {"password", digest}, {"sPuk", spuk}, {"alg", "V6VMPWD"},
                        {"signature", QString::fromLatin1(signature.toBase64())}});
    }

    // Builds the inner JSON of an SMS sign-in. The code itself is not sent and there is no
    // signature: the hash over code, number and public key shows that the sender knows the code
    // and ties it to this key.
    QString smsBody(const FakeAccount &account, const std::string &code)
    {
        const QString mobile = QString::fromStdString(account.mobile);
        const QString spuk = QString::fromLatin1(signingKey(account).toBase64());
        const QByteArray hash = sm3((QString::fromStdString(code) + mobile + spuk).toUtf8());
        return compact({{"mobile", mobile}, {"alg", "V6VMSMS"}, {"hash", QString::fromLatin1(hash.toBase64())},
                        {"sPuk", spuk}});
    }

    // The inner body goes as a string inside the "password" field, so it is JSON quoted within
    // JSON and the service has to parse twice. Without a device the field is left out, and the
    // tests then see the PC topics.
    Answer signIn(const FakeAccount &account, const QString &innerBody, const char *device = nullptr)
    {
        QJsonObject outer{{"mobile", QString::fromStdString(account.mobile)}, {"password", innerBody}};
        if (device)
            outer.insert("device", device);
        return request("POST", "/api/login/login_with_phone", compact(outer).toStdString());
    }

    // The access token of a good password sign-in.
    std::string tokenOf(const FakeAccount &account, const char *device = nullptr)
    {
        // The sign-in goes through the real route and leaves the crypto object set to this
        // account. If it fails the token is empty, and later requests with it go out without an
        // Authorization header.
        const Answer answer = signIn(account, passwordBody(account, account.password), device);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json().value("extra").toObject().value("access_token").toString().toStdString();
    }

    // Reads the mailbox of the token's owner; no account is named in the path. Pointer 0 starts at
    // the beginning, n starts behind the n-th envelope and confirms those before, and -1 goes on
    // from the last confirmed place.
    proto::MessageSignalList pull(const std::string &token, int64_t pointer = 0)
    {
        const Answer answer = request("POST", "/v1/messages/pull/" + std::to_string(pointer) + "/20", {}, token);
        EXPECT_EQ(answer.status, 200) << answer.body;
        proto::MessageSignalList list;
        EXPECT_TRUE(list.ParseFromString(answer.body));
        return list;
    }

    // Members are destroyed in reverse order, so the crypto object goes first and the service
    // last.
    FakeImService service;
    std::unique_ptr<CryptoV6> crypto;
};

} // namespace

// Signs in by password and then plays the client to the end: it opens the returned keys and
// compares the unsealed MQTT password with the account's own.
TEST_F(FakeImRoutesTest, PasswordSignInGivesKeyMaterialTheClientCanOpen)
{
    const FakeAccount &a = service.account(1);
    EXPECT_EQ(request("POST", "/api/v1/user/check_mobileWithSuccess", compact({{"mobile", "+8613800000001"}}).toStdString())
                  .code(),
              10000400);
    // The "+" of the number is written as %2B because a bare plus in a query string is read as a
    // space.
    const Answer cid = request("GET", "/api/v1/user/cid?create=false&mobile=%2B8613800000001");
    EXPECT_EQ(cid.json().value("cid").toString().toStdString(), a.cid);

    const Answer answer = signIn(a, passwordBody(a, a.password));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const QJsonObject extra = answer.json().value("extra").toObject();
    const QJsonObject key = extra.value("baseKey").toObject();
    const QJsonObject mqtt = extra.value("mqttInfo").toObject();
    // The crypto object is still the one that signed the request body. The base key has to be
    // imported before the MQTT password can be decrypted, so a failure here ends the test.
    ASSERT_TRUE(crypto->importBaseKey(key.value("cPuk").toString().toUtf8(), key.value("ecPrk").toString().toUtf8(),
                                      key.value("eKdk").toString().toUtf8(), key.value("espk").toString().toUtf8()));
    QByteArray password;
    ASSERT_TRUE(crypto->decryptMqttPassword(mqtt.value("password").toString().toUtf8(), password));
    EXPECT_EQ(password.toStdString(), a.mqttPassword);
    // JSON numbers are read as doubles, which hold whole numbers exactly up to 2^53; ids such as
    // 20001 compare without loss.
    EXPECT_EQ(mqtt.value("accountId").toDouble(), double(a.id));
    EXPECT_EQ(mqtt.value("userName").toString().toStdString(), a.mqttUser);
    // No device was named, so these are the PC's topics: it publishes its sync messages to the
    // phone's topic and listens on its own.
    EXPECT_EQ(mqtt.value("topic").toString(), "vm/20001/pc/notice");
    EXPECT_EQ(mqtt.value("syncPubTopic").toString(), "vm/20001/sync/phone");
    EXPECT_EQ(mqtt.value("syncSubTopic").toString(), "vm/20001/sync/pc");
    EXPECT_FALSE(extra.value("access_token").toString().isEmpty());
    // Two equal tokens would let either one do the other's work, which would make the checks on
    // refresh meaningless.
    EXPECT_NE(extra.value("access_token"), extra.value("refresh_token"));
    // The time is in milliseconds: a present-day value in seconds is near 1.7e9 and would fail
    // this bound.
    EXPECT_GT(extra.value("timestamp").toDouble(), 1.6e12);

    // The session's profile and the account's state answer for the bearer.
    const std::string token = extra.value("access_token").toString().toStdString();
    // The user id of the profile is the account's cid, not the numeric id that mailboxes and
    // topics use.
    EXPECT_EQ(request("GET", "/api/v1/user/userinfo", {}, token).json().value("userId").toString().toStdString(),
              a.cid);
}

// The mirror of the PC case: the notice topic names the phone, and sync messages are published to
// the PC's topic.
TEST_F(FakeImRoutesTest, SmsSignInOnThePhoneGetsThePhoneTopics)
{
    const FakeAccount &a = service.account(2);
    const Answer answer = signIn(a, smsBody(a, a.smsCode), "phone");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const QJsonObject mqtt = answer.json().value("extra").toObject().value("mqttInfo").toObject();
    EXPECT_EQ(mqtt.value("topic").toString(), "vm/20002/phone/notice");
    EXPECT_EQ(mqtt.value("syncPubTopic").toString(), "vm/20002/sync/pc");
    // The session is looked up in the service's own store, so the device is checked where it is
    // kept and not only through the topics of the reply.
    const auto session =
        service.accounts().session(answer.json().value("extra").toObject().value("access_token").toString().toStdString());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->device, FakeDevice::Phone);
}

// Each case breaks one thing about a sign-in. The HTTP status is 400 throughout, so the code in
// the body is what tells the reasons apart.
TEST_F(FakeImRoutesTest, RefusedSignInsOpenNoSession)
{
    const FakeAccount &a = service.account(1);
    // This account is well formed, with its own number and password, but was not given to the
    // service, so the number alone is the reason for refusal.
    FakeAccount stranger = FakeAccount::numbered(9);
    const QString good = passwordBody(a, a.password);
    QJsonObject forged = QJsonDocument::fromJson(good.toUtf8()).object();
    // The digest, key and number stay valid and the replacement is still proper Base64, so the
    // request gets past parsing and fails on the signature.
    forged.insert("signature", QString::fromLatin1(QByteArray(72, 'x').toBase64()));
    struct Case {
        const char *name;
        std::string body;
        int code;
    };
    // Number and inner body are given apart so that a case can spoil one and keep the other; the
    // unknown device case writes its outer object itself because it needs a third field.
    const auto outer = [](const std::string &mobile, const QString &inner) {
        return compact({{"mobile", QString::fromStdString(mobile)}, {"password", inner}}).toStdString();
    };
    // Wrong credentials have codes of their own, while input that cannot be understood gets the
    // plain 400. Building the stranger's body switches the crypto object to the stranger, but good
    // already holds its key and signature as text and stays usable.
    const Case cases[] = {
        {"wrong password", outer(a.mobile, passwordBody(a, "guess")), 10000200},
        {"forged signature", outer(a.mobile, compact(forged)), 10000211},
        {"wrong SMS code", outer(a.mobile, smsBody(a, "000000")), 10000100},
        {"unknown number", outer(stranger.mobile, passwordBody(stranger, stranger.password)), 10000401},
        {"inner body no JSON", outer(a.mobile, "{not json"), 400},
        {"body no JSON", "mobile=1", 400},
        {"unknown algorithm", outer(a.mobile, compact({{"mobile", "+1"}, {"alg", "X"}, {"sPuk", "AAAA"}})), 400},
        {"unknown device",
         compact({{"mobile", QString::fromStdString(a.mobile)}, {"password", good}, {"device", "tablet"}}).toStdString(),
         400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = request("POST", "/api/login/login_with_phone", c.body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.code(), c.code);
    }
    // Read after the whole table, so one session left behind by any of the refused requests would
    // show here.
    EXPECT_EQ(service.accounts().sessionCount(), 0u);
    // Only the good body opens a session.
    EXPECT_EQ(request("POST", "/api/login/login_with_phone", outer(a.mobile, good)).status, 200);
    // The same body that was refused with the device "tablet" now opens exactly one session, so
    // that refusal was due to the device alone.
    EXPECT_EQ(service.accounts().sessionCount(), 1u);
}

// Follows one session through its life: the first access token works, a refresh replaces it, and
// logout ends the replacement.
TEST_F(FakeImRoutesTest, TokensLiveUntilRefreshOrLogout)
{
    const FakeAccount &a = service.account(1);
    const Answer answer = signIn(a, passwordBody(a, a.password));
    const QJsonObject extra = answer.json().value("extra").toObject();
    const std::string access = extra.value("access_token").toString().toStdString();
    const std::string refresh = extra.value("refresh_token").toString().toStdString();
    // The friend list serves as a probe that needs a valid token. Without a 200 here the 401
    // further down would prove nothing.
    ASSERT_EQ(request("GET", "/v1/friend/get/all/v2", {}, access).status, 200);

    // The refresh token travels in the path and no bearer is sent, so a client can renew even when
    // its access token no longer works.
    const Answer renewed = request("GET", "/accounts/refresh/token/" + refresh);
    ASSERT_EQ(renewed.status, 200);
    // Unlike the sign-in reply, the new token is at the top level of the JSON and not under
    // "extra".
    const std::string access2 = renewed.json().value("access_token").toString().toStdString();
    // The refresh ends the old access token at once; two tokens of one session are not valid side
    // by side.
    EXPECT_EQ(request("GET", "/v1/friend/get/all/v2", {}, access).status, 401);
    EXPECT_EQ(request("GET", "/v1/friend/get/all/v2", {}, access2).status, 200);
    // A refresh token works once. Using the spent one again is refused even though the session it
    // renewed is still alive.
    EXPECT_EQ(request("GET", "/accounts/refresh/token/" + refresh).status, 401);

    EXPECT_EQ(request("GET", "/api/login/logout", {}, access2).status, 200);
    EXPECT_EQ(request("GET", "/v1/friend/get/all/v2", {}, access2).status, 401);
    // Logging out is not repeatable: the token is already dead, so the second call is refused like
    // any other request with it.
    EXPECT_EQ(request("GET", "/api/login/logout", {}, access2).status, 401);
}

// A's message to B: B's devices and A's phone get it, with the sender from A's token and
// the time and work id of the reply; A's PC and C get nothing.
TEST_F(FakeImRoutesTest, MailboxesFollowTheTokenAndEnvelopesAreStamped)
{
    const FakeAccount &a = service.account(1);
    const FakeAccount &b = service.account(2);
    // All four sign in before the message is sent, so the empty mailboxes below belong to sessions
    // that were already open.
    const std::string tokenA = tokenOf(a);
    const std::string tokenB = tokenOf(b);
    const std::string tokenAPhone = tokenOf(a, "phone");
    const std::string tokenC = tokenOf(service.account(3));

    // The envelope claims sender 666 and target 1, while the token says A and the path says B. The
    // token and the path must win.
    const Answer sent = request("PUT", "/v1/messages/" + std::to_string(b.id),
                                textEnvelope(proto::MessageSignal::P2P, 666, 1).SerializeAsString(), tokenA);
    ASSERT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(sent.json().value("result").toInt(), 1);
    // The reply tells the sender the time and work id that the service chose; the copies in the
    // mailboxes must carry the same two values, or A's devices and B would file the message
    // differently.
    const QJsonObject map = sent.json().value("map").toObject();

    for (const std::string &token : {tokenB, tokenAPhone}) {
        const proto::MessageSignalList list = pull(token);
        ASSERT_EQ(list.envelopes_size(), 1);
        proto::MessageSignal got;
        ASSERT_TRUE(got.ParseFromString(list.envelopes(0)));
        EXPECT_EQ(got.source_id(), a.id);
        EXPECT_EQ(got.real_source_id(), a.id);
        EXPECT_EQ(got.target_id(), b.id);
        // The JSON side is a double, so both are compared as doubles; a time in milliseconds is
        // far below 2^53 and loses nothing.
        EXPECT_EQ(double(got.timestamp()), map.value("time").toDouble());
        EXPECT_EQ(got.work_id(), map.value("workId").toString().toStdString());
        EXPECT_EQ(got.content(), "sealed bytes");
    }
    // A's PC sent the message and gets no copy, while A's phone did: mailboxes are kept per
    // device, not just per account.
    EXPECT_EQ(pull(tokenA).envelopes_size(), 0);
    EXPECT_EQ(pull(tokenC).envelopes_size(), 0);
    // The count matches B's two devices and A's phone, so a device can be notified though it has
    // not signed in here.
    EXPECT_EQ(service.notices().size(), 3u);
}

// Delivering an envelope does not confirm it; only a pointer sent by the client does, and a pull
// with -1 resumes from there.
TEST_F(FakeImRoutesTest, PullWithoutPointerStartsWhereTheLastPointerLeftOff)
{
    const FakeAccount &b = service.account(2);
    const std::string tokenA = tokenOf(service.account(1));
    const std::string tokenB = tokenOf(b);
    for (int i = 0; i < 3; ++i)
        request("PUT", "/v1/messages/" + std::to_string(b.id),
                textEnvelope(proto::MessageSignal::P2P, 0, 0).SerializeAsString(), tokenA);
    EXPECT_EQ(pull(tokenB, -1).envelopes_size(), 3);  // nothing confirmed yet
    // Pointer 2 skips and confirms envelopes 1 and 2 and returns the third, so the reply's read
    // pointer is 3. The service does not take that 3 as confirmed until the client sends it back.
    EXPECT_EQ(pull(tokenB, 2).read_pointer(), 3u);    // confirms the first two
    const proto::MessageSignalList rest = pull(tokenB, -1);
    // The third envelope comes again because the confirmed place is still 2: a client that lost
    // the previous reply misses nothing.
    EXPECT_EQ(rest.envelopes_size(), 1);
    EXPECT_EQ(rest.unpulled_count(), 0u);
}

TEST_F(FakeImRoutesTest, BadRequestsAreRefusedAndStoreNothing)
{
    const FakeAccount &b = service.account(2);
    const std::string tokenA = tokenOf(service.account(1));
    // Valid path, envelope and token are prepared once, so that most rows spoil a single part and
    // the expected status has one possible cause.
    const std::string peerPath = "/v1/messages/" + std::to_string(b.id);
    const std::string good = textEnvelope(proto::MessageSignal::P2P, 0, 0).SerializeAsString();
    struct Case {
        const char *name;
        std::string method, path, body, token;
        int status;
    };
    // The bytes ff 01 decode to the protobuf tag 255, whose low three bits give wire type 7, which
    // does not exist. The single byte 08 announces a number in field 1 and then ends. Malformed
    // input gets 400, a well-formed id that nobody has gets 404, and a missing or unknown token
    // gets 401.
    const Case cases[] = {
        {"body no envelope", "PUT", peerPath, "\xff\x01garbage", tokenA, 400},
        {"target no number", "PUT", "/v1/messages/x1", good, tokenA, 400},
        {"group envelope to a peer", "PUT", peerPath,
         textEnvelope(proto::MessageSignal::GROUP, 0, 0).SerializeAsString(), tokenA, 400},
        {"unknown peer", "PUT", "/v1/messages/777", good, tokenA, 404},
        {"unknown group", "PUT", "/v1/groups/send/5000", textEnvelope(proto::MessageSignal::GROUP, 0, 0).SerializeAsString(),
         tokenA, 404},
        {"wrong token", "PUT", peerPath, good, "not-a-token", 401},
        {"no token", "PUT", peerPath, good, "", 401},
        {"acknowledgement without pairs", "POST", "/v1/messages/ack", good, tokenA, 400},
        {"pull pointer below -1", "POST", "/v1/messages/pull/-2/20", "", tokenA, 400},
        {"group operation no envelope", "PUT", "/v1/groups/operate", "\x08", tokenA, 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = request(c.method, c.path, c.body, c.token);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        // For these routes the code in the body repeats the HTTP status, unlike the sign-in route
        // with its own codes.
        EXPECT_EQ(answer.code(), c.status);
    }
    // Filed envelopes, sent messages and notices are looked at separately, since a request refused
    // too late could have left a trace in just one of them.
    EXPECT_TRUE(service.imRoutes().filed().empty());
    EXPECT_TRUE(service.imRoutes().sentMessages().empty());
    EXPECT_TRUE(service.notices().empty());
}

// A group of A, B and C: its control message reaches the members from the service account,
// its list and key only them; D can neither send to it nor pull its key.
TEST_F(FakeImRoutesTest, GroupsReachTheirMembersOnly)
{
    const FakeAccount &a = service.account(1);
    const FakeAccount &d = service.account(4);
    const std::string tokenB = tokenOf(service.account(2));
    const std::string tokenD = tokenOf(d);
    // The group is made directly at the service, not by a request. The creator is not in the list
    // of members but belongs to the group all the same, which is why three cards and three members
    // are expected.
    const int64_t group = service.imRoutes().createGroup(a.id, "Team", {service.account(2).id, service.account(3).id});
    ASSERT_GT(group, 0);

    const proto::MessageSignalList controls = pull(tokenB);
    ASSERT_EQ(controls.envelopes_size(), 1);
    proto::MessageSignal control;
    ASSERT_TRUE(control.ParseFromString(controls.envelopes(0)));
    EXPECT_EQ(control.control_type(), proto::MessageSignal::CONTROL);
    // The envelope comes from the service account; who really made the change stands inside, as
    // the operator of the group context.
    EXPECT_EQ(control.source_id(), service.serviceAccountId());
    EXPECT_EQ(control.target_id(), group);
    proto::MessageContent content;
    ASSERT_TRUE(content.ParseFromString(control.content()));
    EXPECT_EQ(content.group_context().operate_type(), proto::GroupContext::GROUP_CREATE);
    EXPECT_EQ(content.group_context().operator_contact().account_id(), a.id);
    // Members named by id are announced with their cards, as the group list has them.
    QStringList cards;
    // Each card becomes one line of text so that a mismatch prints readably. The two names go into
    // one arg call, which fills both places in a single pass, so a percent sign in a number or
    // name is not taken for a place to fill.
    for (const proto::Contact &member : content.group_context().members())
        cards << QStringLiteral("%1 %2 %3")
                     .arg(member.account_id())
                     .arg(QString::fromStdString(member.number()), QString::fromStdString(member.nick_name()));
    const auto cardOf = [](const FakeAccount &account) {
        return QStringLiteral("%1 %2 %3")
            .arg(account.id)
            .arg(QString::fromStdString(account.mobile), QString::fromStdString(account.nickName));
    };
    // The order counts too: the creator first, then the others as they were passed to createGroup.
    EXPECT_EQ(cards, (QStringList{cardOf(a), cardOf(service.account(2)), cardOf(service.account(3))}));
    EXPECT_EQ(pull(tokenD).envelopes_size(), 0);

    proto::GroupList list;
    ASSERT_TRUE(list.ParseFromString(request("GET", "/v1/groups/get/all/-1", {}, tokenB).body));
    ASSERT_EQ(list.groups_size(), 1);
    EXPECT_EQ(list.groups(0).members_size(), 3);
    EXPECT_FALSE(list.groups(0).group_key().empty());
    // The list object is used again for D. ParseFromString clears it first, so B's group cannot
    // linger and an empty result really is D's.
    ASSERT_TRUE(list.ParseFromString(request("GET", "/v1/groups/get/all/-1", {}, tokenD).body));
    EXPECT_EQ(list.groups_size(), 0);

    // D's token is valid and the group exists, so the answer is 403 rather than the 401 or 404 of
    // the bad request table.
    EXPECT_EQ(request("PUT", "/v1/groups/send/" + std::to_string(group),
                      textEnvelope(proto::MessageSignal::GROUP, 0, 0).SerializeAsString(), tokenD)
                  .status,
              403);
    // The same request bytes are sent with D's token and then with B's, so membership alone makes
    // the difference. The refusal is read from the result inside the protobuf reply, not from the
    // HTTP status.
    proto::GKReq pullRequest;
    pullRequest.set_field_1(std::to_string(group));
    pullRequest.set_field_2(0);
    proto::GKRes refused;
    ASSERT_TRUE(refused.ParseFromString(request("POST", FakeKeyService::kPullPath, pullRequest.SerializeAsString(), tokenD).body));
    EXPECT_EQ(refused.result().code(), proto::Result::RESULT_FAILED);
    proto::GKRes granted;
    ASSERT_TRUE(granted.ParseFromString(request("POST", FakeKeyService::kPullPath, pullRequest.SerializeAsString(), tokenB).body));
    EXPECT_FALSE(granted.group_key().empty());
}

// Members change the group through the operate route: the applied change comes back, the
// other members get it as a control message, the removed member loses the key, and a
// non-member or a member acting for the owner is refused.
TEST_F(FakeImRoutesTest, GroupOperationsAreAppliedAndAnnounced)
{
    const FakeAccount &a = service.account(1);
    const FakeAccount &c = service.account(3);
    const std::string tokenA = tokenOf(a);
    const std::string tokenB = tokenOf(service.account(2));
    const std::string tokenC = tokenOf(c);
    const std::string tokenD = tokenOf(service.account(4));
    const int64_t group = service.imRoutes().createGroup(a.id, "Team", {service.account(2).id, c.id});
    const auto operation = [&](proto::GroupContext::GroupOperateType type, const std::string &name, int64_t member) {
        return groupOperation(group, type, name, member);
    };
    // Returns the newest control message in a mailbox. It takes the last envelope of the pull, so
    // it does not matter how many earlier ones are still unconfirmed. An empty mailbox is reported
    // as a failure and gives an empty context, so the caller's comparisons do not read out of
    // range.
    const auto lastControl = [&](const std::string &token) {
        const proto::MessageSignalList list = pull(token, -1);
        proto::MessageSignal signal;
        proto::MessageContent content;
        EXPECT_GT(list.envelopes_size(), 0);
        if (list.envelopes_size() > 0) {
            EXPECT_TRUE(signal.ParseFromString(list.envelopes(list.envelopes_size() - 1)));
            EXPECT_TRUE(content.ParseFromString(signal.content()));
        }
        return content.group_context();
    };
    lastControl(tokenC); // the creation

    // B is neither creator nor owner, so this shows that an ordinary member may rename the group.
    const Answer renamed = request("PUT", "/v1/groups/operate", operation(proto::GroupContext::GROUP_UPDATE, "Renamed", 0), tokenB);
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    proto::MessageSignal reply;
    proto::MessageContent replyContent;
    // The reply is an envelope like the request, with the context inside its content. The && makes
    // sure the content is parsed only after the envelope has been.
    ASSERT_TRUE(reply.ParseFromString(renamed.body) && replyContent.ParseFromString(reply.content()));
    EXPECT_EQ(replyContent.group_context().name(), "Renamed");
    // The request carried no time, so a value above zero was set by the service when it applied
    // the change.
    EXPECT_GT(replyContent.group_context().timestamp(), 0u);
    EXPECT_EQ(lastControl(tokenC).name(), "Renamed");

    // Two different refusals share status 403: D is outside the group, and B is a member without
    // the owner's right to remove. C has to be a member still when B tries, so the owner's removal
    // comes after.
    EXPECT_EQ(request("PUT", "/v1/groups/operate", operation(proto::GroupContext::GROUP_UPDATE, "Mine", 0), tokenD).status, 403);
    EXPECT_EQ(request("PUT", "/v1/groups/operate", operation(proto::GroupContext::GROUP_REMOVE_MEMBERS, "", c.id), tokenB).status,
              403);
    ASSERT_EQ(request("PUT", "/v1/groups/operate", operation(proto::GroupContext::GROUP_REMOVE_MEMBERS, "", c.id), tokenA).status,
              200);
    // The announcement of the removal still reaches C, although C is no longer a member; otherwise
    // C's client would not learn of it.
    const proto::GroupContext removal = lastControl(tokenC);
    EXPECT_EQ(removal.operate_type(), proto::GroupContext::GROUP_REMOVE_MEMBERS);
    EXPECT_EQ(removal.operator_contact().account_id(), a.id);
    ASSERT_EQ(removal.members_size(), 1);
    // The request named C by id only, so the nickname and number were added by the service.
    EXPECT_EQ(removal.members(0).nick_name(), c.nickName);
    EXPECT_EQ(removal.members(0).number(), c.mobile);
    // Only C is gone, and the rest keep their order with the creator first.
    EXPECT_EQ(service.imRoutes().groupMembers(group), (std::vector<int64_t>{a.id, service.account(2).id}));
    EXPECT_FALSE(service.imRoutes().mayHoldGroupKey(c.id, std::to_string(group)));
    // Losing the key is not enough: the send route also checks membership at the time of sending,
    // so C's still valid token gets 403.
    EXPECT_EQ(request("PUT", "/v1/groups/send/" + std::to_string(group),
                      textEnvelope(proto::MessageSignal::GROUP, 0, 0).SerializeAsString(), tokenC)
                  .status,
              403);
}

// The key material of a session signed in by another road, and the friend list, answer
// for the bearer only.
TEST_F(FakeImRoutesTest, KeyMaterialAndFriendsAnswerForTheBearer)
{
    const FakeAccount &a = service.account(1);
    const std::string token = tokenOf(a);
    // tokenOf has just set the crypto object to this account, and signingKey does so again, so the
    // key belongs to the same user as the token.
    const QString spuk = QString::fromLatin1(signingKey(a).toBase64());
    const QString hash = QString::fromLatin1(QByteArray(32, 'h').toBase64());
    const std::string good = compact({{"userId", QString::fromStdString(a.cid)}, {"sPuk", spuk}, {"hash", hash}}).toStdString();
    const Answer answer = request("POST", "/api/login/pc/baseKey_and_mqttInfo", good, token);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const QJsonObject extra = answer.json().value("extra").toObject();
    EXPECT_TRUE(extra.value("baseKey").toObject().contains("ecPrk"));
    EXPECT_EQ(extra.value("mqttInfo").toObject().value("accountId").toDouble(), double(a.id));
    EXPECT_EQ(request("POST", "/api/login/pc/baseKey_and_mqttInfo", good).status, 401);
    // Everything but the user id is as in the good request. The token is valid, so the mismatch
    // between token and body is answered with 400, while a missing token gets 401.
    const std::string otherUser =
        compact({{"userId", QString::fromStdString(service.account(2).cid)}, {"sPuk", spuk}, {"hash", hash}}).toStdString();
    EXPECT_EQ(request("POST", "/api/login/pc/baseKey_and_mqttInfo", otherUser, token).status, 400);

    // Ends the friendship of accounts 1 and 3. The others are expected to remain, so with four
    // accounts the list of A is 2 and 4, and A itself is not in it.
    service.accounts().setFriends(a.id, service.account(3).id, false);
    proto::FriendListSignal friends;
    ASSERT_TRUE(friends.ParseFromString(request("GET", "/v1/friend/get/all/v2", {}, token).body));
    std::vector<int64_t> ids;
    for (const proto::FriendSignal &f : friends.friends())
        ids.push_back(f.id());
    EXPECT_EQ(ids, (std::vector<int64_t>{service.account(2).id, service.account(4).id}));
}

TEST_F(FakeImRoutesTest, AccountSettingsAreKeptPerAccountByName)
{
    const std::string a = tokenOf(service.account(1));
    const std::string b = tokenOf(service.account(2));
    const std::string item = "/api/v1/account/config";
    // The items are posted with "Top" before "Disturb" but listed sorted by name, so clients and
    // tests can rely on one fixed order.
    EXPECT_EQ(request("POST", item, R"([{"name":"Top:1:7","value":"1"},{"name":"Disturb:2:9","value":"1"}])", a).code(), 0);
    EXPECT_EQ(request("GET", item + "/all", {}, a).body,
              R"([{"name":"Disturb:2:9","value":"1"},{"name":"Top:1:7","value":"1"}])");
    // Another account sees an empty list and, for a name it has not set, an empty object; neither
    // is an error.
    EXPECT_EQ(request("GET", item + "/all", {}, b).body, "[]");
    // A name may come with its colons percent-encoded or plain; both forms find the same item.
    EXPECT_EQ(request("GET", item + "?name=Top%3A1%3A7", {}, a).json(), (QJsonObject{{"name", "Top:1:7"}, {"value", "1"}}));
    EXPECT_EQ(request("GET", item + "?name=Top:1:7", {}, b).body, "{}");
    EXPECT_EQ(request("DELETE", item + "?name=Top:1:7", {}, a).code(), 0);
    EXPECT_EQ(request("GET", item + "?name=Top:1:7", {}, a).body, "{}");

    EXPECT_EQ(request("GET", item + "/all").status, 401);
    // A single object is refused because the route takes an array of items, and a GET without a
    // name is refused because the full list has its own path.
    EXPECT_EQ(request("POST", item, R"({"name":"Top:1:8"})", a).status, 400);
    EXPECT_EQ(request("GET", item, {}, a).status, 400);
    // Looks into the service's own store: the deleted item is gone, the refused one was not kept,
    // and the untouched one is still there.
    EXPECT_EQ(service.routeFile<AccountConfigRoutes>()->items(service.account(1).id),
              (AccountConfigRoutes::Items{{"Disturb:2:9", "1"}}));
}

// Each account's broker user reads its own notices and no one else's.
TEST_F(FakeImRoutesTest, BrokerUsersReadOnlyTheirOwnTopics)
{
    // Has to run before any client is made, because each client takes the default TLS
    // configuration, and with it the trusted CA, at that moment.
    ASSERT_TRUE(trustOnlyCa(QByteArray::fromStdString(service.caPem())));
    const FakeAccount &b = service.account(2);
    const FakeAccount &c = service.account(3);
    // Connects as the account's own broker user and hands the client to the caller, who must keep
    // it alive to go on receiving.
    const auto subscriber = [&](const FakeAccount &user, const QStringList &topics) {
        auto client = std::make_unique<QMQTT::Client>("127.0.0.1", service.mqttPort(),
                                                      QSslConfiguration::defaultConfiguration());
        client->setUsername(QString::fromStdString(user.mqttUser));
        client->setPassword(QByteArray::fromStdString(user.mqttPassword));
        client->setClientId(QString::fromStdString(user.mqttUser) + "-probe");
        // The spy is attached before connecting, so the signal cannot slip by between the two
        // calls.
        QSignalSpy connected(client.get(), &QMQTT::Client::connected);
        client->connectToHost();
        EXPECT_TRUE(waitForSignal(connected));
        for (const QString &topic : topics)
            client->subscribe(topic, 1);
        return client;
    };
    const QString bTopic = QString::fromStdString(b.noticeTopic(FakeDevice::Pc));
    const QString cTopic = QString::fromStdString(c.noticeTopic(FakeDevice::Pc));
    auto own = subscriber(b, {bTopic});
    // The intruder asks for B's topic and its own. Its own is the control: once it hears that one,
    // its connection and subscriptions work, and silence on B's topic means something.
    auto intruder = subscriber(c, {bTopic, cTopic});
    QSignalSpy ownGot(own.get(), &QMQTT::Client::received);
    QSignalSpy intruderGot(intruder.get(), &QMQTT::Client::received);
    const std::string tokenA = tokenOf(service.account(1));
    // Each round sends one message to B and one to C and waits up to 2 seconds for both clients to
    // hear something; rounds repeat for up to 15 seconds. A single message could arrive before a
    // subscription is in place and be missed.
    ASSERT_TRUE(waitUntil([&] {
        // Subscriptions settle at their own pace: notify until both clients hear their own.
        for (const FakeAccount *to : {&b, &c})
            request("PUT", "/v1/messages/" + std::to_string(to->id),
                    textEnvelope(proto::MessageSignal::P2P, 0, 0).SerializeAsString(), tokenA);
        return waitUntil([&] { return ownGot.count() > 0 && intruderGot.count() > 0; }, 2000);
    }, 15000));
    // Goes through everything the intruder received, since one notice of B among many of its own
    // would already be a leak. The first signal argument is the message.
    for (const QList<QVariant> &got : intruderGot)
        EXPECT_EQ(got.at(0).value<QMQTT::Message>().topic(), cTopic);
}

// The multi-account mode's book (the demo's): whatever the draw, every account is a staff
// member and active, and everyone else is listed as not activated: only the accounts have
// keys, a mailbox and groups at the service, and a client refuses an inactive member.
TEST(AccountsAddressBook, OnlyTheAccountsAreActiveAndEveryAccountIsStaffWhateverTheSeed)
{
    const std::vector<int64_t> accounts{20001, 20002, 20003};
    // One staff member asked for is fewer than the three accounts, so the book must grow to max(1,
    // 3) = 3; with 40 there is room for 37 others. With 32 seeds each, 64 books are checked.
    for (const int staff : {1, 40}) {
        for (uint64_t seed = 1; seed <= 32; ++seed) {
            SCOPED_TRACE(testing::Message() << "staff " << staff << ", seed " << seed);
            const GeneratedBook book = accountsAddressBook(accounts, staff, seed);
            EXPECT_EQ(book.book.staffs_size(), std::max(staff, 3));
            int active = 0;
            for (const proto::Staff &member : book.book.staffs()) {
                const bool account = std::count(accounts.cbegin(), accounts.cend(), member.account_id()) == 1;
                EXPECT_EQ(member.active_status(), account ? 1 : 0) << member.real_name();
                // Adding up works because the line above holds each status to 0 or 1.
                active += member.active_status();
            }
            EXPECT_EQ(active, 3);
            // The active total alone is not enough: a book with 20001 twice and 20003 missing
            // would also add up to 3. Counting the rows of each account rules that out.
            for (const int64_t account : accounts) {
                int rows = 0;
                for (const proto::Staff &member : book.book.staffs()) {
                    if (member.account_id() != account)
                        continue;
                    ++rows;
                }
                EXPECT_EQ(rows, 1) << account;
            }
        }
    }
}

// The demo's people (vm_fake_service --accounts 3 --address-book 40): each one has one name,
// whether the client reads it from the address book, from the account record or from the
// signed-in user's own profile.
TEST(DemoBook, EveryoneHasTheSameNameInTheBookAsInTheAccountRecord)
{
    FakeImService::Options options = FakeImService::withAccounts(3);
    std::vector<int64_t> ids;
    for (const FakeAccount &account : options.accounts)
        ids.push_back(account.id);
    GeneratedBook book = accountsAddressBook(ids, 40, 7);
    const int64_t enterprise = book.enterprise.enterprise_id();
    // Changes the accounts inside the options, so it must run before the service is built from
    // them. The book itself can only be served once the service has started.
    nameAccountsAfterBook(&options.accounts, &book);
    FakeImService service(options);
    ASSERT_TRUE(service.start()) << service.error();
    serveBook(service, book);

    for (const FakeAccount &account : service.accountList()) {
        SCOPED_TRACE(account.id);
        // Opens the session directly at the service, which spares this test the signed sign-in
        // body and the crypto library.
        const std::string token = service.accounts().openSession(account.id, FakeDevice::Pc).accessToken;
        const Answer answer = requestTo(service, "GET", "/api/org/enterprises/addressBook/" + encipheredId(enterprise),
                                        {}, token);
        ASSERT_EQ(answer.status, 200) << answer.body;
        proto::EnterpriseStruct served;
        ASSERT_TRUE(served.ParseFromString(answer.body));
        ASSERT_EQ(served.staffs_size(), 40);
        int own = 0;
        for (const proto::Staff &member : served.staffs()) {
            // Asks for the record of every staff member, not just the accounts: three sessions
            // times 40 members make 120 lookups, since people without an account must have a
            // matching name too.
            const Answer status =
                requestTo(service, "GET", "/accounts/" + encipheredId(member.account_id()) + "/status", {}, token);
            ASSERT_EQ(status.status, 200) << member.account_id();
            proto::PBAccount record;
            ASSERT_TRUE(record.ParseFromString(status.body));
            // Checked first, because two empty names would pass the comparison below.
            EXPECT_FALSE(member.real_name().empty());
            EXPECT_EQ(record.nick_name(), member.real_name()) << member.account_id();
            EXPECT_EQ(record.active_status(), member.active_status()) << member.account_id();
            if (member.account_id() != account.id)
                continue;
            ++own;
            EXPECT_EQ(requestTo(service, "GET", "/api/v1/user/userinfo", {}, token).json().value("nickname").toString(),
                      QString::fromStdString(member.real_name()));
        }
        // Without this count the profile check could be skipped for want of a matching row and the
        // test would still pass.
        EXPECT_EQ(own, 1);
    }
}

// The demo's service started again on its kept state (vm_fake_service --state FILE --group
// NAME): every account has its pins and silences back, and the group it was started with
// is the one made before, found by its id though a member renamed it: no second group.
TEST(KeptState, ARestartKeepsEveryAccountsSettingsAndItsGroupByItsId)
{
    // The same options, with the same state file, start both services; that file is what links
    // them.
    FakeImService::Options options = FakeImService::withAccounts(2);
    options.stateFile = (QDir::tempPath() + QStringLiteral("/state.json")).toStdString();
    const std::string items = "/api/v1/account/config";
    int64_t group = 0;
    std::string tokenA;
    std::string tokenB;
    std::string aliceSettings;
    std::string bobSettings;
    {
        // The first service lives only in this block, so it is fully shut down before the second
        // one opens the state. The tokens and expected texts are declared outside to survive it.
        FakeImService first(options);
        ASSERT_TRUE(first.start()) << first.error();
        group = startGroup(first, "Demo team");
        ASSERT_NE(group, 0);
        tokenA = first.accounts().openSession(first.account(1).id, FakeDevice::Pc).accessToken;
        tokenB = first.accounts().openSession(first.account(2).id, FakeDevice::Pc).accessToken;
        const std::string g = std::to_string(group);
        // Written in name order, "Disturb" before "Top", because the service lists items sorted;
        // the posted text can then be compared with the later reply byte for byte.
        aliceSettings = R"([{"name":"Disturb:1:)" + g + R"(","value":"1"},{"name":"Top:1:)" + g + R"(","value":"1"}])";
        bobSettings = R"([{"name":"Top:2:)" + std::to_string(first.account(1).id) + R"(","value":"1"}])";
        EXPECT_EQ(requestTo(first, "POST", items, aliceSettings, tokenA).code(), 0);
        EXPECT_EQ(requestTo(first, "POST", items, bobSettings, tokenB).code(), 0);
        // The new name differs from the one the group is started with, so a restart that searched
        // by name would not find it and would make a second group.
        EXPECT_EQ(requestTo(first, "PUT", "/v1/groups/operate",
                            groupOperation(group, proto::GroupContext::GROUP_UPDATE, "Renamed team"), tokenB)
                      .status,
                  200);
    }

    FakeImService second(options);
    ASSERT_TRUE(second.start()) << second.error();
    // Without this check a service that began afresh would only show up through the later
    // comparisons, and less clearly.
    ASSERT_TRUE(second.resumed());
    EXPECT_EQ(startGroup(second, "Demo team"), group);
    // The tokens were issued by the first service, so these requests also show that sessions
    // outlast the restart.
    EXPECT_EQ(requestTo(second, "GET", items + "/all", {}, tokenA).body, aliceSettings);
    EXPECT_EQ(requestTo(second, "GET", items + "/all", {}, tokenB).body, bobSettings);
    for (const std::string &token : {tokenA, tokenB}) {
        proto::GroupList groups;
        ASSERT_TRUE(groups.ParseFromString(requestTo(second, "GET", "/v1/groups/get/all/-1", {}, token).body));
        ASSERT_EQ(groups.groups_size(), 1);
        EXPECT_EQ(groups.groups(0).group_id(), group);
        // The member's new name stays: starting with the old name finds the group but does not
        // rename it back.
        EXPECT_EQ(groups.groups(0).name(), "Renamed team");
    }
}

namespace {

// The number in an attachment's location (".../document/<id>?expires=600"); 0 when none.
uint64_t documentNumber(const Answer &created)
{
    // The text after "/document/" is cut at the question mark: ".../document/42?expires=600" gives
    // "42?expires=600", then "42". A missing location, or a tail that is no number, ends as 0,
    // which the callers treat as failure.
    const QString location = created.json().value("location").toString();
    const QString tail = location.section(QStringLiteral("/document/"), 1).section(QLatin1Char('?'), 0, 0);
    return tail.toULongLong();
}

// Bytes no two calls with different seeds share, of every value.
std::string filler(size_t size, unsigned seed)
{
    // With i * 131 alone the pattern would repeat every 256 bytes, and a swapped or repeated block
    // could go unnoticed. The i / 251 term shifts it: with seed 1, byte 0 is 7 and byte 256 is 8.
    // Zero bytes occur as well, so text cut at a NUL would show.
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + seed * 7 + i / 251) & 0xff);
    return bytes;
}

} // namespace

// An uploaded file outlives the service: after a restart on the kept state the same bytes
// come back under the same number, a number handed out before (uploaded or not) still
// names its attachment, and a new attachment gets a number never handed out before. A copy
// that a killed service left half written beside is no attachment.
TEST(KeptState, UploadedFilesOutliveARestartAndNoNumberIsHandedOutTwice)
{
    FakeImService::Options options = FakeImService::withAccounts(1);
    // The state gets a directory of its own, because the attachments are kept in a folder beside
    // it.
    ASSERT_TRUE(QDir().mkpath(QDir::tempPath() + QStringLiteral("/service")));
    options.stateFile = (QDir::tempPath() + QStringLiteral("/service/state.json")).toStdString();
    // 307207 bytes, deliberately not a multiple of 1024, so a lost last partial block would change
    // the size.
    const std::string upload = filler(300 * 1024 + 7, 1);
    std::string token;
    uint64_t stored = 0;
    uint64_t pending = 0;
    {
        FakeImService first(options);
        ASSERT_TRUE(first.start()) << first.error();
        token = first.accounts().openSession(first.account(1).id, FakeDevice::Pc).accessToken;
        // Every call hands out a new number. Only the first is filled with bytes; the second stays
        // pending, to show that a number counts as used without an upload.
        stored = documentNumber(requestTo(first, "GET", "/v1/attachments/?type=1", {}, token));
        pending = documentNumber(requestTo(first, "GET", "/v1/attachments/?type=1", {}, token));
        ASSERT_NE(stored, 0u);
        ASSERT_NE(pending, 0u);
        ASSERT_EQ(requestTo(first, "PUT", "/document/" + std::to_string(stored), upload).code(), 0);
    }
    // Stored beside the state, the owner's alone as the state is.
    const QFileInfo kept(QDir::tempPath() + QStringLiteral("/service/attachments/%1").arg(stored));
    EXPECT_EQ(kept.size(), qint64(upload.size()));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // No bit for group or others may be set; the owner's read right is checked apart, since a file
    // with no rights at all would pass this line.
    EXPECT_EQ(kept.permissions() & others, QFileDevice::Permissions());
    EXPECT_TRUE(kept.permissions().testFlag(QFileDevice::ReadOwner));
    QDir().mkpath(QDir::tempPath() + QStringLiteral("/service/attachments"));
    // Its name starts with the number right after the pending one and then has a suffix. A service
    // that read only the leading digits would take it for a stored attachment.
    QFile leftover(QDir::tempPath() + QStringLiteral("/service/attachments/%1.Ab3dEf").arg(pending + 1));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write("half of a file");
    // Closed before the second service starts, so the bytes are on disk when it looks through the
    // folder.
    leftover.close();

    FakeImService second(options);
    ASSERT_TRUE(second.start()) << second.error();
    ASSERT_TRUE(second.resumed());
    const Answer downloaded = requestTo(second, "GET", "/document/" + std::to_string(stored));
    EXPECT_EQ(downloaded.status, 200);
    // Compared with == inside EXPECT_TRUE so that a failure prints the size and not 300 KB of
    // binary data.
    EXPECT_TRUE(downloaded.body == upload) << downloaded.body.size() << " bytes";
    // Nothing was uploaded under this number, yet it is still known after the restart.
    EXPECT_EQ(requestTo(second, "GET", "/v1/attachments/" + std::to_string(pending), {}, token).status, 200);

    // The counter must go on behind both earlier numbers, not just behind the stored files: the
    // pending number has no file to betray it.
    const uint64_t fresh = documentNumber(requestTo(second, "GET", "/v1/attachments/?type=1", {}, token));
    EXPECT_NE(fresh, 0u);
    EXPECT_NE(fresh, stored);
    EXPECT_NE(fresh, pending);
    const std::string other = filler(4117, 2);
    ASSERT_EQ(requestTo(second, "PUT", "/document/" + std::to_string(fresh), other).code(), 0);
    // Both uploads are read back, so a new file that replaced the old one, or was mixed up with
    // it, would be noticed; different seeds and sizes keep them apart.
    EXPECT_TRUE(requestTo(second, "GET", "/document/" + std::to_string(fresh)).body == other);
    EXPECT_TRUE(requestTo(second, "GET", "/document/" + std::to_string(stored)).body == upload);
}
