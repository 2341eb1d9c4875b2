/*
 * Serves the addresses of the account, IM, service and MQTT servers, taken from an ini file when
 * it can be read and from built-in constants otherwise. read() turns the file into a Values
 * snapshot that the constructor and reload() store; the getters copy it under the lock and choose
 * by its loaded flag. write() goes the other way: it checks the typed host, merges the server keys
 * into the file and ends the event loop, leaving the snapshot in memory as it was.
 */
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
#include <QSaveFile>
#include <QSettings>
#include <QStringList>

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
// Holds a bare host despite the key's name; an IPv6 host is stored with its brackets.
const char kMqttHostKey[] = "mqtt_url";
const char kMqttPortKey[] = "mqtt_port";
const char kServiceAccountKey[] = "service_account_id";
const char kCaFileKey[] = "ca_file";

bool isIpv4Literal(const QString &host)
{
    // The pattern insists on four groups, and setAddress then rejects a group above 255, such as
    // 256.1.1.1.
    static const QRegularExpression dotted(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    QHostAddress address;
    return dotted.match(host).hasMatch() && address.setAddress(host)
        && address.protocol() == QAbstractSocket::IPv4Protocol;
}

bool isIpv6InBrackets(const QString &host)
{
    if (host.size() < 3 || !host.startsWith(QLatin1Char('[')) || !host.endsWith(QLatin1Char(']')))
        return false;
    // Limits the inner text to hex digits, colons and dots, so a scope suffix such as %eth0 is
    // refused.
    static const QRegularExpression ipv6Chars(QStringLiteral("^[0-9A-Fa-f:.]+$"));
    const QString inner = host.mid(1, host.size() - 2);
    QHostAddress address;
    return ipv6Chars.match(inner).hasMatch() && address.setAddress(inner)
        && address.protocol() == QAbstractSocket::IPv6Protocol;
}

bool isHostName(const QString &host)
{
    // Each label has 1 to 63 characters (1 + 61 + 1) and neither starts nor ends with a hyphen.
    static const QRegularExpression name(QStringLiteral(
        "^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    static const QRegularExpression digitsAndDots(QStringLiteral("^[0-9.]+$"));
    // All digits and dots reads as an address, which isIpv4Literal judges.
    return host.size() <= 253 && name.match(host).hasMatch() && !digitsAndDots.match(host).hasMatch();
}

// The key of an ini line ("key=value"), empty for sections, comments and blank lines.
QString iniKey(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('[')) || trimmed.startsWith(QLatin1Char(';'))
        || trimmed.startsWith(QLatin1Char('#')))
        return QString();
    const int equals = trimmed.indexOf(QLatin1Char('='));
    return equals < 0 ? QString() : trimmed.left(equals).trimmed();
}

bool isGeneralSection(const QString &line)
{
    return line.trimmed().compare(QLatin1String("[General]"), Qt::CaseInsensitive) == 0;
}

// The lines of the file with the given keys set in its [General] part (keys before any
// section belong to it too). Every other line is kept as it was: hand-set keys such as
// the service account or the CA file survive a change of server.
QStringList withGeneralKeys(const QStringList &old, const QList<QPair<QString, QString>> &keys)
{
    // Example: [General], mqtt_url=a, ca_file=c, [Other] becomes [General], the new mqtt_url,
    // ca_file=c, the four keys still pending, then [Other].
    QStringList names;
    for (const auto &key : keys)
        names << key.first;
    auto lineOf = [&](const QString &name) { return name + QLatin1Char('=') + keys.at(names.indexOf(name)).second; };
    QStringList pending = names;
    QStringList lines;
    auto flushPending = [&] {
        for (const QString &name : qAsConst(pending))
            lines << lineOf(name);
        pending.clear();
    };
    // Lines before the first header count as general, but sawGeneral stays false until a real
    // [General] header appears.
    bool inGeneral = true;
    bool sawGeneral = false;
    for (const QString &line : old) {
        if (line.trimmed().startsWith(QLatin1Char('['))) {
            // The general part ends here, so keys it lacked must be added before the next header;
            // later they would read as that section's keys.
            if (inGeneral && sawGeneral)
                flushPending();
            inGeneral = isGeneralSection(line);
            sawGeneral = sawGeneral || inGeneral;
            lines << line;
            continue;
        }
        const QString key = iniKey(line);
        // Blank lines, comments and headers give an empty key, which is not among the names, so
        // they are copied unchanged.
        if (!inGeneral || !names.contains(key)) {
            lines << line;
            continue;
        }
        // A key named twice keeps one line.
        if (pending.removeAll(key) > 0)
            lines << lineOf(key);
    }
    if (pending.isEmpty())
        return lines;
    if (sawGeneral && inGeneral) {
        flushPending();
        return lines;
    }
    // No [General] part open at the end: one goes first so that the keys read as general.
    QStringList head{QStringLiteral("[General]")};
    // Lines that stood before any section now follow this header and so stay general. An empty
    // file becomes the header and the keys alone.
    for (const QString &name : qAsConst(pending))
        head << lineOf(name);
    return head + lines;
}

QString withoutBrackets(const QString &host)
{
    // Brackets belong to an address inside a URL; the MQTT host is kept without them, so [::1]
    // becomes ::1.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        return host.mid(1, host.size() - 2);
    return host;
}

} // namespace

ServerInfo &ServerInfo::instance()
{
    // An empty configuration directory gives an empty path: read() then leaves the built-in
    // servers in force and write() fails.
    static ServerInfo info(appConfigDir().isEmpty() ? QString() : appConfigDir() + QStringLiteral("/serverinfo.ini"));
    return info;
}

ServerInfo::ServerInfo(const QString &filePath)
    : m_filePath(filePath)
    , m_values(read(filePath))
{
}

ServerInfo::~ServerInfo() = default;

void ServerInfo::reload()
{
    // The file is read before the lock is taken, so readers on other threads wait only for the
    // assignment.
    const Values values = read(m_filePath);
    QWriteLocker lock(&m_lock);
    m_values = values;
}

ServerInfo::Values ServerInfo::values() const
{
    // Returns a copy, so one getter sees a consistent set; two getter calls in a row may still
    // fall on either side of a reload().
    QReadLocker lock(&m_lock);
    return m_values;
}

ServerInfo::Values ServerInfo::read(const QString &filePath)
{
    Values values;
    // Returning the default Values leaves loaded false, which makes the getters use the built-in
    // servers.
    if (filePath.isEmpty() || !QFileInfo(filePath).isFile())
        return values;
    const QSettings settings(filePath, QSettings::IniFormat);
    // A file without a single key counts as unreadable too, since QSettings reports no error for
    // an empty one.
    if (settings.status() != QSettings::NoError || settings.allKeys().isEmpty()) {
        qWarning() << "Server settings unreadable, built-in servers used";
        return values;
    }
    // Each missing key falls back to its built-in value separately, so a file naming only some
    // servers is completed from the defaults.
    values.accountUrl = settings.value(kAccountUrlKey, QString::fromLatin1(kBuiltInAccountUrl)).toString();
    values.imUrl = settings.value(kImUrlKey, QString::fromLatin1(kBuiltInImUrl)).toString();
    values.serviceUrl = settings.value(kServiceUrlKey, QString::fromLatin1(kBuiltInServiceUrl)).toString();
    values.mqttHost = withoutBrackets(settings.value(kMqttHostKey, QString::fromLatin1(kBuiltInMqttHost)).toString());
    bool portOk = false;
    values.mqttPort = settings.value(kMqttPortKey).toInt(&portOk);
    // A missing key, text that is no number, 0 and 70000 all end up as 8883.
    if (!portOk || values.mqttPort <= 0 || values.mqttPort > 65535)
        values.mqttPort = kBuiltInMqttPort;
    // The file names no display name: the private server is shown by its host.
    values.serverName = settings.value(kMqttHostKey).toString();
    bool idOk = false;
    const qint64 serviceAccount = settings.value(kServiceAccountKey).toLongLong(&idOk);
    // Only a positive id is taken; a missing, malformed, zero or negative one becomes -1, the
    // value for no service account.
    values.serviceAccountId = idOk && serviceAccount > 0 ? serviceAccount : -1;
    values.caFile = settings.value(kCaFileKey).toString();
    values.loaded = true;
    return values;
}

bool ServerInfo::isLoaded() const
{
    return values().loaded;
}

QString ServerInfo::accountUrl() const
{
    const Values v = values();
    return v.loaded ? v.accountUrl : QString::fromLatin1(kBuiltInAccountUrl);
}

QString ServerInfo::imUrl() const
{
    const Values v = values();
    return v.loaded ? v.imUrl : QString::fromLatin1(kBuiltInImUrl);
}

QString ServerInfo::serviceUrl() const
{
    const Values v = values();
    return v.loaded ? v.serviceUrl : QString::fromLatin1(kBuiltInServiceUrl);
}

QString ServerInfo::mqttHost() const
{
    const Values v = values();
    return v.loaded ? v.mqttHost : QString::fromLatin1(kBuiltInMqttHost);
}

int ServerInfo::mqttPort() const
{
    const Values v = values();
    return v.loaded ? v.mqttPort : kBuiltInMqttPort;
}

QString ServerInfo::serverName() const
{
    const Values v = values();
    return v.loaded ? v.serverName : QStringLiteral("无");
}

qint64 ServerInfo::serviceAccountId() const
{
    // Needs no check of loaded: the default of Values is already -1.
    return values().serviceAccountId;
}

QString ServerInfo::caFile() const
{
    return values().caFile;
}

bool ServerInfo::writeServerKeys(const QString &host) const
{
    QStringList old;
    QFile current(m_filePath);
    if (current.exists()) {
        // An existing file that cannot be read stops the write; going on with no old lines would
        // drop the keys set by hand.
        if (!current.open(QIODevice::ReadOnly | QIODevice::Text))
            return false;
        old = QString::fromUtf8(current.readAll()).split(QLatin1Char('\n'));
        current.close();
        // Text ending in a newline splits into a last empty piece. It is dropped because the write
        // below adds the newline again; otherwise each change of server would add a blank line.
        if (!old.isEmpty() && old.constLast().isEmpty())
            old.removeLast();
    }
    const QString https = QStringLiteral("https://") + host;
    const QStringList lines = withGeneralKeys(old, {{kAccountUrlKey, https + QStringLiteral(":9001")},
                                                    {kImUrlKey, https + QStringLiteral(":9002")},
                                                    {kServiceUrlKey, https + QStringLiteral(":9008")},
                                                    {kMqttHostKey, host},
                                                    {kMqttPortKey, QStringLiteral("8883")}});
    // Written beside the old file and renamed over it: a crash leaves the old file whole.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const QByteArray bytes = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    // After a short write commit() is not reached, and QSaveFile discards its temporary file when
    // destroyed.
    return file.write(bytes) == bytes.size() && file.commit();
}

QString ServerInfo::acceptedHost(const QString &typed)
{
    // A port or scheme fails all three checks: im.example:9002 has a colon that no host label
    // allows.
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
    if (m_filePath.isEmpty() || !writeServerKeys(host)) {
        qWarning() << "Server settings not written";
        return false;
    }
    // Comes only after the file is committed, so the next start reads the new servers. exit()
    // returns here, and the caller goes on running until control is back in the event loop.
    QCoreApplication::exit(kRestartCode);
    return true;
}

} // namespace velmora
