/*
 * Answers the sign-in side of the fake IM service over HTTP: password, SMS and QR sign-in, token
 * refresh and logout. install() binds each path to a method, and every request passes through
 * answer(), where a test may have staged a fault for it. signIn() checks the proof, opens a
 * session and adds its keys in one step. The QR way takes several: qrSettings(), qrGenerator(), a
 * scan and a confirmation, qrLoginCheck() for a link, redirect() for the tokens and
 * keyAndMqttInfo() for the keys. m_mutex guards the faults, QR codes, links and client ids that
 * these steps share.
 */
#include "LoginRoutes.h"

#include "FakeImAccounts.h"
#include "FakeKeyService.h"
#include "FakeRouteText.h"
#include "FakeService.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QUrl>

#include <openssl/evp.h>

#include <memory>
#include <optional>

namespace velmora::test {

namespace {

// The "alg" values that checkProof() tells the two kinds of proof apart by. The password one is
// also the last part of the signed text, so changing it changes what a client must sign.
constexpr char kPasswordAlg[] = "V6VMPWD";
constexpr char kSmsAlg[] = "V6VMSMS";
constexpr char kRedirectPath[] = "/oauth/pc/redirect";
constexpr char kHeadImagePath[] = "/qr/headimg/";
// The answer to a QR code that is not in m_qrCodes.
constexpr int kQrRefreshCode = 10000504;
constexpr int kNoDeviceInfoCode = 10000703;
// What loginWithApp() answers once the code is confirmed; a plain code 0 there means that the
// confirmation is still to come.
constexpr int kAppConfirmedCode = 10000000;

// The raw 32 digest bytes, not hex; callers put them through base64() before comparing. Empty when
// OpenSSL reports a failure.
std::string sm3(const std::string &data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sm3(), nullptr) != 1)
        return {};
    return std::string(reinterpret_cast<const char *>(digest), length);
}

std::string base64(const std::string &bytes)
{
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

// Strict standard Base64; nullopt for anything else.
std::optional<std::string> fromBase64(const QString &text)
{
    // Without the abort option Qt skips characters outside the alphabet and decodes the rest.
    // Empty text would decode without an error, so it is turned away separately.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || text.isEmpty())
        return std::nullopt;
    return decoded.decoded.toStdString();
}

// Gives nullopt for broken JSON, for empty text and for valid JSON that is an array.
std::optional<QJsonObject> jsonObject(const std::string &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// A missing member and one that is no string both read as empty text, so callers that must tell
// them apart check isString() first.
std::string text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString().toStdString();
}

// Every refusal built here has HTTP status 400; the code in the body is what tells them apart.
FakeResponse refusal(int code, const char *message = "refused")
{
    return FakeResponse::codedError(400, code, message);
}

// The answer without those members of its "extra"; a body that is no JSON object stays.
FakeResponse withoutMembers(FakeResponse answer, const std::vector<std::string> &members)
{
    // A body that does not parse gives an empty object here, which the last check below
    // recognises.
    QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(answer.body)).object();
    QJsonObject extra = body.value("extra").toObject();
    for (const std::string &member : members) {
        // The name "extra" drops the whole object, any other name drops one member inside it. With
        // {"access_token"} the rest of "extra" stays; with {"extra"} nothing of it does.
        if (member == "extra")
            body.remove("extra");
        else
            extra.remove(QString::fromStdString(member));
    }
    // Puts the shortened copy back only if "extra" is still there, so that dropping it whole holds
    // even when other names are listed with it.
    if (body.contains("extra"))
        body.insert("extra", extra);
    if (!body.isEmpty())
        answer.body = jsonText(body);
    return answer;
}

FakeResponse badRequest()
{
    return refusal(400, "bad login request");
}

FakeResponse codeZero()
{
    return FakeResponse::json(200, "{\"code\":0}");
}

// Whether the inner body of a sign-in proves the password or the SMS code of the account.
// The answer to send when it does not; nullopt when it does.
std::optional<FakeResponse> checkProof(const FakeAccount &account, const QJsonObject &body, std::string *signingKey)
{
    // Malformed input is refused first, then wrong credentials, then a bad signature, so a test
    // that wants the signature refusal must send the right mobile number and password digest.
    const std::string alg = text(body, "alg");
    const std::string mobile = text(body, "mobile");
    const std::string spukText = text(body, "sPuk");
    const auto spuk = fromBase64(QString::fromStdString(spukText));
    if (!spuk || mobile.empty())
        return badRequest();
    *signingKey = *spuk;
    if (alg == kPasswordAlg) {
        const std::string digest = text(body, "password");
        const auto signature = fromBase64(body.value("signature").toString());
        if (digest.empty() || !signature)
            return badRequest();
        // The client sends the Base64 of the password's SM3 digest, so the same value is worked
        // out here from the account's password.
        if (mobile != account.mobile || digest != base64(sm3(account.password)))
            return refusal(10000200, "account or password error");
        // The signed text is mobile, digest, key and algorithm name joined without separators,
        // with the key in the Base64 form in which it was sent. It is checked with that same key,
        // so the client shows that it holds the private half.
        if (!mirocrypt::ServerKit::verifyLoginSignature(*spuk, mobile + digest + spukText + kPasswordAlg, *signature))
            return refusal(10000211, "bad signature");
        return std::nullopt;
    }
    if (alg == kSmsAlg) {
        // The hash covers the code, the mobile number and the key's Base64 text in that order:
        // code "1234", mobile "555" and key "AAA=" give the SM3 of "1234555AAA=". It ties the key
        // to the code, so this way needs no signature.
        if (mobile != account.mobile || text(body, "hash") != base64(sm3(account.smsCode + mobile + spukText)))
            return refusal(10000100, "wrong verification code");
        return std::nullopt;
    }
    return badRequest();
}

} // namespace

LoginRoutes::LoginRoutes(const FakeImContext &context) : m_context(context) {}

// The handlers keep a pointer to this object, so it must live as long as the service may call
// them.
void LoginRoutes::install()
{
    FakeService &service = m_context.service;
    const auto on = [this, &service](const char *method, const std::string &path, Route route) {
        // The registered path is passed on as the key of the staged faults. For a path ending in
        // "*" that is the pattern with its star, not the path of the single request.
        service.on(method, path,
                   [this, path, route](const FakeRequest &request) { return answer(path, route, request); });
    };
    on("POST", "/api/v1/user/check_mobileWithSuccess", &LoginRoutes::checkMobile);
    on("GET", "/api/v1/user/cid", &LoginRoutes::cryptoId);
    on("POST", "/api/v1/user/send_sms_code", &LoginRoutes::sendSmsCode);
    on("POST", "/api/login/login_with_phone", &LoginRoutes::signIn);
    on("POST", "/api/login/pc/baseKey_and_mqttInfo", &LoginRoutes::keyAndMqttInfo);
    on("GET", "/accounts/refresh/token/*", &LoginRoutes::refreshTokens);
    on("GET", "/api/login/logout", &LoginRoutes::logout);
    on("GET", "/accounts/multi_clients/notify", &LoginRoutes::notifyClients);
    on("GET", "/api/v1/user/device/last_login_device", &LoginRoutes::lastLoginDevice);
    on("GET", kRedirectPath, &LoginRoutes::redirect);
    on("GET", "/api/v1/qr/settings", &LoginRoutes::qrSettings);
    on("GET", "/api/v1/qr/generator", &LoginRoutes::qrGenerator);
    on("GET", "/api/v1/qr/check_binding", &LoginRoutes::qrBinding);
    on("GET", "/api/v1/qr/check_login_with_qr", &LoginRoutes::qrLoginCheck);
    on("POST", "/api/login/login_with_app", &LoginRoutes::loginWithApp);
    on("POST", "/api/v1/qr/expire", &LoginRoutes::qrExpire);
    on("GET", std::string(kHeadImagePath) + "*", &LoginRoutes::headImageAnswer);
}

// Each request uses up at most one staged fault of its path, the oldest first; with none left the
// route answers normally.
FakeResponse LoginRoutes::answer(const std::string &path, Route route, const FakeRequest &request)
{
    std::optional<Fault> fault;
    {
        // Held only while the fault is taken out. The routes lock the same mutex themselves, and a
        // std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto staged = m_faults.find(path);
        if (staged != m_faults.end() && !staged->second.empty()) {
            fault = std::move(staged->second.front());
            staged->second.pop_front();
        }
    }
    // A replaced answer means the route does not run at all, so no session is opened and no token
    // renewed. With missing members the route runs with all its effects, and only its answer is
    // cut down.
    if (fault && fault->replace)
        return fault->answer;
    FakeResponse own = (this->*route)(request);
    return fault ? withoutMembers(std::move(own), fault->missingMembers) : own;
}

// The path must be spelled as in install(). Calls for the same path queue up, one answer for each
// later request.
void LoginRoutes::stageAnswer(const std::string &path, const FakeResponse &answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[path].push_back(Fault{true, answer, {}});
}

// The names are members of the answer's "extra", or "extra" itself; they share the queue of
// stageAnswer(), so the two kinds come out in the order they were staged.
void LoginRoutes::stageMissingMembers(const std::string &path, const std::vector<std::string> &members)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[path].push_back(Fault{false, FakeResponse(), members});
}

// Only builds the answer; it takes effect when passed to stageAnswer().
FakeResponse LoginRoutes::failureBody(int code)
{
    return refusal(code);
}

FakeResponse LoginRoutes::lockedAccount(const Lockout &lockout)
{
    // The number of failed attempts travels as text. The date of the last failure is left out when
    // it is empty instead of being sent as an empty string.
    QJsonObject extra{{"maximum_login_attempts", lockout.maximumAttempts},
                      {"failed_login_attempts", QString::number(lockout.failedAttempts)},
                      {"lockout_duration", QString::fromStdString(lockout.lockoutDuration)},
                      {"unlock_date", QString::fromStdString(lockout.unlockDate)}};
    if (!lockout.lastFailedLoginDate.empty())
        extra.insert("last_failed_login_date", QString::fromStdString(lockout.lastFailedLoginDate));
    return FakeResponse::json(400, jsonText({{"code", 10000201}, {"message", "account locked"}, {"extra", extra}}));
}

std::string LoginRoutes::issueRedirectUri(int64_t accountId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return issueRedirectUriLocked(accountId);
}

// The caller must hold m_mutex, as qrLoginCheck() does; issueRedirectUri() is the same for callers
// that do not. Only the link is made here, and the session waits until redirect() is asked for it.
std::string LoginRoutes::issueRedirectUriLocked(int64_t accountId)
{
    const std::string code = randomToken();
    m_redirects[code] = Redirect{accountId, std::nullopt};
    return m_context.baseUrl + kRedirectPath + "?code=" + code;
}

// The bare code, in the form scanQr(), confirmQr() and expireQr() take, not the whole text sent to
// the client.
std::string LoginRoutes::lastQrCode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastQrCode;
}

// An empty prefix brings back the default one built from the service's base address.
void LoginRoutes::setQrTextPrefix(const std::string &prefix)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_qrTextPrefix = prefix;
}

// Makes qrBinding() show the account; qrLoginCheck() goes on waiting until confirmQr() is called
// as well.
void LoginRoutes::scanQr(const std::string &code, int64_t accountId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_qrCodes[code].accountId = accountId;
}

void LoginRoutes::confirmQr(const std::string &code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_qrCodes[code].confirmed = true;
}

// The stored number is later sent as the refusal code. 0 stands for a code that has not expired.
void LoginRoutes::expireQr(const std::string &code, int serverCode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_qrCodes[code].expiredCode = serverCode;
}

std::string LoginRoutes::headImageUrl(int64_t accountId) const
{
    return m_context.baseUrl + kHeadImagePath + std::to_string(accountId);
}

// The picture depends on the id alone, so a test can compare a downloaded one with it.
QImage LoginRoutes::headImage(int64_t accountId)
{
    QImage image(640, 480, QImage::Format_RGB32);
    // The id modulo 256 is added to the base colour: account 1 gives 0x203041, and account 200
    // (0xC8) gives 0x203108, the sum carrying into green. Ids 256 apart get the same colour.
    image.fill(QColor::fromRgb(QRgb(0x203040 + accountId % 0x100)));
    return image;
}

// The caller must hold m_mutex and keep it while it uses *qr, which points into m_qrCodes. *qr is
// set only when nullopt is returned.
std::optional<FakeResponse> LoginRoutes::refuseQrCode(const std::string &code, QrCode **qr)
{
    const auto found = m_qrCodes.find(code);
    if (found == m_qrCodes.end())
        return refusal(kQrRefreshCode, "new qr code needed");
    if (found->second.expiredCode != 0)
        return refusal(found->second.expiredCode, "qr code expired");
    *qr = &found->second;
    return std::nullopt;
}

FakeResponse LoginRoutes::qrSettings(const FakeRequest &)
{
    const std::string clientId = randomToken().substr(0, 16);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Remembered because qrGenerator() turns away client ids that were not handed out here.
    m_clientIds.insert(clientId);
    return FakeResponse::json(200, jsonText({{"code", 0}, {"clientId", QString::fromStdString(clientId)}}));
}

FakeResponse LoginRoutes::qrGenerator(const FakeRequest &request)
{
    const std::string code = randomToken().substr(0, 24);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_clientIds.count(request.queryValue("client_id")) == 0)
        return refusal(10000602, "client not authenticated");
    m_qrCodes[code] = QrCode();
    // Lets a test pick up the code through lastQrCode() without reading it out of the answer.
    m_lastQrCode = code;
    const std::string prefix = m_qrTextPrefix.empty() ? m_context.baseUrl + "/qr/app?from=vpc&c=" : m_qrTextPrefix;
    const std::string text = prefix + code;
    return FakeResponse::json(200, jsonText({{"code", 0}, {"qr", QString::fromStdString(text)}}));
}

FakeResponse LoginRoutes::qrBinding(const FakeRequest &request)
{
    // A copy of the account leaves the locked block, so the answer is built without the mutex.
    std::optional<FakeAccount> account;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QrCode *qr = nullptr;
        if (const auto refused = refuseQrCode(request.queryValue("qrCode"), &qr))
            return *refused;
        if (qr->accountId != 0)
            account = m_context.accounts.find(qr->accountId);
    }
    // Until the code is scanned the answer is still code 0, with empty strings, so a polling
    // client sees no error. An account id that is not found gives the same answer.
    if (!account)
        return FakeResponse::json(200, R"({"code":0,"nickname":"","headimgurl":"","cid":""})");
    return FakeResponse::json(200, jsonText({{"code", 0},
                                             {"nickname", QString::fromStdString(account->nickName)},
                                             {"headimgurl", QString::fromStdString(headImageUrl(account->id))},
                                             {"cid", QString::fromStdString(account->cid)}}));
}

FakeResponse LoginRoutes::qrLoginCheck(const FakeRequest &request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QrCode *qr = nullptr;
    if (const auto refused = refuseQrCode(request.queryValue("qrCode"), &qr))
        return *refused;
    // Needs both the confirmation and an account, in whichever order they came. Code 0 without
    // "redirectUri" tells the client to keep asking.
    if (!qr->confirmed || qr->accountId == 0)
        return codeZero();
    // The link is made once and kept with the code, so repeated polls get the same one.
    if (qr->redirectUri.empty())
        qr->redirectUri = issueRedirectUriLocked(qr->accountId);
    return FakeResponse::json(200, jsonText({{"code", 0}, {"redirectUri", QString::fromStdString(qr->redirectUri)}}));
}

FakeResponse LoginRoutes::loginWithApp(const FakeRequest &request)
{
    const auto body = jsonObject(request.body);
    if (!body || !body->value("qrCode").isString() || !body->value("userId").isString())
        return badRequest();
    std::optional<FakeAccount> account;
    // "userId" carries the account's cid, not its numeric id, so the accounts are searched by
    // that.
    for (const FakeAccount &candidate : m_context.accounts.all()) {
        if (candidate.cid == text(*body, "userId"))
            account = candidate;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    QrCode *qr = nullptr;
    // The code is judged before the account, so an expired code with an unknown user gets the QR
    // refusal.
    if (const auto refused = refuseQrCode(text(*body, "qrCode"), &qr))
        return *refused;
    if (!account)
        return refusal(kNoDeviceInfoCode, "no device info");
    // The request names its own account, which takes the place of scanQr(); only confirmQr() is
    // still needed before the final answer.
    qr->accountId = account->id;
    if (!qr->confirmed)
        return codeZero();
    return FakeResponse::json(200, jsonText({{"code", kAppConfirmedCode}}));
}

FakeResponse LoginRoutes::qrExpire(const FakeRequest &request)
{
    const auto body = jsonObject(request.body);
    if (!body || !body->value("qrCode").isString())
        return badRequest();
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_qrCodes.find(text(*body, "qrCode"));
    // An unknown code is no error and gets code 0 too. A known one is refused with this number by
    // refuseQrCode() from now on.
    if (found != m_qrCodes.end())
        found->second.expiredCode = 10000503;
    return codeZero();
}

FakeResponse LoginRoutes::headImageAnswer(const FakeRequest &request)
{
    int64_t accountId = 0;
    // The whole rest of the path must be a number of an existing account: "/qr/headimg/7" asks for
    // account 7, while "/qr/headimg/7x" gets 404.
    if (!parseNumber(after(request.path, kHeadImagePath), &accountId) || !m_context.accounts.find(accountId))
        return FakeResponse::empty(404);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    headImage(accountId).save(&buffer, "PNG");
    return FakeResponse::ok(png.toStdString(), "image/png");
}

FakeResponse LoginRoutes::redirect(const FakeRequest &request)
{
    // Held while the session is opened, so two visits at the same time cannot open two sessions
    // for one link.
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto issued = m_redirects.find(request.queryValue("code"));
    if (issued == m_redirects.end())
        return refusal(10000601, "invalid link");
    Redirect &redirect = issued->second;
    // The first visit opens the session and later ones repeat its tokens. This answer has no keys;
    // the client fetches them with the access token through keyAndMqttInfo().
    if (!redirect.session)
        redirect.session = m_context.accounts.openSession(redirect.accountId, FakeDevice::Pc);
    const auto q = [](const std::string &s) { return QString::fromStdString(s); };
    const QJsonObject extra{{"access_token", q(redirect.session->accessToken)},
                            {"refresh_token", q(redirect.session->refreshToken)},
                            {"expires_in", QStringLiteral("7200")},
                            {"timestamp", static_cast<double>(QDateTime::currentMSecsSinceEpoch())}};
    return FakeResponse::json(200, jsonText({{"code", 0}, {"extra", extra}}));
}

FakeResponse LoginRoutes::checkMobile(const FakeRequest &request)
{
    const auto body = jsonObject(request.body);
    if (!body || !body->value("mobile").isString())
        return badRequest();
    const bool known = m_context.accounts.findByMobile(text(*body, "mobile")).has_value();
    // Both outcomes have HTTP status 200; 10000400 says that the number has an account, 10000401
    // that it has none.
    return FakeResponse::json(200, known ? "{\"code\":10000400}" : "{\"code\":10000401}");
}

FakeResponse LoginRoutes::cryptoId(const FakeRequest &request)
{
    // The number arrives percent-encoded: "%2B86" must become "+86" before it can match an
    // account.
    const QString mobile = QUrl::fromPercentEncoding(QByteArray::fromStdString(request.queryValue("mobile")));
    const auto account = m_context.accounts.findByMobile(mobile.toStdString());
    if (!account)
        return FakeResponse::json(200, "{\"code\":10000401}");
    return FakeResponse::json(200, jsonText({{"code", 0}, {"cid", QString::fromStdString(account->cid)}}));
}

FakeResponse LoginRoutes::sendSmsCode(const FakeRequest &request)
{
    const auto body = jsonObject(request.body);
    if (!body || !body->value("mobile").isString())
        return badRequest();
    // No message goes out. The code to enter is the account's smsCode, which checkProof() compares
    // with at sign-in.
    if (!m_context.accounts.findByMobile(text(*body, "mobile")))
        return refusal(10000102, "unknown mobile number");
    return codeZero();
}

// Shared by signIn() and keyAndMqttInfo(). Returns false, with extra unchanged, when the key
// service does not accept the signing key.
bool LoginRoutes::keyMaterial(const FakeAccount &account, const FakeSession &session,
                              const std::string &signingPublicKey, QJsonObject *extra)
{
    mirocrypt::ServerKit::BaseKey key;
    // The keys are filed under the access token, which is why refreshTokens() must rename the
    // entry and logout() remove it.
    if (!m_context.keys->addMember(session.accessToken, signingPublicKey, key))
        return false;
    // Encrypted with the key decryption key of the BaseKey made just above, so the password and
    // the "baseKey" in one answer belong together.
    const std::string password = m_context.keys->kit().encryptMqttPassword(key.keyDecryptionKey, account.mqttPassword);
    const auto q = [](const std::string &s) { return QString::fromStdString(s); };
    // The random end makes a new client id on each call, even for the same account and device.
    const std::string clientId = account.mqttUser + "-" + deviceName(session.device) + "-" + randomToken().substr(0, 8);
    // Only PC sign-ins are recorded, as lastLoginDevice() reports the latest PC.
    if (session.device == FakeDevice::Pc) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastPcClientIds[account.id] = clientId;
    }
    extra->insert("baseKey", QJsonObject{{"cPuk", q(key.cPuk)}, {"eKdk", q(key.eKdk)}, {"ecPrk", q(key.ecPrk)},
                                         {"espk", q(key.espk)}});
    extra->insert("mqttInfo", QJsonObject{{"password", q(password)},
                                          {"accountId", static_cast<double>(account.id)},
                                          {"clientId", q(clientId)},
                                          {"userName", q(account.mqttUser)},
                                          {"topic", q(account.noticeTopic(session.device))},
                                          {"syncPubTopic", q(account.syncPublishTopic(session.device))},
                                          {"syncSubTopic", q(account.syncSubscribeTopic(session.device))}});
    return true;
}

FakeResponse LoginRoutes::signIn(const FakeRequest &request)
{
    const auto outer = jsonObject(request.body);
    // The outer "password" member is itself a string of JSON text, with the proof inside, so it is
    // parsed a second time.
    const auto inner = outer ? jsonObject(text(*outer, "password")) : std::nullopt;
    if (!inner)
        return badRequest();
    // A request without "device" counts as a PC; an unknown device name is refused.
    FakeDevice device = FakeDevice::Pc;
    if (outer->contains("device") && !deviceFromName(text(*outer, "device"), &device))
        return badRequest();
    const auto account = m_context.accounts.findByMobile(text(*outer, "mobile"));
    if (!account)
        return refusal(10000401, "unknown mobile number");
    std::string signingKey;
    if (const auto refused = checkProof(*account, *inner, &signingKey))
        return *refused;

    // The session comes first because keyMaterial() files the keys under its access token. If that
    // fails, the session is closed again, so a refused sign-in leaves none open.
    const FakeSession session = m_context.accounts.openSession(account->id, device);
    QJsonObject extra;
    if (!keyMaterial(*account, session, signingKey, &extra)) {
        m_context.accounts.closeSession(session.accessToken);
        return refusal(10000212, "unusable signing public key");
    }
    extra.insert("access_token", QString::fromStdString(session.accessToken));
    extra.insert("refresh_token", QString::fromStdString(session.refreshToken));
    extra.insert("expires_in", QStringLiteral("7200"));
    extra.insert("timestamp", static_cast<double>(QDateTime::currentMSecsSinceEpoch()));
    return FakeResponse::json(200, jsonText({{"code", 0}, {"extra", extra}}));
}

FakeResponse LoginRoutes::keyAndMqttInfo(const FakeRequest &request)
{
    const auto session = m_context.accounts.session(request.bearerToken());
    if (!session)
        return FakeResponse::codedError(401, 401, "unauthorized");
    const auto body = jsonObject(request.body);
    const auto spuk = body ? fromBase64(body->value("sPuk").toString()) : std::nullopt;
    const auto account = m_context.accounts.find(session->accountId);
    // The session decides which account is meant; "userId" must then be that account's cid, and
    // the key and the hash must both be Base64.
    if (!spuk || !account || text(*body, "userId") != account->cid || !fromBase64(body->value("hash").toString()))
        return badRequest();
    QJsonObject extra;
    if (!keyMaterial(*account, *session, *spuk, &extra))
        return refusal(10000212, "unusable signing public key");
    return FakeResponse::json(200, jsonText({{"code", 0}, {"extra", extra}}));
}

FakeResponse LoginRoutes::refreshTokens(const FakeRequest &request)
{
    std::string oldAccessToken;
    const auto renewed = m_context.accounts.refresh(after(request.path, "/accounts/refresh/token/"), &oldAccessToken);
    if (!renewed)
        return FakeResponse::codedError(401, 401, "unknown refresh token");
    // Moves the member's keys from the old access token to the new one; otherwise the renewed
    // session would no longer find them.
    m_context.keys->renameMember(oldAccessToken, renewed->accessToken);
    return FakeResponse::json(200, jsonText({{"access_token", QString::fromStdString(renewed->accessToken)},
                                             {"refresh_token", QString::fromStdString(renewed->refreshToken)},
                                             {"expires_in", QStringLiteral("7200")}}));
}

FakeResponse LoginRoutes::logout(const FakeRequest &request)
{
    const std::string token = request.bearerToken();
    // Closing fails for a token without a session, and the key service is then left alone.
    if (!m_context.accounts.closeSession(token))
        return FakeResponse::codedError(401, 401, "unauthorized");
    m_context.keys->removeMember(token);
    return codeZero();
}

FakeResponse LoginRoutes::notifyClients(const FakeRequest &request)
{
    // Only the session is checked; no other client is told anything from here.
    if (!m_context.accounts.session(request.bearerToken()))
        return FakeResponse::codedError(401, 401, "unauthorized");
    return codeZero();
}

FakeResponse LoginRoutes::lastLoginDevice(const FakeRequest &request)
{
    const auto session = m_context.accounts.session(request.bearerToken());
    if (!session)
        return FakeResponse::codedError(401, 401, "unauthorized");
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto last = m_lastPcClientIds.find(session->accountId);
    // The client id is empty while no PC has been recorded for the account.
    const QString clientId = last == m_lastPcClientIds.end() ? QString() : QString::fromStdString(last->second);
    return FakeResponse::json(200, jsonText({{"code", 0}, {"clientId", clientId}}));
}

// Makes lastLoginDevice() report a client id that no real client has, as if another PC had signed
// in later. It opens no session and leaves the existing ones alone; the next PC sign-in overwrites
// the entry.
void LoginRoutes::signInOnAnotherPc(int64_t accountId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastPcClientIds[accountId] = "other-pc-" + randomToken().substr(0, 8);
}

} // namespace velmora::test
