#pragma once
// The attachments of a fake IM service: the numbers it hands out and the bytes uploaded
// under them. Until open() names a folder they live in memory; once it does (the service's
// state folder), they live there and outlast the process: each attachment is a file named
// after its number (empty until uploaded), the next number is the file "next", and every
// file is replaced whole (written beside, synced and renamed). The next number is written
// before a number is handed out, so a service killed at any point gives no number twice and
// loses no upload it answered for.
//
// Thread: any; calls are serialised inside, and an upload's bytes are written outside the
// lock. Failures: open() reports a folder it cannot make or read by false; create()
// answers 0 and store() false when the file could not be written, and nothing kept changes.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace velmora::test {

class FakeAttachmentStore {
public:
    // The first number a new store hands out.
    static constexpr uint64_t kFirstNumber = 1000;

    FakeAttachmentStore() = default;
    FakeAttachmentStore(const FakeAttachmentStore &) = delete;
    FakeAttachmentStore &operator=(const FakeAttachmentStore &) = delete;

    // Keeps the attachments in folder from now on (made when missing), taking up those an
    // earlier run kept there; call before the first create().
    bool open(const std::string &folder);

    // A new attachment with nothing uploaded yet; its number, 0 when it could not be kept.
    uint64_t create();
    bool exists(uint64_t id) const;
    // Replaces the bytes of an existing attachment.
    bool store(uint64_t id, const std::string &bytes);
    // The uploaded bytes; empty when none were.
    std::string bytes(uint64_t id) const;
    // Every number handed out, in order.
    std::vector<uint64_t> ids() const;

private:
    static std::string pathOf(const std::string &folder, const std::string &name);
    static bool writeWhole(const std::string &path, const std::string &bytes);

    mutable std::mutex m_mutex;
    std::string m_folder;                      // empty: in memory
    std::map<uint64_t, std::string> m_memory;  // in memory: the bytes
    std::set<uint64_t> m_ids;
    uint64_t m_next = kFirstNumber;
};

} // namespace velmora::test
