#pragma once
// The login tests' fixture: the fake HTTPS service with the network test bed, the crypto
// worker, the login object with a short retry interval, and a record of the thread every
// checkState() is emitted on.

#include "FakeService.h"
#include "NetworkTestBed.h"
#include "VmLoginTestAccess.h"

#include <QMutex>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora::test {

class LoginFixture : public ::testing::Test {
protected:
    static constexpr int kRetryMs = 40;
    static constexpr const char *kRedirectPath = "/oauth/redirect";
    static constexpr const char *kMqttInfoPath = "/api/login/pc/baseKey_and_mqttInfo";

    void SetUp() override;
    void TearDown() override;

    // The redirect URI a login check would hand over, with its one-time code.
    QString redirectUri() const;
    // Routes method and path to the answers in call order; the last one repeats.
    void serve(const std::string &method, const std::string &path, std::vector<FakeResponse> answers);
    size_t requestCount(const std::string &method, const std::string &path) const;

    // True when checkState() was emitted, and only on the GUI thread.
    bool checkStateOnlyOnGuiThread() const;
    int checkStateCount() const;

    std::unique_ptr<NetworkTestBed> bed;
    VmLogin *login = nullptr;
    std::unique_ptr<VmLoginTestAccess> access;

private:
    QObject m_probe;
    mutable QMutex m_mutex;
    std::vector<QThread *> m_checkStateThreads;
};

// An access-code reply with both tokens, their lifetime and the login time.
FakeResponse accessCodeReply(const std::string &accessToken);

} // namespace velmora::test
