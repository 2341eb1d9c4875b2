// The shared state of softtoken: the API lock, the six backend loaders, the function lists
// published at initialisation, the active backend and device name chosen by SKF_ConnectDev,
// the set of device names the caller disabled, and the health checks' own backend and device
// handle.
// Threads: any. The loaders and published lists are written once during load-time
// initialisation and only read afterwards; the active list is an atomic pointer read without
// the lock; the active name, the disabled set and the check device are read and written under
// the API lock.
// Failure: none here; callers turn a missing list into their status codes.
#pragma once

#include "BackendTable.h"
#include "SkfFunctionList.h"
#include "SkfLibLoader.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace softtoken {

class Dispatcher {
public:
    // The process's one instance, made on first use and destroyed when the library unloads.
    static Dispatcher &instance();

    // Load-time initialisation: the loaders of the six rows in table order from `folder`
    // (absolute; empty loads nothing), then QvSKFInit.
    void load(const std::string &folder);
    // Publishes the loaded function lists once; 0.
    int QvSKFInit();

    bool initialised() const { return m_initialised.load(); }
    std::recursive_mutex &apiLock() { return m_apiLock; }

    const skfLibLoader *loader(Row row) const { return m_loaders[index(row)].get(); }
    const skfFunctionList *published(Row row) const { return m_published[index(row)]; }

    // The backend that SKF_ConnectDev chose, NULL before.
    const skfFunctionList *active() const { return m_active.load(); }
    void setActive(const skfFunctionList *list) { m_active.store(list); }
    // Under the API lock.
    std::string &activeName() { return m_activeName; }
    std::set<std::string> &disabled() { return m_disabled; }

    // The backend and device handle of the last successful device check; unset (NULLs) before
    // and after a failed one. Never the active backend's choice. Under the API lock.
    struct CheckDevice {
        const skfFunctionList *functions = nullptr;
        DEVHANDLE handle = nullptr;
    };
    CheckDevice &checkDevice() { return m_checkDevice; }

private:
    Dispatcher() = default;
    static size_t index(Row row) { return static_cast<size_t>(row); }

    std::recursive_mutex m_apiLock;
    std::array<std::unique_ptr<skfLibLoader>, kRowCount> m_loaders;
    std::array<const skfFunctionList *, kRowCount> m_published{};
    std::atomic<bool> m_initialised{false};
    std::atomic<const skfFunctionList *> m_active{nullptr};
    std::string m_activeName;
    std::set<std::string> m_disabled;
    CheckDevice m_checkDevice;
};

} // namespace softtoken
