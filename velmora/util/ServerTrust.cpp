/*
 * Extends the process's default TLS configuration with the certificates of a PEM file. The present
 * default is copied, its CA list replaced, and the copy made the default again, so its other
 * settings stay. Every early return comes before that, leaving the default untouched.
 */
#include "ServerTrust.h"

#include <QDebug>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace velmora {

int ServerTrust::install(const QString &pemPath)
{
    if (pemPath.isEmpty())
        return 0;
    QFile file(pemPath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Server CA file unreadable, ignored:" << pemPath;
        return 0;
    }
    const QList<QSslCertificate> added = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (added.isEmpty()) {
        qWarning() << "Server CA file holds no certificate, ignored:" << pemPath;
        return 0;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Setting a list ends the on-demand loading of the system's CAs, so they are listed too.
    QList<QSslCertificate> trusted = QSslConfiguration::systemCaCertificates();
    trusted += added;
    // This replaces the list: a second call starts from the system's CAs again and drops the
    // certificates of the first file.
    config.setCaCertificates(trusted);
    QSslConfiguration::setDefaultConfiguration(config);
    qInfo() << "Server CA certificates added:" << added.size();
    return added.size();
}

} // namespace velmora
