#pragma once
// What a fake IM service keeps across its runs (the demo's service, which a user may stop
// and start again under running clients): the key service's signing key, the open sessions,
// the members' keys and group keys, the chat groups, the mailboxes, every account's
// settings (pins and do-not-disturb of its conversations) and the group the service was
// started with. The state is one JSON file, owner-only, replaced whole (written beside and
// renamed), so a killed service leaves the last complete state.
//
// Thread: keep() starts a thread of its own that takes a snapshot every 100 ms and writes
// it when it changed; stop() (and the destructor) writes the last one and joins it. read()
// reports a missing or unreadable file by false.

#include "AccountConfigRoutes.h"
#include "FakeImAccounts.h"
#include "FakeImRoutes.h"
#include "FakeKeyService.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

struct FakeImState {
    std::string serviceKeyPem;
    std::vector<FakeSession> sessions;
    FakeKeyService::Kept keys;
    FakeImRoutes::Kept routes;
    AccountConfigRoutes::Kept settings;
    int64_t startGroup = 0; // 0: none
};

class FakeImStateFile {
public:
    explicit FakeImStateFile(std::string path);
    ~FakeImStateFile();

    FakeImStateFile(const FakeImStateFile &) = delete;
    FakeImStateFile &operator=(const FakeImStateFile &) = delete;

    // The state of an earlier run; false when there is none that reads.
    bool read(FakeImState *state) const;
    // From now on writes what snapshot returns whenever it changed.
    void keep(std::function<FakeImState()> snapshot);
    void stop();

    static std::string text(const FakeImState &state);
    static bool parse(const std::string &text, FakeImState *state);

private:
    void run();
    bool write(const std::string &text) const;

    const std::string m_path;
    std::function<FakeImState()> m_snapshot;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::string m_written;
};

} // namespace velmora::test
