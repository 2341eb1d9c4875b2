#include "FakeImServiceMode.h"

#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "MqttBroker.h"
#include "StdinLines.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <iostream>
#include <string>

namespace velmora::test {

namespace {

void print(const QJsonObject &event)
{
    std::cout << QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString() << std::endl;
}

QString q(const std::string &text)
{
    return QString::fromStdString(text);
}

bool parseOptions(int argc, char **argv, FakeImService::Options *options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--accounts")
            *options = [&] {
                FakeImService::Options numbered = FakeImService::withAccounts(std::atoi(value.c_str()));
                numbered.pkiDir = options->pkiDir;
                numbered.serviceAccountId = options->serviceAccountId;
                return numbered;
            }();
        else if (key == "--dir")
            options->pkiDir = value;
        else if (key == "--service-account")
            options->serviceAccountId = std::atoll(value.c_str());
        else
            return false;
    }
    return !options->accounts.empty();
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
    FakeImService::Options options;
    if (!parseOptions(argc, argv, &options)) {
        std::cerr << "usage: vm_fake_service --accounts N [--dir DIR] [--service-account ID]" << std::endl;
        return 2;
    }
    QCoreApplication app(argc, argv);
    FakeImService service(options);
    if (!service.start()) {
        std::cerr << "vm_fake_service: " << service.error() << std::endl;
        return 1;
    }
    print(readyEvent(service));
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
