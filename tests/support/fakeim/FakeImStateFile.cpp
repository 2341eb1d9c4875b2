/*
 * Turns a FakeImState into JSON text and back, and keeps a file in step with the running service
 * from a background thread. text() and parse() mirror each other through the same member names, so
 * a member added to one needs its counterpart in the other. keep() starts run(), which takes a
 * snapshot, turns it into text and hands it to write() when it differs from the last text written.
 * stop() asks that thread for one last round and joins it. The mutex guards only the stop flag;
 * the snapshot function and the last text belong to the thread while it runs.
 */
#include "FakeImStateFile.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>

namespace velmora::test {

namespace {

// Takes the text as UTF-8, which arbitrary bytes would not survive; keys and envelopes therefore
// go through b64() instead.
QString q(const std::string &text)
{
    return QString::fromStdString(text);
}

// Key bytes travel as Base64.
QString b64(const std::string &bytes)
{
    return QString::fromLatin1(QByteArray::fromStdString(bytes).toBase64());
}

// A value that is no string gives empty bytes.
std::string unb64(const QJsonValue &value)
{
    return QByteArray::fromBase64(value.toString().toLatin1()).toStdString();
}

// JSON numbers are doubles, so whole numbers are exact up to 2^53 (9007199254740992).
QJsonArray numbers(const std::vector<int64_t> &values)
{
    QJsonArray array;
    for (const int64_t value : values)
        array.append(double(value));
    return array;
}

QJsonObject groupObject(const FakeImRoutes::Group &group)
{
    return {{"id", double(group.id)},
            {"name", q(group.name)},
            {"owner", double(group.owner)},
            {"members", numbers(group.members)},
            {"timestamp", double(group.timestamp)},
            {"configuration", double(group.configuration)},
            {"memberConfiguration", double(group.memberConfiguration)},
            {"groupType", double(group.groupType)},
            {"enterpriseId", double(group.enterpriseId)}};
}

// A missing member reads as 0, an empty name or an empty member list, so a group object lacking
// some members still loads.
FakeImRoutes::Group groupOf(const QJsonObject &object)
{
    FakeImRoutes::Group group;
    group.id = int64_t(object.value("id").toDouble());
    group.name = object.value("name").toString().toStdString();
    group.owner = int64_t(object.value("owner").toDouble());
    for (const QJsonValue &member : object.value("members").toArray())
        group.members.push_back(int64_t(member.toDouble()));
    group.timestamp = uint64_t(object.value("timestamp").toDouble());
    group.configuration = uint64_t(object.value("configuration").toDouble());
    group.memberConfiguration = uint32_t(object.value("memberConfiguration").toDouble());
    group.groupType = uint32_t(object.value("groupType").toDouble());
    group.enterpriseId = int64_t(object.value("enterpriseId").toDouble());
    return group;
}

} // namespace

FakeImStateFile::FakeImStateFile(std::string path) : m_path(std::move(path)) {}

FakeImStateFile::~FakeImStateFile()
{
    stop();
}

// run() compares this text with the last one written, so whatever it contains decides what counts
// as a change, the order of the state's lists included.
std::string FakeImStateFile::text(const FakeImState &state)
{
    QJsonArray sessions;
    for (const FakeSession &session : state.sessions)
        sessions.append(QJsonObject{{"access", q(session.accessToken)},
                                    {"refresh", q(session.refreshToken)},
                                    {"account", double(session.accountId)},
                                    {"device", deviceName(session.device)}});
    QJsonObject members;
    for (const auto &[token, key] : state.keys.memberKeys)
        members.insert(q(token), b64(key));
    QJsonObject groupKeys;
    for (const auto &[group, keys] : state.keys.groupKeys) {
        QJsonArray versions;
        for (const std::string &key : keys)
            versions.append(b64(key));
        groupKeys.insert(q(group), versions);
    }
    QJsonArray groups;
    for (const FakeImRoutes::Group &group : state.routes.groups)
        groups.append(groupObject(group));
    QJsonArray mailboxes;
    for (const FakeImRoutes::KeptMailbox &mailbox : state.routes.mailboxes) {
        QJsonArray envelopes;
        for (const std::string &envelope : mailbox.envelopes)
            envelopes.append(b64(envelope));
        mailboxes.append(QJsonObject{{"account", double(mailbox.accountId)},
                                     {"device", deviceName(mailbox.device)},
                                     {"envelopes", envelopes},
                                     {"confirmed", double(mailbox.confirmed)}});
    }
    QJsonObject settings;
    for (const auto &[account, items] : state.settings) {
        QJsonObject named;
        for (const auto &[name, value] : items)
            named.insert(q(name), q(value));
        // Member names must be text, so the account id becomes decimal digits, which parse() reads
        // back with toLongLong().
        settings.insert(QString::number(account), named);
    }
    const QJsonObject root{{"serviceKey", q(state.serviceKeyPem)},
                           {"sessions", sessions},
                           {"memberKeys", members},
                           {"groupKeys", groupKeys},
                           {"groups", groups},
                           {"nextGroupId", double(state.routes.nextGroupId)},
                           {"mailboxes", mailboxes},
                           {"nextWorkId", double(state.routes.nextWorkId)},
                           {"settings", settings},
                           {"startGroup", double(state.startGroup)}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

// Fails only when the text is no JSON object, and then leaves state untouched. Otherwise it
// appends to the lists in state, so the caller passes a fresh one; absent members give empty lists
// and zeros.
bool FakeImStateFile::parse(const std::string &text, FakeImState *state)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    if (!document.isObject())
        return false;
    const QJsonObject root = document.object();
    state->serviceKeyPem = root.value("serviceKey").toString().toStdString();
    for (const QJsonValue &value : root.value("sessions").toArray()) {
        const QJsonObject object = value.toObject();
        // Pc only fills the place until deviceFromName() sets the device below. A session with no
        // access token or an unknown device name is skipped, and the rest still load.
        FakeSession session{object.value("access").toString().toStdString(),
                            object.value("refresh").toString().toStdString(),
                            int64_t(object.value("account").toDouble()), FakeDevice::Pc};
        if (session.accessToken.empty()
            || !deviceFromName(object.value("device").toString().toStdString(), &session.device))
            continue;
        state->sessions.push_back(session);
    }
    const QJsonObject members = root.value("memberKeys").toObject();
    for (auto it = members.begin(); it != members.end(); ++it)
        state->keys.memberKeys[it.key().toStdString()] = unb64(it.value());
    const QJsonObject groupKeys = root.value("groupKeys").toObject();
    for (auto it = groupKeys.begin(); it != groupKeys.end(); ++it) {
        // Taking the reference creates the entry, so a group with an empty version list is kept
        // too. The keys return in the order text() wrote them.
        std::vector<std::string> &keys = state->keys.groupKeys[it.key().toStdString()];
        for (const QJsonValue &key : it.value().toArray())
            keys.push_back(unb64(key));
    }
    for (const QJsonValue &value : root.value("groups").toArray())
        state->routes.groups.push_back(groupOf(value.toObject()));
    state->routes.nextGroupId = int64_t(root.value("nextGroupId").toDouble());
    for (const QJsonValue &value : root.value("mailboxes").toArray()) {
        const QJsonObject object = value.toObject();
        FakeImRoutes::KeptMailbox mailbox;
        mailbox.accountId = int64_t(object.value("account").toDouble());
        // An unknown device name drops the whole mailbox, envelopes included.
        if (!deviceFromName(object.value("device").toString().toStdString(), &mailbox.device))
            continue;
        for (const QJsonValue &envelope : object.value("envelopes").toArray())
            mailbox.envelopes.push_back(unb64(envelope));
        mailbox.confirmed = uint64_t(object.value("confirmed").toDouble());
        state->routes.mailboxes.push_back(mailbox);
    }
    state->routes.nextWorkId = int64_t(root.value("nextWorkId").toDouble());
    const QJsonObject settings = root.value("settings").toObject();
    for (auto account = settings.begin(); account != settings.end(); ++account) {
        AccountConfigRoutes::Items &items = state->settings[account.key().toLongLong()];
        const QJsonObject named = account.value().toObject();
        for (auto item = named.begin(); item != named.end(); ++item)
            items[item.key().toStdString()] = item.value().toString().toStdString();
    }
    state->startGroup = int64_t(root.value("startGroup").toDouble());
    return true;
}

// When the file does not open, parse() is not reached and state stays as it was.
bool FakeImStateFile::read(FakeImState *state) const
{
    QFile file(QString::fromStdString(m_path));
    return file.open(QIODevice::ReadOnly) && parse(file.readAll().toStdString(), state);
}

// The snapshot function is called on the new thread, so it must be callable from there, and
// whatever it uses must live until stop() has returned.
void FakeImStateFile::keep(std::function<FakeImState()> snapshot)
{
    // Joins the thread of an earlier keep() first: assigning to a std::thread that is still
    // joinable ends the program, and the members set below may only change while no thread reads
    // them.
    stop();
    m_snapshot = std::move(snapshot);
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
}

// Does nothing when no thread was started or it is already joined, so the destructor may follow an
// explicit stop().
void FakeImStateFile::stop()
{
    if (!m_thread.joinable())
        return;
    {
        // The lock ends with this block, before the join. run() needs the mutex to come back from
        // its wait, so joining with it held would hang both threads.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void FakeImStateFile::run()
{
    for (;;) {
        bool last = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Gives false after 100 ms without a stop, and true as soon as stop() has set the
            // flag. The round below still runs in both cases, which is how the final state reaches
            // the file.
            last = m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stopping; });
        }
        const std::string now = text(m_snapshot());
        // The text is remembered only after a successful write, so a failed one is tried again in
        // the next round, even if the state has not changed since.
        if (now != m_written && write(now))
            m_written = now;
        if (last)
            return;
    }
}

bool FakeImStateFile::write(const std::string &text) const
{
    const QString path = QString::fromStdString(m_path);
    // The new text goes into a file beside the real one, so a failure on the way leaves the last
    // complete state in place. The permissions are narrowed before the first byte is written,
    // because the text contains signing and member keys.
    QFile file(path + QStringLiteral(".part"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.flush())
        return false;
    file.close();
    // rename(2) replaces the old file in one step.
    return std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) == 0;
}

} // namespace velmora::test
