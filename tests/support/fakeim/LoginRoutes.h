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
//   GET  /api/v1/user/device/last_login_device {"code":0,"clientId": the MQTT client id
//                                              of the account's last PC sign-in}
//   GET  /oauth/pc/redirect?code=<one-time>    the access-code reply: a PC session's tokens
//   GET  /api/v1/qr/settings                   {"clientId": a new client id}
//   GET  /api/v1/qr/generator?client_id=<id>   {"qr": "<base>/qr/app?from=vpc&c=<code>"}
//                                              (or another prefix, setQrTextPrefix)
//   GET  /api/v1/qr/check_binding?qrCode=<c>   {"nickname","headimgurl","cid"}: empty texts
//                                              until an account scanned the code
//   GET  /api/v1/qr/check_login_with_qr?qrCode=<c>  {"redirectUri"} once the phone confirmed
//   POST /api/login/login_with_app             {"code":10000000} once the phone of the
//                                              account whose crypto id is "userId" confirmed
//   POST /api/v1/qr/expire                     cancels the code: {"code":0}
//   GET  /qr/headimg/<account id>              the account's head image, a 640 x 480 PNG
// (The profile, /api/v1/user/userinfo, is FakeImRoutes'.)
//
// QR codes: what the phone does is the test's to say (scanQr, confirmQr, expireQr). An
// unknown code gets 400 with code 10000504 (a new code is needed), an expired or cancelled
// one 400 with its expiry code; a scan or confirmation not yet made is answered without
// the awaited member. The remembered user's confirmation names an account by its crypto id:
// an unknown one gets 400 with code 10000703 (no device record).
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
// signing public key 400 with code 10000212; a missing or unknown token 401; a redirect
// code that was never issued 400 with code 10000601. A redirect code opens its session
// once; exchanged again, it answers the same session's tokens.
//
// Faults a test stages for a route (named by its path as installed, e.g.
// "/api/login/login_with_phone"), consumed one per request in the order staged: an answer
// given instead of the route's own (failure bodies: failureBody(), lockedAccount()), or the
// route's own answer without some members of its "extra" ("extra" itself drops the object).

#include "FakeImAccounts.h"
#include "FakeImContext.h"
#include "FakeResponse.h"

#include <QImage>
#include <QJsonObject>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora::test {

struct FakeAccount;
struct FakeRequest;

class LoginRoutes : public FakeRouteFile {
public:
    // The context needs the key service.
    explicit LoginRoutes(const FakeImContext &context);

    void install() override;

    // A redirect URI for the account, as a confirmed QR login hands it over; its one-time
    // code opens a PC session.
    std::string issueRedirectUri(int64_t accountId);

    // The code of the last QR text the generator handed out; empty before the first.
    std::string lastQrCode() const;
    // QR texts from now on: prefix and the code (by default "<base>/qr/app?from=vpc&c=").
    void setQrTextPrefix(const std::string &prefix);
    // The account's phone scans the code.
    void scanQr(const std::string &code, int64_t accountId);
    // The phone that scanned the code, or was asked to confirm a remembered user, confirms.
    void confirmQr(const std::string &code);
    // From now on the code's checks answer 400 with serverCode (10000502, 10000503, 10000504).
    void expireQr(const std::string &code, int serverCode);
    // The head image the binding names for the account.
    std::string headImageUrl(int64_t accountId) const;
    static QImage headImage(int64_t accountId);

    // The account signed in on another PC: the last login device names a client id of
    // that PC from now on.
    void signInOnAnotherPc(int64_t accountId);

    void stageAnswer(const std::string &path, const FakeResponse &answer);
    void stageMissingMembers(const std::string &path, const std::vector<std::string> &members);

    // 400 with the service's failure body {"code": code, "message": ...}.
    static FakeResponse failureBody(int code);
    // What a locked account's sign-in gets (code 10000201); each date is ISO 8601 text, and
    // an empty last failure is left out.
    struct Lockout {
        int maximumAttempts = 5;
        int failedAttempts = 0;
        std::string lastFailedLoginDate;
        std::string lockoutDuration;
        std::string unlockDate;
    };
    static FakeResponse lockedAccount(const Lockout &lockout);

private:
    using Route = FakeResponse (LoginRoutes::*)(const FakeRequest &);
    struct Fault {
        bool replace = false;
        FakeResponse answer;
        std::vector<std::string> missingMembers;
    };

    // The route's answer after the fault staged for path, if any.
    FakeResponse answer(const std::string &path, Route route, const FakeRequest &request);
    FakeResponse redirect(const FakeRequest &request);

    FakeResponse checkMobile(const FakeRequest &request);
    FakeResponse cryptoId(const FakeRequest &request);
    FakeResponse sendSmsCode(const FakeRequest &request);
    FakeResponse signIn(const FakeRequest &request);
    FakeResponse keyAndMqttInfo(const FakeRequest &request);
    FakeResponse refreshTokens(const FakeRequest &request);
    FakeResponse logout(const FakeRequest &request);
    FakeResponse notifyClients(const FakeRequest &request);
    FakeResponse lastLoginDevice(const FakeRequest &request);
    FakeResponse qrSettings(const FakeRequest &request);
    FakeResponse qrGenerator(const FakeRequest &request);
    FakeResponse qrBinding(const FakeRequest &request);
    FakeResponse qrLoginCheck(const FakeRequest &request);
    FakeResponse loginWithApp(const FakeRequest &request);
    FakeResponse qrExpire(const FakeRequest &request);
    FakeResponse headImageAnswer(const FakeRequest &request);

    struct QrCode {
        int64_t accountId = 0; // the account that scanned it or is asked to confirm; 0: none
        bool confirmed = false;
        int expiredCode = 0;
        std::string redirectUri; // issued at the first check after the confirmation
    };
    // The code's state, or the refusal for an unknown or expired code; m_mutex held.
    std::optional<FakeResponse> refuseQrCode(const std::string &code, QrCode **qr);
    std::string issueRedirectUriLocked(int64_t accountId);

    // The "extra" members that carry the base key and MQTT info for a session, made for
    // signingPublicKey (raw bytes); false when that key is unusable.
    bool keyMaterial(const FakeAccount &account, const FakeSession &session, const std::string &signingPublicKey,
                     QJsonObject *extra);

    FakeImContext m_context;

    mutable std::mutex m_mutex;
    std::map<std::string, std::deque<Fault>> m_faults;  // by route path
    struct Redirect {
        int64_t accountId = 0;
        std::optional<FakeSession> session; // opened by the first exchange
    };
    std::map<std::string, Redirect> m_redirects; // by code
    std::set<std::string> m_clientIds;
    std::map<std::string, QrCode> m_qrCodes; // by code
    std::string m_lastQrCode;
    std::map<int64_t, std::string> m_lastPcClientIds; // by account
    std::string m_qrTextPrefix;
};

} // namespace velmora::test
