/*
 * Runs a mosquitto process from files generated in a temporary directory. start() repeats
 * launch(), which picks a port, writes the password, ACL and configuration files and starts the
 * process. The broker's log is the only channel back: launch() and changePassword() wait for
 * certain lines in it. log() appends new output to m_log, so an offset taken before an action
 * separates its lines from older ones.
 */
#include "MqttBroker.h"

#include "ParentBoundProcess.h"
#include "SignalWait.h"
#include "TestPki.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTextStream>

#include <csignal>

#include <sys/types.h>
#include <unistd.h>

namespace velmora::test {

namespace {

constexpr char kBroker[] = "/usr/sbin/mosquitto";
constexpr char kPasswd[] = "/usr/bin/mosquitto_passwd";

// Replaces any earlier content and leaves the file accessible to its owner alone, as it may hold
// credentials.
bool writeText(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    file.write(text.toUtf8());
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace

MqttBroker::MqttBroker(const TestPki &pki, const QString &bindAddress)
    : m_pki(pki), m_bindAddress(bindAddress)
{
}

MqttBroker::~MqttBroker()
{
    // Runs before the members are destroyed, so the broker has ended when its directory is
    // deleted.
    stop();
}

void MqttBroker::addUser(const QString &name, const QString &password, const QStringList &readWrite,
                         const QStringList &readOnly)
{
    m_users.append({name, password, readWrite, readOnly});
}

QString MqttBroker::path(const char *name) const
{
    return m_dir.filePath(QString::fromLatin1(name));
}

// A port already set is kept, which is how a restart returns to the same one. Otherwise listening
// on port 0 lets the system choose, and the probe frees the port again on return.
bool MqttBroker::pickPort()
{
    if (m_port != 0)
        return true;
    QTcpServer probe;
    if (!probe.listen(QHostAddress(m_bindAddress), 0))
        return false;
    m_port = probe.serverPort();
    return true;
}

bool MqttBroker::writePasswords() const
{
    // Rebuilt from nothing, so no old entry survives. mosquitto_passwd without -c updates an
    // existing file, hence the empty one made first.
    QFile::remove(path("passwd"));
    if (!writeText(path("passwd"), QString()))
        return false;
    for (const User &user : m_users) {
        const int rc = QProcess::execute(QString::fromLatin1(kPasswd),
                                         {QStringLiteral("-b"), path("passwd"), user.name, user.password});
        // Also covers a tool that could not start or crashed, for which execute() returns a
        // negative value.
        if (rc != 0)
            return false;
    }
    return true;
}

bool MqttBroker::writeAcl() const
{
    QString text;
    QTextStream out(&text);
    for (const User &user : m_users) {
        // A user line opens a section, and the topic lines below it apply to that user until the
        // next one. A user without topics is granted none.
        out << "user " << user.name << '\n';
        for (const QString &topic : user.readWrite)
            out << "topic readwrite " << topic << '\n';
        for (const QString &topic : user.readOnly)
            out << "topic read " << topic << '\n';
        out << '\n';
    }
    return writeText(path("acl"), text);
}

// Needs m_port to be set already. Logging must go to stderr with these types on, since the waits
// elsewhere read the broker's messages.
bool MqttBroker::writeConfig() const
{
    QString text;
    QTextStream out(&text);
    out << "per_listener_settings false\n"
        << "allow_anonymous false\n"
        << "password_file " << path("passwd") << '\n'
        << "acl_file " << path("acl") << '\n'
        << "persistence false\n"
        << "log_dest stderr\n"
        << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
    // Started as root the broker would switch to its own user, which cannot read the key.
    if (::geteuid() == 0)
        out << "user root\n";
    out << "listener " << m_port << ' ' << m_bindAddress << '\n'
        << "cafile " << QString::fromStdString(m_pki.caCertPath()) << '\n'
        << "certfile " << QString::fromStdString(m_pki.serverCertPath()) << '\n'
        << "keyfile " << QString::fromStdString(m_pki.serverKeyPath()) << '\n'
        << "tls_version tlsv1.2\n";
    return writeText(path("mosquitto.conf"), text);
}

bool MqttBroker::start()
{
    if (isRunning())
        return true;
    // The picked port may be taken by another test before the broker binds it. Until the
    // broker first listened nobody was given the port, so another one is picked.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int logStart = log().size();
        if (launch()) {
            m_listened = true;
            return true;
        }
        // Only a taken port is worth another try, and only while the port is still free to change.
        // Searching from logStart ignores the same message from an earlier attempt.
        if (m_listened || log().indexOf("Address already in use", logStart) < 0)
            return false;
        // Zero makes pickPort() choose again in the next launch().
        m_port = 0;
    }
    return false;
}

bool MqttBroker::launch()
{
    // The order counts: the configuration names the port and both other files.
    if (!m_dir.isValid() || !m_pki.ok() || !pickPort() || !writePasswords() || !writeAcl() || !writeConfig())
        return false;
    // Only this run's output counts: the log keeps the lines of earlier runs.
    const int logStart = log().size();
    // Replacing the old process discards its unread output, which the log() call above has just
    // saved.
    m_process = std::make_unique<ParentBoundProcess>();
    // The broker logs to stderr while readAll() reads standard output, so the two are merged.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(QString::fromLatin1(kBroker), {QStringLiteral("-c"), path("mosquitto.conf")});
    if (!m_process->waitForStarted(10000))
        return false;
    const bool listening = waitUntil(
        [this, logStart] {
            // An early exit ends the wait at once instead of after ten seconds. The isRunning()
            // check below then tells it from a successful start.
            return log().indexOf(" running", logStart) >= 0 || m_process->state() == QProcess::NotRunning;
        },
        10000);
    return listening && isRunning();
}

// With the broker stopped only the stored password changes, and the next start() writes it out.
bool MqttBroker::changePassword(const QString &name, const QString &password)
{
    for (User &user : m_users) {
        if (user.name == name)
            user.password = password;
    }
    if (!isRunning())
        return true;
    // Only this reload's output counts.
    const int logStart = log().size();
    // The file must be complete before SIGHUP, on which mosquitto reads it again.
    if (!writePasswords() || ::kill(pid_t(m_process->processId()), SIGHUP) != 0)
        return false;
    return waitUntil([this, logStart] { return log().indexOf("Reloading config", logStart) >= 0; }, 10000);
}

// Asks politely first and kills after five seconds. Port, users and collected log remain for
// another start().
void MqttBroker::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    // Saves the last output, which would be lost with the process object.
    log();
    m_process.reset();
}

bool MqttBroker::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

qint64 MqttBroker::pid() const
{
    return isRunning() ? m_process->processId() : 0;
}

// Reading consumes the process's output, so it is gathered in m_log, which only ever grows;
// offsets into it stay valid across restarts.
QByteArray MqttBroker::log()
{
    if (m_process)
        m_log += m_process->readAll();
    return m_log;
}

} // namespace velmora::test
