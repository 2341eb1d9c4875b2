#pragma once
// The login tests' fixtures: the login object with a short retry interval, the crypto
// worker, and a record of the thread every checkState() is emitted on, against either a
// bare fake HTTPS service whose routes each test adds (LoginFixture) or the whole fake IM
// service with its accounts and sign-in routes (LoginServiceFixture). Each test ends signed
// out (ProgramReset) with the login object as a fresh process makes it, so the tests of the
// program run whole and in any order.

#include "FakeImService.h"
#include "FakeService.h"
#include "LogCapture.h"
#include "LoginRoutes.h"
#include "NetworkTestBed.h"
#include "VmLoginTestAccess.h"
#include "network/HttpApiResult.h"

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora::test {

// SM3 by OpenSSL, apart from the crypto library under test.
QByteArray opensslSm3(const QByteArray &data);

class LoginFixture : public ::testing::Test {
protected:
    static constexpr int kRetryMs = 40;

    void SetUp() override;
    void TearDown() override;

    // Starts the service the client talks to and points the client at it.
    virtual void startServer();
    virtual FakeService &fake();
    virtual QString baseUrl() const;

    size_t requestCount(const std::string &method, const std::string &path)
    {
        return fake().requestCount(method, path);
    }
    // The requests to one route, in the order received.
    std::vector<FakeRequest> requestsTo(const std::string &method, const std::string &path);

    // True when checkState() was emitted, and only on the GUI thread.
    bool checkStateOnlyOnGuiThread() const;
    int checkStateCount() const;

    VmLogin *login = nullptr;
    std::unique_ptr<VmLoginTestAccess> access;

private:
    std::unique_ptr<NetworkTestBed> m_bed;
    QObject m_probe;
    mutable QMutex m_mutex;
    std::vector<QThread *> m_checkStateThreads;
};

class LoginServiceFixture : public LoginFixture {
protected:
    static constexpr const char *kRedirectPath = "/oauth/pc/redirect";
    static constexpr const char *kMqttInfoPath = "/api/login/pc/baseKey_and_mqttInfo";
    static constexpr const char *kSignInPath = "/api/login/login_with_phone";

    void startServer() override { startServerOn(0); }
    // Starts the fake IM service on httpsPort (0: any free port; a taken one is replaced by
    // a free one) with a CA of its own, and points the client at it.
    void startServerOn(int httpsPort);
    void TearDown() override;
    FakeService &fake() override { return im->http(); }
    QString baseUrl() const override { return QString::fromStdString(im->baseUrl()); }
    LoginRoutes &routes() { return im->loginRoutes(); }

    // From now on every log message is kept in logs, the sensitive category's too.
    void captureLogs();

    // Initialises the crypto library as the account's user, as a road does first.
    void signInToCrypto(const FakeAccount &account);
    // Posts body to the account server's API and waits for the result.
    HttpApiResult post(int apiId, const QJsonObject &body);
    // The password road's sign-in request for the account, answered by the fake.
    HttpApiResult signInWithPassword(const FakeAccount &account, const std::string &password);

    std::unique_ptr<FakeImService> im;
    std::unique_ptr<LogCapture> logs;
};

} // namespace velmora::test
