// A private server's CA file: its certificates join the system's in the default TLS
// configuration, so a server signed by it is reached; a file that gives no certificate
// changes nothing.

#include "util/ServerTrust.h"

#include "FakeService.h"
#include "LogCapture.h"
#include "SignalWait.h"
#include "TestPki.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <memory>

using namespace velmora;
using namespace velmora::test;

namespace {

// The reply's error for a GET of url with the default TLS configuration.
QNetworkReply::NetworkError fetch(const QString &url)
{
    // A manager of its own for each call keeps a connection made by an earlier fetch from being
    // reused, so each fetch does a new handshake under the current default configuration.
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url))));
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, 20000));
    return reply->error();
}

TEST(ServerTrust, CaFileIsTrustedBesideTheSystemCas)
{
    TestPki pki(QDir::tempPath().toStdString());
    ASSERT_TRUE(pki.ok());
    FakeService fake(pki);
    fake.on("GET", "/ping", FakeResponse::ok("{}"));
    ASSERT_TRUE(fake.start());
    const QString url = QStringLiteral("https://127.0.0.1:%1/ping").arg(fake.port());
    // Shows that the server is refused before the install, so the success at the end is due to the
    // CA file.
    EXPECT_EQ(fetch(url), QNetworkReply::SslHandshakeFailedError);

    EXPECT_EQ(ServerTrust::install(QString::fromStdString(pki.caCertPath())), 1);
    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    // The CA file must add to the system's certificates, not take their place; otherwise public
    // servers would no longer be reached.
    for (const QSslCertificate &system : QSslConfiguration::systemCaCertificates())
        EXPECT_TRUE(trusted.contains(system));
    EXPECT_EQ(fetch(url), QNetworkReply::NoError);
}

TEST(ServerTrust, FileWithoutCertificateIsLoggedAndChangesNothing)
{
    const QString garbage = QDir::tempPath() + QStringLiteral("/garbage.pem");
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The PEM markers are right and only the content is bad, so looking for the markers alone
    // would not be enough to tell.
    file.write("-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
    file.close();
    // Taken from the default configuration, not from the system's list: that configuration belongs
    // to the process and may already hold a CA installed earlier.
    const QList<QSslCertificate> before = QSslConfiguration::defaultConfiguration().caCertificates();

    const struct {
        QString path;
        const char *warning; // null: nothing to say
    } cases[] = {
        {QString(), nullptr},
        {QDir::tempPath() + QStringLiteral("/missing.pem"), "Server CA file unreadable, ignored:"},
        {garbage, "Server CA file holds no certificate, ignored:"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // A new capture for each row, so a warning from the row before cannot satisfy this one.
        LogCapture log;
        EXPECT_EQ(ServerTrust::install(c.path), 0);
        EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates(), before);
        if (c.warning)
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.warning)));
        else
            EXPECT_TRUE(log.messages().isEmpty());
    }
}

} // namespace
