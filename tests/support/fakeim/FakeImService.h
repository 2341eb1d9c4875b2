#pragma once
// The whole fake IM service for two-client tests, in the test's own process: a test CA,
// the HTTPS fake serving every route file (makeRouteFiles) for the same base URL as
// account and IM server, the key service, a real mosquitto broker on loopback with TLS in
// which each account is a user allowed only its own topics, and a publisher through which
// the routes send their notices. vm_fake_service --accounts runs the same service as a
// process.
//
// Owned and driven by one thread (the test's); the routes run on the HTTPS fake's threads.
// The accounts are fixed at construction: the broker learns its users when it starts.
// start() reports failure by false with error(); stop() (and the destructor) stops the
// HTTPS fake, the publisher and the broker, and the broker process dies with the thread
// that started it in any case.

#include "FakeAccount.h"
#include "FakeImContext.h"

#include <QTemporaryDir>
#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::test {

class BrokerPublisher;
class FakeImAccounts;
class FakeImStateFile;
struct FakeImState;
class FakeImRoutes;
class FakeKeyService;
class FakeService;
class LoginRoutes;
class MqttBroker;
class TestPki;

// Every route file a fake IM service serves, made for one context, in install order. A new
// route file is added here once; the in-process service and vm_fake_service both serve it.
std::vector<std::unique_ptr<FakeRouteFile>> makeRouteFiles(const FakeImContext &context);

class FakeImService {
public:
    // The key of the account-id cipher the fake deciphers with, unless set otherwise.
    static const char kTestAccountIdKey[];

    struct Options {
        std::vector<FakeAccount> accounts;
        int64_t serviceAccountId = 0; // 0: FakeImAccounts' default
        std::string accountIdKey = kTestAccountIdKey;
        std::string pkiDir; // empty: a temporary folder of its own
        bool keepPki = false; // use the PKI files an earlier run left in pkiDir
        // The ports to try first (0: any); a taken one is replaced by a free one.
        int httpsPort = 0;
        quint16 mqttPort = 0;
        // A file in which the service keeps its signing key, sessions, keys, groups and the
        // accounts' settings (FakeImStateFile): read at start() when it exists, written
        // while it runs. The uploaded attachments are kept beside it, in
        // attachmentFolder(stateFile).
        std::string stateFile;
    };
    // The folder "attachments" beside the state file.
    static std::string attachmentFolder(const std::string &stateFile);
    // FakeAccount::numbered(1) to numbered(count).
    static Options withAccounts(int count);

    explicit FakeImService(Options options = withAccounts(4));
    ~FakeImService();

    FakeImService(const FakeImService &) = delete;
    FakeImService &operator=(const FakeImService &) = delete;

    bool start();
    void stop();
    const std::string &error() const { return m_error; }

    // The n-th account of the options, from 1.
    const FakeAccount &account(int n) const { return m_options.accounts.at(size_t(n - 1)); }
    const std::vector<FakeAccount> &accountList() const { return m_options.accounts; }
    int64_t serviceAccountId() const;

    // "https://127.0.0.1:<port>"
    std::string baseUrl() const;
    int httpsPort() const;
    quint16 mqttPort() const;
    const std::string &caPath() const;
    const std::string &caPem() const;
    // The text of a client's serverinfo.ini for this service: every base URL, the broker,
    // the service account, and caFile as the private CA to trust (quoted: QSettings would
    // read a path with a comma as a list).
    std::string serverInfo(const std::string &caFile) const;

    FakeService &http() { return *m_http; }
    MqttBroker &broker() { return *m_broker; }
    FakeImAccounts &accounts() { return *m_accounts; }
    FakeKeyService &keys() { return *m_keys; }
    FakeImRoutes &imRoutes();
    LoginRoutes &loginRoutes();
    // The route file of that class; null before start().
    template <typename T>
    T *routeFile() const
    {
        for (const auto &file : m_routeFiles) {
            if (auto *typed = dynamic_cast<T *>(file.get()))
                return typed;
        }
        return nullptr;
    }

    // The n-th account signs in on another PC: its broker password changes (the broker
    // drops the clients that used the old one and refuses them from then on), later
    // sign-ins hand out the new one, and the last login device names that PC. False when
    // the broker did not take the new password.
    bool signInOnAnotherPc(int n);

    // Every topic a notice was published on, in order.
    std::vector<std::string> notices() const;

    // True when start() took up the state an earlier run kept.
    bool resumed() const { return m_resumed; }
    // The group the service was started with (vm_fake_service --group), kept in the state
    // file by its id, so that renaming it makes no new one: the one an earlier run set (0:
    // none), and the one of this run.
    int64_t keptStartGroup() const { return m_keptStartGroup; }
    void setStartGroup(int64_t group) { m_startGroup = group; }

private:
    bool fail(const std::string &error);
    // Takes up the kept state, and keeps the state from now on.
    void keepState(const FakeImState *kept);
    void publishNotice(const std::string &topic, const std::string &payload);

    Options m_options;
    QTemporaryDir m_tempDir;
    std::unique_ptr<TestPki> m_pki;
    std::unique_ptr<FakeService> m_http;
    std::unique_ptr<MqttBroker> m_broker;
    std::unique_ptr<BrokerPublisher> m_publisher;
    std::unique_ptr<FakeImAccounts> m_accounts;
    std::unique_ptr<FakeKeyService> m_keys;
    std::unique_ptr<FakeImStateFile> m_stateFile;
    std::vector<std::unique_ptr<FakeRouteFile>> m_routeFiles;
    std::string m_servicePassword;
    std::string m_error;
    bool m_resumed = false;
    int64_t m_keptStartGroup = 0;
    std::atomic<int64_t> m_startGroup{0}; // read by the state file's thread
    mutable std::mutex m_noticeMutex;
    std::vector<std::string> m_notices;
};

} // namespace velmora::test
