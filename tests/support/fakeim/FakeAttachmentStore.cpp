/*
 * Hands out attachment numbers and keeps the bytes filed under them, in a map or, once open() has
 * succeeded, as files. An empty m_folder is what selects the map. m_ids decides in both modes
 * which numbers exist, so create() has to come before store() for a number to be accepted.
 */
#include "FakeAttachmentStore.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace velmora::test {

namespace {

constexpr char kNextName[] = "next";

// The number a file name stands for; false for any other name (a half-written copy).
bool numberOf(const QString &name, uint64_t *number)
{
    bool ok = false;
    *number = name.toULongLong(&ok);
    // Converting back rejects names that parse but are not the plain decimal form: "007" reads as
    // 7, yet is not the file of number 7.
    return ok && name == QString::number(*number);
}

} // namespace

bool FakeAttachmentStore::open(const std::string &folder)
{
    const QString dir = QString::fromStdString(folder);
    if (!QDir().mkpath(dir))
        return false;
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    std::set<uint64_t> ids;
    for (const QString &name : QDir(dir).entryList(QDir::Files)) {
        uint64_t id = 0;
        if (numberOf(name, &id))
            ids.insert(id);
    }
    // The folder is read into locals first, so a failed open leaves the store as it was.
    uint64_t next = kFirstNumber;
    QFile nextFile(dir + QLatin1Char('/') + QLatin1String(kNextName));
    // A "next" file that exists but cannot be read or parsed fails the call; starting over at
    // kFirstNumber could repeat numbers.
    if (nextFile.exists()) {
        if (!nextFile.open(QIODevice::ReadOnly) || !numberOf(QString::fromLatin1(nextFile.readAll()).trimmed(), &next))
            return false;
    }
    // Files may be ahead of the counter: with "next" at 1002 and a file 1005, numbering goes on at
    // 1006.
    if (!ids.empty())
        next = std::max(next, *ids.rbegin() + 1);

    std::lock_guard<std::mutex> lock(m_mutex);
    m_folder = folder;
    // Attachments held in memory until now are dropped, not copied into the folder.
    m_memory.clear();
    m_ids = std::move(ids);
    m_next = std::max(next, kFirstNumber);
    return true;
}

uint64_t FakeAttachmentStore::create()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t id = m_next;
    // Creating 1000 writes "1001" to "next" first and the empty file "1000" second. m_next and
    // m_ids change after both succeed, so a failed call leaves them alone.
    if (!m_folder.empty()
        && (!writeWhole(pathOf(m_folder, kNextName), std::to_string(id + 1))
            || !writeWhole(pathOf(m_folder, std::to_string(id)), std::string())))
        return 0;
    m_next = id + 1;
    m_ids.insert(id);
    // Makes the empty entry that bytes() reads with at(), which throws for a missing key.
    if (m_folder.empty())
        m_memory[id];
    return id;
}

bool FakeAttachmentStore::exists(uint64_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ids.count(id) != 0;
}

bool FakeAttachmentStore::store(uint64_t id, const std::string &bytes)
{
    // The folder is copied under the lock so that the write below can do without it.
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ids.count(id) == 0)
            return false;
        if (m_folder.empty()) {
            m_memory[id] = bytes;
            return true;
        }
        folder = m_folder;
    }
    // A large upload is written without holding back the other calls.
    return writeWhole(pathOf(folder, std::to_string(id)), bytes);
}

std::string FakeAttachmentStore::bytes(uint64_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ids.count(id) == 0)
        return std::string();
    if (m_folder.empty())
        return m_memory.at(id);
    QFile file(QString::fromStdString(pathOf(m_folder, std::to_string(id))));
    // A file that cannot be opened reads as empty, just like one with nothing uploaded.
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

std::vector<uint64_t> FakeAttachmentStore::ids() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_ids.begin(), m_ids.end()};
}

std::string FakeAttachmentStore::pathOf(const std::string &folder, const std::string &name)
{
    return folder + "/" + name;
}

bool FakeAttachmentStore::writeWhole(const std::string &path, const std::string &bytes)
{
    // QSaveFile writes a file beside, syncs it to disk and renames it over the old one.
    QSaveFile file(QString::fromStdString(path));
    // The permissions are set before any byte is written. A short write skips commit(), and
    // QSaveFile then discards its temporary file and leaves the old one in place.
    return file.open(QIODevice::WriteOnly) && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()) && file.commit();
}

} // namespace velmora::test
