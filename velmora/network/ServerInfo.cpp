#include "ServerInfo.h"

#include "app/AppDirectories.h"
#include "util/base/SensitiveCategory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSettings>
#include <QTextStream>

namespace velmora {

namespace {

// Deployment defaults: HTTPS scheme and host, no port, no trailing slash.
const char kBuiltInAccountUrl[] = "https://account.velmora.example";
const char kBuiltInImUrl[] = "https://im.velmora.example";
const char kBuiltInServiceUrl[] = "https://service.velmora.example";
const char kBuiltInMqttHost[] = "push.velmora.example";
constexpr int kBuiltInMqttPort = 8883;

const char kAccountUrlKey[] = "account_url";
const char kImUrlKey[] = "im_url";
const char kServiceUrlKey[] = "work_bench_url";
const char kMqttHostKey[] = "mqtt_url";
const char kMqttPortKey[] = "mqtt_port";
const char kServiceAccountKey[] = "service_account_id";
const char kCaFileKey[] = "ca_file";

bool isIpv4Literal(const QString &host)
{
    static const QRegularExpression dotted(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    QHostAddress address;
    return dotted.match(host).hasMatch() && address.setAddress(host)
        && address.protocol() == QAbstractSocket::IPv4Protocol;
}

bool isIpv6InBrackets(const QString &host)
{
    if (host.size() < 3 || !host.startsWith(QLatin1Char('[')) || !host.endsWith(QLatin1Char(']')))
        return false;
    static const QRegularExpression ipv6Chars(QStringLiteral("^[0-9A-Fa-f:.]+$"));
    const QString inner = host.mid(1, host.size() - 2);
    QHostAddress address;
    return ipv6Chars.match(inner).hasMatch() && address.setAddress(inner)
        && address.protocol() == QAbstractSocket::IPv6Protocol;
}

bool isHostName(const QString &host)
{
    static const QRegularExpression name(QStringLiteral(
        "^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    static const QRegularExpression digitsAndDots(QStringLiteral("^[0-9.]+$"));
    // All digits and dots reads as an address, which isIpv4Literal judges.
    return host.size() <= 253 && name.match(host).hasMatch() && !digitsAndDots.match(host).hasMatch();
}

QString withoutBrackets(const QString &host)
{
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        return host.mid(1, host.size() - 2);
    return host;
}

} // namespace

ServerInfo &ServerInfo::instance()
{
    static ServerInfo info(appConfigDir().isEmpty() ? QString() : appConfigDir() + QStringLiteral("/serverinfo.ini"));
    return info;
}

ServerInfo::ServerInfo(const QString &filePath)
    : m_filePath(filePath)
{
    load();
}

ServerInfo::~ServerInfo()
{
    delete settings;
}

void ServerInfo::load()
{
    if (m_filePath.isEmpty() || !QFileInfo(m_filePath).isFile())
        return;
    settings = new QSettings(m_filePath, QSettings::IniFormat);
    if (settings->status() != QSettings::NoError || settings->allKeys().isEmpty()) {
        qWarning() << "Server settings unreadable, built-in servers used";
        return;
    }
    m_accountUrl = settings->value(kAccountUrlKey, QString::fromLatin1(kBuiltInAccountUrl)).toString();
    m_imUrl = settings->value(kImUrlKey, QString::fromLatin1(kBuiltInImUrl)).toString();
    m_serviceUrl = settings->value(kServiceUrlKey, QString::fromLatin1(kBuiltInServiceUrl)).toString();
    m_mqttHost = withoutBrackets(settings->value(kMqttHostKey, QString::fromLatin1(kBuiltInMqttHost)).toString());
    bool portOk = false;
    m_mqttPort = settings->value(kMqttPortKey).toInt(&portOk);
    if (!portOk || m_mqttPort <= 0 || m_mqttPort > 65535)
        m_mqttPort = kBuiltInMqttPort;
    // The file names no display name: the private server is shown by its host.
    m_serverName = settings->value(kMqttHostKey).toString();
    bool idOk = false;
    const qint64 serviceAccount = settings->value(kServiceAccountKey).toLongLong(&idOk);
    m_serviceAccountId = idOk && serviceAccount > 0 ? serviceAccount : -1;
    m_caFile = settings->value(kCaFileKey).toString();
    loaded = true;
}

QString ServerInfo::accountUrl() const
{
    return loaded ? m_accountUrl : QString::fromLatin1(kBuiltInAccountUrl);
}

QString ServerInfo::imUrl() const
{
    return loaded ? m_imUrl : QString::fromLatin1(kBuiltInImUrl);
}

QString ServerInfo::serviceUrl() const
{
    return loaded ? m_serviceUrl : QString::fromLatin1(kBuiltInServiceUrl);
}

QString ServerInfo::mqttHost() const
{
    return loaded ? m_mqttHost : QString::fromLatin1(kBuiltInMqttHost);
}

int ServerInfo::mqttPort() const
{
    return loaded ? m_mqttPort : kBuiltInMqttPort;
}

QString ServerInfo::serverName() const
{
    return loaded ? m_serverName : QStringLiteral("无");
}

qint64 ServerInfo::serviceAccountId() const
{
    return loaded ? m_serviceAccountId : -1;
}

QString ServerInfo::caFile() const
{
    return loaded ? m_caFile : QString();
}

QString ServerInfo::acceptedHost(const QString &typed)
{
    const QString host = typed.trimmed();
    if (isIpv4Literal(host) || isIpv6InBrackets(host) || isHostName(host))
        return host;
    return QString();
}

bool ServerInfo::write(const QString &typed)
{
    const QString host = acceptedHost(typed);
    if (host.isEmpty()) {
        qWarning() << "Server address refused: give a host name or an IP address, without port or scheme";
        qCDebug(sensitiveCategory) << "Refused server address:" << typed;
        return false;
    }
    qCDebug(sensitiveCategory) << "globalfile: " << m_filePath;
    QFile file(m_filePath);
    if (m_filePath.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        qCDebug(sensitiveCategory) << "file open failed!";
        qWarning() << "Server settings not written";
        return false;
    }
    QTextStream out(&file);
    out << "[General]" << '\n'
        << "account_url=https://" << host << ":9001" << '\n'
        << "im_url=https://" << host << ":9002" << '\n'
        << "work_bench_url=https://" << host << ":9008" << '\n'
        << "mqtt_url=" << host << '\n'
        << "mqtt_port=8883" << '\n';
    out.flush();
    if (out.status() != QTextStream::Ok || !file.flush()) {
        qWarning() << "Server settings not written";
        return false;
    }
    file.close();
    QCoreApplication::exit(kRestartCode);
    return true;
}

} // namespace velmora
