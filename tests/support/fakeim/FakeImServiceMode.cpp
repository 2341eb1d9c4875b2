#include "FakeImServiceMode.h"

#include "AddressBookGenerator.h"
#include "AddressBookRoutes.h"
#include "DemoWebApp.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "FakeService.h"
#include "MqttBroker.h"
#include "SolidPng.h"
#include "StdinLines.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace velmora::test {

namespace {

// The account-id cipher takes the first 24 bytes of its key.
constexpr size_t kAccountIdKeySize = 24;

void print(const QJsonObject &event)
{
    std::cout << QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString() << std::endl;
}

QString q(const std::string &text)
{
    return QString::fromStdString(text);
}

// What the command line asks for beyond the service itself.
struct ModeOptions {
    FakeImService::Options service;
    std::string cipherSettings;
    int bookStaff = 0;
    uint64_t bookSeed = 0; // 0: a random one
    std::optional<GeneratedBook> book; // made from the two above
    std::string groupName;
    std::string webAppName;
    std::vector<std::string> serverInfoDirs;
};

bool parseOptions(int argc, char **argv, ModeOptions *options)
{
    int accounts = 0;
    FakeImService::Options &service = options->service;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--accounts")
            accounts = std::atoi(value.c_str());
        else if (key == "--dir") {
            service.pkiDir = value;
            service.keepPki = true;
        } else if (key == "--https-port")
            service.httpsPort = std::atoi(value.c_str());
        else if (key == "--mqtt-port")
            service.mqttPort = quint16(std::atoi(value.c_str()));
        else if (key == "--state")
            service.stateFile = value;
        else if (key == "--address-book-seed")
            options->bookSeed = std::strtoull(value.c_str(), nullptr, 10);
        else if (key == "--service-account")
            service.serviceAccountId = std::atoll(value.c_str());
        else if (key == "--cipher-settings")
            options->cipherSettings = value;
        else if (key == "--address-book")
            options->bookStaff = std::atoi(value.c_str());
        else if (key == "--group")
            options->groupName = value;
        else if (key == "--web-app")
            options->webAppName = value;
        else if (key == "--server-info")
            options->serverInfoDirs.push_back(value);
        else
            return false;
    }
    if (argc % 2 == 0 || accounts <= 0 || (!options->webAppName.empty() && options->bookStaff <= 0))
        return false;
    service.accounts = FakeImService::withAccounts(accounts).accounts;
    return true;
}

// The account-id key of a cipherinfo.ini; empty when the file holds no usable one.
std::string accountIdKeyOf(const std::string &path)
{
    const QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
    const std::string key = settings.value(QStringLiteral("account_id_key")).toString().toStdString();
    return key.size() >= kAccountIdKeySize ? key : std::string();
}

constexpr QFileDevice::Permissions kOthers(QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                          | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);

// Written owner-only: the permissions are narrowed before anything is written. A file
// that holds the bytes already is left alone: a client may be reading it.
bool writePrivateFile(const QString &path, const std::string &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.readAll() == QByteArray::fromStdString(bytes)
        && (file.permissions() & kOthers) == 0)
        return true;
    file.close();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    return file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()) && file.flush();
}

bool writeServerInfo(const FakeImService &service, const std::string &dir)
{
    const QDir folder(QString::fromStdString(dir));
    const QString ca = folder.absoluteFilePath(QStringLiteral("service-ca.pem"));
    return QDir().mkpath(folder.absolutePath()) && writePrivateFile(ca, service.caPem())
           && writePrivateFile(folder.absoluteFilePath(QStringLiteral("serverinfo.ini")),
                               service.serverInfo(ca.toStdString()));
}

// The book accountsAddressBook makes for the accounts (from seed, or a random one).
GeneratedBook bookFor(const std::vector<FakeAccount> &accounts, int staff, uint64_t seed)
{
    std::vector<int64_t> ids;
    for (const FakeAccount &account : accounts)
        ids.push_back(account.id);
    return accountsAddressBook(ids, staff, seed != 0 ? seed : std::random_device{}());
}


// The id of the group an earlier run was started with, when the group is still there: by
// the id it kept, or by name in a state kept before the id was; 0 when there is none.
int64_t keptStartGroup(FakeImService &service, const std::string &name)
{
    if (!service.resumed())
        return 0;
    const int64_t kept = service.keptStartGroup();
    for (const FakeImRoutes::Group &group : service.imRoutes().kept().groups) {
        if (kept != 0 ? group.id == kept : group.name == name)
            return group.id;
    }
    return 0;
}

// The service's data beyond its accounts (the web app in *webApp), and the clients'
// settings files; false (with a message on standard error) when any of it fails.
bool furnish(FakeImService &service, const ModeOptions &options, std::optional<DemoWebApp> *webApp, QJsonObject *ready)
{
    // The sender of the group notices is an account the client asks about too.
    proto::PBAccount serviceRecord;
    serviceRecord.set_id(service.serviceAccountId());
    serviceRecord.set_nick_name("系统通知");
    serviceRecord.set_send_status(1);
    serviceRecord.set_active_status(1);
    service.imRoutes().addAccount(serviceRecord);
    if (options.book) {
        serveBook(service, *options.book);
        ready->insert("enterprise", double(options.book->enterprise.enterprise_id()));
    }
    if (!options.webAppName.empty()) {
        webApp->emplace(service, options.book->enterprise.enterprise_id(), options.webAppName);
        if (!(*webApp)->start()) {
            std::cerr << "vm_fake_service: the web app does not serve" << std::endl;
            return false;
        }
        ready->insert("webApp", q((*webApp)->homePage()));
    }
    if (!options.groupName.empty()) {
        const int64_t group = startGroup(service, options.groupName);
        if (group == 0) {
            std::cerr << "vm_fake_service: the group was not made" << std::endl;
            return false;
        }
        ready->insert("group", double(group));
    }
    for (const std::string &dir : options.serverInfoDirs) {
        if (!writeServerInfo(service, dir)) {
            std::cerr << "vm_fake_service: cannot write the server settings into " << dir << std::endl;
            return false;
        }
    }
    return true;
}

// SIGINT, SIGTERM and SIGHUP end the event loop through this pipe.
int g_stopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_stopPipe[1], &byte, 1);
}

bool catchStopSignals()
{
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (::sigaction(signal, &action, nullptr) != 0)
            return false;
    }
    return true;
}

QJsonObject readyEvent(FakeImService &service)
{
    QJsonArray accounts;
    for (const FakeAccount &account : service.accountList())
        accounts.append(QJsonObject{{"id", double(account.id)},
                                    {"mobile", q(account.mobile)},
                                    {"password", q(account.password)},
                                    {"smsCode", q(account.smsCode)},
                                    {"nickName", q(account.nickName)},
                                    {"cid", q(account.cid)}});
    return {{"event", "ready"},
            {"pid", double(QCoreApplication::applicationPid())},
            {"baseUrl", q(service.baseUrl())},
            {"port", service.httpsPort()},
            {"mqttPort", int(service.mqttPort())},
            {"ca", q(service.caPath())},
            {"serviceAccount", double(service.serviceAccountId())},
            {"brokerPid", double(service.broker().pid())},
            {"accounts", accounts}};
}

QJsonObject answer(FakeImService &service, const QJsonObject &command)
{
    const QString cmd = command.value("cmd").toString();
    if (cmd == QLatin1String("createGroup")) {
        std::vector<int64_t> members;
        for (const QJsonValue &member : command.value("members").toArray())
            members.push_back(int64_t(member.toDouble()));
        const int64_t group = service.imRoutes().createGroup(int64_t(command.value("owner").toDouble()),
                                                             command.value("name").toString().toStdString(), members);
        if (group == 0)
            return {{"event", "error"}, {"cmd", cmd}, {"message", "group not created"}};
        return {{"event", "groupCreated"}, {"group", double(group)}};
    }
    if (cmd == QLatin1String("filed")) {
        QJsonArray envelopes;
        for (const FakeImRoutes::Filed &filed : service.imRoutes().filed())
            envelopes.append(QJsonObject{{"account", double(filed.accountId)},
                                         {"device", deviceName(filed.device)},
                                         {"envelope", QString::fromLatin1(QByteArray::fromStdString(filed.envelope).toBase64())}});
        return {{"event", "filed"}, {"envelopes", envelopes}};
    }
    return {{"event", "error"}, {"cmd", cmd}, {"message", "unknown command"}};
}

} // namespace

// The demo's people are the book's: each account takes the name of its staff record, and
// the record shows the number the account signs in with, so every screen names one person
// alike.
void nameAccountsAfterBook(std::vector<FakeAccount> *accounts, GeneratedBook *book)
{
    for (proto::Staff &member : *book->book.mutable_staffs()) {
        for (FakeAccount &account : *accounts) {
            if (account.id != member.account_id())
                continue;
            account.nickName = member.real_name();
            const std::string plain = account.plainMobile();
            member.set_mobile_number(plain.rfind("86", 0) == 0 ? plain.substr(2) : plain);
        }
    }
}

// Serves the book to the accounts as a server would: the logo at a full location the
// client can fetch, and an account record for every staff member who is no signing-in
// account (as active as the book says), so that every account the client asks about is
// known.
void serveBook(FakeImService &service, GeneratedBook book)
{
    const int64_t enterpriseId = book.enterprise.enterprise_id();
    const std::string logoPath = "/logo/" + std::to_string(enterpriseId) + ".png";
    book.enterprise.set_logo_path(service.baseUrl() + logoPath);
    // The enterprise's logo is a picture of its own colour.
    service.http().on("GET", logoPath,
                      FakeResponse::ok(logoPng(QColor::fromHsv(int(enterpriseId * 47 % 360), 160, 200)), "image/png"));

    std::vector<int64_t> accounts;
    for (const FakeAccount &account : service.accountList())
        accounts.push_back(account.id);
    for (const proto::Staff &member : book.book.staffs()) {
        if (std::find(accounts.cbegin(), accounts.cend(), member.account_id()) != accounts.cend())
            continue;
        proto::PBAccount record;
        record.set_id(member.account_id());
        record.set_number("+86" + member.mobile_number());
        record.set_nick_name(member.real_name());
        record.set_send_status(1);
        record.set_active_status(member.active_status());
        service.imRoutes().addAccount(record);
    }
    service.routeFile<AddressBookRoutes>()->putBook(book.enterprise, book.book, accounts);
}

std::string logoPng(const QColor &colour)
{
    return solidPng(QSize(96, 96), colour).toStdString();
}

int64_t startGroup(FakeImService &service, const std::string &name)
{
    int64_t group = keptStartGroup(service, name);
    if (group == 0) {
        std::vector<int64_t> members;
        for (const FakeAccount &account : service.accountList())
            members.push_back(account.id);
        group = service.imRoutes().createGroup(members.front(), name, members);
    }
    service.setStartGroup(group);
    return group;
}

GeneratedBook accountsAddressBook(const std::vector<int64_t> &accounts, int staff, uint64_t seed)
{
    BookShape shape;
    shape.sectors = 8;
    shape.topSectors = 3;
    shape.maxDepth = 3;
    shape.rule.set_type(1);
    shape.accounts = accounts;
    shape.staff = std::max(staff, int(accounts.size()));
    AddressBookGenerator generator(seed);
    GeneratedBook book = generator.book(shape);
    // Only the signing-in accounts have keys, a mailbox and group membership: they are the
    // active members. Everyone else is listed as not activated, so a client shows them so
    // and refuses to send to them or to add them to a group, rather than fail later.
    for (proto::Staff &member : *book.book.mutable_staffs()) {
        const bool account = std::find(accounts.cbegin(), accounts.cend(), member.account_id()) != accounts.cend();
        member.set_active_status(account ? 1 : 0);
    }
    return book;
}

bool isMultiAccountMode(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--accounts") == 0)
            return true;
    }
    return false;
}

int runMultiAccountMode(int argc, char **argv)
{
    ModeOptions options;
    if (!parseOptions(argc, argv, &options)) {
        std::cerr << "usage: vm_fake_service --accounts N [--dir DIR] [--service-account ID] [--cipher-settings FILE]"
                     " [--address-book STAFF] [--address-book-seed N] [--group NAME] [--web-app NAME]"
                     " [--server-info DIR]..."
                     " [--https-port PORT] [--mqtt-port PORT] [--state FILE]"
                  << std::endl;
        return 2;
    }
    if (!options.cipherSettings.empty()) {
        options.service.accountIdKey = accountIdKeyOf(options.cipherSettings);
        if (options.service.accountIdKey.empty()) {
            std::cerr << "vm_fake_service: no account-id key in " << options.cipherSettings << std::endl;
            return 2;
        }
    }
    if (options.bookStaff > 0) {
        options.book = bookFor(options.service.accounts, options.bookStaff, options.bookSeed);
        nameAccountsAfterBook(&options.service.accounts, &*options.book);
    }
    QCoreApplication app(argc, argv);
    if (!catchStopSignals()) {
        std::cerr << "vm_fake_service: cannot catch the stop signals" << std::endl;
        return 1;
    }
    QSocketNotifier stop(g_stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    FakeImService service(options.service);
    if (!service.start()) {
        std::cerr << "vm_fake_service: " << service.error() << std::endl;
        return 1;
    }
    QJsonObject ready = readyEvent(service);
    std::optional<DemoWebApp> webApp;
    if (!furnish(service, options, &webApp, &ready))
        return 1;
    print(ready);
    const StdinLines input(
        [&service](const QByteArray &line) {
            const QJsonDocument document = QJsonDocument::fromJson(line);
            if (!document.isObject()) {
                print({{"event", "error"}, {"message", "not a JSON object"}});
                return;
            }
            QJsonObject reply = answer(service, document.object());
            if (document.object().contains("tag"))
                reply.insert("tag", document.object().value("tag"));
            print(reply);
        },
        [] { QCoreApplication::quit(); });
    const int code = app.exec();
    service.stop();
    return code;
}

} // namespace velmora::test
