#pragma once
// The account server's sign-in routes for the accounts of a FakeImAccounts registry:
//   POST /api/v1/user/check_mobileWithSuccess  {"code":10000400} for a known number
//   GET  /api/v1/user/cid?mobile=<number>      {"cid": the account's crypto id}
//   POST /api/v1/user/send_sms_code            {"code":0} for a known number
//   POST /api/login/login_with_phone           the sign-in reply, password or SMS road
//   POST /api/login/pc/baseKey_and_mqttInfo    base key and MQTT info for the bearer's session
//   GET  /accounts/refresh/token/<refresh>     new tokens for the session
//   GET  /api/login/logout                     ends the bearer's session
//   GET  /accounts/multi_clients/notify        {"code":0} for a session
// (The profile, /api/v1/user/userinfo, is FakeImRoutes'.)
//
// The sign-in request is checked as the client builds it: the password road's digest of
// the account's password, its signature over mobile, digest and signing public key (made
// with that key), the SMS road's digest of the account's SMS code, number and key. A good
// one opens a session on the PC, or on the phone when the outer body also holds
// "device":"phone" (the phone's own sign-in, which the desktop client never sends). Its
// reply carries fresh tokens, the account id, a base key made for the body's "sPuk" (the
// key service learns the member under the access token), the account's MQTT user name, a
// client id of its own, the MQTT password encrypted for that base key, and the device's
// notice and sync topics.
//
// Refusals: a body that is no JSON object of the expected members gets 400 with code 400;
// an unknown number 400 with code 10000401; a wrong password 400 with code 10000200; a bad
// signature 400 with code 10000211; a wrong SMS code 400 with code 10000100; an unusable
// signing public key 400 with code 10000212; a missing or unknown token 401.

#include "FakeImContext.h"
#include "FakeResponse.h"

#include <QJsonObject>

namespace velmora::test {

struct FakeAccount;
struct FakeRequest;
struct FakeSession;

class LoginRoutes : public FakeRouteFile {
public:
    // The context needs the key service.
    explicit LoginRoutes(const FakeImContext &context);

    void install() override;

private:
    FakeResponse checkMobile(const FakeRequest &request);
    FakeResponse cryptoId(const FakeRequest &request);
    FakeResponse sendSmsCode(const FakeRequest &request);
    FakeResponse signIn(const FakeRequest &request);
    FakeResponse keyAndMqttInfo(const FakeRequest &request);
    FakeResponse refreshTokens(const FakeRequest &request);
    FakeResponse logout(const FakeRequest &request);
    FakeResponse notifyClients(const FakeRequest &request);

    // The "extra" members that carry the base key and MQTT info for a session, made for
    // signingPublicKey (raw bytes); false when that key is unusable.
    bool keyMaterial(const FakeAccount &account, const FakeSession &session, const std::string &signingPublicKey,
                     QJsonObject *extra);

    FakeImContext m_context;
};

} // namespace velmora::test
