#include "TestBedChecks.h"

#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "PeerLaunch.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace velmora::test {

Peer::Server serverOf(const FakeImService &service)
{
    Peer::Server server{QString::fromStdString(service.baseUrl()), QString::fromStdString(service.caPath()),
                        service.mqttPort()};
    server.serviceAccountId = service.serviceAccountId();
    return server;
}

std::unique_ptr<ChildLink> signedInPeer(const FakeImService &service, int n, const QString &name,
                                        const QString &device)
{
    auto child = startPeer(serverOf(service), name);
    if (!child || child->signIn(service.account(n), device).value("event") != "signedIn") {
        ADD_FAILURE() << "no peer for account " << n;
        return nullptr;
    }
    return child;
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString writeRandomFile(const QString &name, int size, QString *sha256)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    const QString path = QDir::tempPath() + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == size);
    *sha256 = sha256Hex(bytes);
    return path;
}

std::vector<std::string> filedEnvelopes(FakeImService &service)
{
    std::vector<std::string> envelopes;
    for (const FakeImRoutes::Filed &filed : service.imRoutes().filed())
        envelopes.push_back(filed.envelope);
    return envelopes;
}

void expectNoPlaintext(const std::vector<std::string> &envelopes, const QStringList &texts)
{
    ASSERT_FALSE(envelopes.empty());
    for (const std::string &envelope : envelopes) {
        for (const QString &text : texts)
            EXPECT_EQ(envelope.find(text.toUtf8().toStdString()), std::string::npos) << text.toStdString();
    }
}

} // namespace velmora::test
