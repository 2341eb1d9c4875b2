/*
 * Holds the steps and checks that tests with a fake service and separate peer processes have in
 * common. Peers are started from the fake's address, CA and port and signed in, and commands to
 * them are checked against the event they should answer with. The plain text checks search what
 * the fake holds for the texts or file pieces a test sent, and fail on an empty collection, which
 * would otherwise pass without a search.
 */
#include "TestBedChecks.h"

#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "PeerLaunch.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>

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
    // The null test comes first, so signIn is not called on a peer that did not start.
    if (!child || child->signIn(service.account(n), device).value("event") != "signedIn") {
        ADD_FAILURE() << "no peer for account " << n;
        return nullptr;
    }
    return child;
}

QJsonObject answeredCall(ChildLink &peer, const QJsonObject &command, const char *answer)
{
    const QJsonObject done = peer.call(command, QLatin1String(answer));
    EXPECT_EQ(done.value("event"), QLatin1String(answer)) << done.value("message").toString().toStdString();
    return done;
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString writeRandomFile(const QString &name, int size, QString *sha256)
{
    QByteArray bytes(size, '\0');
    // Fills whole 32-bit words, so a size of 4096 takes 1024 of them; a size divisible by four is
    // random to its last byte.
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

std::vector<std::string> storedAttachments(FakeImService &service)
{
    return service.imRoutes().storedAttachments();
}

void expectNoFileBytes(const std::vector<std::string> &blobs, const QStringList &paths)
{
    constexpr int kPiece = 64;
    // A fatal assertion leaves this function but not the calling test, which goes on after the
    // failure is recorded.
    ASSERT_FALSE(blobs.empty());
    for (const QString &path : paths) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray bytes = file.readAll();
        // An empty needle would be found at position 0 of any blob, so an empty file is reported
        // here as what it is.
        ASSERT_FALSE(bytes.isEmpty()) << path.toStdString();
        const int piece = std::min(kPiece, int(bytes.size()));
        // A file of 200 bytes is probed at 0, 68 and 136 with 64 bytes at a time; one of 40 bytes
        // gives a piece of 40 and the offset 0 three times.
        for (const int at : {0, (int(bytes.size()) - piece) / 2, int(bytes.size()) - piece}) {
            const std::string needle = bytes.mid(at, piece).toStdString();
            for (const std::string &blob : blobs)
                EXPECT_EQ(blob.find(needle), std::string::npos) << path.toStdString() << " at " << at;
        }
    }
}

void expectNoPlaintext(const std::vector<std::string> &envelopes, const QStringList &texts)
{
    ASSERT_FALSE(envelopes.empty());
    for (const std::string &envelope : envelopes) {
        // The comparison is on UTF-8 bytes. An empty text is found in any envelope and fails the
        // check, so callers pass texts with content.
        for (const QString &text : texts)
            EXPECT_EQ(envelope.find(text.toUtf8().toStdString()), std::string::npos) << text.toStdString();
    }
}

} // namespace velmora::test
