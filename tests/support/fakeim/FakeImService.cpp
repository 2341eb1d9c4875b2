/*
 * Builds the fake service in dependency order and takes it down again. start() goes from
 * certificates to broker, publisher, kept state and HTTPS listener, and only then makes the
 * routes, because their context carries the final base URL and pointers to what was built before.
 * A request that causes a notice runs from a route through the context's callback into
 * publishNotice() and on to the broker. Accounts, keys and routes are shared between the request
 * handlers and the state file's snapshot, so stop() ends those two users first.
 */
#include "FakeImService.h"

#include "AccountConfigRoutes.h"
#include "AddressBookRoutes.h"
#include "AppStoreRoutes.h"
#include "EnterpriseCheckRoutes.h"
#include "BrokerPublisher.h"
#include "FakeImAccounts.h"
#include "FakeImRoutes.h"
#include "FakeImStateFile.h"
#include "FakeKeyService.h"
#include "FakeService.h"
#include "LoginRoutes.h"
#include "ReleaseRoutes.h"
#include "MqttBroker.h"
#include "TestPki.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace velmora::test {

namespace {

constexpr char kServiceUser[] = "vm-fake-service";

QStringList qStrings(const std::vector<std::string> &texts)
{
    QStringList list;
    for (const std::string &text : texts)
        list << QString::fromStdString(text);
    return list;
}

} // namespace

const char FakeImService::kTestAccountIdKey[] = "Qw9pZr2Lk5Vn8Xb1Jt6Hc3Ys";

// Two other route files refer to the address book: it is made first, and its pointer is taken
// before the move. Moving the unique_ptr hands over ownership only, so the object stays at the
// same address and both references hold as long as the returned vector does.
std::vector<std::unique_ptr<FakeRouteFile>> makeRouteFiles(const FakeImContext &context)
{
    std::vector<std::unique_ptr<FakeRouteFile>> files;
    auto books = std::make_unique<AddressBookRoutes>(context);
    auto check = std::make_unique<EnterpriseCheckRoutes>(context, *books);
    files.push_back(std::make_unique<FakeImRoutes>(context, books.get()));
    files.push_back(std::make_unique<LoginRoutes>(context));
    files.push_back(std::move(books));
    files.push_back(std::make_unique<AppStoreRoutes>(context));
    files.push_back(std::move(check));
    files.push_back(std::make_unique<AccountConfigRoutes>(context));
    files.push_back(std::make_unique<ReleaseRoutes>(context));
    return files;
}

// A relative path is resolved against the working directory: "/srv/demo/state.bin" gives
// "/srv/demo/attachments".
std::string FakeImService::attachmentFolder(const std::string &stateFile)
{
    return QFileInfo(QString::fromStdString(stateFile)).absolutePath().toStdString() + "/attachments";
}

FakeImService::Options FakeImService::withAccounts(int count)
{
    Options options;
    for (int n = 1; n <= count; ++n)
        options.accounts.push_back(FakeAccount::numbered(n));
    return options;
}

FakeImService::FakeImService(Options options)
    : m_options(std::move(options)), m_accounts(std::make_unique<FakeImAccounts>())
{
    for (const FakeAccount &account : m_options.accounts)
        m_accounts->add(account);
    if (m_options.serviceAccountId != 0)
        m_accounts->setServiceAccountId(m_options.serviceAccountId);
}

FakeImService::~FakeImService()
{
    stop();
}

// Usable at any point of start(), since stop() copes with parts that were not made yet.
bool FakeImService::fail(const std::string &error)
{
    m_error = error;
    stop();
    return false;
}

int64_t FakeImService::serviceAccountId() const
{
    return m_accounts->serviceAccountId();
}

bool FakeImService::start()
{
    const std::string dir = m_options.pkiDir.empty() ? m_tempDir.path().toStdString() : m_options.pkiDir;
    QDir().mkpath(QString::fromStdString(dir));
    m_pki = std::make_unique<TestPki>(dir, m_options.keepPki ? TestPki::Existing::Keep : TestPki::Existing::Replace);
    if (!m_pki->ok())
        return fail("test PKI: " + m_pki->error());

    m_broker = std::make_unique<MqttBroker>(*m_pki);
    m_broker->preferPort(m_options.mqttPort);
    m_servicePassword = randomToken();
    // The service user may use the whole vm/ tree and both system topics, as it publishes for
    // every account.
    m_broker->addUser(kServiceUser, QString::fromStdString(m_servicePassword),
                      {QStringLiteral("vm/#"), kSystemMessageTopic, kSystemNoticeTopic});
    for (const FakeAccount &account : m_options.accounts)
        m_broker->addUser(QString::fromStdString(account.mqttUser), QString::fromStdString(account.mqttPassword),
                          qStrings(account.readWriteTopics()), qStrings(account.readTopics()));
    if (!m_broker->start())
        return fail("broker: " + m_broker->log().toStdString());
    m_publisher = std::make_unique<BrokerPublisher>();
    if (!m_publisher->connect("127.0.0.1", m_broker->port(), m_pki->caCertPath(), kServiceUser, m_servicePassword))
        return fail("publisher: " + m_publisher->error());

    // Stays default-constructed without a state file; the key service below takes its key from it
    // either way.
    FakeImState kept;
    if (!m_options.stateFile.empty()) {
        m_stateFile = std::make_unique<FakeImStateFile>(m_options.stateFile);
        m_resumed = m_stateFile->read(&kept);
    }
    m_http = std::make_unique<FakeService>(*m_pki);
    m_keys = std::make_unique<FakeKeyService>(*m_http, kept.serviceKeyPem);
    // With httpsPort 0 the first start is skipped and the plain start() picks the port. With 8443
    // set but taken, the first start fails and the plain one follows; only when that fails too
    // does the service give up.
    if ((m_options.httpsPort == 0 || !m_http->start("127.0.0.1", m_options.httpsPort)) && !m_http->start())
        return fail("HTTPS service does not listen");
    const FakeImContext context{*m_http, m_http->baseUrl(), m_options.accountIdKey, *m_accounts, m_keys.get(),
                                [this](const std::string &topic, const std::string &payload) {
                                    publishNotice(topic, payload);
                                }};
    m_routeFiles = makeRouteFiles(context);
    // Needs m_routeFiles filled, and comes before install() so that the folder is set when the
    // routes begin to serve.
    if (m_stateFile && !imRoutes().keepAttachmentsIn(attachmentFolder(m_options.stateFile)))
        return fail("attachments: cannot keep them in " + attachmentFolder(m_options.stateFile));
    for (const auto &file : m_routeFiles)
        file->install();
    // A token without a session is refused; otherwise the group routes decide by the session's
    // account.
    m_keys->setAccessCheck([this](const std::string &token, const std::string &groupId) {
        const auto session = m_accounts->session(token);
        return session && imRoutes().mayHoldGroupKey(session->accountId, groupId);
    });
    if (m_stateFile)
        keepState(m_resumed ? &kept : nullptr);
    return true;
}

void FakeImService::keepState(const FakeImState *kept)
{
    // Restoring precedes keep(), so that no snapshot can catch a half-restored service and replace
    // the good file with it.
    if (kept) {
        for (const FakeSession &session : kept->sessions) {
            // A run with fewer accounts than the earlier one drops the sessions of the missing
            // ones.
            if (m_accounts->find(session.accountId))
                m_accounts->restoreSession(session);
        }
        m_keys->restore(kept->keys);
        imRoutes().restore(kept->routes);
        routeFile<AccountConfigRoutes>()->restore(kept->settings);
        m_keptStartGroup = kept->startGroup;
    }
    // Called on the state file's own thread, hence the atomic load of the start group.
    m_stateFile->keep([this] {
        return FakeImState{m_keys->kit().serviceKeyPem(), m_accounts->sessions(), m_keys->kept(),
                           imRoutes().kept(), routeFile<AccountConfigRoutes>()->kept(), m_startGroup.load()};
    });
}

// The order matters: the snapshot callback reads keys and routes, and the routes publish through
// m_publisher, which publishNotice() uses without a null check. May be called repeatedly; the
// destructor calls it again after an explicit stop.
void FakeImService::stop()
{
    if (m_stateFile)
        m_stateFile->stop();
    if (m_http)
        m_http->stop();
    m_publisher.reset();
    if (m_broker)
        m_broker->stop();
}

void FakeImService::publishNotice(const std::string &topic, const std::string &payload)
{
    {
        // The lock covers the list only, so notices() never waits for the broker. Recording first
        // means a client reacting to the notice finds its topic listed.
        std::lock_guard<std::mutex> lock(m_noticeMutex);
        m_notices.push_back(topic);
    }
    m_publisher->publish(topic, payload);
}

// Needs a started service. n counts from 1, and at() throws for a number outside the accounts. The
// new password reaches the account store before the broker, so a client that is dropped and signs
// in again is given the one the broker is changing to.
bool FakeImService::signInOnAnotherPc(int n)
{
    FakeAccount &account = m_options.accounts.at(size_t(n - 1));
    account.mqttPassword = randomToken();
    m_accounts->add(account);
    loginRoutes().signInOnAnotherPc(account.id);
    return m_broker->changePassword(QString::fromStdString(account.mqttUser), QString::fromStdString(account.mqttPassword));
}

// Valid only once start() has made the route files: the pointer is dereferenced unchecked.
FakeImRoutes &FakeImService::imRoutes()
{
    return *routeFile<FakeImRoutes>();
}

LoginRoutes &FakeImService::loginRoutes()
{
    return *routeFile<LoginRoutes>();
}

std::vector<std::string> FakeImService::notices() const
{
    std::lock_guard<std::mutex> lock(m_noticeMutex);
    return m_notices;
}

std::string FakeImService::baseUrl() const
{
    return m_http ? m_http->baseUrl() : std::string();
}

int FakeImService::httpsPort() const
{
    return m_http ? m_http->port() : 0;
}

quint16 FakeImService::mqttPort() const
{
    return m_broker ? m_broker->port() : 0;
}

const std::string &FakeImService::caPath() const
{
    // The function returns a reference, so the fallback must outlive the call.
    static const std::string none;
    return m_pki ? m_pki->caCertPath() : none;
}

const std::string &FakeImService::caPem() const
{
    static const std::string none;
    return m_pki ? m_pki->caCertPem() : none;
}

std::string FakeImService::serverInfo(const std::string &caFile) const
{
    const std::string base = baseUrl();
    return "[General]\naccount_url=" + base + "\nim_url=" + base + "\nwork_bench_url=" + base
           + "\nmqtt_url=127.0.0.1\nmqtt_port=" + std::to_string(mqttPort())
           + "\nservice_account_id=" + std::to_string(serviceAccountId()) + "\nca_file=\"" + caFile + "\"\n";
}

} // namespace velmora::test
