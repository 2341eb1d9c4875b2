/*
 * Brings the process-wide login object into a known state before each test and back out of it
 * afterwards, with a local server for it to talk to. SetUp() reaches the server through the
 * virtual startServer(), so the derived fixture swaps in the whole IM service while the rest of
 * the preparation stays shared. A mutex-guarded list of emitting threads, filled by a direct
 * connection, answers the questions about checkState(). The service fixture's helpers then sign in
 * to the crypto library and send requests, waiting for each reply so that a test can read as a
 * straight sequence.
 */
#include "LoginFixture.h"

#include "ProgramReset.h"
#include "SignalWait.h"
#include "business/addressbook/AddressBookService.h"
#include "business/group/ChatGroupService.h"
#include "network/ApiPaths.h"
#include "network/HttpRequest.h"
#include "network/HttpWorker.h"
#include "network/ServerInfo.h"
#include "secure/EncDecThread.h"
#include "secure/SecureService.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMutexLocker>

#include <openssl/evp.h>

#include <optional>

namespace velmora::test {

// An OpenSSL failure gives an empty array, which no real digest equals, so a comparison with one
// fails. The buffer has room for OpenSSL's largest digest, and only the length it reports is
// returned.
QByteArray opensslSm3(const QByteArray &data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(data.constData(), size_t(data.size()), digest, &length, EVP_sm3(), nullptr))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

void LoginFixture::SetUp()
{
    // A test that announces an account has the services load it: signed out and drained
    // when the test ends, the push thread stopped.
    ProgramReset::install();
    ProgramReset::drainAtReset(AddressBookService::instance());
    ProgramReset::drainAtReset(ChatGroupService::instance());
    startServer();
    // An ASSERT inside startServer() leaves only that function, so the failure has to be looked
    // for here. Returning now leaves login null, which TearDown() allows for.
    if (HasFatalFailure())
        return;
    // The settings this test's server wrote, not those of an earlier test of the process.
    ServerInfo::instance().reload();
    if (!EncDecThread::instance()->isRunning())
        EncDecThread::instance()->start();
    login = VmLogin::instance();
    login->setRetryInterval(kRetryMs);
    access = std::make_unique<VmLoginTestAccess>(login);
    // The direct connection runs the lambda on the emitting thread, which is what gets recorded;
    // an automatic one would queue the call to the probe's own thread and hide a wrong emitter.
    // The lock is needed because emissions may come from different threads.
    QObject::connect(
        login, &VmLogin::checkState, &m_probe,
        [this] {
            QMutexLocker lock(&m_mutex);
            m_checkStateThreads.push_back(QThread::currentThread());
        },
        Qt::DirectConnection);
}

void LoginFixture::TearDown()
{
    if (login) {
        // Disconnected first, so that signals from the clean-up below are not recorded and the
        // login object, which lives on, keeps no lambda pointing at this fixture.
        QObject::disconnect(login, nullptr, &m_probe, nullptr);
        // The login object outlives the test: a sign-in ends as the user ends it, while
        // the server still answers; an unfinished attempt is dropped.
        if (login->state() == VmLogin::LOGGED)
            login->logout();
        access->startAfresh();
    }
    // Tests that read the sensitive category turn it on.
    QLoggingCategory::setFilterRules(QString());
    m_bed.reset();
}

void LoginFixture::startServer()
{
    m_bed = std::make_unique<NetworkTestBed>();
    ASSERT_TRUE(m_bed->ok());
}

// Needs the bed made by startServer() above. A fixture that overrides startServer() without
// calling it has a null bed, so it must override this and baseUrl() too, as LoginServiceFixture
// does.
FakeService &LoginFixture::fake()
{
    return m_bed->fake();
}

QString LoginFixture::baseUrl() const
{
    return m_bed->baseUrl();
}

std::vector<FakeRequest> LoginFixture::requestsTo(const std::string &method, const std::string &path)
{
    return fake().requests(method, path);
}

bool LoginFixture::checkStateOnlyOnGuiThread() const
{
    QMutexLocker lock(&m_mutex);
    // No emission at all counts as a failure, so a test cannot pass merely because the signal
    // never came.
    if (m_checkStateThreads.empty())
        return false;
    for (QThread *thread : m_checkStateThreads) {
        if (thread != QCoreApplication::instance()->thread())
            return false;
    }
    return true;
}

int LoginFixture::checkStateCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_checkStateThreads.size());
}

// The service starts first because its ports and CA are read from it afterwards. A failed step
// skips the remaining ones, and SetUp() then stops as well.
void LoginServiceFixture::startServerOn(int httpsPort)
{
    FakeImService::Options options = FakeImService::withAccounts(4);
    options.httpsPort = httpsPort;
    im = std::make_unique<FakeImService>(options);
    ASSERT_TRUE(im->start()) << im->error();
    ASSERT_TRUE(trustOnlyCa(QByteArray::fromStdString(im->caPem())));
    ASSERT_TRUE(writeServerInfo(baseUrl(), QStringLiteral("127.0.0.1"), im->mqttPort()));
    presentConnectedNetwork();
}

// The base class goes first because its logout still talks to this service.
void LoginServiceFixture::TearDown()
{
    LoginFixture::TearDown();
    im.reset();
}

void LoginServiceFixture::captureLogs()
{
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.sensitive.debug=true"));
    logs = std::make_unique<LogCapture>();
}

// The cid has to be set before loginCrypto(), which fails when it is empty.
void LoginServiceFixture::signInToCrypto(const FakeAccount &account)
{
    access->cid() = QString::fromStdString(account.cid);
    ASSERT_TRUE(login->loginCrypto());
}

// Turns the asynchronous request into a blocking call. The same callback serves both outcomes, so
// a refusal such as status 400 is returned like a good reply; after 20 seconds without one the
// test is marked failed and a default result is returned.
HttpApiResult LoginServiceFixture::post(int apiId, const QJsonObject &body)
{
    // Shared ownership keeps the result and its mutex alive inside the callback, so a reply
    // arriving after the timeout does not write to a stack frame that is gone.
    auto result = std::make_shared<std::optional<HttpApiResult>>();
    auto mutex = std::make_shared<QMutex>();
    const HttpResultCallback keep = [result, mutex](const HttpApiResult &r) {
        QMutexLocker lock(mutex.get());
        *result = r;
    };
    HttpRequest request(ServerInfo::instance().accountUrl(), apiId);
    request.worker->needsToken = false;
    request.send(HttpPayload(body), keep, keep, nullptr, &httpPostMethod);
    EXPECT_TRUE(waitUntil(
        [&] {
            QMutexLocker lock(mutex.get());
            return result->has_value();
        },
        20000));
    QMutexLocker lock(mutex.get());
    return result->value_or(HttpApiResult());
}

HttpApiResult LoginServiceFixture::signInWithPassword(const FakeAccount &account, const std::string &password)
{
    // The request as the password road builds it, digests by OpenSSL.
    SecureService *secure = SecureService::instance();
    const QString mobile = QString::fromStdString(account.mobile);
    const QString passwordDigest = QString::fromLatin1(opensslSm3(QByteArray::fromStdString(password)).toBase64());
    const QString spuk = QString::fromLatin1(secure->signingPublicKey().toBase64());
    // The signed text is the mobile number, the Base64 digest, the Base64 public key and the
    // algorithm name, joined without separators. The parts must equal the members sent below, or
    // the signature would cover something else.
    const QByteArray signature = secure->sm2Signature((mobile + passwordDigest + spuk + "V6VMPWD").toUtf8());
    const QJsonObject inner{{"mobile", mobile},
                            {"password", passwordDigest},
                            {"sPuk", spuk},
                            {"alg", "V6VMPWD"},
                            {"signature", QString::fromLatin1(signature.toBase64())}};
    // The inner object travels as a string of compact JSON in the outer password member, not as a
    // nested object, so the reader has to parse twice.
    return post(ApiLoginWithPhone,
                {{"mobile", mobile},
                 {"password", QString::fromUtf8(QJsonDocument(inner).toJson(QJsonDocument::Compact))}});
}

} // namespace velmora::test
